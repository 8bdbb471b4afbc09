// Local recording through real sessions: A publishes its camera and
// microphone, B subscribes to both. B records A's camera and all it hears
// into .mp4 while A records its own camera and all audio into .flv; ffprobe
// reads both files back.
#include <gtest/gtest.h>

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
  // AAC holding A's 440 Hz; 3 s long.
  static void checkRecording(const std::string& path) {
    SCOPED_TRACE(path);
    const zmttest::ProbeResult probe = zmttest::ProbeMedia(path);
    ASSERT_TRUE(recordtest::IsH264AtWithAac(probe, 320, 240));
    EXPECT_NEAR(3.0, probe.duration, 0.5);
    const std::vector<zmttest::ProbedPacket> packets = zmttest::ProbePackets(path, "v");
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(packets.front().key) << "the first picture is a key frame";
    EXPECT_NEAR(45.0, static_cast<double>(packets.size()), 4.0);
    const std::vector<int16_t> pcm = recordtest::DecodedAudio(path);
    ASSERT_GT(pcm.size(), 48000u);
    const std::vector<int16_t> tail(pcm.end() - 48000, pcm.end());
    EXPECT_GT(mediatest::ToneAmplitude(tail, 48000, 440), 2000) << "A's microphone";
  }

  recordtest::TempDir dir;
};

TEST_F(RoomRecordingTest, TheSubscriberRecordsTheCameraItSeesAndThePublisherItsOwn) {
  Participant a(port, "ua"), b(port, "ub");
  ASSERT_TRUE(a.ok()) << a.failure();
  ASSERT_TRUE(b.ok()) << b.failure();
  const MediaId cam(a.node, "cam0", rtcimp::media_video), mic(a.node, "mic0", rtcimp::media_audio);
  publishCamera(a, cam);
  publishMicrophone(a, mic, "mic0");
  subscribe(b, cam);
  subscribe(b, mic);
  // Both streams reach B. Key frames are asked for at most once per 500 ms
  // (a request within that time waits for its end): the recorders start once
  // the subscription's request is that old, so their own come at once.
  ASSERT_TRUE(runUntil([&] {
    return b.stream->getMediaStats("cam0").packetsReceived > 0 && b.stream->getMediaStats("mic0").packetsReceived > 0;
  }));
  runFor(600, 20);

  const std::string subscribed = dir.path + "/subscribed.mp4", own = dir.path + "/own.flv";
  std::string bId, aId;
  ASSERT_EQ(0, b.stream->createRecorder(subscribed, bId, false));
  ASSERT_EQ(0, b.stream->selectVideo4Recorder(bId, cam));
  ASSERT_EQ(0, b.stream->selectAllAudio4Recorder(bId));
  ASSERT_EQ(0, a.stream->createRecorder(own, aId, false));
  ASSERT_EQ(0, a.stream->selectVideo4Recorder(aId, cam));
  ASSERT_EQ(0, a.stream->selectAllAudio4Recorder(aId));
  // A stream B neither publishes nor subscribes to.
  EXPECT_EQ(1011, b.stream->selectVideo4Recorder(bId, MediaId(a.node, "cam9", rtcimp::media_video)));
  // Three seconds of the clock, in step with real time so that the media
  // crossing the server keep up with it.
  runFor(3000, 20);
  ASSERT_EQ(0, b.stream->stopRecorder(bId));
  ASSERT_EQ(0, a.stream->stopRecorder(aId));
  EXPECT_EQ(1011, b.stream->stopRecorder(bId));

  checkRecording(subscribed);
  checkRecording(own);
}

}  // namespace
