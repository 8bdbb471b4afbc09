// Two real clients in one room: alice in this process with a red camera on
// the manual clock, bob in a process of his own with a green and a magenta
// camera. Alice subscribes to bob's camera while bob switches and mutes it,
// mixes it into her picture, sees it go when bob leaves, and asks bob to
// publish and unpublish it, as the room's host and as a plain member.
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <set>

#include "actingrender.h"
#include "framestats.h"
#include "logcapture.h"
#include "room/roommanager.h"
#include "usermanager/usermanagerimp.h"
#include "videotest.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/streamsessionhooks.h"

namespace videotest {
namespace {

using mediatest::Near;
using mediatest::Rgb;
using qorin::zmt::ds_none;
using qorin::zmt::ds_published;

constexpr const char* kBobCameras = "camera:Green:front,color=#00FF00;camera:Magenta:back,color=#FF00FF";
const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kMagenta{255, 0, 255}, kBlack{0, 0, 0};

bool near(const Rgb& c, const Rgb& want) { return Near(c, want.r, want.g, want.b); }

class RemoteCamera : public VideoTest {
 protected:
  RemoteCamera() : VideoTest(kRedCamera) {}

  // Bob joins (after the test has set the room up) with extra peer arguments;
  // alice knows both his cameras and the joins' calls have arrived.
  void joinBob(const std::vector<std::string>& extra = {}) {
    ASSERT_TRUE(bob.join(h, "bob", kBobCameras, extra));
    ASSERT_TRUE(waitUntil([&] {
      return cameras()->getCamera("bob_cam0").isValid() && cameras()->getCamera("bob_cam1").isValid();
    }));
    ASSERT_TRUE(bob.sync());
    bobNode = qorin::zmt::IMUserManager::getUserManager(a.room)->getUser("bob").nodeId;
    ASSERT_NE(0, bobNode);
    for (const auto& m : h.server.members("r1"))
      if (m.userId == "bob") bobConn = m.connId;
    ASSERT_NE(0, bobConn);
  }
  // Bob has printed a line holding part (read already, or read now).
  bool bobSaid(const std::string& part) { return !bob.seen(part).empty() || bob.waitForLine(part); }
  // Until bob's camera is published in alice's view.
  void waitBobPublished(const std::string& id) {
    ASSERT_TRUE(waitUntil([&] { return video()->isCameraPublished(id); }));
    ASSERT_TRUE(zmttest::drainMainThread());
  }
  // Publishes alice's camera and waits for the result.
  void publishOwn() {
    ASSERT_EQ(0, video()->publishLocalCamera());
    ASSERT_EQ(0, aVideo.waitCall(aVideo.count("onPublishLocalResult") + 1, "onPublishLocalResult").result);
    ASSERT_TRUE(waitUntil([&] {
      const std::vector<int> statuses = aVideo.statusesOf("alice_cam0");
      return !statuses.empty() && statuses.back() == ds_published;
    }));
  }
  // Subscribes to bob's camera and waits for the result.
  void subscribeBob(const std::string& id) {
    ASSERT_EQ(0, video()->subscribe(id));
    const VideoCall result = aVideo.waitCall(aVideo.count("onSubscribeResult") + 1, "onSubscribeResult");
    ASSERT_EQ(0, result.result);
    ASSERT_EQ(id, result.id);
  }
  // The camera messages (1001, 1002, 1011) bob's connection has sent, once
  // everything bob sent before has reached the server.
  size_t bobCameraMessages() {
    const int marks = static_cast<int>(h.server.packetsOfType(bobConn, room_pdu::PUBLIC_DATA).size()) + 1;
    EXPECT_EQ("mark 0", bob.ask("mark m", "mark"));
    EXPECT_TRUE(h.server.waitForPacket(bobConn, room_pdu::PUBLIC_DATA, marks));
    size_t n = 0;
    for (int type : {room_pdu::ADD_WEBCAM_MSG, room_pdu::REMOVE_WEBCAM_MSG, room_pdu::UPDATE_WEBCAM_MSG})
      n += h.server.packetsOfType(bobConn, type).size();
    return n;
  }
  // The VIDEO_INDICTION packets alice's connection has sent, once everything
  // alice sent before has reached the server.
  std::vector<room_pdu::Packet> orders() {
    const int conn = h.connOf(a);
    const int marks = static_cast<int>(h.server.packetsOfType(conn, room_pdu::PUBLIC_DATA).size()) + 1;
    EXPECT_EQ(0, a.room->sendPublicData("mark", 4));
    EXPECT_TRUE(h.server.waitForPacket(conn, room_pdu::PUBLIC_DATA, marks));
    return h.server.packetsOfType(conn, room_pdu::VIDEO_INDICTION);
  }

