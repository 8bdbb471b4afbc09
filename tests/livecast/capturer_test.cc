// An injected capturer (the broadcaster's camera in an easy room is one)
// destroyed while a camera preview on it waits for its turn in the room.
//
// The preview is asked from inside a render call on the room's work thread,
// which then destroys the capturer before it returns: the preview is queued
// there and has its turn only after the destroy, whatever the timing. A use
// of the freed capturer is caught by the poisoning allocator (plain build)
// or AddressSanitizer.
#include <gtest/gtest.h>

#include "imvideo.h"
#include "roomharness.h"
#include "wait.h"
#include "zmtbase/apprendercall.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/rtthread.h"

namespace {

using qorin::zmt::Camera;
using qorin::zmt::IMVideo;
using qorin::zmt::IVideoFrame;
using rtcimp::FakeVideoCapturer;
using zmttest::RoomHarness;

class QuietRender : public qorin::zmt::IVideoRender {
 public:
  ~QuietRender() override { NotifyDestroy(); }
  int SetSize(int, int) override { return 0; }
  void RenderFrame(const IVideoFrame*) override {}
};

TEST(InjectedCapturer, DestroyedWhileAPreviewOnItIsQueuedThePreviewDoesNotStart) {
  zmttest::Watchdog dog(90, "a capturer destroyed while a preview on it waits its turn");
  RoomHarness h;
  RoomHarness::Client& a = h.addClient("r1", "alice");
  ASSERT_EQ(0, h.join(a));
  IMVideo* video = IMVideo::getVideo(a.room);
  ASSERT_NE(nullptr, video);

  FakeVideoCapturer* capturer = FakeVideoCapturer::Create(nullptr, false);
  QuietRender render;
  Camera camera("cam1", "Destroyed");
  int asked = -1;
  rtcbase::RtThread::sdkThread()->Send([&] {
    rtcimp::AppRenderCall mark;
    asked = video->previewLocalCamera(camera, capturer, &render);
    FakeVideoCapturer::Destroy(capturer);
    return 0;
  });
  EXPECT_EQ(0, asked) << "queued";
  h.settle();  // the queued preview has had its turn

  EXPECT_FALSE(video->isLocalCameraInPreview(camera.id)) << "a preview started on a destroyed capturer";
}

}  // namespace
