// One client's camera operations checked as tables: the order of the
// subscribe refusals, what works without a media session, switching the
// local camera, camera data, mute, and the mixer's checks, states and rules
// (with pixel probes of the mixed picture).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "framestats.h"
#include "logcapture.h"
#include "videotest.h"

namespace videotest {
namespace {

using mediatest::Near;
using mediatest::Rgb;
using qorin::zmt::ds_published;
using qorin::zmt::ds_ready;
using zmttest::LogCapture;
namespace zmt = qorin::zmt;

constexpr const char* kTwoCameras = "camera:Front:front,color=#FF0000;camera:Back:back,color=#00FF00";

// Adds bob, a member without a connection, with the camera cam1 announced
// (alice knows it as bob_cam1, ready).
bool addBob(RoomHarness& h, qorin::zmt::ICameraDevice* cameras) {
  zmtserver::RoomServer::Member bob;
  bob.userId = "bob";
  bob.userName = "Bob";
  room_pdu::Webcam cam;
  cam.set_id("cam1");
  cam.set_name("Bob's");
  cam.set_status(room_pdu::init);
  cam.set_type(room_pdu::Video);
  bob.webcams.push_back(cam);
  h.server.addScriptedMember("r1", bob);
  return waitUntil([&] { return cameras->getCamera("bob_cam1").isValid(); });
}

// The index of the first line holding part after from (-1: none).
int lineOf(const std::vector<std::string>& lines, const std::string& part, int from = -1) {
  for (size_t i = static_cast<size_t>(from + 1); i < lines.size(); ++i)
    if (lines[i].find(part) != std::string::npos) return static_cast<int>(i);
  return -1;
}

TEST(SubscribeRefusals, EachCheckComesBeforeTheNext) {
  mediatest::DeviceEnv env(kRedCamera);
  RoomHarness h;
  RoomHarness::Client& a = h.addClient("r1", "alice");
  zmt::IMVideo* video = zmt::IMVideo::getVideo(a.room);
  // Every case would also fail each check after its own.
  EXPECT_EQ(1015, video->subscribe("")) << "not joined";
  EXPECT_EQ(1015, video->subscribe("", zmt::st_main)) << "not joined";
  ASSERT_EQ(0, h.join(a));
  ASSERT_TRUE(addBob(h, video->getCameraDevice()));
  videoOf(a)->setStreamSession(nullptr);  // joined, without a media session
  LogCapture log;
  struct Case {
    const char* name;
    std::string id;
    int expected;
    const char* line;
  };
  const Case cases[] = {
      {"empty id", "", 1008, "Input string is invalid, it's empty."},
      {"own camera", "alice_cam0", 1011, "it's my camera."},
      {"unknown camera", "bob_cam9", 1011, "Not found  camera by deviceId =bob_cam9"},
      {"no media session", "bob_cam1", 1005, "(RT_FAILED(rv))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, video->subscribe(c.id)) << c.name;
    EXPECT_EQ(c.expected, video->subscribe(c.id, zmt::st_assist1)) << c.name;
    EXPECT_TRUE(log.contains(c.line)) << c.name;
  }
  EXPECT_EQ(2, log.count("it's my camera.", rtcbase::LS_INFO));
  EXPECT_EQ(2, log.count("Not found  camera by deviceId =bob_cam9", rtcbase::LS_ERROR));
  // Unbound from the room: "not joined" first.
  ASSERT_EQ(0, a.room->leave(0));
  EXPECT_EQ(1015, video->subscribe(""));
}

// A member's camera withdrawn after the member left the list is expected (its
// withdrawals follow its leave): no warning. A node never heard of is warned about.
TEST(RemoteWithdrawals, OfAMemberThatLeftAreQuietAndOfAnUnknownNodeWarned) {
  mediatest::DeviceEnv env(kRedCamera);
  RoomHarness h;
  RoomHarness::Client& a = h.addClient("r1", "alice");
  zmt::IMVideo* video = zmt::IMVideo::getVideo(a.room);
  ASSERT_EQ(0, h.join(a));
  ASSERT_TRUE(addBob(h, video->getCameraDevice()));
  const int bobNode = videoOf(a)->getNodeId("bob");
  ASSERT_GT(bobNode, 0);
  // The session's word of bob's camera, published.
  rtcimp::PublishVideoOptions options;
  options.setStreamOptions(zmt::st_main, zmt::CameraCapability(320, 240, 15), zmt::vp8);
  videoOf(a)->onRemotePublishVideo(bobNode, "cam1", options);
  ASSERT_TRUE(waitUntil([&] { return video->getCameraDevice()->getCamera("bob_cam1").status == ds_published; }));
  // Bob leaves; his camera's withdrawal comes after.
  ASSERT_TRUE(h.server.removeScriptedMember("r1", bobNode, true));
  ASSERT_TRUE(waitUntil([&] { return !zmt::IMUserManager::getUserManager(a.room)->hasUser("bob"); }));
  LogCapture log;
  videoOf(a)->onRemoteUnpublishVideo(bobNode, "cam1");
  ASSERT_TRUE(waitUntil([&] { return log.contains("unpublication of a member that left, nodeId = " + std::to_string(bobNode)); }));
  videoOf(a)->onRemoteUnpublishVideo(bobNode + 100, "cam9");
  ASSERT_TRUE(waitUntil([&] { return log.contains("unpublication of an unknown node dropped"); }));
  EXPECT_EQ(1, log.count("", rtcbase::LS_WARNING)) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(1, log.count("nodeId = " + std::to_string(bobNode + 100), rtcbase::LS_WARNING));
  EXPECT_EQ(0, log.count("", rtcbase::LS_ERROR)) << ::testing::PrintToString(log.lines());
}

// A preview ended after the leave (which ended it already) answers the
// documented 1005: an ordinary answer, so nothing above info is logged.
TEST(UnpreviewAfterALeave, Answers1005AndLogsNothingAboveInfo) {
  mediatest::DeviceEnv env(kRedCamera);
  RoomHarness h;
  RoomHarness::Client& a = h.addClient("r1", "alice");
  zmt::IMVideo* video = zmt::IMVideo::getVideo(a.room);
  ASSERT_EQ(0, h.join(a));
  mediatest::TestRender view;
  ASSERT_EQ(0, video->previewLocalCamera("alice_cam0", view.get()));
  ASSERT_EQ(0, a.room->leave(0));
  LogCapture log;
  EXPECT_EQ(1005, video->unpreviewLocalCamera("alice_cam0"));
  EXPECT_EQ(1005, video->unpreviewLocalCamera());
  EXPECT_EQ(0, log.count("", rtcbase::LS_WARNING)) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(0, log.count("", rtcbase::LS_ERROR)) << ::testing::PrintToString(log.lines());
}

TEST(WithoutAMediaSession, MuteAndTheMixerAnswer1015WhereOthersAnswer1005) {
  mediatest::DeviceEnv env(kRedCamera);
  RoomHarness h;
  RoomHarness::Client& a = h.addClient("r1", "alice");
  zmt::IMVideo* video = zmt::IMVideo::getVideo(a.room);
  ASSERT_EQ(0, h.join(a));
  ASSERT_TRUE(addBob(h, video->getCameraDevice()));
  videoOf(a)->setStreamSession(nullptr);
  FrameStats render;
  const Camera bob = video->getCameraDevice()->getCamera("bob_cam1");
  const struct {
    const char* name;
    std::function<int()> action;
    int expected;
  } cases[] = {
      {"subscribe", [&] { return video->subscribe("bob_cam1"); }, 1005},
      {"unsubscribe", [&] { return video->unsubscribe("bob_cam1"); }, 1005},
      {"attachRender", [&] { return video->attachRender("alice_cam0", &render); }, 1005},
      {"switchLocalCamera", [&] { return video->switchLocalCamera("alice_cam0", "alice_cam1"); }, 1011},
      {"remotecmdPublishCamera", [&] { return video->remotecmdPublishCamera(bob); }, 1005},
      {"remotecmdUnpublishCamera", [&] { return video->remotecmdUnpublishCamera(bob); }, 1005},
      {"muteLocalCamera", [&] { return video->muteLocalCamera("alice_cam0"); }, 1015},
      {"unmuteLocalCamera", [&] { return video->unmuteLocalCamera("alice_cam0"); }, 1015},
      {"setMixerDataListener", [&] { return video->setMixerDataListener(&render); }, 1015},
      {"setMixerMainVideo", [&] { return video->setMixerMainVideo("alice_cam0"); }, 1015},
      {"setMixerVideoSize", [&] { return video->setMixerVideoSize(640, 360, ""); }, 1015},
      {"addMixerOverlayVideo", [&] { return video->addMixerOverlayVideo("alice_cam0", 0, 0, 0, 0.5f, 0.5f); }, 1015},
      {"addMixerOverlayVideoPixel", [&] { return video->addMixerOverlayVideoPixel("alice_cam0", 0, 0, 0, 9, 9); },
       1015},
      {"updateMixerOverlayVideo", [&] { return video->updateMixerOverlayVideo("alice_cam0", 0, 0, 0, 0.5f, 0.5f); },
       1015},
      {"updateMixerOverlayVideoPixel",
       [&] { return video->updateMixerOverlayVideoPixel("alice_cam0", 0, 0, 0, 9, 9); }, 1015},
      {"removeMixerOverlayVideo", [&] { return video->removeMixerOverlayVideo("alice_cam0"); }, 1015},
      {"clearMixerVideos", [&] { return video->clearMixerVideos(); }, 1015},
      // Detaching without a session is done.
      {"detachRender", [&] { return video->detachRender("alice_cam0"); }, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, c.action()) << c.name;
  EXPECT_EQ(0, video->getRealCaptureCapability("alice_cam0").width);
}

// Alice with a front (red) and a back (green) camera; bob, a member without a
// connection, with one camera.
class Operations : public VideoTest {
 protected:
  Operations() : VideoTest(kTwoCameras) {}

  void SetUp() override {
    VideoTest::SetUp();
    ASSERT_TRUE(addBob(h, cameras()));
    ASSERT_TRUE(zmttest::drainMainThread());
    aVideo.clear();
  }
  // The packets of a type alice has sent, once everything she sent before
  // has reached the server.
  std::vector<room_pdu::Packet> sent(int type) {
    const int conn = h.connOf(a);
    const int marks = static_cast<int>(h.server.packetsOfType(conn, room_pdu::PUBLIC_DATA).size()) + 1;
    EXPECT_EQ(0, a.room->sendPublicData("mark", 4));
    EXPECT_TRUE(h.server.waitForPacket(conn, room_pdu::PUBLIC_DATA, marks));
    return h.server.packetsOfType(conn, type);
  }
  size_t cameraMessages() {
    return sent(room_pdu::ADD_WEBCAM_MSG).size() + sent(room_pdu::REMOVE_WEBCAM_MSG).size() +
           sent(room_pdu::UPDATE_WEBCAM_MSG).size();
  }
  int publishResult() {
    return aVideo.waitCall(aVideo.count("onPublishLocalResult") + 1, "onPublishLocalResult").result;
  }
  int status(const std::string& id) { return cameras()->getCamera(id).status; }
};

TEST_F(Operations, SwitchRefusalsChangeNothing) {
  LogCapture log;
  struct Case {
    const char* name;
    std::string from, to;
    int expected;
  };
  const Case cases[] = {
      {"empty from", "", "alice_cam1", 1008},
      {"empty to", "alice_cam0", "", 1008},
      {"equal ids", "alice_cam0", "alice_cam0", 1008},
      {"unknown from", "alice_cam9", "alice_cam1", 1011},
      {"unknown to", "alice_cam0", "alice_cam9", 1011},
      {"another participant's camera", "alice_cam0", "bob_cam1", 1011},
      {"neither published nor in preview", "alice_cam0", "alice_cam1", 1015},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, video()->switchLocalCamera(c.from, c.to)) << c.name;
    EXPECT_EQ(ds_ready, status("alice_cam0")) << c.name;
    EXPECT_EQ(ds_ready, status("alice_cam1")) << c.name;
    EXPECT_EQ("alice_cam0", cameras()->getDefaultCamera().id) << c.name;
  }
  const std::vector<std::string> lines = log.lines();
  const int call = lineOf(lines, "switchLocalCamera: fromId = alice_cam0, toID = alice_cam0");
  EXPECT_GE(call, 0);
  EXPECT_GT(lineOf(lines, "The fromId must be different from toId.", call), call);
  EXPECT_EQ(2, log.count("Not found camera by deviceId = alice_cam9", rtcbase::LS_INFO));
  EXPECT_EQ(1, log.count("Not found camera by deviceId = bob_cam1", rtcbase::LS_INFO));
  // By type: the default's own type gives equal ids; an invalid type no id.
  EXPECT_EQ(1008, video()->switchToLocalCamera(zmt::ct_front));
  EXPECT_EQ(1008, video()->switchToLocalCamera(static_cast<zmt::CameraType>(7)));
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, aVideo.total());
}

TEST_F(Operations, ASwitchMovesThePublicationQuietly) {
  ASSERT_EQ(0, video()->publishLocalCamera());
  ASSERT_EQ(0, publishResult());
  ASSERT_TRUE(waitUntil([&] { return aVideo.statusesOf("alice_cam0") == std::vector<int>{ds_published}; }));
  ASSERT_TRUE(zmttest::drainMainThread());
  aVideo.clear();
  const size_t messages = cameraMessages();

  ASSERT_EQ(0, video()->switchLocalCamera("alice_cam0", "alice_cam1"));
  EXPECT_EQ(ds_ready, status("alice_cam0"));
  EXPECT_EQ(ds_published, status("alice_cam1"));
  EXPECT_EQ("alice_cam1", cameras()->getDefaultCamera().id);
  EXPECT_EQ(zmt::ct_back, video()->getCurrentCameraType());
  EXPECT_TRUE(video()->isCameraPublished("alice_cam1"));
  EXPECT_FALSE(video()->isCameraPublished("alice_cam0"));
  // The capture runs for the camera that feeds the stream now.
  EXPECT_GT(video()->getRealCaptureCapability("alice_cam1").width, 0);

  // Back by type.
  EXPECT_EQ(1008, video()->switchToLocalCamera(zmt::ct_back)) << "the default already";
  ASSERT_EQ(0, video()->switchToLocalCamera(zmt::ct_front));
  EXPECT_EQ(ds_published, status("alice_cam0"));
  EXPECT_EQ(ds_ready, status("alice_cam1"));
  EXPECT_EQ("alice_cam0", cameras()->getDefaultCamera().id);
  EXPECT_EQ(zmt::ct_front, video()->getCurrentCameraType());

  // Nothing went to the room and the listener heard nothing.
  EXPECT_EQ(messages, cameraMessages());
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, aVideo.total());
}

TEST_F(Operations, TheRealCaptureFormatIsZeroWhereThereIsNone) {
  ASSERT_EQ(0, video()->previewLocalCamera("alice_cam0", nullptr));
  const zmt::CameraCapability running = video()->getRealCaptureCapability("alice_cam0");
  EXPECT_GT(running.width, 0);
  EXPECT_GT(running.height, 0);
  EXPECT_GT(running.maxFPS, 0);
  for (const char* id : {"alice_cam1", "bob_cam1", "alice_cam9", ""}) {
    const zmt::CameraCapability none = video()->getRealCaptureCapability(id);
    EXPECT_EQ(0, none.width) << id;
    EXPECT_EQ(0, none.height) << id;
    EXPECT_EQ(0, none.maxFPS) << id;
  }
  ASSERT_EQ(0, a.room->leave(0));
  EXPECT_EQ(0, video()->getRealCaptureCapability("alice_cam0").width);
}

TEST_F(Operations, CameraDataOfAnOwnCameraIsAnnouncedWhenItChanges) {
  const Camera before = cameras()->getCamera("alice_cam0");
  LogCapture log;
  struct Case {
    const char* name;
    std::string id;
    int level;
    std::string description;
    int expected;
  };
  const Case cases[] = {
      {"empty id", "", 1, "x", 1008},
      {"unknown camera", "alice_cam9", 1, "x", 1011},
      {"another participant's camera", "bob_cam1", 4, "bob's", 1011},
      {"unchanged", "alice_cam0", before.level, before.description, 0},
      {"a new level", "alice_cam0", before.level + 5, before.description, 0},
      {"a new description", "alice_cam0", before.level + 5, "desk", 0},
      {"the same again", "alice_cam0", before.level + 5, "desk", 0},
      {"the other camera", "alice_cam1", 2, "door", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, video()->updateCameraData(c.id, c.level, c.description)) << c.name;
  EXPECT_TRUE(log.contains("(RT_FAILED(InputStringArgValid(deviceId)))"));
  // One announcement per change, each with the whole record.
  std::vector<std::string> announced;
  for (const room_pdu::Packet& p : sent(room_pdu::UPDATE_WEBCAM_MSG)) {
    room_pdu::UpdateWebcamMsg m;
    ASSERT_TRUE(m.ParseFromString(p.body()));
    EXPECT_EQ(nodeOf(a), m.node_id());
    EXPECT_EQ(m.resource_id(), m.webcam().id());
    EXPECT_EQ(room_pdu::init, m.webcam().status());
    announced.push_back(m.webcam().id() + " " + std::to_string(m.webcam().level()) + " " + m.webcam().description());
  }
  const std::string level = std::to_string(before.level + 5);
  EXPECT_EQ((std::vector<std::string>{"alice_cam0 " + level + " " + before.description,
                                      "alice_cam0 " + level + " desk", "alice_cam1 2 door"}),
            announced);
  EXPECT_EQ(before.level + 5, cameras()->getCamera("alice_cam0").level);
  EXPECT_EQ("desk", cameras()->getCamera("alice_cam0").description);
  // Bob's record keeps what bob announced.
  EXPECT_EQ(0, cameras()->getCamera("bob_cam1").level);
  EXPECT_EQ("", cameras()->getCamera("bob_cam1").description);
}

TEST_F(Operations, OnlyWhatThisClientPublishesCanBeMuted) {
  LogCapture log;
  EXPECT_EQ(1008, video()->muteLocalCamera(""));
  EXPECT_FALSE(log.contains("muteLocalCamera: deviceId="));
  EXPECT_EQ(1015, video()->muteLocalCamera("alice_cam0")) << "not published";
  EXPECT_EQ(1015, video()->unmuteLocalCamera("alice_cam0")) << "not published";
  EXPECT_EQ(1015, video()->muteLocalCamera("bob_cam1")) << "another participant's";
  EXPECT_EQ(2, log.count("video is not published by this client. deviceId=alice_cam0", rtcbase::LS_ERROR));
  ASSERT_EQ(0, video()->publishLocalCamera());
  ASSERT_EQ(0, publishResult());
  ASSERT_TRUE(waitUntil([&] { return aVideo.statusesOf("alice_cam0") == std::vector<int>{ds_published}; }));
  ASSERT_TRUE(zmttest::drainMainThread());
  aVideo.clear();
  EXPECT_EQ(0, video()->muteLocalCamera("alice_cam0"));
  EXPECT_EQ(0, video()->muteLocalCamera("alice_cam0"));
  EXPECT_EQ(0, video()->unmuteLocalCamera("alice_cam0"));
  // The record and the listener are left as they were.
  EXPECT_EQ(ds_published, status("alice_cam0"));
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, aVideo.total());
  // After a leave the module has no session.
  ASSERT_EQ(0, a.room->leave(0));
  EXPECT_EQ(1015, video()->muteLocalCamera("alice_cam0"));
  EXPECT_TRUE(log.contains("video stream session is null. deviceId=alice_cam0"));
}

// After a restart of the room server only the new media session speaks for
// the own camera: the session before it, ended by the rejoin, neither
// withdraws the camera nor announces it to newcomers on the new connection
// (the others would drop the camera and their subscriptions to it).
TEST_F(Operations, AfterARestartOnlyTheNewSessionSpeaksForTheOwnCamera) {
  ASSERT_EQ(0, video()->publishLocalCamera());
  ASSERT_EQ(0, publishResult());
  const int port = h.port();
  h.server.stop();
  ASSERT_TRUE(waitUntil([&] {
    return imp(a.room)->rejoinCount() == 1 && (a.room->isWorking() || !imp(a.room)->signalSessionForTest());
  }));
  ASSERT_EQ(port, h.server.start(port));
  ASSERT_TRUE(runUntil([&] { return a.room->isWorking(); }));
  const int conn = h.connOf(a);
  ASSERT_NE(0, conn);
  ASSERT_TRUE(waitUntil([&] { return !h.server.packetsOfType(conn, room_pdu::PUB_ROOM_RESOURCE_MSG).empty(); }));
  // A member that arrives now hears of the camera once.
  zmtserver::RoomServer::Member carol;
  carol.userId = "carol";
  carol.userName = "Carol";
  const int carolNode = h.server.addScriptedMember("r1", carol);
  ASSERT_GT(carolNode, 0);
  auto toCarol = [&] {
    int n = 0;
    for (const auto& p : h.server.packetsOfType(conn, room_pdu::PUB_ROOM_RESOURCE_MSG))
      if (p.dst() == carolNode) ++n;
    return n;
  };
  ASSERT_TRUE(waitUntil([&] { return toCarol() >= 1; }));
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(1, toCarol());
  EXPECT_TRUE(h.server.packetsOfType(conn, room_pdu::UNPUB_ROOM_RESOURCE_MSG).empty());
  EXPECT_EQ(ds_published, status("alice_cam0"));
}

TEST_F(Operations, UnsubscribeAsksTheSessionForAnyKnownCamera) {
  LogCapture log;
  EXPECT_EQ(1008, video()->unsubscribe(""));
  EXPECT_FALSE(log.contains("unsubscribe: deviceId = "));
  EXPECT_EQ(1011, video()->unsubscribe("bob_cam9")) << "unknown camera";
  // Never subscribed, the own camera included: the session reports it.
  ASSERT_EQ(0, video()->unsubscribe("bob_cam1"));
  ASSERT_EQ(0, video()->unsubscribe("alice_cam0"));
  const VideoCall first = aVideo.waitCall(1, "onUnsubscribeResult");
  const VideoCall second = aVideo.waitCall(2, "onUnsubscribeResult");
  EXPECT_EQ("bob_cam1 1011", first.id + " " + std::to_string(first.result));
  EXPECT_EQ("alice_cam0 1011", second.id + " " + std::to_string(second.result));
}

// ------------------------------------------------------------------ the mixer

// Alice previews both her cameras; dave, a second client of this process,
// publishes both of his, of which alice subscribes to the first.
class Mixer : public Operations {
 protected:
  void SetUp() override {
    Operations::SetUp();
    ASSERT_EQ(0, video()->previewLocalCamera("alice_cam0", nullptr));
    ASSERT_EQ(0, video()->previewLocalCamera("alice_cam1", nullptr));
  }
  void addDave() {
    RoomHarness::Client& dave = h.addClient("r1", "dave");
    ASSERT_EQ(0, h.join(dave));
    zmt::IMVideo* daveVideo = zmt::IMVideo::getVideo(dave.room);
    ASSERT_EQ(0, daveVideo->publishLocalCamera(daveVideo->getCameraDevice()->getCamera("dave_cam0")));
    ASSERT_EQ(0, daveVideo->publishLocalCamera(daveVideo->getCameraDevice()->getCamera("dave_cam1")));
    ASSERT_TRUE(waitUntil([&] { return video()->isCameraPublished("dave_cam0") && video()->isCameraPublished("dave_cam1"); }));
    ASSERT_EQ(0, video()->subscribe("dave_cam0"));
    ASSERT_EQ(0, aVideo.waitCall(1, "onSubscribeResult").result);
  }
  Rgb at(const FrameStats& picture, int x, int y) {
    Rgb c{-1, -1, -1};
    picture.pixel(x, y, &c);
    return c;
  }
};

TEST_F(Mixer, WhatACameraMayDoFollowsItsState) {
  addDave();
  const char* kNotPublished = "Video has not published.";
  const char* kNotSubscribed = "Video has not subscribed.";
  struct Row {
    const char* name;
    std::string id;
    // main, add, update, add (pixels, again), update (pixels), remove
    std::vector<int> expected;
    const char* refusal;  // the line of the 1015s
  };
  const Row rows[] = {
      {"own, in preview", "alice_cam0", {0, 0, 0, 0, 0, 0}, ""},
      {"own, neither published nor in preview", "alice_cam1", {0, 1015, 1015, 1015, 1015, 1011}, kNotPublished},
      {"remote, published", "dave_cam1", {1015, 1015, 1011, 1015, 1011, 1011}, kNotSubscribed},
      {"remote, subscribed", "dave_cam0", {0, 0, 0, 0, 0, 0}, ""},
  };
  ASSERT_EQ(0, video()->unpreviewLocalCamera("alice_cam1"));
  for (const Row& r : rows) {
    LogCapture log;
    const std::vector<int> got = {
        video()->setMixerMainVideo(r.id),
        video()->addMixerOverlayVideo(r.id, 3, 0.1f, 0.1f, 0.3f, 0.3f),
        video()->updateMixerOverlayVideo(r.id, 4, 0.2f, 0.2f, 0.3f, 0.3f),
        video()->addMixerOverlayVideoPixel(r.id, 5, 10, 10, 100, 60),
        video()->updateMixerOverlayVideoPixel(r.id, 6, 20, 20, 100, 60),
        video()->removeMixerOverlayVideo(r.id),
    };
    EXPECT_EQ(r.expected, got) << r.name;
    int refusals = 0;
    for (int code : r.expected) refusals += code == 1015;
    if (refusals > 0) {
      EXPECT_EQ(refusals, log.count(r.refusal, rtcbase::LS_ERROR)) << r.name;
    }
  }
  EXPECT_EQ(0, video()->clearMixerVideos());
}

TEST_F(Mixer, TheModuleChecksZorderAndTheNormalisedFormTheSessionTheRest) {
  const std::string id = "alice_cam0";
  // A call reached the session when its own line was written.
  auto reached = [](const LogCapture& log, const char* op) {
    return log.count(std::string("rtcimp::VideoImp::") + op + ": deviceId = alice_cam0") > 0;
  };
  struct Zorder {
    int zorder;
    int expected;
  };
  for (const Zorder& z : {Zorder{-1, 1008}, Zorder{0, 0}, Zorder{10, 0}, Zorder{11, 1008}}) {
    LogCapture log;
    EXPECT_EQ(z.expected, video()->addMixerOverlayVideo(id, z.zorder, 0, 0, 0.3f, 0.3f)) << z.zorder;
    EXPECT_EQ(z.expected, video()->addMixerOverlayVideoPixel(id, z.zorder, 0, 0, 30, 30)) << z.zorder;
    EXPECT_EQ(z.expected, video()->updateMixerOverlayVideo(id, z.zorder, 0, 0, 0.3f, 0.3f)) << z.zorder;
    EXPECT_EQ(z.expected, video()->updateMixerOverlayVideoPixel(id, z.zorder, 0, 0, 30, 30)) << z.zorder;
    EXPECT_EQ(z.expected == 0, reached(log, "addMixerOverlayVideo")) << z.zorder;
    if (z.expected != 0) {
      EXPECT_TRUE(log.contains("Input value out of range.val = " + std::to_string(z.zorder)));
    }
  }
  // One coordinate at a time in (0, 0, 0.3, 0.3): the module takes [-1, 1],
  // the session only what lies in the picture.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Value {
    const char* name;
    float value;
    bool passesModule;
    int expected[4];  // at x, y, w, h
  };
  const Value values[] = {
      {"-1.0", -1.0f, true, {1008, 1008, 1008, 1008}},
      {"1.0", 1.0f, true, {1008, 1008, 0, 0}},
      {"1.0001", 1.0001f, false, {1008, 1008, 1008, 1008}},
      {"NaN", nan, false, {1008, 1008, 1008, 1008}},
  };
  ASSERT_EQ(0, video()->addMixerOverlayVideo(id, 0, 0, 0, 0.3f, 0.3f));
  for (const Value& v : values) {
    for (int at = 0; at < 4; ++at) {
      float r[4] = {0, 0, 0.3f, 0.3f};
      r[at] = v.value;
      LogCapture log;
      EXPECT_EQ(v.expected[at], video()->updateMixerOverlayVideo(id, 1, r[0], r[1], r[2], r[3]))
          << v.name << " at " << at;
      EXPECT_EQ(v.expected[at], video()->addMixerOverlayVideo(id, 1, r[0], r[1], r[2], r[3])) << v.name << " at " << at;
      EXPECT_EQ(v.passesModule, reached(log, "addMixerOverlayVideo")) << v.name << " at " << at;
      EXPECT_EQ(v.passesModule, reached(log, "updateMixerOverlayVideo")) << v.name << " at " << at;
    }
  }
  // The pixel form is the session's to judge.
  struct Pixels {
    int x, y, w, h;
    int expected;
  };
  for (const Pixels& p : {Pixels{-5, 0, 100, 100, 1008}, Pixels{0, -5, 100, 100, 1008}, Pixels{0, 0, 0, 100, 1008},
                          Pixels{5000, 0, 10, 10, 1008}, Pixels{10, 10, 100, 100, 0}}) {
    LogCapture log;
    EXPECT_EQ(p.expected, video()->addMixerOverlayVideoPixel(id, 2, p.x, p.y, p.w, p.h)) << p.x << "," << p.y;
    EXPECT_EQ(p.expected, video()->updateMixerOverlayVideoPixel(id, 2, p.x, p.y, p.w, p.h)) << p.x << "," << p.y;
    EXPECT_TRUE(reached(log, "addMixerOverlayVideoPixel"));
    EXPECT_TRUE(reached(log, "updateMixerOverlayVideoPixel"));
  }
}

