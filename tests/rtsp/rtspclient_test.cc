// The RTSP client against the GStreamer fixture: pictures into a render and
// to listeners, the tone as PCM, both into capturers a stream session uses,
// authentication, failures in time, and no call after destroy.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "../codec/codec_support.h"
#include "../media/mediatest.h"
#include "ivideorender.h"
#include "logcapture.h"
#include "rtsp/rtspurl.h"
#include "rtspserver/rtspbars.h"
#include "rtspserver/rtspserver.h"
#include "wait.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/rtspclient.h"
#include "zmtbase/streamsession.h"
#include "zmtbase/videoframe.h"

namespace {

using rtcimp::RtspClient;
using Clock = std::chrono::steady_clock;

// ---- urls (no server) ----

TEST(RtspUrl, CredentialsGoInAndNeverIntoLogLines) {
  struct Row {
    const char* url;
    bool valid;
    const char* withCredentials;  // user "u s", password "p@ss:w/d"
    const char* forLog;
  };
  const Row rows[] = {
      {"rtsp://127.0.0.1:554/test", true, "rtsp://u%20s:p%40ss%3Aw%2Fd@127.0.0.1:554/test", "rtsp://127.0.0.1:554/test"},
      {"RTSP://host/a?b=c@d", true, "RTSP://u%20s:p%40ss%3Aw%2Fd@host/a?b=c@d", "RTSP://host/a?b=c@d"},
      {"rtsp://old:pw@host:8554/x", true, "rtsp://u%20s:p%40ss%3Aw%2Fd@host:8554/x", "rtsp://host:8554/x"},
      {"rtsp://host", true, "rtsp://u%20s:p%40ss%3Aw%2Fd@host", "rtsp://host"},
      {"rtsp://", false, nullptr, nullptr},
      {"rtsp://user@/x", false, nullptr, nullptr},
      {"http://host/x", false, nullptr, nullptr},
      {"file:///etc/passwd", false, nullptr, nullptr},
      {"rtsp://ho st/x", false, nullptr, nullptr},
      {"", false, nullptr, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(r.valid, rtcimp::IsRtspUrl(r.url));
    if (!r.valid) continue;
    EXPECT_EQ(r.withCredentials, rtcimp::RtspUrlWithCredentials(r.url, "u s", "p@ss:w/d"));
    EXPECT_EQ(r.url, rtcimp::RtspUrlWithCredentials(r.url, "", "ignored"));
    EXPECT_EQ(r.forLog, rtcimp::RtspUrlForLog(r.withCredentials));
  }
}

// ---- against the fixture ----

// A render that keeps its last picture. Fed from the client's thread, it lets
// its users go before its members go (a picture in flight would otherwise be
// kept in a member already destroyed).
class Render : public qorin::zmt::IVideoRender {
 public:
  ~Render() override { NotifyDestroy(); }
  int SetSize(int width, int height) override {
    sizes.fetch_add(1);
    return 0;
  }
  void RenderFrame(const qorin::zmt::IVideoFrame* frame) override {
    std::lock_guard<std::mutex> g(mutex);
    last.reset(frame->Copy());
    ++frames;
  }
  std::unique_ptr<qorin::zmt::IVideoFrame> copy() {
    std::lock_guard<std::mutex> g(mutex);
    return std::unique_ptr<qorin::zmt::IVideoFrame>(last ? last->Copy() : nullptr);
  }
  int count() {
    std::lock_guard<std::mutex> g(mutex);
    return frames;
  }
  std::mutex mutex;
  std::unique_ptr<qorin::zmt::IVideoFrame> last;
  int frames = 0;
  std::atomic<int> sizes{0};
};

struct Calls {
  std::atomic<int> encodedVideo{0}, yuv{0}, encodedAudio{0}, pcm{0};
  std::atomic<bool> closed{false};
  std::atomic<int> afterClose{0};
  int total() const { return encodedVideo + yuv + encodedAudio + pcm; }
};

class Listener : public RtspClient::IVideoListener, public RtspClient::IAudioListener {
 public:
  void onVideoFrameEncoded(const uint8_t* data, int64_t length, int64_t ptsMs, int64_t, int codec, bool keyFrame,
                           int width, int height) override {
    enter();
    ++calls.encodedVideo;
    std::lock_guard<std::mutex> g(mutex);
    codecs.push_back(codec);
    if (keyFrame) {
      ++keys;
      bool sps = false;
      for (int64_t i = 0; i + 4 < length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 7) sps = true;
      if (sps) ++keysWithSps;
    }
    encodedSize = {width, height};
    leave();
  }
  void onVideoFrameYUV(const uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int width, int height,
                       int64_t ptsMs, uint32_t fourcc, int rotation) override {
    enter();
    ++calls.yuv;
    std::lock_guard<std::mutex> g(mutex);
    yuvPts.push_back(ptsMs);
    yuvSize = {width, height};
    this->fourcc = fourcc;
    leave();
  }
  void onAudioFrameEncoded(const uint8_t*, int64_t, int64_t, int codec, int sampleRate, int channels, int) override {
    enter();
    ++calls.encodedAudio;
    std::lock_guard<std::mutex> g(mutex);
    audioCodec = codec;
    audioRate = sampleRate;
    leave();
  }
  void onAudioFramePCM(const int16_t* data, int64_t length, int64_t, int sampleRate, int channels, int samples) override {
    enter();
    ++calls.pcm;
    std::lock_guard<std::mutex> g(mutex);
    pcmRate = sampleRate;
    pcmChannels = channels;
    EXPECT_EQ(length, static_cast<int64_t>(samples) * channels * 2);
    for (int i = 0; i < samples; ++i) firstChannel.push_back(data[i * channels]);
    leave();
  }

  void enter() {
    if (calls.closed) ++calls.afterClose;
    std::function<void()> h;
    {
      std::lock_guard<std::mutex> g(hookMutex);
      h = hook;
    }
    if (h) h();
  }
  void leave() {}
  void setHook(std::function<void()> h) {
    std::lock_guard<std::mutex> g(hookMutex);
    hook = std::move(h);
  }

  Calls calls;
  std::mutex hookMutex;
  std::function<void()> hook;
  std::mutex mutex;
  std::vector<int> codecs;
  int keys = 0, keysWithSps = 0;
  std::pair<int, int> encodedSize, yuvSize;
  std::vector<int64_t> yuvPts;
  uint32_t fourcc = 0;
  int audioCodec = 0, audioRate = 0;
  int pcmRate = 0, pcmChannels = 0;
  std::vector<int16_t> firstChannel;
};

struct ClientDeleter {
  void operator()(RtspClient* c) const { RtspClient::destroy(c); }
};
using ClientPtr = std::unique_ptr<RtspClient, ClientDeleter>;

class RtspClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new zmttest::RtspServer();
    zmttest::RtspServer::Options opt;
    opt.width = 320;
    opt.height = 240;
    std::string error;
    // A missing package fails every test here; none is skipped.
    started = server->start(opt, &error);
    startError = error;
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(started) << startError; }

