/*
 * Lets a widget without a native frame be moved, resized and clipped to round corners. A press
 * records the pointer, the geometry and the zone hit. Each later move takes its offset from that
 * press and either moves the widget or applies ResizedGeometry, and the release clears dragMode so
 * that moves go back to choosing the cursor. The geometry helpers keep no state; FrameBase feeds
 * them its own size and drag data.
 */
#include "FrameShape.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kitframe {

namespace {
constexpr int kCorner = 12;
constexpr int kEdge = 6;
}  // namespace

// Corners are tested before edges because the edge strips run through them. In a 200 by 100 widget
// (3, 5) is the top-left corner, (3, 50) the left edge, and (8, 50) already caption, as the edge
// strip is narrower than the corner square.
int HitZone(int w, int h, int x, int y) {
  if (x < kCorner && y < kCorner) return kHitTopLeft;
  if (x < kCorner && y > h - kCorner) return kHitBottomLeft;
  if (x > w - kCorner && y < kCorner) return kHitTopRight;
  if (x > w - kCorner && y > h - kCorner) return kHitBottomRight;
  if (x < kEdge) return kHitLeft;
  if (x > w - kEdge) return kHitRight;
  if (y < kEdge) return kHitTop;
  if (y > h - kEdge) return kHitBottom;
  return kHitCaption;
}

Qt::CursorShape CursorOf(int hitCode) {
  switch (hitCode) {
    case kHitTop:
    case kHitBottom:
      return Qt::SizeVerCursor;
    case kHitLeft:
    case kHitRight:
      return Qt::SizeHorCursor;
    case kHitTopLeft:
    case kHitBottomRight:
      return Qt::SizeFDiagCursor;
    case kHitTopRight:
    case kHitBottomLeft:
      return Qt::SizeBDiagCursor;
    default:
      return Qt::ArrowCursor;
  }
}

namespace {

// One axis of an edge drag: the near edge (left or top) moves with the
// pointer and the far edge stays; the far edge (right or bottom) changes
// the extent only. A limited drag never goes below the minimum extent.
void DragAxis(bool nearEdge, bool farEdge, bool limited, int delta, int minExtent, int* pos, int* extent) {
  // The starting values are kept because the limit below needs them after *pos and *extent are
  // overwritten.
  const int pos0 = *pos;
  const int extent0 = *extent;
  if (nearEdge) {
    *pos = pos0 + delta;
    *extent = extent0 - delta;
    // Keeps the far edge in place at the minimum: from position 100 and extent 200, a delta of 80
    // with minimum 150 gives extent 150 at position 150, still ending at 300. limited is not
    // looked at here; the one unlimited code drags no near edge.
    if (*extent < minExtent) {
      *extent = minExtent;
      *pos = pos0 + extent0 - minExtent;
    }
  } else if (farEdge) {
    *extent = extent0 + delta;
    if (limited && *extent < minExtent) *extent = minExtent;
  }
}

}  // namespace

QRect ResizedGeometry(int hitCode, const QRect& g, int dx, int dy, int minW, int minH) {
  int x = g.x();
  int y = g.y();
  int w = g.width();
  int h = g.height();
  const bool dragsLeft = hitCode == kHitTopLeft || hitCode == kHitBottomLeft || hitCode == kHitLeft;
  const bool dragsRight = hitCode == kHitTopRight || hitCode == kHitBottomRight || hitCode == kHitRight;
  const bool dragsTop = hitCode == kHitTopLeft || hitCode == kHitTopRight || hitCode == kHitTop;
  const bool dragsBottom = hitCode == kHitBottomLeft || hitCode == kHitBottomRight || hitCode == kHitBottom;
  // The bottom-right corner has no limit of its own.
  const bool limited = hitCode != kHitBottomRight;
  // The axes are independent: a corner sets a flag on both, a plain edge on one, and the other
  // axis then stays as it was.
  DragAxis(dragsLeft, dragsRight, limited, dx, minW, &x, &w);
  DragAxis(dragsTop, dragsBottom, limited, dy, minH, &y, &h);
  return QRect(x, y, w, h);
}

