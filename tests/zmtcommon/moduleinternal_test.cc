/*
 * Exercises how a module binds to its main, work and signal threads and how a listener call gets
 * from a poster to the listener. A post queues the call for the signal thread, with its own copy
 * of the arguments, and the poster goes on without waiting for it. Without a listener or a signal
 * thread the post leaves nothing behind. Unbinding drops what is still queued but does not wait
 * for a call already running, so a listener may itself wait for the unbinding. Where the signal
 * thread is the main thread, queued calls run only when the test pumps it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logcapture.h"
#include "mainloop.h"
#include "recorder.h"
#include "zmtcommon/moduleinternal.h"

using rtcbase::RtThread;

namespace {

class IListener {
 public:
  virtual ~IListener() = default;
  virtual void onResult(int result, std::string text) = 0;
};

// The thread is noted inside the call, so a test can tell where the listener ran as well as what
// it was given.
struct Call {
  int result = 0;
  std::string text;
  std::thread::id thread;
};

class Recorder : public IListener, public zmttest::Recorder<Call> {
 public:
  void onResult(int result, std::string text) override { add({result, text, std::this_thread::get_id()}); }
};

// A module with one listener and one poster, as every engine object has.
class Module : public rtcimp::ModuleInternal {
 public:
  void setListener(IListener* l) {
    CritScope scope(m_lock);
    m_listener = l;
  }
  void CallBack_onResult(int result, const std::string& text) {
    postCallback("Module::CallBack_onResult", m_listener, &IListener::onResult, result, text);
  }
  using ModuleInternal::postTo;

 private:
  // Not owned: a listener has to outlive the calls posted to it, so the tests that deliver calls
  // declare it before the module.
  IListener* m_listener = nullptr;
};

class ModuleInternalTest : public ::testing::Test {
 protected:
  // A fixture member, so it is built before the modules and threads of a test body and destroyed
  // after them.
  zmttest::BaseLibrary base_;
};

TEST_F(ModuleInternalTest, NullThreadsBindToTheMainThreadAndStartNothing) {
  Module m;
  EXPECT_FALSE(m.isModuleInited());
  m.initModule(nullptr, nullptr);
  EXPECT_TRUE(m.isModuleInited());
  EXPECT_EQ(m.mainThread(), RtThread::mainThread());
  EXPECT_EQ(m.workThread(), RtThread::mainThread());
  EXPECT_EQ(m.signalThread(), RtThread::mainThread());
}

TEST_F(ModuleInternalTest, StartsGivenThreadsAndIgnoresASecondInit) {
  RtThread work, signal;
  Module m;
  m.initModule(&work, &signal);
  EXPECT_TRUE(work.IsRunning());
  EXPECT_TRUE(signal.IsRunning());
  RtThread other;
  // Ignored as a whole: the work thread stays &work and other is not even started. Only after
  // uninitModule does the same call bind.
  m.initModule(&other, &other);
  EXPECT_EQ(m.workThread(), &work);
  EXPECT_FALSE(other.IsRunning());
  m.uninitModule();
  EXPECT_FALSE(m.isModuleInited());
  m.initModule(&other, nullptr);
  EXPECT_EQ(m.workThread(), &other);
}

TEST_F(ModuleInternalTest, SetWorkThreadCountsAsInitialised) {
  RtThread work;
  Module m;
  // A null work thread leaves the module uninitialised, while a real one counts as a binding. The
  // initModule that follows is then refused, which is why the signal thread stays null and work is
  // not started.
  m.setWorkThread(nullptr);
  EXPECT_FALSE(m.isModuleInited());
  m.setWorkThread(&work);
  m.initModule(nullptr, nullptr);
  EXPECT_EQ(m.signalThread(), nullptr);
  EXPECT_FALSE(work.IsRunning());
}

TEST_F(ModuleInternalTest, CallbackRunsOnceOnSignalThreadWithCopiedArguments) {
  Recorder rec;
  Module m;
  m.initModule(RtThread::sdkThread(), nullptr);
  m.setListener(&rec);
  RtThread::sdkThread()->Send([&] {
    std::string text = "copied";
    m.CallBack_onResult(7, text);
    // Changed after the post but before the call runs, so a call holding a reference would deliver
    // "changed".
    text = "changed";
    return 0;
  });
  // Send has returned, yet nothing was heard: the call waits on the main thread, which this test
  // has not pumped so far.
  EXPECT_EQ(rec.size(), 0u);
  EXPECT_TRUE(rec.waitCount(1));
  // Gives a duplicate the chance to arrive before the count is taken.
  zmttest::pumpPending();
  const std::vector<Call> calls = rec.all();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].result, 7);
  EXPECT_EQ(calls[0].text, "copied");
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
}

TEST_F(ModuleInternalTest, CallbackLogsPosterAndArguments) {
  zmttest::LogCapture log;
  Recorder rec;
  Module m;
  m.initModule(nullptr, nullptr);
  m.setListener(&rec);
  m.CallBack_onResult(1015, "state");
  // The main thread has not been pumped, so the line comes from the post and not from the
  // delivery.
  EXPECT_TRUE(log.contains("Module::CallBack_onResult listener="));
  EXPECT_TRUE(log.contains(", 1015, state"));
}

TEST_F(ModuleInternalTest, PendingCallbackNeverRunsAfterUninit) {
  Recorder rec;
  Module m;
  m.initModule(RtThread::sdkThread(), nullptr);
  m.setListener(&rec);
  m.CallBack_onResult(1, "queued");
  m.uninitModule();
  zmttest::pumpPending();
  EXPECT_EQ(rec.size(), 0u);
}

TEST_F(ModuleInternalTest, NothingIsPostedWithoutListenerOrSignalThread) {
  Module m;
  m.initModule(nullptr, nullptr);
  m.CallBack_onResult(1, "no listener");
  // The pending count tells a call that was never queued from one that was queued and dropped
  // later.
  EXPECT_EQ(RtThread::mainThread()->pendingCount(), 0u);
  Module unbound;
  Recorder rec;
  unbound.setListener(&rec);
  // An uninitialised module does not fall back to the main thread; that fallback belongs to
  // initModule with null threads.
  unbound.CallBack_onResult(2, "no thread");
  EXPECT_EQ(RtThread::mainThread()->pendingCount(), 0u);
}

TEST_F(ModuleInternalTest, DestroyedSignalThreadIsForgottenAndLaterPostsAreSilent) {
  Recorder rec;
  Module m;
  RtThread work;
  auto* signal = new RtThread();
  m.initModule(&work, signal);
  m.setListener(&rec);
  // The module is told through the thread's destruction signal and clears only the pointer to that
  // thread. The others stay and it still counts as initialised.
  delete signal;
  EXPECT_EQ(m.signalThread(), nullptr);
  EXPECT_EQ(m.workThread(), &work);
  EXPECT_EQ(m.mainThread(), RtThread::mainThread());
  EXPECT_TRUE(m.isModuleInited());

  // Posted nowhere: no thread the module still knows holds it.
  m.CallBack_onResult(3, "lost");
  EXPECT_EQ(RtThread::mainThread()->pendingCount(), 0u);
  EXPECT_EQ(work.pendingCount(), 0u);
  EXPECT_EQ(RtThread::sdkThread()->pendingCount(), 0u);

  // The same post reaches a signal thread set afterwards.
  RtThread next;
  next.Start();
  m.setSignalThread(&next);
  m.CallBack_onResult(4, "found");
  const Call got = rec.waitNth(1);
  EXPECT_EQ(got.result, 4);
  // One call, not two: the lost one was not kept for the next signal thread.
  EXPECT_EQ(rec.size(), 1u);
  m.uninitModule();
}

// A thread that is both the work and the signal thread is watched once. The
// unbinding keeps watching the signal thread (the outcomes still owed go
// there, postOutcome); the module's end lets it go.
TEST_F(ModuleInternalTest, SharedWorkAndSignalThreadIsWatchedOnceUntilTheModuleEnds) {
  // Outlives the inner block so that its connections can still be counted once the module is gone.
  RtThread shared;
  {
    Module m;
    m.initModule(&shared, &shared);
    EXPECT_EQ(shared.SignalThreadDestroyed.connection_count(), 1);
    m.uninitModule();
    EXPECT_EQ(shared.SignalThreadDestroyed.connection_count(), 1);
    // The signal thread now becomes the main thread and shared is only the work thread. The count
    // stays 1: the watch kept through the unbinding is neither doubled nor lost.
    m.initModule(&shared, nullptr);
    EXPECT_EQ(shared.SignalThreadDestroyed.connection_count(), 1);
  }
  EXPECT_EQ(shared.SignalThreadDestroyed.connection_count(), 0);
}

// Joins pointers and texts the way the log prints them.
template <class... Parts>
std::string text(const Parts&... parts) {
  std::ostringstream os;
  (os << ... << parts);
  return os.str();
}

TEST_F(ModuleInternalTest, LifecycleLinesAtInfo) {
  zmttest::LogCapture log;
  RtThread work;
  auto* signal = new RtThread();
  auto m = std::make_unique<Module>();
  // The log prints the address of the base part. It is taken now because the destructor's line is
  // checked after the module is gone.
  const void* self = static_cast<rtcimp::ModuleInternal*>(m.get());
  const std::string lines[] = {
      text("rtcimp::ModuleInternal::ModuleInternal this=", self),
      text("rtcimp::ModuleInternal::initModule sdk threads: mainThread=",
           static_cast<const void*>(RtThread::mainThread()), ",workThread=", static_cast<const void*>(&work),
           ",signalThread=", static_cast<const void*>(signal), " this=", self),
      text("rtcimp::ModuleInternal::OnThreadDestroyedSignal destroyedThread=", static_cast<const void*>(signal),
           " this=", self),
      text("rtcimp::ModuleInternal::uninitModule this=", self),
      text("rtcimp::ModuleInternal::~ModuleInternal this=", self),
  };
  m->initModule(&work, signal);
  m->initModule(&work, signal);  // already initialised: no second line
  delete signal;
  m->uninitModule();
  m.reset();
  for (const auto& line : lines) EXPECT_EQ(log.count(line, rtcbase::LS_INFO), 1) << line;
  // Searched without the arguments, so a second init line in any wording would be counted too.
  EXPECT_EQ(log.count("rtcimp::ModuleInternal::initModule"), 1);
}

// A listener whose call blocks until released.
class FunctionListener : public IListener {
 public:
  explicit FunctionListener(std::function<void(int, const std::string&)> fn) : fn_(std::move(fn)) {}
  void onResult(int result, std::string text) override {
    fn_(result, text);
    // Counted after the function returns, so a test that sees 1 knows that everything the function
    // waited for has ended.
    ++calls;
  }
  std::atomic<int> calls{0};

 private:
  std::function<void(int, const std::string&)> fn_;
};

class BlockingListener : public IListener {
 public:
  explicit BlockingListener(zmttest::Recorder<std::string>* order) : order_(order) {}
  void onResult(int, std::string) override {
    // Set before blocking, which lets a test know that the call is running and no longer merely
    // queued.
    entered = true;
    released_.wait();
    order_->add("call done");
  }
  // May be called once: a second set_value on the promise throws.
  void release() { release_.set_value(); }
  std::atomic<bool> entered{false};

 private:
  zmttest::Recorder<std::string>* order_;
  std::promise<void> release_;
  // Must stay below release_, since members are initialised in declaration order and this one
  // takes its future from it.
  std::shared_future<void> released_ = release_.get_future().share();
};

// Listener calls are never waited for: uninit returns while one runs, and
// drops those still queued.
TEST_F(ModuleInternalTest, UninitDropsQueuedListenerCallsWithoutWaitingForARunningOne) {
  zmttest::Watchdog dog(30, "uninitModule");
  zmttest::Recorder<std::string> order;
  BlockingListener listener(&order);
  RtThread signal;
  signal.Start();
  Module m;
  m.initModule(RtThread::sdkThread(), &signal);
  m.setListener(&listener);
  m.CallBack_onResult(1, "blocks");
  m.CallBack_onResult(2, "queued behind it");
  ASSERT_TRUE(zmttest::waitUntil([&] { return listener.entered.load(); }));
  // The running call is released only further down, so an uninit that waited for it would hang
  // here until the watchdog steps in.
  m.uninitModule();
  order.add("uninit returned");
  listener.release();
  // The queued call would run right after the first one.
  std::atomic<bool> drained{false};
  // Queued on the same thread behind the second call. Once the probe has run, a second call that
  // had survived would have added another "call done".
  rtcbase::RtAsyncInvoker probe;
  probe.DoInvoke(&signal, [&drained] { drained = true; });
  ASSERT_TRUE(zmttest::waitUntil([&] { return drained.load(); }));
  EXPECT_EQ(order.all(), (std::vector<std::string>{"uninit returned", "call done"}));
}

// A listener that tears its module down from another thread and waits for
// that inside its own call (a room listener calling leave, which runs on the
// work thread and uninitialises the modules).
TEST_F(ModuleInternalTest, ListenerMayWaitForAnUninitOnAnotherThreadInsideItsCall) {
  zmttest::Watchdog dog(30, "uninit from inside a listener call");
  RtThread signal;
  signal.Start();
  Module m;
  FunctionListener listener([&m](int, const std::string&) {
    // The call stays on the signal thread until the other thread has finished uninitModule. If
    // that waited for running listener calls, each would wait for the other for ever.
    std::thread work([&m] { m.uninitModule(); });
    work.join();
  });
  m.initModule(RtThread::sdkThread(), &signal);
  m.setListener(&listener);
  m.CallBack_onResult(1, "leave");
  ASSERT_TRUE(zmttest::waitUntil([&] { return listener.calls.load() == 1; }));
  EXPECT_FALSE(m.isModuleInited());
}

// Posters race a module that binds and forgets its threads (the sanitizer
// build sees any unguarded thread pointer).
TEST_F(ModuleInternalTest, PostersRaceInitAndUninit) {
  zmttest::Watchdog dog(60, "init and uninit race");
  Recorder rec;
  RtThread work, signal;
  Module m;
  m.setListener(&rec);
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  for (int i = 0; i < 3; ++i) {
    // Depending on the moment, a post finds a bound signal thread or none; both must be harmless
    // while the pointers change underneath.
    posters.emplace_back([&] {
      while (!stop.load()) m.CallBack_onResult(1, "x");
    });
  }
  for (int round = 0; round < 200; ++round) {
    m.initModule(&work, &signal);
    m.uninitModule();
  }
  stop = true;
  // Joined before the last uninit, so no new post can slip in between it and the count.
  for (auto& t : posters) t.join();
  m.uninitModule();
  const size_t got = rec.size();
  // Send returns once the signal thread has run the empty call, giving a leftover call time to
  // show.
  signal.Send([] { return 0; });
  EXPECT_EQ(rec.size(), got);  // nothing arrives after the last uninit
}

TEST_F(ModuleInternalTest, ManyPostersFromManyThreads) {
  Recorder rec;
  Module m;
  m.initModule(RtThread::sdkThread(), nullptr);
  m.setListener(&rec);
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&m, i] {
      // Four threads post 25 calls each, 100 in all, with distinct results: thread 3 posts 300 to
      // 324. Only their number is checked, not their order.
      for (int k = 0; k < 25; ++k) m.CallBack_onResult(i * 100 + k, "x");
    });
  }
  for (auto& t : posters) t.join();
  EXPECT_TRUE(rec.waitCount(100));
}

}  // namespace
