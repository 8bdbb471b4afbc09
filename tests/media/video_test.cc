// Virtual cameras, renders and PNG capture, the injected video capturer.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "capture/fakecapturers.h"
#include "capture/testpattern.h"
#include "device/devicemanagerimp.h"
#include "mainloop.h"
#include "mediatest.h"
#include "render/pngwriter.h"
#include "render/rendersink.h"
#include "zmtbase/devicehooks.h"
#include "zmtbase/renderhooks.h"
#include "zmtbase/testpattern.h"
#include "zmtbase/videoencoder.h"
#include "zmtbase/videorender.h"

namespace {

using mediatest::FrameCollector;
using mediatest::Near;
using mediatest::PixelAt;
using qorin::zmt::CameraCapability;
using rtcimp::DeviceManagerImp;
using rtcimp::FakeVideoCapturer;
using rtcimp::IVideoRenderView;

// A render view with one started stream, attached to a source for the test's life.
class Preview {
 public:
  // The source begins to feed the sink in the last step, so the first frame already finds a
  // started stream with capture on. The third argument of addRenderStream is the render mode, here
  // 2.
  Preview(rtcbase::VideoSource* source, void* window = nullptr) : source_(source) {
    view_ = IVideoRenderView::CreateVideoRenderView(1, window, false, false);
    render_ = view_->addRenderStream(0, 0, 2, 0.f, 0.f, 1.f, 1.f);
    view_->startRender(0);
    render_->EnableCapture(true);
    // Runs when the render dies before the sink. It takes the sink off the source, which would
    // otherwise go on handing frames to it.
    sink_.reset(new rtcbase::RenderSink(render_, [this](rtcbase::RenderSink* s) { source_->RemoveSink(s); }));
    source_->AddSink(sink_.get());
  }
  // When the render has already died, the callback above has removed the sink. The view is
  // destroyed while sink_ still exists, since members go after this body, so the sink can still
  // hear of the render's end.
  ~Preview() {
    if (!sink_->gone()) source_->RemoveSink(sink_.get());
    IVideoRenderView::DestroyVideoRenderView(view_);
  }
  qorin::zmt::IVideoRender* render() { return render_; }
  IVideoRenderView* view() { return view_; }

