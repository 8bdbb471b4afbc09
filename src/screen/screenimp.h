#pragma once
// The room's screen-sharing module. So far it binds to the room and the
// stream session and builds the screen announcement; sharing comes later.
#include <string>

#include "imscreen.h"
#include "zmtbase/refcount.h"
#include "zmtbase/streamsession.h"
#include "zmtcommon/streamsessionholder.h"

namespace rtcimp {

class ScreenDeviceImp;
using qorin::zmt::IMScreen;
using qorin::zmt::ScreenWindow;

class ScreenImp : public RoomSessionModule<IMScreen> {
 public:
  ScreenImp();
  ~ScreenImp() override;

  // Keeps the screen device module and the session (null: none yet), then
  // binds the module to the room and threads. Always 0.
  int init(RoomImp* room, StreamSession* session, ScreenDeviceImp* screenDevice, RtThread* workThread,
           RtThread* signalThread);
  // Drops the session and unbinds. Always 0.
  int uninit();
  // The screen messages (1009, 1012, 2100): ignored so far.
  void onMessage(int type, int priority, int src, int dst, const std::string& body) override;

  // Serialises ADD_DESKTOP_MSG for window into out: the own node id and the
  // window as id, name, status init, type ShareScreen, level and
  // description. 1008 for a null out.
  int BuildAddDesktopMsg(const ScreenWindow& window, std::string* out);
  // Ends every screen subscription of the user (a leaving participant). Always 0.
  int CloseAllSubscriptionScreen(const std::string& userId);

  ScreenDeviceImp* getScreenDevice() { return m_screenDevice; }

 private:
  AtomicPtr<ScreenDeviceImp> m_screenDevice;
};

}  // namespace rtcimp
