// Publications and subscriptions from their request to their end, through
// the in-process room server: every road that ends a publication ends it at
// the server too, a second publish leaves the first alone, another stream
// type replaces a subscription at the server, the server's word that a member
// left takes its streams away, and calls racing with the server's answers end
// as the last call asked.
#include <gtest/gtest.h>

#include "roommediatest.h"
#include "sessiontestutil.h"
#include "zmtbase/fakecapturer.h"

namespace {

using nettest::named;
using nettest::NumberRender;
using qorin::zmt::CameraCapability;
using rtcimp::MediaId;
using zmttest::Participant;
using zmttest::Report;

class LifecycleTest : public nettest::RoomMediaTest {
 protected:
  uint64_t mediaOut(int node) const {
    return server.mediaCounters(server.mediaConnectionOf("room1", node)).mediaOut;
  }
  uint64_t mediaIn(int node) const { return server.mediaCounters(server.mediaConnectionOf("room1", node)).mediaIn; }
  uint64_t framesIn(int node) const {
    return server.mediaCounters(server.mediaConnectionOf("room1", node)).framesIn;
  }
  // The server forwards nothing more to subscriber while publisher's media keep arriving.
  void expectNothingForwarded(int subscriber, int publisher) {
    const uint64_t out = mediaOut(subscriber);
    const uint64_t in = mediaIn(publisher);
    ASSERT_TRUE(runUntil([&] { return mediaIn(publisher) >= in + 10; })) << "the publisher goes on sending";
    EXPECT_EQ(out, mediaOut(subscriber));
  }
  // A marker publication of another node: once subscriber saw it, it saw
  // everything that node announced before.
  static void sendMarker(Participant& from, Participant& to) {
    room_pdu::PubRoomResourceMsg msg;
    msg.mutable_info()->set_resource_id("marker");
    msg.mutable_info()->set_owner_id(from.node);
    msg.mutable_info()->mutable_stream()->set_type(room_pdu::video);
    ASSERT_TRUE(from.client.send(room_pdu::PUB_ROOM_RESOURCE_MSG, from.node, 0, msg.SerializePartialAsString()));
    ASSERT_TRUE(to.sinks.log().waitCount(1, [](const Report& r) { return r.what == "remotePubVideo" && r.id == "marker"; }));
  }
  static qorin::zmt::Camera twoStreamCamera() {
    qorin::zmt::Camera cam("cam0", "Red");
    EXPECT_EQ(0, cam.publishOptions.setStreamOptions(qorin::zmt::st_main, CameraCapability(320, 240, 15),
                                                    qorin::zmt::h264));
    EXPECT_EQ(0, cam.publishOptions.setStreamOptions(qorin::zmt::st_assist1, CameraCapability(160, 120, 15),
                                                    qorin::zmt::h264));
    return cam;
  }
};

// A second publish of a published camera is answered at once and leaves the
// first publication's capture running: the subscriber keeps seeing it.
TEST_F(LifecycleTest, ASecondPublishIsAnsweredAtOnceAndTheFirstKeepsSending) {
  NumberRender render;  // outlives the sessions that render into it
  Participant a(port, "ua"), b(port, "ub");
  ASSERT_TRUE(a.ok()) << a.failure();
  ASSERT_TRUE(b.ok()) << b.failure();
  const MediaId cam(a.node, "cam0", 2), mic(a.node, "mic0", 1);
  publishCamera(a, cam);
  subscribe(b, cam);
  ASSERT_EQ(0, b.stream->attachRender(cam, &render));
  ASSERT_TRUE(runUntil([&] { return render.count() >= 5; }));

  EXPECT_EQ(1021, a.stream->publishCamera(cam, qvgaCamera()));
  // A report after it marks the end of whatever the second publish would report.
  publishMicrophone(a, mic, "mic0");
  EXPECT_EQ(1u, a.sinks.of("pubVideo").size());
  EXPECT_TRUE(a.stream->isPublished(cam));
  const size_t seen = render.count();
  EXPECT_TRUE(runUntil([&] { return render.count() >= seen + 10; })) << "the first publication still sends";
  b.stream->detachRender(&render);
}

enum class Road { kUnpublish, kSourceEnds, kStop };

struct RoadCase {
  const char* name;
  Road road;
  size_t unpublishReports;  // the owner's unpublish reports
};

void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }

class PublicationEnd : public LifecycleTest, public ::testing::WithParamInterface<RoadCase> {};

// Every road ends the publication at the server, in the room and at the
// subscriber; the same device can be published again afterwards.
TEST_P(PublicationEnd, EndsItEverywhereAndTheDevicePublishesAgain) {
  const RoadCase c = GetParam();
  Participant a(port, "ua"), b(port, "ub");
  ASSERT_TRUE(a.ok()) << a.failure();
  ASSERT_TRUE(b.ok()) << b.failure();
  const MediaId cam(a.node, "cam9", 2);
  qorin::zmt::VideoDevice device("cam9", "Injected");
  device.publishOptions = qvgaCamera().publishOptions;
  rtcimp::FakeVideoCapturer* capturer = rtcimp::FakeVideoCapturer::Create(nullptr, false);
  ASSERT_EQ(0, a.stream->publishFakeCamera(cam, device, capturer));
  ASSERT_EQ(0, a.sinks.log().waitNth(1, named("pubVideo")).result);
  subscribe(b, cam);

  switch (c.road) {
    case Road::kUnpublish:
      ASSERT_EQ(0, a.stream->unpublish(cam));
      break;
    case Road::kSourceEnds:
      rtcimp::FakeVideoCapturer::Destroy(capturer);
      capturer = nullptr;
      break;
    case Road::kStop:
      ASSERT_EQ(0, a.stream->stop());
      break;
  }
  ASSERT_TRUE(b.sinks.waitFor("remoteUnpubVideo")) << c.name;
  ASSERT_EQ(0, b.sinks.log().waitNth(1, named("unsubVideo")).result) << c.name;
  EXPECT_FALSE(b.stream->isSubscribed(cam)) << c.name;
  EXPECT_FALSE(b.stream->isPublished(cam)) << c.name;
  ASSERT_TRUE(a.sinks.log().waitCount(c.unpublishReports, named("unpubVideo"))) << c.name;
  for (const Report& r : a.sinks.of("unpubVideo")) EXPECT_EQ(0, r.result) << c.name;
  EXPECT_FALSE(a.stream->isPublished(cam)) << c.name;

  if (c.road == Road::kStop) {
    const size_t states = a.sinks.states().size();
    ASSERT_EQ(0, a.stream->connect(&a.sinks, false));
    ASSERT_TRUE(a.sinks.waitFor("state", states + 2));
    ASSERT_EQ(rtcimp::stream_connected, a.stream->state());
  }
  // The server forgot the first publication: the same device is taken again.
  rtcimp::FakeVideoCapturer* again = rtcimp::FakeVideoCapturer::Create(nullptr, false);
  ASSERT_EQ(0, a.stream->publishFakeCamera(cam, device, again)) << c.name;
  EXPECT_EQ(0, a.sinks.log().waitNth(2, named("pubVideo")).result) << c.name;
  EXPECT_EQ(c.unpublishReports, a.sinks.of("unpubVideo").size()) << c.name;
  a.stream->stop();
  rtcimp::FakeVideoCapturer::Destroy(again);
  rtcimp::FakeVideoCapturer::Destroy(capturer);
}

INSTANTIATE_TEST_SUITE_P(Roads, PublicationEnd,
                         ::testing::Values(RoadCase{"unpublish", Road::kUnpublish, 1},
                                           RoadCase{"source ends", Road::kSourceEnds, 1},
                                           RoadCase{"stop", Road::kStop, 0}),
                         [](const ::testing::TestParamInfo<RoadCase>& info) {
                           return std::string(info.param.road == Road::kUnpublish    ? "Unpublish"
                                              : info.param.road == Road::kSourceEnds ? "SourceEnds"
                                                                                     : "Stop");
                         });

