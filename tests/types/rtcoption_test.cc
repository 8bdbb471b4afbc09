/*
 * Checks the temp directory of RTCOption, which copies carry along, and its numbered options,
 * whose value type depends on the number. Instance() hands out one shared object, so what a test
 * sets there stays set for later tests in the same process.
 */
#include <gtest/gtest.h>

#include <string>

#include "zmtbase/rtcoption.h"

using rtcimp::RTCOption;

namespace {

TEST(RTCOption, TempDirAndCopies) {
  RTCOption a;
  EXPECT_EQ(a.getTempDir(), "");
  a.setTempDir("C:\\logs\\");
  RTCOption b(a);
  EXPECT_EQ(b.getTempDir(), "C:\\logs\\");
  RTCOption c;
  c = a;
  EXPECT_EQ(c.getTempDir(), "C:\\logs\\");
  RTCOption::Instance().setTempDir("/tmp/zmt/");
  EXPECT_EQ(RTCOption::Instance().getTempDir(), "/tmp/zmt/");
  EXPECT_EQ(&RTCOption::Instance(), &RTCOption::Instance());
}

TEST(RTCOption, NumberedOptions) {
  RTCOption& o = RTCOption::Instance();
  float f = 1.0f;
  // Has to come before option 15 is set below, since the object is shared.
  EXPECT_EQ(o.getOption(15, &f), 0);  // never set: the caller's value stands
  EXPECT_EQ(f, 1.0f);
  bool on = true;
  EXPECT_EQ(o.setOption(18, &on), 0);
  bool readBack = false;
  EXPECT_EQ(o.getOption(18, &readBack), 0);
  EXPECT_TRUE(readBack);
  int delay = 120;
  EXPECT_EQ(o.setOption(16, &delay), 0);
  int d = 0;
  EXPECT_EQ(o.getOption(16, &d), 0);
  EXPECT_EQ(d, 120);
  float gain = 0.25f;
  EXPECT_EQ(o.setOption(15, &gain), 0);
  EXPECT_EQ(o.getOption(15, &f), 0);
  EXPECT_EQ(f, 0.25f);
  std::string text = "params";
  EXPECT_EQ(o.setOption(2000, &text), 0);
  std::string t;
  EXPECT_EQ(o.getOption(2000, &t), 0);
  EXPECT_EQ(t, "params");
  // An unknown number answers 1004, while a known number with a null value answers 1008.
  EXPECT_EQ(o.setOption(7, &delay), 1004);
  EXPECT_EQ(o.getOption(12, &d), 1004);
  EXPECT_EQ(o.setOption(16, nullptr), 1008);
}

}  // namespace
