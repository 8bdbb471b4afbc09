#include "FrameWindow.h"

#include <QIcon>
#include <QMouseEvent>
#include <QPainter>

#include "FrameShape.h"

FrameWindow::FrameWindow(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
  setMouseTracking(true);
  setModal(false);
  dragMode = 0;
  radius = 3;
  setWindowIcon(QIcon(QStringLiteral(":/Resources/tavrix.bmp")));
}

FrameWindow::~FrameWindow() = default;

void FrameWindow::SetRadius(int r) { radius = r; }

int FrameWindow::HitTest(int x, int y) { return kitframe::HitZone(width(), height(), x, y); }

void FrameWindow::DrawBorder(QPainter* painter) {
  kitframe::PaintRoundBorder(painter, width(), height(), radius);
}

void FrameWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    return;
  }
  pressPos = event->globalPos();
  pressGeometry = frameGeometry();
  event->accept();
  activateWindow();
  setFocus(Qt::MouseFocusReason);
  dragMode = HitTest(event->pos().x(), event->pos().y());
  setCursor(kitframe::CursorOf(dragMode));
}

void FrameWindow::mouseReleaseEvent(QMouseEvent*) {
  releaseMouse();
  dragMode = 0;
  setCursor(Qt::ArrowCursor);
}

void FrameWindow::mouseMoveEvent(QMouseEvent* event) {
  if (dragMode == kitframe::kHitNone) {
    setCursor(kitframe::CursorOf(HitTest(event->pos().x(), event->pos().y())));
    return;
  }
  setCursor(kitframe::CursorOf(dragMode));
  const QPoint delta = event->globalPos() - pressPos;
  if (dragMode == kitframe::kHitCaption) {
    if (event->buttons() == Qt::LeftButton && !isMaximized()) {
      move(pressGeometry.topLeft() + delta);
    }
    return;
  }
  setGeometry(kitframe::ResizedGeometry(dragMode, pressGeometry, delta.x(), delta.y(), minimumWidth(),
                                        minimumHeight()));
}

void FrameWindow::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (radius != 0) {
    setMask(kitframe::RoundMask(size(), radius));
  }
}
