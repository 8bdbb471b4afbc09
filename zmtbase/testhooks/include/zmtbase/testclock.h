#pragma once
// The manual clock this tree's tests put in place of the base library's
// clock (zmtbase/clock.h; libzmtbase_internal.so, never installed, never
// exported by the shipped library).
//
// While a manual clock is installed, time stands still until the test
// advances it; each advance wakes every thread of the base library to look at
// its timers again. A program in use never installs a clock: it runs on the
// monotonic one.
#include <atomic>
#include <cstdint>

#include "zmtbase/clock.h"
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
