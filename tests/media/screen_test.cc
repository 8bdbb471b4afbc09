// X11 screens and windows under a private Xvfb: listing, capture, excluded
// windows, a window closing under its capture, no display at all, and a
// server whose only client is this process.
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device/devicemanagerimp.h"
#include "mainloop.h"
#include "mediatest.h"
#include "screen/x11screens.h"
#include "recorder.h"
#include "wait.h"
#include "waitlimits.h"
#include "zmtbase/streamsession.h"
#include "zmtbase/streamsessionhooks.h"
#include "xvfb/xvfb.h"

namespace {

// A capture's first picture or its end after the display went away: an X
// server's round trips, several times slower under a sanitizer on a loaded
// machine. The capture promises no time for either; the bound only ends a
// test that would wait forever (a machine loaded eight times over its cores
// took more than 5 s for a first picture). A plain build's, as every wait's.
constexpr int kDisplayMs = 20000;

using mediatest::Near;
using mediatest::PixelAt;
using zmttest::TestWindow;
using zmttest::Xvfb;

class Ended : public rtcbase::MediaSource::Observer {
 public:
  void OnSourceEnded(rtcbase::MediaSource* s) override {
    auto* v = static_cast<rtcbase::VideoSource*>(s);
    if (sink) v->RemoveSink(sink);
    v->Release();
    ++count;
  }
  rtcbase::VideoSink* sink = nullptr;
  std::atomic<int> count{0};
};

TEST(ScreenTest, ListsScreensAndWindowsAndCapturesThem) {
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  TestWindow green(xvfb.display(), 100, 100, 320, 240, 0x00FF00, "zmt green window");
  TestWindow blue(xvfb.display(), 600, 100, 200, 200, 0x0000FF, "zmt blue window");
  rtcimp::DeviceManagerImp* dm = rtcimp::DeviceManagerImp::Get();

  std::vector<qorin::zmt::ScreenWindow> items;
  ASSERT_EQ(dm->getScreenWindows("me", items), 0);
  std::string greenId = "me_win" + std::to_string(green.id());
  int screens = 0, windows = 0;
  bool foundGreen = false;
  for (auto& it : items) {
    if (it.type == 1) ++screens;
    if (it.type == 2) ++windows;
    if (it.id == greenId) {
      foundGreen = true;
      EXPECT_EQ(it.name, "zmt green window");
    }
  }
  EXPECT_EQ(screens, 2);
  EXPECT_EQ(windows, 2);
  EXPECT_TRUE(foundGreen);
  EXPECT_EQ(items[0].id, "me_scr0");
  EXPECT_EQ(items[1].id, "me_scr1");
  EXPECT_EQ(rtcimp::GetRealDeviceIdByFakeId(greenId), std::to_string(green.id()));

  // The window's own capture.
  auto win = dm->screenSource(greenId);
  ASSERT_TRUE(win);
  // Each collector is taken off its capture before it goes, also when a
  // wait below fails and the test returns early.
  mediatest::FrameCollector frames;
  mediatest::Attachment framesAttached(win, &frames);
  ASSERT_EQ(win->Acquire(), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return frames.count() >= 1; }, kDisplayMs));
  auto pic = frames.last();
  EXPECT_EQ(pic->GetWidth(), 320u);
  EXPECT_EQ(pic->GetHeight(), 240u);
  EXPECT_TRUE(Near(PixelAt(*pic, 160, 120), 0, 255, 0)) << mediatest::ToString(PixelAt(*pic, 160, 120));
  EXPECT_EQ(win->RunningCapability(), qorin::zmt::CameraCapability(320, 240, 10));
  EXPECT_TRUE(win->usesShm()) << "Xvfb has MIT-SHM";

  // The whole screen, with the blue window excluded.
  auto screen = dm->screenSource("me_scr0");
  mediatest::FrameCollector whole;
  mediatest::Attachment wholeAttached(screen, &whole);
  screen->SetExcludedWindows({blue.id()});
  ASSERT_EQ(screen->Acquire(), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return whole.count() >= 1; }, kDisplayMs));
  auto full = whole.last();
  EXPECT_EQ(full->GetWidth(), 1280u);
  EXPECT_TRUE(Near(PixelAt(*full, 260, 220), 0, 255, 0)) << mediatest::ToString(PixelAt(*full, 260, 220));
  EXPECT_TRUE(Near(PixelAt(*full, 700, 200), 0, 0, 0)) << "excluded: " << mediatest::ToString(PixelAt(*full, 700, 200));
  wholeAttached.detach();
  screen->Release();

  // Closing the window ends only its capture; the process lives on.
  Ended ended;
  ended.sink = &frames;
  mediatest::Attachment endedAttached(win, &ended);
  green.close();
  ASSERT_TRUE(zmttest::waitUntil([&] { return ended.count.load() == 1; }, kDisplayMs));
  EXPECT_FALSE(win->IsRunning());
  endedAttached.detach();
  items.clear();
  dm->getScreenWindows("me", items);
  EXPECT_EQ(items.size(), 3u);

  auto second = dm->screenSource("me_scr1");
  mediatest::FrameCollector other;
  mediatest::Attachment otherAttached(second, &other);
  ASSERT_EQ(second->Acquire(), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return other.count() >= 1; }, kDisplayMs));
  EXPECT_EQ(other.last()->GetWidth(), 640u);
  otherAttached.detach();
  second->Release();
  EXPECT_EQ(dm->screenSource("me_scr7")->Acquire(), 1011) << "no such screen";
  EXPECT_EQ(dm->screenSource("me_cam0"), nullptr);
}

