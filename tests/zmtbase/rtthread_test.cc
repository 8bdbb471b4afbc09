#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <algorithm>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "gate.h"
#include "logcapture.h"
#include "mainloop.h"
#include "recorder.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/sigslot.h"
#include "zmtbase/threadwait.h"
#include "zmtbase/waithooks.h"

namespace rtthread_test {

using rtcbase::RtThread;

namespace {

struct Delivery {
  uint32_t id = 0;
  RtThread* thread = nullptr;
};

// Records message ids and the thread they ran on.
class Recorder : public rtcbase::RtMessageHandler, public zmttest::Recorder<Delivery> {
 public:
  void OnMessage(rtcbase::RtMessage* msg) override {
    add({msg->message_id, RtThread::Current()});
    delete msg->pdata;
  }
  std::vector<uint32_t> ids() const {
    std::vector<uint32_t> out;
    for (const Delivery& d : all()) out.push_back(d.id);
    return out;
  }
  std::vector<RtThread*> threads() const {
    std::vector<RtThread*> out;
    for (const Delivery& d : all()) out.push_back(d.thread);
    return out;
  }
};

// Waits until everything queued before now has run.
void flush(RtThread* t) { t->Send([] { return 0; }); }

TEST(RtThread, SendReturnsValueComputedOnTarget) {
  RtThread t;
  t.Start();
  std::thread::id ran_on;
  int v = t.Send([&] {
    ran_on = std::this_thread::get_id();
    return 42;
  });
  EXPECT_EQ(v, 42);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // From the thread itself the call runs inline.
  int nested = t.Send([&] { return t.Send([&] { return t.isCurrent() ? 7 : 0; }); });
  EXPECT_EQ(nested, 7);
}

TEST(RtThread, SendToStoppedThreadDoesNotRun) {
  RtThread t;
  bool ran = false;
  EXPECT_EQ(t.Send([&] {
    ran = true;
    return 1;
  }), -1);
  EXPECT_FALSE(ran);
}

// Monotonic time; the first read on the armed thread stops the target first.
class StopOnReadClock : public rtcbase::Clock {
 public:
  explicit StopOnReadClock(RtThread* target) : target_(target) {}
  void armOnThisThread() {
    armed_on_ = std::this_thread::get_id();
    armed_ = true;
  }
  int64_t NowMicros() const override {
    if (std::this_thread::get_id() == armed_on_.load() && armed_.exchange(false)) target_->Stop();
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  RtThread* target_;
  std::atomic<std::thread::id> armed_on_{};
  mutable std::atomic<bool> armed_{false};
};

TEST(RtThread, SendRacingStopIsReleasedWithoutRunning) {
  auto t = std::make_unique<RtThread>();
  t->Start();
  StopOnReadClock clock(t.get());
  rtcbase::SetClock(&clock);
  std::atomic<bool> ran{false};
  std::promise<int> result;
  std::thread sender([&] {
    clock.armOnThisThread();
    result.set_value(t->Send([&] {
      ran = true;
      return 1;
    }));
  });
  auto answer = result.get_future();
  const bool released = answer.wait_until(zmttest::waitDeadline(20000)) == std::future_status::ready;
  EXPECT_TRUE(released) << "Send still waits on a stopped thread";
  if (!released) t.reset();  // dropping the queue frees the sender
  sender.join();
  rtcbase::SetClock(nullptr);
  EXPECT_EQ(answer.get(), -1);
  EXPECT_FALSE(ran.load());
}

TEST(RtThread, ClosureStateIsReleasedOffTheQueueLock) {
  RtThread t;
  t.Start();
  Recorder r;
  // Its destructor posts to and clears the thread it was queued on.
  struct UsesThreadWhenGone {
    RtThread* thread;
    Recorder* recorder;
    ~UsesThreadWhenGone() {
      thread->Post(recorder, 77);
      thread->ClearInvoke(this);
    }
  };
  std::shared_ptr<UsesThreadWhenGone> state(new UsesThreadWhenGone{&t, &r});
  rtcbase::RtAsyncInvoker inv;
  inv.DoInvoke(&t, [state] {});
  state.reset();
  flush(&t);
  flush(&t);
  EXPECT_EQ(r.ids(), std::vector<uint32_t>{77});
}

TEST(RtThread, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  RtThread a, b;
  a.Start();
  b.Start();
  int v = a.Send([&] { return b.Send([&] { return a.Send([&] { return a.isCurrent() ? 5 : -5; }); }); });
  EXPECT_EQ(v, 5);
}

TEST(RtThread, PostsRunInOrderOnTheThread) {
  RtThread t;
  Recorder r;
  for (uint32_t i = 0; i < 50; ++i) t.Post(&r, i);
  t.Start();
  flush(&t);
  auto ids = r.ids();
  ASSERT_EQ(ids.size(), 50u);
  for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(ids[i], i);
  for (RtThread* on : r.threads()) EXPECT_EQ(on, &t);
}

TEST(RtThread, ClearByHandlerAndId) {
  RtThread t;
  Recorder a, b;
  t.Post(&a, 1);
  t.Post(&a, 2);
  t.Post(&b, 1);
  t.Post(&a, 3);
  t.Clear(&a, 2);
  t.Clear(&b);
  t.Start();
  flush(&t);
  EXPECT_EQ(a.ids(), (std::vector<uint32_t>{1, 3}));
  EXPECT_TRUE(b.ids().empty());
}

TEST(RtThread, ClearInvokeDropsOnlyThatOwnersClosures) {
  RtThread t;
  int owner1 = 0, owner2 = 0;
  rtcbase::RtAsyncInvoker inv1(&owner1), inv2(&owner2);
  std::vector<int> ran;
  inv1.DoInvoke(&t, [&] { ran.push_back(1); });
  inv2.DoInvoke(&t, [&] { ran.push_back(2); });
  inv1.DoInvoke(&t, [&] { ran.push_back(3); });
  t.ClearInvoke(&owner1);
  t.Start();
  flush(&t);
  EXPECT_EQ(ran, std::vector<int>{2});
}

TEST(RtThread, DelayedWorkFollowsManualClock) {
  zmttest::ManualClockScope clock;
  RtThread t;
  t.Start();
  Recorder r;
  t.PostDelayed(36000000, &r, 9);
  t.PostDelayed(10000, &r, 1);
  flush(&t);
  EXPECT_TRUE(r.ids().empty());
  clock.advanceMs(9999);
  flush(&t);
  EXPECT_TRUE(r.ids().empty());
  clock.advanceMs(1);
  flush(&t);
  EXPECT_EQ(r.ids(), std::vector<uint32_t>{1});
  clock.advanceMs(36000000);
  flush(&t);
  EXPECT_EQ(r.ids(), (std::vector<uint32_t>{1, 9}));
}

// Delayed work runs by due time, and work due at the same time in the order
// it was posted, whatever the mix: seeded schedules of posts with few
// distinct delays (so many fall due together), made while the clock moves
// and the thread runs what has fallen due.
TEST(RtThread, DelayedWorkRunsByDueTimeThenInPostingOrder) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    zmttest::ManualClockScope clock;
    RtThread t;
    t.Start();
    Recorder r;
    std::mt19937 rng(seed);
    struct Posted {
      int64_t dueMs;
      uint32_t id;
    };
    std::vector<Posted> posted;
    int64_t nowMs = 0;
    uint32_t id = 0;
    for (int round = 0; round < 40; ++round) {
      const int posts = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < posts; ++i) {
        const int delayMs = static_cast<int>(rng() % 6) * 10;
        t.PostDelayed(delayMs, &r, ++id);
        posted.push_back({nowMs + delayMs, id});
      }
      const int stepMs = static_cast<int>(rng() % 3) * 10;
      clock.advanceMs(stepMs);
      nowMs += stepMs;
    }
    clock.advanceMs(100);
    flush(&t);
    std::stable_sort(posted.begin(), posted.end(), [](const Posted& a, const Posted& b) { return a.dueMs < b.dueMs; });
    std::vector<uint32_t> expected;
    for (const Posted& p : posted) expected.push_back(p.id);
    EXPECT_EQ(r.ids(), expected);
  }
}

