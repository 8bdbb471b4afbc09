#pragma once
// The clock behind the base library's timed work: every delayed task,
// timeout and deadline of the base library and the engine reads it
// (CRtTimeValue::Time, GetClock). The monotonic clock unless a test installs
// its own (testclock.h). The library's own: never installed, never exported
// by the shipped library.
#include <cstdint>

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

}  // namespace rtcbase