TEST_F(Mixer, IdsWithoutAnOwnerAreRefusedAfterTheCallsLine) {
  for (const char* id : {"cam0", "_cam0"}) {
    const struct {
      const char* op;
      std::function<int()> call;
    } ops[] = {
        {"setMixerMainVideo", [&] { return video()->setMixerMainVideo(id); }},
        {"addMixerOverlayVideo", [&] { return video()->addMixerOverlayVideo(id, 0, 0, 0, 0.3f, 0.3f); }},
        {"addMixerOverlayVideoPixel", [&] { return video()->addMixerOverlayVideoPixel(id, 0, 0, 0, 30, 30); }},
        {"updateMixerOverlayVideo", [&] { return video()->updateMixerOverlayVideo(id, 0, 0, 0, 0.3f, 0.3f); }},
        {"updateMixerOverlayVideoPixel", [&] { return video()->updateMixerOverlayVideoPixel(id, 0, 0, 0, 30, 30); }},
        {"removeMixerOverlayVideo", [&] { return video()->removeMixerOverlayVideo(id); }},
    };
    for (const auto& op : ops) {
      LogCapture log;
      EXPECT_EQ(1008, op.call()) << op.op << " " << id;
      const std::vector<std::string> lines = log.lines();
      const int call = lineOf(lines, std::string("rtcimp::VideoImp::") + op.op + ": deviceId = " + id);
      EXPECT_GE(call, 0) << op.op << " " << id;
      EXPECT_GT(lineOf(lines, std::string(op.op) + ": Device id is invalide.has no user's info.", call), call)
          << op.op << " " << id;
    }
  }
  // Empty ids are refused before the call's line.
  LogCapture log;
  EXPECT_EQ(1008, video()->setMixerMainVideo(""));
  EXPECT_EQ(1008, video()->removeMixerOverlayVideo(""));
  EXPECT_FALSE(log.contains("setMixerMainVideo: deviceId ="));
  EXPECT_FALSE(log.contains("removeMixerOverlayVideo: deviceId ="));
}

