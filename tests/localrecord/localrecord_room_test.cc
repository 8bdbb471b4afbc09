// Local recording at a real client B, the engine's room on the in-process
// deployment, of another participant A's camera and microphone. A takes part
// at the stream-session level (tests/support/mediaparticipant.h): it
// announces its camera and microphone with bare ids ("cam0", "mic0"), which
// B's room widens to "ua_cam0" and "ua_mic0", and publishes both; B's stream
// session subscribes to them and B records through IMLocalRecord. Files are
// read back with ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audiodeviceimp.h"
#include "imlocalrecord.h"
#include "localrecordtest.h"
#include "logcapture.h"
#include "mediaparticipant.h"
#include "mediatest.h"
#include "recordtest.h"
#include "room/roomimp.h"
#include "room_cmd.pb.h"
#include "roomharness.h"
#include "rtmpserver/flvprobe.h"
#include "video/cameradeviceimp.h"
#include "wait.h"
#include "zmtbase/devicemanager.h"
#include "zmtbase/streamsession.h"

namespace {

using qorin::zmt::IMLocalRecord;
using rtcimp::MediaId;
using zmttest::Participant;
using zmttest::waitUntil;

constexpr const char* kRoom = "rec-room";
constexpr const char* kDevices = "camera:Red:color=#FF0000;mic:Low:tone=440";
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 15;

class LocalRecordRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a = std::make_unique<Participant>(h.port(), "ua", kRoom);
    ASSERT_TRUE(a->ok()) << a->failure();
    cam = MediaId(a->node, "cam0", rtcimp::media_video);
    mic = MediaId(a->node, "mic0", rtcimp::media_audio);
    announceDevicesOfA();

    b = &h.addClient(kRoom, "ub");
    ASSERT_EQ(0, h.join(*b));
    room = static_cast<rtcimp::RoomImp*>(b->room);
    ASSERT_TRUE(waitUntil([&] {
      return room->getCameraDevice()->GetUserCameras("ua").size() == 1 &&
             room->getAudioDevice()->GetRemoteMicrophoneCount("ua") == 1;
    }));
    ASSERT_EQ("ua_cam0", room->getCameraDevice()->GetUserCameras("ua")[0].id);
    session = room->getStreamSession();

