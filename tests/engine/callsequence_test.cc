// The one ordered sequence of calls per object (CallSequence): calls from
// inside render calls are queued and answer at once, later calls run after
// them, a caller that finds queued calls nobody runs runs them itself, and
// the engine's uninit finishes them all.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gate.h"
#include "logcapture.h"
#include "mainloop.h"
#include "recorder.h"
#include "wait.h"
#include "zmtbase/apprendercall.h"
#include "zmtbase/rtthread.h"
#include "zmtcommon/callsequence.h"

namespace {

using rtcimp::AppRenderCall;
using rtcimp::CallSequence;
using zmttest::Gate;
using Order = zmttest::Recorder<std::string>;

// A call that records its name and answers result.
std::function<int()> step(std::shared_ptr<Order> order, std::string name, int result = 0) {
  return [order, name, result] {
    order->add(name);
    return result;
  };
}

// Holds the process's calls thread (where calls queued from renders run when
// nobody else runs them) until the gate opens: another object's call queued
// from a render, waiting at the gate.
class CallsThreadHold {
 public:
  CallsThreadHold() {
    AppRenderCall render;
    hold_.inTurn("hold", [gate = gate_] {
      gate->pass();
      return 0;
    });
    EXPECT_TRUE(gate_->waitEntered()) << "the calls thread took the hold";
  }
  ~CallsThreadHold() { gate_->open(); }

