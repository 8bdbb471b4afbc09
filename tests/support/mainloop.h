#pragma once
// Test helpers around the base library's main thread and clock.
#include <chrono>
#include <functional>

#include "zmtbase/rttime.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/zmtbase.h"

namespace zmttest {

// Pumps the main thread until pred holds or timeoutMs of real time passed.
inline bool pumpUntil(const std::function<bool()>& pred, int timeoutMs = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  rtcbase::RtThread* main = rtcbase::RtThread::mainThread();
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (main) main->ProcessMessages(10);
  }
  return true;
}

// Pumps whatever is due on the main thread now.
inline int pumpPending() {
  rtcbase::RtThread* main = rtcbase::RtThread::mainThread();
  return main ? main->ProcessMessages(0) : 0;
}

// Starts the base library on the test thread for the lifetime of the object.
class BaseLibrary {
 public:
  BaseLibrary() { rtcbase::InitZmtBase(); }
  ~BaseLibrary() { rtcbase::UninitZmtBase(); }
};

// Installs a manual clock for the lifetime of the object.
class ManualClockScope {
 public:
  explicit ManualClockScope(int64_t startMs = 1000000) : clock_(startMs) { rtcbase::SetClock(&clock_); }
  ~ManualClockScope() { rtcbase::SetClock(nullptr); }
  rtcbase::ManualClock& clock() { return clock_; }
  void advanceMs(int64_t ms) { clock_.AdvanceMs(ms); }

 private:
  rtcbase::ManualClock clock_;
};

}  // namespace zmttest
