#pragma once
// Test hooks of the virtual devices, for this tree's tests and benchmarks
// (libzmtbase_internal.so; never installed, never exported by the shipped
// library).
#include <string>

#include "zmtbase/devicemanager.h"

namespace rtcimp {

// Hooks for tests of the device manager's users. They act like a user
// plugging hardware in or out; events follow as for real devices.
class VirtualDeviceHooks {
 public:
  // Plugs a device given as one entry of ZMT_VIRTUAL_DEVICES; its own id, or
  // empty when the entry is refused (logged).
  static std::string plug(const std::string& entry);
  // Unplugs by own id (or any user's form of it); false when unknown.
  static bool unplug(const std::string& deviceId);
  // The next setRecordingMicrophone, setPlayoutSpeaker, setRecordingVolume or
  // setPlayoutVolume answers false and changes nothing.
  static void failNextSetter();
  // Every device out (no events), then the devices of the environment again,
  // volumes 100, nothing selected, no voice, no loop-back.
  static void reset();
};

}  // namespace rtcimp
