/*
 * Checks arguments before they are used, answering kOk or kIllegalArgument and changing nothing it
 * is given. Most refusals go through refuse, which logs and supplies the code in one step; the
 * range and user id checks write their own lines, and the device id check is silent. The supported
 * audio codecs also live here, as one table that serves both the codec check and callers who want
 * the list.
 */
#include "zmtcommon/inputcheck.h"

#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtstring.h"

namespace rtcimp {

using qorin::zmt::ct_unknown;
using qorin::zmt::ZMT_supportedAnnotationTools;

namespace {

// Sizes the table, bounds the scan in InputCodecArgValid and is the count reported to callers, so
// change it together with the rows.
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

// Writes "rtcimp::<check>: <message>" and answers 1008.
int refuse(rtcbase::LoggingSeverity severity, const char* check, const char* message) {
  // The check's name is passed in as text, because __func__ would name refuse here.
  ZMT_LOG(severity) << "rtcimp::" << check << ": " << message;
  return kIllegalArgument;
}

// Both ends belong to the range: with a maximum of 100, 100 passes and 101 is refused. A float NaN
// fails both comparisons and is refused, and so is every value when minimum exceeds maximum.
template <class T>
int rangeCheck(T value, T minimum, T maximum) {
  if (value >= minimum && value <= maximum) return kOk;
  ZMT_LOG(rtcbase::LS_ERROR) << "rtcimp::InputValueRange: Input value out of range.val = " << value
                             << ", it must between " << minimum << " to " << maximum << " .";
  return kIllegalArgument;
}

constexpr char kEmptyString[] = "Input string is invalid, it's empty.";

}  // namespace

// The pointer leads to the static table, so the caller must not free it. A null count is allowed
// and just skips the count.
const AudioCodecInst* SupportedAudioCodecs(int* count) {
  if (count) *count = kCodecCount;
  return codecTable();
}

int InputStringArgValid(const std::string& value) {
  return value.empty() ? refuse(rtcbase::LS_INFO, "InputStringArgValid", kEmptyString) : kOk;
}

// One empty string of the two is enough to refuse, and the log line does not tell which.
int InputStringArgValid(const std::string& key, const std::string& value) {
  return key.empty() || value.empty() ? refuse(rtcbase::LS_INFO, "InputStringArgValid", kEmptyString) : kOk;
}

int InputPointArgValid(const void* pointer) {
  return pointer ? kOk : refuse(rtcbase::LS_INFO, "InputPointArgValid", "Input point is invalid, it's NULL.");
}

int InputDeviceArgValid(const Device& device) {
  return device.id.empty() ? refuse(rtcbase::LS_INFO, "InputDeviceArgValid", "Input Device is invalid.") : kOk;
}

// Refuses without logging, so a caller that wants a trace must write it, as InputUserIdArgValid
// does.
int InputDeviceIdArgValid(const std::string& deviceId) {
  if (deviceId.empty()) return kIllegalArgument;
  if (deviceId.find('{') != std::string::npos) return kIllegalArgument;
  if (deviceId.find('}') != std::string::npos) return kIllegalArgument;
  return kOk;
}

// Only a trimmed copy is tested; the caller's string keeps its surrounding characters.
int InputUserIdArgValid(const std::string& userId) {
  if (InputDeviceIdArgValid(rtcbase::TrimString(userId)) == kOk) return kOk;
  ZMT_LOG(rtcbase::LS_ERROR) << "InputUserIdArgValid: Input user id is empty or holds '{' or '}'.";
  return kIllegalArgument;
}

int InputCapabilityArgValid(const CameraCapability& capability) {
  // The casts fold the test for negatives into the upper limit: -1 becomes 4294967295 and fails.
  // The limits themselves are excluded, so a width of 1919 passes and 1920 does not, while 0
  // passes.
  if (static_cast<unsigned>(capability.width) < 1920u && static_cast<unsigned>(capability.height) < 1080u &&
      static_cast<unsigned>(capability.maxFPS) < 60u)
    return kOk;
  return refuse(rtcbase::LS_INFO, "InputCapabilityArgValid", "Input capability is invalid.");
}

int InputCameraTypeArgValid(CameraType type) {
  if (type != ct_unknown) return kOk;
  return refuse(rtcbase::LS_INFO, "InputCameraTypeArgValid", "Input CameraType is invalid. type = unknow");
}

int InputHandleArgValid(const void* handle) {
  return handle ? kOk : refuse(rtcbase::LS_INFO, "InputHandleArgValid", "Input handle is invalid, it's zero.");
}

int InputCodecArgValid(const AudioCodecInst& codec) {
  const AudioCodecInst* codecs = codecTable();
  for (int i = 0; i < kCodecCount; ++i)
    if (codecs[i] == codec) return kOk;
  return refuse(rtcbase::LS_ERROR, "InputCodecArgValid", "Input CodecInst is invalid, not supported.");
}

int InputValueRange(int value, int minimum, int maximum) { return rangeCheck(value, minimum, maximum); }

// Value and bounds must all be of one type: a float value with int bounds matches neither overload
// better and does not compile.
int InputValueRange(float value, float minimum, float maximum) { return rangeCheck(value, minimum, maximum); }

int InputAnnotationToolArgValid_OnlyOne(AnnotationToolType tool) {
  const unsigned int word = tool;
  // Must stay ahead of the bit count: a word of 0 has no bits set and would pass the test below.
  if ((word & ZMT_supportedAnnotationTools) == 0)
    return refuse(rtcbase::LS_ERROR, "InputAnnotationToolArgValid_OnlyOne",
                  "Input Annotation type is invalid, not supported.");
  // Counts every set bit, not just supported ones, so a supported tool combined with an unknown
  // bit is refused too. Example: 0x3 has two bits set and fails whichever of them is supported.
  if (__builtin_popcount(word) > 1)
    return refuse(rtcbase::LS_ERROR, "InputAnnotationToolArgValid_OnlyOne",
                  "Input Annotation type is invalid, not support more than one tools.");
  return kOk;
}

}  // namespace rtcimp
