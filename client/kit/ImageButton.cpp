/*
 * Paints one frame of a horizontal strip image and turns mouse and focus events into the frame to
 * show. state is the index of that frame: 0 at rest, 1 under the mouse or with focus, pressedFrame
 * on a left press. CButton2 uses frame 1 for the press as well, while CButton3 has a third frame
 * for it.
 */
#include "ImageButton.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

CStripButton::CStripButton(QWidget* parent, int x, int y, const char* imagePath, int frameCount, int pressed)
    : QWidget(parent), image(new QImage(QString::fromUtf8(imagePath))), frames(frameCount), pressedFrame(pressed) {
  // The button is one frame wide: a strip of 60 pixels with 3 frames gives 20. frames must not be
  // 0.
  setGeometry(x, y, image->width() / frames, image->height());
  setMouseTracking(true);
  state = 0;
}

CStripButton::~CStripButton() { delete image; }

void CStripButton::SetState(int s) {
  state = s;
  update();
}

void CStripButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    SetState(pressedFrame);
  }
  event->accept();
  activateWindow();
}

void CStripButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    return;
  }
  // Set before click() is emitted, so its handlers find the button at rest.
  SetState(0);
  if (rect().contains(event->pos())) {
    emit click();
  }
  event->accept();
}

void CStripButton::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void CStripButton::mouseMoveEvent(QMouseEvent* event) {
  // Tracking sends many moves; the test saves a repaint for each one after the first.
  if (state != 1) {
    SetState(1);
  }
  event->accept();
  setCursor(Qt::ArrowCursor);
}

void CStripButton::focusInEvent(QFocusEvent*) { SetState(1); }

void CStripButton::focusOutEvent(QFocusEvent*) { SetState(0); }

void CStripButton::leaveEvent(QEvent*) { SetState(0); }

void CStripButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int frameWidth = image->width() / frames;
  // state is not range-checked and must be below frames: with 20 pixel frames, state 2 copies from
  // x = 40.
  painter.drawImage(QPoint(0, 0), *image, QRect(frameWidth * state, 0, frameWidth, image->height()));
}

CButton2::CButton2(QWidget* parent, int x, int y, const char* imagePath)
    : CStripButton(parent, x, y, imagePath, 2, 1) {}

CButton2::~CButton2() = default;

void CButton2::enterEvent(QEvent*) { emit mouseIn(true); }

void CButton2::leaveEvent(QEvent* event) {
  // The override replaces the base handler, so it is called here to return to frame 0.
  CStripButton::leaveEvent(event);
  emit mouseIn(false);
}

CButton3::CButton3(QWidget* parent, int x, int y, const char* imagePath)
    : CStripButton(parent, x, y, imagePath, 3, 2) {}

CButton3::~CButton3() = default;