TEST_F(Mixer, SizeAndBackgroundAreTheSessionsToJudge) {
  struct Case {
    int w, h;
    const char* background;
    int expected;
  };
  const Case cases[] = {
      {640, 360, "", 0},          {640, 360, "#000000", 0}, {641, 359, "#a0B0c0", 0}, {0, 0, "", 1008},
      {640, -2, "#000000", 1008}, {4097, 360, "", 1008},    {640, 360, "#12345", 1008}, {640, 360, "black", 1008},
      {640, 360, "#GGGGGG", 1008},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, video()->setMixerVideoSize(c.w, c.h, c.background)) << c.w << "x" << c.h << " " << c.background;
}

// The compositor's rules, seen in the mixed picture: alice's cameras draw
// their colour in the top-left quarter of their pictures.
TEST_F(Mixer, TheCompositorsRulesShowInThePicture) {
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
  auto near = [](const Rgb& c, const Rgb& want) { return Near(c, want.r, want.g, want.b); };
  FrameStats mixed;
  mixed.keepLast = true;
  ASSERT_EQ(0, video()->setMixerVideoSize(640, 360, "#0000FF"));
  ASSERT_EQ(0, video()->setMixerDataListener(&mixed));
  // No main video: the background.
  ASSERT_TRUE(runUntil([&] { return near(at(mixed, 320, 180), blue); }));

  // Equal zorders stack in the order added: the back camera's block at
  // (160..240, 90..135) lies over the front camera's picture.
  ASSERT_EQ(0, video()->addMixerOverlayVideo("alice_cam0", 5, 0, 0, 0.5f, 0.5f));
  ASSERT_EQ(0, video()->addMixerOverlayVideo("alice_cam1", 5, 0.25f, 0.25f, 0.5f, 0.5f));
  ASSERT_TRUE(runUntil([&] { return near(at(mixed, 40, 22), red) && near(at(mixed, 200, 112), green); }));
  // Adding the front camera again moves it onto the back camera's place: one
  // overlay (its old place shows the background), still below the other.
  ASSERT_EQ(0, video()->addMixerOverlayVideo("alice_cam0", 5, 0.25f, 0.25f, 0.5f, 0.5f));
  ASSERT_TRUE(runUntil([&] { return near(at(mixed, 40, 22), blue); }));
  EXPECT_TRUE(near(at(mixed, 200, 112), green)) << mediatest::ToString(at(mixed, 200, 112));
  // Removing or updating one the mixer does not hold: 1011.
  ASSERT_EQ(0, video()->removeMixerOverlayVideo("alice_cam0"));
  EXPECT_EQ(1011, video()->removeMixerOverlayVideo("alice_cam0"));
  EXPECT_EQ(1011, video()->updateMixerOverlayVideo("alice_cam0", 5, 0, 0, 0.5f, 0.5f));
  EXPECT_EQ(1011, video()->updateMixerOverlayVideoPixel("alice_cam0", 5, 0, 0, 50, 50));

  // A main video that is also an overlay is drawn in both places: its block
  // fills (0..160, 0..90), and the overlay's lies where the main picture has none.
  ASSERT_EQ(0, video()->setMixerMainVideo("alice_cam1"));
  ASSERT_TRUE(runUntil([&] { return near(at(mixed, 80, 45), green) && near(at(mixed, 200, 112), green); }));

  // Cleared: the background again, black when none is given.
  ASSERT_EQ(0, video()->clearMixerVideos());
  ASSERT_TRUE(runUntil([&] { return near(at(mixed, 80, 45), blue) && near(at(mixed, 200, 112), blue); }));
  ASSERT_EQ(0, video()->setMixerVideoSize(640, 360, ""));
  ASSERT_TRUE(runUntil([&] { return near(at(mixed, 320, 180), Rgb{0, 0, 0}); }));
  EXPECT_EQ(0, video()->setMixerDataListener(nullptr));
}

