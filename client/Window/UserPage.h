#pragma once

#include <QWidget>

#include "kit/WidgetSizer.h"

namespace qorin {
namespace zmt {
class IMUserManager;
}  // namespace zmt
}  // namespace qorin

class RoomWindow;

// The participants panel. Its list is not built yet: the operations the
// room window calls keep the module and otherwise do nothing.
class CUserPage : public QWidget, public CWidgetSizer<CUserPage> {
  Q_OBJECT

 public:
  CUserPage(QWidget* parent, RoomWindow* roomWindow);
  ~CUserPage() override;

  // Null detaches the page from its module.
  void SetUserManager(qorin::zmt::IMUserManager* users);
  qorin::zmt::IMUserManager* GetUserManager() const { return users; }
  void LoadUsers();
  int GetLoadCount() const { return loads; }

 protected:
  void paintEvent(QPaintEvent* event) override;

  RoomWindow* roomWindow = nullptr;
  qorin::zmt::IMUserManager* users = nullptr;
  int loads = 0;
};
