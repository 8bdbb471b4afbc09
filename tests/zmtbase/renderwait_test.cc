// The one check of cross-thread waits at the waits it guards, inside render
// calls: a wait for another SDK thread's work is refused at once, while the
// wait for a picture another thread is handing to a render that goes is let
// through (refusing it would free the render under the call).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gate.h"
#include "logcapture.h"
#include "tcpprobe.h"
#include "wait.h"
#include "zmtbase/apprendercall.h"
#include "zmtbase/renderfanout.h"
#include "zmtbase/signalsession.h"
#include "zmtbase/waithooks.h"
#include "zmtbase/videoframe.h"

namespace renderwait_test {

namespace {

// Holds the session's thread inside its first report until the gate opens.
struct HeldReports : rtcimp::SignalChannel::Listener {
  void OnStateChange(rtcimp::SignalChannel*, int) override { gate.pass(); }
  void OnReceive(rtcimp::SignalChannel*, const char*, int) override {}
  zmttest::Gate gate;
};

// SignalSession::waitClosed inside a render call, while the session's thread
// is still running: it answers false at once, with the error line, instead
// of waiting for a thread that may be waiting for this one. Outside render
// calls the same wait waits.
TEST(RenderWaitGuard, WaitingForASessionThreadInsideARenderCallIsRefusedAtOnce) {
  zmttest::Watchdog dog(60, "waitClosed inside a render call");
  zmttest::LogCapture log;
  HeldReports reports;
  auto session = rtcimp::SignalSession::Create("room1", "token", "client", false);
  session->addListener(&reports);
  ASSERT_EQ(0, session->connect("127.0.0.1", zmttest::refusingPort()));
  ASSERT_TRUE(reports.gate.waitEntered());
  ASSERT_EQ(0, session->close());
  const int refusedBefore = rtcbase::RefusedRenderWaits();
  bool ended = true;
  rtcimp::CallAppRender([&] { ended = session->waitClosed(60000); });
  EXPECT_FALSE(ended);
  EXPECT_EQ(refusedBefore + 1, rtcbase::RefusedRenderWaits());
  EXPECT_EQ(1, log.count("SignalSession::waitClosed: the session thread's end refused inside a render call",
                         rtcbase::LS_ERROR));
  reports.gate.open();
  EXPECT_TRUE(session->waitClosed(10000));
}

// Records the order of what happens to it; its pictures pass a gate.
class HeldRender : public qorin::zmt::IVideoRender {
 public:
  HeldRender(zmttest::Gate* gate, std::mutex* mu, std::vector<std::string>* events)
      : gate_(gate), mu_(mu), events_(events) {}
  ~HeldRender() override {
    add("dying");
    NotifyDestroy();  // its users let go while it is whole
    add("gone");
  }
  int SetSize(int, int) override { return 0; }
  void RenderFrame(const qorin::zmt::IVideoFrame*) override {
    gate_->pass();
    add("picture returned");
  }

 private:
  void add(const char* what) {
    std::lock_guard<std::mutex> g(*mu_);
    events_->push_back(what);
  }
  zmttest::Gate* gate_;
  std::mutex* mu_;
  std::vector<std::string>* events_;
};

// A render freed inside a render call while another thread hands it a
// picture: the wait for that picture is not refused, and the render goes
// only once the picture's call has returned.
TEST(RenderWaitGuard, ARenderFreedInsideARenderCallWaitsForThePictureHandedToIt) {
  zmttest::Watchdog dog(60, "a render freed inside a render call");
  std::mutex mu;
  std::vector<std::string> events;
  auto has = [&](const std::string& what) {
    std::lock_guard<std::mutex> g(mu);
    return std::find(events.begin(), events.end(), what) != events.end();
  };
  zmttest::Gate picture;
  rtcimp::RenderFanout fanout;
  auto* render = new HeldRender(&picture, &mu, &events);
  ASSERT_TRUE(fanout.add(render));
  const rtcbase::I420Buffer frame(16, 16);
  std::thread source([&] { fanout.RenderFrame(&frame); });
  ASSERT_TRUE(picture.waitEntered());
  const int refusedBefore = rtcbase::RefusedRenderWaits();
  std::thread freer([&] { rtcimp::CallAppRender([&] { delete render; }); });
  ASSERT_TRUE(zmttest::waitUntil([&] { return has("dying"); }));
  EXPECT_FALSE(zmttest::waitUntil([&] { return has("gone"); }, 300, zmttest::sleepStep))
      << "the render went while its picture was being handed to it";
  picture.open();
  freer.join();
  source.join();
  EXPECT_EQ(events, (std::vector<std::string>{"dying", "picture returned", "gone"}));
  EXPECT_EQ(refusedBefore, rtcbase::RefusedRenderWaits());
  EXPECT_FALSE(fanout.contains(render));
}

}  // namespace
}  // namespace renderwait_test
