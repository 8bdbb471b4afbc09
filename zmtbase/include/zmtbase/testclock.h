#pragma once
// For tests, an application's included: they may run the SDK's timers on a
// clock they move themselves (the client's tests run the shipped SDK so). A
// program in use never installs a clock.
//
// Every delayed task, timeout and deadline of the base library and the engine
// (CRtTimeValue::Time, GetClock) reads the installed clock. While a manual
// clock is installed, time stands still until the test advances it; each
// advance wakes every thread of the base library to look at its timers again.
#include <atomic>
#include <cstdint>

#include "zmtbase/rttime.h"

namespace rtcbase {

// Installs a clock for the whole process; null restores the monotonic clock.
// The caller keeps ownership and must restore before destroying it.
void SetClock(Clock* clock);

// A clock that moves only when told to; every thread re-checks its timers.
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t startMs = 1000000);
  int64_t NowMicros() const override;
  bool IsManual() const override { return true; }
  void AdvanceMs(int64_t ms);
  void AdvanceMicros(int64_t us);

 private:
  std::atomic<int64_t> now_us_;
};

}  // namespace rtcbase
