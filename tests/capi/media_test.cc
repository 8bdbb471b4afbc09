// The edge rules of the renders, frame sources, option words and RTSP
// clients of the C interface: view ids, the one render per window, destroys,
// capture switches, each option-word function against the C++ operation on
// the same word, and the RTSP adapters' lives (replaced, freed, from inside
// their own calls) against the GStreamer RTSP fixture.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "apiimp/rtspclient_c.h"
#include "ivideorender.h"
#include "logcapture.h"
#include "render/pngwriter.h"
#include "rtspserver/rtspbars.h"
#include "rtspserver/rtspserver.h"
#include "wait.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/renderhooks.h"
#include "zmtbase/videoframe.h"
#include "zmtbase/videooptions.h"
#include "zmtbase/videorender.h"
#include "zmtcapi.h"

namespace {

using qorin::zmt::CameraCapability;
using rtcimp::PublishVideoOptions;
using rtcimp::VideoDeviceOptions;

// Distinct window values: any non-null value names a window.
void* window(int n) { return reinterpret_cast<void*>(static_cast<intptr_t>(0x1000 + n)); }

// The view ids the base library logged for renders made meanwhile, in order.
std::vector<int> viewIds(const zmttest::LogCapture& log) {
  // regex_match needs the whole line to fit, so lines of other renders' streams or with other text
  // in front are skipped. A render whose creation stopped before its stream was added leaves no
  // such line and shows up as a gap in the ids.
  const std::regex re(R"(VideoRenderView ([0-9]+): stream 1 render=.*)");
  std::vector<int> ids;
  std::smatch m;
  for (const std::string& line : log.lines())
    if (std::regex_match(line, m, re)) ids.push_back(std::stoi(m[1]));
  return ids;
}

// A grey I420 picture handed to the render as a source would.
void feed(ZMTRender* render, int width = 64, int height = 48) {
  // The frame lives on the stack and is gone when this function returns, so a capture made
  // afterwards depends on what the render kept during RenderFrame.
  rtcbase::I420Buffer frame(width, height);
  std::fill(frame.MutableYPlane(), frame.MutableYPlane() + width * height, 128);
  // One fill covers both chroma planes, which relies on V following U directly in the buffer. At
  // 64x48 each plane has 32 * 24 = 768 bytes, so 1536 bytes are written from the start of U.
  std::fill(frame.MutableUPlane(), frame.MutableVPlane() + (width / 2) * (height / 2), 128);
  // The C handle is the C++ render's own pointer under another type, so the cast back reaches the
  // object without going through the C interface.
  reinterpret_cast<qorin::zmt::IVideoRender*>(render)->RenderFrame(&frame);
}

// The process id keeps test processes running at the same time from overwriting or removing each
// other's picture.
std::string tempPng(const char* name) { return std::string("/tmp/zmt-capi-") + std::to_string(getpid()) + name; }

// ------------------------------------------------------------------ renders

TEST(CRender, ViewIdsCountEveryCreationPastTheSameWindowTestFailuresIncluded) {
  // The capture has to exist before the first creation, because the ids are read from the lines
  // logged while it is alive.
  zmttest::LogCapture log;
  ZMTRender* first = nullptr;
  ZMTRender* second = nullptr;
  ASSERT_EQ(zmt_render_create(&first, window(1), 0, 0), 0);
  ASSERT_EQ(zmt_render_create(&second, window(2), 1, 1), 0);
  ZMTRender* again = nullptr;
  EXPECT_EQ(zmt_render_create(&again, window(1), 0, 0), 1015);  // no id used
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(log.count("find render with same window=", 3), 1);

  // Each step of a creation failing: 1001, nothing left, the id used up and
  // the window free again.
  const rtcimp::VideoRenderTestHooks::Failure failures[] = {rtcimp::VideoRenderTestHooks::fail_create_view,
                                                             rtcimp::VideoRenderTestHooks::fail_add_stream,
                                                             rtcimp::VideoRenderTestHooks::fail_start};
  // All three failures use window(3). If a failed creation left its window taken, the next round
  // would answer 1015 instead of 1001.
  for (auto failure : failures) {
    rtcimp::VideoRenderTestHooks::setFailure(failure);
    ZMTRender* failed = nullptr;
    EXPECT_EQ(zmt_render_create(&failed, window(3), 0, 0), 1001) << failure;
    EXPECT_EQ(failed, nullptr);
  }
  // The hook is set through a static call and is not tied to a render, so it is put back before
  // the creation that has to succeed.
  rtcimp::VideoRenderTestHooks::setFailure(rtcimp::VideoRenderTestHooks::fail_none);
  ZMTRender* third = nullptr;
  ASSERT_EQ(zmt_render_create(&third, window(3), 0, 0), 0);

  // The base library logs each stream it adds: first (n), second (n+1), the
  // one whose start failed (n+4; n+2 failed at the view, n+3 at the stream),
  // third (n+5).
  const std::vector<int> ids = viewIds(log);
  // An assertion, since the lines below index the vector. If the first id were 7, the list would
  // read 7, 8, 11, 12: 9 and 10 were used up by creations that failed before the line was logged.
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids[1], ids[0] + 1);
  EXPECT_EQ(ids[2], ids[0] + 4);
  EXPECT_EQ(ids[3], ids[0] + 5);
  for (ZMTRender* r : {first, second, third}) EXPECT_EQ(zmt_render_destory(r), 0);
}

