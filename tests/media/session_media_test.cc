// Local media inside the stream session: previews and publications on real
// devices, injected capturers and screens; renders, the mixed picture, mutes,
// capture formats, switching cameras, and the local PCM tap.
#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "capture/testpattern.h"
#include "device/devicemanagerimp.h"
#include "gate.h"
#include "mainloop.h"
#include "mediatest.h"
#include "recorder.h"
#include "schedule.h"
#include "session/scriptedstreamsession.h"
#include "session/sessionnetmedia.h"
#include "zmtbase/streamsession.h"
#include "zmtbase/streamsessionhooks.h"
#include "zmtbase/testpattern.h"

namespace session_media_test {

namespace {

using mediatest::Near;
using mediatest::Png;
using mediatest::TestRender;
using qorin::zmt::CameraCapability;
using rtcimp::MediaId;
using rtcimp::StreamSession;

// The node the session is initialised with. A MediaId with this node is one of the session's own;
// the switch test uses kNode + 1 to get a refusal.
constexpr int kNode = 7;

// One logged callback. The result starts at -1 so that a report nobody filled in cannot pass for
// success, which the tests compare with 0.
struct Report {
  std::string what;
  int result = -1;
  std::string id;
};

// Records the session's publish reports.
class Reports : public rtcimp::ConnectionAudioSink,
                public rtcimp::ConnectionVideoSink,
                public rtcimp::ConnectionScreenSink {
 public:
  // The first word of each entry is the key that named() compares, so a word changed here must be
  // changed in the tests that wait for it.
  void onPublishAudio(int r, const int&, const std::string& id) override { log.add({"pubAudio", r, id}); }
  void onUnpublishAudio(int r, const int&, const std::string& id) override { log.add({"unpubAudio", r, id}); }
  // No test here waits on subscriptions, levels or remote streams, so those callbacks leave no
  // entry.
  void onSubscriptionAudio(int, const int&, const std::string&) override {}
  void onUnSubscriptionAudio(int, const int&, const std::string&) override {}
  void onAudioLevel(const qorin::zmt::AudioInfo&) override {}
  void onPublishVideo(int r, const int&, const std::string& id) override { log.add({"pubVideo", r, id}); }
  void onUnpublishVideo(int r, const int&, const std::string& id) override { log.add({"unpubVideo", r, id}); }
  void onSubscriptionVideoResult(int, const int&, const std::string&) override {}
  void onUnSubscriptionVideoResult(int, const int&, const std::string&) override {}
  void onRemotePublishVideo(const int&, const std::string&, const rtcimp::PublishVideoOptions&) override {}
  void onRemoteUnpublishVideo(const int&, const std::string&) override {}
  void onPublishScreen(int r, int, const std::string& id) override { log.add({"pubScreen", r, id}); }
  void onUnpublishScreen(int r, int, const std::string& id) override { log.add({"unpubScreen", r, id}); }
  void onSubscriptionScreenResult(int, int, const std::string&) override {}
  void onUnSubscriptionScreenResult(int, int, const std::string&) override {}
  void onRemotePublishScreen(int, const std::string&) override {}
  void onRemoteUnpublishScreen(int, const std::string&) override {}
  // A publish call's return value and its report are separate: the tests check the call for 0
  // first, then wait here for the result that the sink is given.
  zmttest::Recorder<Report> log;
};

// Makes the filter for log.waitNth, so that a wait for "pubVideo" passes over other kinds of
// report. The word is captured by value because the argument may be a temporary that the returned
// filter outlives.
auto named(const std::string& what) {
  return [what](const Report& r) { return r.what == what; };
}

// gtest destroys the locals of a test body before it calls TearDown, so anything the session still
// needs while it closes has to be a member here, as the clock is.
class SessionMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Local media only: a session whose media connection carries nothing.
    auto manager = rtcimp::CreateStreamSessionManager(rtcimp::StreamSessionTestHooks::Create());
    ASSERT_EQ(0, manager->createSession(session_));
    ASSERT_EQ(0, session_->init(kNode, "token", true, false, "", "", "", "", "tcp", "OPUS"));
    session_->setAudioSink(&reports_);
    session_->setVideoSink(&reports_);
    session_->setScreenSink(&reports_);
  }
  // Members are destroyed in reverse order, so reports_ goes before session_. The sinks are
  // cleared first, which leaves the session no pointer to it.
  void TearDown() override {
    session_->setAudioSink(nullptr);
    session_->setVideoSink(nullptr);
    session_->setScreenSink(nullptr);
    session_->close();
  }
  // The session's media: its microphone's encoder counts what it made, and
  // its playout its steps.
  rtcimp::SessionNetMedia& netMedia() {
    // Both casts rely on how SetUp makes the session: the test hooks give a scripted session
    // around an inner one, whose recorder feed is the SessionNetMedia. The reference is good only
    // while session_ lives.
    auto* scripted = dynamic_cast<rtcimp::ScriptedStreamSession*>(session_.get());
    return *dynamic_cast<rtcimp::SessionNetMedia*>(scripted->inner()->recorderFeed());
  }
  // A manual clock for the test; it goes after the session, whose threads
  // (the mixer's among them) read it until the session is closed.
  zmttest::ManualClockScope& manualClock() {
    // To be called once per test, before any media starts. A second call would build the new scope
    // while the old one still exists, since the old one is destroyed only by the assignment.
    clock_ = std::make_unique<zmttest::ManualClockScope>();
    return *clock_;
  }
  // The main stream's capability is also the capture format asked of the device: 640x480 at 10
  // given here comes back from getRealCaptureCapability in the first test.
  static rtcimp::PublishVideoOptions optionsAt(const CameraCapability& cap) {
    rtcimp::PublishVideoOptions o;
    o.setStreamOptions(qorin::zmt::st_main, cap, qorin::zmt::h264);
    return o;
  }
  // Steps the manual clock until the render shows a new frame number.
  static int nextNumber(zmttest::ManualClockScope& clock, mediatest::FrameCollector& frames, int after) {
    // Up to 20 steps of 50 ms make one second of manual time. A camera at 10 frames a second has a
    // new frame due every second step, and the wait after each step gives its thread real time to
    // deliver it. The result is -1 if no higher number is seen.
    for (int i = 0; i < 20; ++i) {
      int n = frames.last() ? rtcbase::ReadTestPatternNumber(*frames.last()) : -1;
      if (n > after) return n;
      clock.advanceMs(50);
      zmttest::waitUntil([&] { return frames.last() && rtcbase::ReadTestPatternNumber(*frames.last()) > after; }, 200);
    }
    return -1;
  }

