/*
 * Paints one text over a filled background and turns a left release inside the widget into click.
 * The stored flags choose the paint path: Qt's own drawText, or lines broken by WrapTextLines and
 * placed one by one. Both draw into labelRect, which resizeEvent sets, so wrapping follows the
 * current width.
 */
#include "TextLabel.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include "KitFont.h"
#include "TextWrap.h"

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
  update();
}

void CTextLabel::AppendText(QString value) {
  text += value;
  update();
}

// Left empty so that the press stays accepted: it doesn't go on to the parent, and the matching
// release comes to this label.
void CTextLabel::mousePressEvent(QMouseEvent*) {}

void CTextLabel::mouseMoveEvent(QMouseEvent*) {}

void CTextLabel::mouseReleaseEvent(QMouseEvent* event) {
  // Qt sends the release to the widget that took the press, even when the pointer has left it,
  // hence the position test.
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
  if (WrapsWords()) {
    DrawWrapped(&painter);
  } else {
    painter.drawText(labelRect, textFlags, text);
  }
}

bool CTextLabel::WrapsWords() const { return (textFlags & Qt::TextWordWrap) && !(textFlags & Qt::TextWrapAnywhere); }

QStringList CTextLabel::WrappedLines() const {
  if (!WrapsWords()) {
    return {};
  }
  return WrapTextLines(text, QFontMetricsF(textFont, this), labelRect.width());
}

void CTextLabel::DrawWrapped(QPainter* painter) const {
  const QStringList lines = WrappedLines();
  const QFontMetricsF metrics(textFont, this);
  const qreal lineHeight = metrics.height();
  const qreal step = metrics.lineSpacing();
  // The last line adds no leading: 3 lines of height 16 and spacing 18 take 16 + 2 * 18 = 52, so
  // centred in 100 they start at 24. Text taller than the label gives a negative offset and runs
  // over both ends evenly.
  const qreal total = lines.isEmpty() ? 0 : lineHeight + step * (lines.size() - 1);
  qreal y = labelRect.top();
  if (textFlags & Qt::AlignBottom) {
    y += labelRect.height() - total;
  } else if (textFlags & Qt::AlignVCenter) {
    y += (labelRect.height() - total) / 2;
  }
  // y already holds the vertical place and the lines are already broken, so only the horizontal
  // bits go on.
  const int horizontal = textFlags & Qt::AlignHorizontal_Mask;
  for (const QString& line : lines) {
    painter->drawText(QRectF(labelRect.left(), y, labelRect.width(), lineHeight), horizontal | Qt::AlignTop, line);
    y += step;
  }
}

void CTextLabel::resizeEvent(QResizeEvent* event) {
  CRoundRadiusWnd::resizeEvent(event);
  const QRect frame = frameGeometry();
  labelRect = QRect(0, 0, frame.width(), frame.height());
}