// A destroyed handle is passed in again on purpose. The calls must recognise it by looking it up
// as a known render, since the object behind it is gone and can't be read.
TEST(CRender, DestroyTwiceAndUnknownRendersAnswer1011AndFreeTheWindow) {
  ZMTRender* render = nullptr;
  ASSERT_EQ(zmt_render_create(&render, window(10), 0, 0), 0);
  zmttest::LogCapture log;
  EXPECT_EQ(zmt_render_destory(render), 0);
  EXPECT_EQ(zmt_render_destory(render), 1011);
  // Counted here, before the unknown pointer below is tried, so the one line belongs to the second
  // destroy.
  EXPECT_EQ(log.count("cann't find render.", 3), 1);
  // The address of a local is a non-null pointer that can't be a live render, which separates the
  // unknown case (1011) from the null case (1008).
  int unknown = 0;
  EXPECT_EQ(zmt_render_destory(reinterpret_cast<ZMTRender*>(&unknown)), 1011);
  EXPECT_EQ(zmt_render_destory(nullptr), 1008);
  // A destroyed render's handle serves nothing any more; its window takes a
  // new render.
  EXPECT_EQ(zmt_render_enableCapture(render, 1), 1008);
  // The same window value as the first render: a window entry left behind would turn this creation
  // into a 1015.
  ZMTRender* next = nullptr;
  ASSERT_EQ(zmt_render_create(&next, window(10), 0, 0), 0);
  EXPECT_EQ(zmt_render_destory(next), 0);
}

TEST(CRender, OnlyOneSwitchesCaptureOnAndTheKeptFrameIsWrittenAsPng) {
  ZMTRender* render = nullptr;
  ASSERT_EQ(zmt_render_create(&render, window(20), 0, 0), 0);
  const std::string path = tempPng("-capture.png");
  // The order of the rows matters. The 2 comes straight after a working 1, so its 1015 shows that
  // a value other than 1 switches capture off instead of leaving it as it was. The last row shows
  // that it can be switched on again after that.
  const struct {
    int enable;
    int rv;  // the capture's answer after a frame
  } rows[] = {{1, 0}, {2, 1015}, {0, 1015}, {-1, 1015}, {1, 0}};
  for (const auto& r : rows) {
    // A picture left by an earlier row would make ReadPng succeed and hide a capture that wrote
    // nothing.
    std::remove(path.c_str());
    ASSERT_EQ(zmt_render_enableCapture(render, r.enable), 0);
    // The frame comes after the switch, because a capture answers from a frame that arrived while
    // capture was on.
    feed(render);
    EXPECT_EQ(zmt_render_captureImage(render, path.c_str(), 0), r.rv) << r.enable;
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    // Checks both directions: a capture that answered 0 left a readable picture, and one that
    // answered 1015 left none.
    EXPECT_EQ(rtcbase::ReadPng(path, &w, &h, &rgb), r.rv == 0) << r.enable;
    if (r.rv == 0) {
      EXPECT_EQ(w, 64);
      EXPECT_EQ(h, 48);
    }
  }
  // Switching off forgets the kept frame: on again, nothing until a frame.
  ASSERT_EQ(zmt_render_enableCapture(render, 0), 0);
  // No feed follows this switch. The last row above did keep a frame, so the 1015 below can only
  // mean that switching off dropped it.
  ASSERT_EQ(zmt_render_enableCapture(render, 1), 0);
  EXPECT_EQ(zmt_render_captureImage(render, path.c_str(), 0), 1015);
  // The path is checked before the render.
  EXPECT_EQ(zmt_render_captureImage(nullptr, nullptr, 0), 1008);
  // An empty path is refused like a null one, even though this render is alive and has capture on.
  EXPECT_EQ(zmt_render_captureImage(render, "", 0), 1008);
  std::remove(path.c_str());
  EXPECT_EQ(zmt_render_destory(render), 0);
}

// ------------------------------------------------------------ frame sources

