#pragma once
// The fixture of the screen tests: an Xvfb of the test's own with titled
// windows of one colour, and two real clients A (alice) and B (bob) joined to
// one room on the room-server fixture, on the manual clock (the screen
// captures run on it). Listener calls of both screen modules are recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "annotation/annotationimp.h"
#include "calllog.h"
#include "imscreen.h"
#include "imusermanager.h"
#include "mediatest.h"
#include "room/roomimp.h"
#include "roomharness.h"
#include "setupfailed.h"
#include "screen/screendeviceimp.h"
#include "screen/screenimp.h"
#include "xvfb/xvfb.h"
#include "zmtbase/annotationdrawing.h"
#include "zmtbase/streamsessionhooks.h"
#include "zmtbase/videorender.h"

namespace screentest {

using qorin::zmt::IMScreen;
using qorin::zmt::ScreenWindow;
using zmttest::RoomHarness;

struct ScreenCall {
  std::string method;
  unsigned int callId = 0;
  int result = 0;
  std::thread::id thread;
  int status = -1;
  std::string id;
  ScreenWindow screen;
  int level = 0;
  std::string description;
};

class ScreenListener : public IMScreen::IListener, public zmttest::CallLog<ScreenCall> {
 public:
  void onScreenStatusNotify(qorin::zmt::DeviceStatus status, const std::string& fromId) override {
    Call c = make("onScreenStatusNotify", 0, 0);
    c.status = status;
    c.id = fromId;
    add(c);
  }
  void onScreenDataNotify(int level, const std::string& description, const std::string& deviceId) override {
    Call c = make("onScreenDataNotify", 0, 0);
    c.level = level;
    c.description = description;
    c.id = deviceId;
    add(c);
  }
  void onPublishScreenNotify(const ScreenWindow& screen) override { addScreen("onPublishScreenNotify", screen); }
  void onUnpublishScreenNotify(const ScreenWindow& screen) override { addScreen("onUnpublishScreenNotify", screen); }
  void onSubscribeResult(int result, const std::string& fromId) override { addId("onSubscribeResult", result, fromId); }
  void onUnsubscribeResult(int result, const std::string& fromId) override {
    addId("onUnsubscribeResult", result, fromId);
  }
  void onPublishScreenResult(int result, const std::string& fromId) override {
    addId("onPublishScreenResult", result, fromId);
  }
  void onUnpublishScreenResult(int result, const std::string& fromId) override {
    addId("onUnpublishScreenResult", result, fromId);
  }

  // "method status" of the calls about one device id, in order.
  std::vector<std::string> about(const std::string& id) const {
    std::vector<std::string> out;
    for (const Call& c : calls()) {
      if (c.id != id) continue;
      std::string s = c.method;
      if (c.method == "onScreenStatusNotify") s += " " + std::to_string(c.status);
      if (c.method == "onPublishScreenNotify" || c.method == "onUnpublishScreenNotify")
        s += " " + std::to_string(c.screen.status);
      if (c.method.find("Result") != std::string::npos) s += " " + std::to_string(c.result);
      out.push_back(s);
    }
    return out;
  }

 private:
  void addScreen(const char* method, const ScreenWindow& screen) {
    Call c = make(method, 0, 0);
    c.screen = screen;
    c.id = screen.id;
    add(c);
  }
  void addId(const char* method, int result, const std::string& id) {
    Call c = make(method, 0, result);
    c.id = id;
    add(c);
  }
};

inline rtcimp::ScreenImp* imp(IMScreen* screen) { return static_cast<rtcimp::ScreenImp*>(screen); }

// A picture a render showed, read in place (I420, nothing converted but the
// pixels asked for).
struct Shown {
  std::shared_ptr<const qorin::zmt::IVideoFrame> frame;
  int width = 0;
  int height = 0;
  int number = 0;  // pictures the render showed up to this one
  // (x, y) inside the picture.
  mediatest::Rgb at(int x, int y) const { return frame ? mediatest::PixelAt(*frame, x, y) : mediatest::Rgb(); }
};

// A render as a GUI shows it: its view has a window of its own, and the
// surface registered for that window keeps the last picture the render handed
// it (the one CaptureImage would write, drawings painted on), so a test looks
// at it without a PNG written and read per look.
class ShownRender : public rtcimp::IRenderSurface {
 public:
  ShownRender() {
    rtcimp::RegisterRenderSurface(this, this);
    view_ = rtcimp::IVideoRenderView::CreateVideoRenderView(1, this, false, false);
    render_ = view_->addRenderStream(0, 0, 0.f, 0.f, 1.f, 1.f);
    view_->startRender(0);
    // The render keeps its last frame, as TestRender's does: a drawing bound
    // later repaints it at once.
    render_->EnableCapture(true);
  }
  ~ShownRender() override {
    destroy();
    rtcimp::UnregisterRenderSurface(this);
  }
  void destroy() {
    if (view_) rtcimp::IVideoRenderView::DestroyVideoRenderView(view_);
    view_ = nullptr;
    render_ = nullptr;
  }
  qorin::zmt::IVideoRender* get() const { return render_; }