  Peer bob;
  int bobNode = 0;
  int bobConn = 0;
};

// A newcomer whose work thread is held back while it joins: the members
// answer its arrival with their publications at once, and these reach its
// media session before its room has handled the invitation answer. Once
// the thread goes on, the newcomer hears of bob's camera once and shows it.
TEST_F(RemoteCamera, AJoinerWhoseWorkThreadIsHeldBackStillHearsOfAndShowsThePublishedCamera) {
  joinBob({"--camera"});
  waitBobPublished("bob_cam0");
  RoomHarness::Client& carol = h.addClient("r1", "carol", "Carol");
  VideoListener carolVideo;
  qorin::zmt::IMVideo* carolModule = qorin::zmt::IMVideo::getVideo(carol.room);
  ASSERT_EQ(0, carolModule->setListener(&carolVideo));
  // Her room goes before her listener does.
  std::unique_ptr<void, std::function<void(void*)>> leaveCarol(&carol, [&](void*) { h.release(carol); });
  rtcbase::RtThread* work = imp(carol.room)->workThread();
  ASSERT_NE(nullptr, work);

  // The answer waits a moment at the server, long enough to hold the work
  // thread once the invitation is out.
  h.server.setInviteDelay(300);
  std::set<int> before;
  for (int id : h.server.connections()) before.insert(id);
  ASSERT_EQ(0, h.startJoin(carol));
  int conn = 0;
  ASSERT_TRUE(waitUntil([&] {
    for (int id : h.server.connections())
      if (!before.count(id) && !h.server.packetsOfType(id, room_pdu::INVITE_ROOM_REQ1).empty()) conn = id;
    return conn != 0;
  }));
  auto go = std::make_shared<std::promise<void>>();
  std::shared_future<void> goOn = go->get_future().share();
  auto held = std::make_shared<std::atomic<bool>>(false);
  rtcbase::RtAsyncInvoker invoker;
  invoker.DoInvoke(work, [goOn, held] {
    held->store(true);
    goOn.wait();
  });
  // Whatever fails below, the work thread goes on.
  std::unique_ptr<void, std::function<void(void*)>> letGo(go.get(), [go](void*) {
    try {
      go->set_value();
    } catch (const std::future_error&) {
    }
  });
  ASSERT_TRUE(waitUntil([&] { return held->load(); }));
  // Bob's announcement of his camera has gone out to carol's connection
  // while her room has not handled the answer.
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& p : h.server.sentTo(conn))
      if (p.type() == room_pdu::PUB_ROOM_RESOURCE_MSG && p.src() == bobNode) return true;
    return false;
  }));
  EXPECT_EQ(0u, carol.listener.count("onJoinResult"));
  letGo.reset();

  ASSERT_EQ(0, carol.listener.waitCall(1, "onJoinResult").result);
  auto told = [&] {
    int n = 0;
    for (const VideoCall& c : carolVideo.calls("onPublishCameraNotify"))
      if (c.id == "bob_cam0") ++n;
    return n;
  };
  ASSERT_TRUE(waitUntil([&] { return told() > 0; }));
  EXPECT_TRUE(carolModule->isCameraPublished("bob_cam0"));
  ASSERT_EQ(0, carolModule->subscribe("bob_cam0"));
  ASSERT_EQ(0, carolVideo.waitCall(1, "onSubscribeResult").result);
  FrameStats shown;
  ASSERT_EQ(0, carolModule->attachRender("bob_cam0", &shown));
  EXPECT_TRUE(runUntil([&] { return shown.frames() >= 3 && near(shown.snapshot().corner, kGreen); }));
  EXPECT_EQ(0, carolModule->detachRender(&shown));
  // Told once, also after everything the join caused has arrived.
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(1, told());
}