TEST(CFrameSource, CreateDestroyAndInputAnswerTheirCodes) {
  // Destroying a null capturer answers 0, unlike a null render, which answers 1008.
  EXPECT_EQ(zmt_fakeVideoCapturer_destory(nullptr), 0);
  // The handle starts as a non-null junk value, so finding null afterwards proves that the failed
  // creation wrote to it.
  ZMTVideoCapturer* bad = reinterpret_cast<ZMTVideoCapturer*>(0x10);
  EXPECT_EQ(zmt_fakeVideoCapturer_create(&bad, 0x12345678u, 0), 1001);
  EXPECT_EQ(bad, nullptr);

  // The screen flag is set for BGRA alone, so the loop sees both values of isScreen come back from
  // creation.
  for (uint32_t format : {ZMT_FOURCC_I420, ZMT_FOURCC_NV12, ZMT_FOURCC_BGRA, ZMT_FOURCC_RGBA, ZMT_FOURCC_H264}) {
    ZMTVideoCapturer* c = nullptr;
    ASSERT_EQ(zmt_fakeVideoCapturer_create(&c, format, format == ZMT_FOURCC_BGRA), 0) << format;
    const auto* imp = reinterpret_cast<rtcimp::FakeVideoCapturer*>(c);
    EXPECT_EQ(static_cast<uint32_t>(imp->format()), format);
    EXPECT_EQ(imp->isScreen(), format == ZMT_FOURCC_BGRA);
    EXPECT_EQ(zmt_fakeVideoCapturer_destory(c), 0);
    EXPECT_EQ(zmt_fakeVideoCapturer_destory(c), 1011) << "destroyed twice";
  }

  ZMTVideoCapturer* c = nullptr;
  ASSERT_EQ(zmt_fakeVideoCapturer_create(&c, ZMT_FOURCC_I420, 0), 0);
  // An I420 picture of 16x16 takes 16 * 16 * 3 / 2 = 384 bytes, the size the rows below pass as a
  // plain number.
  std::vector<uint8_t> picture(16 * 16 * 3 / 2, 90);
  const uint8_t key[] = {0, 0, 0, 1, 0x65, 0x88};
  // The calls are stored, not made, while the table is built. They hold c and picture by
  // reference, so both must outlive the loop that runs them.
  const struct {
    const char* what;
    int rv;
    std::function<int()> call;
  } rows[] = {
      // Nothing uses it: dropped, and 0.
      {"raw", 0, [&] { return zmt_fakeVideoCapturer_inputCapturedFrame(c, 1, ZMT_FOURCC_I420, 16, 16, picture.data(),
                                                                        static_cast<uint32_t>(picture.size()), 0, true); }},
      {"raw null data", 1008, [&] { return zmt_fakeVideoCapturer_inputCapturedFrame(c, 1, ZMT_FOURCC_I420, 16, 16,
                                                                                      nullptr, 384, 0, false); }},
      {"raw short", 1008, [&] { return zmt_fakeVideoCapturer_inputCapturedFrame(c, 1, ZMT_FOURCC_I420, 16, 16,
                                                                                  picture.data(), 10, 0, false); }},
      {"raw rotation 45", 1008, [&] { return zmt_fakeVideoCapturer_inputCapturedFrame(
                                          c, 1, ZMT_FOURCC_I420, 16, 16, picture.data(), 384, 45, false); }},
      {"encoded", 0, [&] { return zmt_fakeVideoCapturer_inputEncodedFrame(c, 1, key, sizeof(key), 0, 0, true); }},
      {"encoded null data", 1008,
       [&] { return zmt_fakeVideoCapturer_inputEncodedFrame(c, 1, nullptr, 6, 0, 0, true); }},
      {"encoded empty", 1008, [&] { return zmt_fakeVideoCapturer_inputEncodedFrame(c, 1, key, 0, 0, 0, true); }},
      {"null capturer", 1008, [&] { return zmt_fakeVideoCapturer_inputEncodedFrame(nullptr, 1, key, 6, 0, 0, true); }},
  };
  for (const auto& r : rows) EXPECT_EQ(r.call(), r.rv) << r.what;
  // Two rows answered 0, one raw and one encoded, and each counts as a dropped frame. The refused
  // rows must not add to the number.
  EXPECT_EQ(reinterpret_cast<rtcimp::FakeVideoCapturer*>(c)->droppedFrames(), 2u);
  EXPECT_EQ(zmt_fakeVideoCapturer_destory(c), 0);
  // A destroyed capturer takes no more frames.
  EXPECT_EQ(zmt_fakeVideoCapturer_inputEncodedFrame(c, 1, key, sizeof(key), 0, 0, true), 1008);
}

// ------------------------------------------------------------- option words

const qorin::zmt::StreamType kStreams[] = {qorin::zmt::st_main, qorin::zmt::st_assist1, qorin::zmt::st_assist2,
                                           static_cast<qorin::zmt::StreamType>(3)};
// The last entry is a cast number instead of a named value, as in the stream and codec tables, so
// the loops also cover arguments outside the named ones.
const qorin::zmt::VideoQuality kQualities[] = {qorin::zmt::vq_low, qorin::zmt::vq_normal, qorin::zmt::vq_high,
                                               static_cast<qorin::zmt::VideoQuality>(3)};
const qorin::zmt::VideoCodec kCodecs[] = {qorin::zmt::vp8, qorin::zmt::h264, qorin::zmt::vp9, qorin::zmt::h265,
                                          static_cast<qorin::zmt::VideoCodec>(4)};