  std::unique_ptr<zmttest::ManualClockScope> clock_;  // declared first: destroyed last
  rtcbase::scoped_refptr<StreamSession> session_;
  Reports reports_;
  mediatest::TempDir dir_;
};

// The cameras differ in both colour and size, so pictures that reached the wrong preview would
// show in either check.
TEST_F(SessionMediaTest, TwoPreviewedCamerasShowTheirColoursAtTheMainStreamsSize) {
  mediatest::DeviceEnv env("camera:Left:color=#FF0000;camera:Right:color=#00FF00");
  zmttest::ManualClockScope& clock = manualClock();
  TestRender left, right;
  // Throughout these tests the last argument is 2 for cameras, 1 for microphones and 3 for screens
  // and windows. The id "me_cam0" goes with the device source "cam0", the first camera listed in
  // the environment.
  MediaId a(kNode, "me_cam0", 2), b(kNode, "me_cam1", 2);
  // With a null last argument the session opens the device that the id names; the tests with
  // injected pictures pass their capturer there.
  ASSERT_EQ(0, session_->previewCamera(a, optionsAt(CameraCapability(640, 480, 10)), left.get(), nullptr));
  ASSERT_EQ(0, session_->previewCamera(b, optionsAt(CameraCapability(320, 240, 15)), right.get(), nullptr));
  EXPECT_TRUE(session_->isInPreview(a));
  EXPECT_TRUE(session_->isPreviewing(a));
  EXPECT_EQ(left.get(), session_->getRender(a));
  ASSERT_TRUE(mediatest::rendered(left.get(), 640, 480));
  ASSERT_TRUE(mediatest::rendered(right.get(), 320, 240));
  Png pa = mediatest::capture(left.get(), dir_.file("a.png")), pb = mediatest::capture(right.get(), dir_.file("b.png"));
  EXPECT_TRUE(Near(pa.at(30, 30), 255, 0, 0)) << mediatest::ToString(pa.at(30, 30));
  EXPECT_TRUE(Near(pb.at(30, 30), 0, 255, 0)) << mediatest::ToString(pb.at(30, 30));
  CameraCapability real;
  ASSERT_EQ(0, session_->getRealCaptureCapability(a, real));
  EXPECT_EQ(CameraCapability(640, 480, 10), real);

  // Frame numbers advance with the clock.
  auto cam = rtcimp::DeviceManagerImp::Get()->cameraSource("cam0");
  mediatest::FrameCollector frames;
  // This sink sits on the device source itself, beside the preview, and reads the number drawn in
  // each picture. The source is given its address, so it is removed again before the local goes.
  cam->AddSink(&frames);
  // An "after" of -1 accepts any number from 0 up; the second call must then find a number above
  // the first.
  int first = nextNumber(clock, frames, -1);
  ASSERT_GE(first, 0);
  EXPECT_GT(nextNumber(clock, frames, first), first);
  cam->RemoveSink(&frames);

  // A new capture format restarts the camera.
  ASSERT_EQ(0, session_->setCaptureCapability(a, 0, CameraCapability(320, 180, 5)));
  ASSERT_EQ(0, session_->getRealCaptureCapability(a, real));
  EXPECT_EQ(CameraCapability(320, 180, 5), real);
  // At 5 frames a second a picture is due every 200 ms, so this one step covers a whole frame
  // interval of the new format.
  clock.advanceMs(200);
  ASSERT_TRUE(mediatest::rendered(left.get(), 320, 180));

  ASSERT_EQ(0, session_->unpreviewCamera(a));
  // The collector is already off the source, so ending the preview leaves the camera without a use
  // and it must stop. The second unpreview finds nothing to end and answers 1011.
  EXPECT_FALSE(cam->IsRunning());
  EXPECT_EQ(1011, session_->unpreviewCamera(a));
}