// main, then assist1, then unsubscribe: the server sends the subscriber the
// one stream asked for at each step, and nothing at the end.
TEST_F(LifecycleTest, AnotherStreamTypeReplacesTheSubscriptionAtTheServer) {
  NumberRender render;  // outlives the sessions that render into it
  Participant a(port, "ua"), b(port, "ub");
  ASSERT_TRUE(a.ok()) << a.failure();
  ASSERT_TRUE(b.ok()) << b.failure();
  const MediaId cam(a.node, "cam0", 2);
  ASSERT_EQ(0, a.stream->publishCamera(cam, twoStreamCamera()));
  ASSERT_EQ(0, a.sinks.log().waitNth(1, named("pubVideo")).result);
  subscribe(b, cam);
  ASSERT_EQ(0, b.stream->attachRender(cam, &render));
  ASSERT_TRUE(runUntil([&] { return render.count() >= 3 && render.width() == 320; }));

  EXPECT_EQ(1021, b.stream->subscribeVideo(cam, qorin::zmt::st_main)) << "subscribed to main already";
  ASSERT_EQ(0, b.stream->subscribeVideo(cam, qorin::zmt::st_assist1));
  ASSERT_EQ(0, b.sinks.log().waitNth(2, named("subVideo")).result);
  ASSERT_TRUE(runUntil([&] { return render.width() == 160; }));
  // One stream at a time: over a second the server sends about 15 pictures, not 30.
  uint64_t out = mediaOut(b.node);
  const uint64_t in = mediaIn(a.node);
  ASSERT_TRUE(runUntil([&] { return mediaIn(a.node) >= in + 30; }));
  EXPECT_LE(mediaOut(b.node) - out, 17u);

  ASSERT_EQ(0, b.stream->unsubscribe(cam));
  ASSERT_EQ(0, b.sinks.log().waitNth(1, named("unsubVideo")).result);
  expectNothingForwarded(b.node, a.node);
  b.stream->detachRender(&render);
}

// The server says a member left (src 0, its grace after a drop over): every
// session forgets that member's streams, as the participant list does.
TEST_F(LifecycleTest, AMemberTheServerLetsGoTakesItsStreamsAlong) {
  server.setDropGrace(60000);
  Participant a(port, "ua"), b(port, "ub");
  ASSERT_TRUE(a.ok()) << a.failure();
  ASSERT_TRUE(b.ok()) << b.failure();
  const MediaId cam(a.node, "cam0", 2);
  publishCamera(a, cam);
  subscribe(b, cam);
  ASSERT_TRUE(server.dropConnection(server.connectionOf("room1", a.node)));
  ASSERT_TRUE(zmttest::waitUntil([&] {
    auto dropped = server.droppedMembers("room1");
    return std::find(dropped.begin(), dropped.end(), a.node) != dropped.end();
  }));
  EXPECT_TRUE(b.stream->isPublished(cam)) << "kept during the grace";
  // Its grace is over at once (true once the server keeps the member waiting).
  ASSERT_TRUE(zmttest::waitUntil([&] { return server.endGrace("room1", a.node); }));
  ASSERT_TRUE(b.sinks.waitFor("remoteUnpubVideo"));
  EXPECT_EQ(a.node, b.sinks.of("remoteUnpubVideo")[0].node);
  EXPECT_FALSE(b.stream->isPublished(cam));
  ASSERT_EQ(0, b.sinks.log().waitNth(1, named("unsubVideo")).result);
  EXPECT_FALSE(b.stream->isSubscribed(cam));
}

