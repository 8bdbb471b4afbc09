// Stream sessions through the in-process room server: each a signalling
// session joined to the room and a media connection to the server. A camera
// and microphones published by some reach the renders, the speaker, the taps
// and the levels of others; unsubscribing and unpublishing stop them, and
// so does the session's close, also for a tap added while it closes; a lost
// media connection reports 4; a late subscriber starts at a key frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "gate.h"
#include "mediatest.h"
#include "roommediatest.h"
#include "zmtbase/testpattern.h"

namespace {

using nettest::named;
using rtcimp::MediaId;
using zmttest::Participant;
using zmttest::Report;
using nettest::NumberRender;

std::vector<int16_t> tail(const std::vector<int16_t>& s, size_t n) {
  return std::vector<int16_t>(s.end() - static_cast<std::ptrdiff_t>(std::min(n, s.size())), s.end());
}

class TwoSessionsTest : public nettest::RoomMediaTest {};

// switchMedia moves A's stream to its other camera: B's subscription keeps
// receiving, now the blue camera's pictures.
TEST_F(TwoSessionsTest, AfterSwitchMediaTheSubscriberKeepsReceiving) {
  NumberRender render;  // outlives the sessions that render into it
  Participant a(port, "ua"), b(port, "ub");
  ASSERT_TRUE(a.ok()) << a.failure();
  ASSERT_TRUE(b.ok()) << b.failure();
  const MediaId red(a.node, "cam0", 2), blue(a.node, "cam1", 2);
  publishCamera(a, red);
  subscribe(b, red);
  ASSERT_EQ(0, b.stream->attachRender(red, &render));
  ASSERT_TRUE(runUntil([&] { return render.count() >= 10; }));
  EXPECT_TRUE(mediatest::Near(render.corner(), 255, 0, 0)) << mediatest::ToString(render.corner());

  ASSERT_EQ(0, a.stream->switchMedia(red, blue));
  const size_t seen = render.count();
  ASSERT_TRUE(runUntil([&] { return render.count() >= seen + 10 && mediatest::Near(render.corner(), 0, 0, 255); }))
      << mediatest::ToString(render.corner());
  EXPECT_TRUE(b.stream->isSubscribed(red));
  EXPECT_EQ(0u, b.sinks.of("unsubVideo").size());
}

TEST_F(TwoSessionsTest, TheSubscriberSeesTheCameraHearsTheMicrophoneUntilUnsubscribeAndUnpublish) {
  NumberRender render;  // outlives the sessions that render into it
  Participant a(port, "ua"), b(port, "ub");
  ASSERT_TRUE(a.ok()) << a.failure();
  ASSERT_TRUE(b.ok()) << b.failure();
  const MediaId cam(a.node, "cam0", 2), mic(a.node, "mic0", 1);
  publishCamera(a, cam);
  publishMicrophone(a, mic, "mic0");
  mediatest::PcmCollector speaker;
  rtcimp::AddSpeakerTap(&speaker);
  subscribe(b, cam);
  subscribe(b, mic);
  ASSERT_EQ(0, b.stream->attachRender(cam, &render));
  ASSERT_TRUE(runUntil([&] { return render.count() >= 20 && speaker.size() >= 48000; }));

  // A's red camera, its frame numbers in order.
  EXPECT_EQ(320, render.width());
  EXPECT_TRUE(mediatest::Near(render.corner(), 255, 0, 0)) << mediatest::ToString(render.corner());
  std::vector<int> numbers = render.numbers();
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_LT(numbers[i - 1], numbers[i]) << "at " << i;
  EXPECT_GE(numbers.front(), 0);
  // A's 440 Hz on B's speaker, in its last half second.
  EXPECT_GT(mediatest::SteadyToneAmplitude(tail(speaker.samples(), 24000), 48000, 440), 4000);
  EXPECT_GT(b.stream->getMediaStats("cam0").packetsReceived, 0);
  EXPECT_GT(a.stream->getMediaStats("cam0").bytesSent, 0);
  EXPECT_GT(b.stream->getRoomStats().bytesReceived, 0);

  // Unsubscribed, the render gets nothing more (a picture decoding right then aside).
  ASSERT_EQ(0, b.stream->unsubscribe(cam));
  ASSERT_EQ(0, b.sinks.log().waitNth(1, named("unsubVideo")).result);
  const size_t shown = render.count();
  runFor(400);
  EXPECT_LE(render.count(), shown + 1);

  // Unpublished, the microphone's subscription ends and the speaker goes quiet.
  ASSERT_EQ(0, a.stream->unpublish(mic));
  ASSERT_EQ(0, a.sinks.log().waitNth(1, named("unpubAudio")).result);
  ASSERT_EQ(0, b.sinks.log().waitNth(1, named("unsubAudio")).result);
  EXPECT_FALSE(b.stream->isSubscribed(mic));
  runFor(200);
  speaker.clear();
  runFor(200);
  EXPECT_LT(mediatest::PeakOf(speaker.samples()), 50);
  rtcimp::RemoveSpeakerTap(&speaker);
  b.stream->detachRender(&render);
}

TEST_F(TwoSessionsTest, ADroppedMediaConnectionReportsFourWhileSignallingStays) {
  Participant a(port, "ua");
  ASSERT_TRUE(a.ok()) << a.failure();
  int conn = 0;
  ASSERT_TRUE(zmttest::waitUntil([&] { return (conn = server.mediaConnectionOf("room1", a.node)) != 0; }));
  ASSERT_TRUE(server.dropMediaConnection(conn));
  ASSERT_TRUE(a.sinks.log().waitCount(3, named("state")));
  EXPECT_EQ(rtcimp::stream_failed, a.sinks.states().back());
  EXPECT_EQ(rtcimp::stream_failed, a.stream->state());
  runFor(200);
  EXPECT_EQ(3u, a.sinks.of("state").size()) << "no silent reconnect";
  // The room's signalling goes on.
  EXPECT_EQ(rtcimp::signal_connected, a.client.listener.states().back());
  EXPECT_EQ(0, a.stream->sendMessage(room_pdu::USER_MSG, 0, a.node, 0, "still here"));
}

TEST_F(TwoSessionsTest, ALateSubscriberStartsAtAKeyFrame) {
  NumberRender first, late;  // outlive the sessions that render into them
  Participant a(port, "ua"), b(port, "ub");
  ASSERT_TRUE(a.ok()) << a.failure();
  ASSERT_TRUE(b.ok()) << b.failure();
  const MediaId cam(a.node, "cam0", 2);
  publishCamera(a, cam);
  subscribe(b, cam);
  ASSERT_EQ(0, b.stream->attachRender(cam, &first));
  ASSERT_TRUE(runUntil([&] { return first.count() >= 5; }));
  // Well past the first key frame (the next one comes after 10 s unless asked
  // for), and past the frames the server keeps after it for new subscribers
  // (32; 45 at 15 a second): the late one's subscribe asks for a key frame.
  runFor(3000);
  Participant c(port, "uc");
  ASSERT_TRUE(c.ok()) << c.failure();
  subscribe(c, cam);
  ASSERT_EQ(0, c.stream->attachRender(cam, &late));
  ASSERT_TRUE(runUntil([&] { return late.count() >= 3; }, 150)) << "the late subscriber waits for no regular key frame";
  EXPECT_TRUE(mediatest::Near(late.corner(), 255, 0, 0));
  EXPECT_GT(late.numbers().front(), first.numbers().front());
  b.stream->detachRender(&first);
  c.stream->detachRender(&late);
}

class MixedTapRate : public TwoSessionsTest, public ::testing::WithParamInterface<int> {};

TEST_P(MixedTapRate, HoldsBothPublishersAndTheOwnWhileAllButMeLacksTheOwn) {
  const int rate = GetParam();
  Participant a(port, "ua"), c(port, "uc"), b(port, "ub");
  ASSERT_TRUE(a.ok()) << a.failure();
  ASSERT_TRUE(c.ok()) << c.failure();
  ASSERT_TRUE(b.ok()) << b.failure();
  const MediaId micA(a.node, "mic0", 1), micC(c.node, "mic1", 1), micB(b.node, "mic2", 1);
  publishMicrophone(a, micA, "mic0");  // 440 Hz
  publishMicrophone(c, micC, "mic1");  // 660 Hz
  publishMicrophone(b, micB, "mic2");  // 550 Hz, B's own
  subscribe(b, micA);
  subscribe(b, micC);
  mediatest::PcmCollector mixed, allButMe;
  qorin::zmt::AudioCodecInst l16(130, "L16", rate, rate / 50, 1, rate * 16);
  ASSERT_EQ(0, b.stream->subscribeMixedAudioData("t", &mixed, l16));
  ASSERT_EQ(0, b.stream->subscribeRemoteAudioData(MediaId(), "t", &allButMe, l16));
  ASSERT_EQ(0, b.stream->enableAudioLevel(true));
  const size_t want = static_cast<size_t>(rate);  // a second
  // A level report measures what its interval played: on a loaded machine an
  // interval may pass before the microphones' frames arrive and read silence.
  // So the check is that a report comes that hears the own microphone and
  // each subscribed stream, voiced.
  auto hearsAll = [](const qorin::zmt::AudioInfo& info) {
    if (info.localLevel < 3 || info.levels.size() != 2) return false;
    for (const auto& e : info.levels) {
      if ((e.value & 7u) < 3u || !(e.value & 8u)) return false;
    }
    return true;
  };
  qorin::zmt::AudioInfo info;
  ASSERT_TRUE(runUntil([&] {
    if (mixed.size() < want || allButMe.size() < want) return false;
    for (const auto& report : b.sinks.of("level")) {
      if (hearsAll(report.levels)) {
        info = report.levels;
        return true;
      }
    }
    return false;
  })) << "no level report heard the own microphone and both subscribed streams";
  EXPECT_EQ(rate, mixed.rate());
  const std::vector<int16_t> m = tail(mixed.samples(), want / 2), r = tail(allButMe.samples(), want / 2);
  for (double hz : {440.0, 660.0, 550.0}) EXPECT_GT(mediatest::SteadyToneAmplitude(m, rate, hz), 3000) << "mixed " << hz;
  for (double hz : {440.0, 660.0}) EXPECT_GT(mediatest::SteadyToneAmplitude(r, rate, hz), 3000) << "all but me " << hz;
  EXPECT_LT(mediatest::ToneAmplitude(r, rate, 550), 300) << "all but me lacks the own microphone";

  // Levels: each subscribed stream by its owner's node.
  std::set<int> nodes;
  for (auto& e : info.levels) nodes.insert(b.stream->getAudioLevelNodeId(e.id));
  EXPECT_EQ((std::set<int>{a.node, c.node}), nodes);

  ASSERT_EQ(0, b.stream->unsubscribeMixedAudioData("t"));
  ASSERT_EQ(0, b.stream->unsubscribeRemoteAudioData(MediaId(), "t"));
  const int calls = mixed.calls();
  runFor(200);
  EXPECT_EQ(calls, mixed.calls()) << "no tap call after its unsubscribe returned";
  ASSERT_EQ(0, b.stream->enableAudioLevel(false));
}

INSTANTIATE_TEST_SUITE_P(Rates, MixedTapRate, ::testing::Values(16000, 44100, 48000));

// An audio sink whose first level report holds the session's thread until
// the test opens it.
class HeldLevelReport : public rtcimp::ConnectionAudioSink {
 public:
  void onPublishAudio(int, const int&, const std::string&) override {}
  void onUnpublishAudio(int, const int&, const std::string&) override {}
  void onSubscriptionAudio(int, const int&, const std::string&) override {}
  void onUnSubscriptionAudio(int, const int&, const std::string&) override {}
  void onAudioLevel(const qorin::zmt::AudioInfo&) override {
    if (!held_.exchange(true)) gate.pass();
  }
  zmttest::Gate gate;

