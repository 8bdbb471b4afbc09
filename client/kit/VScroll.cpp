/*
 * Keeps a scroll position between 0 and total - page and derives the thumb's rectangle from it.
 * Drags and wheel turns are both turned into a position and go through SetValue, which limits it,
 * moves the thumb and emits scroll_change. The owner supplies total and page through SetRange, and
 * the painting only reads the stored state.
 */
#include "VScroll.h"

#include <QApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

CVScroll::CVScroll(QWidget* parent, int wheelStep) : QWidget(parent), step(wheelStep) {
  if (parent) {
    setGeometry(parent->width() - 8, 0, 8, parent->height());
  }
  // Anchored to the top, right and bottom edges, 8 pixels wide; the left stays unset so that
  // UpdatePos counts back from the right edge.
  SetPos(-1, 0, 0, 0, 8, -1);
  setMouseTracking(true);
}

CVScroll::~CVScroll() = default;

void CVScroll::SetBackgroundColors(QColor top, QColor bottom) {
  topColor = top;
  bottomColor = bottom;
}

void CVScroll::SetThumbColor(QColor color) { thumbColor = color; }

// Emits nothing, even when the position is cut: at total 1000, page 200 and position 800, a new
// total of 500 leaves 300. The owner reads GetValue afterwards. A total of at least 1 keeps the
// division in UpdateThumb valid.
void CVScroll::SetRange(int newTotal, int newPage) {
  newTotal = qMax(1, newTotal);
  if (newTotal == total && newPage == page) {
    return;
  }
  total = newTotal;
  page = newPage;
  position = qBound(0, position, Range());
  UpdateThumb();
  update();
}

void CVScroll::SetValue(int value) {
  value = qBound(0, value, Range());
  if (value == position) {
    return;
  }
  position = value;
  UpdateThumb();
  update();
  // Comes last, so a slot already sees the new position and thumb; an unchanged value returns
  // above, so a slot that sets the same value back doesn't loop.
  emit scroll_change();
}

int CVScroll::Range() const { return qMax(0, total - page); }

int CVScroll::Track() const { return qMax(0, height() - thumb.height()); }

// With height 200, total 1000 and page 250 the thumb is 50 tall and has 150 to travel; position
// 375 of 750 puts its top at 75. Adding range / 2 rounds to the nearest pixel, and the 64-bit
// product keeps long contents from overflowing.
void CVScroll::UpdateThumb() {
  const int h = height();
  int thumbHeight = h;
  if (total > page) {
    const int share = static_cast<int>(static_cast<qint64>(h) * qMax(0, page) / total);
    thumbHeight = qMin(h, qMax(kMinThumb, share));
  }
  const int track = qMax(0, h - thumbHeight);
  const int range = Range();
  const int top = range > 0 ? static_cast<int>((static_cast<qint64>(position) * track + range / 2) / range) : 0;
  thumb = QRect(-1, top, width(), thumbHeight);
}

void CVScroll::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    dragging = true;
    // A press beside the thumb starts a drag too; the offset then lies outside the thumb, which
    // moves along without jumping to the pointer.
    grabY = event->pos().y() - thumb.top();
  }
  event->accept();
}

void CVScroll::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  setCursor(Qt::ArrowCursor);
  if (!dragging || total <= page) {
    return;
  }
  // The thumb's top follows the hand over the track; its ends are the
  // first and the last position.
  const int track = Track();
  const int top = qBound(0, event->pos().y() - grabY, track);
  // The reverse of UpdateThumb: top 75 on a track of 150 gives 375 of 750. A thumb filling the bar
  // has no track, hence the zero case.
  const int value = track > 0 ? static_cast<int>((static_cast<qint64>(top) * Range() + track / 2) / track) : 0;
  SetValue(value);
}

void CVScroll::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    event->accept();
  }
  releaseMouse();
  dragging = false;
}

void CVScroll::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void CVScroll::leaveEvent(QEvent*) {}

void CVScroll::wheelEvent(QWheelEvent* event) {
  // Accepted even at either end of the range, so that the parent doesn't start scrolling instead.
  event->accept();
  int move = 0;
  const QPoint pixels = event->pixelDelta();
  if (!pixels.isNull()) {
    move = -pixels.y();
    wheelRest = 0;
  } else {
    const int delta = event->angleDelta().y();
    if (delta == 0) {
      return;
    }
    // A turn the other way starts afresh; finer wheels add up to whole pixels.
    if (wheelRest != 0 && (delta > 0) != (wheelRest > 0)) {
      wheelRest = 0;
    }
    // With 3 lines of 10 pixels, a notch of 120 gives 3600 / 120 = 30 pixels; a turn away from the
    // user lowers the position. The remainder keeps its sign, which the direction test above
    // needs.
    wheelRest += static_cast<qint64>(delta) * QApplication::wheelScrollLines() * step;
    move = static_cast<int>(-(wheelRest / 120));
    wheelRest %= 120;
  }
  if (move != 0) {
    SetValue(position + move);
  }
}

void CVScroll::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, topColor);
  gradient.setColorAt(1, bottomColor);
  painter.fillRect(QRect(0, 0, width(), height()), gradient);
  if (total <= page) {
    return;
  }
  painter.setRenderHint(QPainter::Antialiasing, true);
  // The thumb's left is -1, so at width 8 the path runs from x 0 to 6, and the 6-pixel arcs make
  // both ends half circles.
  const QRect t = thumb;
  QPainterPath path;
  path.moveTo(t.left() + 1, t.center().y());
  path.arcTo(QRectF(t.left() + 1, t.top(), 6, 6), 180, -90);
  path.arcTo(QRectF(t.right() - 6, t.top(), 6, 6), 90, -90);
  path.arcTo(QRectF(t.right() - 6, t.bottom() - 6, 6, 6), 360, -90);
  path.arcTo(QRectF(t.left() + 1, t.bottom() - 6, 6, 6), 270, -90);
  path.closeSubpath();
  painter.fillPath(path, QBrush(thumbColor, Qt::SolidPattern));
}

void CVScroll::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateThumb();
}
