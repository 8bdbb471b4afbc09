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

constexpr int64_t kPictureNs = 1000000000 / 15;  // the camera's period at 15 pictures a second

class RoomRecordingTest : public nettest::RoomMediaTest {
 protected:
  // H.264 at the camera's 320x240 from a key frame, 15 pictures a second,
  // every one of the pictures A made after the recorders were selected;
  // AAC holding A's 440 Hz, ending with the pictures.
  static void checkRecording(const std::string& path, int picturesMade) {
    SCOPED_TRACE(path);
    const zmttest::ProbeResult probe = zmttest::ProbeMedia(path, true);
    ASSERT_TRUE(recordtest::IsH264AtWithAac(probe, 320, 240));
    const std::vector<zmttest::ProbedPacket> packets = probe.packetsOf("video");
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(packets.front().key) << "the first picture is a key frame";
    // Every picture from the key frame to the end, none missing, 15 a second.
    // The selection asked for a key frame (the last request was over 500 ms
    // old, so A's next picture is one) and B had shown every picture before
    // it: both recordings hold exactly what A made after the selection.
    const double span = packets.back().pts - packets.front().pts;
    EXPECT_EQ(static_cast<size_t>(std::lround(span * 15)) + 1, packets.size()) << "from " << packets.front().pts;
    EXPECT_EQ(static_cast<size_t>(picturesMade), packets.size()) << "pictures made after the selection";
    // The recording lasts as long as its pictures: its sound starts with the
    // first (the recorder cuts sound from before it, however late it comes)
    // and, played until the stop, ends with them (within a playout step and
    // an AAC frame).
    EXPECT_NEAR(packets.size() / 15.0, probe.duration, 0.1) << packets.size() << " pictures";
    const std::vector<int16_t> pcm = recordtest::DecodedAudio(path);
    ASSERT_GT(pcm.size(), 48000u);
    // A's tone in the last second: the loudest half second of it.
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
  // A's camera at A, and at B; the playouts' steps. They outlive the sessions.
  nettest::NumberRender own, seen;
  nettest::PlayoutSteps playsA, playsB;
  Participant a(port, "ua"), b(port, "ub");
  ASSERT_TRUE(a.ok()) << a.failure();
  ASSERT_TRUE(b.ok()) << b.failure();
  const MediaId cam(a.node, "cam0", rtcimp::media_video), mic(a.node, "mic0", rtcimp::media_audio);
  publishCamera(a, cam);
  publishMicrophone(a, mic, "mic0");
  // A's render hangs off its camera after A's sender (the publication came
  // first), which hands each picture to A's recorders as it sends it: a
  // picture A shows has been sent and recorded. B's decoding hands each
  // picture to B's recorders before its render.
  ASSERT_EQ(0, a.stream->attachRender(cam, &own));
  subscribe(b, cam);
  subscribe(b, mic);
  ASSERT_EQ(0, b.stream->attachRender(cam, &seen));
  ASSERT_TRUE(playsA.tap(a, "steps"));
  ASSERT_TRUE(playsB.tap(b, "steps"));
  // Besides what A sends and B receives, each step of the clock waits until
  // A's camera has drawn every picture due by then, B shows the newest of
  // them, and both playouts have played the step. Otherwise a loaded
  // machine's decoding or playout falls behind the clock: B's recording then
  // starts at a key frame that B decodes only after the selection though A
  // made it long before (as early as the subscription), its sound waits for
  // that key frame until the recorder gives up and records sound alone, or a
  // playout over a second late skips the sound it missed.
  auto settled = [&] {
    const int64_t now = clock.clock().NowMs();
    return own.lastTimestampNs() > now * 1000000 - kPictureNs && seen.last() >= own.last() &&
           playsA.played(now) && playsB.played(now);
  };
  // Both streams reach B, and both renders show A's camera. Key frames are
  // asked for at most once per 500 ms (a request within that time waits for
  // its end): the recorders start once the subscription's request is that
  // old, so their own come at once.
  ASSERT_TRUE(runUntil([&] {
    return own.count() > 0 && seen.count() > 0 && b.stream->getMediaStats("mic0").packetsReceived > 0;
  }));
  ASSERT_TRUE(runInStep(a, b, {{"cam0", 15}, {"mic0", 50}}, 600, settled));

  const std::string subscribed = dir.path + "/subscribed.mp4", ownFile = dir.path + "/own.flv";
  std::string bId, aId;
  ASSERT_EQ(0, b.stream->createRecorder(subscribed, bId, false));
  ASSERT_EQ(0, b.stream->selectVideo4Recorder(bId, cam));
  ASSERT_EQ(0, b.stream->selectAllAudio4Recorder(bId));
  ASSERT_EQ(0, a.stream->createRecorder(ownFile, aId, false));
  ASSERT_EQ(0, a.stream->selectVideo4Recorder(aId, cam));
  ASSERT_EQ(0, a.stream->selectAllAudio4Recorder(aId));
  // A stream B neither publishes nor subscribes to.
  EXPECT_EQ(1011, b.stream->selectVideo4Recorder(bId, MediaId(a.node, "cam9", rtcimp::media_video)));
  const int selectedAt = own.last();
  // 3 s, and then every picture A made in them is in both recorders and each
  // playout has played the last step: the recorders stop.
  ASSERT_TRUE(runInStep(a, b, {{"cam0", 15}, {"mic0", 50}}, 3000, settled));
  const int picturesMade = own.last() - selectedAt;
  ASSERT_EQ(0, b.stream->stopRecorder(bId));
  ASSERT_EQ(0, a.stream->stopRecorder(aId));
  EXPECT_EQ(1011, b.stream->stopRecorder(bId));
  EXPECT_EQ(45, picturesMade) << "3 s at 15 a second";

  checkRecording(subscribed, picturesMade);
  checkRecording(ownFile, picturesMade);
}

}  // namespace
