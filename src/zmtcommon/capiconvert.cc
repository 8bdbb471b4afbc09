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

// The shared video part of the three video structs.
template <class C>
void videoPartCpp2C(const VideoDevice& from, C& to) {
  textCpp2C(from.id, to.id);
  textCpp2C(from.name, to.name);
  to.status = from.status;
  to.level = from.level;
  textCpp2C(from.description, to.description);
  to.deviceOptions = from.deviceOptions.value();
  to.publishOptions = from.publishOptions.value();
}

template <class C>
void videoPartC2Cpp(const C& from, VideoDevice& to) {
  to.id = textC2Cpp(from.id);
  to.name = textC2Cpp(from.name);
  to.status = static_cast<DeviceStatus>(from.status);
  to.level = from.level;
  to.description = textC2Cpp(from.description);
  to.deviceOptions = VideoDeviceOptions(from.deviceOptions);
  to.publishOptions = PublishVideoOptions(from.publishOptions);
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

void DeviceCpp2C(const Device& from, ZMTDevice& to) {
  textCpp2C(from.id, to.id);
  textCpp2C(from.name, to.name);
  to.status = from.status;
}

void DeviceC2Cpp(const ZMTDevice& from, Device& to) {
  to.id = textC2Cpp(from.id);
  to.name = textC2Cpp(from.name);
  to.status = static_cast<DeviceStatus>(from.status);
}

void VideoCpp2C(const VideoDevice& from, ZMTVideoDevice& to) { videoPartCpp2C(from, to); }
void VideoC2Cpp(const ZMTVideoDevice& from, VideoDevice& to) { videoPartC2Cpp(from, to); }

void CameraCpp2C(const Camera& from, ZMTCamera& to) {
  videoPartCpp2C(from, to);
  to.type = from.type;
}

void CameraC2Cpp(const ZMTCamera& from, Camera& to) {
  videoPartC2Cpp(from, to);
  to.type = static_cast<CameraType>(from.type);
}

void ScreenCpp2C(const ScreenWindow& from, ZMTScreenWindow& to) {
  videoPartCpp2C(from, to);
  to.type = from.type;
}

void ScreenC2Cpp(const ZMTScreenWindow& from, ScreenWindow& to) {
  videoPartC2Cpp(from, to);
  to.type = from.type;
}

void CapabilityCpp2C(const CameraCapability& from, ZMTCameraCapability& to) {
  to.width = from.width;
  to.height = from.height;
  to.maxFPS = from.maxFPS;
}

void CapabilityC2Cpp(const ZMTCameraCapability& from, CameraCapability& to) {
  to.width = from.width;
  to.height = from.height;
  to.maxFPS = from.maxFPS;
}

int ScreenListCpp2C(const std::vector<ScreenWindow>& list, unsigned int* count, ZMTScreenWindow** array) {
  return listCpp2C(list, count, array, [](const ScreenWindow& s, ZMTScreenWindow& c) { ScreenCpp2C(s, c); });
}

int DeviceListCpp2C(const std::vector<Microphone>& list, unsigned int* count, ZMTDevice** array) {
  return listCpp2C(list, count, array, [](const Microphone& d, ZMTDevice& c) { DeviceCpp2C(d, c); });
}

int DeviceListCpp2C(const std::vector<Speaker>& list, unsigned int* count, ZMTDevice** array) {
  return listCpp2C(list, count, array, [](const Speaker& d, ZMTDevice& c) { DeviceCpp2C(d, c); });
}

}  // namespace rtcimp