  ClientPtr client() { return ClientPtr(RtspClient::create()); }

  static zmttest::RtspServer* server;
  static bool started;
  static std::string startError;
};

zmttest::RtspServer* RtspClientTest::server = nullptr;
bool RtspClientTest::started = false;
std::string RtspClientTest::startError;

bool near(int value, int want, int tolerance = 14) { return std::abs(value - want) <= tolerance; }

TEST_F(RtspClientTest, TestStreamIntoARenderShowsTheFixturesColours) {
  Render render;
  auto c = client();
  ASSERT_EQ(0, c->setRender(&render));
  ASSERT_EQ(0, c->start(server->url("/test"), "", ""));
  EXPECT_TRUE(c->isRunning());
  ASSERT_TRUE(zmttest::waitUntil([&] { return render.count() >= 10; }, 10000));
  auto frame = render.copy();
  ASSERT_TRUE(frame);
  ASSERT_EQ(320u, frame->GetWidth());
  ASSERT_EQ(240u, frame->GetHeight());
  EXPECT_EQ(1, render.sizes.load());
  // The upper part of videotestsrc's bars: Y, U, V at each bar's middle.
  for (int i = 0; i < zmttest::kRtspBarCount; ++i) {
    const zmttest::RtspBar& bar = zmttest::kRtspBars[i];
    SCOPED_TRACE(bar.name);
    const int x = zmttest::RtspBarX(i, 320), y = zmttest::RtspBarY(240);
    EXPECT_TRUE(near(frame->GetYPlane()[y * frame->GetYPitch() + x], bar.y));
    EXPECT_TRUE(near(frame->GetUPlane()[(y / 2) * frame->GetUPitch() + x / 2], bar.u));
    EXPECT_TRUE(near(frame->GetVPlane()[(y / 2) * frame->GetVPitch() + x / 2], bar.v));
  }
  const auto stats = c->stats();
  EXPECT_EQ(0u, stats.decodeErrors);
  EXPECT_GE(stats.pictures, 10u);
  EXPECT_GE(stats.videoPackets, stats.pictures);
  EXPECT_EQ(0, c->stop());
  EXPECT_FALSE(c->isRunning());
}

