// The engine's threads in the application's order of calls: dedicated threads
// from rtcimp::InitializeThread, then init, with no base library started
// beforehand.
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "enginetest.h"
#include "proctasks.h"
#include "zmtbase/sigslot.h"
#include "zmtbase/zmtbase.h"

namespace enginetest {
namespace {

using rtcbase::RtThread;

using zmttest::ThreadsNamed;

// Waits (real time) until the threads of that name have ended.
bool threadsGone(const std::string& name) {
  return zmttest::waitUntil([&] { return ThreadsNamed(name) == 0; }, 5000, zmttest::sleepStep);
}

// Releases the engine from inside its init's answer.
struct ReleasingListener : EngineListener {
  void onInitResult(int result) override {
    EngineListener::onInitResult(result);
    IZMTEngine::Instance()->release();
    released = true;
  }
  std::atomic<bool> released{false};
};

class EngineThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(rtcbase::IsZmtBaseInited());
    service.addKey(kAccessKey, kSecretKey);
  }
  void TearDown() override {
    if (engine) engine->release();
    engine = nullptr;
    EXPECT_FALSE(rtcbase::IsZmtBaseInited());
  }

  rtcimp::ZMTEngineImp* imp() const { return static_cast<rtcimp::ZMTEngineImp*>(engine); }
  int initKeyRoad() { return engine->init(&listener, service.url(), kAccessKey, kSecretKey); }

  zmtserver::ConfService service;
  EngineListener listener;
  IZMTEngine* engine = nullptr;
};

TEST_F(EngineThreadsTest, ApplicationOrderLeavesOneSdkThreadAndReportsOnTheSignalThread) {
  EXPECT_EQ(0, rtcimp::InitializeThread(true, true));
  engine = IZMTEngine::Instance();
  ASSERT_EQ(0, initKeyRoad());
  // Nobody pumps the main thread: the call comes on the engine's signal thread.
  ASSERT_TRUE(waitUnpumped([this] { return listener.count("onInitResult") >= 1; }));
  const EngineCall call = listener.calls("onInitResult")[0];
  EXPECT_EQ(0, call.result);
  EXPECT_EQ("zmtengine_signalthread", call.threadName);

  RtThread* sdk = RtThread::sdkThread();
  ASSERT_NE(nullptr, sdk);
  EXPECT_EQ("zmtengine_workthread", sdk->name());
  EXPECT_EQ(sdk, imp()->workThread());
  EXPECT_EQ("zmtengine_signalthread", imp()->signalThread()->name());
  ASSERT_NE(nullptr, RtThread::mainThread());
  EXPECT_EQ(RtThread::mainThread(), imp()->mainThread());
  EXPECT_TRUE(RtThread::mainThread()->isCurrent());

  EXPECT_EQ(1, ThreadsNamed("zmtengine_workthread"));
  EXPECT_EQ(1, ThreadsNamed("zmtengine_signalthread"));
  EXPECT_EQ(0, ThreadsNamed("zmt sdk thread"));
}

TEST_F(EngineThreadsTest, UninitFreesTheDedicatedThreadsAndTheNextInitUsesTheBaseLibrarys) {
  EXPECT_EQ(0, rtcimp::InitializeThread(true, true));
  engine = IZMTEngine::Instance();
  ASSERT_EQ(0, initKeyRoad());
  ASSERT_TRUE(waitUnpumped([this] { return listener.count("onInitResult") >= 1; }));
  EXPECT_EQ(0, engine->uninit());
  EXPECT_TRUE(threadsGone("zmtengine_workthread"));
  EXPECT_TRUE(threadsGone("zmtengine_signalthread"));
  EXPECT_EQ(nullptr, RtThread::sdkThread());
  EXPECT_EQ(nullptr, RtThread::mainThread());
  EXPECT_FALSE(rtcbase::IsZmtBaseInited());
  EXPECT_EQ(nullptr, imp()->workThread());

  listener.clear();
  ASSERT_EQ(0, initKeyRoad());
  const EngineCall call = listener.waitCall(1, "onInitResult");  // pumped here: the main thread
  EXPECT_EQ(0, call.result);
  EXPECT_EQ(std::this_thread::get_id(), call.thread);
  ASSERT_NE(nullptr, RtThread::sdkThread());
  EXPECT_EQ("zmt sdk thread", RtThread::sdkThread()->name());
  EXPECT_EQ(RtThread::sdkThread(), imp()->workThread());
  EXPECT_EQ(RtThread::mainThread(), imp()->signalThread());
  EXPECT_EQ(1, ThreadsNamed("zmt sdk thread"));
}