// The C++ class is the reference here, so the test holds no expected bits of its own. It runs 2
// words * 4 streams * 4 qualities * 5 codecs = 160 combinations, and a change to the word layout
// needs no change here as long as both sides agree.
TEST(COptionWords, PublishWordsChangeAsTheCppOperationChangesThem) {
  // From an empty word and from one with a 16:9 main stream, every stream,
  // quality and codec, valid or not.
  PublishVideoOptions start;
  start.setRatio(qorin::zmt::vr_16_9);
  // Asserted, because a refused setting would leave the second starting word without the main
  // stream it is meant to carry.
  ASSERT_EQ(start.setStreamOptions(qorin::zmt::st_main, CameraCapability(640, 360, 15), qorin::zmt::h264), 0);
  for (uint32_t word : {0u, start.value()}) {
    for (auto stream : kStreams) {
      for (auto quality : kQualities) {
        for (auto codec : kCodecs) {
          SCOPED_TRACE(testing::Message() << word << " " << stream << " " << quality << " " << codec);
          // Both sides start from the same word in each round, so one combination can't carry over
          // into the next.
          PublishVideoOptions cpp(word);
          const int want = cpp.setStreamOptions(stream, quality, codec);
          unsigned int c = word;
          EXPECT_EQ(zmt_videooption_setStreamOptions(&c, stream, quality, codec), want);
          // The reads below compare answers for c with answers for cpp, which means something only
          // while the two words are equal, hence the assertion.
          ASSERT_EQ(c, cpp.value());  // written back, refused or not
          for (auto read : kStreams) {
            EXPECT_EQ(zmt_videooption_getStreamQuality(c, read), cpp.getStreamQuality(read));
            EXPECT_EQ(zmt_videooption_getStreamCodec(c, read), cpp.getStreamCodec(read));
            const CameraCapability cap = cpp.getStreamCapability(read);
            // The -1 values can't be mistaken for an answer: a field the call failed to write
            // would still be -1 and differ from the 0 of a stream without a capability.
            ZMTCameraCapability out = {-1, -1, -1};
            EXPECT_EQ(zmt_videooption_getStreamCapability(c, read, &out),
                      cap.width != 0 && cap.height != 0 ? 0 : 1008);
            EXPECT_EQ(out.width, cap.width);  // written also when refused
            EXPECT_EQ(out.height, cap.height);
            EXPECT_EQ(out.maxFPS, cap.maxFPS);
          }
          EXPECT_EQ(zmt_videooption_getRatio(c), cpp.getRatio());
        }
      }
    }
  }
}

