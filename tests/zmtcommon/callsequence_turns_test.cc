// What a call sequence's turn owes its caller, and the end of an object: a
// wait owed inside a turn runs on the caller once it has left every turn (and
// is dropped when nobody waits for the call); end() decides at once, lets the
// calls queued before run, refuses every later call and runs the teardown in
// its turn, whoever else asks meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "recorder.h"
#include "schedule.h"
#include "wait.h"
#include "zmtbase/apprendercall.h"
#include "zmtcommon/callsequence.h"

namespace {

using rtcimp::AppRenderCall;
using rtcimp::CallSequence;
using Order = zmttest::Recorder<std::string>;

constexpr CallSequence::Options kOneAtATime{nullptr, CallSequence::Runs::kOnCaller,
                                            CallSequence::Turns::kOneAtATime};

// A wait owed by a teardown that runs inside another object's call (the
// engine's uninit ending an easy room), reached three ways: at once on the
// caller, queued behind a render's call and run by the calls thread while
// the caller waits, and from inside a render call (nobody waits: dropped).
TEST(CallSequenceTurns, AWaitOwedInATurnRunsOnTheCallerOnceEveryTurnIsLeft) {
  zmttest::Watchdog dog(60, "waits owed by turns");
  enum class Road { kAtOnce, kBehindARendersCall, kFromARender };
  for (Road road : {Road::kAtOnce, Road::kBehindARendersCall, Road::kFromARender}) {
    SCOPED_TRACE(static_cast<int>(road));
    CallSequence engine("engine", kOneAtATime);
    CallSequence easy("easy room", kOneAtATime);
    auto order = std::make_shared<Order>();
    std::atomic<bool> waited{false};
    std::thread::id waitedOn;
    std::atomic<bool> busyWhenWaited{true};
    auto uninit = [&] {
      easy.inTurn("cleanup", [&] {
        CallSequence::waitAfterTurn([&] {
          waitedOn = std::this_thread::get_id();
          busyWhenWaited = engine.busy() || easy.busy();
          order->add("wait");
          waited = true;
        });
        order->add("cleanup");
        return 0;
      });
      order->add("uninit ends");
      return 0;
    };
    if (road == Road::kBehindARendersCall) {
      // A render's call of the engine that lasts a while: the uninit finds it
      // queued or running on the calls thread and waits behind it.
      AppRenderCall render;
      engine.inTurn("request", [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 0;
      });
    }
    if (road == Road::kFromARender) {
      AppRenderCall render;
      EXPECT_EQ(0, engine.inTurn("uninit", uninit));
    } else {
      EXPECT_EQ(0, engine.inTurn("uninit", uninit));
    }
    order->add("returned");
    if (road == Road::kFromARender) {
      // Run on the calls thread, which may start it before or after the
      // render call's "returned".
      CallSequence::finishAll();
      std::vector<std::string> ran = order->all();
      ran.erase(std::remove(ran.begin(), ran.end(), std::string("returned")), ran.end());
      EXPECT_EQ((std::vector<std::string>{"cleanup", "uninit ends"}), ran);
      EXPECT_FALSE(waited.load()) << "nobody waits for a render's call";
      continue;
    }
    EXPECT_EQ((std::vector<std::string>{"cleanup", "uninit ends", "wait", "returned"}), order->all());
    EXPECT_EQ(std::this_thread::get_id(), waitedOn) << "the caller waits, not the thread that ran the turn";
    EXPECT_FALSE(busyWhenWaited.load()) << "waited inside a turn";
  }
}

// end(): the calls queued before run first, the teardown then, and every call
// after the decision answers 1015 without running (a render's too); a call
// from inside the teardown still runs; a second end waits for the first
// one's teardown and answers 1015.
TEST(CallSequenceTurns, EndDecidesAtOnceAndTheTeardownRunsInItsTurn) {
  zmttest::Watchdog dog(60, "an object's end");
  CallSequence object("object", kOneAtATime);
  auto order = std::make_shared<Order>();
  {
    AppRenderCall render;
    object.inTurn("leave", [order] {
      order->add("leave");
      return 0;
    });
  }
  EXPECT_EQ(7, object.end("release", [&] {
    order->add("teardown");
    EXPECT_EQ(3, object.inTurn("nested", [] { return 3; }));
    return 7;
  }));
  EXPECT_TRUE(object.ended());
  EXPECT_EQ(1015, object.inTurn("join", [order] {
    order->add("join");
    return 0;
  }));
  {
    AppRenderCall render;
    EXPECT_EQ(1015, object.inTurn("join", [order] {
      order->add("join");
      return 0;
    }));
  }
  EXPECT_EQ(1015, object.end("release", [order] {
    order->add("teardown again");
    return 0;
  }));
  object.finish();
  EXPECT_EQ((std::vector<std::string>{"leave", "teardown"}), order->all());
}

// An end racing another thread's end and finish (a release and the engine's
// uninit): exactly one teardown runs, and each of the others returns only
// once it has (or before the end was decided at all), whatever the schedule.
TEST(CallSequenceTurns, AnEndRacingAnotherEndAndFinishRunsOneTeardownFirst) {
  zmttest::Watchdog dog(60, "racing ends");
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    zmttest::Schedule schedule(seed);
    CallSequence object("object", kOneAtATime);
    std::atomic<int> teardowns{0};
    std::atomic<bool> tornDown{false};
    std::atomic<int> early{0};
    const int pauses[3] = {schedule.between(0, 300), schedule.between(0, 300), schedule.between(0, 300)};
    auto teardown = [&] {
      ++teardowns;
      std::this_thread::sleep_for(std::chrono::microseconds(pauses[0]));
      tornDown = true;
      return 0;
    };
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(pauses[1]));
      object.end("release", teardown);
      if (!tornDown.load()) ++early;
    });
    std::thread uninit([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(pauses[2]));
      const bool decided = object.ended();
      object.end("cleanup", teardown);
      if (!tornDown.load()) ++early;
      object.finish();
      if (decided && !tornDown.load()) ++early;
    });
    release.join();
    uninit.join();
    EXPECT_EQ(1, teardowns.load()) << "seed " << seed;
    EXPECT_EQ(0, early.load()) << "seed " << seed;
  }
}

}  // namespace
