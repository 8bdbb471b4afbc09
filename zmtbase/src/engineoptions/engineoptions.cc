/*
 * Keeps the engine's settings for the whole process in one mutex-guarded store, which the setters
 * write and the getters read one value at a time, from whatever thread calls them. Options 11 and
 * 12 travel through untyped pointers to bool and remember whether they were ever set; the
 * remaining settings simply start from defaults.
 */
#include "zmtbase/engineoptions.h"

#include <mutex>

namespace rtcimp {

namespace {

struct Store {
  std::mutex mutex;
  bool has11 = false;
  bool option11 = false;
  bool has12 = false;
  bool option12 = false;
  std::string codec = "VP8";
  bool align16 = false;
  int maxFps = 0;
};

Store& store() {
  static Store* s = new Store();  // outlives every static user
  return *s;
}

}  // namespace

void initEngineOption(const Engine4BaseOptions& options) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mutex);
  s.has11 = true;
  s.option11 = options.normalizePublishOptions;
  s.has12 = true;
  s.option12 = options.hardwareEncoderPriority;
}

// The number is checked before the pointer: option 13 gives 1004 even with null, option 11 with
// null gives 1008. value must point to a bool.
int setEngineOption(int option, const void* value) {
  if (option != 11 && option != 12) return 1004;
  if (!value) return 1008;
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mutex);
  const bool v = *static_cast<const bool*>(value);
  if (option == 11) {
    s.has11 = true;
    s.option11 = v;
  } else {
    s.has12 = true;
    s.option12 = v;
  }
  return 0;
}

// An option that was never set still returns 0 but leaves *value untouched, so the caller puts its
// default there first.
int getEngineOption(int option, void* value) {
  if (option != 11 && option != 12) return 1004;
  if (!value) return 1008;
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mutex);
  if (option == 11 && s.has11) *static_cast<bool*>(value) = s.option11;
  if (option == 12 && s.has12) *static_cast<bool*>(value) = s.option12;
  return 0;
}

void setVideoPriorityCodec(const std::string& codecName) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mutex);
  s.codec = codecName;
}

std::string getVideoPriorityCodec() {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mutex);
  return s.codec;
}

void setResolution16BAlign(bool align) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mutex);
  s.align16 = align;
}

bool isResolution16BAlign() {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mutex);
  return s.align16;
}

void setSupportedCapabilitiesMaxFps(int maxFps) {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mutex);
  s.maxFps = maxFps;
}

int getSupportedCapabilitiesMaxFps() {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mutex);
  return s.maxFps;
}

}  // namespace rtcimp