// Twenty-five a second of the stream's own time (its stamps), one call per
// picture: the source is live, and how many a loaded machine delivers in a
// second of real time is not the client's to promise.
TEST_F(RtspClientTest, PictureCallbacksComeAboutTwentyFiveTimesASecond) {
  Listener l;
  auto c = client();
  c->setVideoListener(&l);
  c->enableVideoCallbackYUV(true);
  c->enableVideoCallbackEncoded(true);
  ASSERT_EQ(0, c->start(server->url("/test"), "", ""));
  // Two seconds of the stream; a deadline for pictures that never come.
  ASSERT_TRUE(zmttest::waitUntil([&] { return l.calls.yuv >= 55; }, 60000)) << l.calls.yuv;
  c->stop();

  std::lock_guard<std::mutex> g(l.mutex);
  EXPECT_EQ(rtcimp::kRtspFourccI420, l.fourcc);
  EXPECT_EQ(std::make_pair(320, 240), l.yuvSize);
  EXPECT_EQ(std::make_pair(320, 240), l.encodedSize);
  for (int codec : l.codecs) EXPECT_EQ(rtcimp::rtsp_codec_h264, codec);
  EXPECT_GE(l.keys, 1);
  EXPECT_EQ(l.keys, l.keysWithSps);  // each key frame carries its parameter sets
  // Each call a picture of its own on the stream's beat of 40 ms: no picture
  // given twice, and most of them 40 ms of the stream after the one before.
  // (A machine loaded many times over its cores makes the live source late
  // and lose pictures before they reach the client: which ones is not the
  // client's to promise.)
  ASSERT_GE(l.yuvPts.size(), 55u);
  size_t next = 0;
  std::string gaps;
  for (size_t i = 1; i < l.yuvPts.size(); ++i) {
    const int64_t gap = l.yuvPts[i] - l.yuvPts[i - 1];
    EXPECT_GT(gap, 0) << "picture " << i;
    if (gap >= 37 && gap <= 43) ++next;
    gaps += " " + std::to_string(gap);
  }
  EXPECT_GT(next, (l.yuvPts.size() - 1) / 2) << "gaps in ms:" << gaps;
}

