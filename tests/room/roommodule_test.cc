// The room module base under each of its nine interfaces: the look-ups, the
// owner of a device id and the room-working check.
#include <gtest/gtest.h>

#include "annotation/annotationimp.h"
#include "audio/audiodeviceimp.h"
#include "audio/audioimp.h"
#include "chat/chatimp.h"
#include "imannotation.h"
#include "imusermanager.h"
#include "localrecorder/localrecordimp.h"
#include "logcapture.h"
#include "room/roomimp.h"
#include "roomharness.h"
#include "screen/screendeviceimp.h"
#include "screen/screenimp.h"
#include "video/cameradeviceimp.h"
#include "video/videoimp.h"
#include "zmtbase/rtthread.h"

namespace roommodule_test {

namespace {

using zmttest::RoomHarness;
using zmttest::waitUntil;

template <class M>
struct Names;
#define MODULE_NAME(M, iface)                                  \
  template <>                                                  \
  struct Names<M> {                                            \
    static constexpr const char* kInterface = iface;           \
  }
MODULE_NAME(rtcimp::AudioImp, "qorin::zmt::IMAudio");
MODULE_NAME(rtcimp::VideoImp, "qorin::zmt::IMVideo");
MODULE_NAME(rtcimp::ScreenImp, "qorin::zmt::IMScreen");
MODULE_NAME(rtcimp::LocalRecordImp, "qorin::zmt::IMLocalRecord");
MODULE_NAME(rtcimp::ChatImp, "qorin::zmt::IMChat");
MODULE_NAME(rtcimp::AnnotationImp, "qorin::zmt::IMAnnotation");
MODULE_NAME(rtcimp::AudioDeviceImp, "qorin::zmt::IAudioDevice");
MODULE_NAME(rtcimp::CameraDeviceImp, "qorin::zmt::ICameraDevice");
MODULE_NAME(rtcimp::ScreenDeviceImp, "rtcimp::ScreenDeviceApi");
#undef MODULE_NAME

template <class M>
class RoomModuleBaseTest : public ::testing::Test {
 protected:
  using Base = rtcimp::RoomModuleInternal<typename M::Interface>;
  static Base& base(M& m) { return m; }
  static void bind(M& m, qorin::zmt::IRoom* room) {
    base(m).init(static_cast<rtcimp::RoomImp*>(room), rtcbase::RtThread::sdkThread(),
                 rtcbase::RtThread::mainThread());
  }
  static std::string workingName() {
    return std::string("rtcimp::RoomModuleInternal<class ") + Names<M>::kInterface + ">::isRoomWorking";
  }
};

using Modules = ::testing::Types<rtcimp::AudioImp, rtcimp::VideoImp, rtcimp::ScreenImp, rtcimp::LocalRecordImp,
                                 rtcimp::ChatImp, rtcimp::AnnotationImp, rtcimp::AudioDeviceImp,
                                 rtcimp::CameraDeviceImp, rtcimp::ScreenDeviceImp>;
TYPED_TEST_SUITE(RoomModuleBaseTest, Modules);

TYPED_TEST(RoomModuleBaseTest, TheOwnerOfADeviceIdIsTheTextBeforeItsLastUnderscore) {
  TypeParam m;
  auto& b = TestFixture::base(m);
  const std::pair<const char*, const char*> rows[] = {
      {"alice_cam1", "alice"}, {"alice_b_cam1", "alice_b"}, {"_cam1", ""},       {"cam1", ""},
      {"", ""},                {"alice_", "alice"},          {"a__b", "a_"},     {"__", "_"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.second, b.getOwnerId(row.first)) << row.first;
  // Unbound: the look-ups answer their empty values.
  EXPECT_EQ(0, b.getNodeId("alice"));
  EXPECT_EQ(0, b.getSelfNodeId());
  EXPECT_EQ("", b.getUserIdByNodeId(1));
  EXPECT_EQ("", b.getSelfUserId());
  EXPECT_EQ("", b.getUserName("alice"));
  EXPECT_EQ("", b.getSelfUserName());
  EXPECT_EQ("", b.getOwnerName("alice_cam1"));
  EXPECT_FALSE(b.isSelfUser("alice"));
  EXPECT_FALSE(b.isSelfDevice("alice_cam1"));
  EXPECT_EQ(nullptr, b.getRoom());
  EXPECT_EQ(nullptr, b.getUserManager());
}

TYPED_TEST(RoomModuleBaseTest, RoomWorkingFollowsTheRoomFromBindingToUnbinding) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  auto& b = h.addClient("r1", "bob");
  ASSERT_EQ(0, h.join(b));
  TypeParam m;
  auto& base = TestFixture::base(m);
  {
    zmttest::LogCapture log;
    EXPECT_EQ(1005, base.isRoomWorking());
    EXPECT_EQ(1, log.count(TestFixture::workingName() + ": Room is null.", rtcbase::LS_INFO));
  }
  TestFixture::bind(m, a.room);
  ASSERT_NE(0, h.startUnansweredJoin(a));
  {
    zmttest::LogCapture log;
    EXPECT_EQ(1015, base.isRoomWorking());
    EXPECT_EQ(1, log.count(TestFixture::workingName() + ": Room is not join completed.", rtcbase::LS_INFO));
  }
  ASSERT_EQ(0, a.room->leave(0));
  h.server.setIgnoreInvites(false);
  ASSERT_EQ(0, h.join(a));
  TestFixture::bind(m, a.room);
  EXPECT_EQ(0, base.isRoomWorking());
  ASSERT_TRUE(waitUntil([&] { return qorin::zmt::IMUserManager::getUserManager(a.room)->hasUser("bob"); }));

  const int bobNode = h.server.nodeOf(h.connOf(b));
  EXPECT_EQ(bobNode, base.getNodeId("bob"));
  EXPECT_EQ("bob", base.getUserIdByNodeId(bobNode));
  EXPECT_EQ("name-bob", base.getUserName("bob"));
  EXPECT_EQ("name-bob", base.getOwnerName("bob_cam1"));
  EXPECT_EQ("alice", base.getSelfUserId());
  EXPECT_EQ("name-alice", base.getSelfUserName());
  EXPECT_EQ(h.server.nodeOf(h.connOf(a)), base.getSelfNodeId());
  EXPECT_TRUE(base.isSelfUser("alice"));
  EXPECT_TRUE(base.isSelfDevice("alice_cam1"));
  EXPECT_FALSE(base.isSelfDevice("bob_cam1"));
  EXPECT_EQ(a.room, base.getRoom());
  EXPECT_EQ(qorin::zmt::IMUserManager::getUserManager(a.room), base.getUserManager());
  EXPECT_EQ(static_cast<rtcimp::RoomImp*>(a.room)->getDeviceIdCompatibilityManager(),
            base.getDeviceIdCompatibilityManager());
  {
    zmttest::LogCapture log;
    EXPECT_EQ(0, base.getNodeId("nobody"));
    EXPECT_TRUE(log.contains("Not found  user by userId:"));
  }
  // Unbound (as a leave unbinds the modules) it answers as its room does:
  // not joined.
  base.uninit();
  EXPECT_EQ(1015, base.isRoomWorking());
  EXPECT_EQ(nullptr, base.getRoom());
}

TEST(RoomModules, TheExportedGettersAnswerTheRoomsModules) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  auto* room = static_cast<rtcimp::RoomImp*>(a.room);
  EXPECT_EQ(nullptr, qorin::zmt::IMAudio::getAudio(nullptr));
  EXPECT_EQ(nullptr, qorin::zmt::IMVideo::getVideo(nullptr));
  EXPECT_EQ(nullptr, qorin::zmt::IMScreen::getScreen(nullptr));
  EXPECT_EQ(nullptr, qorin::zmt::IMLocalRecord::getRecord(nullptr));
  EXPECT_EQ(room->getAudio(), qorin::zmt::IMAudio::getAudio(a.room));
  EXPECT_EQ(room->getVideo(), qorin::zmt::IMVideo::getVideo(a.room));
  EXPECT_EQ(room->getScreen(), qorin::zmt::IMScreen::getScreen(a.room));
  EXPECT_EQ(room->getLocalRecord(), qorin::zmt::IMLocalRecord::getRecord(a.room));
  EXPECT_EQ(room->getAudioDevice(), qorin::zmt::IMAudio::getAudio(a.room)->getAudioDevice());
  EXPECT_EQ(room->getCameraDevice(), qorin::zmt::IMVideo::getVideo(a.room)->getCameraDevice());
  EXPECT_EQ(room->getScreenDevice(), room->getScreen()->getScreenDevice());
}

// Other participants' devices are kept per user, their ids in the room-wide form.
TEST(RoomModules, AnnouncedDevicesAreKeptInTheRoomWideForm) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  auto& b = h.addClient("r1", "bob");
  ASSERT_EQ(0, h.join(a));
  zmtserver::RoomServer::Member carol;
  carol.userId = "carol";
  carol.userName = "Carol";
  room_pdu::Webcam cam;
  cam.set_id("cam1");
  cam.set_name("Front");
  cam.set_status(room_pdu::published);
  cam.set_type(room_pdu::Video);
  carol.webcams.push_back(cam);
  room_pdu::Speaker mic;
  mic.set_id("carol_mic1");
  mic.set_name("Mic");
  mic.set_status(room_pdu::init);
  mic.set_type(room_pdu::Audio);
  carol.speakers.push_back(mic);
  room_pdu::Desktop desk;
  desk.set_id("screen1");
  desk.set_name("Screen");
  desk.set_status(room_pdu::published);
  desk.set_type(room_pdu::ShareScreen);
  carol.desktops.push_back(desk);
  h.server.addScriptedMember("r1", carol);
  auto* room = static_cast<rtcimp::RoomImp*>(a.room);
  ASSERT_TRUE(waitUntil([&] { return room->getCameraDevice()->GetUserCameras("carol").size() == 1; }));
  ASSERT_TRUE(waitUntil([&] { return room->getScreenDevice()->GetUserScreens("carol").size() == 1; }));
  ASSERT_TRUE(waitUntil([&] { return room->getAudioDevice()->GetRemoteMicrophoneCount("carol") == 1; }));
  EXPECT_EQ("carol_cam1", room->getCameraDevice()->GetUserCameras("carol")[0].id);
  EXPECT_EQ(qorin::zmt::ds_published, room->getCameraDevice()->GetUserCameras("carol")[0].status);
  EXPECT_EQ("carol_mic1", room->getAudioDevice()->GetRemoteMicrophones("carol")[0].id);
  EXPECT_EQ("carol_screen1", room->getScreenDevice()->GetUserScreens("carol")[0].id);
  // A repeated announcement replaces the records instead of adding to them.
  h.server.announceMember("r1", h.server.members("r1").back().nodeId);
  ASSERT_EQ(0, h.join(b));
  h.settle();
  EXPECT_EQ(1u, room->getCameraDevice()->GetUserCameras("carol").size());
  // The own room has no local devices.
  EXPECT_EQ(0, room->getCameraDevice()->GetLocalCameraCount());
  EXPECT_EQ(0, room->getAudioDevice()->GetLocalMicrophoneCount());
  EXPECT_EQ(qorin::zmt::ds_none, room->getAudio()->getMicrophoneStatus());
  EXPECT_EQ(1011, room->getCameraDevice()->setDefaultCamera("alice_cam1"));
  // The published screens are every user's: carol's as announced, none of the own.
  std::vector<qorin::zmt::ScreenWindow> published;
  EXPECT_EQ(0, room->getScreenDevice()->GetPublishedScreens(published));
  ASSERT_EQ(1u, published.size());
  EXPECT_EQ("carol_screen1", published[0].id);
}