 private:
  // Not owned. The destructor and the sink's callback both use it, so the source must outlive the
  // Preview.
  rtcbase::VideoSource* source_;
  IVideoRenderView* view_ = nullptr;
  qorin::zmt::IVideoRender* render_ = nullptr;
  std::unique_ptr<rtcbase::RenderSink> sink_;
};

using mediatest::Png;
using mediatest::capture;
using mediatest::rendered;

TEST(VirtualCameraTest, TwoPreviewedCamerasShowTheirColoursAtTheAskedSizes) {
  mediatest::DeviceEnv env("camera:Left:color=#FF0000;camera:Right:color=#0000FF");
  zmttest::ManualClockScope clock;
  mediatest::TempDir dir;
  // Cameras are numbered in the order of the environment string, so index 0 is the red one. The id
  // is accepted with the "me_" prefix as well as without it.
  auto left = DeviceManagerImp::Get()->cameraSource("me_cam0");
  auto right = DeviceManagerImp::Get()->cameraSource("cam1");
  ASSERT_TRUE(left && right);
  // Declared after the two sources, so both previews are destroyed first and can still detach from
  // them.
  Preview pl(left.get()), pr(right.get());
  FrameCollector numbers;
  // A second sink on the same camera keeps the raw frames, from which the numbers and capture
  // times are read below.
  left->AddSink(&numbers);
  ASSERT_EQ(left->Acquire(CameraCapability(640, 480, 10)), 0);
  ASSERT_EQ(right->Acquire(CameraCapability(320, 180, 15)), 0);
  EXPECT_EQ(left->RunningCapability(), CameraCapability(640, 480, 10));
  ASSERT_TRUE(rendered(pl.render(), 640, 480));
  ASSERT_TRUE(rendered(pr.render(), 320, 180));

  Png a = capture(pl.render(), dir.file("left.png")), b = capture(pr.render(), dir.file("right.png"));
  EXPECT_EQ(a.width, 640);
  EXPECT_EQ(a.height, 480);
  EXPECT_TRUE(Near(a.at(40, 40), 255, 0, 0)) << mediatest::ToString(a.at(40, 40));
  EXPECT_TRUE(Near(b.at(20, 20), 0, 0, 255)) << mediatest::ToString(b.at(20, 20));
  EXPECT_EQ(b.width, 320);

  // Frame numbers advance with the clock, one per period.
  int first = rtcbase::ReadTestPatternNumber(*numbers.last());
  // A negative result would mean that no pattern was found, and the counting below would start
  // from nothing.
  ASSERT_GE(first, 0);
  // At 10 frames a second a period is 100 ms, so each step makes one frame: from first = 4 the
  // numbers 5, 6 and 7 follow. Waiting before the next step lets each number be seen before the
  // clock moves on.
  for (int i = 1; i <= 3; ++i) {
    clock.advanceMs(100);
    ASSERT_TRUE(zmttest::waitUntil([&] { return rtcbase::ReadTestPatternNumber(*numbers.last()) == first + i; }))
        << "step " << i;
  }
  auto stamps = numbers.stamps();
  // Stamps are in nanoseconds: one 100 ms step is 100,000,000.
  EXPECT_EQ(stamps.back() - stamps[stamps.size() - 2], 100000000) << "capture times are the clock's";
  // The collector is a local that dies before the camera's pointer does, so it has to be detached
  // here.
  left->RemoveSink(&numbers);
  left->Release();
  right->Release();
  // One Release balances the one Acquire, and the camera stops with its last user.
  EXPECT_FALSE(left->IsRunning());
}

TEST(VirtualCameraTest, PatternNumberSurvivesScalingAndRefusesOtherPictures) {
  rtcbase::I420Buffer pic(320, 240);
  rtcbase::DrawTestPattern(pic, 12345, rtcbase::RgbToYuv(0, 255, 0), "Cam");
  EXPECT_EQ(rtcbase::ReadTestPatternNumber(pic), 12345);
  rtcbase::I420Buffer small(160, 90);
  rtcbase::Scaler scaler;
  // The shape changes as well as the size: width shrinks by 2 and height by about 2.67 (240 to
  // 90). The number must still be readable when its marks are squeezed unevenly.
  ASSERT_TRUE(scaler.ScaleI420(pic, rtcbase::PlanesOf(small)));
  EXPECT_EQ(rtcbase::ReadTestPatternNumber(small), 12345);
  rtcbase::I420Buffer grey(320, 240);
  rtcbase::FillI420(rtcbase::PlanesOf(grey), rtcbase::RgbToYuv(128, 128, 128));
  // A plain grey picture carries no number, and -1 tells that apart from a real one.
  EXPECT_EQ(rtcbase::ReadTestPatternNumber(grey), -1);
}

TEST(VirtualCameraTest, UnpluggingARunningCameraEndsItsUsers) {
  mediatest::DeviceEnv env("camera:Only");
  zmttest::ManualClockScope clock;
  auto cam = DeviceManagerImp::Get()->cameraSource("cam0");
  struct Ended : rtcbase::MediaSource::Observer {
    void OnSourceEnded(rtcbase::MediaSource*) override { ++count; }
    std::atomic<int> count{0};
  } ended;
  cam->AddObserver(&ended);
  ASSERT_EQ(cam->Acquire(CameraCapability(160, 120, 5)), 0);
  rtcimp::VirtualDeviceHooks::unplug("cam0");
  // Read without waiting: unplug tells the observers before it returns.
  EXPECT_EQ(ended.count.load(), 1);
  // The same capability worked a moment ago, so 1015 comes from the source having ended and not
  // from the request.
  EXPECT_EQ(cam->Acquire(CameraCapability(160, 120, 5)), 1015);
  // The id no longer resolves, while the pointer taken earlier stays usable for the clean-up
  // below.
  EXPECT_EQ(DeviceManagerImp::Get()->cameraSource("cam0"), nullptr);
  // The first Acquire is still owed a Release although the source has ended. The failed one is
  // owed nothing.
  cam->Release();
  // The observer is destroyed before the camera's pointer, so it must not stay registered.
  cam->RemoveObserver(&ended);
}

TEST(VirtualCameraTest, BadCapabilitiesAreRefused) {
  mediatest::DeviceEnv env("camera:Only");
  auto cam = DeviceManagerImp::Get()->cameraSource("cam0");
  // 1008 is the answer to a bad argument, here a picture size that is too small and then a frame
  // rate of zero.
  EXPECT_EQ(cam->Acquire(CameraCapability(8, 8, 10)), 1008);
  EXPECT_EQ(cam->Acquire(CameraCapability(640, 480, 0)), 1008);
  // A refused Acquire starts nothing, so no Release follows.
  EXPECT_FALSE(cam->IsRunning());
}

// ---- renders ----

TEST(RenderTest, CaptureNeedsEnablingAndAFrame) {
  IVideoRenderView* view = IVideoRenderView::CreateVideoRenderView(3, reinterpret_cast<void*>(0x1234), false, true);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->isGdi());
  qorin::zmt::IVideoRender* r = view->addRenderStream(1, 0, 0.f, 0.f, 1.f, 1.f);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(view->addRenderStream(1, 0, 0.f, 0.f, 1.f, 1.f), nullptr) << "stream in use";
  // Only the 1.5 is out of range. Stream 2 has not been used yet, so this is not the refusal of
  // the line before.
  EXPECT_EQ(view->addRenderStream(2, 0, 0.f, 0.f, 1.5f, 1.f), nullptr) << "outside [0, 1]";
  mediatest::TempDir dir;
  qorin::zmt::WindowId wid;
  EXPECT_EQ(r->GetWindowId(wid), 0);
  EXPECT_TRUE(wid.IsValid()) << "a handle of the render's own";
  // The render reports an id of its own and not the window value the view was made with.
  EXPECT_NE(wid.id(), 0x1234);
  EXPECT_EQ(r->CaptureImage(dir.file("a.png"), 0), 1015) << "capture off";
  r->EnableCapture(true);
  EXPECT_EQ(r->CaptureImage(dir.file("a.png"), 0), 1015) << "no frame yet";
  rtcbase::I420Buffer frame(64, 48);
  rtcbase::FillI420(rtcbase::PlanesOf(frame), rtcbase::RgbToYuv(0, 255, 0));
  r->RenderFrame(&frame);
  // Capture is on and a frame was handed over, yet the answer is unchanged, because a stream that
  // is not started keeps no frame.
  EXPECT_EQ(r->CaptureImage(dir.file("a.png"), 0), 1015) << "not started: nothing kept";
  EXPECT_EQ(view->startRender(1), 0);
  // 1011 means there is no such stream: 9 was never added.
  EXPECT_EQ(view->startRender(9), 1011);
  r->RenderFrame(&frame);
  int w = 0, h = 0;
  r->GetSize(w, h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(r->CaptureImage(dir.file("a.png"), 0), 0);
  // The capture just before succeeded with the same frame, so 1001 can only come from the path
  // that cannot be written.
  EXPECT_EQ(r->CaptureImage("/nonexistent/dir/a.png", 0), 1001);
  // Mode 4 is refused as a bad argument while mode 3 is accepted, which pins the upper end of the
  // range.
  EXPECT_EQ(view->setRenderMode(1, 4), 1008);
  EXPECT_EQ(view->setRenderMode(1, 3), 0);
  // The render goes with its stream, so r must not be used from here on.
  EXPECT_EQ(view->removeRenderStream(1), 0);
  EXPECT_EQ(view->removeRenderStream(1), 1011);
  IVideoRenderView::DestroyVideoRenderView(view);
}

TEST(RenderTest, TestHookFailsEachStep) {
  using H = rtcimp::VideoRenderTestHooks;
  // A set failure stays in force until the next setFailure replaces it. Each one hits a single
  // step, so the steps before it still work.
  H::setFailure(H::fail_create_view);
  EXPECT_EQ(IVideoRenderView::CreateVideoRenderView(1, nullptr, false, false), nullptr);
  H::setFailure(H::fail_add_stream);
  IVideoRenderView* view = IVideoRenderView::CreateVideoRenderView(1, nullptr, false, false);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->addRenderStream(1, 0, 0.f, 0.f, 1.f, 1.f), nullptr);
  H::setFailure(H::fail_start);
  // The failed attempt above left stream 1 free, so the same number can be added now.
  ASSERT_NE(view->addRenderStream(1, 0, 0.f, 0.f, 1.f, 1.f), nullptr);
  EXPECT_EQ(view->startRender(1), 1001);
  // The setting belongs to no view. Left on, it would also reach the tests that run later in this
  // process.
  H::setFailure(H::fail_none);
  EXPECT_EQ(view->startRender(1), 0);
  IVideoRenderView::DestroyVideoRenderView(view);
}

