#include "InviteDlg.h"

#include <QPainter>

CInviteDlg::CInviteDlg(QWidget* parent, RoomWindow* owner)
    : FrameWindow(parent, Qt::FramelessWindowHint | Qt::Tool), roomWindow(owner) {
  SetRadius(8);
  resize(500, 400);
}

CInviteDlg::~CInviteDlg() = default;

void CInviteDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(51, 51, 51));
}
