#pragma once
// The room's screens and windows: the own shareable ones (none until the
// device manager is wired in) and those other participants announce.
#include <map>
#include <string>
#include <vector>

#include "screen/screendeviceapi.h"
#include "zmtbase/criticalsection.h"
#include "zmtcommon/roommoduleinternal.h"

namespace rtcimp {

class ScreenImp;
using qorin::zmt::ScreenWindow;

class ScreenDeviceImp : public RoomModuleInternal<ScreenDeviceApi> {
 public:
  ScreenDeviceImp();
  ~ScreenDeviceImp() override;

  // Keeps the screen module, then binds to the room and threads. Always 0.
  int init(RoomImp* room, ScreenImp* screen, RtThread* workThread, RtThread* signalThread);
  // Forgets every window and unbinds. Always 0.
  int uninit();

  // Appends copies of the own windows that are published or muted. Always 0.
  int GetPublishedScreens(std::vector<ScreenWindow>& windows);
  // Keeps a window another participant announced, its id completed to the
  // room-wide form (in window too); one with the same id is replaced. Always 0.
  int AddScreenDevice(const std::string& userId, ScreenWindow& window);
  // Copies of the user's windows, in the order announced.
  std::vector<ScreenWindow> GetUserScreens(const std::string& userId);

 private:
  AtomicPtr<ScreenImp> m_screen;
  CriticalSection m_screenWndsLock;
  std::map<std::string, std::vector<ScreenWindow>> m_userScreenWnds;  // guarded by m_screenWndsLock
};

}  // namespace rtcimp
