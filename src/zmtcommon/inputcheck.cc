#include "zmtcommon/inputcheck.h"

#include "zmtbase/rtlog.h"

namespace rtcimp {

using namespace qorin::zmt;

namespace {

constexpr int kOk = 0;
constexpr int kIllegalArgument = 1008;

constexpr int kCodecCount = 6;

// Built on first use, so a check made during static initialisation is safe.
const AudioCodecInst* codecTable() {
  static const AudioCodecInst codecs[kCodecCount] = {
      AudioCodecInst(108, "L16", 16000, 320, 1, 256000), AudioCodecInst(130, "L16", 44100, 882, 1, 512000),
      AudioCodecInst(131, "L16", 48000, 960, 1, 512000), AudioCodecInst(112, "L16", 16000, 320, 2, 256000),
      AudioCodecInst(135, "L16", 44100, 882, 2, 512000), AudioCodecInst(136, "L16", 48000, 960, 2, 512000),
  };
  return codecs;
}

template <class T>
int rangeCheck(T value, T minimum, T maximum) {
  if (value >= minimum && value <= maximum) return kOk;
  ZMT_LOG(rtcbase::LS_ERROR) << "rtcimp::InputValueRange: Input value out of range.val = " << value
                             << ", it must between " << minimum << " to " << maximum << " .";
  return kIllegalArgument;
}

}  // namespace

const AudioCodecInst* SupportedAudioCodecs(int* count) {
  if (count) *count = kCodecCount;
  return codecTable();
}

int InputStringArgValid(const std::string& value) {
  if (!value.empty()) return kOk;
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::InputStringArgValid: Input string is invalid, it's empty.";
  return kIllegalArgument;
}

int InputStringArgValid(const std::string& key, const std::string& value) {
  if (!key.empty() && !value.empty()) return kOk;
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::InputStringArgValid: Input string is invalid, it's empty.";
  return kIllegalArgument;
}

int InputPointArgValid(const void* pointer) {
  if (pointer) return kOk;
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::InputPointArgValid: Input point is invalid, it's NULL.";
  return kIllegalArgument;
}

int InputDeviceArgValid(const Device& device) {
  if (!device.id.empty()) return kOk;
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::InputDeviceArgValid: Input Device is invalid.";
  return kIllegalArgument;
}

int InputDeviceIdArgValid(const std::string& deviceId) {
  if (deviceId.empty()) return kIllegalArgument;
  if (deviceId.find('{') != std::string::npos) return kIllegalArgument;
  if (deviceId.find('}') != std::string::npos) return kIllegalArgument;
  return kOk;
}

int InputCapabilityArgValid(const CameraCapability& capability) {
  if (static_cast<unsigned>(capability.width) < 1920u && static_cast<unsigned>(capability.height) < 1080u &&
      static_cast<unsigned>(capability.maxFPS) < 60u)
    return kOk;
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::InputCapabilityArgValid: Input capability is invalid.";
  return kIllegalArgument;
}

int InputCameraTypeArgValid(CameraType type) {
  if (type != ct_unknown) return kOk;
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::InputCameraTypeArgValid: Input CameraType is invalid. type = unknow";
  return kIllegalArgument;
}

int InputHandleArgValid(const void* handle) {
  if (handle) return kOk;
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::InputHandleArgValid: Input handle is invalid, it's zero.";
  return kIllegalArgument;
}

int InputCodecArgValid(const AudioCodecInst& codec) {
  const AudioCodecInst* codecs = codecTable();
  for (int i = 0; i < kCodecCount; ++i)
    if (codecs[i] == codec) return kOk;
  ZMT_LOG(rtcbase::LS_ERROR) << "rtcimp::InputCodecArgValid: Input CodecInst is invalid, not supported.";
  return kIllegalArgument;
}

int InputValueRange(int value, int minimum, int maximum) { return rangeCheck(value, minimum, maximum); }

int InputValueRange(float value, float minimum, float maximum) { return rangeCheck(value, minimum, maximum); }

int InputAnnotationToolArgValid_OnlyOne(AnnotationToolType tool) {
  const unsigned int word = tool;
  if ((word & ZMT_supportedAnnotationTools) == 0) {
    ZMT_LOG(rtcbase::LS_ERROR)
        << "rtcimp::InputAnnotationToolArgValid_OnlyOne: Input Annotation type is invalid, not supported.";
    return kIllegalArgument;
  }
  if (__builtin_popcount(word) > 1) {
    ZMT_LOG(rtcbase::LS_ERROR) << "rtcimp::InputAnnotationToolArgValid_OnlyOne: Input Annotation type is "
                                  "invalid, not support more than one tools.";
    return kIllegalArgument;
  }
  return kOk;
}

}  // namespace rtcimp