// Two application threads change a previewed camera's capture format while
// one of them also moves the preview between two cameras (whose restart
// reads the format): the last format set holds.
TEST_F(SessionMediaTest, CaptureFormatsAndSwitchesOnTwoThreadsAtOnce) {
  mediatest::DeviceEnv env("camera:One:color=#0000FF;camera:Two:color=#FFFF00");
  // The clock is never stepped here: the test is about the calls and waits for no picture.
  manualClock();
  TestRender render;
  MediaId one(kNode, "me_cam0", 2), two(kNode, "me_cam1", 2);
  ASSERT_EQ(0, session_->previewCamera(one, optionsAt(CameraCapability(320, 240, 10)), render.get(), nullptr));
  const CameraCapability formats[] = {CameraCapability(320, 240, 10), CameraCapability(160, 120, 5)};
  constexpr int kRounds = 12;
  // Each round sets a format on both cameras, so one call meets the previewed camera and the other
  // the idle one, or a switch in between. The results are not checked, since they depend on how
  // the threads meet. The seeds fix each thread's own choices but not the interleaving.
  auto setter = [&](uint64_t seed, bool switches) {
    zmttest::Schedule schedule(seed);
    for (int i = 0; i < kRounds; ++i) {
      for (const MediaId& m : {one, two}) {
        schedule.pause(300);
        session_->setCaptureCapability(m, 0, formats[schedule.between(0, 1)]);
      }
      if (switches) {
        schedule.pause(300);
        // Only the thread with switches set moves the preview, so the answer cannot change between
        // this question and the switch that follows it.
        if (session_->isInPreview(one))
          session_->switchMedia(one, two);
        else
          session_->switchMedia(two, one);
      }
    }
  };
  std::thread other(setter, 8202, true);
  setter(8201, false);
  other.join();

  // Twelve successful switches would end on the first camera again, but their results were not
  // checked, so the test asks which camera has the preview.
  const MediaId& now = session_->isInPreview(one) ? one : two;
  ASSERT_TRUE(session_->isInPreview(now));
  // Which of the racing formats came last is unknown. This call, made after the join, is certainly
  // the last, so the format read back has one right answer.
  ASSERT_EQ(0, session_->setCaptureCapability(now, 0, formats[1]));
  CameraCapability real;
  ASSERT_EQ(0, session_->getRealCaptureCapability(now, real));
  EXPECT_EQ(formats[1], real);
  ASSERT_EQ(0, session_->unpreviewCamera(now));
}