TEST(COptionWords, CapabilityFormsRatiosAndDeviceWordsMatchTheCppOperations) {
  // Besides usual sizes, the list has a width one off a usual one (641), a zero width and a zero
  // height. Whether each is taken or refused is read from the C++ call, not fixed here.
  const ZMTCameraCapability caps[] = {{640, 480, 30}, {1280, 720, 15}, {176, 144, 5}, {641, 480, 30},
                                      {0, 480, 30},   {640, 0, 30},    {1920, 1080, 60}};
  for (auto stream : kStreams) {
    for (const ZMTCameraCapability& cap : caps) {
      for (auto codec : kCodecs) {
        SCOPED_TRACE(testing::Message() << stream << " " << cap.width << "x" << cap.height << "@" << cap.maxFPS
                                        << " " << codec);
        PublishVideoOptions cpp(0x40000000u);  // 16:9
        const int want = cpp.setStreamOptions(stream, CameraCapability(cap.width, cap.height, cap.maxFPS), codec);
        unsigned int c = 0x40000000u;
        EXPECT_EQ(zmt_videooption_setStreamOptionsWithCapability(&c, stream, &cap, codec), want);
        EXPECT_EQ(c, cpp.value());
      }
    }
  }
  // 3 and -1 go through the same cast on the C++ side, so the C function must treat odd numbers
  // exactly as the class does.
  for (int ratio : {0, 1, 2, 3, -1}) {
    // The word starts with a bit set so that a ratio change that disturbs the rest of the word
    // differently from the class is noticed.
    PublishVideoOptions cpp(0x00000001u);
    cpp.setRatio(static_cast<qorin::zmt::VideoRatio>(ratio));
    unsigned int c = 0x00000001u;
    zmt_videooption_setRatio(&c, ratio);
    EXPECT_EQ(c, cpp.value()) << ratio;
    EXPECT_EQ(zmt_videooption_getRatio(c), cpp.getRatio()) << ratio;
  }
  // Device words: qualities and capture formats.
  for (uint32_t word : {0u, 0x1u | (7u << 13), 0x1FFFu | (3u << 13), (1u << 6) | (1u << 8), 1u << 12}) {
    const VideoDeviceOptions cpp(word);
    for (auto quality : kQualities)
      EXPECT_EQ(zmt_videooption_hasQuality(word, quality), cpp.hasQuality(quality) ? 1 : 0) << word;
    const std::vector<CameraCapability> want = cpp.getCapabilities();
    EXPECT_EQ(zmt_videooption_getCapabilitiesCount(word), static_cast<int>(want.size()));
    // A null array (or array address) asks for the number.
    unsigned int count = 99;
    ZMTCameraCapability* none = nullptr;
    zmt_videooption_getCapabilities(word, &count, &none);
    EXPECT_EQ(count, want.size());
    count = 99;
    zmt_videooption_getCapabilities(word, &count, nullptr);
    EXPECT_EQ(count, want.size());
    // A capped copy leaves the count as it was.
    std::vector<ZMTCameraCapability> out(want.size() + 2, ZMTCameraCapability{-1, -1, -1});
    // The call takes the address of an array pointer. Here that pointer names the caller's own
    // storage, which has two more places than there are formats, to catch a copy that runs too
    // far.
    ZMTCameraCapability* array = out.data();
    // Asks for at most two. With five formats, out has seven places, the first two are filled and
    // the other five must stay at -1. With no formats the count is 0 and both spare places stay
    // untouched.
    count = static_cast<unsigned int>(want.size() > 2 ? 2 : want.size());
    const unsigned int asked = count;
    zmt_videooption_getCapabilities(word, &count, &array);
    EXPECT_EQ(count, asked);
    for (unsigned int i = 0; i < out.size(); ++i) {
      if (i < asked) {
        EXPECT_EQ(out[i].width, want[i].width);
        EXPECT_EQ(out[i].height, want[i].height);
        EXPECT_EQ(out[i].maxFPS, want[i].maxFPS);
      } else {
        EXPECT_EQ(out[i].width, -1) << "past the count";
      }
    }
  }
  // Null words and formats: plain answers, nothing written.
  ZMTCameraCapability cap = {640, 480, 15};
  unsigned int word = 0;
  EXPECT_EQ(zmt_videooption_setStreamOptions(nullptr, 0, 2, 1), -1);
  EXPECT_EQ(zmt_videooption_setStreamOptionsWithCapability(nullptr, 0, &cap, 1), -1);
  EXPECT_EQ(zmt_videooption_setStreamOptionsWithCapability(&word, 0, nullptr, 1), -1);
  // The word is checked after the call with the null capability, to show that the refusal came
  // before any write to it.
  EXPECT_EQ(word, 0u);
  // These two calls give no answer to compare, so the test is that they return at all when handed
  // null.
  zmt_videooption_setRatio(nullptr, 1);
  zmt_videooption_getCapabilities(0x1u, nullptr, nullptr);
  EXPECT_EQ(zmt_videooption_getStreamCapability(0x1u, 0, nullptr), 1008);
}

// ------------------------------------------------------------ RTSP clients

class CRtsp : public ::testing::Test {
 protected:
  // One server serves the whole suite. The outcome of its start is kept in statics and checked in
  // SetUp, so that each test fails with the server's own error text instead of a later timeout.
  static void SetUpTestSuite() {
    server = new zmttest::RtspServer();
    zmttest::RtspServer::Options opt;
    // The stream's size, which the tests below expect to find again in the callbacks and in the
    // render.
    opt.width = 320;
    opt.height = 240;
    std::string error;
    started = server->start(opt, &error);
    startError = error;
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(started) << startError; }

  static zmttest::RtspServer* server;
  static bool started;
  static std::string startError;
};

zmttest::RtspServer* CRtsp::server = nullptr;
bool CRtsp::started = false;
std::string CRtsp::startError;

// What the C callbacks of one test saw.
struct Frames {
  // Guards the plain integers below, which callbacks write while the test reads them. The atomic
  // members are used without it.
  std::mutex mutex;
  int yuv = 0;
  int yuvSecond = 0;  // through the second table
  int pcm = 0;
  int width = 0;
  int height = 0;
  // Raised by a callback that finds destroyed already set, so it must stay 0.
  std::atomic<int> afterDestroy{0};
  std::atomic<bool> destroyed{false};
  // Lets a callback reach the client it is called for, since its arguments don't carry the handle.
  std::atomic<ZMTRtspClient*> client{nullptr};
  std::atomic<int> insideDestroys{0};
  std::atomic<int> insideSets{0};
};
// The callback tables used here pass no user pointer, so the callbacks find their test's counters
// through this global. Each test points it at a local Frames and must destroy its client before
// clearing it, or a late callback would use a null pointer or a dead object.
Frames* g_frames = nullptr;

void countYuv(const uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int width, int height, int64_t, uint32_t,
              int) {
  if (g_frames->destroyed) ++g_frames->afterDestroy;
  std::lock_guard<std::mutex> g(g_frames->mutex);
  ++g_frames->yuv;
  g_frames->width = width;
  g_frames->height = height;
}

