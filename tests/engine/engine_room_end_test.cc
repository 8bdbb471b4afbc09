// The engine's end (uninit, release) while a call of one of its rooms is
// under way on another thread: the room the end frees outlasts that call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "imvideo.h"
#include "iroom.h"
#include "roomharness.h"
#include "zmtbase/fakecapturer.h"

namespace {

using qorin::zmt::IMVideo;
using zmttest::RoomHarness;

// The application's capturer listener, whose next start lingers once armed:
// a module's call that starts the capturer is under way on its caller's
// thread for that long.
class LingeringStart : public rtcimp::FakeVideoCapturer::Listener {
 public:
  bool onCapturerStarted(const qorin::zmt::CameraCapability&) override {
    if (!armed.exchange(false)) return true;
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return true;
  }
  void onCapturerStopped() override {}
  std::atomic<bool> armed{false};
  std::atomic<bool> entered{false};
};

class QuietRender : public qorin::zmt::IVideoRender {
 public:
  ~QuietRender() override { NotifyDestroy(); }
  int SetSize(int, int) override { return 0; }
  void RenderFrame(const qorin::zmt::IVideoFrame*) override {}
};

// A module's call runs on its caller's thread beside the room's own turns;
// here it lingers in the application's capturer listener while another
// thread's uninit or release ends the room and returns. The call holds the
// room: the room goes when the call returns, never under it
// (AddressSanitizer reports the freed room otherwise), and the call answers
// 0 or 1015.
TEST(EngineRoomEnd, AModuleCallUnderWayOutlastsTheEndThatFreesItsRoom) {
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "release" : "uninit");
    LingeringStart starts;
    QuietRender render;
    rtcimp::FakeVideoCapturer* capturer = rtcimp::FakeVideoCapturer::Create(&starts, false);
    ASSERT_NE(nullptr, capturer);
    {
      RoomHarness h;
      RoomHarness::Client& alice = h.addClient("r1", "alice");
      ASSERT_EQ(0, h.join(alice));
      qorin::zmt::IRoom* room = alice.room;
      starts.armed = true;
      std::atomic<int> result{-1};
      std::thread call([&] {
        qorin::zmt::Camera injected("cam1", "Injected");
        result = IMVideo::getVideo(room)->previewLocalCamera(injected, capturer, &render);
      });
      const bool entered = zmttest::waitUntil([&] { return starts.entered.load(); }, 5000, zmttest::sleepStep);
      if (entered) {
        if (release) {
          h.engine->release();
          h.engine = nullptr;
        } else {
          EXPECT_EQ(0, h.engine->uninit());
        }
        alice.room = nullptr;
      }
      call.join();
      ASSERT_TRUE(entered) << "the call never started the capturer";
      EXPECT_TRUE(result.load() == 0 || result.load() == 1015) << result.load();
    }
    rtcimp::FakeVideoCapturer::Destroy(capturer);
  }
}

}  // namespace