TEST(ScreenTest, ALostDisplayEndsItsCaptureAndNotTheProcess) {
  auto xvfb = std::make_unique<Xvfb>();
  ASSERT_TRUE(xvfb->ok());
  auto screen = rtcimp::DeviceManagerImp::Get()->screenSource("scr0");
  Ended ended;
  screen->AddObserver(&ended);
  ASSERT_EQ(screen->Acquire(), 0);
  xvfb.reset();  // the server goes away under the capture
  ASSERT_TRUE(zmttest::waitUntil([&] { return ended.count.load() == 1; }, kDisplayMs));
  screen->RemoveObserver(&ended);
}

// The display goes away in the middle of a grab (after the capture found its
// screen there): the capture ends, told once, and the source goes without
// waiting for the dead display.
TEST(ScreenTest, ADisplayLostInTheMiddleOfAGrabEndsTheCapture) {
  zmttest::Watchdog watchdog(60, "a lost display");
  auto xvfb = std::make_unique<Xvfb>();
  ASSERT_TRUE(xvfb->ok());
  auto screen = rtcimp::DeviceManagerImp::Get()->screenSource("scr0");
  Ended ended;
  screen->AddObserver(&ended);
  std::atomic<bool> take{false};
  rtcimp::X11CaptureSource::SetGrabHookForTests([&] {
    if (take.exchange(false)) xvfb->kill9();
  });
  ASSERT_EQ(screen->Acquire(), 0);  // the observer lets go when it ends
  ASSERT_TRUE(zmttest::waitUntil([&] { return screen->framesCaptured() >= 1; }, kDisplayMs));
  take = true;
  ASSERT_TRUE(zmttest::waitUntil([&] { return ended.count.load() == 1; }, kDisplayMs));
  rtcimp::X11CaptureSource::SetGrabHookForTests(nullptr);
  screen->RemoveObserver(&ended);
  screen.reset();
  xvfb.reset();
  EXPECT_EQ(1, ended.count.load());
}

// Screen reports of a stream session.
class ScreenReports : public rtcimp::ConnectionScreenSink {
 public:
  void onPublishScreen(int r, int, const std::string& id) override { log.add({"pub", r, id}); }
  void onUnpublishScreen(int r, int, const std::string& id) override { log.add({"unpub", r, id}); }
  void onSubscriptionScreenResult(int, int, const std::string&) override {}
  void onUnSubscriptionScreenResult(int, int, const std::string&) override {}
  void onRemotePublishScreen(int, const std::string&) override {}
  void onRemoteUnpublishScreen(int, const std::string&) override {}
  struct Entry {
    std::string what;
    int result = -1;
    std::string id;
  };
  zmttest::Recorder<Entry> log;
};

