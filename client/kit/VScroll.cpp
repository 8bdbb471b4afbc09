#include "VScroll.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

CVScroll::CVScroll(QWidget* parent, int wheelStep) : QWidget(parent), step(wheelStep) {
  if (parent) {
    setGeometry(parent->width() - 8, 0, 8, parent->height());
  }
  SetPos(-1, 0, 0, 0, 8, -1);
  setMouseTracking(true);
}

CVScroll::~CVScroll() = default;

void CVScroll::SetBackgroundColors(QColor top, QColor bottom) {
  topColor = top;
  bottomColor = bottom;
}

void CVScroll::SetThumbColor(QColor color) { thumbColor = color; }

void CVScroll::SetRange(int newTotal, int newPage, int mode) {
  if (newTotal == total && newPage == page) {
    return;
  }
  total = newTotal <= 0 ? 1 : newTotal;
  page = newPage;
  if (position > newTotal - newPage) {
    const int before = position;
    position = qMax(0, newTotal - newPage);
    if (position != before) {
      emit scroll_change();
    }
  }
  if (mode == 1) {
    // The end of content that fits is the top.
    position = qMax(0, total - page);
  } else if (mode == 0) {
    position = 0;
  }
  UpdateThumb();
}

void CVScroll::SetValue(int value) {
  if (value == position) {
    return;
  }
  if (value > total - page) {
    value = total - page;
  }
  if (value < 0) {
    value = 0;
  }
  if (value != position) {
    position = value;
    UpdateThumb();
    RepaintOwner();
    emit scroll_change();
  } else {
    UpdateThumb();
  }
}

void CVScroll::UpdateThumb() {
  const QRect r = rect();
  const float ratio = static_cast<float>(r.height()) / static_cast<float>(total);
  const int thumbHeight = r.height() * page / total;
  const int thumbTop = static_cast<int>(static_cast<float>(position) * ratio);
  thumb = QRect(r.right() - r.width(), thumbTop, r.width(), thumbHeight);
}

void CVScroll::RepaintOwner() {
  QWidget* owner = parentWidget();
  if (!owner) {
    return;
  }
  // A change made while the owner paints must not paint it recursively.
  if (owner->testAttribute(Qt::WA_WState_InPaintEvent)) {
    owner->update();
  } else {
    owner->repaint();
  }
}

void CVScroll::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    dragging = true;
    pressY = event->pos().y();
    lastY = pressY;
  }
  event->accept();
}

void CVScroll::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  setCursor(Qt::ArrowCursor);
  if (page > total) {
    return;
  }
  const int y = qBound(0, event->pos().y(), height());
  if (!dragging) {
    return;
  }
  thumb.translate(0, y - lastY);
  if (thumb.top() < 0) {
    thumb.moveTop(0);
  } else if (thumb.bottom() > height()) {
    thumb.translate(0, height() - thumb.bottom());
  }
  const float ratio = static_cast<float>(height()) / static_cast<float>(total);
  const int newPosition = static_cast<int>(static_cast<float>(thumb.top()) / ratio);
  if (newPosition != position) {
    position = newPosition;
    emit scroll_change();
  }
  lastY = y;
  RepaintOwner();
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
  const int delta = event->angleDelta().y();
  SetValue(position + (delta / -120) * step);
  event->accept();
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
