#include "compatibility/deviceidcompatibilitymanager.h"

#include "zmtbase/rtlog.h"

namespace rtcimp {

DeviceIdCompatibilityManager::DeviceIdCompatibilityManager() {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::DeviceIdCompatibilityManager::DeviceIdCompatibilityManager this=" << this;
}

DeviceIdCompatibilityManager::~DeviceIdCompatibilityManager() {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::DeviceIdCompatibilityManager::~DeviceIdCompatibilityManager this=" << this;
}

std::string DeviceIdCompatibilityManager::convertToNewId(std::string userId, std::string deviceId) {
  std::string newId = deviceId.find('_') == std::string::npos ? userId + "_" + deviceId : deviceId;
  CritScope scope(&m_lock);
  m_newToOriginal[newId] = deviceId;
  return newId;
}

std::string DeviceIdCompatibilityManager::convertToOriginalId(std::string userId, std::string deviceId) {
  CritScope scope(&m_lock);
  auto it = m_newToOriginal.find(deviceId);
  if (it != m_newToOriginal.end()) return it->second;
  // Never announced: answer the id itself. Filing a bare id under
  // userId + "_" + id would leave it unknown and answer "" for ever.
  if (deviceId.find('_') != std::string::npos) m_newToOriginal[deviceId] = deviceId;
  return deviceId;
}

}  // namespace rtcimp