    publishFromA();
    ASSERT_TRUE(waitUntil([&] { return session->isPublished(cam) && session->isPublished(mic); }));
    ASSERT_EQ(0, session->subscribeVideo(cam, qorin::zmt::st_main));
    ASSERT_EQ(0, session->subscribeAudio(mic));
    ASSERT_TRUE(runUntil([&] {
      return session->getMediaStats("cam0").packetsReceived > 0 && session->getMediaStats("mic0").packetsReceived > 0;
    }));
    // Key frames are asked for at most once per 500 ms: the recorders start
    // once the subscription's request is older, so their own come at once.
    runFor(600);
    record = IMLocalRecord::getRecord(b->room);
    ASSERT_NE(nullptr, record);
  }

  // A's camera and microphone as the room server keeps them, so that B's
  // join brings them with A's record.
  void announceDevicesOfA() {
    room_pdu::AddWebcamMsg webcam;
    webcam.set_node_id(a->node);
    room_pdu::Webcam* w = webcam.mutable_webcam();
    w->set_id("cam0");
    w->set_name("Red");
    w->set_status(room_pdu::init);
    w->set_type(room_pdu::Video);
    ASSERT_TRUE(a->client.send(room_pdu::ADD_WEBCAM_MSG, a->node, 0, webcam.SerializeAsString()));
    room_pdu::AddSpeakerMsg speaker;
    speaker.set_node_id(a->node);
    room_pdu::Speaker* s = speaker.mutable_speaker();
    s->set_id("mic0");
    s->set_name("Low");
    s->set_status(room_pdu::init);
    s->set_type(room_pdu::Audio);
    ASSERT_TRUE(a->client.send(room_pdu::ADD_SPEAKER_MSG, a->node, 0, speaker.SerializeAsString()));
    ASSERT_TRUE(waitUntil([&] {
      for (const auto& m : h.server.members(kRoom))
        if (m.userId == "ua") return m.webcams.size() == 1 && m.speakers.size() == 1;
      return false;
    }));
  }

  void publishFromA() {
    qorin::zmt::Camera camera("cam0", "Red");
    ASSERT_EQ(0, camera.publishOptions.setStreamOptions(
                     qorin::zmt::st_main, qorin::zmt::CameraCapability(kWidth, kHeight, kFps), qorin::zmt::h264));
    ASSERT_EQ(0, a->stream->publishCamera(cam, camera));
    ASSERT_EQ(0, a->sinks.log().waitNth(1, [](const zmttest::Report& r) { return r.what == "pubVideo"; }).result);
    ASSERT_TRUE(rtcimp::GetDeviceManagerProxy()->setRecordingMicrophone(qorin::zmt::Microphone("t_mic0", "")));
    ASSERT_EQ(0, a->stream->publishMicrophone(mic));
    ASSERT_EQ(0, a->sinks.log().waitNth(1, [](const zmttest::Report& r) { return r.what == "pubAudio"; }).result);
  }

  // Moves the base clock 20 ms at a time (cameras, microphones and playouts
  // run on it) until pred holds.
  bool runUntil(const std::function<bool()>& pred, int maxSteps = 400) {
    for (int i = 0; i < maxSteps && !pred(); ++i) {
      h.clock()->advanceMs(20);
      waitUntil(pred, 20);
    }
    return pred();
  }
  // Moves the clock ms on, 20 ms a step, in step with the media: after each
  // step, until A has sent what its camera (kFps a second) and microphone (50
  // packets a second) make up to the step before, and B has received all A
  // sent. However slow the machine, no picture the clock makes is skipped.
  void runInStep(int ms) {
    auto sent = [&](const char* id) { return a->stream->getMediaStats(id).packetsSent; };
    auto behind = [&](const char* id) { return sent(id) - session->getMediaStats(id).packetsReceived; };
    const int64_t video0 = sent("cam0"), audio0 = sent("mic0");
    // What A sent before B subscribed never arrives.
    const int64_t videoBehind = behind("cam0"), audioBehind = behind("mic0");
    for (int i = 1; i <= ms / 20; ++i) {
      h.clock()->advanceMs(20);
      const int64_t dueVideo = static_cast<int64_t>(i - 1) * 20 * kFps / 1000;
      const int64_t dueAudio = static_cast<int64_t>(i - 1) * 20 * 50 / 1000;
      ASSERT_TRUE(waitUntil([&] {
        return sent("cam0") - video0 >= dueVideo && sent("mic0") - audio0 >= dueAudio &&
               behind("cam0") <= videoBehind && behind("mic0") <= audioBehind;
      })) << "step " << i;
    }
  }
  // Moves the clock ms on in steps of 20 ms, each given 20 ms of real time.
  void runFor(int ms) {
    for (int i = 0; i < ms / 20; ++i) {
      h.clock()->advanceMs(20);
      waitUntil([] { return false; }, 20);
    }
  }

  // H.264 at A's camera size from a key frame, every picture from there on at
  // A's rate (the key frame comes when the sender's rule allows: the file
  // spans at most the seconds recorded), AAC holding A's 440 Hz tone.
  static void checkRecording(const std::string& path, double seconds) {
    SCOPED_TRACE(path);
    const zmttest::ProbeResult probe = zmttest::ProbeMedia(path);
    ASSERT_TRUE(recordtest::IsH264AtWithAac(probe, kWidth, kHeight));
    EXPECT_LE(probe.duration, seconds + 0.5);
    const std::vector<zmttest::ProbedPacket> packets = zmttest::ProbePackets(path, "v");
    ASSERT_GE(packets.size(), 5u);
    EXPECT_TRUE(packets.front().key) << "the first picture is a key frame";
    const double span = packets.back().pts - packets.front().pts;
    EXPECT_EQ(static_cast<size_t>(std::lround(span * kFps)) + 1, packets.size()) << "none missing from " << span;
    EXPECT_EQ(static_cast<long>(packets.size()), probe.stream("video")->frames) << "each decodes";
    const std::vector<int16_t> pcm = recordtest::DecodedAudio(path);
    ASSERT_GT(pcm.size(), 24000u);
    // In the last half second, measured over its fuller 50 ms blocks: a
    // loaded machine's playout leaves gaps where packets came late, and the
    // recording holds those as they were played.
    const std::vector<int16_t> tail(pcm.end() - 24000, pcm.end());
    EXPECT_GT(mediatest::SteadyToneAmplitude(tail, 48000, 440), 2000)
        << "A's microphone; over the whole half second " << mediatest::ToneAmplitude(tail, 48000, 440);
  }

  // The relay lets one key-frame request of a stream through per 500 ms of
  // its own steady clock, which the in-step runs outpace (they move 2 s of
  // the manual clock in a fraction of that): a recorder's request held back
  // there came after most of the recording. The clients still space their
  // requests on the manual clock.
  static zmttest::RoomHarness::Options harnessOptions() {
    zmttest::RoomHarness::Options o;
    o.media.keyRequestIntervalMs = 0;
    return o;
  }

  mediatest::DeviceEnv env{kDevices};
  zmttest::RoomHarness h{harnessOptions()};
  recordtest::TempDir dir;
  std::unique_ptr<Participant> a;
  zmttest::RoomHarness::Client* b = nullptr;
  rtcimp::RoomImp* room = nullptr;
  rtcimp::StreamSession* session = nullptr;
  IMLocalRecord* record = nullptr;
  MediaId cam, mic;
};