class Surface : public rtcimp::IRenderSurface {
 public:
  // Keeps only the newest mode and width, plus a count. The starting mode of -1 shows that no
  // frame has come yet.
  void onRenderFrame(const qorin::zmt::IVideoFrame& f, int mode) override {
    lastMode = mode;
    width = static_cast<int>(f.GetWidth());
    ++frames;
  }
  std::atomic<int> frames{0}, lastMode{-1}, width{0};
};

TEST(RenderTest, TheRegisteredSurfaceGetsFramesAndMode) {
  // The two ints serve only as distinct addresses: a surface is found by its window pointer.
  int windowA = 0, windowB = 0;
  Surface sa;
  // The null surface is refused without taking the window, so the registration on the next line
  // succeeds.
  EXPECT_EQ(rtcimp::RegisterRenderSurface(&windowA, nullptr), 1008);
  ASSERT_EQ(rtcimp::RegisterRenderSurface(&windowA, &sa), 0);
  IVideoRenderView* va = IVideoRenderView::CreateVideoRenderView(1, &windowA, false, false);
  // No surface is registered for windowB, so this render has nowhere to pass its frames.
  IVideoRenderView* vb = IVideoRenderView::CreateVideoRenderView(2, &windowB, false, false);
  auto* ra = va->addRenderStream(0, 0, 0, 0.f, 0.f, 1.f, 1.f);
  auto* rb = vb->addRenderStream(0, 0, 2, 0.f, 0.f, 1.f, 1.f);
  va->startRender(0);
  vb->startRender(0);
  rtcbase::I420Buffer frame(32, 16);
  ra->RenderFrame(&frame);
  rb->RenderFrame(&frame);  // headless
  // Two frames were rendered, one in each view, and only the one for windowA reached the surface.
  EXPECT_EQ(sa.frames.load(), 1);
  EXPECT_EQ(sa.lastMode.load(), 1) << "mode 0 counts as fill";
  va->setRenderMode(0, 3);
  ra->RenderFrame(&frame);
  EXPECT_EQ(sa.lastMode.load(), 3);
  // The view is still alive here. From now on its frames no longer reach the surface, so the count
  // stays at 2: one frame in mode 1 and one in mode 3.
  EXPECT_EQ(rtcimp::UnregisterRenderSurface(&windowA), 0);
  EXPECT_EQ(rtcimp::UnregisterRenderSurface(&windowA), 1011);
  ra->RenderFrame(&frame);
  EXPECT_EQ(sa.frames.load(), 2);
  IVideoRenderView::DestroyVideoRenderView(va);
  IVideoRenderView::DestroyVideoRenderView(vb);
}