TEST_F(SessionMediaTest, PublishedCameraMutesToBlackAndSwitchesWithItsRender) {
  mediatest::DeviceEnv env("camera:One:color=#0000FF;camera:Two:color=#FFFF00");
  zmttest::ManualClockScope& clock = manualClock();
  TestRender render;
  MediaId one(kNode, "me_cam0", 2), two(kNode, "me_cam1", 2);
  qorin::zmt::Camera cam("me_cam0", "One");
  cam.publishOptions = optionsAt(CameraCapability(320, 240, 10));
  // The render is attached before anything captures under this id; the publication that follows
  // must find it and draw to it without a preview.
  ASSERT_EQ(0, session_->attachRender(one, render.get()));
  ASSERT_EQ(0, session_->publishCamera(one, cam));
  ASSERT_EQ(0, reports_.log.waitNth(1, named("pubVideo")).result);
  ASSERT_TRUE(mediatest::rendered(render.get(), 320, 240));
  EXPECT_TRUE(Near(mediatest::capture(render.get(), dir_.file("p.png")).at(20, 20), 0, 0, 255));

  ASSERT_EQ(0, session_->muteVideo(one, true));
  clock.advanceMs(100);
  // Polled, because a picture taken before the mute may still be the one on show. The two points
  // lie near opposite corners of the 320x240 picture, so a picture blackened only in part does not
  // pass.
  ASSERT_TRUE(zmttest::waitUntil([&] {
    Png p = mediatest::capture(render.get(), dir_.file("m.png"));
    return p.width > 0 && Near(p.at(20, 20), 0, 0, 0, 10) && Near(p.at(300, 230), 0, 0, 0, 10);
  })) << "muted video is black";
  // Unmuted before the switch, since the second camera is later recognised by its yellow.
  ASSERT_EQ(0, session_->muteVideo(one, false));

  // Both refusals come before the good switch and must leave the publication as it was, or the
  // switch below would fail.
  EXPECT_EQ(1008, session_->switchMedia(MediaId(kNode + 1, "other_cam0", 2), two)) << "not an own camera";
  EXPECT_EQ(1015, session_->switchMedia(two, one)) << "neither published nor previewed";
  ASSERT_EQ(0, session_->switchMedia(one, two));
  EXPECT_TRUE(session_->isPublished(two));
  EXPECT_EQ(render.get(), session_->getRender(two)) << "the render moves with the capture";
  EXPECT_EQ(nullptr, session_->getRender(one));
  clock.advanceMs(100);
  ASSERT_TRUE(zmttest::waitUntil([&] {
    Png p = mediatest::capture(render.get(), dir_.file("s.png"));
    return p.width > 0 && Near(p.at(20, 20), 255, 255, 0);
  })) << "the second camera's colour";
  // The switch must also let go of the camera it left. From here on the publication is known only
  // by the second id, which is the one to unpublish.
  EXPECT_FALSE(rtcimp::DeviceManagerImp::Get()->cameraSource("cam0")->IsRunning());
  ASSERT_EQ(0, session_->unpublish(two));
  ASSERT_EQ(0, reports_.log.waitNth(1, named("unpubVideo")).result);
  EXPECT_FALSE(rtcimp::DeviceManagerImp::Get()->cameraSource("cam1")->IsRunning());
}