TEST_F(RtspClientTest, TheToneArrivesAsPcm) {
  Listener l;
  auto c = client();
  c->setAudioListener(&l);
  c->enableAudioCallbackPCM(true);
  c->enableAudioCallbackEncoded(true);
  ASSERT_EQ(0, c->start(server->url("/test"), "", ""));
  ASSERT_TRUE(zmttest::waitUntil(
      [&] {
        std::lock_guard<std::mutex> g(l.mutex);
        return l.firstChannel.size() >= 48000;
      },
      10000));
  c->stop();
  std::lock_guard<std::mutex> g(l.mutex);
  EXPECT_EQ(48000, l.pcmRate);
  EXPECT_GE(l.pcmChannels, 1);
  EXPECT_EQ(rtcimp::rtsp_codec_opus, l.audioCodec);
  EXPECT_EQ(48000, l.audioRate);
  std::vector<int16_t> tail(l.firstChannel.end() - 24000, l.firstChannel.end());
  EXPECT_GT(codectest::ToneShare(tail, 440, 48000), 0.8);
}

TEST_F(RtspClientTest, PasswordsAreCheckedAndNeverLogged) {
  zmttest::LogCapture log;
  struct Row {
    const char* user;
    const char* password;
    int result;
  };
  const Row rows[] = {{"user", "secret", 0}, {"user", "wrong-pass", 401}, {"", "", 401}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.user) + "/" + r.password);
    auto c = client();
    const auto t0 = Clock::now();
    EXPECT_EQ(r.result, c->start(server->url("/auth"), r.user, r.password));
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(5500));
    EXPECT_EQ(r.result == 0, c->isRunning());
  }
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(std::string::npos, line.find("secret")) << line;
    EXPECT_EQ(std::string::npos, line.find("wrong-pass")) << line;
    EXPECT_EQ(std::string::npos, line.find("user:")) << line;
  }
  // A url's own user part is not logged either.
  auto c = client();
  std::string url = server->url("/auth");
  url.insert(7, "user:secret@");
  EXPECT_EQ(0, c->start(url, "", ""));
  for (const std::string& line : log.lines()) EXPECT_EQ(std::string::npos, line.find("secret")) << line;
}

TEST_F(RtspClientTest, BadUrlsAndASecondStartAreRefused) {
  auto c = client();
  EXPECT_EQ(1008, c->start("http://127.0.0.1/test", "", ""));
  EXPECT_EQ(1008, c->start("", "", ""));
  ASSERT_EQ(0, c->start(server->url("/test"), "", ""));
  EXPECT_EQ(1015, c->start(server->url("/test"), "", ""));
  c->stop();
  EXPECT_EQ(0, c->start(server->url("/test"), "", ""));  // again after a stop
}