// A surface that holds a frame until told to go on.
class BlockingSurface : public rtcimp::IRenderSurface {
 public:
  // The inside flag is set before the loop, so a test can tell that a frame is in flight.
  // RenderFrame does not return until another thread sets release.
  void onRenderFrame(const qorin::zmt::IVideoFrame&, int) override {
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    done = true;
  }
  // Atomic because the delivering thread and the test thread use them at the same time.
  std::atomic<bool> inside{false}, release{false}, done{false};
};

TEST(RenderTest, DestroyingARenderWaitsForTheFrameInFlightAndTellsItsUsersFirst) {
  int window = 0;
  BlockingSurface surface;
  rtcimp::RegisterRenderSurface(&window, &surface);
  IVideoRenderView* view = IVideoRenderView::CreateVideoRenderView(1, &window, false, false);
  auto* r = view->addRenderStream(0, 0, 0.f, 0.f, 1.f, 1.f);
  view->startRender(0);
  struct Gone : qorin::zmt::DestroyNotify::IListener {
    // Called by the removing thread while the surface still holds the frame.
    void onDestroy(qorin::zmt::DestroyNotify*) override { told = true; }
    std::atomic<bool> told{false};
  } gone;
  r->AddDestroyNotify(&gone);
  rtcbase::I420Buffer frame(16, 16);
  std::thread deliverer([&] { r->RenderFrame(&frame); });
  // The removal may start only once the frame is inside the surface. Otherwise it could win the
  // race, and there would be no frame to wait for.
  ASSERT_TRUE(zmttest::waitUntil([&] { return surface.inside.load(); }));
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    view->removeRenderStream(0);
    removed = true;
  });
  // The frame is still held at this point, so being told now proves that listeners hear of the end
  // before the wait begins.
  ASSERT_TRUE(zmttest::waitUntil([&] { return gone.told.load(); }));
  // Gives a removal that does not wait enough real time to finish and be caught by the next check.
  zmttest::letRealTimePass(20);
  EXPECT_FALSE(removed.load()) << "must wait for the frame in flight";
  // Lets the surface return, which ends the frame call and with it the remover's wait.
  surface.release = true;
  remover.join();
  deliverer.join();
  EXPECT_TRUE(surface.done.load());
  IVideoRenderView::DestroyVideoRenderView(view);
  rtcimp::UnregisterRenderSurface(&window);
}

// Destroys its own view from inside the frame it is handed.
class SelfDestroyingSurface : public rtcimp::IRenderSurface {
 public:
  // The RenderFrame call that brought the frame is still on the stack while its render is
  // destroyed. Clearing the pointer lets the test see that this ran.
  void onRenderFrame(const qorin::zmt::IVideoFrame&, int) override {
    IVideoRenderView::DestroyVideoRenderView(view);
    view = nullptr;
  }
  // Filled in by the test after registration, because the view is created for a window that
  // already has its surface.
  IVideoRenderView* view = nullptr;
};

