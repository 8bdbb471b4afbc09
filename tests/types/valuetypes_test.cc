/*
 * Checks the plain value types of zmttypes.h and the shared empty objects of nullobjects.h:
 * defaults, validity rules, flag bits, copying, assignment and reset. The flag tests start from a
 * known word, apply an operation and compare the whole result, so a change to an unrelated bit is
 * noticed. The empty objects are only read here; they are shared by the whole process, and writing
 * to one would affect the other users.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "zmtcommon/nullobjects.h"
#include "zmttypes.h"

using namespace qorin::zmt;

namespace {

TEST(RoomInfo, DefaultIsPeerToPeerHostedScheduled) {
  RoomInfo info;
  EXPECT_FALSE(info.isMcu());
  EXPECT_FALSE(info.isFreeMode());
  EXPECT_EQ(info.roomMode, 0u);
  EXPECT_EQ(info.status, rs_scheduled);
  EXPECT_TRUE(info.roomId.empty() && info.password.empty() && info.hostPassword.empty());
  EXPECT_EQ(info.startTime + info.duration + info.bandwidth + info.maxAttendee + info.maxAudio + info.maxVideo, 0);
}

TEST(RoomInfo, SetModeBitsTable) {
  // The lowest bit of the flag selects the operation: an even flag sets its bits, an odd one
  // clears the bits of flag - 1. So 0xFF with 0x7 clears 0x6 and gives 0xF9, while 0x1 clears
  // nothing. Bit 0 of roomMode itself can therefore be neither set nor cleared this way.
  const struct {
    uint32_t before;
    uint32_t flag;
    uint32_t after;
  } cases[] = {
      {0, rm_mcu, 0x80000000u},
      {0x80000000u, rm_free, 0xC0000000u},
      {0xC0000000u, rm_p2p, 0x40000000u},
      {0, rm_host, 0},
      {0xC0000000u, rm_host, 0x80000000u},
      {0xFFFFFFFFu, rm_p2p, 0x7FFFFFFFu},
      // any even value sets exactly its bits, any odd value clears value - 1
      {0x1u, 0x6u, 0x7u},
      {0xFFu, 0x7u, 0xF9u},
      {0xFFu, 0x1u, 0xFFu},
      {0x10u, 0x0u, 0x10u},
  };
  for (const auto& c : cases) {
    RoomInfo info;
    info.roomMode = c.before;
    info.setModeBits(c.flag);
    EXPECT_EQ(info.roomMode, c.after) << std::hex << c.before << " " << c.flag;
  }
  RoomInfo info;
  // The calls add up: each changes only its own bit, so both properties hold afterwards.
  info.setModeBits(rm_mcu);
  info.setModeBits(rm_free);
  EXPECT_TRUE(info.isMcu());
  EXPECT_TRUE(info.isFreeMode());
}

TEST(UserStatus, SetAndClearLeaveOtherBits) {
  // Bits 0 and 8 are set from the start to show that they survive. Turning the microphone off
  // clears bit 30 but keeps bit 31, which says that there is one, so the result is 0x80000101.
  UserStatus s(0x00000101u);
  s.setBits(UserStatus::kHasMicrophone);
  s.setBits(UserStatus::kMicrophoneOn);
  s.clearBits(UserStatus::kMicrophoneOn);
  EXPECT_TRUE(s.hasMicrophone());
  EXPECT_FALSE(s.isMicrophoneOn());
  EXPECT_EQ(s.value, 0x80000101u);
  const struct {
    uint32_t bit;
    bool (UserStatus::*test)() const;
  } bits[] = {{0x80000000u, &UserStatus::hasMicrophone}, {0x40000000u, &UserStatus::isMicrophoneOn},
              {0x20000000u, &UserStatus::hasCamera},     {0x10000000u, &UserStatus::isCameraOn},
              {0x02000000u, &UserStatus::isScreenOn}};
  // Each predicate is tried with its bit alone and with all bits except that one. A predicate that
  // looked at a neighbouring bit would fail at least one of the two.
  for (const auto& b : bits) {
    UserStatus only(b.bit);
    UserStatus allBut(~b.bit);
    EXPECT_TRUE((only.*b.test)()) << std::hex << b.bit;
    EXPECT_FALSE((allBut.*b.test)()) << std::hex << b.bit;
  }
}

TEST(User, ValidOnlyWithId) {
  User u;
  EXPECT_FALSE(u.isValid());
  // Name, data and node id do not make a user valid; only the user id counts.
  u.userName = "Ann";
  u.userData = "x";
  u.nodeId = 3;
  EXPECT_FALSE(u.isValid());
  u.userId = "u1";
  EXPECT_TRUE(u.isValid());
  User copy = u;
  EXPECT_EQ(copy.userId, "u1");
  EXPECT_EQ(copy.nodeId, 3);
}

TEST(Devices, DefaultsAndValidity) {
  Camera cam;
  EXPECT_FALSE(cam.isValid());
  EXPECT_EQ(cam.type, ct_unknown);
  EXPECT_EQ(cam.status, ds_none);
  EXPECT_EQ(cam.level, 0);
  EXPECT_EQ(cam.deviceOptions.value(), 0u);
  EXPECT_EQ(cam.publishOptions.value(), 0u);
  EXPECT_FALSE(rtcimp::g_emptyCamera.isValid());
  ScreenWindow w;
  EXPECT_EQ(w.type, 0);
  Camera c2("u1_cam", "Cam", ct_back);
  // A non-zero raw value makes it visible that copying a camera takes its publish options along.
  c2.publishOptions = PublishVideoOptions(0x1234u);
  Camera c3 = c2;
  EXPECT_EQ(c3.type, ct_back);
  EXPECT_EQ(c3.publishOptions.value(), 0x1234u);
  // The microphone takes over the id and status of the Device it is built from.
  Microphone m(Device("u1_0", "Mic", ds_ready));
  EXPECT_EQ(m.id, "u1_0");
  EXPECT_EQ(m.status, ds_ready);
}

TEST(CameraCapability, ConstructionAndAssignment) {
  CameraCapability zero;
  EXPECT_EQ(zero.width + zero.height + zero.maxFPS + zero.rotation, 0);
  CameraCapability c(640, 480, 15);
  EXPECT_EQ(c.rotation, 0);
  // Assigning an object to itself through a reference has to leave its fields intact.
  CameraCapability& self = c;
  c = self;
  EXPECT_EQ(c, CameraCapability(640, 480, 15));
  CameraCapability other(1280, 720, 30);
  // The constructor has no argument for the rotation and leaves it at 0, so it is set separately
  // to show that assignment copies it.
  other.rotation = 90;
  c = other;
  EXPECT_EQ(c.width, 1280);
  EXPECT_EQ(c.height, 720);
  EXPECT_EQ(c.maxFPS, 30);
  EXPECT_EQ(c.rotation, 90);
}

TEST(WindowAndDesktopIds, Validity) {
  EXPECT_FALSE(WindowId().IsValid());
  // 0 is not a valid window id, whereas a desktop id may be 0: DesktopId(0, 0) is valid, and
  // DesktopId(5, -1) is not because of its second part.
  EXPECT_FALSE(WindowId(0).IsValid());
  EXPECT_TRUE(WindowId(0x1234).IsValid());
  EXPECT_FALSE(DesktopId().IsValid());
  EXPECT_FALSE(DesktopId(5, -1).IsValid());
  EXPECT_TRUE(DesktopId(0, 0).IsValid());
}

TEST(RecordInfo, Defaults) {
  RecordInfo r;
  // The audio and video types start at 1, not 0, so a default record is not one with both switched
  // off; their text forms for 1 are user_single and main.
  EXPECT_EQ(r.audioType, 1);
  EXPECT_EQ(r.videoType, 1);
  EXPECT_EQ(r.fileType + r.status, 0);
  EXPECT_EQ(r.size + r.duration, 0);
  for (const std::string* s : {&r.id, &r.name, &r.description, &r.tags, &r.userId, &r.url, &r.createTime, &r.roomId})
    EXPECT_TRUE(s->empty());
}

TEST(AudioCodecInst, EqualityIgnoresNameAndAssignmentKeepsNameWhenEqual) {
  AudioCodecInst l16(108, "L16", 16000, 320, 1, 256000);
  AudioCodecInst pcm(108, "PCM", 16000, 320, 1, 256000);
  EXPECT_TRUE(l16 == pcm);
  EXPECT_FALSE(l16 != pcm);
  // Equality covers the five int fields but not the name. Assignment copies nothing between equal
  // objects, so the target is still called PCM.
  pcm = l16;
  EXPECT_STREQ(pcm.name, "PCM");
  int AudioCodecInst::*const fields[] = {&AudioCodecInst::payloadType, &AudioCodecInst::frequency,
                                         &AudioCodecInst::packetSize, &AudioCodecInst::channels,
                                          &AudioCodecInst::rate};
  for (auto f : fields) {
    AudioCodecInst target(108, "PCM", 16000, 320, 1, 256000);
    AudioCodecInst source = l16;
    // A difference of 1 in a single field makes the two unequal, and the assignment then copies
    // everything, including the name L16. Running over all five fields shows that none is left out
    // of the comparison.
    source.*f += 1;
    EXPECT_TRUE(target != source);
    target = source;
    EXPECT_STREQ(target.name, "L16");
    EXPECT_TRUE(target == source);
  }
}

TEST(NullObjects, EmptyAndStable) {
  EXPECT_TRUE(rtcimp::g_emptyUserId.empty());
  EXPECT_TRUE(rtcimp::g_emptyString.empty());
  EXPECT_FALSE(rtcimp::g_emptyUser.isValid());
  EXPECT_FALSE(rtcimp::g_emptyMicrophone.isValid());
  EXPECT_FALSE(rtcimp::g_emptySpeaker.isValid());
  EXPECT_FALSE(rtcimp::g_emptyScreenWindow.isValid());
  EXPECT_TRUE(rtcimp::g_emptyRoomInfo.roomId.empty());
  EXPECT_TRUE(rtcimp::g_emptyCapabilities.empty());
  EXPECT_EQ(g_emptyRoomStats.bytesSent + g_emptyRoomStats.publishCount, 0);
  EXPECT_TRUE(g_emptyMediaStats.codecName.empty());
  // a look-up that finds nothing hands out the same object every time
  auto lookup = []() -> const User& { return rtcimp::g_emptyUser; };
  EXPECT_EQ(&lookup(), &lookup());
}

TEST(ExportedConstants, Values) {
  EXPECT_EQ(qorin::ZMT_userId_allUser, "userId2allUser");
  EXPECT_EQ(qorin::ZMT_userId_allUserWithoutMe, "userId2withoutMe");
  EXPECT_EQ(ZMT_supportedAnnotationTools, 0x3FFFu);
}

TEST(Stats, ResetClearsEverything) {
  RoomStats r;
  r.rtt = 5;
  r.bytesSent = 7;
  r.publishCount = 2;
  r.transport = "udp";
  NetworkStats& base = r;
  // reset() is called through the base reference and must still clear the whole RoomStats; for
  // members added by the derived class that takes virtual dispatch.
  base.reset();
  EXPECT_EQ(r.rtt, 0u);
  EXPECT_EQ(r.bytesSent, 0);
  EXPECT_EQ(r.publishCount, 0);
  EXPECT_TRUE(r.transport.empty());
  MediaStats m;
  m.codecName = "h264";
  m.width = 640;
  m.packetsLost = 3;
  MediaStats copy = m;
  EXPECT_EQ(copy.packetsLost, 3);
  m.reset();
  EXPECT_TRUE(m.codecName.empty());
  EXPECT_EQ(m.width + m.packetsLost, 0);
}

}  // namespace