// Counts into its own field, so a test can tell which of two tables a frame was delivered to.
void countYuvSecond(const uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int, int, int64_t, uint32_t, int) {
  if (g_frames->destroyed) ++g_frames->afterDestroy;
  std::lock_guard<std::mutex> g(g_frames->mutex);
  ++g_frames->yuvSecond;
}

void countPcm(const int16_t*, int64_t, int64_t, int, int, int) {
  if (g_frames->destroyed) ++g_frames->afterDestroy;
  std::lock_guard<std::mutex> g(g_frames->mutex);
  ++g_frames->pcm;
}

// Takes the lock for one read and releases it, so waitUntil can poll it without holding up the
// callbacks.
int yuvCount() {
  std::lock_guard<std::mutex> g(g_frames->mutex);
  return g_frames->yuv;
}

int yuvSecondCount() {
  std::lock_guard<std::mutex> g(g_frames->mutex);
  return g_frames->yuvSecond;
}

TEST_F(CRtsp, ListenersSetTwiceLeaveOneAdapterASideAndDestroyFreesThemAll) {
  Frames frames;
  g_frames = &frames;
  // Adapters are compared with this starting number, not with zero, so any that were alive before
  // the test don't matter.
  const int before = rtcimp::RtspClientListener::LiveCount();
  ZMTRtspClient* client = nullptr;
  ASSERT_EQ(zmt_rtspclient_create(&client), 0);
  ZMTRtspVideoCallbacks video = ZMT_RTSPVIDEOCALLBACKS_INITIALIZER;
  video.onVideoCallbackYUV = countYuv;
  ZMTRtspAudioCallbacks audio = ZMT_RTSPAUDIOCALLBACKS_INITIALIZER;
  audio.onAudioCallbackPCM = countPcm;
  ASSERT_EQ(zmt_rtspclient_setVideoListener(client, &video), 0);
  ASSERT_EQ(zmt_rtspclient_setAudioListener(client, &audio), 0);
  // One adapter for the video table and one for the audio table.
  EXPECT_EQ(rtcimp::RtspClientListener::LiveCount(), before + 2);
  ASSERT_EQ(zmt_rtspclient_enableVideoCallbackYUV(client, true), 0);
  ASSERT_EQ(zmt_rtspclient_enableAudioCallbackPCM(client, true), 0);
  ASSERT_EQ(zmt_rtspclient_start(client, server->url("/test").c_str(), nullptr, nullptr), 0);
  ASSERT_TRUE(zmttest::waitUntil([] { return yuvCount() > 2; }));

  // The second video table takes over while frames flow: the first is not
  // called once the set has returned, and is freed then.
  ZMTRtspVideoCallbacks second = ZMT_RTSPVIDEOCALLBACKS_INITIALIZER;
  second.onVideoCallbackYUV = countYuvSecond;
  ASSERT_EQ(zmt_rtspclient_setVideoListener(client, &second), 0);
  // Read after the set returned, when the first table must be silent. Reading it earlier would let
  // a frame that was still on its way fail the comparison below.
  const int firstTotal = yuvCount();
  // Still two: the new video adapter and the audio one. A third would mean the replaced adapter
  // was kept alive.
  EXPECT_EQ(rtcimp::RtspClientListener::LiveCount(), before + 2);
  ASSERT_TRUE(zmttest::waitUntil([] { return yuvSecondCount() > 2; }));
  // More than two frames have reached the second table by now, so the first had its chance to be
  // called wrongly.
  EXPECT_EQ(yuvCount(), firstTotal);
  // The sound has its own pace: a loaded machine may show pictures first.
  EXPECT_TRUE(zmttest::waitUntil([&frames] {
    std::lock_guard<std::mutex> g(frames.mutex);
    return frames.pcm > 0;
  }));
  {
    std::lock_guard<std::mutex> g(frames.mutex);
    EXPECT_EQ(frames.width, 320);
    EXPECT_EQ(frames.height, 240);
  }

  zmt_rtspclient_destroy(client);
  // Set after destroy has returned, so callbacks that finish while destroy is still running aren't
  // counted as late.
  frames.destroyed = true;
  EXPECT_EQ(rtcimp::RtspClientListener::LiveCount(), before);
  // After destroy nothing calls back (a late call would count).
  const int total = yuvSecondCount();
  // The wait is expected to run out: it ends early only if the count moves, which would mean a
  // frame arrived after destroy.
  EXPECT_FALSE(zmttest::waitUntil([&] { return yuvSecondCount() != total; }, 300));
  EXPECT_EQ(frames.afterDestroy.load(), 0);
  // The handle is gone: refused, and destroying again does nothing.
  EXPECT_EQ(zmt_rtspclient_stop(client), 1008);
  zmt_rtspclient_destroy(client);
  // frames is about to go out of scope, so the global must not keep pointing at it.
  g_frames = nullptr;
}