TEST(RenderTest, ARenderDestroyedFromInsideItsOwnFrameDoesNotWaitForItself) {
  int window = 0;
  SelfDestroyingSurface surface;
  rtcimp::RegisterRenderSurface(&window, &surface);
  surface.view = IVideoRenderView::CreateVideoRenderView(1, &window, false, false);
  auto* r = surface.view->addRenderStream(0, 0, 0.f, 0.f, 1.f, 1.f);
  surface.view->startRender(0);
  rtcbase::I420Buffer frame(16, 16);
  // A render that waited for its own frame call would hang forever, so the watchdog turns that
  // into a failure.
  zmttest::Watchdog dog(10, "self-destroying render");
  // The view is gone when this returns, so r is dangling and the test destroys nothing more.
  r->RenderFrame(&frame);
  EXPECT_EQ(surface.view, nullptr);
  rtcimp::UnregisterRenderSurface(&window);
}

TEST(RenderTest, AnAttachedRenderIsDroppedWhenItDies) {
  mediatest::DeviceEnv env("camera:Only");
  zmttest::ManualClockScope clock;
  auto cam = DeviceManagerImp::Get()->cameraSource("cam0");
  IVideoRenderView* view = IVideoRenderView::CreateVideoRenderView(1, nullptr, false, false);
  auto* r = view->addRenderStream(0, 0, 0.f, 0.f, 1.f, 1.f);
  view->startRender(0);
  std::atomic<int> gone{0};
  // The owner of the sink must take it off the camera when the render dies, as the sink itself
  // does not know its source.
  rtcbase::RenderSink sink(r, [&](rtcbase::RenderSink* s) {
    cam->RemoveSink(s);
    ++gone;
  });
  cam->AddSink(&sink);
  ASSERT_EQ(cam->Acquire(CameraCapability(160, 120, 10)), 0);
  ASSERT_TRUE(rendered(r, 160, 120));
  IVideoRenderView::DestroyVideoRenderView(view);
  // The callback has run by the time the view's destruction returns, so no wait is needed.
  EXPECT_EQ(gone.load(), 1);
  EXPECT_EQ(cam->sinkCount(), 0u);
  // At 10 frames a second this is three more periods, with the camera still acquired but without a
  // sink.
  clock.advanceMs(300);  // frames go on without the dead render
  cam->Release();
}

