// The easy room against the in-process deployment: obtaining, joining,
// reports to its one listener, renders of other participants, release from
// inside a listener call. Other participants are room_peer processes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "easyroomtest.h"
#include "livecast/easyroomimp.h"
#include "livecast/easyroommanager.h"
#include "logcapture.h"
#include "zmtbase/fakecapturer.h"
#include "zmtcommon/nullobjects.h"

namespace easyroomtest {
namespace {

using qorin::zmt::User;

TEST(EasyRoomWithoutEngine, ObtainAnswersNullAndRegistersNothing) {
  zmttest::BaseLibrary base;
  qorin::zmt::IZMTEngine* engine = qorin::zmt::IZMTEngine::Instance();
  ASSERT_FALSE(engine->isWorking());
  EXPECT_EQ(nullptr, IEasyRoom::obtain("r1"));
  EXPECT_FALSE(rtcimp::EasyRoomManager::hasInstance() && rtcimp::EasyRoomManager::Instance()->size() > 0);
  engine->release();
}

// Hands each join result to the test.
zmttest::Recorder<std::pair<std::string, int>> g_joinCallbacks;
void onJoined(const std::string& roomId, int result) { g_joinCallbacks.add({roomId, result}); }

TEST_F(EasyRoomTest, ObtainTrimsAndBeforeJoinAnswersWrongStatus) {
  ASSERT_NE(nullptr, obtain());
  EXPECT_EQ(room_, IEasyRoom::obtain(" r1 "));
  EXPECT_EQ(room_, IEasyRoom::obtain("r1\t"));
  EXPECT_EQ(nullptr, IEasyRoom::obtain("  "));
  EXPECT_EQ("r1", room_->getRoomId());
  EXPECT_EQ(static_cast<qorin::zmt::IMVideoMixer*>(static_cast<rtcimp::EasyRoomImp*>(room_)), room_->getVideoMixer());

  // Not joined: wrong status, or the null objects.
  ProbeRender render;
  uint32_t count = 5;
  std::vector<User> users;
  qorin::zmt::IMVideoMixer* mixer = room_->getVideoMixer();
  struct Case {
    const char* what;
    int got;
    int code = 1015;
  } cases[] = {
      {"kickoutUser", room_->kickoutUser(0, "u2")},
      {"sendPublicData", room_->sendPublicData("x", 1)},
      {"sendPrivateData", room_->sendPrivateData("x", 1, "u2")},
      {"getParticipants", room_->getParticipants(0, count, users)},
      {"muteMicrophone", room_->muteMicrophone()},
      {"unmuteMicrophone", room_->unmuteMicrophone()},
      {"publishMicrophone", room_->publishMicrophone()},
      {"publishCamera", room_->publishCamera()},
      {"previewCamera", room_->previewCamera(&render)},
      {"switchCamera", room_->switchCamera()},
      {"attachRender", room_->attachRender("u2", &render)},
      {"setVideoMixerDataListener", room_->setVideoMixerDataListener(&render)},
      {"setAudioMixerDataListener", room_->setAudioMixerDataListener(nullptr, 44100)},
      {"enableStats", room_->enableStats(true)},
      {"setMixerTypeaSize", mixer->setMixerTypeaSize(0, 640, 360)},
      {"setMainVideo", mixer->setMainVideo("u2")},
      {"addSubVideo", mixer->addSubVideo("u2")},
      {"addSubVideo manual", mixer->addSubVideo("u2", 0, 0, 0, 0.5f, 0.5f)},
      {"updateSubVideo", mixer->updateSubVideo("u2", 0, 0, 0, 0.5f, 0.5f)},
      {"autoLayoutParams", mixer->autoLayoutParams(true, 0.3f, 0.3f, 0, 0)},
      {"setScaleType (no layout)", mixer->setScaleType(1), 1008},
      {"setBackgroud (no layout)", mixer->setBackgroud("#000000"), 1008},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.got) << c.what;
  EXPECT_EQ(0, room_->getParticipantsCount());
  EXPECT_FALSE(room_->ismuteMicrophone());
  EXPECT_FALSE(room_->isWorking());
  EXPECT_EQ(&rtcimp::g_emptyRoomInfo, &room_->getRoomInfo());
  EXPECT_EQ(&rtcimp::g_emptyUser, &room_->getSelfUser());
  EXPECT_EQ("", room_->getSelfUserId());
  EXPECT_EQ(&qorin::zmt::g_emptyRoomStats, &room_->getRoomStats());
  EXPECT_EQ("false", room_->getOption(1000));
  mixer->removeSubVideo("u2");  // a failure line, nothing else
  mixer->clearSubVideos();
  EXPECT_EQ(0, render.frames());
}

// The join callback gets the first result only; later ones reach the listener.
TEST_F(EasyRoomTest, JoinCallbackFiresOnce) {
  g_joinCallbacks.clear();
  ASSERT_NE(nullptr, obtain());
  ASSERT_EQ(0, room_->join(User("me", "Me"), &onJoined));
  ASSERT_TRUE(g_joinCallbacks.waitCount(1, nullptr, 10000));
  EXPECT_EQ((std::pair<std::string, int>("r1", 0)), g_joinCallbacks.all()[0]);
  EXPECT_TRUE(room_->isWorking());
  EXPECT_EQ("me", room_->getSelfUserId());
  EXPECT_EQ("Me", room_->getSelfUser().userName);
  EXPECT_EQ(0u, listener_.count("onJoinResult"));
  // Joined already: 0, and answered again, once, to its own callback
  // (every call that answered 0 gets its outcome once: zmtcallbacks.h).
  EXPECT_EQ(0, room_->join(User("me", "Me"), &onJoined));
  ASSERT_TRUE(g_joinCallbacks.waitCount(2, nullptr, 10000));
  EXPECT_EQ((std::pair<std::string, int>("r1", 0)), g_joinCallbacks.all()[1]);
  EXPECT_EQ(0u, listener_.count("onJoinResult"));
  EXPECT_EQ(0, room_->leave(0));
  EXPECT_FALSE(room_->isWorking());
  // Without a callback the listener gets it; the callback is not called again.
  EXPECT_EQ(0, join());
  EXPECT_EQ(2u, g_joinCallbacks.size());
  EXPECT_EQ(1u, listener_.count("onJoinResult"));
  // Option 1000 only before joining.
  EXPECT_EQ(1015, room_->setOption(1000, "true"));
  EXPECT_EQ("false", room_->getOption(1000));
}

// Another participant's camera: its status reaches the listener with the
// owner's user id; attachRender subscribes and then shows it; a detach
// before the subscription answered leaves the render without pictures.
TEST_F(EasyRoomTest, CameraStatusAndRendersOfAnotherUser) {
  ASSERT_NE(nullptr, obtain());
  ASSERT_EQ(0, join());
  Peer u2;
  ASSERT_TRUE(u2.join(h, "u2", "#FF0000", 0, true));
  ASSERT_TRUE(listener_.waitCall(1, "onCameraStatusNotify").method.size());
  ASSERT_TRUE(waitUntil([&] {
    for (const EasyCall& c : listener_.calls("onCameraStatusNotify"))
      if (c.status == qorin::zmt::ds_published && c.id == "u2") return true;
    return false;
  }));

  // Bad input first.
  ProbeRender dropped, shown;
  EXPECT_EQ(1008, room_->attachRender("", &shown));
  EXPECT_EQ(1008, room_->attachRender("u2", nullptr));
  EXPECT_EQ(1008, room_->attachRender("nobody", &shown));
  EXPECT_EQ(1008, room_->detachRender(""));

  // Attached and detached before the subscription's answer arrives (it is
  // posted to this thread, which does not run it meanwhile).
  EXPECT_EQ(0, room_->attachRender("u2", &dropped));
  EXPECT_EQ(0, room_->detachRender("u2"));
  // The same user again: the render shows the camera's colour.
  EXPECT_EQ(0, room_->attachRender("u2", &shown));
  ASSERT_TRUE(runUntil([&] { return shown.shows(colourSpot(), kRed); })) << mediatest::ToString(shown.at(colourSpot()));
  EXPECT_EQ(0, dropped.frames());
  EXPECT_GE(listener_.operationResults(5).size(), 1u);
  room_->detachRender("u2");
}

// Renders given before the subscription answers: one destroyed meanwhile is
// never attached (nor called after its death), and every render given for
// the user gets the pictures, not only the first.
TEST_F(EasyRoomTest, RendersWaitingForTheSubscriptionAreHeldSafely) {
  ASSERT_NE(nullptr, obtain());
  ASSERT_EQ(0, join());
  Peer u2;
  ASSERT_TRUE(u2.join(h, "u2", "#FF0000", 0, true));
  ASSERT_TRUE(waitUntil([&] {
    for (const EasyCall& c : listener_.calls("onCameraStatusNotify"))
      if (c.status == qorin::zmt::ds_published && c.id == "u2") return true;
    return false;
  }));
  auto gone = std::make_unique<ProbeRender>();
  ProbeRender first, second;
  // The subscription's answer is posted to this thread, which does not run
  // it until runUntil.
  EXPECT_EQ(0, room_->attachRender("u2", gone.get()));
  EXPECT_EQ(0, room_->attachRender("u2", &first));
  EXPECT_EQ(0, room_->attachRender("u2", &second));
  gone.reset();
  ASSERT_TRUE(runUntil([&] { return first.shows(colourSpot(), kRed) && second.shows(colourSpot(), kRed); }))
      << first.frames() << " " << second.frames();
  EXPECT_EQ(0, room_->detachRender("u2"));
}

// The listener's calls and the log of a round, for a failure's message.
std::string whatTheRoomSaid(const zmttest::LogCapture& log) {
  std::string out = "the log of this round:\n";
  for (const std::string& line : log.lines()) out += line + "\n";
  return out;
}

// A release or a leave from inside the mixed-picture render returns at once
// (the teardown waits for the thread that runs the render); the render gets
// nothing more after a release, and the room goes.
TEST_F(EasyRoomTest, ReleaseOrLeaveFromInsideTheMixedPictureRender) {
  for (const std::string how : {"release", "leave"}) {
    SCOPED_TRACE(how);
    zmttest::LogCapture log;
    zmttest::Watchdog dog(90, "a teardown from inside the mixed-picture render");
    ASSERT_NE(nullptr, obtain());
    ASSERT_EQ(0, join());
    ASSERT_EQ(0, room_->getVideoMixer()->setMixerTypeaSize(0, 320, 180));
    IEasyRoom* room = room_;
    ActingRender render([room, how] {
      if (how == "release") {
        room->release();
      } else {
        room->leave(0);
      }
    }, ActingRender::kWhenArmed);
    ASSERT_EQ(0, room_->setVideoMixerDataListener(&render)) << whatTheRoomSaid(log);
    render.arm();
    ASSERT_TRUE(runUntil([&] { return render.returned(); }));
    if (how == "release") {
      room_ = nullptr;
      ASSERT_TRUE(waitUntil([] { return rtcimp::EasyRoomManager::Instance()->size() == 0; }, 20000));
    } else {
      ASSERT_TRUE(waitUntil([&] { return !room_->isWorking(); }, 20000));
      room_->release();
      room_ = nullptr;
    }
    step(10);
    EXPECT_EQ(0, render.picturesAfter());
    listener_.clear();
  }
}

// A release or a leave from inside the mixed-picture render, then the
// engine's uninit at once (the usual next step), while the calls the render
// queued are still held back: the uninit runs them first, in order, and
// only then frees the rooms; nothing touches a freed room afterwards
// (AddressSanitizer tells).
TEST_F(EasyRoomTest, EngineUninitRightAfterATeardownFromTheMixedPictureRender) {
  zmttest::InitListener initListener;
  for (const std::string how : {"release", "leave"}) {
    SCOPED_TRACE(how);
    zmttest::Watchdog dog(90, "the engine's uninit after a teardown from the mixed picture");
    if (!h.engine->isWorking()) {
      ASSERT_EQ(0, h.engine->init(&initListener, h.service.url(), RoomHarness::kAccessKey, RoomHarness::kSecretKey));
      ASSERT_TRUE(waitUntil([&] { return initListener.result() == 0; }, 10000));
      ASSERT_TRUE(h.engine->isWorking());
    }
    ASSERT_NE(nullptr, obtain());
    ASSERT_EQ(0, join());
    ASSERT_EQ(0, room_->getVideoMixer()->setMixerTypeaSize(0, 320, 180));
    QueuedCallsHold hold;
    IEasyRoom* room = room_;
    ActingRender render([room, how] {
      if (how == "release") {
        room->release();
      } else {
        EXPECT_EQ(0, room->leave(0));
      }
    }, ActingRender::kWhenArmed);
    ASSERT_EQ(0, room_->setVideoMixerDataListener(&render));
    render.arm();
    ASSERT_TRUE(runUntil([&] { return render.returned(); }));
    room_ = nullptr;  // the engine's uninit ends it
    hold.openAfter(300);
    EXPECT_EQ(0, h.engine->uninit());
    EXPECT_FALSE(rtcimp::EasyRoomManager::hasInstance());
    // Whatever was still queued has run before the test ends.
    hold.drain();
    EXPECT_FALSE(h.engine->isWorking());
    listener_.clear();
  }
}

// From inside the mixed-picture render a leave and then a join both answer
// 0 at once and run in that order: the room ends joined. The same when the
// join comes from this thread just after the render returned, while the
// leave still waits its turn: the join waits behind it.
TEST_F(EasyRoomTest, JoinAfterALeaveFromTheMixedPictureRenderEndsJoined) {
  for (const bool joinInRender : {true, false}) {
    SCOPED_TRACE(joinInRender ? "join from the render" : "join from another thread after the render");
    zmttest::Watchdog dog(90, "a leave and a join from the mixed picture");
    ASSERT_NE(nullptr, obtain());
    ASSERT_EQ(0, join());
    ASSERT_EQ(0, room_->getVideoMixer()->setMixerTypeaSize(0, 320, 180));
    const size_t joins = listener_.count("onJoinResult");
    const qorin::zmt::User me("me", "name-me");
    QueuedCallsHold hold;
    IEasyRoom* room = room_;
    ActingRender render([room, joinInRender, me] {
      EXPECT_EQ(0, room->leave(0));
      if (joinInRender) {
        EXPECT_EQ(0, room->join(me, nullptr));
      }
    }, ActingRender::kWhenArmed);
    ASSERT_EQ(0, room_->setVideoMixerDataListener(&render));
    render.arm();
    ASSERT_TRUE(runUntil([&] { return render.returned(); }));
    if (joinInRender) {
      hold.open();
    } else {
      hold.openAfter(300);
      EXPECT_EQ(0, room_->join(me, nullptr));
    }
    ASSERT_TRUE(waitUntil([&] { return listener_.count("onJoinResult") > joins; }, 20000))
        << "no onJoinResult after the join";
    EXPECT_EQ(0, listener_.calls("onJoinResult")[joins].result);
    hold.drain();
    step(25);
    EXPECT_TRUE(room_->isWorking());
    EXPECT_EQ(joins + 1, listener_.count("onJoinResult"));
    room_->release();
    room_ = nullptr;
    listener_.clear();
  }
}

// A release or a leave from inside the render of another user's camera
// returns at once (the teardown takes the renders off the stream, which
// waits for the thread that runs the render); the room goes or leaves, and
// the render gets nothing once it did.
TEST_F(EasyRoomTest, ReleaseOrLeaveFromInsideACameraRender) {
  for (const std::string how : {"release", "leave"}) {
    SCOPED_TRACE(how);
    zmttest::Watchdog dog(90, "a teardown from inside a camera render");
    ASSERT_NE(nullptr, obtain());
    ASSERT_EQ(0, join());
    Peer u2;
    ASSERT_TRUE(u2.join(h, "u2", "#FF0000", 0, true));
    ASSERT_TRUE(waitUntil([&] {
      for (const EasyCall& c : listener_.calls("onCameraStatusNotify"))
        if (c.status == qorin::zmt::ds_published && c.id == "u2") return true;
      return false;
    }));
    IEasyRoom* room = room_;
    ActingRender render([room, how] {
      if (how == "release") {
        room->release();
      } else {
        EXPECT_EQ(0, room->leave(0));
      }
    }, ActingRender::kWhenArmed);
    ASSERT_EQ(0, room_->attachRender("u2", &render));
    render.arm();
    ASSERT_TRUE(runUntil([&] { return render.returned(); }));
    if (how == "release") {
      room_ = nullptr;
      ASSERT_TRUE(waitUntil([] { return rtcimp::EasyRoomManager::Instance()->size() == 0; }, 20000));
    } else {
      ASSERT_TRUE(waitUntil([&] { return !room_->isWorking(); }, 20000));
    }
    // Once the queued teardown ran, the render is off the stream.
    rtcimp::CallSequence::finishAll();
    const int after = render.picturesAfter();
    step(25);
    EXPECT_EQ(after, render.picturesAfter());
    if (room_) room_->release();
    room_ = nullptr;
    listener_.clear();
  }
}

// Injected sources in place of the camera and the microphone: the camera is
// published as "fakeCameraId", and another participant sees the pictures and
// hears the sound the application feeds.
TEST_F(EasyRoomTest, InjectedSourcesArePublished) {
  rtcimp::FakeVideoCapturer* camera = rtcimp::FakeVideoCapturer::Create(nullptr, false);
  rtcimp::FakeAudioCapturer* microphone = rtcimp::FakeAudioCapturer::Instance();
  ASSERT_NE(nullptr, obtain());
  EXPECT_EQ(0, room_->setVideoSource(camera));
  EXPECT_EQ(0, room_->setAudioSource(microphone));
  ASSERT_EQ(0, join());
  Peer u2;
  ASSERT_TRUE(u2.join(h, "u2", "", 0, false));
  EXPECT_EQ(0, room_->publishCamera());
  EXPECT_EQ(0, room_->publishMicrophone());
  ASSERT_TRUE(u2.waitForLine("video-publish me_fakeCameraId", 10000)) << u2.transcript();
  ASSERT_FALSE(u2.ask("watch me_fakeCameraId", "watching").empty());
  ASSERT_TRUE(u2.hear("me")) << u2.transcript();
  const std::vector<uint8_t> picture = mediatest::SolidPicture(rtcimp::FOURCC_I420, 320, 240, 255, 0, 255);
  const std::vector<int16_t> tone = mediatest::Sine(48000, 1, 700, 8000, 48000);
  int step = 0;
  auto feed = [&] {
    const int64_t ts = step * 20000000LL;
    camera->inputCapturedFrame(ts, rtcimp::FOURCC_I420, 320, 240, picture.data(),
                               static_cast<uint32_t>(picture.size()), 0, false);
    microphone->inputCapturedFrame(ts, 48000, 1, reinterpret_cast<const uint8_t*>(&tone[(step * 960) % 48000]),
                                   960 * 2);
    ++step;
  };
  // 200 ms of media at a time, as the clock moves on 10 steps.
  ASSERT_TRUE(runUntilEvery(10, [&] {
    for (int i = 0; i < 10; ++i) feed();
    return mediatest::Near(u2.probe("me_fakeCameraId", {0.5, 0.5}), 255, 0, 255) && std::abs(u2.tone() - 700) <= 5;
  })) << mediatest::ToString(u2.probe("me_fakeCameraId", {0.5, 0.5})) << " tone " << u2.tone();
  EXPECT_EQ((std::vector<int>{0}), listener_.operationResults(3));
  EXPECT_EQ((std::vector<int>{0}), listener_.operationResults(2));
  room_->release();
  room_ = nullptr;
  rtcimp::FakeVideoCapturer::Destroy(camera);
}

// The operations that run without the room lock, on another thread while
// the room leaves and joins again (a data race shows under ThreadSanitizer).
TEST_F(EasyRoomTest, UnlockedOperationsBesideLeaveAndJoin) {
  ASSERT_NE(nullptr, obtain());
  ASSERT_EQ(0, join());
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread other([&] {
    while (!stop.load()) {
      room_->switchCamera();
      room_->detachRender("u2");
      room_->getVideoParams();
      room_->isWorking();
      ++rounds;
    }
  });
  for (int i = 0; i < 3; ++i) {
    const int before = rounds.load();
    EXPECT_EQ(0, room_->leave(0));
    EXPECT_EQ(0, join());
    ASSERT_TRUE(waitUntil([&] { return rounds.load() > before + 5; }));
  }
  stop = true;
  other.join();
  EXPECT_TRUE(room_->isWorking());
}

// A listener that releases the room from inside onJoinResult: the object
// goes once the call has returned.
TEST_F(EasyRoomTest, ReleaseInsideOnJoinResult) {
  ASSERT_NE(nullptr, obtain());
  IEasyRoom* room = room_;
  bool released = false;
  listener_.onCall = [&](const EasyCall& c) {
    if (c.method != "onJoinResult") return;
    room->release();
    released = true;
  };
  room_ = nullptr;  // the test no longer owns it
  ASSERT_EQ(0, room->join(User("me", "Me"), nullptr));
  ASSERT_TRUE(waitUntil([&] { return released; }, 10000));
  EXPECT_EQ(0, listener_.calls("onJoinResult")[0].result);
  EXPECT_EQ(0u, rtcimp::EasyRoomManager::Instance()->size());
  // A new object for the id, and the room server sees the user leave.
  IEasyRoom* again = IEasyRoom::obtain("r1");
  ASSERT_NE(nullptr, again);
  EXPECT_FALSE(again->isWorking());
  EXPECT_TRUE(waitUntil([&] { return connOfUser("me") == 0; }));
  again->release();
}

// The action of a render that lingers in its picture's call and then asks
// the easy room's getters from inside it, as an application showing the room
// beside its pictures does; entered is set as the call begins.
std::function<void()> LingerThenAskTheGetters(IEasyRoom* room, int lingerMs, std::atomic<bool>* entered) {
  return [room, lingerMs, entered] {
    entered->store(true);
    // A lingering call: the thread that takes the render off meets it in
    // flight.
    std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
    room->getRoomInfo();
    room->getSelfUser();
    room->getSelfUserId();
    room->getParticipantsCount();
    std::vector<qorin::zmt::User> users;
    uint32_t count = 10;
    room->getParticipants(0, count, users);
    room->getVideoParams();
    room->getAudioParams();
    room->getRoomStats();
    room->getOption(qorin::zmt::ro_max_rejoin);
    room->ismuteMicrophone();
    room->isWorking();
  };
}

// The getters answer from inside a render call while another thread's call
// meets that call in flight (it takes the render off its stream, or feeds
// the mixed picture's capturer): the getters never wait for what such a
// call holds.
TEST_F(EasyRoomTest, GettersInsideARenderWhileACallMeetsItInFlight) {
  struct Case {
    const char* name;
    // Before the join (null: nothing).
    std::function<int(IEasyRoom*)> before;
    // Starts the render's pictures.
    std::function<int(IEasyRoom*, IVideoRender*)> start;
    // The call that meets the render's lingering call.
    std::function<int(IEasyRoom*)> meet;
  };
  const Case cases[] = {
      {"camera preview, unpreview", nullptr, [](IEasyRoom* r, IVideoRender* v) { return r->previewCamera(v); },
       [](IEasyRoom* r) { return r->unpreviewCamera(); }},
      {"mixed picture published as the camera, publish",
       [](IEasyRoom* r) { return r->setOption(qorin::zmt::eo_livecast_app_room, "true"); },
       [](IEasyRoom* r, IVideoRender* v) {
         if (const int rv = r->getVideoMixer()->setMixerTypeaSize(0, 640, 360)) return rv;
         return r->setVideoMixerDataListener(v);
       },
       [](IEasyRoom* r) { return r->publishCamera(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(nullptr, obtain());
    if (c.before) {
      ASSERT_EQ(0, c.before(room_));
    }
    ASSERT_EQ(0, join());
    std::atomic<bool> entered{false};
    ActingRender render(LingerThenAskTheGetters(room_, 300, &entered), ActingRender::kWhenArmed);
    ASSERT_EQ(0, c.start(room_, &render));
    render.arm();
    ASSERT_TRUE(runUntil([&] { return entered.load(); })) << "no picture reached the render";
    {
      zmttest::Watchdog dog(60, "a call that meets a render call asking the getters");
      EXPECT_EQ(0, c.meet(room_));
      // The mixed picture's render is called outside the room's locks: the
      // publication need not wait for that call, which ends by itself.
      EXPECT_TRUE(waitUntil([&] { return render.returned(); }, 10000));
    }
    room_->release();
    room_ = nullptr;
    listener_.clear();
  }
}

}  // namespace
}  // namespace easyroomtest
