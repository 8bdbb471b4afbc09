/*
 * Holds a time span as seconds plus microseconds, and supplies the clock the process reads. Set,
 * += and -= bring their result into one normal form through Normalize, and the comparisons count
 * on that form. Time, TimeMicros and TimeNanos ask GetClock, which gives the installed clock or
 * else the steady one. GetTimeOfDay and LocalTimeStamp read the system's wall clock instead, so
 * SetClock does not affect them.
 */
#include "zmtbase/rttime.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "threadregistry.h"
#include "zmtbase/testclock.h"

namespace {
constexpr int64_t kUsecPerSec = 1000000;

class MonotonicClock : public rtcbase::Clock {
 public:
  // Steady time has no fixed epoch, so readings are good for differences and not for dates.
  int64_t NowMicros() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

MonotonicClock g_monotonic;
// Null selects g_monotonic. The pointer is not owned: an installed clock must outlive its use.
std::atomic<rtcbase::Clock*> g_clock{nullptr};
}  // namespace

void CRtTimeValue::Set(int64_t seconds, int64_t useconds) {
  sec_ = seconds;
  usec_ = useconds;
  Normalize();
}

void CRtTimeValue::Set(const timeval& tv) { Set(static_cast<int64_t>(tv.tv_sec), static_cast<int64_t>(tv.tv_usec)); }

void CRtTimeValue::Set(double seconds) {
  sec_ = static_cast<int64_t>(seconds);
  // The cast above truncates toward zero, so the fraction keeps the sign: -1.25 gives -1 and
  // -250000.
  usec_ = static_cast<int64_t>((seconds - static_cast<double>(sec_)) * 1000000.0);
  Normalize();
}

void CRtTimeValue::SetByTotalMsec(int64_t msec) {
  sec_ = msec / 1000;
  usec_ = (msec - sec_ * 1000) * 1000;
}

// Leaves usec_ strictly within one second of zero and never opposite in sign to sec_. Whole
// seconds are carried first, then the signs are reconciled: 2 and -1500000 become 1 and -500000,
// then 0 and 500000.
void CRtTimeValue::Normalize() {
  if (usec_ >= kUsecPerSec || usec_ <= -kUsecPerSec) {
    sec_ += usec_ / kUsecPerSec;
    usec_ %= kUsecPerSec;
  }
  if (sec_ > 0 && usec_ < 0) {
    --sec_;
    usec_ += kUsecPerSec;
  } else if (sec_ < 0 && usec_ > 0) {
    ++sec_;
    usec_ -= kUsecPerSec;
  }
}

CRtTimeValue& CRtTimeValue::operator+=(const CRtTimeValue& o) {
  Set(sec_ + o.sec_, usec_ + o.usec_);
  return *this;
}

CRtTimeValue& CRtTimeValue::operator-=(const CRtTimeValue& o) {
  Set(sec_ - o.sec_, usec_ - o.usec_);
  return *this;
}

int64_t CRtTimeValue::Time() { return rtcbase::GetClock().NowMs(); }
int64_t CRtTimeValue::TimeMicros() { return rtcbase::GetClock().NowMicros(); }
int64_t CRtTimeValue::TimeNanos() { return rtcbase::GetClock().NowMicros() * 1000; }

CRtTimeValue CRtTimeValue::GetTimeOfDay() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return CRtTimeValue(tv);
}

// Comparing seconds before microseconds is right only for normalized values, where each span has a
// single representation.
int operator>(const CRtTimeValue& a, const CRtTimeValue& b) {
  return (a.GetSec() > b.GetSec() || (a.GetSec() == b.GetSec() && a.GetUsec() > b.GetUsec())) ? 1 : 0;
}
int operator>=(const CRtTimeValue& a, const CRtTimeValue& b) {
  return (a.GetSec() > b.GetSec() || (a.GetSec() == b.GetSec() && a.GetUsec() >= b.GetUsec())) ? 1 : 0;
}
int operator<(const CRtTimeValue& a, const CRtTimeValue& b) { return b > a; }
int operator<=(const CRtTimeValue& a, const CRtTimeValue& b) { return b >= a; }
int operator==(const CRtTimeValue& a, const CRtTimeValue& b) {
  return (a.GetSec() == b.GetSec() && a.GetUsec() == b.GetUsec()) ? 1 : 0;
}
int operator!=(const CRtTimeValue& a, const CRtTimeValue& b) { return (a == b) ? 0 : 1; }
CRtTimeValue operator+(const CRtTimeValue& a, const CRtTimeValue& b) {
  return CRtTimeValue(a.GetSec() + b.GetSec(), a.GetUsec() + b.GetUsec());
}
CRtTimeValue operator-(const CRtTimeValue& a, const CRtTimeValue& b) {
  return CRtTimeValue(a.GetSec() - b.GetSec(), a.GetUsec() - b.GetUsec());
}

namespace rtcbase {

std::string LocalTimeStamp(bool compact) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &tm);
  char buf[40];
  // The compact form drops only the dashes of the date; microseconds are cut, not rounded, to
  // milliseconds.
  std::snprintf(buf, sizeof(buf), compact ? "%04d%02d%02d %02d:%02d:%02d.%03d" : "%04d-%02d-%02d %02d:%02d:%02d.%03d",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(tv.tv_usec / 1000));
  return buf;
}

void SetClock(Clock* clock) {
  // Stored before the wake, so that a woken thread already reads the new clock.
  g_clock.store(clock);
  ThreadRegistry::Instance().WakeAll();
}

const Clock& GetClock() {
  Clock* c = g_clock.load();
  return c ? *c : static_cast<const Clock&>(g_monotonic);
}

ManualClock::ManualClock(int64_t startMs) : now_us_(startMs * 1000) {}

int64_t ManualClock::NowMicros() const {
  return now_us_.load();
}

void ManualClock::AdvanceMicros(int64_t us) {
  now_us_.fetch_add(us);
  ThreadRegistry::Instance().WakeAll();
}

void ManualClock::AdvanceMs(int64_t ms) { AdvanceMicros(ms * 1000); }

}  // namespace rtcbase
