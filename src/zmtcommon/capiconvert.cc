#include "zmtcommon/capiconvert.h"

#include <cstring>
#include <string>

namespace rtcimp {

using namespace qorin::zmt;

namespace {

template <size_t N>
void textCpp2C(const std::string& from, char (&to)[N]) {
  const size_t n = from.size() < N - 1 ? from.size() : N - 1;
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

template <size_t N>
std::string textC2Cpp(const char (&from)[N]) {
  const void* end = std::memchr(from, '\0', N);
  const size_t n = end ? static_cast<size_t>(static_cast<const char*>(end) - from) : N;
  return std::string(from, n);
}

// The device fields every device struct starts with.
template <class C>
void devicePartCpp2C(const Device& from, C& to) {
  textCpp2C(from.id, to.id);
  textCpp2C(from.name, to.name);
  to.status = from.status;
}

template <class C>
void devicePartC2Cpp(const C& from, Device& to) {
  to.id = textC2Cpp(from.id);
  to.name = textC2Cpp(from.name);
  to.status = static_cast<DeviceStatus>(from.status);
}

// The shared video part of the three video structs.
template <class C>
void videoPartCpp2C(const VideoDevice& from, C& to) {
  devicePartCpp2C(from, to);
  to.level = from.level;
  textCpp2C(from.description, to.description);
  to.deviceOptions = from.deviceOptions.value();
  to.publishOptions = from.publishOptions.value();
}

template <class C>
void videoPartC2Cpp(const C& from, VideoDevice& to) {
  devicePartC2Cpp(from, to);
  to.level = from.level;
  to.description = textC2Cpp(from.description);
  to.deviceOptions = VideoDeviceOptions(from.deviceOptions);
  to.publishOptions = PublishVideoOptions(from.publishOptions);
}

// Camera and screen window: the video part, then type copied unchanged.
template <class Sdk, class C>
void typedCpp2C(const Sdk& from, C& to) {
  videoPartCpp2C(from, to);
  to.type = from.type;
}

template <class C, class Sdk>
void typedC2Cpp(const C& from, Sdk& to) {
  videoPartC2Cpp(from, to);
  to.type = static_cast<decltype(to.type)>(from.type);
}

// Width, height and rate, either way; nothing else is touched.
template <class From, class To>
void capabilityFields(const From& from, To& to) {
  to.width = from.width;
  to.height = from.height;
  to.maxFPS = from.maxFPS;
}

template <class Sdk, class C, class Convert>
int listCpp2C(const std::vector<Sdk>& list, unsigned int* count, C** array, Convert convert) {
  if (!count) return 1008;
  const unsigned int n = list.size() < *count ? static_cast<unsigned int>(list.size()) : *count;
  if (n > 0 && (!array || !*array)) return 1008;
  for (unsigned int i = 0; i < n; ++i) convert(list[i], (*array)[i]);
  *count = n;
  return 0;
}

}  // namespace

void DeviceCpp2C(const Device& from, ZMTDevice& to) { devicePartCpp2C(from, to); }
void DeviceC2Cpp(const ZMTDevice& from, Device& to) { devicePartC2Cpp(from, to); }

void VideoCpp2C(const VideoDevice& from, ZMTVideoDevice& to) { videoPartCpp2C(from, to); }
void VideoC2Cpp(const ZMTVideoDevice& from, VideoDevice& to) { videoPartC2Cpp(from, to); }

void CameraCpp2C(const Camera& from, ZMTCamera& to) { typedCpp2C(from, to); }
void CameraC2Cpp(const ZMTCamera& from, Camera& to) { typedC2Cpp(from, to); }
void ScreenCpp2C(const ScreenWindow& from, ZMTScreenWindow& to) { typedCpp2C(from, to); }
void ScreenC2Cpp(const ZMTScreenWindow& from, ScreenWindow& to) { typedC2Cpp(from, to); }

void CapabilityCpp2C(const CameraCapability& from, ZMTCameraCapability& to) { capabilityFields(from, to); }
void CapabilityC2Cpp(const ZMTCameraCapability& from, CameraCapability& to) { capabilityFields(from, to); }

int ScreenListCpp2C(const std::vector<ScreenWindow>& list, unsigned int* count, ZMTScreenWindow** array) {
  return listCpp2C(list, count, array, ScreenCpp2C);
}

int DeviceListCpp2C(const std::vector<Microphone>& list, unsigned int* count, ZMTDevice** array) {
  return listCpp2C(list, count, array, DeviceCpp2C);
}

int DeviceListCpp2C(const std::vector<Speaker>& list, unsigned int* count, ZMTDevice** array) {
  return listCpp2C(list, count, array, DeviceCpp2C);
}

}  // namespace rtcimp