TEST(RtThread, DelayedMessageRemovedById) {
  zmttest::ManualClockScope clock;
  RtThread t;
  t.Start();
  Recorder r;
  t.PostDelayed(100, &r, 1);
  t.PostDelayed(100, &r, 2);
  t.Clear(&r, 1);
  clock.advanceMs(100);
  flush(&t);
  EXPECT_EQ(r.ids(), std::vector<uint32_t>{2});
}

TEST(RtThread, NameIsKeptWhole) {
  RtThread t;
  const std::string name = "a thread name longer than fifteen characters";
  t.SetName(name);
  t.Start();
  EXPECT_EQ(t.name(), name);
  EXPECT_TRUE(t.Start());  // harmless when running
  EXPECT_TRUE(t.IsRunning());
}

struct Watcher : sigslot::has_slots<> {
  void onDestroyed(RtThread* t) { dying = t; }
  RtThread* dying = nullptr;
};

TEST(RtThread, DestroyedSignalCarriesTheDyingThread) {
  Watcher w;
  auto* t = new RtThread();
  t->Start();
  t->SignalThreadDestroyed.connect(&w, &Watcher::onDestroyed);
  RtThread* raw = t;
  delete t;
  EXPECT_EQ(w.dying, raw);
}

TEST(RtThread, RunnableRunsInsteadOfLoop) {
  struct Job : rtcbase::RtRunnable {
    void Run(RtThread* thread) override { on = thread; }
    RtThread* on = nullptr;
  } job;
  RtThread t;
  t.Start(&job);
  t.Stop();
  EXPECT_EQ(job.on, &t);
}

