#include "screen/screendeviceimp.h"

#include "screen/screenimp.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/devicelist.h"

namespace rtcimp {

ScreenDeviceImp::ScreenDeviceImp() {}

ScreenDeviceImp::~ScreenDeviceImp() {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::ScreenDeviceImp::~ScreenDeviceImp this=" << this;
}

int ScreenDeviceImp::init(RoomImp* room, ScreenImp* screen, RtThread* workThread, RtThread* signalThread) {
  m_screen = screen;
  RoomModuleInternal::init(room, workThread, signalThread);
  return kOk;
}

int ScreenDeviceImp::uninit() {
  {
    CritScope scope(&m_screenWndsLock);
    m_userScreenWnds.clear();
  }
  m_screen = nullptr;
  RoomModuleInternal::uninit();
  return kOk;
}

int ScreenDeviceImp::GetPublishedScreens(std::vector<ScreenWindow>& windows) {
  const std::string self = getSelfUserId();
  CritScope scope(&m_screenWndsLock);
  for (const ScreenWindow& window : DevicesOf(m_userScreenWnds, self)) {
    if (window.status == qorin::zmt::ds_published || window.status == qorin::zmt::ds_muted)
      windows.push_back(window);
  }
  return kOk;
}

int ScreenDeviceImp::AddScreenDevice(const std::string& userId, ScreenWindow& window) {
  CritScope scope(&m_screenWndsLock);
  PutRemoteDevice(getDeviceIdCompatibilityManager(), m_userScreenWnds, userId, window);
  return kOk;
}

std::vector<ScreenWindow> ScreenDeviceImp::GetUserScreens(const std::string& userId) {
  CritScope scope(&m_screenWndsLock);
  return DevicesOf(m_userScreenWnds, userId);
}

}  // namespace rtcimp
