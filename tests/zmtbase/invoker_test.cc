#include <gtest/gtest.h>

#include <string>

#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"

using rtcbase::RtAsyncInvoker;
using rtcbase::RtThread;

namespace {

struct Target {
  void take(std::string s, int n) {
    text = s;
    number = n;
  }
  std::string text;
  int number = 0;
};

TEST(RtBind, CopiesArgumentsAtBindTime) {
  Target t;
  std::string s = "before";
  int n = 1;
  auto call = rtcbase::RtBind(&Target::take, &t, s, n);
  s = "after";
  n = 2;
  call();
  EXPECT_EQ(t.text, "before");
  EXPECT_EQ(t.number, 1);
}

TEST(RtAsyncInvoker, ClearDropsPendingOnOneOrAllThreads) {
  RtThread a, b;
  int ran_a = 0, ran_b = 0;
  RtAsyncInvoker inv;
  inv.DoInvoke(&a, [&] { ++ran_a; });
  inv.DoInvoke(&b, [&] { ++ran_b; });
  inv.Clear(&a);
  a.Start();
  b.Start();
  a.Send([] { return 0; });
  b.Send([] { return 0; });
  EXPECT_EQ(ran_a, 0);
  EXPECT_EQ(ran_b, 1);

  a.Stop();
  b.Stop();
  inv.DoInvoke(&a, [&] { ++ran_a; });
  inv.DoInvoke(&b, [&] { ++ran_b; });
  inv.Clear();
  EXPECT_EQ(a.pendingCount(), 0u);
  EXPECT_EQ(b.pendingCount(), 0u);
}

TEST(RtAsyncInvoker, DestructorDropsPending) {
  RtThread t;
  int ran = 0;
  {
    RtAsyncInvoker inv;
    inv.DoInvoke(&t, [&] { ++ran; });
    inv.DoInvokeDelay(5, &t, [&] { ++ran; });
  }
  t.Start();
  t.Send([] { return 0; });
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(t.pendingCount(), 0u);
}

TEST(RtAsyncInvoker, NullThreadOrClosureIsIgnored) {
  RtAsyncInvoker inv;
  inv.DoInvoke(nullptr, [] {});
  RtThread t;
  inv.DoInvoke(&t, nullptr);
  EXPECT_EQ(t.pendingCount(), 0u);
}

}  // namespace
