// Inits and uninits decided on several threads: the engine decides each at
// once on its caller's thread and runs it in a later turn, so turns may start
// in another order than their decisions. The decision made last holds: an
// init decided last is answered and leaves the engine working, and an uninit
// decided last leaves it idle, whatever order the turns ran in.
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "enginetest.h"
#include "testseed.h"
#include "zmtbase/apprendercall.h"
#include "zmtbase/rtthread.h"
#include "zmtengine/enginelistenercalls.h"
#include "zmtrecord/restfulclient.h"

namespace enginetest {
namespace {

using rtcbase::RtThread;

class EngineDecisionsTest : public EngineTest {
 protected:
  void TearDown() override {
    rtcimp::ZMTEngineImp::setDecidedHook(nullptr);
    EngineTest::TearDown();
  }
  // The engine idle, nothing left for the listener, the listener cleared.
  void settleIdle() {
    ASSERT_EQ(0, engine->uninit());
    ASSERT_TRUE(drainMainThread());
    listener.clear();
  }
};

// The earlier decision's turn runs last: the later call is made on the same
// thread between the earlier one's decision and its turn (the decided hook),
// so its turn runs first. No thread waits.
TEST_F(EngineDecisionsTest, AnEarlierDecisionsTurnRunningLastLeavesTheLatestDecisionStanding) {
  enum class Call { kInit, kUninit };
  struct Case {
    const char* name;
    bool startWorking;  // the engine works before the calls
    Call first;         // decided first, its turn runs last
    Call later;         // decided and run inside the first one's hook
    bool answered;      // one init result (0) and the engine working; else idle, no result
  };
  const Case cases[] = {
      {"an init overtaken by an init", false, Call::kInit, Call::kInit, true},
      {"an uninit overtaken by an init", true, Call::kUninit, Call::kInit, true},
      {"an init overtaken by an uninit", false, Call::kInit, Call::kUninit, false},
  };
  const auto make = [this](Call call) { return call == Call::kInit ? initKeyRoad() : engine->uninit(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(settleIdle());
    if (c.startWorking) {
      ASSERT_NO_FATAL_FAILURE(startEngine());
      ASSERT_TRUE(drainMainThread());
      listener.clear();
    }
    bool fired = false;
    int laterRv = -1;
    rtcimp::ZMTEngineImp::setDecidedHook([&](const char*) {
      if (std::exchange(fired, true)) return;
      laterRv = make(c.later);
    });
    const int firstRv = make(c.first);
    rtcimp::ZMTEngineImp::setDecidedHook(nullptr);
    ASSERT_TRUE(fired);
    EXPECT_EQ(0, firstRv);
    EXPECT_EQ(0, laterRv);

    if (c.answered) {
      EXPECT_TRUE(zmttest::waitUntil([this] { return listener.count("onInitResult") >= 1; }, zmttest::kOutlastRequestMs))
          << "the init decided last was never answered";
      EXPECT_TRUE(zmttest::waitUntil([this] { return engine->isWorking(); }, zmttest::kOutlastRequestMs));
      ASSERT_TRUE(drainMainThread());
      EXPECT_EQ(1u, listener.count("onInitResult"));
      for (const EngineCall& call : listener.calls("onInitResult")) EXPECT_EQ(0, call.result);
    } else {
      // Both turns have run: the init decided first began nothing.
      EXPECT_EQ(rtcimp::RestFulClient::Status_idle, imp()->status()) << "an init decided before the uninit runs";
      ASSERT_TRUE(drainMainThread());
      EXPECT_FALSE(engine->isWorking());
      EXPECT_EQ(0u, listener.count("onInitResult"));
    }
  }
}

// Three threads make their calls with seeded pauses before the call and
// between its decision and its turn; the test thread pumps the main thread,
// where the results arrive. Every thread's last call is an init, so an init
// is decided last: after each round some result is heard, the engine works,
// and no more results arrive than inits were accepted.
TEST_F(EngineDecisionsTest, CallsRacingOnThreeThreadsAnswerTheInitDecidedLast) {
  zmttest::Watchdog dog(120, "calls racing on three threads");
  std::mt19937 random(zmttest::TestSeed("CallsRacingOnThreeThreadsAnswerTheInitDecidedLast"));
  // The pause the calling thread takes between a decision and its turn.
  static thread_local int lingerUs = 0;
  rtcimp::ZMTEngineImp::setDecidedHook([](const char*) {
    if (lingerUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(lingerUs));
  });
  for (const bool uninitFirst : {false, true}) {
    SCOPED_TRACE(uninitFirst ? "uninit then init" : "init");
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const size_t before = listener.count("onInitResult");
      std::atomic<int> accepted{0}, finished{0};
      std::vector<std::thread> threads;
      for (int i = 0; i < 3; ++i) {
        const int pauseUs = static_cast<int>(random() % 2000);
        const int uninitLingerUs = static_cast<int>(random() % 2000);
        const int initLingerUs = static_cast<int>(random() % 2000);
        threads.emplace_back([&, pauseUs, uninitLingerUs, initLingerUs] {
          std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
          if (uninitFirst) {
            lingerUs = uninitLingerUs;
            engine->uninit();
          }
          lingerUs = initLingerUs;
          if (initKeyRoad() == 0) ++accepted;
          ++finished;
        });
      }
      const bool returned = zmttest::waitUntil([&] { return finished.load() == 3; }, zmttest::kOutlastRequestMs);
      for (std::thread& t : threads) t.join();
      ASSERT_TRUE(returned);
      ASSERT_GT(accepted.load(), 0);
      EXPECT_TRUE(zmttest::waitUntil([&] { return listener.count("onInitResult") > before; }, zmttest::kOutlastRequestMs))
          << "no result of the init decided last";
      EXPECT_TRUE(zmttest::waitUntil([this] { return engine->isWorking(); }, zmttest::kOutlastRequestMs));
      ASSERT_TRUE(drainMainThread());
      const size_t heard = listener.count("onInitResult") - before;
      EXPECT_LE(heard, static_cast<size_t>(accepted.load()));
      for (const EngineCall& call : listener.calls("onInitResult")) EXPECT_EQ(0, call.result);
      if (HasFailure()) return;
    }
  }
}

// An uninit's end of the listener calls, made after an init decided later on
// another thread has posted its outcome and an answer: those stay queued and
// run, while what was posted up to the uninit's decision goes (an answer for
// the caller's own thread runs in the end, an outcome is dropped).
TEST_F(EngineDecisionsTest, AnEndKeepsWhatALaterDecisionPosted) {
  using rtcimp::EngineListenerCalls;
  EngineListenerCalls& calls = EngineListenerCalls::instance();
  RtThread* const main = RtThread::mainThread();
  ASSERT_TRUE(drainMainThread());
  std::vector<std::string> ran;
  const uint64_t earlierInit = calls.supersede();
  calls.postResult(main, earlierInit, [&] { ran.push_back("earlier init's outcome"); });
  const uint64_t uninit = calls.supersede();
  calls.post(main, EngineListenerCalls::Kind::kAnswer, [&] { ran.push_back("answer before the uninit"); });
  const uint64_t laterInit = calls.supersede();
  calls.post(main, EngineListenerCalls::Kind::kAnswer, [&] { ran.push_back("later init's answer"); });
  calls.postResult(main, laterInit, [&] { ran.push_back("later init's outcome"); });
  calls.end(uninit);
  EXPECT_EQ(std::vector<std::string>{"answer before the uninit"}, ran);
  ASSERT_TRUE(drainMainThread());
  EXPECT_EQ((std::vector<std::string>{"answer before the uninit", "later init's answer", "later init's outcome"}), ran);
  EXPECT_EQ(0u, calls.queued());
}

// A request a render call makes while an init is decided and its turn has
// not run is accepted (an init is to come) and queued ahead of that turn;
// it fails in its turn (the engine is not working yet) and is answered, to
// the listener of the init decided (Stress.Engine seed 8093 once lost such
// an answer: the engine had no listener and no signal thread until the
// init's turn bound them, so the failure went nowhere).
TEST_F(EngineDecisionsTest, ARequestARenderQueuesBeforeAnInitsTurnIsAnsweredToThatInitsListener) {
  zmttest::Watchdog dog(150, "a request queued before an init's turn");
  ASSERT_NO_FATAL_FAILURE(startEngine());
  ASSERT_NO_FATAL_FAILURE(settleIdle());
  unsigned int callId = 0;
  int answer = -1;
  rtcimp::ZMTEngineImp::setDecidedHook([&](const char* what) {
    if (std::string(what) != "init") return;
    // A render call on another thread, between the init's decision and its
    // turn (which this thread runs once the hook returns).
    std::thread render([&] {
      rtcimp::AppRenderCall mark;
      answer = engine->getRoomByRoomId(callId, "r1");
    });
    render.join();
  });
  ASSERT_EQ(0, initKeyRoad());
  rtcimp::ZMTEngineImp::setDecidedHook(nullptr);
  ASSERT_EQ(0, answer) << "the request was not accepted";
  ASSERT_NE(0u, callId);
  const auto answered = [&] {
    for (const EngineCall& call : listener.calls("onRoomInfo"))
      if (call.callId == callId) return true;
    return false;
  };
  EXPECT_TRUE(zmttest::waitUntil(answered, zmttest::kOutlastRequestMs)) << "the request was never answered";
  EXPECT_TRUE(zmttest::waitUntil([this] { return listener.count("onInitResult") >= 1; }, zmttest::kOutlastRequestMs));
  EXPECT_TRUE(engine->isWorking());
}

}  // namespace
}  // namespace enginetest
