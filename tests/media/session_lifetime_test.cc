// How a stream session ends while its media threads call into it: a
// capture's end under way when the session is released, and the session's
// last reference dropped inside a render or tap call (on the compositor's
// thread, a capture's delivery, the playout's step).
//
// The calls linger on purpose (an injected capturer's listener that stays in
// its stop call, a render that drops the reference) so that no timing hides
// a teardown that goes on without them; a use of freed memory is caught by
// the poisoning allocator (plain build) or AddressSanitizer.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "capture/lifetime.h"
#include "logcapture.h"
#include "mainloop.h"
#include "mediatest.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/streamsession.h"
#include "zmtbase/streamsessionhooks.h"

namespace session_lifetime_test {

namespace {

using qorin::zmt::CameraCapability;
using rtcimp::FakeVideoCapturer;
using rtcimp::MediaId;
using rtcimp::StreamSession;

constexpr int kNode = 7;

// A session whose media connection carries nothing: local media only.
rtcbase::scoped_refptr<StreamSession> LocalSession() {
  rtcbase::scoped_refptr<StreamSession> session;
  auto manager = rtcimp::CreateStreamSessionManager(rtcimp::StreamSessionTestHooks::Create());
  EXPECT_EQ(0, manager->createSession(session));
  EXPECT_EQ(0, session->init(kNode, "token", true, false, "", "", "", "", "tcp", "OPUS"));
  return session;
}

rtcimp::PublishVideoOptions optionsAt(const CameraCapability& cap) {
  rtcimp::PublishVideoOptions o;
  o.setStreamOptions(qorin::zmt::st_main, cap, qorin::zmt::h264);
  return o;
}

// An injected capturer's listener whose stop call, made on the thread that
// destroys the capturer (so inside the capture's end), stays until the
// session is released or the release is seen waiting for it.
class LingeringStop : public FakeVideoCapturer::Listener {
 public:
  explicit LingeringStop(const zmttest::LogCapture& log) : log_(log) {}
  bool onCapturerStarted(const CameraCapability&) override { return true; }
  void onCapturerStopped() override {
    inside = true;
    zmttest::waitUntil([&] { return released.load() || log_.contains("SessionMedia::close 0x"); }, 20000);
    releasedWhileInside = released.load();
    inside = false;
  }
  std::atomic<bool> inside{false}, released{false}, releasedWhileInside{false};

