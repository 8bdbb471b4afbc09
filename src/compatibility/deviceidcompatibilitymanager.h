#pragma once
// Device ids of one room in two forms. The application sees every device as
// "<owner user id>_<device id>", so the owner is the text before the last
// '_'; the room server and the stream session see the id as its owner
// announced it. Ids announced without '_' are widened on the way in and
// narrowed back on the way out.
//
// Known limit: an id announced with a '_' of its own (user u1, device "cam_1")
// is kept as it is, so its owner read off the id is "cam", not u1.
#include <map>
#include <string>

#include "zmtbase/criticalsection.h"

namespace rtcimp {

// Thread-safe; entries live as long as the room object, across leave and
// rejoin.
class DeviceIdCompatibilityManager {
 public:
  DeviceIdCompatibilityManager();
  virtual ~DeviceIdCompatibilityManager();
  DeviceIdCompatibilityManager(const DeviceIdCompatibilityManager&) = delete;
  DeviceIdCompatibilityManager& operator=(const DeviceIdCompatibilityManager&) = delete;

  // An arriving id in the room-wide form: userId + "_" + deviceId when
  // deviceId holds no '_', else deviceId itself. Records the pair.
  std::string convertToNewId(std::string userId, std::string deviceId);
  // The id as announced for a room-wide id. An id not seen before is
  // answered unchanged: one holding '_' is recorded as itself, one without is
  // not recorded.
  std::string convertToOriginalId(std::string userId, std::string deviceId);

 private:
  CriticalSection m_lock;
  std::map<std::string, std::string> m_newToOriginal;  // guarded by m_lock
};

}  // namespace rtcimp