 private:
  std::atomic<bool> held_{false};
};

// A room's end closes its session: the close stops the session's media
// (the taps end), then runs what the stop left for the session's thread,
// then closes for good. A tap the application added in between (its setter
// raced the end) ends with the close: none is called once the close has
// returned.
TEST_F(TwoSessionsTest, ATapAddedWhileTheSessionClosesEndsWithTheClose) {
  mediatest::PcmCollector before, tap;
  HeldLevelReport levels;
  Participant a(port, "ua");
  ASSERT_TRUE(a.ok()) << a.failure();
  const qorin::zmt::AudioCodecInst l16(131, "L16", 48000, 960, 1, 512000);
  ASSERT_EQ(0, a.stream->subscribeMixedAudioData("before", &before, l16));
  a.stream->setAudioSink(&levels);
  ASSERT_EQ(0, a.stream->enableAudioLevel(true));
  ASSERT_TRUE(runUntil([&] { return levels.gate.entered() && before.calls() > 0; }))
      << "no level report reached the sink";
  // The close stops the session (the tap there before ends), then waits
  // behind the held report.
  std::thread closer([&] { a.stream->close(); });
  const bool stopped = runUntil([&] {
    const int calls = before.calls();
    runFor(100);
    return before.calls() == calls;
  });
  const int added = a.stream->subscribeMixedAudioData("between", &tap, l16);
  levels.gate.open();
  closer.join();
  ASSERT_TRUE(stopped) << "the close did not stop the session's taps";
  EXPECT_TRUE(added == 0 || added == 1015) << added;
  const int calls = tap.calls();
  runFor(200);
  EXPECT_EQ(calls, tap.calls()) << "a tap was called after the session's close returned";
  EXPECT_EQ(1015, a.stream->subscribeMixedAudioData("after", &tap, l16));
}

}  // namespace
