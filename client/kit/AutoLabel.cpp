/*
 * Cuts a text into lines that fit a width and a line limit, keeps the result, and paints it.
 * GetLines, GetTextRect and paintEvent each call Layout first, which redoes the work only when
 * text, font, wrap width or line limit differ from those it last used. The setters therefore just
 * store their value; they neither lay out nor ask for a repaint.
 */
#include "AutoLabel.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QStringList>
#include <cmath>

#include "KitFont.h"
#include "TextWrap.h"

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

// A negative limit becomes 0, which means no limit.
void CAutoLabel::SetMaxLines(int value) { maxLines = qMax(0, value); }

void CAutoLabel::SetFont(QFont f) { textFont = std::move(f); }

void CAutoLabel::SetPen(QPen p) { pen = std::move(p); }

int CAutoLabel::GetLineHeight() const { return QFontMetrics(textFont, const_cast<CAutoLabel*>(this)).height(); }

QStringList CAutoLabel::GetLines() {
  Layout();
  return lines;
}

QRect CAutoLabel::GetTextRect() {
  Layout();
  return QRect(0, 0, textWidth, textHeight);
}

void CAutoLabel::Layout() {
  if (laidOut && laidText == text && laidFont == textFont && laidWidth == maxWidth && laidMaxLines == maxLines) {
    return;
  }
  laidOut = true;
  laidText = text;
  laidFont = textFont;
  laidWidth = maxWidth;
  laidMaxLines = maxLines;

  QString source = text;
  // The pair goes first: replacing lone carriage returns before it would turn one "\r\n" into two
  // line breaks.
  source.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  source.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // Every character is at least a pixel wide: with a line limit no more than
  // this many can be shown, and the wrapping of the rest is not paid for.
  bool cut = false;
  if (maxLines > 0 && maxWidth > 0) {
    // With 2 lines and a width of 100 this keeps 202 characters. The product is taken in 64 bits,
    // as a large limit times a large width can pass the range of int.
    const qint64 shown = static_cast<qint64>(maxLines) * (maxWidth + 1);
    if (source.size() > shown) {
      source.truncate(static_cast<int>(shown));
      cut = true;
    }
  }
  const QFontMetricsF metrics(textFont, this);
  if (maxWidth > 0) {
    lines = WrapTextLines(source, metrics, maxWidth);
  } else {
    lines = source.split(QLatin1Char('\n'));
  }
  // At least one line remains, so an empty label still has one line's height and lines.last()
  // below is valid.
  if (lines.isEmpty()) lines << QString();
  // A cut text gets the ellipsis even when its remaining lines are within the limit, because some
  // of it is not shown.
  if (maxLines > 0 && (lines.size() > maxLines || cut)) {
    while (lines.size() > maxLines) lines.removeLast();
    const QString ellipsis(QChar(0x2026));
    QString last = lines.last() + ellipsis;
    if (maxWidth > 0 && metrics.horizontalAdvance(last) > maxWidth) {
      // The line is too wide with its ellipsis, so characters are dropped from its end until the
      // rest fits maxWidth.
      last = metrics.elidedText(lines.last() + ellipsis + ellipsis, Qt::ElideRight, maxWidth);
    }
    lines.last() = last;
  }
  int widest = 0;
  for (const QString& line : lines) {
    // Rounded up so that a fraction of a pixel still has room: 40.2 counts as 41.
    widest = qMax(widest, static_cast<int>(std::ceil(metrics.horizontalAdvance(line))));
  }
  textWidth = maxWidth > 0 ? qMin(widest, maxWidth) : widest;
  textHeight = lines.size() * GetLineHeight();
}

void CAutoLabel::paintEvent(QPaintEvent*) {
  Layout();
  QPainter painter(this);
  painter.setFont(textFont);
  painter.setPen(pen);
  painter.fillRect(backgroundRect, QBrush(backgroundColor, Qt::SolidPattern));
  const int lineHeight = GetLineHeight();
  int y = 0;
  for (const QString& line : lines) {
    painter.drawText(QRect(0, y, qMax(textWidth, width()), lineHeight), Qt::AlignLeft | Qt::AlignTop, line);
    y += lineHeight;
  }
}

void CAutoLabel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QRect frame = frameGeometry();
  // Moved to the origin, since paintEvent fills it in the label's own coordinates.
  backgroundRect = QRect(0, 0, frame.width(), frame.height());
}

void CAutoLabel::mouseMoveEvent(QMouseEvent*) { setCursor(Qt::ArrowCursor); }
