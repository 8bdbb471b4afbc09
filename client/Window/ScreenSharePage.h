#pragma once

#include "imscreen.h"
#include "kit/FrameWindow.h"
#include "zmttypes.h"

class RoomWindow;

// The screen-sharing window of a room window. Sharing, the picker and the
// screen tiles are not built yet: the operations the room window calls keep
// the module and otherwise do nothing (false where a result is asked).
class ScreenSharePage : public FrameWindow {
  Q_OBJECT

 public:
  // The width and height are kept, not applied.
  ScreenSharePage(RoomWindow* roomWindow, int width, int height);
  ~ScreenSharePage() override;

  // Null detaches the page from its module.
  void SetScreen(qorin::zmt::IMScreen* screen);
  qorin::zmt::IMScreen* GetScreen() const { return screen; }

  bool HasScreenTiles();
  void ShowAtScreenButton();
  bool IsSelfSharing();
  // True when the user chose a screen or window, which is then in record.
  bool SelectScreenWindow(qorin::zmt::ScreenWindow& record);
  bool StartShare(const qorin::zmt::ScreenWindow& record);
  bool StopShare();
  bool BeginAnnotation();
  bool EndAnnotation();
  void SetRenderScalingType(int type);

 protected:
  RoomWindow* roomWindow = nullptr;
  qorin::zmt::IMScreen* screen = nullptr;
  int initialWidth = 0;
  int initialHeight = 0;
};
