#pragma once
// Test helpers around the base library's main thread and clock.
#include <atomic>
#include <cstdint>

#include "wait.h"
#include "zmtbase/aftercallbacks.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/testclock.h"
#include "zmtbase/zmtbase.h"

namespace zmttest {

// Pumps the main thread until everything queued on it before the call has run.
inline bool drainMainThread() {
  std::atomic<bool> done{false};  // set on the main thread, read here
  rtcbase::RtAsyncInvoker invoker;
  invoker.DoInvoke(rtcbase::RtThread::mainThread(), [&done] { done = true; });
  return waitUntil([&done] { return done.load(); });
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
  // Moves time past the grace of the released objects' memory and waits
  // until the release thread has freed every one of them.
  bool passReleasedMemoryGrace() {
    clock_.AdvanceMs(rtcbase::kReleasedMemoryGraceMs);
    return waitUntil([] { return rtcbase::FreesInGrace() == 0; });
  }

 private:
  rtcbase::ManualClock clock_;
};

}  // namespace zmttest