TEST_F(SessionMediaTest, InjectedFramesPreviewAndADestroyedCapturerUnpublishes) {
  TestRender render;
  rtcimp::FakeVideoCapturer* cap = rtcimp::FakeVideoCapturer::Create(nullptr, false);
  MediaId media(kNode, "me_fake", 2);
  qorin::zmt::VideoDevice device("me_fake", "Injected");
  ASSERT_EQ(0, session_->previewCamera(media, optionsAt(CameraCapability(320, 240, 15)), render.get(), cap));
  // The preview and the publication share one id and one capturer, so destroying the capturer
  // later has to end both uses.
  ASSERT_EQ(0, session_->publishFakeCamera(media, device, cap));
  ASSERT_EQ(0, reports_.log.waitNth(1, named("pubVideo")).result);
  auto pic = mediatest::SolidPicture(rtcimp::FOURCC_RGBA, 160, 120, 255, 0, 255);
  // An RGBA picture of 160x120 needs 160 * 120 * 4 = 76800 bytes. One byte fewer is refused with
  // 1008; the next call passes the full size.
  EXPECT_EQ(1008, cap->inputCapturedFrame(1, rtcimp::FOURCC_RGBA, 160, 120, pic.data(), pic.size() - 1, 0, false));
  ASSERT_EQ(0, cap->inputCapturedFrame(1, rtcimp::FOURCC_RGBA, 160, 120, pic.data(), pic.size(), 0, false));
  ASSERT_TRUE(mediatest::rendered(render.get(), 160, 120));
  EXPECT_TRUE(Near(mediatest::capture(render.get(), dir_.file("f.png")).at(80, 60), 255, 0, 255));
  CameraCapability real;
  ASSERT_EQ(0, session_->getRealCaptureCapability(media, real));
  // The size is that of the injected picture, not the 320x240 asked for, while the rate of 15 is
  // still the one from the options.
  EXPECT_EQ(CameraCapability(160, 120, 15), real);

  // The test never calls unpublish: the capturer's end alone must bring the unpublish report and
  // clear both states.
  rtcimp::FakeVideoCapturer::Destroy(cap);
  Report gone = reports_.log.waitNth(1, named("unpubVideo"));
  EXPECT_EQ(0, gone.result);
  EXPECT_EQ("me_fake", gone.id);
  EXPECT_FALSE(session_->isPublished(media));
  EXPECT_FALSE(session_->isInPreview(media));
}

// Holds each start of its capturer in the gate until the test opens it.
class HeldStart : public rtcimp::FakeVideoCapturer::Listener {
 public:
  // Entering the gate is what waitEntered sees in the test. The start is accepted only after the
  // gate opens, so the publication stays half made until then.
  bool onCapturerStarted(const CameraCapability&) override {
    gate.pass();
    return true;
  }
  void onCapturerStopped() override {}
  zmttest::Gate gate;
};

// A mute made while the publication's capture is starting (its source taken,
// the stream not yet among the session's) holds once the capture runs, and
// the unmute after it brings the own pictures back.
TEST_F(SessionMediaTest, AMuteMadeWhileThePublishedCaptureStartsHolds) {
  HeldStart listener;
  TestRender render;
  rtcimp::FakeVideoCapturer* cap = rtcimp::FakeVideoCapturer::Create(&listener, false);
  const MediaId media(kNode, "me_fake", 2);
  const qorin::zmt::VideoDevice device("me_fake", "Injected");
  ASSERT_EQ(0, session_->attachRender(media, render.get()));
  // The publish call cannot finish while the gate is shut, so it needs a thread of its own.
  std::thread publisher([&] { EXPECT_EQ(0, session_->publishFakeCamera(media, device, cap)); });
  // Kept in a variable and asserted only after the join: a fatal assertion here would leave the
  // test with the thread still joinable, and the destructor of such a std::thread ends the
  // process. For the same reason the gate is opened even if the capture never got there.
  const bool held = listener.gate.waitEntered();
  const int muted = held ? session_->muteVideo(media, true) : -1;
  listener.gate.open();
  publisher.join();
  ASSERT_TRUE(held) << "the capture never started";
  ASSERT_EQ(0, muted);

  auto pic = mediatest::SolidPicture(rtcimp::FOURCC_RGBA, 160, 120, 255, 0, 255);
  // A muted capture still delivers: the render gets a picture of the injected size, only black.
  ASSERT_EQ(0, cap->inputCapturedFrame(1, rtcimp::FOURCC_RGBA, 160, 120, pic.data(), pic.size(), 0, false));
  ASSERT_TRUE(mediatest::rendered(render.get(), 160, 120));
  Png p = mediatest::capture(render.get(), dir_.file("m.png"));
  EXPECT_TRUE(Near(p.at(80, 60), 0, 0, 0, 10)) << "muted: black, not " << mediatest::ToString(p.at(80, 60));

  ASSERT_EQ(0, session_->muteVideo(media, false));
  // Each poll puts in a fresh picture, because an injected capturer has nothing new to show after
  // the unmute until it is fed.
  ASSERT_TRUE(zmttest::waitUntil([&] {
    EXPECT_EQ(0, cap->inputCapturedFrame(2, rtcimp::FOURCC_RGBA, 160, 120, pic.data(), pic.size(), 0, false));
    Png u = mediatest::capture(render.get(), dir_.file("u.png"));
    return u.width > 0 && Near(u.at(80, 60), 255, 0, 255);
  })) << "unmuted: the injected colour";
  ASSERT_EQ(0, session_->unpublish(media));
  ASSERT_EQ(0, reports_.log.waitNth(1, named("unpubVideo")).result);
  // The render was attached by a call of its own, not through the publication, so it is detached
  // by one too before it goes.
  session_->detachRender(render.get());
  rtcimp::FakeVideoCapturer::Destroy(cap);
}

