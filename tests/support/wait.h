#pragma once
// The one way tests wait for something another thread makes true.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "waitlimits.h"
#include "zmtbase/rtthread.h"

namespace zmttest {

// Waits (real time) until pred holds, up to timeoutMs (a plain build's: the
// wait lasts it times kWaitScale). Between checks it runs pump when given (a
// host event loop, such as Qt's), otherwise it pumps the base library's main
// thread when the caller is that thread (posted listener calls arrive
// there), otherwise it sleeps a millisecond.
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 5000,
                      const std::function<void()>& pump = nullptr) {
  const auto deadline = waitDeadline(timeoutMs);
  while (!pred()) {
    if (WaitClock::now() >= deadline) return pred();
    rtcbase::RtThread* main = rtcbase::RtThread::mainThread();
    if (pump) {
      pump();
    } else if (main && main->isCurrent()) {
      main->ProcessMessages(5);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

// A pump for waitUntil that leaves the main thread alone (for tests that look
// at what is queued there).
inline void sleepStep() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// Lets ms (a plain build's) of real time pass on this thread, pumping
// nothing: a moment for another thread to reach the step a test wants it in,
// or the window in which what must not happen would show.
inline void letRealTimePass(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(scaledMs(ms))); }

// Runs whatever is due on the main thread now, when the caller is that thread.
inline int pumpPending() {
  rtcbase::RtThread* main = rtcbase::RtThread::mainThread();
  return main && main->isCurrent() ? main->ProcessMessages(0) : 0;
}

// Aborts the test program when the guarded step blocks longer than its limit
// (a plain build's seconds; a deadlock would otherwise hang the test until
// CTest kills it).
class Watchdog {
 public:
  explicit Watchdog(int seconds, const char* what = "step") {
    const auto deadline = waitDeadline(seconds * 1000);
    thread_ = std::thread([this, deadline, what] {
      std::unique_lock<std::mutex> lk(mutex_);
      if (!cv_.wait_until(lk, deadline, [this] { return done_; })) {
        std::fprintf(stderr, "watchdog: %s blocked, aborting\n", what);
        std::abort();
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace zmttest