TEST_F(RtspClientTest, NoCallFollowsDestroyOrANullListener) {
  Listener l;
  Render render;
  auto c = client();
  c->setVideoListener(&l);
  c->setAudioListener(&l);
  c->setRender(&render);
  c->enableVideoCallbackEncoded(true);
  c->enableVideoCallbackYUV(true);
  c->enableAudioCallbackEncoded(true);
  c->enableAudioCallbackPCM(true);
  ASSERT_EQ(0, c->start(server->url("/test"), "", ""));
  ASSERT_TRUE(zmttest::waitUntil([&] { return l.calls.yuv > 3 && l.calls.pcm > 3; }, 10000));

  // A null listener waits for a call in flight; nothing reaches the old one after.
  std::atomic<bool> inCall{false}, release{false};
  l.setHook([&] {
    inCall = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(zmttest::waitUntil([&] { return inCall.load(); }, 5000));
  std::atomic<bool> cleared{false};
  std::thread clearer([&] {
    c->setVideoListener(nullptr);
    c->setAudioListener(nullptr);
    cleared = true;
  });
  zmttest::letRealTimePass(50);
  EXPECT_FALSE(cleared.load());
  release = true;
  clearer.join();
  l.setHook(nullptr);
  l.calls.closed = true;
  const int frames = render.count();
  zmttest::letRealTimePass(200);
  EXPECT_EQ(0, l.calls.afterClose.load());
  EXPECT_GT(render.count(), frames);  // the render still gets pictures

  c.reset();  // destroy
  const int after = render.count();
  zmttest::letRealTimePass(200);
  EXPECT_EQ(after, render.count());
}

// Stops or destroys its client in its first call and touches nothing of
// itself afterwards, so the test may end it once done is seen.
class StopsInItsCall final : public RtspClient::IVideoListener {
 public:
  StopsInItsCall(RtspClient* client, bool destroy) : client_(client), destroy_(destroy) {}
  void onVideoFrameEncoded(const uint8_t*, int64_t, int64_t, int64_t, int, bool, int, int) override { act(); }
  void onVideoFrameYUV(const uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int, int, int64_t, uint32_t,
                       int) override {
    act();
  }
  std::atomic<bool> done{false};
  std::atomic<int> callsAfter{0};

 private:
  void act() {
    if (done.load()) {
      ++callsAfter;
      return;
    }
    if (destroy_)
      RtspClient::destroy(client_);
    else
      client_->stop();
    done.store(true);
  }
  RtspClient* client_;
  bool destroy_;
};

TEST_F(RtspClientTest, StopOrDestroyInsideACallbackReturns) {
  zmttest::Watchdog dog(30, "stop or destroy inside a callback");
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroy" : "stop");
    RtspClient* c = RtspClient::create();
    auto l = std::make_unique<StopsInItsCall>(c, destroy);
    c->setVideoListener(l.get());
    c->enableVideoCallbackEncoded(true);
    c->enableVideoCallbackYUV(true);
    ASSERT_EQ(0, c->start(server->url("/test"), "", ""));
    ASSERT_TRUE(zmttest::waitUntil([&] { return l->done.load(); }, 10000));
    if (!destroy) {
      EXPECT_TRUE(zmttest::waitUntil([&] { return !c->isRunning(); }, 5000));
      RtspClient::destroy(c);
    } else {
      zmttest::letRealTimePass(200);
    }
    // Nothing touches the listener after its done: it may go.
    EXPECT_EQ(0, l->callsAfter.load());
  }
}

TEST_F(RtspClientTest, ARenderDestroyedWhileAttachedIsDropped) {
  auto render = std::make_unique<Render>();
  auto c = client();
  c->setRender(render.get());
  ASSERT_EQ(0, c->start(server->url("/test"), "", ""));
  ASSERT_TRUE(zmttest::waitUntil([&] { return render->count() > 2; }, 10000));
  render.reset();  // AddressSanitizer would see a later use
  zmttest::letRealTimePass(200);
  EXPECT_TRUE(c->isRunning());
}

// ---- into capturers that a stream session uses ----

class RtspIntoSession : public RtspClientTest {
 protected:
  void SetUp() override {
    RtspClientTest::SetUp();
    ASSERT_EQ(0, rtcimp::StreamSessionManager::Create()->createSession(session));
    ASSERT_EQ(0, session->init(kNode, "token", true, false, "", "", "", "", "tcp", "OPUS"));
  }
  void TearDown() override {
    if (session) session->close();
  }
  static constexpr int kNode = 7;
  rtcbase::scoped_refptr<rtcimp::StreamSession> session;
  mediatest::TempDir files;
};

// The fixture's bars in a preview of the capturer, read back as PNG: decoded
// pictures into a raw capturer, access units into an H.264 one.
TEST_F(RtspIntoSession, PicturesIntoACapturerThatASessionPreviews) {
  for (rtcimp::FourCC format : {rtcimp::FOURCC_I420, rtcimp::FOURCC_H264}) {
    SCOPED_TRACE(format == rtcimp::FOURCC_H264 ? "H264" : "I420");
    mediatest::TestRender render;
    rtcimp::FakeVideoCapturer* capturer = rtcimp::FakeVideoCapturer::Create(nullptr, format, false);
    ASSERT_TRUE(capturer);
    const rtcimp::MediaId media(kNode, "me_rtsp", rtcimp::media_video);
    rtcimp::PublishVideoOptions options;
    options.setStreamOptions(qorin::zmt::st_main, qorin::zmt::CameraCapability(320, 240, 25), qorin::zmt::h264);
    ASSERT_EQ(0, session->previewCamera(media, options, render.get(), capturer));
    auto c = client();
    ASSERT_EQ(0, c->setVideoCapture(capturer));
    ASSERT_EQ(0, c->start(server->url("/test"), "", ""));
    ASSERT_TRUE(mediatest::rendered(render.get(), 320, 240));
    mediatest::Png png;
    const std::string path = files.file(format == rtcimp::FOURCC_H264 ? "h264.png" : "i420.png");
    ASSERT_TRUE(zmttest::waitUntil([&] {
      png = mediatest::capture(render.get(), path);
      return png.width == 320 && mediatest::Near(png.at(320 / 14, 80), 255, 255, 255);
    }));
    EXPECT_EQ("", zmttest::RtspBarsMismatch(png.width, png.height, png.rgb));
    EXPECT_EQ(0u, capturer->droppedFrames());
    // Cleared before the capturer goes; the client goes on without it.
    ASSERT_EQ(0, c->setVideoCapture(nullptr));
    ASSERT_EQ(0, session->unpreviewCamera(media));
    rtcimp::FakeVideoCapturer::Destroy(capturer);
    const uint64_t pictures = c->stats().videoPackets;
    EXPECT_TRUE(zmttest::waitUntil([&] { return c->stats().videoPackets > pictures + 3; }));
  }
}

// The tone into the injected microphone: the session's own-microphone tap holds 440 Hz.
TEST_F(RtspIntoSession, SoundIntoTheInjectedMicrophone) {
  rtcimp::FakeAudioCapturer* mic = rtcimp::FakeAudioCapturer::Instance();
  ASSERT_EQ(0, mic->enable(true));
  const rtcimp::MediaId media(kNode, "me_mic0", rtcimp::media_audio);
  ASSERT_EQ(0, session->publishMicrophone(media));
  mediatest::PcmCollector pcm;
  ASSERT_EQ(0, session->subscribeLocalAudioData(media, "me", &pcm, qorin::zmt::AudioCodecInst(130, "L16", 48000, 960, 1, 768000)));
  auto c = client();
  ASSERT_EQ(0, c->setAudioCapture(mic));
  ASSERT_EQ(0, c->start(server->url("/test"), "", ""));
  ASSERT_TRUE(zmttest::waitUntil([&] { return mic->isRunning(); }, 10000));
  pcm.clear();
  ASSERT_TRUE(zmttest::waitUntil([&] { return pcm.size() >= 48000; }, 10000));
  auto samples = pcm.samples();
  EXPECT_EQ(48000, pcm.rate());
  // Each 20 ms step of the tap is the tone. (Between steps the signal may
  // jump: under load the network's audio comes in bursts, and the microphone
  // keeps at most 200 ms of what waits to be played.)
  std::vector<double> shares;
  for (size_t off = samples.size() - 24000; off + 960 <= samples.size(); off += 960)
    shares.push_back(codectest::ToneShare(std::vector<int16_t>(samples.begin() + off, samples.begin() + off + 960), 440,
                                          48000));
  std::sort(shares.begin(), shares.end());
  EXPECT_GT(shares[shares.size() / 2], 0.8) << "the median step";
  EXPECT_GT(shares[shares.size() / 4], 0.5) << "the lower quartile";
  ASSERT_EQ(0, c->setAudioCapture(nullptr));
  EXPECT_TRUE(zmttest::waitUntil([&] { return !mic->isRunning(); }, 5000)) << "no more input once cleared";
  EXPECT_EQ(0, session->unsubscribeLocalAudioData("me"));
  EXPECT_EQ(0, session->unpublish(media));
  mic->enable(false);
  rtcimp::FakeAudioCapturer::Destroy(mic);
}

// A port nobody listens on, and one that accepts but never answers: both fail within the 5 s.
TEST(RtspClientFailures, ClosedPortsAndSilentServersFailInTime) {
  int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  ASSERT_EQ(0, listen(silent, 4));
  socklen_t len = sizeof(addr);
  getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  const int silentPort = ntohs(addr.sin_port);

  int closed = socket(AF_INET, SOCK_STREAM, 0);
  addr.sin_port = 0;
  bind(closed, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  getsockname(closed, reinterpret_cast<sockaddr*>(&addr), &len);
  const int closedPort = ntohs(addr.sin_port);
  ::close(closed);

  // A process's first start opens FFmpeg's container and codec libraries
  // (about 85 with theirs, seconds on a loaded machine): once, untimed. The
  // bounds are for the failures themselves.
  {
    ClientPtr first(RtspClient::create());
    EXPECT_EQ(1016, first->start("rtsp://127.0.0.1:" + std::to_string(closedPort) + "/test", "", ""));
  }

  struct Row {
    int port;
    int result;
    int maxMs;
  };
  for (const Row& r : {Row{closedPort, 1016, 1000}, Row{silentPort, 1014, 6500}}) {
    SCOPED_TRACE(r.port);
    ClientPtr c(RtspClient::create());
    const auto t0 = Clock::now();
    EXPECT_EQ(r.result, c->start("rtsp://127.0.0.1:" + std::to_string(r.port) + "/test", "", ""));
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(r.maxMs));
    EXPECT_FALSE(c->isRunning());
  }
  ::close(silent);
}

// A server that goes away ends the client's thread, with a log line.
TEST(RtspClientFailures, ALostServerEndsTheThread) {
  zmttest::LogCapture log;
  zmttest::RtspServer server;
  zmttest::RtspServer::Options opt;
  opt.width = 160;
  opt.height = 120;
  std::string error;
  ASSERT_TRUE(server.start(opt, &error)) << error;
  Listener l;
  ClientPtr c(RtspClient::create());
  c->setVideoListener(&l);
  c->enableVideoCallbackEncoded(true);
  ASSERT_EQ(0, c->start(server.url("/test"), "", ""));
  ASSERT_TRUE(zmttest::waitUntil([&] { return l.calls.encodedVideo > 3; }, 10000));
  server.kill();
  EXPECT_TRUE(zmttest::waitUntil([&] { return !c->isRunning(); }, 8000));
  EXPECT_TRUE(log.contains("lost"));
}

// Where libavformat offers no Opus, the fixture serves PCMU; its tone decodes too.
TEST(RtspClientFailures, PcmuToneDecodes) {
  zmttest::RtspServer server;
  zmttest::RtspServer::Options opt;
  opt.width = 160;
  opt.height = 120;
  opt.audio = "pcmu";
  std::string error;
  ASSERT_TRUE(server.start(opt, &error)) << error;
  Listener l;
  ClientPtr c(RtspClient::create());
  c->setAudioListener(&l);
  c->enableAudioCallbackPCM(true);
  ASSERT_EQ(0, c->start(server.url("/test"), "", ""));
  ASSERT_TRUE(zmttest::waitUntil(
      [&] {
        std::lock_guard<std::mutex> g(l.mutex);
        return l.firstChannel.size() >= 8000;
      },
      10000));
  c->stop();
  std::lock_guard<std::mutex> g(l.mutex);
  EXPECT_EQ(8000, l.pcmRate);
  std::vector<int16_t> tail(l.firstChannel.end() - 4000, l.firstChannel.end());
  EXPECT_GT(codectest::ToneShare(tail, 440, 8000), 0.8);
}

}  // namespace