// An application render fed through a sink: its frame call can be held, and
// it can end itself inside that call.
class HeldRender : public qorin::zmt::IVideoRender {
 public:
  // Notifying here, in the most derived destructor, lets listeners hear while all members still
  // exist. A wait for a running frame call has to happen at this point, because that call reads
  // hold and open.
  ~HeldRender() override { NotifyDestroy(); }
  int SetSize(int, int) override { return 0; }
  // With endsItself set the object must come from new, and neither this function nor its caller
  // may touch it after the call.
  void RenderFrame(const qorin::zmt::IVideoFrame*) override {
    ++calls;
    if (hold) {
      entered = true;
      while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (endsItself) delete this;  // the last thing it does
  }
  // The test sets hold before the frame and open to let it go; the render sets entered to say that
  // it is waiting.
  std::atomic<bool> hold{false}, entered{false}, open{false};
  bool endsItself = false;
  std::atomic<int> calls{0};
};

// A render that dies on one thread while a frame is handed to it on another:
// its death waits for that call to end (the render is whole meanwhile), and
// no frame reaches it afterwards.
TEST(RenderTest, ARenderDyingDuringAFrameOnAnotherThreadWaitsForThatFrame) {
  zmttest::Watchdog dog(30, "a render dying during a frame");
  auto* render = new HeldRender;
  render->hold = true;
  std::atomic<int> gone{0};
  // No source holds this sink, so the callback has nothing to detach and only counts.
  rtcbase::RenderSink sink(render, [&](rtcbase::RenderSink*) { ++gone; });
  const rtcbase::VideoFramePtr frame = std::make_shared<const rtcbase::I420Buffer>(16, 16);
  std::thread delivering([&] { sink.OnFrame(frame); });
  ASSERT_TRUE(zmttest::waitUntil([&] { return render->entered.load(); }));
  std::atomic<bool> dead{false};
  std::thread dying([&] {
    delete render;
    dead = true;
  });
  // A wait for something that must not happen: a pass uses up the whole limit of 300.
  EXPECT_FALSE(zmttest::waitUntil([&] { return dead.load(); }, 300)) << "died under the frame call";
  // The held call returns first, and only then can the destructor on the other thread go on.
  render->open = true;  // still whole: its destructor waits
  delivering.join();
  dying.join();
  EXPECT_TRUE(dead.load());
  EXPECT_EQ(1, gone.load());
  EXPECT_TRUE(sink.gone());
  // The render's memory has been freed, so the sink must drop the frame without following its old
  // pointer.
  sink.OnFrame(frame);  // reaches nothing
}

// A render that ends itself inside its frame call is not waited for.
TEST(RenderTest, ARenderEndingItselfInsideItsFrameCallIsNotWaitedFor) {
  zmttest::Watchdog dog(30, "a render ending itself in its frame call");
  auto* render = new HeldRender;
  render->endsItself = true;
  std::atomic<int> gone{0};
  rtcbase::RenderSink sink(render, [&](rtcbase::RenderSink*) { ++gone; });
  const rtcbase::VideoFramePtr frame = std::make_shared<const rtcbase::I420Buffer>(16, 16);
  // Everything happens in this one call on one thread: the frame, the delete, the notification and
  // the callback. A sink that waited for the frame call to end would be waiting for itself.
  sink.OnFrame(frame);
  EXPECT_EQ(1, gone.load());
  EXPECT_TRUE(sink.gone());
  sink.OnFrame(frame);  // reaches nothing
}

// ---- injected capturer ----

struct CapturerListener : FakeVideoCapturer::Listener {
  // Returning false makes the Acquire that caused the call fail with 1001. The capability is
  // stored before the answer, so a refused request is remembered too.
  bool onCapturerStarted(const CameraCapability& cap) override {
    ++started;
    asked = cap;
    return accept;
  }
  void onCapturerStopped() override { ++stopped; }
  bool accept = true;
  std::atomic<int> started{0}, stopped{0};
  CameraCapability asked;
};

struct FormatCase {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  rtcimp::FourCC format;
};

class CapturerFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CapturerFormatTest, AFrameOfAKnownColourReachesAPng) {
  // Created without a format, so the same kind of capturer takes all four formats and learns which
  // from each frame.
  FakeVideoCapturer* cap = FakeVideoCapturer::Create(nullptr, false);
  auto* source = rtcimp::FakeVideoCapturerImp::From(cap);
  mediatest::TempDir dir;
  {
    // The inner block ends the preview before the capturer is destroyed, since the preview's
    // destructor still uses the source.
    Preview preview(source);
    ASSERT_EQ(source->Acquire(), 0);
    const int w = 320, h = 240;
    auto pic = mediatest::SolidPicture(GetParam().format, w, h, 255, 128, 0);
    // The broadcast's length rule: w x h x 2 bytes, more than I420 needs.
    uint32_t length = std::max<uint32_t>(pic.size(), w * h * 2);
    // For I420 the picture has 115,200 bytes and grows to 153,600, so the capturer must accept
    // spare bytes at the end. BGRA already has 307,200 and keeps its size.
    pic.resize(length);
    EXPECT_EQ(cap->inputCapturedFrame(5000, GetParam().format, w, h, pic.data(), length, 0, false), 0);
    ASSERT_TRUE(rendered(preview.render(), w, h));
    Png png = capture(preview.render(), dir.file("frame.png"));
    EXPECT_TRUE(Near(png.at(160, 120), 255, 128, 0, 30)) << mediatest::ToString(png.at(160, 120));
    source->Release();
  }
  FakeVideoCapturer::Destroy(cap);
}