TEST_F(EngineThreadsTest, ReleaseWithoutInitFreesTheDedicatedThreads) {
  EXPECT_EQ(0, rtcimp::InitializeThread(true, true));
  EXPECT_EQ(0, rtcimp::InitializeThread(true, true));  // the threads made first are kept
  EXPECT_EQ(1, ThreadsNamed("zmtengine_workthread"));
  EXPECT_EQ(1, ThreadsNamed("zmtengine_signalthread"));
  IZMTEngine::Instance()->release();
  EXPECT_TRUE(threadsGone("zmtengine_workthread"));
  EXPECT_TRUE(threadsGone("zmtengine_signalthread"));
  EXPECT_EQ(nullptr, RtThread::sdkThread());
}

TEST_F(EngineThreadsTest, OnlyASignalThreadLeavesTheBaseLibrarysWorkThread) {
  EXPECT_EQ(0, rtcimp::InitializeThread(false, true));
  engine = IZMTEngine::Instance();
  ASSERT_EQ(0, initKeyRoad());
  ASSERT_TRUE(waitUnpumped([this] { return listener.count("onInitResult") >= 1; }));
  EXPECT_EQ("zmtengine_signalthread", listener.calls("onInitResult")[0].threadName);
  EXPECT_EQ("zmt sdk thread", imp()->workThread()->name());
  EXPECT_EQ(RtThread::sdkThread(), imp()->workThread());
}

TEST_F(EngineThreadsTest, InitializeThreadOnAWorkingEngineIsRefused) {
  engine = IZMTEngine::Instance();
  ASSERT_EQ(0, initKeyRoad());
  ASSERT_TRUE(listener.waitCall(1, "onInitResult").result == 0);
  zmttest::LogCapture log;
  EXPECT_EQ(1015, rtcimp::InitializeThread(true, true));
  EXPECT_EQ(0, ThreadsNamed("zmtengine_workthread"));
  EXPECT_EQ(0, ThreadsNamed("zmtengine_signalthread"));
  EXPECT_EQ("zmt sdk thread", RtThread::sdkThread()->name());
  EXPECT_TRUE(log.contains("InitializeThread Failed: "));
}

// An application that releases the engine from inside its listener, on the
// dedicated signal thread: the thread the call runs on is freed once the call
// has returned, and the base library, started on the test thread, refuses to
// stop from there.
TEST_F(EngineThreadsTest, ReleaseFromInsideTheListenerOnTheSignalThread) {
  zmttest::Watchdog dog(30, "release inside the listener");
  ReleasingListener releasing;
  EXPECT_EQ(0, rtcimp::InitializeThread(true, true));
  zmttest::LogCapture log;
  ASSERT_EQ(0, IZMTEngine::Instance()->init(&releasing, service.url(), kAccessKey, kSecretKey));
  ASSERT_TRUE(waitUnpumped([&] { return releasing.released.load(); }));
  EXPECT_TRUE(threadsGone("zmtengine_workthread"));
  EXPECT_TRUE(threadsGone("zmtengine_signalthread"));
  EXPECT_TRUE(log.contains("rtcbase::UninitZmtBase: refused"));
  EXPECT_TRUE(rtcbase::IsZmtBaseInited());
  rtcbase::UninitZmtBase();  // the starting thread stops it
}

// The same release, with its turn run by another thread: an uninit the
// application decides right after it on a thread of its own runs the turns
// queued before its own. The signal thread the release was made on waits
// for that turn; the turn must not wait for that thread's end.
TEST_F(EngineThreadsTest, AReleaseInsideTheListenerWhoseTurnAnotherThreadRuns) {
  zmttest::Watchdog dog(30, "a release inside the listener run by another thread");
  ReleasingListener releasing;
  std::thread other;
  std::atomic<bool> otherReturned{false};
  rtcimp::ZMTEngineImp::setDecidedHook([&](const char* what) {
    if (std::string(what) != "release" || other.joinable()) return;
    // Still on the signal thread, before the release waits for its turn.
    other = std::thread([&] {
      IZMTEngine::Instance()->uninit();
      otherReturned = true;
    });
    // That uninit returns only once this listener call has (no listener call
    // runs after it): the release's turn has run there once the engine's
    // work thread is gone.
    threadsGone("zmtengine_workthread");
  });
  EXPECT_EQ(0, rtcimp::InitializeThread(true, true));
  ASSERT_EQ(0, IZMTEngine::Instance()->init(&releasing, service.url(), kAccessKey, kSecretKey));
  ASSERT_TRUE(waitUnpumped([&] { return releasing.released.load(); }));
  rtcimp::ZMTEngineImp::setDecidedHook(nullptr);
  ASSERT_TRUE(other.joinable());
  other.join();
  EXPECT_TRUE(otherReturned);
  EXPECT_TRUE(threadsGone("zmtengine_workthread"));
  EXPECT_TRUE(threadsGone("zmtengine_signalthread"));
  IZMTEngine::Instance()->release();
  if (rtcbase::IsZmtBaseInited()) rtcbase::UninitZmtBase();
}

