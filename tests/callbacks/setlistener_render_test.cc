// setListener from inside a render call while a listener call of the same
// module leaves the room. The listener call (signal thread) waits for the
// work thread, which takes the renders off and waits for the picture the
// render thread is handing over; so the render's setListener must not wait
// for the listener call. Shown for the video module and for the room, with
// the room's own teardown (setListener(nullptr), then release) made from the
// render of the own camera's preview.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "handedactions.h"
#include "imvideo.h"
#include "mediatest.h"
#include "memberpair.h"
#include "room/roomimp.h"
#include "room/roommanager.h"
#include "roomharness.h"

namespace setlistener_render_test {

namespace {

using qorin::zmt::IMVideo;
using zmttest::RoomHarness;
using zmttest::waitUntil;

rtcimp::RoomImp* imp(qorin::zmt::IRoom* room) { return static_cast<rtcimp::RoomImp*>(room); }

// A render whose next picture, once armed, runs the action inside its call.
// The tests arm it from inside the listener call the action must meet:
// pictures already due when a test arms it earlier (the camera catches up on
// the manual clock's steps at its own pace) would run the action before that
// call, whose listener it replaces, and the call would never come.
class ArmedRender : public qorin::zmt::IVideoRender {
 public:
  ~ArmedRender() override { NotifyDestroy(); }
  int SetSize(int, int) override { return 0; }
  void RenderFrame(const qorin::zmt::IVideoFrame*) override {
    ++pictures;
    std::function<void()> run;
    {
      std::lock_guard<std::mutex> g(mu_);
      run.swap(action_);
    }
    if (!run) return;
    entered = true;
    run();
    returned = true;
  }
  void arm(std::function<void()> action) {
    std::lock_guard<std::mutex> g(mu_);
    action_ = std::move(action);
  }

  std::atomic<int> pictures{0};
  std::atomic<bool> entered{false};
  std::atomic<bool> returned{false};

 private:
  std::mutex mu_;
  std::function<void()> action_;
};

class VideoCalls : public callbacktest::QuietVideoListener {
 public:
  void onPublishLocalResult(int, const std::string&) override {
    if (onPublished) {
      auto run = std::move(onPublished);
      onPublished = nullptr;
      run();
    }
  }
  std::function<void()> onPublished;  // set and run on the signal thread
};

class SetListenerFromRender : public ::testing::Test {
 protected:
  SetListenerFromRender() : env_("camera:Red:front,color=#FF0000") {}

  void SetUp() override {
    ASSERT_NE(nullptr, a.room);
    ASSERT_EQ(0, h.join(a));
    ASSERT_EQ(0, IMVideo::getVideo(a.room)->previewLocalCamera("alice_cam0", &render));
    ASSERT_TRUE(runUntil([&] { return render.pictures > 0; }));
  }

  bool runUntil(const std::function<bool()>& pred, int maxSteps = 1500) {
    for (int i = 0; i < maxSteps && !pred(); ++i) {
      h.clock()->advanceMs(20);
      waitUntil(pred, 4);
    }
    return pred();
  }
  // Inside a listener call (this thread is the signal thread): moves the
  // clock until the render is inside its action, then gives it a moment to
  // reach what it calls.
  bool renderEntersItsAction() {
    for (int i = 0; i < 1500 && !render.entered; ++i) {
      h.clock()->advanceMs(20);
      zmttest::letRealTimePass(2);
    }
    zmttest::letRealTimePass(100);
    return render.entered;
  }

  // Over the whole test, teardown included.
  zmttest::Watchdog dog_{200, "setListener from a render while a listener call leaves"};
  mediatest::DeviceEnv env_;
  RoomHarness h;
  RoomHarness::Client& a = h.addClient("r1", "alice");
  ArmedRender render;
};

TEST_F(SetListenerFromRender, TheVideoModulesWhileItsListenerCallLeaves) {
  IMVideo* video = IMVideo::getVideo(a.room);
  VideoCalls first, second;
  video->setListener(&first);
  std::atomic<int> left{-1};
  std::atomic<bool> entered{false};
  // The render's and the listener's actions use this body's locals.
  zmttest::HandedActions handed;
  first.onPublished = handed.hand([&] {
    render.arm(handed.hand([&] { video->setListener(&second); }));
    entered = renderEntersItsAction();
    left = a.room->leave(0);
  });
  ASSERT_EQ(0, video->publishLocalCamera());
  ASSERT_TRUE(waitUntil([&] { return left.load() != -1; }, 90000)) << "the listener call's leave returned";
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(0, left.load());
  EXPECT_TRUE(render.returned.load());
  EXPECT_FALSE(a.room->isWorking());
}

TEST_F(SetListenerFromRender, TheRoomsTeardownWhileOnJoinResultLeaves) {
  qorin::zmt::IRoom* room = a.room;
  const size_t rooms = rtcimp::RoomManager::instance()->roomCount();
  std::atomic<int> left{-1};
  std::atomic<bool> entered{false};
  auto fired = std::make_shared<std::atomic<bool>>(false);
  // The render's and the listener's actions use this body's locals.
  zmttest::HandedActions handed;
  a.listener.onCall = handed.hand<const zmttest::RoomCall&>([&, fired](const zmttest::RoomCall& c) {
    if (c.method != "onJoinResult" || fired->exchange(true)) return;
    // The teardown the room's header recommends, from the render; the
    // release comes once the leave is under way (it is then queued behind it).
    render.arm(handed.hand([&] {
      room->setListener(nullptr);
      waitUntil([&] { return !imp(room)->isJoined(); }, 20000, zmttest::sleepStep);
      room->release();
    }));
    entered = renderEntersItsAction();
    left = room->leave(0);
  });
  // Joined already: the join is answered again.
  ASSERT_EQ(0, h.startJoin(a));
  const bool returned = waitUntil([&] { return left.load() != -1; }, 90000);
  a.room = nullptr;  // released from the render: the harness does not release it again
  ASSERT_TRUE(returned) << "onJoinResult's leave returned";
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(0, left.load());
  EXPECT_TRUE(waitUntil([&] { return render.returned.load(); }, 20000));
  EXPECT_TRUE(waitUntil([&] { return rtcimp::RoomManager::instance()->roomCount() == rooms - 1; }, 20000));
}

}  // namespace
}  // namespace setlistener_render_test