INSTANTIATE_TEST_SUITE_P(Formats, CapturerFormatTest,
                         ::testing::Values(FormatCase{"I420", rtcimp::FOURCC_I420},
                                           FormatCase{"NV12", rtcimp::FOURCC_NV12},
                                           FormatCase{"BGRA", rtcimp::FOURCC_BGRA},
                                           FormatCase{"RGBA", rtcimp::FOURCC_RGBA}),
                         [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

TEST(CapturerTest, BadInputAnswers1008) {
  // An unknown format is refused at creation with a null pointer, as there is no object yet to
  // return a code.
  EXPECT_EQ(FakeVideoCapturer::Create(nullptr, static_cast<rtcimp::FourCC>(0x12345678), false), nullptr);
  EXPECT_EQ(FakeVideoCapturer::Create(nullptr, static_cast<rtcimp::FourCC>(0), false), nullptr);
  FakeVideoCapturer* cap = FakeVideoCapturer::Create(nullptr, rtcimp::FOURCC_I420, false);
  ASSERT_NE(cap, nullptr);
  // An I420 picture of 64 x 48 takes 4,608 bytes, at one and a half bytes a pixel. The same size
  // in BGRA takes 12,288, which is why the second row is too short.
  std::vector<uint8_t> pic(rtcimp::RawFrameBytes(rtcimp::FOURCC_I420, 64, 48));
  const uint32_t n = static_cast<uint32_t>(pic.size());
  struct Row {
    const char* what;
    // A plain integer, so that a row can hold a value that names no format.
    uint32_t format;
    int w, h;
    const uint8_t* data;
    uint32_t length;
    int rotation;
  } rows[] = {
      {"short length", rtcimp::FOURCC_I420, 64, 48, pic.data(), n - 1, 0},
      {"BGRA needs more", rtcimp::FOURCC_BGRA, 64, 48, pic.data(), n, 0},
      {"unknown format", 0x12345678, 64, 48, pic.data(), n, 0},
      {"encoded format", rtcimp::FOURCC_H264, 64, 48, pic.data(), n, 0},
      {"null data", rtcimp::FOURCC_I420, 64, 48, nullptr, n, 0},
      {"zero width", rtcimp::FOURCC_I420, 0, 48, pic.data(), n, 0},
      {"huge height", rtcimp::FOURCC_I420, 64, 5000, pic.data(), n, 0},
      {"rotation 45", rtcimp::FOURCC_I420, 64, 48, pic.data(), n, 45},
  };
  // Each row changes one field of the valid call that follows the loop.
  for (const Row& r : rows)
    EXPECT_EQ(cap->inputCapturedFrame(0, static_cast<rtcimp::FourCC>(r.format), r.w, r.h, r.data, r.length,
                                      r.rotation, false),
              1008)
        << r.what;
  EXPECT_EQ(cap->inputCapturedFrame(0, rtcimp::FOURCC_I420, 64, 48, pic.data(), n, 0, false), 0);
  // The count of 1 also shows that the refused rows were not counted as dropped.
  EXPECT_EQ(cap->droppedFrames(), 1u) << "not running: dropped and counted";
  EXPECT_EQ(cap->inputEncodedFrame(0, nullptr, 10, 0, 0, true), 1008);
  EXPECT_EQ(cap->inputEncodedFrame(0, pic.data(), 0, 0, 0, true), 1008);
  FakeVideoCapturer::Destroy(cap);
  // Destroying null is accepted and does nothing.
  FakeVideoCapturer::Destroy(nullptr);
}

TEST(CapturerTest, RotationStampsAndTheListener) {
  CapturerListener listener;
  FakeVideoCapturer* cap = FakeVideoCapturer::Create(&listener, false);
  auto* source = rtcimp::FakeVideoCapturerImp::From(cap);
  FrameCollector frames;
  source->AddSink(&frames);
  listener.accept = false;
  EXPECT_EQ(source->Acquire(CameraCapability(640, 480, 10)), 1001) << "the listener refuses";
  EXPECT_FALSE(cap->isRunning());
  listener.accept = true;
  // Works after the refusal, so a start that the listener turned down leaves the capturer usable.
  ASSERT_EQ(source->Acquire(CameraCapability(640, 480, 10)), 0);
  EXPECT_EQ(listener.asked, CameraCapability(640, 480, 10));
  EXPECT_TRUE(cap->isRunning());
  auto pic = mediatest::SolidPicture(rtcimp::FOURCC_I420, 64, 32, 0, 0, 255);
  ASSERT_EQ(cap->inputCapturedFrame(777, rtcimp::FOURCC_I420, 64, 32, pic.data(), pic.size(), 90, false), 0);
  // The frame has reached the sink by the time inputCapturedFrame returns, so no wait is needed.
  ASSERT_EQ(frames.count(), 1);
  // A quarter turn swaps the sides: 64 x 32 becomes 32 x 64.
  EXPECT_EQ(frames.last()->GetWidth(), 32u);
  EXPECT_EQ(frames.last()->GetHeight(), 64u);
  EXPECT_EQ(frames.last()->GetTimeStamp(), 777);
  // The size follows the frames that really arrive, after rotation, while the rate of 10 stays as
  // asked.
  EXPECT_EQ(source->RunningCapability(), CameraCapability(32, 64, 10));
  {
    // The last argument, now true, replaces the caller's 777 with the clock's time: 5,000 ms is
    // 5,000,000,000 ns.
    zmttest::ManualClockScope clock(5000);
    cap->inputCapturedFrame(777, rtcimp::FOURCC_I420, 64, 32, pic.data(), pic.size(), 0, true);
    EXPECT_EQ(frames.last()->GetTimeStamp(), 5000LL * 1000000) << "arrival time";
  }
  source->Release();
  // Only the accepted start gets a stop; the refused one is not followed by any.
  EXPECT_EQ(listener.stopped.load(), 1);
  source->RemoveSink(&frames);
  FakeVideoCapturer::Destroy(cap);
}

TEST(CapturerTest, DestroyingACapturerInUseEndsItsUsersFirst) {
  FakeVideoCapturer* cap = FakeVideoCapturer::Create(nullptr, true);
  EXPECT_TRUE(cap->isScreen());
  auto* source = rtcimp::FakeVideoCapturerImp::From(cap);
  FrameCollector frames;
  struct User : rtcbase::MediaSource::Observer {
    // Runs inside Destroy, while the source is still whole, and is the last moment to give up the
    // sink and the Acquire. The cast holds because the observer is only registered with a video
    // source.
    void OnSourceEnded(rtcbase::MediaSource* s) override {
      auto* v = static_cast<rtcbase::VideoSource*>(s);
      v->RemoveSink(sink);
      v->Release();
      ++ended;
    }
    rtcbase::VideoSink* sink = nullptr;
    int ended = 0;
  } user;
  user.sink = &frames;
  source->AddObserver(&user);
  source->AddSink(&frames);
  ASSERT_EQ(source->Acquire(), 0);
  // Nothing may touch source after this, which is why the test does not remove the observer
  // itself.
  FakeVideoCapturer::Destroy(cap);
  EXPECT_EQ(user.ended, 1);
}

// H.264 of a solid picture from the base layer's own encoder.
std::vector<std::vector<uint8_t>> encodeSolid(int w, int h, int r, int g, int b, int count) {
  struct Collect : rtcbase::EncodedImageCallback {
    int Encoded(const rtcbase::EncodedImage& image, const rtcbase::CodecSpecificInfo*,
                const rtcbase::FragmentationHeader*) override {
      // The bytes are copied, so they outlast both this callback and the encoder.
      units.emplace_back(image.buffer, image.buffer + image.length);
      return 0;
    }
    std::vector<std::vector<uint8_t>> units;
  } out;
  std::unique_ptr<rtcbase::VideoEncoder> enc(rtcbase::Base_CreateVideoEncoder(rtcbase::kVideoCodecH264, false));
  rtcbase::VideoCodec settings;
  settings.codecType = rtcbase::kVideoCodecH264;
  settings.width = w;
  settings.height = h;
  settings.startBitrate = settings.targetBitrate = settings.maxBitrate = 500;
  settings.maxFramerate = 25;
  EXPECT_EQ(enc->InitEncode(&settings, 1, 1200), 0);
  // Registered before the first Encode, since the units arrive only through this callback.
  enc->RegisterEncodeCompleteCallback(&out);
  rtcbase::I420Buffer pic(w, h);
  rtcbase::FillI420(rtcbase::PlanesOf(pic), rtcbase::RgbToYuv(r, g, b));
  // Only the first picture is asked for as a key frame, so the units that follow depend on the
  // first.
  for (int i = 0; i < count; ++i) enc->Encode(pic, i == 0);
  enc->Release();
  return out.units;
}

TEST(CapturerTest, H264InputPreviewsDecoded) {
  FakeVideoCapturer* cap = FakeVideoCapturer::Create(nullptr, rtcimp::FOURCC_H264, false);
  ASSERT_NE(cap, nullptr);
  EXPECT_EQ(cap->format(), rtcimp::FOURCC_H264);
  auto* source = rtcimp::FakeVideoCapturerImp::From(cap);
  mediatest::TempDir dir;
  // Receives the H.264 bytes as they were put in, beside the decoded path that feeds the preview.
  struct Passed : rtcbase::EncodedSink {
    void OnEncoded(const rtcbase::EncodedFrame& f) override { bytes += f.length; }
    std::atomic<size_t> bytes{0};
  } passed;
  source->AddEncodedSink(&passed);
  auto units = encodeSolid(320, 240, 0, 0, 255, 5);
  ASSERT_FALSE(units.empty());
  {
    Preview preview(source);
    ASSERT_EQ(source->Acquire(), 0);
    // A delta frame first: the decoder waits for the key frame.
    if (units.size() > 1) {
      // Accepted with 0 although it cannot be shown yet: the answer is about the input and not
      // about a picture. The same unit is sent again in its proper place below.
      EXPECT_EQ(cap->inputEncodedFrame(1, units[1].data(), units[1].size(), 320, 240, false), 0);
    }
    for (size_t i = 0; i < units.size(); ++i)
      EXPECT_EQ(cap->inputEncodedFrame(1000 + i, units[i].data(), units[i].size(), 320, 240, i == 0), 0);
    ASSERT_TRUE(rendered(preview.render(), 320, 240));
    Png png = capture(preview.render(), dir.file("h264.png"));
    EXPECT_TRUE(Near(png.at(100, 100), 0, 0, 255, 40)) << mediatest::ToString(png.at(100, 100));
    source->Release();
  }
  EXPECT_GT(passed.bytes.load(), 0u) << "encoded frames also pass through as they are";
  // The sink is a local, so it is detached while the capturer still exists.
  source->RemoveEncodedSink(&passed);
  FakeVideoCapturer::Destroy(cap);
}

}  // namespace
