/*
 * Pins the exact text that the ToString helpers give for capabilities, users, devices, publish
 * options and enumerations. The forms nest: the text of a camera contains that of its publish
 * options, which in turn lists a capability and a codec name for each stream. A change to a small
 * form therefore shows up in the larger ones too. Strings are compared in full, so spacing, order
 * and the cut-off lengths all count.
 */
#include <gtest/gtest.h>

#include "zmtcommon/zmttostring.h"

using namespace qorin::zmt;
using namespace rtcimp;

namespace {

TEST(TextForms, Capability) {
  // Capability text is limited to 18 characters. The 10000 * 10000 case reaches that limit after
  // the first digit of the frame rate, so the rest of the number and the closing bracket are
  // missing. Negative numbers are printed as they are.
  const struct {
    CameraCapability cap;
    const char* text;
  } cases[] = {
      {CameraCapability(640, 480, 15), "[ 640 * 480, 15]"},
      {CameraCapability(1920, 1080, 30), "[ 1920 * 1080, 30]"},
      {CameraCapability(10000, 10000, 100), "[ 10000 * 10000, 1"},
      {CameraCapability(-1, -2, -3), "[ -1 * -2, -3]"},
      {CameraCapability(), "[ 0 * 0, 0]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CapabilityToString(c.cap), c.text);
    EXPECT_LE(CapabilityToString(c.cap).size(), 18u);
  }
}

TEST(TextForms, User) {
  User ann("u1", "Ann");
  // The node id stands before the user id inside the brackets; it is 0 for a user that never had
  // one set, as in the last case of this test.
  ann.nodeId = 7;
  EXPECT_EQ(UserToString(ann), "Ann[7:u1]");
  EXPECT_EQ(UserToString(User()), "NULL");
  // A name alone is not enough: without a user id the text is NULL, the same as for an empty user.
  User noId;
  noId.userName = "Bob";
  EXPECT_EQ(UserToString(noId), "NULL");
  // The whole text is limited to 254 characters, not just the name, so a name of 300 uses up all
  // the room and the bracketed ids disappear.
  User longName("u9", std::string(300, 'n'));
  const std::string text = UserToString(longName);
  EXPECT_EQ(text.size(), 254u);
  EXPECT_EQ(text, std::string(254, 'n'));
  User almost("id", std::string(247, 'a'));  // 247 + "[0:id]" = 253
  EXPECT_EQ(UserToString(almost), std::string(247, 'a') + "[0:id]");
}

TEST(TextForms, Devices) {
  EXPECT_EQ(DeviceToString(Device("u1_0", "Mic")), "Device: [Mic , u1_0]");
  // The type of a screen window, here 1, does not appear; its text has the same form as that of a
  // plain device.
  EXPECT_EQ(DeviceToString(ScreenWindow("u1_s", "Screen 1", 1)), "Device: [Screen 1 , u1_s]");
  // The camera type is printed in front of the name, separated only by a space.
  Camera cam("u1_cam", "Cam", ct_front);
  cam.publishOptions.setStreamOptions(st_main, CameraCapability(640, 480, 15), vp8);
  EXPECT_EQ(CameraToString(cam), "Camera: [front Cam , u1_cam , Quality:[main], Stream:[[ 640 * 480, 15]vp8]]");
}

TEST(TextForms, PublishOptions) {
  PublishVideoOptions opts;
  // ASSERT stops the test if an option is refused, because the strings expected below depend on
  // each of these calls.
  ASSERT_EQ(opts.setStreamOptions(st_main, CameraCapability(1280, 720, 30), h264), 0);
  ASSERT_EQ(opts.setStreamOptions(st_assist1, CameraCapability(320, 180, 15), h264), 0);
  EXPECT_EQ(PublishOptionsToString(opts), "Quality:[main,ass1], Stream:[[ 1280 * 720, 30]h264,[ 320 * 180, 15]h264]");
  // A quality level is given here instead of a capability; vq_low comes out in the text as 320 *
  // 240 at 15.
  ASSERT_EQ(opts.setStreamOptions(st_assist2, vq_low, vp9), 0);
  EXPECT_EQ(PublishOptionsToString(opts),
            "Quality:[main,ass1,ass2], Stream:[[ 1280 * 720, 30]h264,[ 320 * 180, 15]h264,[ 320 * 240, 15]vp9]");
  // Options that were never set still list the main stream, with a zero capability and vp8, which
  // is the codec numbered 0.
  EXPECT_EQ(PublishOptionsToString(PublishVideoOptions()), "Quality:[main], Stream:[[ 0 * 0, 0]vp8]");
  // Each stream keeps its own label when another is removed: the remaining assist stream is still
  // ass2 and does not move up to ass1.
  opts.removeStream(st_assist1);  // the second assist stream without the first
  EXPECT_EQ(PublishOptionsToString(opts), "Quality:[main,ass2], Stream:[[ 1280 * 720, 30]h264,[ 320 * 240, 15]vp9]");
}

TEST(TextForms, Enumerations) {
  // Each group also has a number outside its range. Codecs answer none for it, the other groups
  // err. For device status and for the record audio and video types, none is instead the regular
  // text of 0.
  const struct {
    // A plain function pointer lets one table hold all the helpers. Those that take an enum are
    // wrapped in lambdas, which convert to this type only because they capture nothing; those that
    // take an int are entered directly.
    std::string (*form)(int);
    int value;
    const char* text;
  } cases[] = {
      {[](int v) { return VideoCodecToString(static_cast<VideoCodec>(v)); }, 0, "vp8"},
      {[](int v) { return VideoCodecToString(static_cast<VideoCodec>(v)); }, 1, "h264"},
      {[](int v) { return VideoCodecToString(static_cast<VideoCodec>(v)); }, 2, "vp9"},
      {[](int v) { return VideoCodecToString(static_cast<VideoCodec>(v)); }, 3, "h265"},
      {[](int v) { return VideoCodecToString(static_cast<VideoCodec>(v)); }, 7, "none"},
      {[](int v) { return VideoCodecToString(static_cast<VideoCodec>(v)); }, -1, "none"},
      {[](int v) { return DeviceStatusToString(static_cast<DeviceStatus>(v)); }, 0, "none"},
      {[](int v) { return DeviceStatusToString(static_cast<DeviceStatus>(v)); }, 1, "ready"},
      {[](int v) { return DeviceStatusToString(static_cast<DeviceStatus>(v)); }, 2, "published"},
      {[](int v) { return DeviceStatusToString(static_cast<DeviceStatus>(v)); }, 3, "muted"},
      {[](int v) { return DeviceStatusToString(static_cast<DeviceStatus>(v)); }, 4, "err"},
      {[](int v) { return CameraTypeToString(static_cast<CameraType>(v)); }, 0, "unknow"},
      {[](int v) { return CameraTypeToString(static_cast<CameraType>(v)); }, 1, "front"},
      {[](int v) { return CameraTypeToString(static_cast<CameraType>(v)); }, 2, "back"},
      {[](int v) { return CameraTypeToString(static_cast<CameraType>(v)); }, 7, "err"},
      {[](int v) { return RoomStatusToString(static_cast<RoomStatus>(v)); }, 0, "scheduled"},
      {[](int v) { return RoomStatusToString(static_cast<RoomStatus>(v)); }, 1, "opening"},
      {[](int v) { return RoomStatusToString(static_cast<RoomStatus>(v)); }, 2, "locked"},
      {[](int v) { return RoomStatusToString(static_cast<RoomStatus>(v)); }, 3, "closed"},
      {[](int v) { return RoomStatusToString(static_cast<RoomStatus>(v)); }, 4, "err"},
      {LiveStatusToString, 0, "created"},
      {LiveStatusToString, 1, "living"},
      {LiveStatusToString, 2, "stopped"},
      {LiveStatusToString, 3, "removed"},
      {LiveStatusToString, 4, "exception"},
      {LiveStatusToString, 5, "err"},
      {RecordFileTypeToString, 0, "mp4"},
      {RecordFileTypeToString, 1, "webm"},
      {RecordFileTypeToString, 2, "err"},
      {RecordAudioTypeToString, 0, "none"},
      {RecordAudioTypeToString, 1, "user_single"},
      {RecordAudioTypeToString, 2, "user_all"},
      {RecordAudioTypeToString, 3, "err"},
      {RecordVideoTypeToString, 0, "none"},
      {RecordVideoTypeToString, 1, "main"},
      {RecordVideoTypeToString, 2, "ass1"},
      {RecordVideoTypeToString, 3, "ass2"},
      {RecordVideoTypeToString, 4, "err"},
      {RecordStatusToString, 0, "created"},
      {RecordStatusToString, 1, "recording"},
      {RecordStatusToString, 2, "availble"},
      {RecordStatusToString, 3, "removed"},
      {RecordStatusToString, 4, "exception"},
      {RecordStatusToString, -1, "err"},
  };
  // On failure the message adds only the number, which occurs in several groups; the expected text
  // helps to find the row.
  for (const auto& c : cases) EXPECT_EQ(c.form(c.value), c.text) << c.value;
}

}  // namespace
