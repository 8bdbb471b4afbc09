#pragma once
// Device ids of one room in two forms. A device is the pair (owner user id,
// device id as the owner announced it); the room server and the stream
// session know it by the announced id (with its owner's node). The
// application sees every device as one text, "<owner user id>_<rest>", whose
// owner is the text before the last '_':
//   - an announced id without '_' (cam1): "u1_cam1";
//   - an announced id in its owner's own form (u1_cam1 from u1): as it is;
//   - any other id holding '_' or '%' (b_c from a): the owner's id, '_' and
//     the announced id with '%' written "%25" and '_' written "%5F"
//     ("a_b%5Fc"), so that no other pair gives the same text and no peer
//     chooses the owner of its device by naming it.
// The pairs are kept: the announced id comes back from the text as it came.
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "zmtbase/criticalsection.h"

namespace rtcimp {

// Thread-safe; entries live as long as the room object, across leave and
// rejoin.
class DeviceIdCompatibilityManager {
 public:
  // A device: its owner and the id the owner announced.
  struct DeviceKey {
    std::string userId;
    std::string deviceId;
    bool operator<(const DeviceKey& o) const { return std::tie(userId, deviceId) < std::tie(o.userId, o.deviceId); }
    bool operator==(const DeviceKey& o) const { return userId == o.userId && deviceId == o.deviceId; }
  };

  DeviceIdCompatibilityManager();
  virtual ~DeviceIdCompatibilityManager();
  DeviceIdCompatibilityManager(const DeviceIdCompatibilityManager&) = delete;
  DeviceIdCompatibilityManager& operator=(const DeviceIdCompatibilityManager&) = delete;

  // The room-wide text of the device (userId, deviceId); records the pair.
  // A room-wide text already recorded for this owner is answered as it is,
  // so converting twice gives the same text.
  std::string convertToNewId(std::string userId, std::string deviceId);
  // The announced id behind a room-wide text (userId: its owner, the text
  // before the last '_'). A text not seen before is read by the rule above:
  // an escaped rest is unescaped, any other text answered unchanged.
  std::string convertToOriginalId(std::string userId, std::string deviceId);
  // The device behind a room-wide text: false when it was never recorded.
  bool deviceOf(const std::string& roomWideId, DeviceKey* out) const;

  // The room-wide text of a device by the rule above (nothing recorded).
  static std::string RoomWideId(const std::string& userId, const std::string& deviceId);

 private:
  mutable CriticalSection m_lock;
  std::map<std::string, DeviceKey> m_devices;  // room-wide text -> device; guarded by m_lock
};

}  // namespace rtcimp
