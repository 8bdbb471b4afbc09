// The engine's listener calls and a module's listener calls, each ending the
// other from inside its own call, while an application thread ends or
// replaces them too: an engine listener call replaces the module's listener
// (and so waits out the module's running call on another thread), a module
// listener call ends the engine's listener calls (an uninit's end, which
// waits out the engine's running call on another thread), and an application
// thread does either at a seeded moment. Both kinds of call run on the signal
// thread, one of them inside the other when their turns meet. No call may
// wait for another that waits for it, and neither queue holds a lock while a
// call into the application runs: a lock held there would order itself
// against every lock the application's call takes, the other queue's
// included (ThreadSanitizer reports the inversion). Every step returns
// within the bound (the watchdog ends the program otherwise).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "mainloop.h"
#include "stressschedule.h"
#include "wait.h"
#include "zmtbase/rtthread.h"
#include "zmtcommon/listenerslot.h"
#include "zmtcommon/moduleinternal.h"
#include "zmtengine/enginelistenercalls.h"

namespace {

using rtcimp::EngineListenerCalls;
using zmttest::waitUntil;

constexpr int kBoundMs = 20000;

struct Listener {
  // What the call does from inside (set by the test between rounds).
  std::function<void()> act;
  std::atomic<int> inside{0};
  std::atomic<int> calls{0};
  void onEvent() {
    ++inside;
    ++calls;
    if (act) act();
    --inside;
  }
};

class Module : public rtcimp::ModuleInternal {
 public:
  explicit Module(rtcbase::RtThread* thread) { initModule(thread, thread); }
  ~Module() override { uninitModule(); }
  void setListener(Listener* listener) { setSlotListener("test module", slot_, listener); }
  void report() { postCallback("report", slot_, &Listener::onEvent); }

 private:
  rtcimp::ListenerSlot<Listener> slot_;
};

// What the application thread does at its moment.
enum class AppStep { kEndEngineCalls, kClearModuleListener, kSetModuleListener, kBoth };

class EngineBesideModuleListeners : public ::testing::Test {
 protected:
  EngineBesideModuleListeners() { signal_.Start(); }
  ~EngineBesideModuleListeners() override {
    module_.reset();
    signal_.Stop();
  }

  static void endEngineCalls() {
    EngineListenerCalls& calls = EngineListenerCalls::instance();
    calls.end(calls.supersede());
  }

  zmttest::BaseLibrary base_;
  rtcbase::RtThread signal_;
  std::unique_ptr<Module> module_ = std::make_unique<Module>(&signal_);
  Listener listener_, other_;
  std::atomic<int> engineCalls_{0};
};

TEST_F(EngineBesideModuleListeners, EachEndsTheOtherFromInsideItsCallWhileAnApplicationThreadDoesToo) {
  zmttest::Watchdog dog(150, "an engine listener call and a module listener call ending each other");
  EngineListenerCalls& calls = EngineListenerCalls::instance();
  for (uint64_t seed : zmttest::stressSeeds({7401, 7402, 7403, 7404, 7405})) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " (ZMT_STRESS_SEED repeats it)");
    zmttest::StressRandom random(seed);
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(::testing::Message() << "round " << round);
      // The module listener's call ends the engine's listener calls; the
      // engine's listener call replaces the module's listener (so waits out
      // the module's call when that runs elsewhere).
      listener_.act = endEngineCalls;
      other_.act = nullptr;
      Listener* replacement = random.chance(50) ? nullptr : &other_;
      const AppStep step = static_cast<AppStep>(random.below(4));
      const int appYields = random.below(3000);
      const bool moduleFirst = random.chance(50);
      module_->setListener(&listener_);

      auto postEngineCall = [&] {
        calls.post(&signal_, EngineListenerCalls::Kind::kAnswer, [this, replacement] {
          module_->setListener(replacement);
          ++engineCalls_;
        });
      };
      if (moduleFirst) module_->report();
      postEngineCall();
      if (!moduleFirst) module_->report();
      std::thread app([&] {
        for (int i = 0; i < appYields; ++i) std::this_thread::yield();
        if (step == AppStep::kEndEngineCalls || step == AppStep::kBoth) endEngineCalls();
        if (step == AppStep::kClearModuleListener || step == AppStep::kBoth) module_->setListener(nullptr);
        if (step == AppStep::kSetModuleListener) module_->setListener(&listener_);
      });
      app.join();

      // A callback's answer is never dropped by an end: once it has run on
      // the signal thread, what was posted before it has run or was dropped.
      auto synced = std::make_shared<std::atomic<bool>>(false);
      calls.post(&signal_, EngineListenerCalls::Kind::kCallback, [synced] { *synced = true; });
      ASSERT_TRUE(waitUntil([&] { return synced->load() && listener_.inside == 0 && other_.inside == 0; }, kBoundMs,
                            zmttest::sleepStep));
      // Nothing of this round may run in the next one.
      module_->setListener(nullptr);
      endEngineCalls();
      EXPECT_EQ(0u, calls.queued());
    }
  }
  EXPECT_GT(listener_.calls.load(), 0) << "no module listener call ran";
  EXPECT_GT(engineCalls_.load(), 0) << "no engine listener call ran";
}

}  // namespace
