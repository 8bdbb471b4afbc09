#include "zmtbase/zmtbase.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "baselibrary.h"
#include "runtime/releasework.h"
#include "runtime/threadstarter.h"
#include "screen/x11display.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"

namespace rtcbase {

namespace {
std::mutex g_init_mutex;
int g_init_count = 0;
std::unique_ptr<RtThread> g_main;
std::unique_ptr<RtThread> g_sdk;  // made only when no SDK thread was installed
}  // namespace

namespace {

// The first start, under g_init_mutex: main becomes the main thread.
void startLocked(std::unique_ptr<RtThread> main) {
  g_main = std::move(main);
  SetMainThreadInternal(g_main.get());
  if (!RtThread::sdkThread()) {
    g_sdk.reset(new RtThread());
    g_sdk->SetName("zmt sdk thread");
    g_sdk->Start();
    RtThread::setSdkThread(g_sdk.get());
  }
  // Made here, so that no release is the first to need it, nor an end or a
  // media session's thread the first to need a thread's starter or reaper.
  StartReleaseThread();
  StartThreadStarterAndReaper();
}

}  // namespace

int InitZmtBase() {
  std::lock_guard<std::mutex> g(g_init_mutex);
  if (g_init_count++ > 0) return 0;
  startLocked(RtThread::WrapCurrent("zmt main thread"));
  return 0;
}

bool InitZmtBaseWithMainLoop() {
  std::lock_guard<std::mutex> g(g_init_mutex);
  if (g_init_count > 0) return false;
  std::unique_ptr<RtThread> main(new RtThread());
  main->SetName("zmt main loop");
  main->Start();
  ++g_init_count;
  startLocked(std::move(main));
  return true;
}

void UninitZmtBase() {
  std::unique_ptr<RtThread> sdk;
  std::unique_ptr<RtThread> main;
  bool refused = false;
  {
    std::lock_guard<std::mutex> g(g_init_mutex);
    if (g_init_count == 0) return;
    // The main thread belongs to the thread that wrapped it; destroyed from
    // another, it would leave that thread pointing at a dead object.
    // A main loop of the library's own cannot join itself; any other thread
    // may end it.
    refused = g_init_count == 1 && g_main &&
              (g_main->wrapped_ ? g_main->bound_id_ != std::this_thread::get_id() : g_main->isCurrent());
    if (!refused) {
      if (--g_init_count > 0) return;
      ReplaceSdkThreadInternal(g_sdk.get(), nullptr);
      sdk = std::move(g_sdk);
      main = std::move(g_main);
    }
  }
  if (refused) {
    ZMT_LOG(LS_ERROR) << "rtcbase::UninitZmtBase: refused off the thread that started the base library";
    return;
  }
  // The library's own main loop stops first: what it still has queued (a
  // handle's last reference, say) is dropped with it later, and never runs
  // beside the SDK thread's end, whose destroyed signal reaches the objects
  // such a closure frees.
  if (main && !main->wrapped_) main->Stop();
  {
    // Before the threads end: what the release thread frees (a cloud service
    // that an uninit made inside a callback let go of, say) still hears their
    // destroyed signal until its delete has run, so no delete may overlap
    // their end. A released object waiting out its grace is not waited for:
    // its free waits until the threads have ended. The caller serves the sends made to it meanwhile, as a
    // synchronous send's caller does.
    PauseGraceFrees();
    RtThread* me = RtThread::Current();
    std::mutex localMutex;
    std::condition_variable localCv;
    std::mutex& mutex = me ? me->mutex_ : localMutex;
    std::condition_variable& cv = me ? me->cv_ : localCv;
    ReleaseWorkWait wait(&mutex, &cv);
    if (!wait.finished()) {
      ZMT_LOG(LS_INFO) << "rtcbase::UninitZmtBase: waits for " << wait.waitedFor()
                       << " work(s) of the release thread";
      std::unique_lock<std::mutex> lk(mutex);
      while (!wait.finished()) {
        if (me && me->runOne(lk, true)) continue;
        cv.wait(lk);
      }
    }
  }
  sdk.reset();
  // Stopped from a closure the application's pump of this thread runs, the
  // object outlives that pump step.
  if (main && main->wrapped_) {
    RtThread::ReleaseWrapped(std::move(main));
  } else {
    main.reset();
  }
  ResumeGraceFrees();
  // The connection kept to the X server goes with the library; a use after
  // this (or after a new start) opens one again.
  rtcimp::CloseKeptX11Display();
}

bool IsZmtBaseInited() {
  std::lock_guard<std::mutex> g(g_init_mutex);
  return g_init_count > 0;
}

void SdkThreadDestroyedInternal(RtThread* t) {
  std::lock_guard<std::mutex> g(g_init_mutex);
  ReplaceSdkThreadInternal(t, g_sdk.get() == t ? nullptr : g_sdk.get());
}

}  // namespace rtcbase