TEST_F(SessionMediaTest, TheMixedPictureOfOwnStreams) {
  zmttest::ManualClockScope& clock = manualClock();
  TestRender out;
  rtcimp::FakeVideoCapturer* red = rtcimp::FakeVideoCapturer::Create(nullptr, false);
  rtcimp::FakeVideoCapturer* green = rtcimp::FakeVideoCapturer::Create(nullptr, false);
  MediaId r(kNode, "me_red", 2), g(kNode, "me_green", 2);
  ASSERT_EQ(0, session_->previewCamera(r, optionsAt(CameraCapability(320, 240, 15)), nullptr, red));
  ASSERT_EQ(0, session_->previewCamera(g, optionsAt(CameraCapability(320, 240, 15)), nullptr, green));
  ASSERT_EQ(0, session_->setMixerVideoSize(640, 360, "#000000"));
  ASSERT_EQ(0, session_->setMixerMainVideo(r));
  // On the 640x360 canvas the overlay spans x 448 to 640 and y 216 to 324, so (560, 280) is green.
  // The point (100, 100) lies outside it and is red even if the 4:3 main picture is fitted with
  // side bars, as it would then span x 80 to 560.
  ASSERT_EQ(0, session_->addMixerOverlayVideo(g, 1, 0.7f, 0.6f, 0.3f, 0.3f));
  // 0.8 + 0.3 = 1.1 passes the right edge, while the accepted overlay ends exactly on it at 0.7 +
  // 0.3. The refused call must leave that overlay in place, which the green point below confirms.
  EXPECT_EQ(1008, session_->addMixerOverlayVideo(g, 1, 0.8f, 0.6f, 0.3f, 0.3f)) << "outside [0, 1]";
  EXPECT_EQ(1008, session_->setMixerVideoSize(0, 360, ""));
  // This stream is in the picture as the main video, not as an overlay, so there is no overlay to
  // update.
  EXPECT_EQ(1011, session_->updateMixerOverlayVideo(r, 1, 0, 0, 0.5f, 0.5f));
  ASSERT_EQ(0, session_->setMixerDataListener(out.get()));
  auto redPic = mediatest::SolidPicture(rtcimp::FOURCC_I420, 320, 240, 255, 0, 0);
  auto greenPic = mediatest::SolidPicture(rtcimp::FOURCC_I420, 320, 240, 0, 255, 0);
  // One picture per capturer is enough: the mixer goes on composing from it while the loop below
  // only steps the clock.
  ASSERT_EQ(0, red->inputCapturedFrame(0, rtcimp::FOURCC_I420, 320, 240, redPic.data(), redPic.size(), 0, false));
  ASSERT_EQ(0, green->inputCapturedFrame(0, rtcimp::FOURCC_I420, 320, 240, greenPic.data(), greenPic.size(), 0, false));
  Png p;
  ASSERT_TRUE(zmttest::waitUntil([&] {
    clock.advanceMs(40);
    p = mediatest::capture(out.get(), dir_.file("mix.png"));
    return p.width == 640 && Near(p.at(560, 280), 0, 255, 0) && Near(p.at(100, 100), 255, 0, 0);
  })) << mediatest::ToString(p.at(560, 280)) << " " << mediatest::ToString(p.at(100, 100));

  ASSERT_EQ(0, session_->removeMixerOverlayVideo(g));
  EXPECT_EQ(1011, session_->removeMixerOverlayVideo(g));
  // The listener is a local, so it is taken off before the body ends.
  ASSERT_EQ(0, session_->setMixerDataListener(nullptr));
  ASSERT_EQ(0, session_->clearMixerVideos());
  rtcimp::FakeVideoCapturer::Destroy(red);
  rtcimp::FakeVideoCapturer::Destroy(green);
}

// Blocks in RenderFrame until released.
class BlockingRender : public qorin::zmt::IVideoRender {
 public:
  int SetSize(int, int) override { return 0; }
  // Holds the thread that composes the mixed picture inside the call. The inside flag tells the
  // test that it is there, and only release lets it out.
  void RenderFrame(const qorin::zmt::IVideoFrame*) override {
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    inside = false;
  }
  std::atomic<bool> inside{false}, release{false};
};

