/*
 * Translates device ids between the form their owner announced and the room-wide text, and
 * remembers each converted pair. convertToNewId builds the text with RoomWideId and records it in
 * m_devices; convertToOriginalId and deviceOf look it up there under the same lock. Only
 * convertToOriginalId falls back to decoding the text itself when there is no record.
 */
#include "compatibility/deviceidcompatibilitymanager.h"

#include "zmtbase/rtlog.h"

namespace rtcimp {

namespace {

bool needsEscape(const std::string& id) { return id.find_first_of("_%") != std::string::npos; }

// '%' is escaped as well, so that an id holding a literal "%5F" becomes "%255F" and is not read
// back as '_'.
std::string escape(const std::string& id) {
  std::string out;
  for (char c : id) {
    if (c == '%') {
      out += "%25";
    } else if (c == '_') {
      out += "%5F";
    } else {
      out += c;
    }
  }
  return out;
}

// Undoes escape; false for text no escape made.
bool unescape(const std::string& text, std::string* out) {
  std::string id;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      id += text[i];
      continue;
    }
    // For a '%' at the very end substr starts at size(), which is allowed and gives an empty code,
    // so the text is refused. Lower-case "5f" is refused too.
    const std::string code = text.substr(i + 1, 2);
    if (code == "25") {
      id += '%';
    } else if (code == "5F") {
      id += '_';
    } else {
      return false;
    }
    i += 2;
  }
  *out = id;
  return true;
}

}  // namespace

DeviceIdCompatibilityManager::DeviceIdCompatibilityManager() {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::DeviceIdCompatibilityManager::DeviceIdCompatibilityManager this=" << this;
}

DeviceIdCompatibilityManager::~DeviceIdCompatibilityManager() {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::DeviceIdCompatibilityManager::~DeviceIdCompatibilityManager this=" << this;
}

std::string DeviceIdCompatibilityManager::RoomWideId(const std::string& userId, const std::string& deviceId) {
  // The owner's own form: its id, '_' and a rest without '_' or '%'.
  const std::string prefix = userId + "_";
  // The rest must not be empty: from u1, "u1_cam1" stays as it is, but "u1_" becomes "u1_u1%5F"
  // and "u1_a_b" becomes "u1_u1%5Fa%5Fb".
  if (deviceId.size() > prefix.size() && deviceId.compare(0, prefix.size(), prefix) == 0 &&
      !needsEscape(deviceId.substr(prefix.size())))
    return deviceId;
  return prefix + escape(deviceId);
}

std::string DeviceIdCompatibilityManager::convertToNewId(std::string userId, std::string deviceId) {
  CritScope scope(&m_lock);
  // The room-wide text of one of this owner's devices is converted already.
  auto known = m_devices.find(deviceId);
  // The owner must match as well: when u2 announces "u1_cam1", it gets "u2_u1%5Fcam1" even if u1
  // has that text recorded.
  if (known != m_devices.end() && known->second.userId == userId) return deviceId;
  std::string newId = RoomWideId(userId, deviceId);
  m_devices[newId] = DeviceKey{userId, deviceId};
  return newId;
}

std::string DeviceIdCompatibilityManager::convertToOriginalId(std::string userId, std::string deviceId) {
  {
    CritScope scope(&m_lock);
    auto it = m_devices.find(deviceId);
    if (it != m_devices.end()) return it->second.deviceId;
  }
  // Never recorded: an escaped rest comes back unescaped, anything else as it is.
  const size_t last = deviceId.rfind('_');
  // Only a '%' after the last '_' counts, so one in the owner's id does not trigger decoding.
  // "a_b%5Fc" gives "b_c"; "u1_50%" fails in unescape and is returned whole.
  if (last != std::string::npos && deviceId.find('%', last) != std::string::npos) {
    std::string original;
    if (unescape(deviceId.substr(last + 1), &original)) return original;
  }
  return deviceId;
}

bool DeviceIdCompatibilityManager::deviceOf(const std::string& roomWideId, DeviceKey* out) const {
  CritScope scope(&m_lock);
  auto it = m_devices.find(roomWideId);
  if (it == m_devices.end()) return false;
  // Copied while the lock is held, so the caller's copy stays valid whatever happens to the map. A
  // null out just asks whether the text is recorded.
  if (out) *out = it->second;
  return true;
}

}  // namespace rtcimp