// From inside its own callback: destroy is refused with a failure line (no
// deadlock); a set-listener replaces the running table, freed on return.
void destroyFromInside(const uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int, int, int64_t, uint32_t,
                       int) {
  ZMTRtspClient* client = g_frames->client.load();
  if (g_frames->insideDestroys.load() == 0) {
    // Destroys on the first frame and returns. The count goes up after the call, so seeing 1 in
    // the test also proves that the call came back.
    zmt_rtspclient_destroy(client);
    ++g_frames->insideDestroys;
    return;
  }
  // Runs on the second frame, which arrives only because the destroy on the first was refused and
  // the client kept running.
  if (g_frames->insideSets.load() == 0) {
    ZMTRtspVideoCallbacks next = ZMT_RTSPVIDEOCALLBACKS_INITIALIZER;
    next.onVideoCallbackYUV = countYuvSecond;
    EXPECT_EQ(zmt_rtspclient_setVideoListener(client, &next), 0);
    ++g_frames->insideSets;
  }
}

TEST_F(CRtsp, DestroyFromItsOwnCallbackIsRefusedAndASetFromThereFreesTheRunningTableOnReturn) {
  Frames frames;
  g_frames = &frames;
  const int before = rtcimp::RtspClientListener::LiveCount();
  // Made before the client starts, so that the failure line written from inside the callback is
  // caught.
  zmttest::LogCapture log;
  ZMTRtspClient* client = nullptr;
  ASSERT_EQ(zmt_rtspclient_create(&client), 0);
  // Stored before the start, as the very first frame already loads it.
  frames.client = client;
  ZMTRtspVideoCallbacks video = ZMT_RTSPVIDEOCALLBACKS_INITIALIZER;
  video.onVideoCallbackYUV = destroyFromInside;
  ASSERT_EQ(zmt_rtspclient_setVideoListener(client, &video), 0);
  ASSERT_EQ(zmt_rtspclient_enableVideoCallbackYUV(client, true), 0);
  ASSERT_EQ(zmt_rtspclient_start(client, server->url("/test").c_str(), "", ""), 0);
  // The replacing table hears the frames that follow.
  ASSERT_TRUE(zmttest::waitUntil([] { return yuvSecondCount() > 2; }));
  EXPECT_EQ(frames.insideDestroys.load(), 1);
  EXPECT_EQ(frames.insideSets.load(), 1);
  EXPECT_EQ(log.count("zmt_rtspclient_destroy Failed: ", 4), 1);
  // One adapter is left, the replacement. The table that was running when it was replaced has
  // returned and been freed by now.
  EXPECT_EQ(rtcimp::RtspClientListener::LiveCount(), before + 1);
  EXPECT_EQ(zmt_rtspclient_stop(client), 0);  // still alive
  // The same call that was refused inside the callback works from the test's own thread.
  zmt_rtspclient_destroy(client);
  EXPECT_EQ(rtcimp::RtspClientListener::LiveCount(), before);
  g_frames = nullptr;
}

// A render and a frame source destroyed while the client feeds them are
// dropped: frames go on to the listener, and nothing touches what is gone.
TEST_F(CRtsp, ARenderAndACapturerDestroyedWhileFedAreDropped) {
  Frames frames;
  g_frames = &frames;
  ZMTRtspClient* client = nullptr;
  ASSERT_EQ(zmt_rtspclient_create(&client), 0);
  ZMTRender* render = nullptr;
  ASSERT_EQ(zmt_render_create(&render, window(30), 0, 0), 0);
  ZMTVideoCapturer* capturer = nullptr;
  ASSERT_EQ(zmt_fakeVideoCapturer_create(&capturer, ZMT_FOURCC_I420, 0), 0);
  ZMTRtspVideoCallbacks video = ZMT_RTSPVIDEOCALLBACKS_INITIALIZER;
  video.onVideoCallbackYUV = countYuv;
  ASSERT_EQ(zmt_rtspclient_setVideoListener(client, &video), 0);
  ASSERT_EQ(zmt_rtspclient_enableVideoCallbackYUV(client, true), 0);
  // Render, capturer and listener are all attached before the start, so each of them gets frames
  // from the same stream.
  ASSERT_EQ(zmt_rtspclient_setRender(client, render), 0);
  ASSERT_EQ(zmt_rtspclient_setVideoCapture(client, capturer), 0);
  ASSERT_EQ(zmt_rtspclient_start(client, server->url("/test").c_str(), nullptr, nullptr), 0);
  // The capturer is fed (nothing uses it, so it counts the frames dropped).
  const auto* source = reinterpret_cast<rtcimp::FakeVideoCapturer*>(capturer);
  ASSERT_TRUE(zmttest::waitUntil([&] { return source->droppedFrames() > 2; }));
  int w = 0, h = 0;
  // The render reports the size of the server's stream, which shows that frames reached it before
  // it is destroyed.
  reinterpret_cast<qorin::zmt::IVideoRender*>(render)->GetSize(w, h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);

  // The client isn't stopped first: both objects go while frames are still arriving, which is the
  // case under test.
  ASSERT_EQ(zmt_render_destory(render), 0);
  ASSERT_EQ(zmt_fakeVideoCapturer_destory(capturer), 0);
  // Taken after both destroys. Waiting for at least four more frames makes sure that some were
  // handled entirely after the two were gone.
  const int seen = yuvCount();
  ASSERT_TRUE(zmttest::waitUntil([&] { return yuvCount() > seen + 3; }));
  // Gone from the client too: handing them again is refused.
  EXPECT_EQ(zmt_rtspclient_setRender(client, render), 1008);
  EXPECT_EQ(zmt_rtspclient_setVideoCapture(client, capturer), 1008);
  zmt_rtspclient_destroy(client);
  g_frames = nullptr;
}

