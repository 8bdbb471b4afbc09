// A teardown queued from a render call runs on the calls thread while a
// listener call of the object it ends calls into the SDK: the easy room's
// listener releases the room while the leave its mix render queued runs; the
// easy room's listener makes an engine request or the engine's uninit, and
// the broadcaster's listener the engine's uninit, while the engine's uninit
// a render queued runs. No thread is held: the listener call comes after a
// seeded random pause, so it meets the queued teardown at a random point of
// its turn. Every call returns within the bound (the watchdog ends the
// program otherwise), and the objects end as the last call says.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <memory>
#include <string>

#include "actingrender.h"
#include "handedactions.h"
#include "livecast/easyroomimp.h"
#include "livecast/easyroommanager.h"
#include "livecasttest.h"
#include "room/roommanager.h"
#include "schedule.h"
#include "wait.h"

namespace teardown_listener_test {

namespace {

using qorin::zmt::IEasyRoom;
using qorin::zmt::ILivecast;
using zmttest::waitUntil;

constexpr int kBoundMs = 20000;

enum class Road {
  // The easy room's listener releases it; its mix render queued a leave.
  kEasyReleaseBehindLeave,
  // The easy room's listener makes an engine request; its mix render queued
  // the engine's uninit.
  kEasyRequestBehindUninit,
  // The same with the engine's uninit from the listener.
  kEasyUninitBehindUninit,
  // The broadcaster's listener makes the engine's uninit; its main render
  // queued the engine's uninit.
  kCastUninitBehindUninit,
};

const char* nameOf(Road r) {
  switch (r) {
    case Road::kEasyReleaseBehindLeave: return "EasyRoom_ReleaseBehindARenderLeave";
    case Road::kEasyRequestBehindUninit: return "EasyRoom_EngineRequestBehindARenderUninit";
    case Road::kEasyUninitBehindUninit: return "EasyRoom_EngineUninitBehindARenderUninit";
    case Road::kCastUninitBehindUninit: return "Broadcaster_EngineUninitBehindARenderUninit";
  }
  return "?";
}

struct Case {
  Road road;
  uint64_t seed;
};

void PrintTo(const Case& c, std::ostream* os) { *os << nameOf(c.road) << "/seed " << c.seed; }

void ignoreRoomInfo(unsigned int, int, const qorin::zmt::RoomInfo&) {}

class TeardownBesideListener : public livecasttest::LivecastTest, public ::testing::WithParamInterface<Case> {
 protected:
  TeardownBesideListener()
      : dog_(std::make_unique<zmttest::Watchdog>(150, "a listener call beside a teardown queued from a render")) {}
  void TearDown() override {
    LivecastTest::TearDown();
    dog_.reset();
  }
  std::unique_ptr<zmttest::Watchdog> dog_;
};

TEST_P(TeardownBesideListener, EveryCallReturnsAndTheObjectsEndAsTheLastCallSays) {
  const Case c = GetParam();
  zmttest::Schedule schedule(c.seed);
  const bool easy = c.road != Road::kCastUninitBehindUninit;
  if (easy) {
    ASSERT_TRUE(easyRoomWithLayout());
  } else {
    ASSERT_TRUE(ready());
  }
  IEasyRoom* room = room_;
  // Held, as the room's and the pipeline's reports hold them: the teardown
  // may end the objects before the reports below are made.
  rtcbase::scoped_refptr<rtcimp::EasyRoomImp> easyRoom(easy ? static_cast<rtcimp::EasyRoomImp*>(room) : nullptr);
  rtcbase::scoped_refptr<rtcimp::LivecastImp> cast(easy ? nullptr : imp());

  // The render queues the teardown; the broadcaster's listener call is
  // posted just before (the encode thread's report), so that it is under way
  // when the teardown runs, and calls in after a random pause.
  const int requestPauseUs = schedule.between(2000, 8000);
  const int reportPauseUs = schedule.between(0, 3000);
  std::atomic<bool> queued{false};
  std::atomic<int> queuedAnswer{-1};
  std::atomic<bool> returned{false};
  std::atomic<int> answer{-1};
  std::atomic<bool> fired{false};
  unsigned int callId = 0x7300 + static_cast<unsigned int>(c.road);
  // The render's and the listener's actions use this body's locals.
  zmttest::HandedActions handed;
  zmttest::ActingRender render(handed.hand([&] {
    if (cast) cast->onPipelineStats(20, 300);
    queuedAnswer = c.road == Road::kEasyReleaseBehindLeave ? room->leave(0) : h.engine->uninit();
    queued = true;
  }), zmttest::ActingRender::kWhenArmed);
  if (easy) {
    ASSERT_EQ(0, room->setVideoMixerDataListener(&render));
  } else {
    ASSERT_EQ(0, lc()->setVideoMixerDataListener(&render));
    ASSERT_EQ(0, lc()->startPreview());
  }
  render.arm();

  // Then, after a random pause, a listener call calls in.
  auto act = [&] {
    if (!easy) std::this_thread::sleep_for(std::chrono::microseconds(requestPauseUs));
    switch (c.road) {
      case Road::kEasyReleaseBehindLeave:
        room->release();
        answer = 0;
        break;
      case Road::kEasyRequestBehindUninit:
        answer = h.engine->getRoomByRoomId(callId, "r1", &ignoreRoomInfo);
        break;
      case Road::kEasyUninitBehindUninit:
      case Road::kCastUninitBehindUninit:
        answer = h.engine->uninit();
        break;
    }
    returned = true;
  };
  if (easy) {
    listener_.onCall = handed.hand<const easyroomtest::EasyCall&>([&, act](const easyroomtest::EasyCall& call) {
      if (call.method == "onPublicData" && !fired.exchange(true)) act();
    });
  } else {
    listener.onCall = handed.hand<const livecasttest::LivecastCall&>([&, act](const livecasttest::LivecastCall& call) {
      if (call.method == "onPublishStats" && !fired.exchange(true)) act();
    });
  }
  ASSERT_TRUE(runUntil([&] { return queued.load(); })) << "the render never came";
  EXPECT_EQ(0, queuedAnswer.load());
  if (easy) {
    // The report of another member's words, as the room makes it, on this
    // thread (the signal thread), after a random pause.
    std::this_thread::sleep_for(std::chrono::microseconds(reportPauseUs));
    easyRoom->onPublicData("hi", 2, "other");
  }
  // The listener call returns; or the teardown ended the listener before its
  // call began (a report that finds no listener is dropped).
  const auto listenerEnded = [&] {
    return c.road != Road::kEasyReleaseBehindLeave && !h.engine->isWorking() &&
           !rtcimp::EasyRoomManager::hasInstance() && !fired.load();
  };
  ASSERT_TRUE(runUntil([&] { return returned.load() || listenerEnded(); }))
      << "the listener call never came or never returned";
  listener_.onCall = nullptr;
  listener.onCall = nullptr;
  std::printf("the listener call %s\n", fired.load() ? "came" : "did not come: the teardown ended the listener first");

  switch (c.road) {
    case Road::kEasyReleaseBehindLeave:
      room_ = nullptr;
      EXPECT_EQ(0, answer.load());
      EXPECT_TRUE(waitUntil([] { return rtcimp::EasyRoomManager::Instance()->size() == 0; }, kBoundMs));
      break;
    case Road::kEasyRequestBehindUninit:
    case Road::kEasyUninitBehindUninit:
    case Road::kCastUninitBehindUninit:
      if (c.road != Road::kEasyRequestBehindUninit && fired.load()) {
        EXPECT_EQ(0, answer.load());
      }
      // The engine's uninit queued first ended the easy room with the rooms.
      room_ = nullptr;
      EXPECT_TRUE(waitUntil([&] { return !h.engine->isWorking(); }, kBoundMs));
      EXPECT_TRUE(waitUntil([] { return !rtcimp::EasyRoomManager::hasInstance(); }, kBoundMs));
      EXPECT_TRUE(waitUntil([] { return rtcimp::RoomManager::instance()->roomCount() == 0; }, kBoundMs));
      EXPECT_EQ(nullptr, ILivecast::Instance());
      break;
  }
}

std::vector<Case> cases() {
  std::vector<Case> out;
  for (Road r : {Road::kEasyReleaseBehindLeave, Road::kEasyRequestBehindUninit, Road::kEasyUninitBehindUninit,
                 Road::kCastUninitBehindUninit})
    for (uint64_t seed : {11u, 12u, 13u, 14u, 15u}) out.push_back({r, seed});
  return out;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(nameOf(info.param.road)) + "_Seed" + std::to_string(info.param.seed);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, TeardownBesideListener, ::testing::ValuesIn(cases()), caseName);

}  // namespace
}  // namespace teardown_listener_test
