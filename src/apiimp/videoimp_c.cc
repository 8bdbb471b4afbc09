// The video families of the C interface: the option-word functions
// (zmt_videooption_*), which rebuild the base library's VideoDeviceOptions or
// PublishVideoOptions from a word, ask or change it and hand the word back.
// They take no handle and answer plain values.
#include <vector>

#include "zmtbase/resultcode.h"
#include "zmtbase/videooptions.h"
#include "zmtcapi.h"
#include "zmtcommon/capiconvert.h"

using namespace rtcimp;
using qorin::zmt::CameraCapability;
using qorin::zmt::StreamType;
using qorin::zmt::VideoCodec;
using qorin::zmt::VideoQuality;
using qorin::zmt::VideoRatio;

namespace {

// What the options object answers for a refused change.
constexpr int kOptionRefused = -1;

}  // namespace

int zmt_videooption_hasQuality(unsigned int deviceOptions, int quality) {
  return VideoDeviceOptions(deviceOptions).hasQuality(static_cast<VideoQuality>(quality)) ? 1 : 0;
}

int zmt_videooption_getCapabilitiesCount(unsigned int deviceOptions) {
  return static_cast<int>(VideoDeviceOptions(deviceOptions).getCapabilities().size());
}

void zmt_videooption_getCapabilities(unsigned int deviceOptions, unsigned int* count, ZMTCameraCapability** array) {
  if (!count) return;
  const std::vector<CameraCapability> caps = VideoDeviceOptions(deviceOptions).getCapabilities();
  if (!array || !*array) {
    *count = static_cast<unsigned int>(caps.size());
    return;
  }
  const size_t n = caps.size() < *count ? caps.size() : *count;
  for (size_t i = 0; i < n; ++i) CapabilityCpp2C(caps[i], (*array)[i]);
}

int zmt_videooption_getRatio(unsigned int publishOptions) {
  return PublishVideoOptions(publishOptions).getRatio();
}

void zmt_videooption_setRatio(unsigned int* publishOptions, int ratio) {
  if (!publishOptions) return;
  PublishVideoOptions options(*publishOptions);
  options.setRatio(static_cast<VideoRatio>(ratio));
  *publishOptions = options.value();
}

int zmt_videooption_setStreamOptions(unsigned int* publishOptions, int stream, int quality, int codec) {
  if (!publishOptions) return kOptionRefused;
  PublishVideoOptions options(*publishOptions);
  const int rv = options.setStreamOptions(static_cast<StreamType>(stream), static_cast<VideoQuality>(quality),
                                          static_cast<VideoCodec>(codec));
  *publishOptions = options.value();
  return rv;
}

int zmt_videooption_setStreamOptionsWithCapability(unsigned int* publishOptions, int stream,
                                                   const ZMTCameraCapability* capability, int codec) {
  if (!publishOptions || !capability) return kOptionRefused;
  CameraCapability cap;
  CapabilityC2Cpp(*capability, cap);
  PublishVideoOptions options(*publishOptions);
  const int rv = options.setStreamOptions(static_cast<StreamType>(stream), cap, static_cast<VideoCodec>(codec));
  *publishOptions = options.value();
  return rv;
}

int zmt_videooption_getStreamCapability(unsigned int publishOptions, int stream, ZMTCameraCapability* capability) {
  if (!capability) return kIllegalArgument;
  const CameraCapability cap = PublishVideoOptions(publishOptions).getStreamCapability(static_cast<StreamType>(stream));
  CapabilityCpp2C(cap, *capability);
  return cap.width != 0 && cap.height != 0 ? kOk : kIllegalArgument;
}

int zmt_videooption_getStreamQuality(unsigned int publishOptions, int stream) {
  return PublishVideoOptions(publishOptions).getStreamQuality(static_cast<StreamType>(stream));
}

int zmt_videooption_getStreamCodec(unsigned int publishOptions, int stream) {
  return PublishVideoOptions(publishOptions).getStreamCodec(static_cast<StreamType>(stream));
}
