#pragma once
// Per-user device lists of the device modules.
#include <map>
#include <string>
#include <vector>

#include "compatibility/deviceidcompatibilitymanager.h"

namespace rtcimp {

// Completes the device's id to the room-wide form through the room's map
// (unchanged without one) and stores the record in the owner's list,
// replacing one with the same id. The caller holds the list's lock.
template <class D>
void PutRemoteDevice(DeviceIdCompatibilityManager* ids, std::map<std::string, std::vector<D>>& lists,
                     const std::string& userId, D& device) {
  if (ids) device.id = ids->convertToNewId(userId, device.id);
  std::vector<D>& list = lists[userId];
  for (D& known : list) {
    if (known.id == device.id) {
      known = device;
      return;
    }
  }
  list.push_back(device);
}

// The user's list, empty when the user has none.
template <class D>
std::vector<D> DevicesOf(const std::map<std::string, std::vector<D>>& lists, const std::string& userId) {
  auto it = lists.find(userId);
  return it == lists.end() ? std::vector<D>() : it->second;
}

}  // namespace rtcimp
