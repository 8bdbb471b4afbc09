// The RTSP fixture's /test stream into a capturer that one participant
// publishes; another subscribes and its render shows the fixture's bars.
// Decoded pictures go into a raw capturer (encoded again for the room), or
// access units into an H.264 one (passed through as they are).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "recordtest.h"
#include "roommediatest.h"
#include "rtspserver/rtspbars.h"
#include "rtspserver/rtspserver.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/rtspclient.h"

namespace {

using nettest::named;
using rtcimp::FakeVideoCapturer;
using rtcimp::MediaId;
using rtcimp::RtspClient;
using zmttest::Participant;

struct ClientDeleter {
  void operator()(RtspClient* c) const { RtspClient::destroy(c); }
};

class RtspIntoRoom : public nettest::RoomMediaTest, public ::testing::WithParamInterface<rtcimp::FourCC> {
 protected:
  static void SetUpTestSuite() {
    rtsp = new zmttest::RtspServer();
    zmttest::RtspServer::Options options;
    options.width = 320;
    options.height = 240;
    // A missing package fails the tests, never skips them.
    started = rtsp->start(options, &startError);
  }
  static void TearDownTestSuite() {
    delete rtsp;
    rtsp = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(started) << startError; }

  static zmttest::RtspServer* rtsp;
  static bool started;
  static std::string startError;
};

zmttest::RtspServer* RtspIntoRoom::rtsp = nullptr;
bool RtspIntoRoom::started = false;
std::string RtspIntoRoom::startError;

TEST_P(RtspIntoRoom, TheStreamOnePublishesShowsItsBarsToTheSubscriber) {
  mediatest::TestRender render;  // outlives the sessions that render into it
  Participant a(port, "ua"), b(port, "ub");
  ASSERT_TRUE(a.ok()) << a.failure();
  ASSERT_TRUE(b.ok()) << b.failure();
  FakeVideoCapturer* capturer = FakeVideoCapturer::Create(nullptr, GetParam(), false);
  ASSERT_TRUE(capturer);
  const MediaId cam(a.node, "rtsp0", rtcimp::media_video);
  qorin::zmt::VideoDevice device("rtsp0", "RTSP");
  ASSERT_EQ(0, device.publishOptions.setStreamOptions(qorin::zmt::st_main, qorin::zmt::CameraCapability(320, 240, 25),
                                                      qorin::zmt::h264));
  ASSERT_EQ(0, a.stream->publishFakeCamera(cam, device, capturer));
  ASSERT_EQ(0, a.sinks.log().waitNth(1, named("pubVideo")).result);
  // Subscribed before the stream starts: the first access unit that arrives
  // is the fixture's first key frame, whichever capturer carries it.
  subscribe(b, cam);
  ASSERT_EQ(0, b.stream->attachRender(cam, render.get()));

  std::unique_ptr<RtspClient, ClientDeleter> client(RtspClient::create());
  ASSERT_EQ(0, client->setVideoCapture(capturer));
  ASSERT_EQ(0, client->start(rtsp->url("/test"), "", ""));
  recordtest::TempDir dir;
  mediatest::Png png;
  ASSERT_TRUE(runUntil([&] {
    png = mediatest::capture(render.get(), dir.path + "/b.png");
    return png.width == 320 && mediatest::Near(png.at(zmttest::RtspBarX(0, 320), zmttest::RtspBarY(240)), 255, 255, 255);
  })) << "B's render shows no picture of the stream";
  EXPECT_EQ(240, png.height);
  EXPECT_EQ("", zmttest::RtspBarsMismatch(png.width, png.height, png.rgb));
  EXPECT_EQ(0u, capturer->droppedFrames());
  EXPECT_GT(a.stream->getMediaStats("rtsp0").bytesSent, 0);
  const qorin::zmt::MediaStats received = b.stream->getMediaStats("rtsp0");
  EXPECT_GT(received.packetsReceived, 0);
  EXPECT_EQ(0, received.packetsLost);

  // Unpublished, the subscription ends; the client goes on without the capturer.
  ASSERT_EQ(0, client->setVideoCapture(nullptr));
  ASSERT_EQ(0, a.stream->unpublish(cam));
  ASSERT_EQ(0, a.sinks.log().waitNth(1, named("unpubVideo")).result);
  ASSERT_TRUE(b.sinks.waitFor("remoteUnpubVideo"));
  EXPECT_FALSE(b.stream->isSubscribed(cam));
  b.stream->detachRender(render.get());
  FakeVideoCapturer::Destroy(capturer);
  EXPECT_TRUE(client->isRunning());
}

INSTANTIATE_TEST_SUITE_P(Capturers, RtspIntoRoom, ::testing::Values(rtcimp::FOURCC_I420, rtcimp::FOURCC_H264),
                         [](const ::testing::TestParamInfo<rtcimp::FourCC>& info) {
                           return std::string(info.param == rtcimp::FOURCC_H264 ? "H264" : "I420");
                         });

}  // namespace
