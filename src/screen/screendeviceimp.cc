/*
 * Keeps one list of ScreenWindow records per user id and a pointer into that map marking which
 * list is this machine's own. The own list comes from the device manager's listing, while other
 * users' lists grow from the announcements and stream reports that the screen module passes in. A
 * lookup by device id first takes the owner's user id out of it, then scans that owner's list. The
 * map and the pointer change together under m_screenWndsLock, and callers receive copies, so no
 * record is reached from outside once the lock is released.
 */
#include "screen/screendeviceimp.h"

#include "compatibility/deviceidcompatibilitymanager.h"
#include "room/roomimp.h"
#include "screen/screenimp.h"
#include "zmtbase/devicemanager.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/devicelist.h"
#include "zmtcommon/zmttostring.h"

namespace rtcimp {

#define SCREENDEV_LOG(sev) ZMT_LOG(sev) << "rtcimp::ScreenDeviceImp::" << __FUNCTION__ << ": "

namespace {
// Answered when a lookup finds nothing; callers test its empty id, so a stored record needs a
// non-empty one.
const ScreenWindow kNullWindow;
}  // namespace

ScreenDeviceImp::ScreenDeviceImp() {}

ScreenDeviceImp::~ScreenDeviceImp() {
  SCREENDEV_LOG(rtcbase::LS_INFO) << " this=" << this;
  CritScope scope(m_lock);
  m_deviceManager = nullptr;
  m_screen = nullptr;
}

int ScreenDeviceImp::init(RoomImp* room, ScreenImp* screen, RtThread* workThread, RtThread* signalThread) {
  m_screen = screen;
  // uninit clears the pointer, so each new join fetches the proxy again; a second init without an
  // uninit between keeps the one it has.
  if (!m_deviceManager) m_deviceManager = GetDeviceManagerProxy();
  RoomModuleInternal::init(room, workThread, signalThread);
  return kOk;
}

int ScreenDeviceImp::uninit() {
  m_screen = nullptr;
  m_deviceManager = nullptr;
  {
    CritScope scope(&m_screenWndsLock);
    // This machine's windows stay listed, so that a window listed before a
    // leave can be shared after the next join; what was shared ended.
    std::string ownKey;
    // The own list is swapped out first because clear() below destroys every vector in the map,
    // the one m_localScreenWnds points to included.
    std::vector<ScreenWindow> own;
    for (auto& entry : m_userScreenWnds) {
      if (&entry.second != m_localScreenWnds) continue;
      ownKey = entry.first;
      own.swap(entry.second);
    }
    for (ScreenWindow& w : own)
      if (w.status == qorin::zmt::ds_published || w.status == qorin::zmt::ds_muted) w.status = qorin::zmt::ds_ready;
    // Without this flag, an uninit before any listing would make an entry under an empty user id
    // and mark it as the local list.
    const bool listed = m_localScreenWnds != nullptr;
    m_localScreenWnds = nullptr;
    m_userScreenWnds.clear();
    if (listed) {
      // A std::map does not move its entries when others are added or erased, so this address
      // stays good until the entry itself is erased.
      std::vector<ScreenWindow>& entry = m_userScreenWnds[ownKey];
      entry.swap(own);
      m_localScreenWnds = &entry;
    }
  }
  RoomModuleInternal::uninit();
  return kOk;
}

// ---------------------------------------------------------------- own windows

int ScreenDeviceImp::GetLocalScreenWnds(std::vector<ScreenWindow>& windows) {
  // Before init and after uninit the member is null; the proxy is then fetched for this call only
  // and not stored.
  DeviceManagerProxy* manager = m_deviceManager;
  if (!manager) manager = GetDeviceManagerProxy();
  // Before the join the list has no own user yet: the user the room was
  // obtained for owns the windows, so their ids stay the same after the join.
  std::string self = getSelfUserId();
  if (self.empty()) {
    if (RoomImp* r = room()) self = r->userId();
  }
  std::vector<ScreenWindow> listed;
  manager->getScreenWindows(self, listed);
  // The merge with the known records is done on a copy inside this call, so the caller receives
  // the windows as the device manager listed them, without the status a share gave them.
  UpdateLocalScreenWnds(self, listed);
  windows.insert(windows.end(), listed.begin(), listed.end());
  return kOk;
}

void ScreenDeviceImp::UpdateLocalScreenWnds(const std::string& userId, const std::vector<ScreenWindow>& windows) {
  SCREENDEV_LOG(rtcbase::LS_INFO) << "screenWnds.size = " << windows.size() << " this=" << this;
  CritScope scope(&m_screenWndsLock);
  // An entry that a status report made before the first listing becomes the
  // local list too: the listing replaces it.
  std::vector<ScreenWindow>& entry = m_userScreenWnds[userId];
  std::vector<ScreenWindow> listed = windows;
  // A listing while a window is shared keeps what the share made of it:
  // its status, level and description.
  for (ScreenWindow& w : listed) {
    // With a known list of scr1 (published, level 2) and a listing of scr1 and win5, scr1 keeps
    // published and level 2 and win5 is added as listed. A known window missing from the new
    // listing drops out.
    for (const ScreenWindow& known : entry) {
      if (known.id != w.id) continue;
      if (known.status == qorin::zmt::ds_published || known.status == qorin::zmt::ds_muted) w.status = known.status;
      w.level = known.level;
      w.description = known.description;
      break;
    }
  }
  entry.swap(listed);
  m_localScreenWnds = &entry;
}

int ScreenDeviceImp::HasLocalScreen(const std::string& deviceId) {
  CritScope scope(&m_screenWndsLock);
  if (m_localScreenWnds) {
    for (const ScreenWindow& w : *m_localScreenWnds)
      if (w.id == deviceId) return kOk;
  }
  SCREENDEV_LOG(rtcbase::LS_ERROR) << "Not fount screenWnd in local wnds list. screenId = " << deviceId
                                   << " this=" << this;
  return kNotFound;
}

int ScreenDeviceImp::SetLocalScreenData(const std::string& deviceId, int level, const std::string& description,
                                        ScreenWindow* updated, bool* changed) {
  CritScope scope(&m_screenWndsLock);
  ScreenWindow* record = nullptr;
  if (m_localScreenWnds) {
    for (ScreenWindow& w : *m_localScreenWnds)
      if (w.id == deviceId) record = &w;
  }
  // On this return *changed and *updated are untouched, so the caller may read them only after
  // kOk.
  if (!record) return kNotFound;
  *changed = false;
  if (record->description != description) {
    record->description = description;
    *changed = true;
  }
  if (record->level != level) {
    record->level = level;
    *changed = true;
  }
  *updated = *record;
  return kOk;
}

// ---------------------------------------------------------------- any window

ScreenWindow* ScreenDeviceImp::findLocked(const std::string& userId, const std::string& deviceId) {
  // find instead of operator[], so that asking for an unknown user adds no empty list. The
  // answered pointer goes stale with the next append, swap or erase on that list, hence the lock
  // around its use.
  auto it = m_userScreenWnds.find(userId);
  if (it == m_userScreenWnds.end()) return nullptr;
  for (ScreenWindow& w : it->second)
    if (w.id == deviceId) return &w;
  return nullptr;
}

ScreenWindow ScreenDeviceImp::GetInternalScreen(const std::string& deviceId) {
  const std::string owner = getOwnerId(deviceId);
  CritScope scope(&m_screenWndsLock);
  if (!m_userScreenWnds.count(owner)) {
    SCREENDEV_LOG(rtcbase::LS_WARNING) << "Not found user, userId:" << owner << " this=" << this;
    return kNullWindow;
  }
  if (ScreenWindow* w = findLocked(owner, deviceId)) return *w;
  SCREENDEV_LOG(rtcbase::LS_WARNING) << "Not found screenWnd, deviceId:" << deviceId << " this=" << this;
  return kNullWindow;
}

int ScreenDeviceImp::AddScreenDevice(const std::string& userId, ScreenWindow& window) {
  CritScope scope(&m_screenWndsLock);
  if (window.id.empty()) {
    SCREENDEV_LOG(rtcbase::LS_ERROR) << "add a screenWnd, but id is empty. userId = " << userId << " this=" << this;
    return kIllegalArgument;
  }
  if (window.name.empty()) {
    SCREENDEV_LOG(rtcbase::LS_WARNING) << "add a screenWnd, but name is empty. userId = " << userId
                                       << " this=" << this;
  }
  // Records are stored under the room-wide id. The conversion must come before the lookup, or a
  // known window would be missed and appended a second time.
  if (DeviceIdCompatibilityManager* ids = getDeviceIdCompatibilityManager())
    window.id = ids->convertToNewId(userId, window.id);
  if (ScreenWindow* known = findLocked(userId, window.id)) {
    known->name = window.name;
    known->description = window.description;
    known->level = window.level;
    // A publication report may have made the record before the announcement came; the status it
    // set must outlast the announcement's own.
    if (known->status == qorin::zmt::ds_none) known->status = window.status;
    return kOk;
  }
  m_userScreenWnds[userId].push_back(window);
  return kOk;
}

int ScreenDeviceImp::UpdateScreenWindowStatus(const std::string& userId, const std::string& deviceId,
                                              const DeviceStatus& status) {
  SCREENDEV_LOG(rtcbase::LS_INFO) << "userId = " << userId << ",id = " << deviceId
                                  << ",status = " << DeviceStatusToString(status) << " this=" << this;
  CritScope scope(&m_screenWndsLock);
  if (ScreenWindow* known = findLocked(userId, deviceId)) {
    known->status = status;
    return kOk;
  }
  // A report carries no window name, so the id stands in for it until AddScreenDevice or
  // UpdateScreenWindow brings the real one.
  ScreenWindow made(deviceId, deviceId);
  made.status = status;
  m_userScreenWnds[userId].push_back(made);
  return kOk;
}

int ScreenDeviceImp::UpdateScreenWindow(const std::string& userId, const ScreenWindow& window) {
  SCREENDEV_LOG(rtcbase::LS_INFO) << "userId = " << userId << ",obj = " << DeviceToString(window) << " this=" << this;
  CritScope scope(&m_screenWndsLock);
  // The status is overwritten too, unlike in AddScreenDevice, and the id is taken as given:
  // HandleUpdateScreen converts it beforehand.
  if (ScreenWindow* known = findLocked(userId, window.id)) {
    *known = window;
    return kOk;
  }
  m_userScreenWnds[userId].push_back(window);
  return kOk;
}

int ScreenDeviceImp::GetPublishedScreens(std::vector<ScreenWindow>& windows) {
  CritScope scope(&m_screenWndsLock);
  for (const auto& entry : m_userScreenWnds) {
    for (const ScreenWindow& w : entry.second)
      if (w.status == qorin::zmt::ds_published || w.status == qorin::zmt::ds_muted) windows.push_back(w);
  }
  return kOk;
}

std::vector<ScreenWindow> ScreenDeviceImp::GetUserScreens(const std::string& userId) {
  CritScope scope(&m_screenWndsLock);
  return DevicesOf(m_userScreenWnds, userId);
}

void ScreenDeviceImp::RemoveUserScreens(const std::string& userId) {
  CritScope scope(&m_screenWndsLock);
  auto it = m_userScreenWnds.find(userId);
  // Erasing the own list would leave m_localScreenWnds pointing at a destroyed vector.
  if (it == m_userScreenWnds.end() || &it->second == m_localScreenWnds) return;
  SCREENDEV_LOG(rtcbase::LS_INFO) << "userId = " << userId << ", windows = " << it->second.size() << " this=" << this;
  m_userScreenWnds.erase(it);
}

}  // namespace rtcimp