TEST(ScreenTest, AClosedWindowEndsOnlyItsPublicationReportedAsAnUnpublish) {
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok());
  TestWindow window(xvfb.display(), 50, 50, 200, 100, 0xFF0000, "zmt shared window");
  // Local capture only: a session whose media connection carries nothing.
  auto manager = rtcimp::CreateStreamSessionManager(rtcimp::StreamSessionTestHooks::Create());
  rtcbase::scoped_refptr<rtcimp::StreamSession> session;
  ASSERT_EQ(0, manager->createSession(session));
  ASSERT_EQ(0, session->init(3, "t", true, false, "", "", "", "", "tcp", "OPUS"));
  ScreenReports reports;
  session->setScreenSink(&reports);
  auto is = [](const std::string& what) {
    return [what](const ScreenReports::Entry& e) { return e.what == what; };
  };
  rtcimp::MediaId win(3, "me_win" + std::to_string(window.id()), 3), screen(3, "me_scr0", 3);
  mediatest::TestRender render;
  ASSERT_EQ(0, session->attachRender(win, render.get()));
  ASSERT_EQ(0, session->publishMicrophone(win));
  ASSERT_EQ(0, session->publishMicrophone(screen));
  ASSERT_EQ(0, reports.log.waitNth(2, is("pub")).result);
  ASSERT_TRUE(mediatest::rendered(render.get(), 200, 100));
  mediatest::TempDir dir;
  EXPECT_TRUE(Near(mediatest::capture(render.get(), dir.file("w.png")).at(100, 50), 255, 0, 0));

  window.close();
  ScreenReports::Entry gone = reports.log.waitNth(1, is("unpub"));
  EXPECT_EQ(0, gone.result);
  EXPECT_EQ(win.id, gone.id);
  EXPECT_FALSE(session->isPublished(win));
  EXPECT_TRUE(session->isPublished(screen)) << "the other screen stream goes on";
  ASSERT_EQ(0, session->unpublish(screen));
  ASSERT_EQ(2u, reports.log.waitCount(2, is("unpub")) ? 2u : 0u);
  session->setScreenSink(nullptr);
  session->close();
}

// An X server resets once its last client has left, and drops a connection
// that is being set up then; Xvfb with -terminate ends there instead, which
// makes that moment certain. Look-ups and captures must never leave the
// server without a client of ours, also when nothing else uses it (a whole
// screen shared on a server of its own): each of fifty rounds of a listing,
// a capture size and a capture start works there.
TEST(ScreenTest, AServerWhoseOnlyClientIsThisProcessServesEveryLookUpAndCapture) {
  Xvfb xvfb({"640x480x24"}, {"-terminate"});
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  rtcimp::DeviceManagerImp* dm = rtcimp::DeviceManagerImp::Get();
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<qorin::zmt::ScreenWindow> items;
    ASSERT_EQ(0, dm->getScreenWindows("me", items));
    ASSERT_FALSE(items.empty()) << "nothing listed; " << xvfb.describe();
    EXPECT_EQ("me_scr0", items[0].id);
    int width = 0, height = 0;
    ASSERT_TRUE(rtcimp::GetScreenCaptureSize("me_scr0", &width, &height)) << xvfb.describe();
    EXPECT_EQ(640, width);
    EXPECT_EQ(480, height);
    auto screen = dm->screenSource("me_scr0");
    const uint64_t before = screen->framesCaptured();
    ASSERT_EQ(0, screen->Acquire()) << xvfb.describe();
    EXPECT_TRUE(zmttest::waitUntil([&] { return screen->framesCaptured() > before; }, kDisplayMs)) << "no picture";
    screen->Release();
  }
}

// The same from several threads at once: the listings and sizes share one
// connection, one at a time, while captures start and stop beside them.
TEST(ScreenTest, LookUpsAndCaptureStartsFromSeveralThreadsAtOnceAllWork) {
  Xvfb xvfb({"640x480x24"}, {"-terminate"});
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  constexpr int kRounds = 20;
  std::atomic<int> lists{0}, sizes{0}, starts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        if (t == 0) {
          auto screen = rtcimp::DeviceManagerImp::Get()->screenSource("scr0");
          if (screen->Acquire() == 0) ++starts;
          screen->Release();
          continue;
        }
        if (!rtcimp::ListX11Items().empty()) ++lists;
        int width = 0, height = 0;
        if (rtcimp::GetScreenCaptureSize("scr0", &width, &height) && width == 640 && height == 480) ++sizes;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(kRounds, starts.load()) << xvfb.describe();
  EXPECT_EQ(3 * kRounds, lists.load()) << xvfb.describe();
  EXPECT_EQ(3 * kRounds, sizes.load()) << xvfb.describe();
}

