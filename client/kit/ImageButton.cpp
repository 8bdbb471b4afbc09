#include "ImageButton.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

namespace {

// Draws frame `state` of a strip of `frames` equally wide frames.
void DrawFrame(QWidget* widget, const QImage& image, int frames, int state) {
  QPainter painter(widget);
  const int frameWidth = image.width() / frames;
  painter.drawImage(QPoint(0, 0), image, QRect(frameWidth * state, 0, frameWidth, image.height()));
}

}  // namespace

CButton2::CButton2(QWidget* parent, int x, int y, const char* imagePath)
    : QWidget(parent), image(new QImage(QString::fromUtf8(imagePath))) {
  setGeometry(x, y, image->width() / 2, image->height());
  setMouseTracking(true);
  state = 0;
}

CButton2::~CButton2() { delete image; }

void CButton2::SetState(int s) {
  state = s;
  repaint();
}

void CButton2::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    SetState(1);
  }
  event->accept();
  activateWindow();
}

void CButton2::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    return;
  }
  SetState(0);
  if (rect().contains(event->pos())) {
    emit click();
  }
  event->accept();
}

void CButton2::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void CButton2::mouseMoveEvent(QMouseEvent* event) {
  if (state != 1) {
    SetState(1);
  }
  event->accept();
  setCursor(Qt::ArrowCursor);
}

void CButton2::focusInEvent(QFocusEvent*) { SetState(1); }

void CButton2::focusOutEvent(QFocusEvent*) { SetState(0); }

void CButton2::enterEvent(QEvent*) { emit mouseIn(true); }

void CButton2::leaveEvent(QEvent*) {
  SetState(0);
  emit mouseIn(false);
}

void CButton2::paintEvent(QPaintEvent*) { DrawFrame(this, *image, 2, state); }

CButton3::CButton3(QWidget* parent, int x, int y, const char* imagePath)
    : QWidget(parent), image(new QImage(QString::fromUtf8(imagePath))) {
  setGeometry(x, y, image->width() / 3, image->height());
  setMouseTracking(true);
  state = 0;
}

CButton3::~CButton3() { delete image; }

void CButton3::SetState(int s) {
  state = s;
  repaint();
}

void CButton3::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    SetState(2);
  }
  event->accept();
  activateWindow();
}

void CButton3::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    return;
  }
  SetState(0);
  if (rect().contains(event->pos())) {
    emit click();
  }
  event->accept();
}

void CButton3::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void CButton3::mouseMoveEvent(QMouseEvent* event) {
  if (state != 1) {
    SetState(1);
  }
  event->accept();
  setCursor(Qt::ArrowCursor);
}

void CButton3::focusInEvent(QFocusEvent*) { SetState(1); }

void CButton3::focusOutEvent(QFocusEvent*) { SetState(0); }

void CButton3::leaveEvent(QEvent*) { SetState(0); }

void CButton3::paintEvent(QPaintEvent*) { DrawFrame(this, *image, 3, state); }
