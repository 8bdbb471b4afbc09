#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// Time values, and the local time of day as text.
#include <cstdint>
#include <string>
#include <sys/time.h>

class CRtTimeValue {
 public:
  CRtTimeValue() = default;
  explicit CRtTimeValue(int64_t seconds) : sec_(seconds), usec_(0) {}
  explicit CRtTimeValue(int seconds) : sec_(seconds), usec_(0) {}
  CRtTimeValue(int64_t seconds, int64_t useconds) { Set(seconds, useconds); }
  explicit CRtTimeValue(const timeval& tv) { Set(tv); }
  explicit CRtTimeValue(double seconds) { Set(seconds); }

  void Set(int64_t seconds, int64_t useconds);
  void Set(const timeval& tv);
  void Set(double seconds);
  void SetByTotalMsec(int64_t msec);

  int64_t GetSec() const { return sec_; }
  int64_t GetUsec() const { return usec_; }
  int64_t GetTotalInMsec() const { return sec_ * 1000 + usec_ / 1000; }
  int64_t GetTotalInUsec() const { return sec_ * 1000000 + usec_; }

  CRtTimeValue& operator+=(const CRtTimeValue& o);
  CRtTimeValue& operator-=(const CRtTimeValue& o);

  // Milliseconds, microseconds and nanoseconds of the clock that the base
  // library's timed work runs on (monotonic).
  static int64_t Time();
  static int64_t TimeMicros();
  static int64_t TimeNanos();
  // Wall-clock time.
  static CRtTimeValue GetTimeOfDay();

  // Carries whole seconds out of the microseconds; both fields end with one sign.
  void Normalize();

 private:
  int64_t sec_ = 0;
  int64_t usec_ = 0;
};

int operator>(const CRtTimeValue& a, const CRtTimeValue& b);
int operator>=(const CRtTimeValue& a, const CRtTimeValue& b);
int operator<(const CRtTimeValue& a, const CRtTimeValue& b);
int operator<=(const CRtTimeValue& a, const CRtTimeValue& b);
int operator==(const CRtTimeValue& a, const CRtTimeValue& b);
int operator!=(const CRtTimeValue& a, const CRtTimeValue& b);
CRtTimeValue operator+(const CRtTimeValue& a, const CRtTimeValue& b);
CRtTimeValue operator-(const CRtTimeValue& a, const CRtTimeValue& b);

namespace rtcbase {

// Local wall-clock time with milliseconds: "YYYY-MM-DD HH:MM:SS.mmm", or
// "YYYYMMDD HH:MM:SS.mmm" when compact.
std::string LocalTimeStamp(bool compact = false);

}  // namespace rtcbase