// Two recorders at once: an .mp4 of A's camera and all audio, an .flv of
// A's camera and A's own microphone (selected by user id).
TEST_F(LocalRecordRoomTest, FilesOfEitherFormatHoldTheCameraAndTheAudio) {
  const std::string mp4 = dir.path + "/rec.mp4", flv = dir.path + "/rec.flv";
  std::string mp4Id = "given", flvId;
  ASSERT_EQ(0, record->createRecorder(mp4, mp4Id, false));
  ASSERT_EQ(0, record->createRecorder(flv, flvId, false));
  EXPECT_EQ("recorder1", mp4Id);
  EXPECT_EQ("recorder2", flvId);
  // The session knows A's camera by the id A announced, not by its
  // room-wide form.
  EXPECT_EQ(1011, session->selectVideo4Recorder(mp4Id, MediaId(a->node, "ua_cam0", rtcimp::media_video)));
  {
    zmttest::LogCapture log;
    ASSERT_EQ(0, record->selectVideo4Recorder(mp4Id, "ua_cam0"));
    ASSERT_EQ(0, record->selectVideo4Recorder(flvId, "ua_cam0"));
    ASSERT_EQ(0, record->selectAllAudio4Recorder(mp4Id));
    ASSERT_EQ(0, record->selectAudio4Recorder(flvId, "ua"));
    EXPECT_TRUE(log.contains("recorders: recorder1 records the video of " + cam.toString()));
    EXPECT_TRUE(log.contains("recorders: recorder2 records the video of " + cam.toString()));
  }
  ASSERT_NO_FATAL_FAILURE(runInStep(3000));
  ASSERT_EQ(0, record->stopRecorder(mp4Id));
  ASSERT_EQ(0, record->stopRecorder(flvId));
  EXPECT_EQ(1011, record->stopRecorder(mp4Id));

  checkRecording(mp4, 3.0);
  checkRecording(flv, 3.0);
}

