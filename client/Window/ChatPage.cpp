#include "ChatPage.h"

#include <QPainter>

CChatPage::CChatPage(QWidget* parent, RoomWindow* owner) : QWidget(parent), roomWindow(owner) {}

CChatPage::~CChatPage() = default;

void CChatPage::SetChat(qorin::zmt::IMChat* module) { chat = module; }

void CChatPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(38, 37, 42));
}