TEST_F(SessionMediaTest, SetMixerDataListenerNullReturnsWhileARenderBlocks) {
  zmttest::ManualClockScope& clock = manualClock();
  BlockingRender render;
  ASSERT_EQ(0, session_->setMixerVideoSize(64, 64, ""));
  ASSERT_EQ(0, session_->setMixerDataListener(&render));
  clock.advanceMs(40);
  ASSERT_TRUE(zmttest::waitUntil([&] { return render.inside.load(); }));
  {
    // Covers just this one call. If it waited for the render it would never return, since release
    // is set only afterwards; the watchdog turns such a hang into a failure.
    zmttest::Watchdog dog(10, "setMixerDataListener(null)");
    EXPECT_EQ(0, session_->setMixerDataListener(nullptr));
  }
  render.release = true;
  // The render is a local that the blocked thread still reads, so the test waits for its loop to
  // end before leaving.
  ASSERT_TRUE(zmttest::waitUntil([&] { return !render.inside.load(); }));
}

TEST_F(SessionMediaTest, RendersAreDroppedWhenTheyDieAndBadRendersAreRefused) {
  mediatest::DeviceEnv env("camera:Only");
  zmttest::ManualClockScope& clock = manualClock();
  MediaId cam(kNode, "me_cam0", 2);
  EXPECT_EQ(1008, session_->attachRender(cam, nullptr));
  EXPECT_EQ(1008, session_->detachRender(nullptr));
  auto render = std::make_unique<TestRender>();
  ASSERT_EQ(0, session_->previewCamera(cam, optionsAt(CameraCapability(160, 120, 10)), render->get(), nullptr));
  ASSERT_TRUE(mediatest::rendered(render->get(), 160, 120));
  render->destroy();
  EXPECT_EQ(nullptr, session_->getRender(cam)) << "dropped on its destruction";
  // 300 ms at 10 frames a second are three pictures delivered with no render attached.
  clock.advanceMs(300);  // pictures go on without it
  TestRender other;
  ASSERT_EQ(0, session_->attachRender(cam, other.get()));
  // Detaching by media id also removes the render itself, so a second detach finds nothing,
  // whether it names the id or the render.
  ASSERT_EQ(0, session_->detachMediaRender(cam));
  EXPECT_EQ(1011, session_->detachMediaRender(cam));
  EXPECT_EQ(1011, session_->detachRender(other.get()));
}