TEST(MainThread, RunsOnlyWhenPumpedOnItsOwnThread) {
  zmttest::BaseLibrary base;
  RtThread* main = RtThread::mainThread();
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->isCurrent());
  ASSERT_NE(RtThread::sdkThread(), nullptr);
  EXPECT_TRUE(RtThread::sdkThread()->IsRunning());

  std::atomic<int> wakeups{0};
  main->setWakeupHook([&] { ++wakeups; });
  rtcbase::RtAsyncInvoker inv;
  std::thread::id ran_on;
  std::atomic<bool> ran{false};
  RtThread::sdkThread()->Send([&] {
    inv.DoInvoke(main, [&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
    return 0;
  });
  EXPECT_GE(wakeups.load(), 1);
  EXPECT_FALSE(ran.load());
  EXPECT_TRUE(zmttest::waitUntil([&] { return ran.load(); }));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  main->setWakeupHook(nullptr);
}

TEST(MainThread, WakeupHookMayUseTheRuntime) {
  zmttest::BaseLibrary base;
  zmttest::ManualClockScope clock;
  RtThread* main = RtThread::mainThread();
  std::atomic<int> calls{0};
  main->setWakeupHook([&] {
    rtcbase::RtAsyncInvoker scratch;  // its destructor clears on every thread
    ++calls;
  });
  clock.advanceMs(1);
  EXPECT_GE(calls.load(), 1);
  main->setWakeupHook(nullptr);
}

TEST(MainThread, PumpRunsOnlyWhatWasQueuedWhenItBegan) {
  zmttest::BaseLibrary base;
  RtThread* main = RtThread::mainThread();
  rtcbase::RtAsyncInvoker inv;
  int runs = 0;
  std::function<void()> again = [&] {
    if (++runs < 1000) inv.DoInvoke(main, again);
  };
  inv.DoInvoke(main, again);
  EXPECT_EQ(main->ProcessMessages(0), 1);
  EXPECT_EQ(main->pendingCount(), 1u);
  EXPECT_EQ(main->ProcessMessages(0), 1);
  EXPECT_EQ(runs, 2);
}

TEST(MainThread, SendFromWorkerWaitsForThePump) {
  zmttest::BaseLibrary base;
  RtThread* main = RtThread::mainThread();
  std::atomic<int> got{0};
  std::thread worker([&] { got = main->Send([&] { return main->isCurrent() ? 11 : -1; }); });
  EXPECT_TRUE(zmttest::waitUntil([&] { return got.load() != 0; }));
  worker.join();
  EXPECT_EQ(got.load(), 11);
}

TEST(BaseLibrary, InitIsCountedAndKeepsAnInstalledSdkThread) {
  rtcbase::InitZmtBase();
  rtcbase::InitZmtBase();
  rtcbase::UninitZmtBase();
  EXPECT_TRUE(rtcbase::IsZmtBaseInited());
  EXPECT_NE(RtThread::mainThread(), nullptr);

  RtThread mine;
  mine.Start();
  RtThread::setSdkThread(&mine);
  rtcbase::UninitZmtBase();
  EXPECT_FALSE(rtcbase::IsZmtBaseInited());
  EXPECT_EQ(RtThread::mainThread(), nullptr);
  EXPECT_EQ(RtThread::sdkThread(), &mine);
  EXPECT_EQ(mine.Send([] { return 3; }), 3);
  RtThread::setSdkThread(nullptr);
}

TEST(BaseLibrary, MakesItsOwnSdkThreadOnlyWhenNoneIsInstalled) {
  RtThread mine;
  mine.Start();
  RtThread::setSdkThread(&mine);
  rtcbase::InitZmtBase();
  EXPECT_EQ(RtThread::sdkThread(), &mine);
  RtThread::setSdkThread(nullptr);
  EXPECT_EQ(RtThread::sdkThread(), nullptr);  // none of its own to fall back to
  rtcbase::UninitZmtBase();
  EXPECT_FALSE(rtcbase::IsZmtBaseInited());
}

TEST(BaseLibrary, ItsOwnSdkThreadReturnsWhenAnInstalledOneDies) {
  zmttest::BaseLibrary base;
  RtThread* own = RtThread::sdkThread();
  ASSERT_NE(own, nullptr);
  auto mine = std::make_unique<RtThread>();
  mine->Start();
  RtThread::setSdkThread(mine.get());
  EXPECT_EQ(RtThread::sdkThread(), mine.get());
  mine.reset();
  EXPECT_EQ(RtThread::sdkThread(), own);
}

TEST(BaseLibrary, LastUninitOffTheStartingThreadIsRefused) {
  zmttest::LogCapture log;
  rtcbase::InitZmtBase();
  RtThread* main = RtThread::mainThread();
  std::thread([] { rtcbase::UninitZmtBase(); }).join();
  EXPECT_TRUE(rtcbase::IsZmtBaseInited());
  EXPECT_EQ(RtThread::mainThread(), main);
  EXPECT_EQ(RtThread::Current(), main);
  EXPECT_EQ(log.count("rtcbase::UninitZmtBase: refused", rtcbase::LS_ERROR), 1);

  // A count above one may drop from any thread.
  rtcbase::InitZmtBase();
  std::thread([] { rtcbase::UninitZmtBase(); }).join();
  EXPECT_TRUE(rtcbase::IsZmtBaseInited());
  EXPECT_EQ(log.count("rtcbase::UninitZmtBase: refused"), 1);

  rtcbase::UninitZmtBase();
  EXPECT_FALSE(rtcbase::IsZmtBaseInited());
  EXPECT_EQ(RtThread::mainThread(), nullptr);
  EXPECT_EQ(RtThread::Current(), nullptr);
}

// Watches a thread's end from the closure that ends it.
struct EndWatch : sigslot::has_slots<> {
  void ended(RtThread*) {
    gone = true;
    goneInsideTheClosure = insideTheClosure;
  }
  bool insideTheClosure = false;
  bool gone = false;
  bool goneInsideTheClosure = false;
};

// The last stop, from a closure the application's pump runs on the main
// thread (an engine released from its listener), frees the main thread's
// object only once the pump has returned: the pump still stands on it while
// the closure returns. What was queued behind the closure is dropped, and the
// next start wraps the thread afresh. The program also poisons what it frees
// (tests/support/poisonfree).
TEST(BaseLibrary, LastStopFromInsideTheMainThreadsPumpLeavesThePumpStanding) {
  for (int nested = 0; nested < 2; ++nested) {
    SCOPED_TRACE(nested ? "inside a nested pump" : "inside the pump");
    rtcbase::InitZmtBase();
    RtThread* main = RtThread::mainThread();
    ASSERT_NE(main, nullptr);
    EndWatch watch;
    main->SignalThreadDestroyed.connect(&watch, &EndWatch::ended);
    rtcbase::RtAsyncInvoker inv;
    bool stopped = false;
    bool ranAfter = false;
    auto stop = [&] {
      watch.insideTheClosure = true;
      rtcbase::UninitZmtBase();
      stopped = true;
      EXPECT_EQ(RtThread::mainThread(), nullptr);
      EXPECT_FALSE(rtcbase::IsZmtBaseInited());
      watch.insideTheClosure = false;
    };
    auto queueStop = [&] {
      inv.DoInvoke(main, stop);
      inv.DoInvoke(main, [&] { ranAfter = true; });
    };
    if (nested) {
      inv.DoInvoke(main, [&] {
        queueStop();
        main->ProcessMessages(0);
        EXPECT_FALSE(watch.gone);  // the outer pump still stands on it
      });
    } else {
      queueStop();
    }
    main->ProcessMessages(0);
    watch.insideTheClosure = false;
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(ranAfter);
    EXPECT_TRUE(watch.gone);
    EXPECT_FALSE(watch.goneInsideTheClosure);
    EXPECT_EQ(RtThread::Current(), nullptr);

    rtcbase::InitZmtBase();
    ASSERT_NE(RtThread::mainThread(), nullptr);
    EXPECT_TRUE(RtThread::mainThread()->isCurrent());
    bool ranNext = false;
    inv.DoInvoke(RtThread::mainThread(), [&] { ranNext = true; });
    RtThread::mainThread()->ProcessMessages(0);
    EXPECT_TRUE(ranNext);
    rtcbase::UninitZmtBase();
  }
}

TEST(BaseLibrary, AMainLoopOfItsOwnRunsMainThreadWorkUnpumpedInOrder) {
  zmttest::LogCapture log;
  ASSERT_TRUE(rtcbase::InitZmtBaseWithMainLoop());
  EXPECT_FALSE(rtcbase::InitZmtBaseWithMainLoop());  // already running: nothing counted
  RtThread* main = RtThread::mainThread();
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(main->isCurrent());
  EXPECT_NE(RtThread::sdkThread(), nullptr);

  Recorder rec;
  for (uint32_t id = 1; id <= 5; ++id) main->Post(&rec, id);
  EXPECT_TRUE(zmttest::waitUntil([&] { return rec.size() == 5; }));  // nobody pumps
  EXPECT_EQ(rec.ids(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(rec.threads(), std::vector<RtThread*>(5, main));

  // The loop cannot end itself; any other thread may.
  main->Send([] {
    rtcbase::UninitZmtBase();
    return 0;
  });
  EXPECT_TRUE(rtcbase::IsZmtBaseInited());
  EXPECT_EQ(log.count("rtcbase::UninitZmtBase: refused", rtcbase::LS_ERROR), 1);
  rtcbase::UninitZmtBase();
  EXPECT_FALSE(rtcbase::IsZmtBaseInited());
  EXPECT_EQ(RtThread::mainThread(), nullptr);
}

// The library's own main loop stops before the SDK thread ends. A closure
// still queued on the loop (say, a handle's last reference, whose object is
// connected to the SDK thread's destroyed signal) then never runs beside that
// signal, which reaches the very objects the closure frees.
TEST(BaseLibrary, ItsOwnMainLoopRunsNothingWhileTheSdkThreadEnds) {
  ASSERT_TRUE(rtcbase::InitZmtBaseWithMainLoop());
  RtThread* main = RtThread::mainThread();
  RtThread* sdk = RtThread::sdkThread();
  ASSERT_NE(main, nullptr);
  ASSERT_NE(sdk, nullptr);

  struct SdkEndWatch : public sigslot::has_slots<> {
    RtThread* main = nullptr;
    rtcbase::RtAsyncInvoker* invoker = nullptr;
    std::atomic<bool> reported{false};
    std::atomic<bool> loopRanMeanwhile{false};
    void onDestroyed(RtThread*) {
      reported = true;
      // A loop still running serves this at once; a stopped one never does.
      invoker->DoInvoke(main, [this] { loopRanMeanwhile = true; });
      zmttest::waitUntil([this] { return loopRanMeanwhile.load(); }, 300, zmttest::sleepStep);
    }
  };
  rtcbase::RtAsyncInvoker invoker;
  SdkEndWatch watch;
  watch.main = main;
  watch.invoker = &invoker;
  sdk->SignalThreadDestroyed.connect(&watch, &SdkEndWatch::onDestroyed);

  rtcbase::UninitZmtBase();
  EXPECT_FALSE(rtcbase::IsZmtBaseInited());
  EXPECT_TRUE(watch.reported.load());
  EXPECT_FALSE(watch.loopRanMeanwhile.load()) << "the main loop ran a closure while the SDK thread was ending";
}


// ------------------------------------------------------------ the wake-up hook

// Work queued before the hook was set is announced when it is set: a program
// that sets its hook once its window is up, after the first listener call was
// queued, is woken for that call.
TEST(WakeupHook, SetWhileWorkIsQueuedItIsCalledAtOnce) {
  zmttest::BaseLibrary base;
  RtThread* main = RtThread::mainThread();
  rtcbase::RtAsyncInvoker inv;
  std::atomic<bool> ran{false};
  inv.DoInvoke(main, [&] { ran = true; });
  ASSERT_EQ(1u, main->pendingCount());
  std::atomic<int> wakeups{0};
  main->setWakeupHook([&] { ++wakeups; });
  EXPECT_EQ(1, wakeups.load()) << "the hook heard of the work already queued";
  // Nothing queued: setting a hook calls nothing.
  main->ProcessMessages(0);
  EXPECT_TRUE(ran.load());
  main->setWakeupHook([&] { wakeups += 10; });
  EXPECT_EQ(1, wakeups.load());
  main->setWakeupHook(nullptr);
}

// setWakeupHook returns once a call of the previous hook on another thread has
// ended, so what that hook uses may be freed then; a hook that replaces
// itself does not wait for itself.
TEST(WakeupHook, ReplacingItWaitsForACallUnderWayOnAnotherThread) {
  zmttest::Watchdog dog(60, "replacing a wake-up hook");
  zmttest::BaseLibrary base;
  RtThread* main = RtThread::mainThread();
  zmttest::Gate inHook;
  std::atomic<bool> hookReturned{false};
  main->setWakeupHook([&] {
    inHook.pass();
    hookReturned = true;
  });
  rtcbase::RtAsyncInvoker inv;
  std::thread poster([&] { inv.DoInvoke(main, [] {}); });
  ASSERT_TRUE(inHook.waitEntered());
  std::thread opener([&] {
    zmttest::letRealTimePass(100);
    inHook.open();
  });
  main->setWakeupHook(nullptr);
  EXPECT_TRUE(hookReturned.load()) << "setWakeupHook returned while the old hook ran";
  poster.join();
  opener.join();
  // A hook replacing itself from inside its own call returns at once.
  std::atomic<int> calls{0};
  main->setWakeupHook([&] {
    ++calls;
    main->setWakeupHook(nullptr);
  });
  std::thread second([&] { inv.DoInvoke(main, [] {}); });
  second.join();
  EXPECT_EQ(1, calls.load());
  main->ProcessMessages(0);
}

// A main thread that holds work nobody pumps says so, once, with what to do.
TEST(WakeupHook, WorkLeftUnpumpedIsNamedInOneWarning) {
  zmttest::Watchdog dog(60, "the unpumped warning");
  zmttest::LogCapture log;
  zmttest::BaseLibrary base;
  RtThread* main = RtThread::mainThread();
  rtcbase::RtAsyncInvoker inv;
  inv.DoInvoke(main, [] {});
  inv.DoInvoke(main, [] {});
  const char* kWhat = "which nobody pumps";
  ASSERT_TRUE(zmttest::waitUntil([&] { return log.count(kWhat, rtcbase::LS_WARNING) > 0; },
                                 RtThread::kUnpumpedWarnMs + 10000, zmttest::sleepStep))
      << "no warning for work left unpumped";
  EXPECT_TRUE(log.contains("ProcessMessages"));
  EXPECT_TRUE(log.contains("InitZmtBaseWithMainLoop"));
  inv.DoInvoke(main, [] {});
  zmttest::waitUntil([] { return false; }, 300, zmttest::sleepStep);
  EXPECT_EQ(1, log.count(kWhat, rtcbase::LS_WARNING)) << "one warning, not one a post";
  main->ProcessMessages(0);
}

// A pumped main thread is never warned about.
TEST(WakeupHook, PumpedWorkIsNotWarnedAbout) {
  zmttest::LogCapture log;
  zmttest::BaseLibrary base;
  RtThread* main = RtThread::mainThread();
  rtcbase::RtAsyncInvoker inv;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(RtThread::kUnpumpedWarnMs + 1500);
  while (std::chrono::steady_clock::now() < until) {
    inv.DoInvoke(main, [] {});
    main->ProcessMessages(20);
  }
  EXPECT_EQ(0, log.count("which nobody pumps"));
}

// A host that pumps often (a GUI's pump, a console loop) while listener calls
// keep arriving: however many posts follow a pump, the unpumped watch keeps at
// most one check waiting on the SDK thread, which is every room's work thread.
TEST(WakeupHook, PostsBetweenFrequentPumpsKeepOneUnpumpedCheckAtATime) {
  zmttest::LogCapture log;
  zmttest::BaseLibrary base;
  RtThread* main = RtThread::mainThread();
  RtThread* sdk = RtThread::sdkThread();
  ASSERT_NE(sdk, nullptr);
  const size_t sdkBefore = sdk->pendingCount();
  constexpr int kPosts = 3000;
  rtcbase::RtAsyncInvoker inv;
  std::atomic<int> ran{0};
  // A few calls ahead of the pump at most, so that nearly every pump is
  // followed by new posts, as with a listener call at a time.
  std::thread feeder([&] {
    for (int i = 0; i < kPosts; ++i) {
      while (i - ran.load() > 4) std::this_thread::yield();
      inv.DoInvoke(main, [&ran] { ++ran; });
    }
  });
  size_t most = 0;
  int pumps = 0;
  while (ran.load() < kPosts) {
    main->ProcessMessages(1);
    ++pumps;
    most = std::max(most, sdk->pendingCount());
  }
  feeder.join();
  EXPECT_LE(most, sdkBefore + 1) << "over " << pumps << " pumps";
  EXPECT_EQ(0, log.count("which nobody pumps"));
}

// ------------------------------------------------------------ render calls

// The one check of cross-thread waits: inside a render call a send to another
// thread is refused at once (-1, its function not run, an error line), even
// while that thread is busy; outside it the send waits and runs.
TEST(RenderWaitGuard, ASendInsideARenderCallIsRefusedAtOnce) {
  zmttest::Watchdog dog(60, "a send inside a render call");
  zmttest::LogCapture log;
  RtThread work;
  work.SetName("busy work");
  work.Start();
  zmttest::Gate busy;
  rtcbase::RtAsyncInvoker inv;
  inv.DoInvoke(&work, [&] { busy.pass(); });
  ASSERT_TRUE(busy.waitEntered());
  const int refusedBefore = rtcbase::RefusedRenderWaits();
  bool ran = false;
  int answer = 0;
  {
    rtcbase::RenderCallDepth()++;
    answer = work.Send([&] {
      ran = true;
      return 5;
    });
    rtcbase::RenderCallDepth()--;
  }
  EXPECT_EQ(-1, answer);
  EXPECT_FALSE(ran);
  EXPECT_EQ(refusedBefore + 1, rtcbase::RefusedRenderWaits());
  EXPECT_EQ(1, log.count("RtThread::Send to the thread \"busy work\" refused inside a render call", rtcbase::LS_ERROR));
  busy.open();
  EXPECT_EQ(5, work.Send([&] {
    ran = true;
    return 5;
  }));
  EXPECT_TRUE(ran);
  work.Stop();
}

}  // namespace
}  // namespace rtthread_test