// The session's thread is held while subscribe and unsubscribe are called:
// the unsubscribe runs after the subscribe's answer and ends what it made.
TEST_F(LifecycleTest, AnUnsubscribeWhileTheSubscribeWaitsForItsAnswerEndsIt) {
  Participant a(port, "ua"), b(port, "ub");
  ASSERT_TRUE(a.ok()) << a.failure();
  ASSERT_TRUE(b.ok()) << b.failure();
  const MediaId cam(a.node, "cam0", 2);
  publishCamera(a, cam);
  ASSERT_TRUE(zmttest::waitUntil([&] { return b.stream->isPublished(cam); }));
  sessiontest::Gate gate;
  b.sinks.onReport = [&](const Report& r) {
    if (r.what == "unpubAudio" && !gate.entered()) gate.pass();
  };
  ASSERT_EQ(0, b.stream->unpublish(MediaId(b.node, "nothing", 1)));  // its report holds the thread
  ASSERT_TRUE(gate.waitEntered());
  ASSERT_EQ(0, b.stream->subscribeVideo(cam, qorin::zmt::st_main));
  ASSERT_EQ(0, b.stream->unsubscribe(cam));
  gate.open();
  ASSERT_TRUE(b.sinks.waitFor("unsubVideo"));
  EXPECT_EQ(0, b.sinks.of("subVideo").at(0).result);
  EXPECT_EQ(0, b.sinks.of("unsubVideo").at(0).result);
  EXPECT_FALSE(b.stream->isSubscribed(cam));
  expectNothingForwarded(b.node, a.node);
}

// The server's answer to a publish is queued on the session's thread when
// the session stops: the answer does not bring the publication back.
TEST_F(LifecycleTest, AStopWhileThePublishAnswerWaitsLeavesNothingPublished) {
  NumberRender render;  // outlives the sessions that render into it
  Participant a(port, "ua"), b(port, "ub");
  ASSERT_TRUE(a.ok()) << a.failure();
  ASSERT_TRUE(b.ok()) << b.failure();
  const MediaId camA(a.node, "cam0", 2), camB(b.node, "cam1", 2);
  // A receives B's camera: media after the server's answer, on A's one connection, show that A has read it.
  publishCamera(b, camB);
  subscribe(a, camB);
  ASSERT_EQ(0, a.stream->attachRender(camB, &render));
  ASSERT_TRUE(runUntil([&] { return render.count() >= 3; }));

  // Two reports hold the session's thread: the first while the publish is
  // queued behind it, the second right after the request went out.
  sessiontest::Gate first, second;
  a.sinks.onReport = [&](const Report& r) {
    if (r.what != "unpubAudio") return;
    if (!first.entered()) {
      first.pass();
    } else if (!second.entered()) {
      second.pass();
    }
  };
  ASSERT_EQ(0, a.stream->unpublish(MediaId(a.node, "nothing", 1)));
  ASSERT_TRUE(first.waitEntered());
  const uint64_t before = framesIn(a.node);
  ASSERT_EQ(0, a.stream->publishCamera(camA, qvgaCamera()));
  ASSERT_EQ(0, a.stream->unpublish(MediaId(a.node, "nothing", 1)));
  first.open();
  ASSERT_TRUE(second.waitEntered());
  ASSERT_TRUE(zmttest::waitUntil([&] { return framesIn(a.node) > before; })) << "the server got the publish";
  const size_t shown = render.count();
  ASSERT_TRUE(runUntil([&] { return render.count() >= shown + 2; })) << "A read past the answer";
  ASSERT_EQ(0, a.stream->stop());
  second.open();
  ASSERT_TRUE(a.sinks.waitFor("pubVideo"));
  EXPECT_NE(0, a.sinks.of("pubVideo")[0].result);
  EXPECT_FALSE(a.stream->isPublished(camA));
  sendMarker(a, b);
  EXPECT_EQ(0u, b.sinks.log().count([&](const Report& r) { return r.what == "remotePubVideo" && r.id == "cam0"; }))
      << "the room never heard of it";
  a.stream->detachRender(&render);
}

}  // namespace