// A mixed picture's colour at a point (r = -1 before any picture).
Rgb colourAt(const FrameStats& picture, int x, int y) {
  Rgb c{-1, -1, -1};
  picture.pixel(x, y, &c);
  return c;
}

// Where the cameras' own colour blocks (the top-left quarter of their
// pictures) land in a 640x360 mixed picture: the main video's, and an
// overlay's at (0.7, 0.6, 0.3, 0.3) and at (0, 0, 0.3, 0.3).
constexpr int kMainX = 80, kMainY = 45;
constexpr int kOverlayX = 448 + 24, kOverlayY = 216 + 13;
constexpr int kMovedX = 24, kMovedY = 13;

TEST_F(RemoteCamera, SubscribedPicturesFollowTheOwnersSwitchAndMute) {
  joinBob({"--camera"});
  waitBobPublished("bob_cam0");
  subscribeBob("bob_cam0");
  FrameStats shown;
  ASSERT_EQ(0, video()->attachRender("bob_cam0", &shown));
  ASSERT_TRUE(runUntil([&] { return shown.frames() >= 3 && near(shown.snapshot().corner, kGreen); }));
  EXPECT_TRUE(shown.snapshot().sizedFirst);
  EXPECT_EQ(0, shown.snapshot().unsized);

  // Bob switches to his magenta camera: alice's pictures follow, with no
  // camera message and no listener call on bob's side.
  ASSERT_TRUE(bobSaid("video-status 2 bob_cam0"));
  ASSERT_TRUE(bob.sync());
  const size_t messages = bobCameraMessages();
  const size_t linesBefore = bob.seenLines().size();
  ASSERT_EQ("switch 0", bob.ask("switch bob_cam0 bob_cam1", "switch"));
  ASSERT_TRUE(runUntil([&] { return near(shown.snapshot().corner, kMagenta); }));
  ASSERT_TRUE(bob.sync());
  EXPECT_EQ(messages, bobCameraMessages());
  const std::vector<std::string> lines = bob.seenLines();
  for (size_t i = linesBefore; i < lines.size(); ++i) {
    for (const char* call : {"video-", "publish-result", "unpublish-result", "subscribe-result", "camera-plug"})
      EXPECT_NE(0u, lines[i].rfind(call, 0)) << lines[i];
  }
  EXPECT_EQ("cameras bob bob_cam0:1 bob_cam1:2", bob.ask("cameras bob", "cameras bob"));
  EXPECT_EQ("default bob_cam1", bob.ask("default", "default"));
  // Alice still receives it under the first camera's id.
  EXPECT_TRUE(video()->isCameraSubscribed("bob_cam0"));

  // Mute: black pictures; unmute: the colour again.
  ASSERT_EQ("mute 0", bob.ask("mute bob_cam1", "mute"));
  ASSERT_TRUE(runUntil([&] { return near(shown.snapshot().corner, kBlack); }));
  ASSERT_EQ("unmute 0", bob.ask("unmute bob_cam1", "unmute"));
  ASSERT_TRUE(runUntil([&] { return near(shown.snapshot().corner, kMagenta); }));
  // Only what bob publishes can be muted: the camera left behind, and alice's.
  EXPECT_EQ("mute 1015", bob.ask("mute bob_cam0", "mute"));
  EXPECT_EQ("mute 1015", bob.ask("mute alice_cam0", "mute"));
  const int seen = shown.frames();
  ASSERT_TRUE(runUntil([&] { return shown.frames() >= seen + 5; }));
  EXPECT_TRUE(near(shown.snapshot().corner, kMagenta));

  // Alice unsubscribes.
  ASSERT_EQ(0, video()->unsubscribe("bob_cam0"));
  const VideoCall ended = aVideo.waitCall(1, "onUnsubscribeResult");
  EXPECT_EQ(0, ended.result);
  EXPECT_EQ("bob_cam0", ended.id);
  EXPECT_FALSE(video()->isCameraSubscribed("bob_cam0"));
  EXPECT_EQ(0, video()->detachRender(&shown));
}

