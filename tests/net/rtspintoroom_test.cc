// The RTSP fixture's /test stream into a capturer that one participant
// publishes; another subscribes and its render shows the fixture's bars.
// Decoded pictures go into a raw capturer (encoded again for the room), or
// access units into an H.264 one (passed through as they are).
//
// Under load packets may go missing on purpose: the publisher counts one it
// could not queue, the server one it dropped for the subscriber (a full queue,
// and what follows until a key frame) or by a script, and the subscriber one
// its decoding queue had no room for. Every unit the subscriber misses must be
// one of these; on a quiet machine there are none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>

#include "recordtest.h"
#include "roommediatest.h"
#include "rtspserver/rtspbars.h"
#include "rtspserver/rtspserver.h"
#include "session/videoreceiver.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/rtspclient.h"

namespace {

using nettest::named;
using rtcimp::FakeVideoCapturer;
using rtcimp::MediaId;
using rtcimp::RtspClient;
using zmtserver::MediaRelay;
using zmttest::Participant;

struct ClientDeleter {
  void operator()(RtspClient* c) const { RtspClient::destroy(c); }
};

// The capturer, and how many of the publisher's packets the server drops by
// script once the subscriber shows the stream.
using Case = std::tuple<rtcimp::FourCC, int>;

class RtspIntoRoom : public nettest::RoomMediaTest, public ::testing::WithParamInterface<Case> {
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

  // What the subscriber counts lost of the stream, and what it may count: the
  // drops the publisher and the server counted for it, and its own drops for
  // a stream that had no room to keep a unit, which it does not count apart:
  // each needs the stream's bound of units received before it (its bound of
  // bytes lies far beyond what this small stream's units reach), so there
  // are at most as many as units received beyond that bound. The subscriber is read first: a gap shows there
  // only after the drop behind it was counted.
  struct Loss {
    int64_t lost = 0;
    int64_t received = 0;
    int64_t notSent = 0;
    MediaRelay::Counters published;
    MediaRelay::Counters forwarded;
    int64_t accounted() const {
      const int64_t queue = static_cast<int64_t>(rtcimp::VideoReceiver::kMaxKeptUnits);
      const uint64_t relay = published.scriptedDropped + forwarded.videoDropped + forwarded.waitingKeyDropped;
      return notSent + static_cast<int64_t>(relay) + std::max<int64_t>(0, received - queue);
    }
    std::string describe() const {
      std::ostringstream o;
      o << "lost " << lost << " of " << received << " received; not sent " << notSent << ", dropped by script "
        << published.scriptedDropped << ", for a full queue " << forwarded.videoDropped << ", waiting for a key "
        << forwarded.waitingKeyDropped << "; may count " << accounted();
      return o.str();
    }
  };
  Loss lossOf(Participant& publisher, Participant& subscriber, const std::string& id) {
    Loss l;
    const qorin::zmt::MediaStats received = subscriber.stream->getMediaStats(id);
    l.lost = received.packetsLost;
    l.received = received.packetsReceived;
    l.notSent = publisher.stream->getMediaStats(id).packetsLost;
    l.published = server.mediaCounters(server.mediaConnectionOf("room1", publisher.node));
    l.forwarded = server.mediaCounters(server.mediaConnectionOf("room1", subscriber.node));
    return l;
  }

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
  const int scriptedDrops = std::get<1>(GetParam());
  FakeVideoCapturer* capturer = FakeVideoCapturer::Create(nullptr, std::get<0>(GetParam()), false);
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
  if (scriptedDrops > 0) {
    // The dropped packets show as a gap once a later one arrives.
    server.scriptMediaDrops(a.node, scriptedDrops);
    ASSERT_TRUE(runUntil([&] {
      const Loss l = lossOf(a, b, "rtsp0");
      return l.published.scriptedDropped == static_cast<uint64_t>(scriptedDrops) && l.lost >= scriptedDrops;
    })) << lossOf(a, b, "rtsp0").describe();
  }
  const Loss loss = lossOf(a, b, "rtsp0");
  EXPECT_GT(loss.received, 0);
  EXPECT_EQ(static_cast<uint64_t>(scriptedDrops), loss.published.scriptedDropped);
  EXPECT_LE(loss.lost, loss.accounted()) << loss.describe();

  // Unpublished, the subscription ends; the client goes on without the capturer.
  ASSERT_EQ(0, client->setVideoCapture(nullptr));
  ASSERT_EQ(0, a.stream->unpublish(cam));
  ASSERT_EQ(0, a.sinks.log().waitNth(1, named("unpubVideo")).result);
  ASSERT_TRUE(b.sinks.waitFor("remoteUnpubVideo"));
  // The end of the subscription is reported on its own, after the unpublication.
  ASSERT_EQ(0, b.sinks.log().waitNth(1, named("unsubVideo")).result);
  EXPECT_FALSE(b.stream->isSubscribed(cam));
  b.stream->detachRender(render.get());
  FakeVideoCapturer::Destroy(capturer);
  EXPECT_TRUE(client->isRunning());
}

INSTANTIATE_TEST_SUITE_P(Capturers, RtspIntoRoom,
                         ::testing::Combine(::testing::Values(rtcimp::FOURCC_I420, rtcimp::FOURCC_H264),
                                            ::testing::Values(0, 3)),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           const std::string name = std::get<0>(info.param) == rtcimp::FOURCC_H264 ? "H264" : "I420";
                           return std::get<1>(info.param) > 0 ? name + "WithDroppedPackets" : name;
                         });

}  // namespace
