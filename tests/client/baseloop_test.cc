// The base layer's main thread, run by the Qt event loop of the GUI thread.
#include <atomic>
#include <thread>

#include "MainThreadPump.h"
#include "client_support.h"
#include "mainloop.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"

namespace {

using clienttest::WaitFor;

TEST(BaseLoop, WorkFromOtherThreadsRunsOnTheGuiThreadInOneGo) {
  rtcbase::RtAsyncInvoker invoker;
  int ran = 0;
  bool elsewhere = false;
  const std::thread::id gui = std::this_thread::get_id();
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      invoker.DoInvoke(rtcbase::RtThread::mainThread(), [&] {
        ++ran;
        elsewhere = elsewhere || std::this_thread::get_id() != gui;
      });
    }
  });
  poster.join();
  const int pumpsBefore = clienttest::BasePump()->GetPumpCount();
  // Only Qt's loop runs here: the closures reach the GUI thread through it.
  ASSERT_TRUE(WaitFor([&] { return ran == 100; }));
  EXPECT_FALSE(elsewhere);
  // One request to the Qt loop stood for all hundred.
  EXPECT_LE(clienttest::BasePump()->GetPumpCount() - pumpsBefore, 2);
}

TEST(BaseLoop, DelayedWorkRunsOnceDue) {
  zmttest::ManualClockScope clock;
  rtcbase::RtAsyncInvoker invoker;
  bool ran = false;
  invoker.DoInvokeDelay(500, rtcbase::RtThread::mainThread(), [&] { ran = true; });
  QTest::qWait(50);
  EXPECT_FALSE(ran);
  clock.advanceMs(499);
  QTest::qWait(50);
  EXPECT_FALSE(ran);
  // Nothing new is queued when the clock moves: the pump looks again by itself.
  clock.advanceMs(1);
  EXPECT_TRUE(WaitFor([&] { return ran; }));
}

}  // namespace