TEST_F(RemoteCamera, TheMixedPictureShowsEachCameraWhereItIsPlaced) {
  joinBob({"--camera"});
  waitBobPublished("bob_cam0");
  publishOwn();
  subscribeBob("bob_cam0");
  FrameStats mixed;
  mixed.keepLast = true;
  ASSERT_EQ(0, video()->setMixerVideoSize(640, 360, "#000000"));
  ASSERT_EQ(0, video()->setMixerMainVideo("alice_cam0"));
  ASSERT_EQ(0, video()->addMixerOverlayVideo("bob_cam0", 1, 0.7f, 0.6f, 0.3f, 0.3f));
  ASSERT_EQ(0, video()->setMixerDataListener(&mixed));
  ASSERT_TRUE(runUntil([&] {
    return near(colourAt(mixed, kMainX, kMainY), kRed) && near(colourAt(mixed, kOverlayX, kOverlayY), kGreen);
  })) << mediatest::ToString(colourAt(mixed, kMainX, kMainY)) << " "
      << mediatest::ToString(colourAt(mixed, kOverlayX, kOverlayY));
  const FrameStats::Snapshot first = mixed.snapshot();
  EXPECT_EQ(640, first.width);
  EXPECT_EQ(360, first.height);
  EXPECT_TRUE(first.sizedFirst);

  // Moved to the top-left corner: over alice's own block, gone from where it was.
  ASSERT_EQ(0, video()->updateMixerOverlayVideo("bob_cam0", 1, 0.0f, 0.0f, 0.3f, 0.3f));
  ASSERT_TRUE(runUntil([&] {
    return near(colourAt(mixed, kMovedX, kMovedY), kGreen) && !near(colourAt(mixed, kOverlayX, kOverlayY), kGreen);
  }));
  // Removed: alice's picture alone.
  ASSERT_EQ(0, video()->removeMixerOverlayVideo("bob_cam0"));
  ASSERT_TRUE(runUntil([&] { return near(colourAt(mixed, kMovedX, kMovedY), kRed); }));
  EXPECT_EQ(1011, video()->removeMixerOverlayVideo("bob_cam0"));
  EXPECT_EQ(0, video()->setMixerDataListener(nullptr));
}

