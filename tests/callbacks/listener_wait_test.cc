// When a module's setListener waits for a listener call running on the
// signal thread, shown on a module of the test's own: from inside a render
// call it never waits (that listener call may wait for the work thread,
// which may wait for the render); the next setListener made outside
// callbacks then waits for that call, whichever listener it sets; a first
// listener, or the same one again with nothing owed, never waits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gate.h"
#include "mainloop.h"
#include "wait.h"
#include "zmtbase/apprendercall.h"
#include "zmtbase/rtthread.h"
#include "zmtcommon/listenerslot.h"
#include "zmtcommon/moduleinternal.h"

namespace {

using zmttest::waitUntil;

// A listener whose calls wait inside until the test opens them.
class GatedListener {
 public:
  void onEvent() { gate_.pass(); }
  int entered() const { return gate_.entries(); }
  void open() { gate_.open(); }

 private:
  zmttest::Gate gate_;
};

class Module : public rtcimp::ModuleInternal {
 public:
  explicit Module(rtcbase::RtThread* thread) { initModule(thread, thread); }
  ~Module() override { uninitModule(); }
  void setListener(GatedListener* listener) { setSlotListener("test module", slot_, listener); }
  void report() { postCallback("report", slot_, &GatedListener::onEvent); }

 private:
  rtcimp::ListenerSlot<GatedListener> slot_;
};

// Runs fn on a thread of its own (inside a render call when asked): whether
// it returned within ms.
class Call {
 public:
  Call(std::function<void()> fn, bool insideRender)
      : thread_([this, fn, insideRender] {
          if (insideRender) {
            rtcimp::AppRenderCall mark;
            fn();
          } else {
            fn();
          }
          done_ = true;
        }) {}
  ~Call() { thread_.join(); }
  bool returnsWithin(int ms) { return waitUntil([this] { return done_.load(); }, ms, zmttest::sleepStep); }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class ListenerWait : public ::testing::Test {
 protected:
  ListenerWait() { signal_.Start(); }
  ~ListenerWait() override {
    first_.open();
    second_.open();
    module_.reset();
    signal_.Stop();
  }

  zmttest::BaseLibrary base_;
  rtcbase::RtThread signal_;
  std::unique_ptr<Module> module_ = std::make_unique<Module>(&signal_);
  GatedListener first_, second_;
};

TEST_F(ListenerWait, FromARenderItReplacesAtOnceAndTheNextSetOutsideWaitsForTheRunningCall) {
  module_->setListener(&first_);
  module_->report();
  ASSERT_TRUE(waitUntil([&] { return first_.entered() == 1; }, 5000, zmttest::sleepStep));

  {
    Call render([&] { module_->setListener(&second_); }, true);
    const bool returned = render.returnsWithin(5000);
    if (!returned) first_.open();  // lets the call go, so that the test ends
    ASSERT_TRUE(returned) << "setListener from inside a render call waited for the running listener call";
  }
  // Set again outside callbacks, even to the listener set now: it waits for
  // the call of the one replaced from the render.
  {
    Call outside([&] { module_->setListener(&second_); }, false);
    EXPECT_FALSE(outside.returnsWithin(300)) << "returned while a call of the replaced listener ran";
    first_.open();
    EXPECT_TRUE(outside.returnsWithin(5000));
  }
  // Nothing owed now: the same listener again does not wait for its own running call.
  module_->report();
  ASSERT_TRUE(waitUntil([&] { return second_.entered() == 1; }, 5000, zmttest::sleepStep));
  {
    Call same([&] { module_->setListener(&second_); }, false);
    EXPECT_TRUE(same.returnsWithin(5000)) << "the same listener again waited";
  }
  second_.open();
}

TEST_F(ListenerWait, OutsideCallbacksAReplacementWaitsAndAFirstSetNeverDoes) {
  module_->setListener(&first_);
  module_->report();
  ASSERT_TRUE(waitUntil([&] { return first_.entered() == 1; }, 5000, zmttest::sleepStep));
  {
    Call outside([&] { module_->setListener(nullptr); }, false);
    EXPECT_FALSE(outside.returnsWithin(300)) << "returned while the replaced listener's call ran";
    first_.open();
    EXPECT_TRUE(outside.returnsWithin(5000));
  }
  // A first listener (none is set): no wait.
  Call fresh([&] { module_->setListener(&second_); }, false);
  EXPECT_TRUE(fresh.returnsWithin(5000));
}

}  // namespace