  // What the render shows now (empty before its first picture).
  Shown shown() const {
    std::lock_guard<std::mutex> g(mutex_);
    return last_;
  }

  void onRenderFrame(const qorin::zmt::IVideoFrame& frame, int) override {
    Shown next;
    next.frame.reset(frame.Copy());
    next.width = static_cast<int>(frame.GetWidth());
    next.height = static_cast<int>(frame.GetHeight());
    std::lock_guard<std::mutex> g(mutex_);
    next.number = last_.number + 1;
    last_ = next;
  }

 private:
  rtcimp::IVideoRenderView* view_ = nullptr;
  qorin::zmt::IVideoRender* render_ = nullptr;
  mutable std::mutex mutex_;
  Shown last_;  // guarded by mutex_
};

// The drawing of an annotation module (the default one of this platform).
inline rtcimp::AnnotationDrawing* drawingOf(qorin::zmt::IMAnnotation* annotation) {
  return rtcimp::AnnotationDrawing::Of(annotation);
}

// A point in ten-thousandths of the drawing area.
inline rtcimp::tagPoint at(int x, int y) { return rtcimp::tagPoint(x, y); }

class ScreenRoomTest : public ::testing::Test {
 protected:
  struct Member {
    RoomHarness::Client* client = nullptr;
    IMScreen* screen = nullptr;
    ScreenListener listener;
    std::string userId;
    rtcimp::ScreenImp* module() const { return imp(screen); }
    rtcimp::RoomImp* room() const { return static_cast<rtcimp::RoomImp*>(client->room); }
  };

  // xvfbOptions: more of the Xvfb's own (its screens stay 1280x720 and 640x480).
  explicit ScreenRoomTest(const std::vector<std::string>& xvfbOptions = {})
      : xvfb({"1280x720x24", "640x480x24"}, xvfbOptions) {}

  // Both join room r1; each has heard of the other. A step that fails ends
  // the test (setupfailed.h).
  void joinBoth(std::shared_ptr<rtcimp::StreamSessionTestHooks> hooksOfA = nullptr) {
    if (!xvfb.ok()) zmttest::FailSetUp("Xvfb did not start");
    join(A, "alice", hooksOfA);
    join(B, "bob");
    if (!zmttest::waitUntil([&] { return knows(A, "bob") && knows(B, "alice"); }))
      zmttest::FailSetUp("alice and bob did not hear of each other");
  }
  void join(Member& m, const std::string& userId, std::shared_ptr<rtcimp::StreamSessionTestHooks> hooks = nullptr) {
    m.userId = userId;
    m.client = &h.addClient("r1", userId);
    if (hooks) m.room()->useStreamSessionManagers(rtcimp::ScriptedManagers(hooks));
    m.screen = IMScreen::getScreen(m.client->room);
    if (!m.screen) zmttest::FailSetUp("no screen module for " + userId);
    m.screen->setListener(&m.listener);
    int joined = 0;
    if (!hooks) {
      joined = h.join(*m.client);
    } else {
      // A scripted session makes no media connection to wait for.
      joined = h.startJoin(*m.client);
      if (joined == 0) joined = m.client->listener.waitCall(1, "onJoinResult").result;
    }
    if (joined != 0) zmttest::FailSetUp(userId + "'s join answered " + std::to_string(joined));
  }
  static bool knows(const Member& m, const std::string& userId) {
    return qorin::zmt::IMUserManager::getUserManager(m.client->room)->hasUser(userId);
  }
  static qorin::zmt::UserStatus statusOf(const Member& m, const std::string& userId) {
    return qorin::zmt::IMUserManager::getUserManager(m.client->room)->getUser(userId).status;
  }

  // The own shareable entry named so (empty record when not listed).
  static ScreenWindow listed(Member& m, const std::string& id) {
    std::vector<ScreenWindow> all;
    EXPECT_EQ(0, m.screen->getScreenWindows(all));
    for (const ScreenWindow& w : all)
      if (w.id == id) return w;
    return ScreenWindow();
  }
  static std::string windowId(const Member& m, const zmttest::TestWindow& w) {
    return m.userId + "_win" + std::to_string(w.id());
  }

