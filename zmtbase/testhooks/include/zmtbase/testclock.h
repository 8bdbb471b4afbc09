#pragma once
// The clock behind the base library's timed work, and the manual clock this
// tree's tests put in its place (libzmtbase_internal.so; never installed,
// never exported by the shipped library).
//
// Every delayed task, timeout and deadline of the base library and the engine
// reads the installed clock (CRtTimeValue::Time, GetClock). While a manual
// clock is installed, time stands still until the test advances it; each
// advance wakes every thread of the base library to look at its timers again.
// A program in use never installs a clock: it runs on the monotonic one.
#include <atomic>
#include <cstdint>

#include "zmtbase/rttime.h"

namespace rtcbase {

// The clock behind delayed work and CRtTimeValue::Time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowMicros() const = 0;
  int64_t NowMs() const { return NowMicros() / 1000; }
  // True when time only moves when told to (ManualClock): threads then wait
  // for a wake-up instead of a deadline.
  virtual bool IsManual() const { return false; }
};

// The clock installed for the process, else the monotonic clock.
const Clock& GetClock();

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