TEST_F(RemoteCamera, ALeavingOwnersCamerasAreLetGoInOrder) {
  joinBob({"--camera"});
  waitBobPublished("bob_cam0");
  publishOwn();
  subscribeBob("bob_cam0");
  FrameStats shown;
  FrameStats mixed;
  mixed.keepLast = true;
  ASSERT_EQ(0, video()->attachRender("bob_cam0", &shown));
  ASSERT_EQ(0, video()->setMixerVideoSize(640, 360, "#000000"));
  ASSERT_EQ(0, video()->setMixerMainVideo("alice_cam0"));
  ASSERT_EQ(0, video()->addMixerOverlayVideo("bob_cam0", 1, 0.7f, 0.6f, 0.3f, 0.3f));
  ASSERT_EQ(0, video()->setMixerDataListener(&mixed));
  ASSERT_TRUE(runUntil([&] { return shown.frames() >= 3 && near(colourAt(mixed, kOverlayX, kOverlayY), kGreen); }));
  ASSERT_TRUE(zmttest::drainMainThread());
  aVideo.clear();

  zmttest::LogCapture log;
  ASSERT_TRUE(bob.writeLine("leave"));
  ASSERT_TRUE(bob.waitForLine("left"));
  ASSERT_TRUE(waitUntil([&] { return aVideo.statusesOf("bob_cam1") == std::vector<int>{ds_none}; }));
  ASSERT_TRUE(zmttest::drainMainThread());

  // The listener: the subscribed camera's notices, then the other's.
  std::vector<std::string> notices;
  for (const VideoCall& c : aVideo.calls()) {
    if (c.method == "onUnpublishCameraNotify") notices.push_back(c.method + " " + c.id + " " +
                                                                 std::to_string(c.camera.status));
    if (c.method == "onCameraStatusNotify") notices.push_back(c.method + " " + c.id + " " + std::to_string(c.status));
  }
  EXPECT_EQ((std::vector<std::string>{"onUnpublishCameraNotify bob_cam0 0", "onCameraStatusNotify bob_cam0 0",
                                      "onCameraStatusNotify bob_cam1 0"}),
            notices);
  // The log: detach, unsubscribe, overlay removal and the records' end
  // before those notices (a listener that asks on hearing finds them gone).
  EXPECT_EQ("", log.outOfOrder({
                    "rtcimp::VideoImp::CloseAllSubscriptionVideo: userId=bob",
                    "rtcimp::VideoImp::detachRender: deviceId = bob_cam0",
                    "rtcimp::VideoImp::unsubscribe: deviceId = bob_cam0",
                    "rtcimp::VideoImp::removeMixerOverlayVideo: deviceId = bob_cam0",
                    "rtcimp::CameraDeviceImp::DeleteUserCamera: userId = bob",
                    "rtcimp::VideoImp::CallBack_onUnpublishCameraNotify",
                    "deviceId = bob_cam0, status = none",
                    "deviceId = bob_cam1, status = none",
                }));
  // The records are gone, the render is let go and the picture is alice's alone.
  EXPECT_FALSE(cameras()->getCamera("bob_cam0").isValid());
  EXPECT_FALSE(cameras()->getCamera("bob_cam1").isValid());
  EXPECT_FALSE(video()->isCameraSubscribed("bob_cam0"));
  const int shownAt = shown.frames();
  const int mixedAt = mixed.frames();
  ASSERT_TRUE(runUntil([&] { return mixed.frames() >= mixedAt + 10; }));
  EXPECT_EQ(shownAt, shown.frames());
  // A loaded machine may compose the new layout a few pictures late.
  EXPECT_TRUE(runUntil([&] { return near(colourAt(mixed, kMainX, kMainY), kRed); }, 250))
      << mediatest::ToString(colourAt(mixed, kMainX, kMainY));
  EXPECT_FALSE(near(colourAt(mixed, kOverlayX, kOverlayY), kGreen))
      << mediatest::ToString(colourAt(mixed, kOverlayX, kOverlayY));
  EXPECT_EQ(0, video()->setMixerDataListener(nullptr));
}

// Bob's camera is published once, and alice hears of it once even when its
// word reaches her again (as when bob's broadcast and his word to a newcomer
// both reach her): the server relays bob's word once more, then a word of
// bob's other camera, which alice's session and room handle after it.
TEST_F(RemoteCamera, APublicationHeardTwiceIsAnnouncedOnce) {
  joinBob({"--camera"});
  waitBobPublished("bob_cam0");
  ASSERT_TRUE(waitUntil([&] { return aVideo.count("onPublishCameraNotify") == 1; }));
  ASSERT_TRUE(h.server.waitForPacket(bobConn, room_pdu::PUB_ROOM_RESOURCE_MSG));
  const room_pdu::Packet word = h.server.packetsOfType(bobConn, room_pdu::PUB_ROOM_RESOURCE_MSG)[0];
  room_pdu::Packet other = word;
  room_pdu::PubRoomResourceMsg msg;
  ASSERT_TRUE(msg.ParseFromString(word.body()));
  ASSERT_EQ("bob_cam0", msg.info().resource_id());
  msg.mutable_info()->set_resource_id("bob_cam1");
  msg.mutable_info()->mutable_stream()->set_stream_name("bob_cam1");
  other.set_body(msg.SerializeAsString());
  ASSERT_TRUE(h.server.sendPacket(h.connOf(a), word));
  ASSERT_TRUE(h.server.sendPacket(h.connOf(a), other));
  ASSERT_TRUE(waitUntil([&] { return aVideo.count("onPublishCameraNotify") == 2; }));
  ASSERT_TRUE(zmttest::drainMainThread());
  std::vector<std::string> announced;
  for (const VideoCall& c : aVideo.calls("onPublishCameraNotify")) announced.push_back(c.id);
  EXPECT_EQ((std::vector<std::string>{"bob_cam0", "bob_cam1"}), announced);
}

