#pragma once
// The room's registry of screens and windows: the own shareable ones, as the
// device manager lists them, and those other participants announce. One
// list per owner, in the order added; the screen module and the participant
// list call it directly (no listener, no messages).
//
// Threads: the application's (through the screen module), the room's work
// thread and the stream session's report threads. m_screenWndsLock guards
// both the map and the local-list pointer; lookups answer copies.
#include <map>
#include <string>
#include <vector>

#include "screen/screendeviceapi.h"
#include "zmtbase/criticalsection.h"
#include "zmtcommon/roommoduleinternal.h"

namespace rtcimp {

class DeviceManagerProxy;
class ScreenImp;
using qorin::zmt::DeviceStatus;
using qorin::zmt::ScreenWindow;

class ScreenDeviceImp : public RoomModuleInternal<ScreenDeviceApi> {
 public:
  ScreenDeviceImp();
  ~ScreenDeviceImp() override;

  // Keeps the screen module, fetches the device manager, then binds to the
  // room and threads. Always 0.
  int init(RoomImp* room, ScreenImp* screen, RtThread* workThread, RtThread* signalThread);
  // Forgets the other users' windows and unbinds. The local list stays, its
  // shared windows ready again (the leave ended the shares): a window
  // listed before the leave may be shared after the next join. Always 0.
  int uninit();

  // Appends the own shareable screens and windows the device manager lists;
  // they become the own user's list (replacing it). Always 0.
  int GetLocalScreenWnds(std::vector<ScreenWindow>& windows);
  // The user's list becomes the windows; for the own user this is the local
  // list from now on, also when a status report made the user's entry first.
  void UpdateLocalScreenWnds(const std::string& userId, const std::vector<ScreenWindow>& windows);
  // 0 when the local list holds the id; 1011 otherwise (also before any list).
  int HasLocalScreen(const std::string& deviceId);
  // A copy of the record of the id, found in the list of its owner (the text
  // before the last '_'); the empty record when there is none.
  ScreenWindow GetInternalScreen(const std::string& deviceId);
  // Keeps a window the user announced, its id completed to the room-wide form
  // (in window too). A known id takes the new name, description and level,
  // and the new status only while its own is none. 1008 for an empty id.
  int AddScreenDevice(const std::string& userId, ScreenWindow& window);
  // Sets a record's status; a record named by its id is made when none
  // exists. Always 0.
  int UpdateScreenWindowStatus(const std::string& userId, const std::string& deviceId, const DeviceStatus& status);
  // Replaces the record of that id whole (or appends it). Always 0.
  int UpdateScreenWindow(const std::string& userId, const ScreenWindow& window);
  // Sets level and description of an own record; *changed tells whether
  // either differed, *updated receives the record. 1011 for an id that is not
  // in the own user's list.
  int SetLocalScreenData(const std::string& deviceId, int level, const std::string& description,
                         ScreenWindow* updated, bool* changed);
  // Appends copies of every record, own and others', published or muted. Always 0.
  int GetPublishedScreens(std::vector<ScreenWindow>& windows);
  // Copies of the user's windows, in the order announced.
  std::vector<ScreenWindow> GetUserScreens(const std::string& userId);
  // Forgets a user's windows (the user left the room; not the own user).
  void RemoveUserScreens(const std::string& userId);

 private:
  // Under m_screenWndsLock: the record, or null.
  ScreenWindow* findLocked(const std::string& userId, const std::string& deviceId);

  AtomicPtr<ScreenImp> m_screen;
  AtomicPtr<DeviceManagerProxy> m_deviceManager;
  CriticalSection m_screenWndsLock;
  std::map<std::string, std::vector<ScreenWindow>> m_userScreenWnds;  // guarded by m_screenWndsLock
  std::vector<ScreenWindow>* m_localScreenWnds = nullptr;             // guarded by m_screenWndsLock
};

}  // namespace rtcimp