 private:
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  CallSequence hold_{"hold"};
};

// Calls made from inside a render call answer 0 at once and run later, in
// order; a call from another thread that finds them queued runs after them
// and answers its own result; a call made from inside a queued one runs at
// once.
TEST(CallSequenceTest, RenderCallsQueueAndLaterCallsRunAfterThem) {
  zmttest::Watchdog dog(60, "calls behind calls queued from a render");
  CallSequence sequence("object");
  auto gate = std::make_shared<Gate>();
  auto order = std::make_shared<Order>();
  {
    AppRenderCall render;
    EXPECT_EQ(0, sequence.inTurn("leave", [gate, order] {
      gate->pass();
      order->add("leave");
      return 7;
    }));
    EXPECT_EQ(0, sequence.inTurn("join", step(order, "join", 8)));
    EXPECT_TRUE(sequence.busy());
  }
  std::thread opener([gate] {
    gate->waitEntered();
    gate->open();
  });
  CallSequence* seq = &sequence;
  EXPECT_EQ(9, sequence.inTurn("send", [order, seq] {
    order->add("send");
    // From inside a call of the same sequence: at once, not queued.
    return seq->inTurn("nested", step(order, "nested", 9));
  }));
  opener.join();
  EXPECT_EQ((std::vector<std::string>{"leave", "join", "send", "nested"}), order->all());
  sequence.finish();
  EXPECT_FALSE(sequence.busy());
  // With nothing queued, a call runs on its caller's thread.
  std::thread::id ranOn;
  EXPECT_EQ(3, sequence.inTurn("plain", [&ranOn] {
    ranOn = std::this_thread::get_id();
    return 3;
  }));
  EXPECT_EQ(std::this_thread::get_id(), ranOn);
}

// A caller that finds calls queued from a render and nobody running them runs
// them itself, in order, then its own: it never depends on the calls thread
// (a listener call calling its object while a render's call waits).
TEST(CallSequenceTest, ACallerRunsTheQueuedCallsItselfWhenNobodyRunsThem) {
  zmttest::Watchdog dog(60, "a call behind queued calls with the calls thread held");
  CallsThreadHold hold;
  CallSequence sequence("object");
  auto order = std::make_shared<Order>();
  std::vector<std::thread::id> threads(3);
  {
    AppRenderCall render;
    sequence.inTurn("leave", [order, &threads] {
      threads[0] = std::this_thread::get_id();
      order->add("leave");
      return 0;
    });
    sequence.inTurn("join", [order, &threads] {
      threads[1] = std::this_thread::get_id();
      order->add("join");
      return 0;
    });
  }
  EXPECT_EQ(5, sequence.inTurn("send", [order, &threads] {
    threads[2] = std::this_thread::get_id();
    order->add("send");
    return 5;
  }));
  EXPECT_EQ((std::vector<std::string>{"leave", "join", "send"}), order->all());
  for (std::thread::id t : threads) EXPECT_EQ(std::this_thread::get_id(), t);
  EXPECT_FALSE(sequence.busy());
}

// A caller waiting for its call runs the calls queued before it, but none
// queued behind it: those have callers of their own, and one of them may
// wait for this caller to return (the engine's release made inside the
// listener call that answers an init still being waited for).
TEST(CallSequenceTest, AWaitingCallerRunsNoCallQueuedBehindItsOwn) {
  zmttest::Watchdog dog(60, "a call queued behind a waiting caller's");
  CallsThreadHold hold;
  CallSequence sequence("engine's turns");
  std::atomic<bool> firstReturned{false};
  std::atomic<bool> secondQueued{false};
  std::atomic<bool> secondSawFirstReturn{false};
  std::thread::id secondRanOn;
  std::thread second;
  const uint64_t first = sequence.queue([&] {
    second = std::thread([&] {
      const uint64_t ticket = sequence.queue([&] {
        secondRanOn = std::this_thread::get_id();
        secondSawFirstReturn = zmttest::waitUntil([&] { return firstReturned.load(); }, 3000);
      });
      secondQueued = true;
      sequence.await(ticket);
    });
    ASSERT_TRUE(zmttest::waitUntil([&] { return secondQueued.load(); }));
  });
  sequence.await(first);
  firstReturned = true;
  const std::thread::id secondThread = second.get_id();
  second.join();
  EXPECT_TRUE(secondSawFirstReturn) << "the first caller ran the call queued behind its own";
  EXPECT_EQ(secondThread, secondRanOn);
  EXPECT_FALSE(sequence.busy());
}

// A bad argument is answered at once, from a render too, and nothing is
// queued; a queued call that fails in its turn goes to its report, or is
// logged as a warning without one.
TEST(CallSequenceTest, ArgumentsAreRefusedAtOnceAndAQueuedFailureIsReported) {
  zmttest::Watchdog dog(60, "refusals and failures");
  zmttest::LogCapture log;
  CallSequence sequence("object");
  auto order = std::make_shared<Order>();
  auto reported = std::make_shared<zmttest::Recorder<int>>();
  {
    AppRenderCall render;
    EXPECT_EQ(1008, sequence.inTurn("send", step(order, "send"), [] { return 1008; }));
    EXPECT_FALSE(sequence.busy()) << "a refused call is not queued";
    EXPECT_EQ(0, sequence.inTurn("join", step(order, "join", 1015), nullptr,
                               [reported](int result) { reported->add(result); }));
    EXPECT_EQ(0, sequence.inTurn("kick", step(order, "kick", 1009)));
  }
  EXPECT_EQ(1008, sequence.inTurn("send", step(order, "send"), [] { return 1008; }));
  sequence.finish();
  EXPECT_EQ((std::vector<std::string>{"join", "kick"}), order->all());
  EXPECT_EQ((std::vector<int>{1015}), reported->all());
  EXPECT_EQ(1, log.count("object::kick queued from a render call failed: 1009", rtcbase::LS_WARNING));
  // Outside renders the caller hears the result itself: no report.
  EXPECT_EQ(1015, sequence.inTurn("join", step(order, "join", 1015), nullptr,
                                [reported](int result) { reported->add(result); }));
  EXPECT_EQ(1u, reported->size());
}

// One at a time: calls made at once on several threads never overlap.
TEST(CallSequenceTest, OneAtATimeCallsOnSeveralThreadsNeverOverlap) {
  zmttest::Watchdog dog(60, "calls taking turns");
  CallSequence sequence("object", {nullptr, CallSequence::Runs::kOnCaller, CallSequence::Turns::kOneAtATime});
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> done{0};
  auto body = [&] {
    if (++inside > 1) ++overlaps;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --inside;
    ++done;
    return 0;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (t == 0 && i % 5 == 0) {
          AppRenderCall render;  // some are queued, as from a render
          sequence.inTurn("queued", body);
        } else {
          EXPECT_EQ(0, sequence.inTurn("plain", body));
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  sequence.finish();
  EXPECT_EQ(200, done.load());
  EXPECT_EQ(0, overlaps.load());
}

// A sequence on a thread (a room on its work thread): every call runs there,
// the caller waiting; a call entered with Where::kCaller runs on the caller
// while nothing is queued and behind the queued calls otherwise; close drops
// what is queued (its caller answers 1015) and refuses what comes later.
TEST(CallSequenceTest, OnAThreadEveryCallRunsThereAndCloseEndsIt) {
  zmttest::Watchdog dog(60, "a sequence on its thread");
  rtcbase::RtThread work;
  work.Start();
  CallSequence sequence("room", {&work, CallSequence::Runs::kOnThread});
  auto on = [&] { return work.isCurrent() ? 1 : 2; };
  EXPECT_EQ(1, sequence.inTurn("join", on));
  EXPECT_EQ(2, sequence.inTurn("subscribe", on, nullptr, nullptr, CallSequence::Where::kCaller));
  auto gate = std::make_shared<Gate>();
  auto order = std::make_shared<Order>();
  {
    AppRenderCall render;
    EXPECT_EQ(0, sequence.inTurn("leave", [gate, order] {
      gate->pass();
      order->add("leave");
      return 0;
    }));
    EXPECT_EQ(0, sequence.inTurn("join", step(order, "join")));
  }
  ASSERT_TRUE(gate->waitEntered());
  // Behind the queued calls, on the work thread.
  int here = 0;
  std::thread module([&] { here = sequence.inTurn("subscribe", on, nullptr, nullptr, CallSequence::Where::kCaller); });
  ASSERT_TRUE(zmttest::waitUntil([&] { return sequence.busy(); }));
  // Closed while the leave runs: the join and the module's call are dropped.
  std::thread closer([&] {
    zmttest::letRealTimePass(50);
    sequence.close();
    gate->open();
  });
  module.join();
  closer.join();
  EXPECT_EQ(1015, here);
  // The leave under way when it closed ends on the work thread.
  EXPECT_TRUE(order->waitCount(1));
  EXPECT_EQ((std::vector<std::string>{"leave"}), order->all());
  EXPECT_EQ(1015, sequence.inTurn("join", on));
  {
    AppRenderCall render;
    EXPECT_EQ(1015, sequence.inTurn("join", on));
  }
  work.Stop();
}

// With SignalThread::kLeavesQueued a call on the signal thread that finds
// another thread running the queue is left queued and answers 0 (the runner
// may wait for the listener call it is made from); it runs in its turn.
TEST(CallSequenceTest, OnTheSignalThreadACallLeftQueuedRunsInItsTurn) {
  zmttest::Watchdog dog(60, "a call left queued on the signal thread");
  zmttest::BaseLibrary base;  // this thread is the signal thread
  CallSequence sequence("C interface", {nullptr, CallSequence::Runs::kOnCaller, CallSequence::Turns::kBehindQueued,
                                        CallSequence::SignalThread::kLeavesQueued});
  auto gate = std::make_shared<Gate>();
  auto order = std::make_shared<Order>();
  const uint64_t first = sequence.queue([gate, order] {
    gate->pass();
    order->add("uninit");
  });
  std::thread runner([&] { sequence.await(first); });
  ASSERT_TRUE(gate->waitEntered());
  EXPECT_EQ(0, sequence.inTurn("init", step(order, "init", 5)));
  EXPECT_EQ((std::vector<std::string>{}), order->all()) << "left queued, not run here";
  gate->open();
  runner.join();
  // The runner returned once its own call had run; the one left queued
  // behind it runs next, on the thread the sequence's pump uses.
  EXPECT_TRUE(order->waitCount(2));
  EXPECT_EQ((std::vector<std::string>{"uninit", "init"}), order->all());
}

// A queued call that asks for the end of its sequence's calls (the C
// interface's room init, made inside a listener call that a queued engine
// uninit delivers on the thread running the queue) runs what was queued
// meanwhile and returns: it never waits for the calls under way on its own
// thread, itself among them (nor spins on them holding the sequence's lock).
TEST(CallSequenceTest, FinishInsideAQueuedCallRunsWhatWasQueuedMeanwhileAndReturns) {
  zmttest::Watchdog dog(30, "finish inside a queued call");
  for (const bool queueMeanwhile : {false, true}) {
    CallSequence sequence("C interface");
    auto order = std::make_shared<Order>();
    const uint64_t outer = sequence.queue([&sequence, order, queueMeanwhile] {
      order->add("outer");
      if (queueMeanwhile) sequence.queue([order] { order->add("queued meanwhile"); });
      sequence.finish();
      order->add("after finish");
    });
    sequence.await(outer);
    std::vector<std::string> expected{"outer", "after finish"};
    if (queueMeanwhile) expected.insert(expected.begin() + 1, "queued meanwhile");
    EXPECT_EQ(expected, order->all()) << "queued meanwhile: " << queueMeanwhile;
  }
}

// finishAll lets every call queued on the calls thread run, in order, and what
// those calls held goes before it returns; a call queued later runs too (the
// thread starts again).
TEST(CallSequenceTest, FinishAllRunsEveryQueuedCallAndWhatTheyHeldGoes) {
  zmttest::Watchdog dog(60, "finishing the queued calls");
  auto gate = std::make_shared<Gate>();
  auto order = std::make_shared<Order>();
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  {
    CallSequence first("first");
    CallSequence second("second");
    AppRenderCall render;
    first.inTurn("one", [gate, order] {
      gate->pass();
      order->add("first");
      return 0;
    });
    second.inTurn("two", [order, held] {
      order->add("second");
      return 0;
    });
    // The objects' sequences may go; their queued calls still run.
  }
  held.reset();
  std::thread opener([gate] {
    gate->waitEntered();
    gate->open();
  });
  CallSequence::finishAll();
  opener.join();
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), order->all());
  EXPECT_TRUE(watch.expired());
  CallSequence again("again");
  {
    AppRenderCall render;
    again.inTurn("later", step(order, "later"));
  }
  again.finish();
  EXPECT_EQ(3u, order->size());
  CallSequence::finishAll();
}

}  // namespace
