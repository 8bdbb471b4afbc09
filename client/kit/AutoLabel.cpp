#include "AutoLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>

#include "KitFont.h"

CAutoLabel::CAutoLabel(QWidget* parent, QString labelText, int labelId, QColor background)
    : QWidget(parent), id(labelId), backgroundColor(background), text(std::move(labelText)) {
  backgroundRect = QRect(0, 0, 0, 0);
  textWidth = 0;
  textHeight = 0;
  InitStyle();
}

CAutoLabel::~CAutoLabel() = default;

void CAutoLabel::InitStyle() {
  pen.setColor(QColor(0, 0, 0));
  textFont = KitFont();
}

void CAutoLabel::SetMaxWidth(int width) { maxWidth = width; }

void CAutoLabel::SetFont(QFont f) { textFont = std::move(f); }

void CAutoLabel::SetPen(QPen p) { pen = std::move(p); }

namespace {

// Lines a text of width w takes at wrap width maxWidth; no wrapping below 1.
int WrappedLines(int w, int maxWidth) {
  if (maxWidth <= 0) {
    return 1;
  }
  return w / maxWidth + (w % maxWidth > 0 ? 1 : 0);
}

}  // namespace

void CAutoLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(textFont);
  painter.setPen(pen);
  const QFontMetrics metrics = painter.fontMetrics();
  const QRect one = metrics.boundingRect(text);

  QString shown = text;
  int widest = one.width();
  int lines = 0;
  if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'))) {
    lines = WrappedLines(one.width(), maxWidth);
  } else {
    // Every hard line break starts a line of its own.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    widest = 0;
    for (const QString& line : shown.split(QLatin1Char('\n'))) {
      const int w = metrics.boundingRect(line).width();
      widest = qMax(widest, w);
      lines += w > 0 ? WrappedLines(w, maxWidth) : 1;
    }
  }
  textWidth = maxWidth > 0 ? maxWidth : widest;
  const int h = lines * one.height();

  if (h == textHeight) {
    painter.fillRect(backgroundRect, QBrush(backgroundColor, Qt::SolidPattern));
    painter.drawText(QRect(0, 0, textWidth, textHeight), Qt::TextWrapAnywhere, shown);
    return;
  }
  textHeight = h;
  if (widest < maxWidth) {
    textWidth = widest;
  }
  emit labelResize(id, QRect(0, 0, textWidth, textHeight));
}

void CAutoLabel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QRect frame = frameGeometry();
  backgroundRect = QRect(0, 0, frame.width(), frame.height());
}

void CAutoLabel::mouseMoveEvent(QMouseEvent*) { setCursor(Qt::ArrowCursor); }