// The base library's end lets go of the X server (one with -terminate ends
// then), and each new start reaches a server again: also one that resets
// because that end left it without clients, where the new start's first
// connection may come during the reset.
TEST(ScreenTest, TheLibrarysEndLetsGoOfTheServerAndANewStartReachesItAgain) {
  ASSERT_FALSE(rtcbase::IsZmtBaseInited()) << "the test starts and ends the base library itself";
  {
    Xvfb alone({"640x480x24"}, {"-terminate"});
    ASSERT_TRUE(alone.ok()) << "Xvfb did not start";
    {
      zmttest::BaseLibrary base;
      ASSERT_FALSE(rtcimp::ListX11Items().empty()) << alone.describe();
      int width = 0, height = 0;
      ASSERT_TRUE(rtcimp::GetScreenCaptureSize("scr0", &width, &height)) << alone.describe();
    }
    EXPECT_TRUE(zmttest::waitUntil([&] { return alone.exited(); }, kDisplayMs))
        << "the server still has a client after the library's end";
  }
  Xvfb resetting({"640x480x24"});
  ASSERT_TRUE(resetting.ok()) << "Xvfb did not start";
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("start " + std::to_string(round));
    zmttest::BaseLibrary base;
    ASSERT_FALSE(rtcimp::ListX11Items().empty()) << resetting.describe();
    int width = 0, height = 0;
    ASSERT_TRUE(rtcimp::GetScreenCaptureSize("scr0", &width, &height)) << resetting.describe();
  }
}

// The server of DISPLAY changes and goes away: the look-ups follow DISPLAY
// and let go of the server it named before (which ends, having -terminate);
// right after the server's death they return without waiting for it; a new
// server is reached again.
TEST(ScreenTest, LookUpsFollowDisplayAndOutliveItsServer) {
  zmttest::Watchdog watchdog(60, "look-ups across the server's end");
  int width = 0, height = 0;
  Xvfb first({"640x480x24"}, {"-terminate"});
  ASSERT_TRUE(first.ok()) << "Xvfb did not start";
  ASSERT_TRUE(rtcimp::GetScreenCaptureSize("scr0", &width, &height)) << first.describe();

  auto second = std::make_unique<Xvfb>(std::vector<std::string>{"800x600x24"});
  ASSERT_TRUE(second->ok()) << "Xvfb did not start";
  ASSERT_TRUE(rtcimp::GetScreenCaptureSize("scr0", &width, &height)) << second->describe();
  EXPECT_EQ(800, width);
  EXPECT_TRUE(zmttest::waitUntil([&] { return first.exited(); }, kDisplayMs))
      << "the server DISPLAY named before is still held";

  // DISPLAY still names it. What the look-ups answer then is not checked:
  // another program's server (a test's beside this one) may take the
  // display's number at once.
  second->kill9();
  rtcimp::ListX11Items();
  rtcimp::GetScreenCaptureSize("scr0", &width, &height);

  Xvfb third({"1024x768x24"});
  ASSERT_TRUE(third.ok()) << "Xvfb did not start";
  ASSERT_TRUE(rtcimp::GetScreenCaptureSize("scr0", &width, &height)) << third.describe();
  EXPECT_EQ(1024, width);
  auto screen = rtcimp::DeviceManagerImp::Get()->screenSource("scr0");
  ASSERT_EQ(0, screen->Acquire()) << third.describe();
  EXPECT_TRUE(zmttest::waitUntil([&] { return screen->framesCaptured() >= 1; }, kDisplayMs)) << "no picture";
  screen->Release();
}

TEST(ScreenTest, NoDisplayMeansNoListAndNoCapture) {
  std::string old = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  std::vector<qorin::zmt::ScreenWindow> items;
  rtcimp::GetDeviceManagerProxy()->getScreenWindows("me", items);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(rtcimp::DeviceManagerImp::Get()->screenSource("me_scr0")->Acquire(), 1011);
  if (!old.empty()) setenv("DISPLAY", old.c_str(), 1);
}

}  // namespace
