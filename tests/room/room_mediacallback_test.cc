// Media callbacks that call the room back: a render (on the session's
// decoding thread) and a PCM tap (on the playout's thread) that leave the room
// or unsubscribe while the room rejoins, with another member publishing a
// camera and a microphone through the room server. The rejoin closes and
// frees the stream session the callbacks run for, once the call under way has
// returned; a callback's calls into the room are queued (render calls never
// wait for the room), so neither waits for the other.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "gate.h"
#include "ivideorender.h"
#include "mediaparticipant.h"
#include "room/roomimp.h"
#include "roomharness.h"
#include "zmtbase/apprendercall.h"
#include "zmtbase/streamsession.h"

namespace room_mediacallback_test {

namespace {

using rtcimp::MediaId;
using zmttest::RoomHarness;
using zmttest::waitUntil;

rtcimp::RoomImp* imp(qorin::zmt::IRoom* room) { return static_cast<rtcimp::RoomImp*>(room); }

// What a callback does once armed: the first call after arming runs it.
struct Action {
  std::atomic<bool> armed{false};
  std::function<void()> run;
  std::atomic<int> calls{0};
  std::atomic<bool> done{false};

  void fire() {
    ++calls;
    if (!armed.exchange(false)) return;
    run();
    done = true;
  }
};

class Render : public qorin::zmt::IVideoRender {
 public:
  int SetSize(int, int) override { return 0; }
  void RenderFrame(const qorin::zmt::IVideoFrame*) override { action.fire(); }
  Action action;
};

class Tap : public rtcimp::IAudioDataListener {
 public:
  // Delivered as the engine's taps hand PCM to an application: as a render
  // call.
  void onAudioData(int32_t, int64_t, const void*, unsigned) override {
    rtcimp::CallAppRender([this] { action.fire(); });
  }
  Action action;
};

enum class Blocker { kRender, kTap };

struct Case {
  const char* name;
  Blocker leaves;  // held until the room begins its rejoin, then leaves; the other unsubscribes its own stream
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RoomMediaCallbacks : public ::testing::TestWithParam<Case> {};

TEST_P(RoomMediaCallbacks, LeaveAndUnsubscribeInsideThemWhileTheRoomRejoinsDoNotDeadlock) {
  const Case c = GetParam();
  zmttest::Watchdog watchdog(60, "media callbacks calling the room during a rejoin");
  // A leave queued from a render call waits for nothing: the render and the
  // tap may be called until a call made outside callbacks that waits has
  // returned (the room's release below, or the harness's on an early return),
  // so they outlive the harness.
  Render render;
  Tap tap;
  RoomHarness h;
  auto& a = h.addClient("r1", "ua");
  ASSERT_EQ(0, h.join(a));
  zmttest::Participant pub(h.port(), "pub", "r1");
  ASSERT_TRUE(pub.ok()) << pub.failure();
  const MediaId cam(pub.node, "cam0", 2), mic(pub.node, "mic0", 1);
  qorin::zmt::Camera camera("cam0", "Camera");
  ASSERT_EQ(0, camera.publishOptions.setStreamOptions(qorin::zmt::st_main, qorin::zmt::CameraCapability(160, 120, 15),
                                                      qorin::zmt::h264));
  ASSERT_EQ(0, pub.stream->publishCamera(cam, camera));
  ASSERT_EQ(0, pub.stream->publishMicrophone(mic));
  // Moves the clock the cameras, microphones and playouts run on (without
  // waiting for the room's work thread, which the callbacks may hold).
  auto runUntil = [&](const std::function<bool()>& pred) {
    for (int i = 0; i < 1500 && !pred(); ++i) {
      h.clock()->advanceMs(20);
      waitUntil(pred, 5);
    }
    return pred();
  };

  rtcbase::scoped_refptr<rtcimp::StreamSession> first(imp(a.room)->getStreamSession());
  ASSERT_TRUE(waitUntil([&] { return first->isPublished(cam) && first->isPublished(mic); }));
  ASSERT_EQ(0, first->subscribeVideo(cam, qorin::zmt::st_main));
  ASSERT_EQ(0, first->subscribeAudio(mic));
  ASSERT_EQ(0, first->attachRender(cam, &render));
  ASSERT_TRUE(waitUntil([&] { return first->isSubscribed(cam) && first->isSubscribed(mic); }));
  ASSERT_EQ(0, first->subscribeRemoteAudioData(mic, "t", &tap, qorin::zmt::AudioCodecInst(130, "L16", 16000, 320, 1,
                                                                                         256000)));
  ASSERT_TRUE(runUntil([&] { return render.action.calls > 0 && tap.action.calls > 0; }));

  zmttest::Gate hold;
  std::atomic<int> leaveResult{-1}, unsubscribeResult{-1};
  Action& leaving = c.leaves == Blocker::kRender ? render.action : tap.action;
  Action& unsubscribing = c.leaves == Blocker::kRender ? tap.action : render.action;
  rtcimp::StreamSession* session = first.get();
  // Each unsubscribes its own stream, the other one goes on.
  const MediaId own = c.leaves == Blocker::kRender ? mic : cam;
  unsubscribing.run = [&, session, own] { unsubscribeResult = session->unsubscribe(own); };
  leaving.run = [&] {
    hold.pass();
    leaveResult = a.room->leave(0);
  };
  unsubscribing.armed = true;
  ASSERT_TRUE(runUntil([&] { return unsubscribing.done.load(); }));
  EXPECT_EQ(0, unsubscribeResult);
  leaving.armed = true;
  ASSERT_TRUE(runUntil([&] { return hold.entered(); }));

  // The callback waits; the room begins its rejoin, closing the session it
  // runs for and freeing it (no one else holds it now). The close waits for
  // the call under way, which then goes on and leaves from inside it.
  const size_t statuses = a.listener.statuses().size();
  ASSERT_TRUE(h.server.sendRejoin(h.connOf(a)));
  first = nullptr;
  const bool rejoining = runUntil([&] { return a.listener.statuses().size() > statuses; });
  hold.open();
  ASSERT_TRUE(rejoining) << "the room began no rejoin";
  // The leave queued from the callback ends the room, whether the rejoin has
  // been answered by then or not.
  ASSERT_TRUE(waitUntil([&] { return leaving.done.load(); }, 20000)) << "the leave inside the callback returned";
  EXPECT_EQ(0, leaveResult);
  // From inside a media callback the leave is queued on the room's sequence.
  EXPECT_TRUE(waitUntil([&] { return !a.room->isWorking(); }, 20000)) << "the queued leave ran";

  // Released outside callbacks, the room has ended every call into what it
  // ended, the session the rejoin replaced included: nothing reaches the
  // render or the tap any more.
  h.release(a);
  const int renders = render.action.calls, taps = tap.action.calls;
  for (int i = 0; i < 10; ++i) {
    h.clock()->advanceMs(20);
    waitUntil([] { return false; }, 5);
  }
  EXPECT_EQ(renders, render.action.calls.load());
  EXPECT_EQ(taps, tap.action.calls.load());
}

INSTANTIATE_TEST_SUITE_P(Callbacks, RoomMediaCallbacks,
                         ::testing::Values(Case{"the render leaves, the tap unsubscribes", Blocker::kRender},
                                           Case{"the tap leaves, the render unsubscribes", Blocker::kTap}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.leaves == Blocker::kRender ? "RenderLeaves" : "TapLeaves");
                         });

}  // namespace
}  // namespace room_mediacallback_test