TEST_F(LocalRecordRoomTest, TheApplicationsStreamOutGetsPacketsWithTheRecorderIdUntilTheStop) {
  localrecordtest::StreamOut out;
  std::string id;
  ASSERT_EQ(0, record->createRecorder(&out, id, false));
  ASSERT_EQ("recorder1", id);
  ASSERT_EQ(0, record->selectVideo4Recorder(id, "ua_cam0"));
  ASSERT_EQ(0, record->selectAllAudio4Recorder(id));
  ASSERT_NO_FATAL_FAILURE(runInStep(2000));
  ASSERT_EQ(0, record->stopRecorder(id));
  out.sink.stopped = true;
  runFor(400);

  const std::vector<recordtest::Packet> packets = out.sink.packets.all();
  std::vector<recordtest::Packet> video, audio;
  for (const auto& p : packets) (p.video ? video : audio).push_back(p);
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(audio.empty());
  EXPECT_TRUE(video.front().key) << "the first picture is a key frame";
  // Every picture from the key frame to the stop, at A's rate (time stamps in ms).
  const double span = (video.back().pts - video.front().pts) / 1000.0;
  EXPECT_LE(span, 2.0);
  EXPECT_EQ(static_cast<size_t>(std::lround(span * kFps)) + 1, video.size()) << "none missing from " << span;
  for (const auto& p : packets) {
    EXPECT_EQ(id, p.id);
    EXPECT_NE(std::this_thread::get_id(), p.thread) << "the recorder's own thread";
    EXPECT_FALSE(p.data.empty());
  }
  for (const auto& p : video) {
    EXPECT_EQ(rtcbase::kRecordCodecH264, p.codec);
    EXPECT_EQ(kWidth, p.a);
    EXPECT_EQ(kHeight, p.b);
  }
  for (const auto& p : audio) {
    EXPECT_EQ(rtcbase::kRecordCodecAac, p.codec);
    EXPECT_EQ(48000, p.a);
    EXPECT_EQ(1, p.b);
  }
  EXPECT_FALSE(out.sink.afterStop.load()) << "a packet came after the stop had returned";
}

// Leaving stops every recorder: a file is complete, and a StreamOut gets
// nothing more, once leave has returned.
TEST_F(LocalRecordRoomTest, LeavingTheRoomFinishesTheRecordingsStillRunning) {
  const std::string path = dir.path + "/left.mp4";
  localrecordtest::StreamOut out;
  std::string fileId, outId;
  ASSERT_EQ(0, record->createRecorder(path, fileId, false));
  ASSERT_EQ(0, record->createRecorder(&out, outId, false));
  for (const std::string& id : {fileId, outId}) {
    ASSERT_EQ(0, record->selectVideo4Recorder(id, "ua_cam0"));
    ASSERT_EQ(0, record->selectAllAudio4Recorder(id));
  }
  ASSERT_NO_FATAL_FAILURE(runInStep(2000));
  {
    zmttest::LogCapture log;
    ASSERT_EQ(0, b->room->leave(0));
    out.sink.stopped = true;
    EXPECT_EQ(1, log.count("stopRecorderAll when leave. result=0", rtcbase::LS_INFO));
    // Both ended before the session stopped its streams.
    const int sessionStop = log.indexOf("StreamSession: stop this=");
    ASSERT_NE(-1, sessionStop);
    for (const std::string& id : {fileId, outId}) {
      const int stopped = log.indexOf("recorders: " + id + " stopped");
      EXPECT_NE(-1, stopped) << id;
      EXPECT_LT(stopped, sessionStop) << id;
    }
  }
  checkRecording(path, 2.0);
  EXPECT_FALSE(out.sink.packets.all().empty());
  runFor(400);
  EXPECT_FALSE(out.sink.afterStop.load()) << "a packet came after leave had returned";
  // The module has no session once the room has left.
  EXPECT_EQ(1008, record->stopRecorder(fileId));
}

}  // namespace