// The injected audio capturer freed (audio import switched off) while the
// client feeds it: the client lets it go first and its sound goes on.
TEST_F(CRtsp, AnInjectedAudioCapturerFreedWhileFedIsDropped) {
  Frames frames;
  g_frames = &frames;
  // Import is switched on before the capturer instance is taken and handed to the client.
  ASSERT_EQ(zmt_audio_enableImportAudioData(1), 0);
  ZMTRtspClient* client = nullptr;
  ASSERT_EQ(zmt_rtspclient_create(&client), 0);
  ZMTRtspAudioCallbacks audio = ZMT_RTSPAUDIOCALLBACKS_INITIALIZER;
  audio.onAudioCallbackPCM = countPcm;
  ASSERT_EQ(zmt_rtspclient_setAudioListener(client, &audio), 0);
  ASSERT_EQ(zmt_rtspclient_enableAudioCallbackPCM(client, true), 0);
  ZMTAudioCapturer* capturer = reinterpret_cast<ZMTAudioCapturer*>(rtcimp::FakeAudioCapturer::Instance());
  ASSERT_EQ(zmt_rtspclient_setAudioCapture(client, capturer), 0);
  ASSERT_EQ(zmt_rtspclient_start(client, server->url("/test").c_str(), nullptr, nullptr), 0);
  const auto pcm = [&] {
    std::lock_guard<std::mutex> g(frames.mutex);
    return frames.pcm;
  };
  ASSERT_TRUE(zmttest::waitUntil([&] { return pcm() > 5; }));
  // Frees the capturer with the client still running, so the client must have let go of it by the
  // time this returns.
  ASSERT_EQ(zmt_audio_enableImportAudioData(0), 0);
  EXPECT_FALSE(rtcimp::FakeAudioCapturer::hasUsedCapturer());
  const int seen = pcm();
  // At least six more sound callbacks, so the listener goes on being served after its neighbour is
  // gone.
  ASSERT_TRUE(zmttest::waitUntil([&] { return pcm() > seen + 5; }));
  zmt_rtspclient_destroy(client);
  g_frames = nullptr;
}

TEST_F(CRtsp, ClientsNotMadeHereFailTheHandleCheckAndStartNeedsAUrl) {
  // Made through the C++ class, so it is a real, live client that the C interface has no record
  // of. The refusals below come from that missing record, not from a bad pointer.
  rtcimp::RtspClient* foreign = rtcimp::RtspClient::create();
  ZMTRtspClient* handle = reinterpret_cast<ZMTRtspClient*>(foreign);
  const ZMTRtspVideoCallbacks video = ZMT_RTSPVIDEOCALLBACKS_INITIALIZER;
  EXPECT_EQ(zmt_rtspclient_setVideoListener(handle, &video), 1008);
  EXPECT_EQ(zmt_rtspclient_start(handle, server->url("/test").c_str(), "", ""), 1008);
  EXPECT_FALSE(foreign->isRunning());
  zmt_rtspclient_destroy(handle);  // not made here: left alone
  // Freed by the class that made it. Had the C destroy above freed it too, this would free it a
  // second time.
  rtcimp::RtspClient::destroy(foreign);

  ZMTRtspClient* client = nullptr;
  ASSERT_EQ(zmt_rtspclient_create(&client), 0);
  EXPECT_EQ(zmt_rtspclient_start(client, "", "", ""), 1008);
  EXPECT_EQ(zmt_rtspclient_start(client, nullptr, "", ""), 1008);
  // An address with another scheme gets the same 1008 as a missing one.
  EXPECT_EQ(zmt_rtspclient_start(client, "http://127.0.0.1/test", "", ""), 1008);
  // The failed login comes back as the status 401 itself and leaves the client usable: the next
  // start, with the right password, answers 0.
  EXPECT_EQ(zmt_rtspclient_start(client, server->url("/auth").c_str(), "user", "wrong"), 401);
  EXPECT_EQ(zmt_rtspclient_start(client, server->url("/auth").c_str(), "user", "secret"), 0);
  // The client is already running, so a second start is refused with 1015 even though its
  // arguments are good.
  EXPECT_EQ(zmt_rtspclient_start(client, server->url("/auth").c_str(), "user", "secret"), 1015);
  // Destroyed while still running, with no stop before it.
  zmt_rtspclient_destroy(client);
}

}  // namespace