  // Moves the base clock 20 ms a step (captures run on it) until pred holds,
  // maxMs of clock at most; then, the clock standing, waits in real time for
  // what the steps set going (encoding, the room server, decoding: a slow
  // machine's pace, not the clock's). With a render given, the clock also
  // waits for its pictures at every capture period (keepPace).
  bool runUntil(const std::function<bool()>& pred, int maxMs = 8000, const ShownRender* pacedBy = nullptr) {
    const auto paceBudget = zmttest::waitDeadline(kPaceBudgetMs);
    for (int t = 0; t < maxMs && !pred();) {
      h.clock()->advanceMs(20);
      t += 20;
      if (pacedBy && t % kCapturePeriodMs == 0 && std::chrono::steady_clock::now() < paceBudget) {
        keepPace(*pacedBy, pred);
      } else {
        zmttest::waitUntil(pred, 20);
      }
    }
    return zmttest::waitUntil(pred, kDeliveryMs);
  }
  // Moves the base clock ms in 20 ms steps, each given 20 ms of real time
  // for what it set going.
  void passClock(int ms) {
    for (int t = 0; t < ms; t += 20) {
      h.clock()->advanceMs(20);
      zmttest::waitUntil([] { return false; }, 20);
    }
  }
  static constexpr int kDeliveryMs = 10000;
  // The screen captures' period on the clock (10 pictures a second).
  static constexpr int kCapturePeriodMs = 100;
  // How far behind the clock the shown pictures may be before it waits.
  static constexpr int kLagMs = 3 * kCapturePeriodMs;
  // Real time without a new picture after which the pictures count as stopped.
  static constexpr int kIdleMs = 1000;
  // Real time one runUntil may spend waiting for pictures in all.
  static constexpr int kPaceBudgetMs = 20000;

  // Waits, the clock standing, until pred holds or the render's newest
  // picture (stamped with its capture time on the clock) is at most kLagMs
  // behind the clock, as long as pictures keep coming. Without it a machine
  // slower than the clock (ThreadSanitizer, a loaded host) falls further and
  // further behind, and a change shows only long after the clock says.
  void keepPace(const ShownRender& render, const std::function<bool()>& pred) {
    const int64_t nowNs = h.clock()->clock().NowMicros() * 1000;
    Shown last = render.shown();
    auto lastNew = std::chrono::steady_clock::now();
    zmttest::waitUntil(
        [&] {
          if (pred()) return true;
          const Shown s = render.shown();
          if (s.number != last.number) {
            last = s;
            lastNew = std::chrono::steady_clock::now();
          }
          if (!last.frame || nowNs - last.frame->GetTimeStamp() <= int64_t{kLagMs} * 1000000) return true;
          return std::chrono::steady_clock::now() - lastNew > std::chrono::milliseconds(zmttest::scaledMs(kIdleMs));
        },
        kDeliveryMs);
  }

  // What the render shows now.
  static Shown shown(const ShownRender& render) { return render.shown(); }
  // Until the render shows a picture of that size whose pixel at (x, y) is
  // near the colour, maxMs of clock at most, the clock keeping pace with the
  // render's pictures; a failure says what it showed last.
  ::testing::AssertionResult showsColour(const ShownRender& render, int w, int h, int x, int y, int r, int g, int b,
                                         int maxMs = 8000) {
    Shown p;
    const int first = render.shown().number;
    const bool shows = runUntil(
        [&] {
          p = render.shown();
          return p.width == w && p.height == h && mediatest::Near(p.at(x, y), r, g, b);
        },
        maxMs, &render);
    if (shows) return ::testing::AssertionSuccess();
    const bool inside = p.frame && x < p.width && y < p.height;
    return ::testing::AssertionFailure() << "shows " << p.width << "x" << p.height << " (pictures " << first << " to "
                                         << p.number << " while it looked) with "
                                         << (inside ? mediatest::ToString(p.at(x, y)) : "nothing") << " at (" << x
                                         << "," << y << ")";
  }

  // A publishes the screen and B subscribes it and shows it in render.
  void publishAndShow(const ScreenWindow& screen, qorin::zmt::IVideoRender* render) {
    const size_t before = B.listener.count("onPublishScreenNotify");
    const size_t ownBefore = A.listener.count("onPublishScreenResult");
    ASSERT_EQ(0, A.screen->publishScreen(screen));
    // B may hear of the publication before A's own report of it is in.
    ASSERT_TRUE(zmttest::waitUntil([&] {
      return B.listener.count("onPublishScreenNotify") > before && A.listener.count("onPublishScreenResult") > ownBefore;
    }));
    ASSERT_EQ(0, B.screen->subscribe(screen.id));
    ASSERT_TRUE(zmttest::waitUntil([&] {
      for (auto& c : B.listener.calls("onSubscribeResult"))
        if (c.id == screen.id) return true;
      return false;
    }));
    ASSERT_EQ(0, B.screen->attachRender(screen.id, render));
  }

  int connOf(const Member& m) { return h.connOf(*m.client); }

  zmttest::Xvfb xvfb;
  RoomHarness h;
  Member A;
  Member B;
};

}  // namespace screentest
