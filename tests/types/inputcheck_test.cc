/*
 * Runs the input checks from a table and compares both their return code and what they log. A row
 * holds a deferred call, the expected code and the expected log line with its severity; the
 * parameterised test makes the call while a log capture is alive and compares the outcome.
 * Accepted input returns 0 and logs nothing, refused input returns 1008. A separate test walks the
 * codec table that the codec check is expected to accept.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "logcapture.h"
#include "zmtcommon/inputcheck.h"

using namespace qorin::zmt;
using namespace rtcimp;

namespace {

// One row of the table. Severity is read only when logLine is set. A null logLine means that
// nothing may be logged, which also applies to some refusals: the device id rows expect 1008 and
// silence.
struct CheckCase {
  const char* what;
  // Deferred so that the check runs inside the test body, once the log capture exists, and not
  // while the table is being built.
  std::function<int()> call;
  int expected;
  const char* logLine;  // the whole line of a refused check; null when none
  int severity;
};

class InputCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(InputCheckTest, AnswersAndLogsAsTabled) {
  const CheckCase& c = GetParam();
  // Has to be constructed before the call below, or the line would be missed.
  zmttest::LogCapture logs;
  EXPECT_EQ(c.call(), c.expected) << c.what;
  if (c.logLine) {
    // Stops here when the number of lines is wrong, because the next check indexes the first one.
    ASSERT_EQ(logs.lines().size(), 1u) << c.what;
    EXPECT_EQ(logs.lines()[0], c.logLine) << c.what;
    // Looks the same line up together with its severity, which the text comparison above does not
    // cover.
    EXPECT_EQ(logs.count(c.logLine, c.severity), 1) << c.what;
  } else {
    EXPECT_TRUE(logs.lines().empty()) << c.what << ": " << (logs.lines().empty() ? "" : logs.lines()[0]);
  }
}

// These texts are compared as whole lines, so a change of wording, spacing or punctuation in a
// check's message has to be repeated here. For strings, a single blank counts as content, and the
// pair form needs both key and value.
const char* kEmpty = "rtcimp::InputStringArgValid: Input string is invalid, it's empty.";
const char* kNullPoint = "rtcimp::InputPointArgValid: Input point is invalid, it's NULL.";
// Only the id decides: a device with an empty name passes, one with a name but no id does not.
const char* kDevice = "rtcimp::InputDeviceArgValid: Input Device is invalid.";
// Upper limits are exclusive: 1919x1079 at 59 passes, while a width of 1920, a height of 1080 or
// 60 frames is refused. Zeros are accepted; a negative width or frame rate is not.
const char* kCap = "rtcimp::InputCapabilityArgValid: Input capability is invalid.";
// Only ct_unknown is refused. The value 9, outside the enum, passes.
const char* kCamType = "rtcimp::InputCameraTypeArgValid: Input CameraType is invalid. type = unknow";
const char* kHandle = "rtcimp::InputHandleArgValid: Input handle is invalid, it's zero.";
// The name plays no part in the match, as the row with "PCM" passes. The other values must agree
// with each other: two channels at 16000 pass with payload type 112 but fail with 108.
const char* kCodec = "rtcimp::InputCodecArgValid: Input CodecInst is invalid, not supported.";
const char* kToolUnsupported =
    "rtcimp::InputAnnotationToolArgValid_OnlyOne: Input Annotation type is invalid, not supported.";
// More than one bit set gives this message even if one of the bits is unsupported, as 0x80000002
// shows. A lone unsupported bit such as 0x4000, or no bit at all, gives the message above.
const char* kToolMany =
    "rtcimp::InputAnnotationToolArgValid_OnlyOne: Input Annotation type is invalid, not support more than one "
    "tools.";

// Keeps the codec rows short. The arguments go straight to the constructor in the same order.
AudioCodecInst codec(int pt, const char* name, int freq, int pac, int ch, int rate) {
  return AudioCodecInst(pt, name, freq, pac, ch, rate);
}

// Only its address is used, as a pointer that is not null.
int dummy;

// Range rows spell out their log line because it contains the value and both limits. Both ends of
// a range are included: 1 and 1000 pass for 1 to 1000, 0 and 1001 do not. The f suffix selects the
// float overload. NaN as a value or a bound must be refused, and since comparisons with NaN are
// false, the check has to accept on value >= min and value <= max; refusing on value < min or
// value > max would let NaN through.
const CheckCase kCases[] = {
    // strings
    {"one blank", [] { return InputStringArgValid(" "); }, 0, nullptr, 0},
    {"empty", [] { return InputStringArgValid(""); }, 1008, kEmpty, 2},
    {"pair good", [] { return InputStringArgValid("k", "v"); }, 0, nullptr, 0},
    {"pair empty key", [] { return InputStringArgValid("", "v"); }, 1008, kEmpty, 2},
    {"pair empty value", [] { return InputStringArgValid("k", ""); }, 1008, kEmpty, 2},
    // pointers and handles
    {"pointer", [] { return InputPointArgValid(&dummy); }, 0, nullptr, 0},
    {"null pointer", [] { return InputPointArgValid(nullptr); }, 1008, kNullPoint, 2},
    {"handle", [] { return InputHandleArgValid(&dummy); }, 0, nullptr, 0},
    {"null handle", [] { return InputHandleArgValid(nullptr); }, 1008, kHandle, 2},
    // devices
    {"device", [] { return InputDeviceArgValid(Device("u1_0", "")); }, 0, nullptr, 0},
    {"camera as device", [] { return InputDeviceArgValid(Camera("u1_cam", "cam")); }, 0, nullptr, 0},
    {"device without id", [] { return InputDeviceArgValid(Device("", "Mic")); }, 1008, kDevice, 2},
    {"device id", [] { return InputDeviceIdArgValid("u1_cam1"); }, 0, nullptr, 0},
    {"device id empty", [] { return InputDeviceIdArgValid(""); }, 1008, nullptr, 0},
    {"device id with {", [] { return InputDeviceIdArgValid("u1_{cam"); }, 1008, nullptr, 0},
    {"device id with }", [] { return InputDeviceIdArgValid("cam}"); }, 1008, nullptr, 0},
    // capabilities
    {"cap 1919x1079@59", [] { return InputCapabilityArgValid(CameraCapability(1919, 1079, 59)); }, 0, nullptr, 0},
    {"cap zero", [] { return InputCapabilityArgValid(CameraCapability()); }, 0, nullptr, 0},
    {"cap width 1920", [] { return InputCapabilityArgValid(CameraCapability(1920, 720, 30)); }, 1008, kCap, 2},
    {"cap height 1080", [] { return InputCapabilityArgValid(CameraCapability(1280, 1080, 30)); }, 1008, kCap, 2},
    {"cap 60 fps", [] { return InputCapabilityArgValid(CameraCapability(640, 480, 60)); }, 1008, kCap, 2},
    {"cap negative width", [] { return InputCapabilityArgValid(CameraCapability(-1, 480, 30)); }, 1008, kCap, 2},
    {"cap negative fps", [] { return InputCapabilityArgValid(CameraCapability(640, 480, -5)); }, 1008, kCap, 2},
    // camera types
    {"type unknown", [] { return InputCameraTypeArgValid(ct_unknown); }, 1008, kCamType, 2},
    {"type front", [] { return InputCameraTypeArgValid(ct_front); }, 0, nullptr, 0},
    {"type back", [] { return InputCameraTypeArgValid(ct_back); }, 0, nullptr, 0},
    {"type outside enum", [] { return InputCameraTypeArgValid(static_cast<CameraType>(9)); }, 0, nullptr, 0},
    // codecs
    {"codec row 1", [] { return InputCodecArgValid(codec(108, "L16", 16000, 320, 1, 256000)); }, 0, nullptr, 0},
    {"codec row 6", [] { return InputCodecArgValid(codec(136, "L16", 48000, 960, 2, 512000)); }, 0, nullptr, 0},
    {"codec other name", [] { return InputCodecArgValid(codec(131, "PCM", 48000, 960, 1, 512000)); }, 0, nullptr, 0},
    {"row 1 two channels pt 112", [] { return InputCodecArgValid(codec(112, "L16", 16000, 320, 2, 256000)); }, 0,
     nullptr, 0},
    {"row 1 two channels pt 108", [] { return InputCodecArgValid(codec(108, "L16", 16000, 320, 2, 256000)); }, 1008,
     kCodec, 4},
    {"row 1 other rate", [] { return InputCodecArgValid(codec(108, "L16", 16000, 320, 1, 128000)); }, 1008, kCodec,
     4},
    {"row 2 other packet", [] { return InputCodecArgValid(codec(130, "L16", 44100, 441, 1, 512000)); }, 1008, kCodec,
     4},
    // int ranges
    {"int at minimum", [] { return InputValueRange(1, 1, 1000); }, 0, nullptr, 0},
    {"int at maximum", [] { return InputValueRange(1000, 1, 1000); }, 0, nullptr, 0},
    {"int below", [] { return InputValueRange(0, 1, 1000); }, 1008,
     "rtcimp::InputValueRange: Input value out of range.val = 0, it must between 1 to 1000 .", 4},
    {"int above", [] { return InputValueRange(1001, 1, 1000); }, 1008,
     "rtcimp::InputValueRange: Input value out of range.val = 1001, it must between 1 to 1000 .", 4},
    {"int negative range", [] { return InputValueRange(-5, -10, -1); }, 0, nullptr, 0},
    // float ranges
    {"float at minimum", [] { return InputValueRange(0.5f, 0.5f, 2.0f); }, 0, nullptr, 0},
    {"float at maximum", [] { return InputValueRange(2.0f, 0.5f, 2.0f); }, 0, nullptr, 0},
    {"float above", [] { return InputValueRange(2.5f, 0.5f, 2.0f); }, 1008,
     "rtcimp::InputValueRange: Input value out of range.val = 2.5, it must between 0.5 to 2 .", 4},
    {"float NaN value", [] { return InputValueRange(std::nanf(""), 0.0f, 1.0f); }, 1008,
     "rtcimp::InputValueRange: Input value out of range.val = nan, it must between 0 to 1 .", 4},
    {"float NaN bound",
     [] { return InputValueRange(0.5f, std::numeric_limits<float>::quiet_NaN(), 1.0f); }, 1008,
     "rtcimp::InputValueRange: Input value out of range.val = 0.5, it must between nan to 1 .", 4},
    // annotation tools
    {"tool 0", [] { return InputAnnotationToolArgValid_OnlyOne(att_none); }, 1008, kToolUnsupported, 4},
    {"tool line", [] { return InputAnnotationToolArgValid_OnlyOne(att_line); }, 0, nullptr, 0},
    {"tool failure", [] { return InputAnnotationToolArgValid_OnlyOne(att_failure); }, 0, nullptr, 0},
    {"tool unknown bit", [] { return InputAnnotationToolArgValid_OnlyOne(static_cast<AnnotationToolType>(0x4000)); },
     1008, kToolUnsupported, 4},
    {"two tools", [] { return InputAnnotationToolArgValid_OnlyOne(static_cast<AnnotationToolType>(0x6)); }, 1008,
     kToolMany, 4},
    {"tool and unknown bit",
     [] { return InputAnnotationToolArgValid_OnlyOne(static_cast<AnnotationToolType>(0x80000002u)); }, 1008,
     kToolMany, 4},
};

// Makes each row a test of its own, so one failing row does not hide the others. The generated
// test names carry only the row's index; the what text in the failure message tells which case it
// was.
INSTANTIATE_TEST_SUITE_P(Table, InputCheckTest, ::testing::ValuesIn(kCases));

TEST(InputCheck, CodecTableHoldsTheSixL16Rows) {
  int n = 0;
  const AudioCodecInst* rows = SupportedAudioCodecs(&n);
  // Must stop on a wrong count, as a larger n would read past the six entries of pts.
  ASSERT_EQ(n, 6);
  const int pts[] = {108, 130, 131, 112, 135, 136};
  for (int i = 0; i < n; ++i) {
    // Order matters as well as content: the case labels above count from one, so "codec row 6"
    // with payload type 136 is rows[5].
    EXPECT_EQ(rows[i].payloadType, pts[i]);
    EXPECT_STREQ(rows[i].name, "L16");
    // Each listed codec has to pass the check itself, which ties the table to InputCodecArgValid.
    EXPECT_EQ(InputCodecArgValid(rows[i]), 0);
  }
}

}  // namespace
