#include "TextLabel.h"

#include <QMouseEvent>
#include <QPainter>

#include "KitFont.h"

CTextLabel::CTextLabel(QWidget* parent, QString value, QColor background, Qt::WindowFlags flags)
    : CRoundRadiusWnd(parent, flags), backgroundColor(background), text(std::move(value)) {
  InitStyle();
  SetRadius(0);
}

CTextLabel::~CTextLabel() = default;

void CTextLabel::InitStyle() {
  textFlags = Qt::AlignVCenter | Qt::TextWrapAnywhere;
  pen.setColor(QColor(51, 51, 51));
  textFont = KitFont();
}

void CTextLabel::SetTextFlags(int flags) { textFlags = flags; }

void CTextLabel::SetFont(QFont f) { textFont = std::move(f); }

void CTextLabel::SetPen(QPen p) { pen = std::move(p); }

void CTextLabel::SetText(QString value) {
  text = std::move(value);
  repaint();
}

void CTextLabel::AppendText(QString value) {
  text += value;
  repaint();
}

void CTextLabel::mousePressEvent(QMouseEvent*) {}

void CTextLabel::mouseMoveEvent(QMouseEvent*) {}

void CTextLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->pos())) {
    emit click();
  }
  event->accept();
}

void CTextLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(textFont);
  painter.setPen(pen);
  painter.fillRect(labelRect, QBrush(backgroundColor, Qt::SolidPattern));
  painter.drawText(labelRect, textFlags, text);
}

void CTextLabel::resizeEvent(QResizeEvent* event) {
  CRoundRadiusWnd::resizeEvent(event);
  const QRect frame = frameGeometry();
  labelRect = QRect(0, 0, frame.width(), frame.height());
}