TEST(RoomModules, TheAnnouncementBuildersSerialiseTheRecords) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  ASSERT_EQ(0, h.join(a));
  auto* room = static_cast<rtcimp::RoomImp*>(a.room);
  const int node = room->getSelfNodeId();
  qorin::zmt::Camera camera("alice_cam1", "Front", qorin::zmt::ct_back);
  camera.status = qorin::zmt::ds_published;
  camera.level = 3;
  camera.description = "desc";
  std::string body;
  ASSERT_EQ(0, room->getVideo()->BuildAddWebcamMsg(camera, &body));
  room_pdu::AddWebcamMsg webcam;
  ASSERT_TRUE(webcam.ParseFromString(body));
  EXPECT_EQ(node, webcam.node_id());
  EXPECT_EQ("alice_cam1", webcam.webcam().id());
  EXPECT_EQ("Front", webcam.webcam().name());
  EXPECT_EQ(room_pdu::init, webcam.webcam().status());
  EXPECT_EQ(room_pdu::Video, webcam.webcam().type());
  EXPECT_EQ(3, webcam.webcam().level());
  EXPECT_EQ("desc", webcam.webcam().description());
  EXPECT_EQ(room_pdu::back, webcam.webcam().ctype());

  qorin::zmt::Microphone mic("alice_mic1", "Mic", qorin::zmt::ds_published);
  ASSERT_EQ(0, room->getAudio()->BuildAddSpeakerMsg(mic, &body));
  room_pdu::AddSpeakerMsg speaker;
  ASSERT_TRUE(speaker.ParseFromString(body));
  EXPECT_EQ(node, speaker.node_id());
  EXPECT_EQ("alice_mic1", speaker.speaker().id());
  EXPECT_EQ(room_pdu::init, speaker.speaker().status());
  EXPECT_EQ(room_pdu::Audio, speaker.speaker().type());
  EXPECT_FALSE(speaker.speaker().has_level());

  qorin::zmt::ScreenWindow window("alice_s1", "Screen", 1);
  window.status = qorin::zmt::ds_muted;
  window.level = 2;
  window.description = "d";
  ASSERT_EQ(0, room->getScreen()->BuildAddDesktopMsg(window, &body));
  room_pdu::AddDesktopMsg desktop;
  ASSERT_TRUE(desktop.ParseFromString(body));
  EXPECT_EQ(node, desktop.node_id());
  EXPECT_EQ("alice_s1", desktop.desktop().id());
  EXPECT_EQ(room_pdu::init, desktop.desktop().status());
  EXPECT_EQ(room_pdu::ShareScreen, desktop.desktop().type());
  EXPECT_EQ(2, desktop.desktop().level());
  EXPECT_EQ(1008, room->getScreen()->BuildAddDesktopMsg(window, nullptr));
}

}  // namespace
}  // namespace roommodule_test
