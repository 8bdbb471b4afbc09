/*
 * Shows one image as a button and reports a left click on release. The press only accepts the
 * event and activates the window; the release decides whether there was a click.
 */
#include "Button1.h"

#include <QMouseEvent>
#include <QPainter>

CButton1::CButton1(QWidget* parent, int x, int y, const char* imagePath) : QWidget(parent) {
  images.emplace_back(QString::fromUtf8(imagePath));
  // The image must be loaded by now, as the size comes from it; one that fails to load gives a 0
  // by 0 button.
  setGeometry(x, y, images.front().width(), images.front().height());
  setMouseTracking(true);
}

CButton1::~CButton1() = default;

void CButton1::paintEvent(QPaintEvent*) {
  if (imageIndex < 0 || imageIndex >= static_cast<int>(images.size())) {
    return;
  }
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), images[imageIndex]);
}

void CButton1::mousePressEvent(QMouseEvent* event) {
  event->accept();
  activateWindow();
}

void CButton1::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) {
    return;
  }
  update();
  // The release also arrives here when the pointer was dragged off after the press, and then
  // counts as no click.
  if (rect().contains(event->pos())) {
    emit click();
  }
}

void CButton1::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  setCursor(Qt::ArrowCursor);
}

void CButton1::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void CButton1::leaveEvent(QEvent*) {}