TEST_F(SessionMediaTest, TheLocalTapCarriesTheMicrophoneMutesAndStopsAtItsUnsubscribe) {
  mediatest::DeviceEnv env("mic:First;mic:Second");
  zmttest::ManualClockScope& clock = manualClock();
  MediaId mic(kNode, "me_mic0", 1);
  mediatest::PcmCollector pcm;
  // 882 samples at 44100 Hz are 20 ms, the length of one playout step.
  qorin::zmt::AudioCodecInst l16(130, "L16", 44100, 882, 1, 512000);
  EXPECT_EQ(1008, session_->subscribeLocalAudioData(mic, "me", nullptr, l16));
  EXPECT_EQ(1008, session_->subscribeLocalAudioData(mic, "me", &pcm, qorin::zmt::AudioCodecInst(0, "L16", 22050, 0, 1, 0)));
  ASSERT_EQ(0, session_->publishMicrophone(mic));
  ASSERT_EQ(0, reports_.log.waitNth(1, named("pubAudio")).result);
  ASSERT_EQ(0, session_->subscribeLocalAudioData(mic, "me", &pcm, l16));
  // The tap runs on the playout's 20 ms steps. The clock moves a step at a
  // time in step with the microphone and the playout: after each step, until
  // the microphone has made that step's 20 ms (its encoder's frames count
  // them) and the playout has played the step, which hands the tap what the
  // microphone made by the step before. So the microphone's queue in the
  // playout never runs dry nor over, and the tap hears the tone unbroken.
  rtcimp::SessionNetMedia& net = netMedia();
  // A packet counted as lost was still made by the encoder, so both counts are needed to tell how
  // far the microphone has come.
  auto made = [&] {
    const rtcimp::SessionNetMedia::Totals t = net.totalsOf(mic);
    return t.packetsSent + t.packetsLostSent;
  };
  auto run = [&](const std::function<bool()>& done) {
    // The counts run on through the whole test, so each run measures from its own start: step 3 is
    // over once both have grown by at least 3.
    const uint64_t madeBefore = made(), playedBefore = net.playout().steps();
    return mediatest::RunInStep(
        [&] { clock.advanceMs(20); }, done,
        [&](uint64_t step) { return made() - madeBefore >= step && net.playout().steps() - playedBefore >= step; },
        [&] {
          return "the microphone made " + std::to_string(made() - madeBefore) + " steps, the playout played " +
                 std::to_string(net.playout().steps() - playedBefore);
        });
  };
  auto holds = [&](size_t samples) { return [&pcm, samples] { return pcm.size() >= samples; }; };
  // 44100 * 3 / 10 = 13230 samples, 0.3 s or 15 steps of 882.
  ASSERT_TRUE(run(holds(44100 * 3 / 10)));
  EXPECT_EQ(44100, pcm.rate());
  EXPECT_NEAR(mediatest::ToneAmplitude(pcm.samples(), 44100, 440), 8225, 800) << "the first microphone's tone";

  ASSERT_EQ(0, session_->muteAudio(mic, true));
  // Blocks made before the mute may still be queued: the steps go on until
  // the tap has been handed a block the microphone made muted.
  ASSERT_TRUE(run([&] {
    const std::vector<int16_t> s = pcm.samples();
    // The last 441 samples are 10 ms, half of the newest block. The size is checked first because
    // the subtraction is unsigned and would wrap with fewer samples.
    return s.size() >= 441 && mediatest::PeakOf(s, s.size() - 441) < 200;
  }));
  // Drops the tone from before the mute, so that the 4410 samples gathered next can be judged as
  // silence. The peak is taken from sample 441 on, leaving out the first 10 ms.
  pcm.clear();
  ASSERT_TRUE(run(holds(44100 / 10)));
  auto muted = pcm.samples();
  EXPECT_LT(mediatest::PeakOf(muted, 441), 200) << "silence while muted";
  ASSERT_EQ(0, session_->muteAudio(mic, false));

  ASSERT_EQ(0, session_->unsubscribeLocalAudioData("me"));
  // Read after the unsubscribe has returned, so a call that comes later shows as a higher count.
  // The ten steps offer 200 ms of manual time, and the real pause lets the playout's thread act on
  // them.
  int calls = pcm.calls();
  for (int i = 0; i < 10; ++i) clock.advanceMs(20);
  zmttest::letRealTimePass(20);
  EXPECT_EQ(calls, pcm.calls()) << "nothing after the unsubscribe returned";
  EXPECT_EQ(1011, session_->unsubscribeLocalAudioData("me"));
  ASSERT_EQ(0, session_->unpublish(mic));
  ASSERT_EQ(0, reports_.log.waitNth(1, named("unpubAudio")).result);
}

TEST_F(SessionMediaTest, AScreenPublishWithoutADisplayAnswers1011) {
  // Copied into a string because unsetenv may invalidate what getenv returned. The checks below do
  // not stop the test when they fail, so the variable is put back in either case.
  std::string old = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  // The source is chosen by the MediaId, not by the method's name: an id of type 3 asks for a
  // screen even through publishMicrophone.
  EXPECT_EQ(1011, session_->publishMicrophone(MediaId(kNode, "me_scr0", 3)));
  EXPECT_FALSE(session_->isPublished(MediaId(kNode, "me_scr0", 3)));
  EXPECT_EQ(1011, session_->previewCamera(MediaId(kNode, "me_win12", 3), rtcimp::PublishVideoOptions(), nullptr, nullptr));
  if (!old.empty()) setenv("DISPLAY", old.c_str(), 1);
}

TEST_F(SessionMediaTest, UnknownFourCCHasNoCapturer) {
  // An unknown format gives a null capturer instead of one that fails later, and publishFakeCamera
  // in turn refuses a null capturer with 1008.
  EXPECT_EQ(nullptr, rtcimp::FakeVideoCapturer::Create(nullptr, static_cast<rtcimp::FourCC>(0x41414141), false));
  EXPECT_EQ(1008, session_->publishFakeCamera(MediaId(kNode, "me_x", 2), qorin::zmt::VideoDevice("me_x", "x"), nullptr));
}

}  // namespace
}  // namespace session_media_test
