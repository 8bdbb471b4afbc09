#include "UserPage.h"

#include <QPainter>

CUserPage::CUserPage(QWidget* parent, RoomWindow* owner) : QWidget(parent), roomWindow(owner) {}

CUserPage::~CUserPage() = default;

void CUserPage::SetUserManager(qorin::zmt::IMUserManager* module) { users = module; }

void CUserPage::LoadUsers() { ++loads; }

void CUserPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(38, 37, 42));
}
