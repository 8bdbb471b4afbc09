#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mainloop.h"
#include "recorder.h"
#include "wait.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rttime.h"
#include "zmtbase/rtthread.h"

namespace invoker_test {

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

// A closure for a time of the clock runs at that time however late it was
// posted: one posted after the clock passed its time runs at once.
TEST(RtAsyncInvoker, InvokeAtKeepsToItsTimeOfTheClock) {
  zmttest::ManualClockScope clock;
  RtThread t;
  t.Start();
  const int64_t start = rtcbase::GetClock().NowMicros();
  std::atomic<int> ran{0};
  RtAsyncInvoker inv;
  inv.DoInvokeAt(start + 20000, &t, [&] { ran += 1; });
  clock.advanceMs(19);
  t.Send([] { return 0; });
  EXPECT_EQ(0, ran.load());
  clock.advanceMs(1);
  t.Send([] { return 0; });
  EXPECT_EQ(1, ran.load());
  // Due 20 ms ago: at once, not 20 ms from now.
  inv.DoInvokeAt(rtcbase::GetClock().NowMicros() - 20000, &t, [&] { ran += 10; });
  t.Send([] { return 0; });
  EXPECT_EQ(11, ran.load());
  t.Stop();
}

TEST(RtAsyncInvoker, NullThreadOrClosureIsIgnored) {
  RtAsyncInvoker inv;
  inv.DoInvoke(nullptr, [] {});
  RtThread t;
  inv.DoInvoke(&t, nullptr);
  EXPECT_EQ(t.pendingCount(), 0u);
}

// The ways an invoker's closures are cleared.
enum class ClearForm { kAllThreads, kOneThread, kDestructor };

void PrintTo(ClearForm f, std::ostream* os) {
  *os << (f == ClearForm::kAllThreads ? "all threads" : f == ClearForm::kOneThread ? "one thread" : "destructor");
}

void clearBy(ClearForm form, std::unique_ptr<RtAsyncInvoker>& inv, RtThread* thread) {
  switch (form) {
    case ClearForm::kAllThreads:
      inv->Clear();
      break;
    case ClearForm::kOneThread:
      inv->Clear(thread);
      break;
    case ClearForm::kDestructor:
      inv.reset();
      break;
  }
}

// Adds its name to the order when the closure that holds it dies.
struct Capture {
  explicit Capture(zmttest::Recorder<std::string>* order) : order(order) {}
  ~Capture() { order->add("captures freed"); }
  zmttest::Recorder<std::string>* order;
};

class InvokerClearTest : public ::testing::TestWithParam<ClearForm> {};

TEST_P(InvokerClearTest, WaitsForAClosureRunningOnAnotherThread) {
  zmttest::Watchdog dog(30, "clear");
  RtThread t;
  t.Start();
  auto inv = std::make_unique<RtAsyncInvoker>();
  zmttest::Recorder<std::string> order;
  std::atomic<bool> entered{false};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto capture = std::make_shared<Capture>(&order);
  inv->DoInvoke(&t, [&, capture] {
    entered = true;
    released.wait();
    order.add("closure done");
  });
  capture.reset();  // the closure holds the last reference
  int later = 0;
  std::atomic<bool> laterDropped{false};
  auto dropMark = std::shared_ptr<int>(new int(0), [&laterDropped](int* p) {
    delete p;
    laterDropped = true;
  });
  inv->DoInvoke(&t, [&later, dropMark] { ++later; });
  dropMark.reset();  // the queued closure holds the last reference
  ASSERT_TRUE(zmttest::waitUntil([&] { return entered.load(); }));

  std::thread clearer([&] {
    clearBy(GetParam(), inv, &t);
    order.add("clear returned");
  });
  // The clear is under way once it has dropped the closure queued behind the
  // running one; the closure is released only then, so a clearer that starts
  // late cannot find the queue already run.
  ASSERT_TRUE(zmttest::waitUntil([&] { return laterDropped.load(); }));
  // Clearing is still waiting for the running closure.
  EXPECT_FALSE(order.waitCount(1, nullptr, 100));
  release.set_value();
  clearer.join();
  EXPECT_EQ(order.all(), (std::vector<std::string>{"closure done", "captures freed", "clear returned"}));
  t.Send([] { return 0; });
  EXPECT_EQ(later, 0);
}

TEST_P(InvokerClearTest, ClosureMayClearItsOwnInvoker) {
  zmttest::Watchdog dog(30, "clear on the closure's own thread");
  RtThread t;
  auto inv = std::make_unique<RtAsyncInvoker>();
  std::atomic<int> ran{0};
  inv->DoInvoke(&t, [&] {
    clearBy(GetParam(), inv, &t);
    ++ran;
  });
  inv->DoInvoke(&t, [&] { ran += 10; });  // queued behind: dropped by the clear
  t.Start();
  t.Send([] { return 0; });
  EXPECT_EQ(ran.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Forms, InvokerClearTest,
                         ::testing::Values(ClearForm::kAllThreads, ClearForm::kOneThread, ClearForm::kDestructor));

TEST(RtAsyncInvoker, ClearOnOneThreadDoesNotWaitForAnother) {
  zmttest::Watchdog dog(30, "clear");
  RtThread busy, idle;
  busy.Start();
  idle.Start();
  RtAsyncInvoker inv;
  std::atomic<bool> entered{false};
  std::promise<void> release;
  inv.DoInvoke(&busy, [&, released = release.get_future().share()] {
    entered = true;
    released.wait();
  });
  ASSERT_TRUE(zmttest::waitUntil([&] { return entered.load(); }));
  inv.Clear(&idle);  // returns at once: nothing of inv runs on idle
  release.set_value();
}

TEST(RtAsyncInvoker, WaitingClearServesSendsToItsThread) {
  zmttest::Watchdog dog(30, "clear serving a send");
  RtThread t, clearing;
  t.Start();
  clearing.Start();
  RtAsyncInvoker inv;
  std::atomic<bool> entered{false};
  std::atomic<bool> clearStarted{false};
  std::atomic<int> answer{0};
  inv.DoInvoke(&t, [&] {
    entered = true;
    ASSERT_TRUE(zmttest::waitUntil([&] { return clearStarted.load(); }));
    // The clearing thread waits for this closure; it still answers.
    answer = clearing.Send([] { return 5; });
  });
  ASSERT_TRUE(zmttest::waitUntil([&] { return entered.load(); }));
  clearing.Send([&] {
    clearStarted = true;
    inv.Clear();
    return 0;
  });
  EXPECT_EQ(answer.load(), 5);
}

TEST(RtAsyncInvoker, NoClosureRunsAfterClearReturns) {
  zmttest::Watchdog dog(60, "clear rounds");
  RtThread t;
  t.Start();
  std::atomic<int> late{0};
  for (int round = 0; round < 300; ++round) {
    RtAsyncInvoker inv;
    std::atomic<bool> cleared{false};
    for (int k = 0; k < 20; ++k) {
      inv.DoInvoke(&t, [&] {
        std::this_thread::yield();
        if (cleared.load()) ++late;
      });
    }
    if (round % 2) std::this_thread::yield();
    inv.Clear();
    cleared = true;
    t.Send([] { return 0; });
  }
  EXPECT_EQ(late.load(), 0);
}

}  // namespace
}  // namespace invoker_test
