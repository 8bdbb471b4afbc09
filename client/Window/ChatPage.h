#pragma once

#include <QWidget>

#include "kit/WidgetSizer.h"

namespace qorin {
namespace zmt {
class IMChat;
}  // namespace zmt
}  // namespace qorin

class RoomWindow;

// The chat panel. Its messages are not built yet: it keeps the module.
class CChatPage : public QWidget, public CWidgetSizer<CChatPage> {
  Q_OBJECT

 public:
  CChatPage(QWidget* parent, RoomWindow* roomWindow);
  ~CChatPage() override;

  // Null detaches the page from its module.
  void SetChat(qorin::zmt::IMChat* chat);
  qorin::zmt::IMChat* GetChat() const { return chat; }

 protected:
  void paintEvent(QPaintEvent* event) override;

  RoomWindow* roomWindow = nullptr;
  qorin::zmt::IMChat* chat = nullptr;
};
