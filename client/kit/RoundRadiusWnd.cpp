#include "RoundRadiusWnd.h"

#include <QMouseEvent>
#include <QPainter>

#include "FrameShape.h"

CRoundRadiusWnd::CRoundRadiusWnd(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
  setMouseTracking(true);
  dragMode = 0;
  radius = 5;
  moveResizeEnabled = false;
}

CRoundRadiusWnd::~CRoundRadiusWnd() = default;

void CRoundRadiusWnd::SetRadius(int r) { radius = r; }

void CRoundRadiusWnd::SetMoveResizeEnabled(bool enabled) { moveResizeEnabled = enabled; }

int CRoundRadiusWnd::HitTest(int x, int y) { return kitframe::HitZone(width(), height(), x, y); }

void CRoundRadiusWnd::DrawBorder(QPainter* painter) {
  kitframe::PaintRoundBorder(painter, width(), height(), radius);
}

void CRoundRadiusWnd::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !moveResizeEnabled) {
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

void CRoundRadiusWnd::mouseReleaseEvent(QMouseEvent*) {
  releaseMouse();
  dragMode = 0;
  setCursor(Qt::ArrowCursor);
}

void CRoundRadiusWnd::mouseMoveEvent(QMouseEvent* event) {
  if (!moveResizeEnabled) {
    return;
  }
  if (dragMode == kitframe::kHitNone) {
    setCursor(kitframe::CursorOf(HitTest(event->pos().x(), event->pos().y())));
    return;
  }
  setCursor(kitframe::CursorOf(dragMode));
  const QPoint delta = event->globalPos() - pressPos;
  if (dragMode == kitframe::kHitCaption) {
    if (event->buttons() == Qt::LeftButton) {
      move(pressGeometry.topLeft() + delta);
    }
    return;
  }
  setGeometry(kitframe::ResizedGeometry(dragMode, pressGeometry, delta.x(), delta.y(), minimumWidth(),
                                        minimumHeight()));
}

void CRoundRadiusWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (radius != 0) {
    setMask(kitframe::RoundMask(size(), radius));
  }
}
