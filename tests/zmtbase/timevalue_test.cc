/*
 * Pins down how CRtTimeValue splits a time into seconds and microseconds, carries between the two
 * parts, compares and converts back to totals. Most cases build a value and compare both parts
 * through one helper, with negative values included because both parts must then carry the same
 * sign. The last test swaps in a manual clock and has to restore the default one before it ends.
 */
#include <gtest/gtest.h>

#include "zmtbase/rttime.h"
#include "zmtbase/testclock.h"

namespace timevalue_test {

namespace {

struct Pair {
  int64_t sec;
  int64_t usec;
};

void expectValue(const CRtTimeValue& v, Pair p) {
  EXPECT_EQ(v.GetSec(), p.sec);
  EXPECT_EQ(v.GetUsec(), p.usec);
}

// Both parts truncate toward zero and share the sign: -1500 ms becomes -1 s and -500000 us, not -2
// s and +500000 us.
TEST(TimeValue, SetByTotalMsecDoesNotNormalise) {
  const struct {
    int64_t ms;
    Pair want;
  } cases[] = {{1500, {1, 500000}}, {-1500, {-1, -500000}}, {999, {0, 999000}}, {0, {0, 0}}, {-999, {0, -999000}}};
  for (const auto& c : cases) {
    CRtTimeValue v;
    v.SetByTotalMsec(c.ms);
    SCOPED_TRACE(c.ms);
    expectValue(v, c.want);
    EXPECT_EQ(v.GetTotalInMsec(), c.ms);
  }
}

TEST(TimeValue, Totals) {
  EXPECT_EQ(CRtTimeValue(1, 999999).GetTotalInMsec(), 1999);
  // Truncation is toward zero here too: -1500 us gives -1 ms, where rounding down would give -2.
  EXPECT_EQ(CRtTimeValue(0, -1500).GetTotalInMsec(), -1);
  EXPECT_EQ(CRtTimeValue(2, 5).GetTotalInUsec(), 2000005);
}

TEST(TimeValue, SetFromDoubleTruncates) {
  expectValue(CRtTimeValue(1.5), {1, 500000});
  expectValue(CRtTimeValue(2.0000001), {2, 0});
  expectValue(CRtTimeValue(-1.25), {-1, -250000});
}

TEST(TimeValue, SecondsOnlyIsNotNormalised) {
  CRtTimeValue v(static_cast<int64_t>(7));
  expectValue(v, {7, 0});
  expectValue(CRtTimeValue(5), {5, 0});
}

TEST(TimeValue, NormalisationCarriesWholeSeconds) {
  expectValue(CRtTimeValue(1, 2500000), {3, 500000});
  expectValue(CRtTimeValue(1, -250000), {0, 750000});
  // Mixed signs are settled toward a common one: -1000000 + 250000 us is -750000 us, so the
  // seconds become 0.
  expectValue(CRtTimeValue(-1, 250000), {0, -750000});
  timeval tv{5, 1000001};
  expectValue(CRtTimeValue(tv), {6, 1});
}

TEST(TimeValue, Comparisons) {
  CRtTimeValue a(1, 500000), b(1, 499999), c(2, 0), d(1, 999999), e(1, 5), f(1, 5);
  EXPECT_EQ(a > b, 1);
  EXPECT_EQ(c > d, 1);
  EXPECT_EQ(e >= f, 1);
  EXPECT_EQ(e > f, 0);
  EXPECT_EQ(b < a, 1);
  EXPECT_EQ(e <= f, 1);
  EXPECT_EQ(e == f, 1);
  EXPECT_EQ(e != a, 1);
}

TEST(TimeValue, Arithmetic) {
  expectValue(CRtTimeValue(1, 600000) + CRtTimeValue(0, 600000), {2, 200000});
  expectValue(CRtTimeValue(2, 100000) - CRtTimeValue(0, 200000), {1, 900000});
  CRtTimeValue v(1, 0);
  v += CRtTimeValue(0, 1500000);
  expectValue(v, {2, 500000});
  v -= CRtTimeValue(3, 0);
  expectValue(v, {0, -500000});
}

TEST(TimeValue, ManualClockDrivesTime) {
  rtcbase::ManualClock clock(5000);
  rtcbase::SetClock(&clock);
  EXPECT_EQ(CRtTimeValue::Time(), 5000);
  clock.AdvanceMs(250);
  EXPECT_EQ(CRtTimeValue::Time(), 5250);
  EXPECT_EQ(CRtTimeValue::TimeMicros(), 5250000);
  // The manual clock is a local, so it must be unset before it goes out of scope. Real time
  // follows, and the test can only ask that it does not run backwards.
  rtcbase::SetClock(nullptr);
  int64_t a = CRtTimeValue::Time();
  EXPECT_GE(CRtTimeValue::Time(), a);
}

}  // namespace
}  // namespace timevalue_test