 private:
  const zmttest::LogCapture& log_;
};

// The capture's end (its capturer destroyed) is under way, past the point
// where the session forgets the stream, when the application releases the
// session: the release returns only once the end has left the session, which
// hears of it first.
class CaptureEndUnderWay : public ::testing::TestWithParam<std::string> {};

TEST_P(CaptureEndUnderWay, TheSessionsReleaseWaitsForIt) {
  zmttest::Watchdog dog(60, "a capture's end under way at the session's release");
  zmttest::LogCapture log;
  LingeringStop listener(log);
  FakeVideoCapturer* cap = FakeVideoCapturer::Create(&listener, false);
  rtcbase::scoped_refptr<StreamSession> session = LocalSession();
  const MediaId media(kNode, "me_fake", 2);
  if (GetParam() == "preview") {
    ASSERT_EQ(0, session->previewCamera(media, optionsAt(CameraCapability(160, 120, 15)), nullptr, cap));
  } else {
    ASSERT_EQ(0, session->publishFakeCamera(media, qorin::zmt::VideoDevice("me_fake", "Injected"), cap));
  }
  std::thread ending([cap] { FakeVideoCapturer::Destroy(cap); });
  ASSERT_TRUE(zmttest::waitUntil([&] { return listener.inside.load(); }));

  EXPECT_EQ(0, session->close());
  session = nullptr;  // the last reference: the session goes here
  listener.released = true;
  ending.join();
  EXPECT_FALSE(listener.releasedWhileInside.load()) << "the release returned while the end was under way";
}

INSTANTIATE_TEST_SUITE_P(Uses, CaptureEndUnderWay, ::testing::Values("preview", "publish"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

// Where the last reference of a session is dropped: inside the mixed
// picture's render call (the compositor's thread), inside an injected
// camera's preview render call (the thread that feeds the capturer), inside
// a local PCM tap's call (the playout's thread).
enum class Holder { kMixedPicture, kPreview, kLocalTap };

struct HolderCase {
  const char* name;
  Holder holder;
};

// Holds a session's last reference and lets go of it inside its first call,
// on whatever thread makes it.
class LastReference : public qorin::zmt::IVideoRender, public rtcimp::IAudioDataListener {
 public:
  ~LastReference() override { NotifyDestroy(); }
  void hold(rtcbase::scoped_refptr<StreamSession> session) {
    std::lock_guard<std::mutex> g(mu_);
    session_ = std::move(session);
  }
  int SetSize(int, int) override { return 0; }
  void RenderFrame(const qorin::zmt::IVideoFrame*) override { drop(); }
  void onAudioData(int32_t, int64_t, const void*, unsigned) override { drop(); }

  std::atomic<bool> dropped{false};
  std::thread::id thread;  // where it dropped the reference (read once dropped)

 private:
  void drop() {
    rtcbase::scoped_refptr<StreamSession> last;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (!session_) return;
      last = std::move(session_);
      thread = std::this_thread::get_id();
    }
    last = nullptr;  // inside the call, on its thread
    dropped = true;
  }
  std::mutex mu_;
  rtcbase::scoped_refptr<StreamSession> session_;
};

// Tells on which thread the session stopped using its capturer (its teardown).
class StopWitness : public FakeVideoCapturer::Listener {
 public:
  bool onCapturerStarted(const CameraCapability&) override { return true; }
  void onCapturerStopped() override {
    std::lock_guard<std::mutex> g(mu_);
    thread_ = std::this_thread::get_id();
    stopped_ = true;
  }
  bool stopped() const {
    std::lock_guard<std::mutex> g(mu_);
    return stopped_;
  }
  std::thread::id thread() const {
    std::lock_guard<std::mutex> g(mu_);
    return thread_;
  }

 private:
  mutable std::mutex mu_;
  bool stopped_ = false;
  std::thread::id thread_;
};

class LastReferenceInACall : public ::testing::TestWithParam<HolderCase> {};

// The session is destroyed elsewhere, after the call: its teardown (which
// stops the capture it previews) runs on another thread than the call's, and
// the call goes on over memory that is still whole.
TEST_P(LastReferenceInACall, TheSessionIsDestroyedOffTheCallsThread) {
  zmttest::Watchdog dog(60, "the last reference dropped inside a call");
  mediatest::DeviceEnv env("mic:Only");
  zmttest::ManualClockScope clock;
  LastReference holder;
  StopWitness witness;
  FakeVideoCapturer* cap = FakeVideoCapturer::Create(&witness, false);
  {
    rtcbase::scoped_refptr<StreamSession> session = LocalSession();
    const MediaId camera(kNode, "me_fake", 2);
    switch (GetParam().holder) {
      case Holder::kMixedPicture:
        ASSERT_EQ(0, session->previewCamera(camera, optionsAt(CameraCapability(160, 120, 15)), nullptr, cap));
        ASSERT_EQ(0, session->setMixerVideoSize(64, 64, ""));
        ASSERT_EQ(0, session->setMixerDataListener(&holder));
        break;
      case Holder::kPreview:
        ASSERT_EQ(0, session->previewCamera(camera, optionsAt(CameraCapability(160, 120, 15)), &holder, cap));
        break;
      case Holder::kLocalTap: {
        ASSERT_EQ(0, session->previewCamera(camera, optionsAt(CameraCapability(160, 120, 15)), nullptr, cap));
        const qorin::zmt::AudioCodecInst l16(130, "L16", 48000, 960, 1, 768000);
        ASSERT_EQ(0, session->subscribeLocalAudioData(MediaId(kNode, "me_mic0", 1), "me", &holder, l16));
        break;
      }
    }
    holder.hold(std::move(session));
  }
  // The clock drives the compositor and the playout; a picture put in drives the preview.
  auto pic = mediatest::SolidPicture(rtcimp::FOURCC_RGBA, 160, 120, 255, 0, 0);
  for (int i = 0; i < 500 && !holder.dropped; ++i) {
    if (GetParam().holder == Holder::kPreview) {
      ASSERT_EQ(0, cap->inputCapturedFrame(1, rtcimp::FOURCC_RGBA, 160, 120, pic.data(), pic.size(), 0, false));
    }
    clock.advanceMs(20);
    zmttest::waitUntil([&] { return holder.dropped.load(); }, 10);
  }
  ASSERT_TRUE(holder.dropped.load()) << "the call never came";
  ASSERT_TRUE(zmttest::waitUntil([&] { return witness.stopped(); }, 20000)) << "the session was never torn down";
  EXPECT_NE(holder.thread, witness.thread()) << "torn down inside the call that dropped it";
  // What the release thread was given before now has run: the teardown is over.
  std::atomic<bool> drained{false};
  rtcbase::RunOnReleaseThread([&] { drained = true; });
  ASSERT_TRUE(zmttest::waitUntil([&] { return drained.load(); }, 20000));
  FakeVideoCapturer::Destroy(cap);
}

INSTANTIATE_TEST_SUITE_P(Calls, LastReferenceInACall,
                         ::testing::Values(HolderCase{"MixedPicture", Holder::kMixedPicture},
                                           HolderCase{"Preview", Holder::kPreview},
                                           HolderCase{"LocalTap", Holder::kLocalTap}),
                         [](const ::testing::TestParamInfo<HolderCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace session_lifetime_test