// A render that waits inside RenderFrame for a lock the test holds. When it
// dies it tells its DestroyNotify listeners first and notes whether a picture
// was still in its hands once they have returned; it has no wait of its own.
class GatedRender : public zmt::IVideoRender {
 public:
  struct Shared {
    std::mutex gate;
    std::atomic<bool> inside{false};
    std::atomic<int> frames{0};
    std::atomic<bool> dying{false};
    std::atomic<bool> insideAfterNotices{false};
  };
  explicit GatedRender(Shared* shared) : shared_(shared) {}
  ~GatedRender() override {
    std::vector<DestroyNotify::IListener*> listeners;
    {
      std::lock_guard<std::mutex> g(mu_);
      listeners.swap(listeners_);
    }
    shared_->dying = true;
    for (DestroyNotify::IListener* l : listeners) l->onDestroy(this);
    shared_->insideAfterNotices = shared_->inside.load();
  }
  int AddDestroyNotify(DestroyNotify::IListener* listener) override {
    std::lock_guard<std::mutex> g(mu_);
    listeners_.push_back(listener);
    return 0;
  }
  int RemoveDestroyNotify(DestroyNotify::IListener* listener) override {
    std::lock_guard<std::mutex> g(mu_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
    return 0;
  }
  int SetSize(int, int) override { return 0; }
  void RenderFrame(const zmt::IVideoFrame*) override {
    ++shared_->frames;
    shared_->inside = true;
    std::lock_guard<std::mutex> g(shared_->gate);
    shared_->inside = false;
  }

 private:
  Shared* shared_;
  std::mutex mu_;
  std::vector<DestroyNotify::IListener*> listeners_;
};

TEST_F(Mixer, TakingTheRenderAwayNeverWaitsForAPictureInIt) {
  GatedRender::Shared shared;
  auto* render = new GatedRender(&shared);
  std::unique_lock<std::mutex> held(shared.gate);
  ASSERT_EQ(0, video()->setMixerVideoSize(64, 64, ""));
  ASSERT_EQ(0, video()->setMixerDataListener(render));
  ASSERT_TRUE(runUntil([&] { return shared.inside.load(); }));
  {
    zmttest::Watchdog dog(10, "setMixerDataListener(nullptr) while the render waits");
    EXPECT_EQ(0, video()->setMixerDataListener(nullptr));
    // The module is free meanwhile.
    EXPECT_EQ(0, video()->setMixerVideoSize(64, 64, "#FFFFFF"));
  }
  // The render dies with the picture still in its hands: its destruction
  // waits for that call to return, and no other begins.
  const int seen = shared.frames.load();
  std::thread destroyer([render] { delete render; });
  ASSERT_TRUE(waitUntil([&] { return shared.dying.load(); }));
  held.unlock();
  destroyer.join();
  EXPECT_FALSE(shared.insideAfterNotices.load());
  for (int i = 0; i < 10; ++i) h.advanceMs(40);
  EXPECT_EQ(seen, shared.frames.load()) << "no picture after the render was taken away";
}

}  // namespace
}  // namespace videotest
