#pragma once

#include "kit/FrameWindow.h"
#include "kit/WidgetSizer.h"

class RoomWindow;

// The invite dialog (recordings, lives, external devices). Its content is
// not built yet: the room window shows, hides and moves it.
class CInviteDlg : public FrameWindow, public CWidgetSizer<CInviteDlg> {
  Q_OBJECT

 public:
  CInviteDlg(QWidget* parent, RoomWindow* roomWindow);
  ~CInviteDlg() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

  RoomWindow* roomWindow = nullptr;
};