// The engine's turns may run side by side: an uninit made on another thread
// while an init has begun (held there until that uninit has returned) ends
// that init and gives back only what the init took. The base library the
// application started with a main loop of its own keeps it (the library's
// stop and a restart on the init's thread would leave the listener calls on
// a thread nobody pumps), and the next init answers there.
TEST_F(EngineThreadsTest, AnUninitBesideABegunInitLeavesTheApplicationsMainLoop) {
  zmttest::Watchdog dog(30, "an uninit beside an init");
  ASSERT_TRUE(rtcbase::InitZmtBaseWithMainLoop());
  RtThread* const mainLoop = RtThread::mainThread();
  ASSERT_NE(nullptr, mainLoop);
  engine = IZMTEngine::Instance();
  std::atomic<bool> uninitReturned{false};
  bool fired = false;
  std::thread beside;
  rtcimp::ZMTEngineImp::setInitStartedHook([&] {
    if (std::exchange(fired, true)) return;
    beside = std::thread([&] {
      engine->uninit();
      uninitReturned = true;
    });
    zmttest::waitUntil([&] { return uninitReturned.load(); }, 5000, zmttest::sleepStep);
  });
  initKeyRoad();  // ended by the uninit beside it: whatever it answers
  rtcimp::ZMTEngineImp::setInitStartedHook(nullptr);
  ASSERT_TRUE(fired);
  beside.join();
  EXPECT_TRUE(uninitReturned.load());
  EXPECT_EQ(mainLoop, RtThread::mainThread()) << "the base library stopped and restarted on the init's thread";
  EXPECT_TRUE(rtcbase::IsZmtBaseInited());

  EXPECT_EQ(0, engine->uninit());
  listener.clear();
  ASSERT_EQ(0, initKeyRoad());
  ASSERT_TRUE(waitUnpumped([this] { return listener.count("onInitResult") >= 1; }));
  const EngineCall call = listener.calls("onInitResult")[0];
  EXPECT_EQ(0, call.result);
  EXPECT_EQ("zmt main loop", call.threadName);
  engine->release();
  engine = nullptr;
  EXPECT_EQ(mainLoop, RtThread::mainThread());
  rtcbase::UninitZmtBase();  // the application's start
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

// The common way out after an init: release (or uninit) from inside
// onInitResult on the default signal thread, the main thread the application
// pumps. The engine started the base library, so that call stops it and lets
// the main thread's object go while the pump runs the call: the object ends
// with the pump step, after the call (the program also poisons what it
// frees), and a new engine works on the same thread.
TEST_F(EngineThreadsTest, ReleaseOrUninitFromOnInitResultOnThePumpedMainThread) {
  struct Case {
    const char* name;
    bool release;
  };
  for (const Case& c : {Case{"release", true}, Case{"uninit", false}}) {
    SCOPED_TRACE(c.name);
    struct Leaving : EngineListener {
      void onInitResult(int result) override {
        EngineListener::onInitResult(result);
        inside = true;
        if (release) {
          IZMTEngine::Instance()->release();
        } else {
          IZMTEngine::Instance()->uninit();
        }
        inside = false;
        left = true;
      }
      bool release = false;
      bool inside = false;
      bool left = false;
    } leaving;
    struct EndWatch : sigslot::has_slots<> {
      void ended(RtThread*) {
        gone = true;
        goneInside = leaving->inside;
      }
      const Leaving* leaving = nullptr;
      bool gone = false;
      bool goneInside = false;
    } watch;
    watch.leaving = &leaving;
    leaving.release = c.release;
    engine = IZMTEngine::Instance();
    ASSERT_EQ(0, engine->init(&leaving, service.url(), kAccessKey, kSecretKey));
    RtThread* main = RtThread::mainThread();
    ASSERT_NE(nullptr, main);
    ASSERT_TRUE(main->isCurrent());
    main->SignalThreadDestroyed.connect(&watch, &EndWatch::ended);
    const auto deadline = zmttest::waitDeadline(5000);
    while (!leaving.left && zmttest::WaitClock::now() < deadline) main->ProcessMessages(1);
    ASSERT_TRUE(leaving.left);
    // The main thread's object ended after the listener call, with the pump.
    EXPECT_TRUE(watch.gone);
    EXPECT_FALSE(watch.goneInside);
    EXPECT_FALSE(rtcbase::IsZmtBaseInited());
    EXPECT_EQ(nullptr, RtThread::mainThread());
    EXPECT_EQ(nullptr, RtThread::Current());
    if (c.release) engine = nullptr;

    // The next init starts the base library on this thread afresh.
    listener.clear();
    engine = IZMTEngine::Instance();
    ASSERT_EQ(0, initKeyRoad());
    EXPECT_EQ(0, listener.waitCall(1, "onInitResult").result);
    EXPECT_TRUE(RtThread::mainThread()->isCurrent());
    engine->release();
    engine = nullptr;
  }
}

}  // namespace
}  // namespace enginetest
