// A subscribed screen's render that is inside its call, on the subscriber's
// decoding thread, when the application releases the room or the engine:
// the release returns only once that call has, so the render may be freed
// as soon as the release returned. The render stays inside its call until
// the release has returned or is seen waiting for it, so no timing hides a
// release that does not wait.
#include <atomic>
#include <memory>
#include <sstream>
#include <string>

#include "logcapture.h"
#include "screentest.h"

namespace screentest {
namespace {

class LingeringRender : public qorin::zmt::IVideoRender {
 public:
  explicit LingeringRender(const zmttest::LogCapture& log) : log_(log) {
    std::ostringstream s;
    s << "RenderSink::detach " << static_cast<const void*>(static_cast<qorin::zmt::IVideoRender*>(this));
    detachLine_ = s.str();
  }
  ~LingeringRender() override { NotifyDestroy(); }
  int SetSize(int, int) override { return 0; }
  void RenderFrame(const qorin::zmt::IVideoFrame*) override {
    if (!armed.load() || entered.exchange(true)) return;
    inside = true;
    zmttest::waitUntil([&] { return released.load() || log_.contains(detachLine_); }, 20000);
    releasedWhileInside = released.load();
    inside = false;
  }

  std::atomic<bool> armed{false}, entered{false}, inside{false}, released{false}, releasedWhileInside{false};

 private:
  const zmttest::LogCapture& log_;
  std::string detachLine_;
};

class ReleaseDuringARenderCall : public ScreenRoomTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ReleaseDuringARenderCall, ReturnsOnlyOnceTheCallHas) {
  const bool engine = GetParam() == "engine";
  zmttest::TestWindow window(xvfb.display(), 0, 0, 320, 240, 0x00FF00, "zmt shared window");
  joinBoth();
  const ScreenWindow screen = listed(A, windowId(A, window));
  ASSERT_FALSE(screen.id.empty());
  zmttest::Watchdog dog(90, "a release while a screen render is inside its call");
  zmttest::LogCapture log;
  auto render = std::make_unique<LingeringRender>(log);
  publishAndShow(screen, render.get());
  render->armed = true;
  ASSERT_TRUE(runUntil([&] { return render->inside.load(); })) << "the render never came";

  if (engine) {
    h.engine->release();
    h.engine = nullptr;
    A.client->room = nullptr;  // the engine's release ended both rooms
    B.client->room = nullptr;
  } else {
    B.client->room->release();
    B.client->room = nullptr;
  }
  const bool insideAtReturn = render->inside.load();
  render->released = true;
  ASSERT_TRUE(zmttest::waitUntil([&] { return !render->inside.load(); }, 30000));
  EXPECT_FALSE(insideAtReturn) << "the release returned while the render was inside its call";
  EXPECT_FALSE(render->releasedWhileInside.load());
  render.reset();  // as the application may, now
}

INSTANTIATE_TEST_SUITE_P(RoomOrEngine, ReleaseDuringARenderCall, ::testing::Values("room", "engine"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace screentest