QBitmap RoundMask(const QSize& size, int r) {
  QBitmap bitmap(size);
  // White pixels are unset and so hidden by the mask; those the path fills are set and stay
  // visible.
  bitmap.fill(Qt::white);
  const QRect rc(QPoint(0, 0), size);
  const int d = 2 * r;
  QPainterPath path;
  path.moveTo(rc.left(), rc.center().y());
  // The negative sweep runs clockwise from the left side. arcTo joins each arc to the previous one
  // with a straight line, which makes the sides.
  path.arcTo(QRectF(rc.left(), rc.top(), d, d), 180, -90);
  // QRect::right() is the last pixel inside, hence the + 1: with width 100 and d = 16 the box
  // starts at 84 and ends at 100.
  path.arcTo(QRectF(rc.right() - d + 1, rc.top(), d, d), 90, -90);
  path.arcTo(QRectF(rc.right() - d + 1, rc.bottom() - d + 1, d, d), 360, -90);
  path.arcTo(QRectF(rc.left(), rc.bottom() - d + 1, d, d), 270, -90);
  path.closeSubpath();
  QPainter painter(&bitmap);
  painter.fillPath(path, QBrush(QColor(255, 0, 0)));
  return bitmap;
}

void PaintRoundBorder(QPainter* painter, int w, int h, int r) {
  const int d = 2 * r;
  painter->setRenderHint(QPainter::Antialiasing, true);
  // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock, so this is the
  // quarter from the top to the left.
  painter->drawArc(QRect(0, 0, d, d), 90 * 16, 90 * 16);
  painter->drawArc(QRect(w - d, 0, d, d), 0, 90 * 16);
  painter->drawArc(QRect(0, h - d, d, d), 180 * 16, 90 * 16);
  painter->drawArc(QRect(w - d, h - d, d, d), 270 * 16, 90 * 16);
  painter->drawRect(QRect(0, 0, w, h));
}

template <class QtBase>
FrameBase<QtBase>::FrameBase(QWidget* parent, Qt::WindowFlags flags, int initialRadius)
    : QtBase(parent, flags), radius(initialRadius) {
  // Without tracking, moves arrive only while a button is held, and the cursor would not change
  // over the edges.
  this->setMouseTracking(true);
}

template <class QtBase>
int FrameBase<QtBase>::HitTest(int x, int y) {
  return HitZone(this->width(), this->height(), x, y);
}

template <class QtBase>
void FrameBase<QtBase>::DrawBorder(QPainter* painter) {
  PaintRoundBorder(painter, this->width(), this->height(), radius);
}

template <class QtBase>
void FrameBase<QtBase>::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !DragEnabled()) {
    return;
  }
  // Global, because the widget itself moves under the pointer. Moves are measured from these two
  // values and not from the previous move, so pulling back after reaching the minimum size
  // restores the earlier geometry.
  pressPos = event->globalPos();
  pressGeometry = this->frameGeometry();
  event->accept();
  this->activateWindow();
  this->setFocus(Qt::MouseFocusReason);
  dragMode = HitTest(event->pos().x(), event->pos().y());
  this->setCursor(CursorOf(dragMode));
}

template <class QtBase>
void FrameBase<QtBase>::mouseReleaseEvent(QMouseEvent*) {
  this->releaseMouse();
  // Zero is kHitNone, which HitZone never returns, so it can stand for "no drag".
  dragMode = 0;
  this->setCursor(Qt::ArrowCursor);
}

template <class QtBase>
void FrameBase<QtBase>::mouseMoveEvent(QMouseEvent* event) {
  if (!DragEnabled()) {
    return;
  }
  if (dragMode == kHitNone) {
    this->setCursor(CursorOf(HitTest(event->pos().x(), event->pos().y())));
    return;
  }
  this->setCursor(CursorOf(dragMode));
  const QPoint delta = event->globalPos() - pressPos;
  if (dragMode == kHitCaption) {
    // An exact comparison: holding another button along with the left one pauses the move.
    if (event->buttons() == Qt::LeftButton && CaptionMovable()) {
      this->move(pressGeometry.topLeft() + delta);
    }
    return;
  }
  this->setGeometry(
      ResizedGeometry(dragMode, pressGeometry, delta.x(), delta.y(), this->minimumWidth(), this->minimumHeight()));
}

template <class QtBase>
void FrameBase<QtBase>::resizeEvent(QResizeEvent* event) {
  QtBase::resizeEvent(event);
  // The mask has the pixel size of the widget and is made anew at each resize. SetRadius alone
  // does not change it.
  if (radius != 0) {
    this->setMask(RoundMask(this->size(), radius));
  }
}

// The header declares these two extern and the bodies are here, so another base class needs its
// own line or it will not link.
template class FrameBase<QDialog>;
template class FrameBase<QWidget>;

}  // namespace kitframe