// When every member leaves at once the participant list may drop a member
// before the media session has let go of the member's stream: bob's
// departure and then dave's reach alice's list back to back, her session
// still holding bob's subscription (its unsubscribe refused by the
// session's hooks). Bob's camera is left out of the subscribed ones, and
// nothing above info is logged: that order is ordinary.
TEST_F(RemoteCamera, AStreamWhoseOwnerLeftTheListFirstIsLeftOutQuietly) {
  // Alice's next session follows the hooks.
  ASSERT_EQ(0, a.room->leave(0));
  auto hooks = rtcimp::StreamSessionTestHooks::Create();
  imp(a.room)->useStreamSessionManagers(rtcimp::ScriptedManagers(hooks));
  ASSERT_EQ(0, h.join(a));
  joinBob({"--camera"});
  waitBobPublished("bob_cam0");
  subscribeBob("bob_cam0");
  zmtserver::RoomServer::Member dave;
  dave.userId = "dave";
  dave.userName = "Dave";
  const int daveNode = h.server.addScriptedMember("r1", dave);
  auto* users = qorin::zmt::IMUserManager::getUserManager(a.room);
  ASSERT_TRUE(waitUntil([&] { return users->hasUser("dave"); }));
  // Refused by the session's script, so the real subscription stays.
  hooks->setResult("unsubscribe", 1015);

  zmttest::LogCapture log;
  rtcimp::UserManagerImp* list = imp(a.room)->getUserManager();
  auto departure = [](int node) {
    room_pdu::UserMsg m;
    m.set_node_id(node);
    m.set_opt(room_pdu::leave);
    return m.SerializeAsString();
  };
  std::vector<Camera> subscribed;
  imp(a.room)->workThread()->Send([&] {
    list->onMessage(room_pdu::USER_MSG, 0, 0, 0, departure(bobNode));
    list->onMessage(room_pdu::USER_MSG, 0, 0, 0, departure(daveNode));
    video()->getSubscribedCameras(subscribed);
    return 0;
  });
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_FALSE(users->hasUser("bob"));
  EXPECT_FALSE(users->hasUser("dave"));
  EXPECT_TRUE(subscribed.empty());
  EXPECT_EQ(0, log.count("", rtcbase::LS_WARNING)) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(0, log.count("", rtcbase::LS_ERROR)) << ::testing::PrintToString(log.lines());
  hooks->reset();
  ASSERT_TRUE(bob.writeLine("leave"));
  EXPECT_TRUE(bob.waitForLine("left"));
}

// A leave or a release from inside the render of a subscribed camera
// returns at once: it takes the renders off the streams, which waits for the
// thread that runs the render, so it runs after the render call. Once it
// ran, the render gets nothing more.
class TeardownFromRender : public RemoteCamera, public ::testing::WithParamInterface<std::string> {};

