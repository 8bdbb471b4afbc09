// Local recording through real sessions: A publishes its camera and
// microphone, B subscribes to both. B records A's camera and all it hears
// into .mp4 while A records its own camera and all audio into .flv; ffprobe
// reads both files back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "recordtest.h"
#include "roommediatest.h"
#include "rtmpserver/flvprobe.h"

namespace {

using nettest::named;
using rtcimp::MediaId;
using zmttest::Participant;

class RoomRecordingTest : public nettest::RoomMediaTest {
 protected:
  // H.264 at the camera's 320x240 from a key frame, 15 pictures a second;
  // AAC holding A's 440 Hz; as long as the 3 s of the run from its key frame.
  // madeMs: the clock's time since B subscribed to the camera.
  static void checkRecording(const std::string& path, int64_t madeMs) {
    SCOPED_TRACE(path);
    const zmttest::ProbeResult probe = zmttest::ProbeMedia(path);
    ASSERT_TRUE(recordtest::IsH264AtWithAac(probe, 320, 240));
    const std::vector<zmttest::ProbedPacket> packets = zmttest::ProbePackets(path, "v");
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(packets.front().key) << "the first picture is a key frame";
    // Every picture from the key frame to the end, none missing, 15 a second;
    // the key frame comes within 500 ms of the request (the key-frame rate
    // rule holds a request that soon after another), so 37 or more of the
    // run's 45. A key frame made before the recorders started may still have
    // been on its way to one of them then (in a loaded machine's queues), one
    // from before the subscription never.
    const double span = packets.back().pts - packets.front().pts;
    EXPECT_EQ(static_cast<size_t>(std::lround(span * 15)) + 1, packets.size()) << "from " << packets.front().pts;
    EXPECT_GE(packets.size(), 37u);
    EXPECT_LE(packets.size(), static_cast<size_t>(madeMs * 15 / 1000 + 1)) << madeMs << " ms since the subscription";
    // The recording lasts as long as its pictures: its sound ends with them
    // (within an AAC frame or so).
    EXPECT_NEAR(packets.size() / 15.0, probe.duration, 0.1) << packets.size() << " pictures";
    const std::vector<int16_t> pcm = recordtest::DecodedAudio(path);
    ASSERT_GT(pcm.size(), 48000u);
    // A's tone in the last second: the loudest half second of it (a busy
    // machine may leave a stretch of that second without sound).
    double loudest = 0;
    for (size_t at = pcm.size() - 48000; at + 24000 <= pcm.size(); at += 6000) {
      const std::vector<int16_t> part(pcm.begin() + at, pcm.begin() + at + 24000);
      loudest = std::max(loudest, mediatest::ToneAmplitude(part, 48000, 440));
    }
    EXPECT_GT(loudest, 2000) << "A's microphone";
  }
  recordtest::TempDir dir;
};

TEST_F(RoomRecordingTest, TheSubscriberRecordsTheCameraItSeesAndThePublisherItsOwn) {
  nettest::NumberRender own, seen;  // A's camera at A, and at B; they outlive the sessions
  Participant a(port, "ua"), b(port, "ub");
  ASSERT_TRUE(a.ok()) << a.failure();
  ASSERT_TRUE(b.ok()) << b.failure();
  const MediaId cam(a.node, "cam0", rtcimp::media_video), mic(a.node, "mic0", rtcimp::media_audio);
  publishCamera(a, cam);
  publishMicrophone(a, mic, "mic0");
  const int64_t subscribedMs = clock.clock().NowMs();
  subscribe(b, cam);
  subscribe(b, mic);
  // Both streams reach B. Key frames are asked for at most once per 500 ms
  // (a request within that time waits for its end): the recorders start once
  // the subscription's request is that old, so their own come at once. The
  // clock moves in step with the media, so that what A made by then has
  // reached B when the recorders start.
  ASSERT_TRUE(runUntil([&] {
    return b.stream->getMediaStats("cam0").packetsReceived > 0 && b.stream->getMediaStats("mic0").packetsReceived > 0;
  }));
  ASSERT_TRUE(runInStep(a, b, {{"cam0", 15}, {"mic0", 50}}, 600));

  const std::string subscribed = dir.path + "/subscribed.mp4", ownFile = dir.path + "/own.flv";
  ASSERT_EQ(0, a.stream->attachRender(cam, &own));
  ASSERT_EQ(0, b.stream->attachRender(cam, &seen));
  std::string bId, aId;
  ASSERT_EQ(0, b.stream->createRecorder(subscribed, bId, false));
  ASSERT_EQ(0, b.stream->selectVideo4Recorder(bId, cam));
  ASSERT_EQ(0, b.stream->selectAllAudio4Recorder(bId));
  ASSERT_EQ(0, a.stream->createRecorder(ownFile, aId, false));
  ASSERT_EQ(0, a.stream->selectVideo4Recorder(aId, cam));
  ASSERT_EQ(0, a.stream->selectAllAudio4Recorder(aId));
  // A stream B neither publishes nor subscribes to.
  EXPECT_EQ(1011, b.stream->selectVideo4Recorder(bId, MediaId(a.node, "cam9", rtcimp::media_video)));
  // A's recorder asked its sender for a key frame (the last request is over
  // 500 ms old): A's next picture is the key frame both recordings start
  // with (B's request, if the server still holds it, finds that one).
  const int64_t sentBefore = a.stream->getMediaStats("cam0").packetsSent;
  ASSERT_TRUE(runInStep(a, b, {{"cam0", 15}, {"mic0", 50}}, 3000));
  // A has drawn and sent the 45 pictures of the 3 s at 15 a second (catching
  // up with the clock at its own pace); the recorders stop once B has shown
  // the last picture A showed.
  ASSERT_TRUE(zmttest::waitUntil([&] { return a.stream->getMediaStats("cam0").packetsSent - sentBefore >= 45; }))
      << a.stream->getMediaStats("cam0").packetsSent - sentBefore;
  int last = 0;
  do {
    last = own.numbers().back();
    ASSERT_TRUE(zmttest::waitUntil([&] { return seen.count() > 0 && seen.numbers().back() >= last; }))
        << "B shows " << seen.numbers().back() << ", A showed " << last;
  } while (own.numbers().back() != last);
  ASSERT_EQ(0, b.stream->stopRecorder(bId));
  ASSERT_EQ(0, a.stream->stopRecorder(aId));
  EXPECT_EQ(1011, b.stream->stopRecorder(bId));

  const int64_t madeMs = clock.clock().NowMs() - subscribedMs;
  checkRecording(subscribed, madeMs);
  checkRecording(ownFile, madeMs);
}

}  // namespace