TEST_P(TeardownFromRender, ReturnsAndTheRenderIsLetGo) {
  const bool release = GetParam() == "release";
  joinBob({"--camera"});
  waitBobPublished("bob_cam0");
  subscribeBob("bob_cam0");
  ASSERT_EQ(1u, rtcimp::RoomManager::instance()->roomCount());
  zmttest::Watchdog dog(90, "a teardown from inside a camera render");
  std::atomic<int> answer{-1};
  zmttest::ActingRender render(zmttest::RoomTeardown(a.room, release, &answer), zmttest::ActingRender::kWhenArmed);
  ASSERT_EQ(0, video()->attachRender("bob_cam0", &render));
  render.arm();
  ASSERT_TRUE(runUntil([&] { return render.returned(); }));
  EXPECT_EQ(0, answer.load());
  if (release) {
    a.room = nullptr;  // the harness does not release it again
    ASSERT_TRUE(waitUntil([] { return rtcimp::RoomManager::instance()->roomCount() == 0; }, 20000));
  } else {
    // A leave from here runs after the one posted from the render.
    EXPECT_EQ(0, a.room->leave(0));
    EXPECT_FALSE(a.room->isWorking());
  }
  const int after = render.picturesAfter();
  runUntil([] { return false; }, 25);
  EXPECT_EQ(after, render.picturesAfter());
}

INSTANTIATE_TEST_SUITE_P(LeaveOrRelease, TeardownFromRender, ::testing::Values("leave", "release"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Owners obey only the room's host or owner (a member's order is dropped at
// the owner, see the video messages tests): a member's order is refused at
// once with 401 instead of going out to be ignored.
TEST_F(RemoteCamera, AMembersOrderIsRefusedAtOnceAndNothingGoesOut) {
  // Nobody is the room's host.
  joinBob({"--capture-log"});
  const Camera target = cameras()->getCamera("bob_cam0");
  EXPECT_EQ(401, video()->remotecmdPublishCamera(target));
  // Unpublishing what is not published: 1021, nothing sent either.
  EXPECT_EQ(1021, video()->remotecmdUnpublishCamera(target));
  h.settle();
  EXPECT_TRUE(orders().empty());
  ASSERT_TRUE(bob.sync());
  EXPECT_TRUE(bob.seen("publish-result").empty());
  EXPECT_FALSE(video()->isCameraPublished("bob_cam0"));
}

TEST_F(RemoteCamera, TheHostsOrdersPublishAndUnpublish) {
  // The room info names alice the host: she joins again to learn it.
  h.server.setRoomHosts("r1", "alice", "");
  ASSERT_EQ(0, a.room->leave(0));
  ASSERT_EQ(0, h.join(a));
  joinBob();
  const Camera target = cameras()->getCamera("bob_cam0");
  ASSERT_EQ(0, video()->remotecmdPublishCamera(target));
  const VideoCall published = aVideo.waitCall(1, "onPublishCameraNotify");
  EXPECT_EQ("bob_cam0", published.id);
  EXPECT_EQ(ds_published, published.camera.status);
  EXPECT_TRUE(bobSaid("publish-result 0 bob_cam0"));
  ASSERT_TRUE(waitUntil([&] { return video()->isCameraPublished("bob_cam0"); }));
  // Already published: 1021, nothing sent.
  EXPECT_EQ(1021, video()->remotecmdPublishCamera(target));
  EXPECT_EQ(1u, orders().size());

  ASSERT_EQ(0, video()->remotecmdUnpublishCamera(target));
  EXPECT_EQ("bob_cam0", aVideo.waitCall(1, "onUnpublishCameraNotify").id);
  EXPECT_TRUE(bobSaid("unpublish-result 0 bob_cam0"));
  ASSERT_TRUE(waitUntil([&] { return !video()->isCameraPublished("bob_cam0"); }));
  EXPECT_EQ(1021, video()->remotecmdUnpublishCamera(target));
  EXPECT_EQ(2u, orders().size());
  std::vector<int> opts;
  for (const auto& p : orders()) {
    room_pdu::ResourceIndiction order;
    order.ParseFromString(p.body());
    opts.push_back(order.opt());
  }
  EXPECT_EQ((std::vector<int>{room_pdu::pub, room_pdu::unpub}), opts);
}

}  // namespace
}  // namespace videotest
