// The stream session's recorders: fed by a session's encoded video and audio
// playout (a test feed here), into files read back with ffprobe and to a
// packet receiver; selections, stops and their answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "../codec/codec_support.h"
#include "codec/opuscodec.h"
#include "mainloop.h"
#include "recorder.h"
#include "recordtest.h"
#include "rtmpserver/flvprobe.h"
#include "session/sessionrecorders.h"
#include "wait.h"
#include "zmtbase/recorder.h"
#include "zmtbase/streamsession.h"

namespace {

using rtcbase::PlayoutMixer;
using rtcimp::MediaId;
using rtcimp::SessionRecorders;
using recordtest::TempDir;

const MediaId kOwnCam(7, "me_cam0", rtcimp::media_video);
const MediaId kRemoteCam(9, "cam0", rtcimp::media_video);
const MediaId kRemoteMic(9, "mic0", rtcimp::media_audio);
constexpr double kOwnHz = 440, kRemoteHz = 660;

// A session as its recorders see it, on the manual clock. Each step of 20 ms
// puts the own microphone's 440 Hz and the subscribed microphone's 660 Hz
// (Opus) into a playout mixer, and every second step encodes a picture of
// the own camera (320x240) and of the subscribed one (160x120) for their
// observers; then it moves the clock on and waits for the mixer's step.
class TestFeed : public rtcimp::RecorderFeed {
 public:
  explicit TestFeed(zmttest::ManualClockScope& clock)
      : clock_(clock),
        own_(320, 240),
        remote_(160, 120),
        opus_(rtcbase::OpusAudioEncoder::Create()),
        mixer_(std::make_unique<PlayoutMixer>()) {
    mixer_->addStream(kRemoteMic);
  }

  int addVideoObserver(const MediaId& media, rtcimp::EncodedVideoObserver* observer) override {
    if (media != kOwnCam && media != kRemoteCam) return 1011;
    std::lock_guard<std::mutex> g(mutex_);
    observers_[observer] = media;
    return 0;
  }
  void removeVideoObserver(rtcimp::EncodedVideoObserver* observer) override {
    {
      std::lock_guard<std::mutex> g(mutex_);
      observers_.erase(observer);
    }
    if (std::this_thread::get_id() != delivering_.load()) std::lock_guard<std::mutex> wait(delivery_);
  }
  void requestKeyFrame(const MediaId& media) override {
    std::lock_guard<std::mutex> g(mutex_);
    ++keyRequests_[media];
    if (honourKeyRequests) forceKey_.insert(media);
  }
  PlayoutMixer& playout() override { return *mixer_; }

  bool step() {
    const int64_t nowNs = rtcbase::GetClock().NowMicros() * 1000;
    auto mic = codectest::Sine(kOwnHz, 48000, step_ * 960, 960);
    mixer_->pushLocal(mic.data(), mic.size());
    auto far = codectest::Sine(kRemoteHz, 48000, step_ * 960, 960);
    std::vector<uint8_t> packet(rtcbase::kOpusMaxPacketBytes);
    const int n = opus_->encode(far.data(), packet.data(), static_cast<int>(packet.size()));
    if (n > 0) mixer_->pushPacket(kRemoteMic, static_cast<uint32_t>(step_), nowNs, packet.data(), static_cast<size_t>(n));
    if (step_ % 2 == 0) {
      picture(kOwnCam, own_, nowNs);
      picture(kRemoteCam, remote_, nowNs);
    }
    ++step_;
    const uint64_t want = mixer_->steps() + 1;
    clock_.advanceMs(20);
    return zmttest::waitUntil([&] { return mixer_->steps() >= want; });
  }
  bool run(double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 50); ++i)
      if (!step()) return false;
    return true;
  }

  int keyRequests(const MediaId& media) {
    std::lock_guard<std::mutex> g(mutex_);
    return keyRequests_[media];
  }
  // Pictures of media handed to an observer.
  uint64_t delivered(const MediaId& media) {
    std::lock_guard<std::mutex> g(mutex_);
    return delivered_[media];
  }
  size_t observers() {
    std::lock_guard<std::mutex> g(mutex_);
    return observers_.size();
  }

  std::atomic<bool> honourKeyRequests{true};

 private:
  void picture(const MediaId& media, codectest::PictureSource& source, int64_t nowNs) {
    bool key;
    {
      std::lock_guard<std::mutex> g(mutex_);
      key = forceKey_.erase(media) > 0;
    }
    codectest::EncodedPicture pic = source.next(key);
    const int w = static_cast<int>(source.lastInput().GetWidth()), h = static_cast<int>(source.lastInput().GetHeight());
    std::lock_guard<std::mutex> d(delivery_);
    delivering_ = std::this_thread::get_id();
    std::vector<rtcimp::EncodedVideoObserver*> targets;
    {
      std::lock_guard<std::mutex> g(mutex_);
      for (auto& o : observers_)
        if (o.second == media) targets.push_back(o.first);
    }
    for (auto* o : targets) o->onEncodedVideo(media, pic.data.data(), pic.data.size(), nowNs, pic.key, w, h);
    delivering_ = std::thread::id();
    if (!targets.empty()) {
      std::lock_guard<std::mutex> g(mutex_);
      ++delivered_[media];
    }
  }

  zmttest::ManualClockScope& clock_;
  codectest::PictureSource own_, remote_;
  std::unique_ptr<rtcbase::OpusAudioEncoder> opus_;
  std::unique_ptr<PlayoutMixer> mixer_;
  int64_t step_ = 0;
  std::mutex mutex_;
  std::map<rtcimp::EncodedVideoObserver*, MediaId> observers_;
  std::map<MediaId, int> keyRequests_;
  std::map<MediaId, uint64_t> delivered_;
  std::set<MediaId> forceKey_;
  std::mutex delivery_;
  std::atomic<std::thread::id> delivering_{};
};

class SessionRecordersTest : public ::testing::Test {
 protected:
  zmttest::ManualClockScope clock;  // before the mixer, which schedules on it
  TestFeed feed{clock};
  SessionRecorders recorders{&feed};
  TempDir dir;
};

class SessionRecordToFile : public SessionRecordersTest, public ::testing::WithParamInterface<std::string> {};

// Three seconds of the own camera and the mixed audio: H.264 at the camera's
// size from a key frame, AAC with both microphones.
TEST_P(SessionRecordToFile, ThreeSecondsOfTheOwnCameraAndTheMix) {
  const std::string path = dir.path + "/session" + GetParam();
  ASSERT_TRUE(feed.run(0.3));  // the camera runs before the recording
  std::string id;
  ASSERT_EQ(0, recorders.createFile(path, false, &id));
  EXPECT_EQ("recorder1", id);
  ASSERT_EQ(0, recorders.selectVideo(id, kOwnCam));
  EXPECT_EQ(1, feed.keyRequests(kOwnCam)) << "a new selection asks for a key frame";
  ASSERT_EQ(0, recorders.selectAudio(id, PlayoutMixer::kTapMixed, MediaId()));
  ASSERT_TRUE(feed.run(3.0));
  ASSERT_EQ(0, recorders.stop(id));
  EXPECT_EQ(0u, feed.observers());
  EXPECT_EQ(1011, recorders.stop(id));

  auto probe = zmttest::ProbeMedia(path);
  ASSERT_TRUE(recordtest::IsH264AtWithAac(probe, 320, 240));
  EXPECT_EQ(48000, probe.stream("audio")->sampleRate);
  EXPECT_NEAR(3.0, probe.duration, 0.5);
  auto packets = zmttest::ProbePackets(path, "v");
  ASSERT_FALSE(packets.empty());
  EXPECT_TRUE(packets.front().key);
  EXPECT_NEAR(75.0, static_cast<double>(packets.size()), 2.0);
  auto pcm = recordtest::DecodedAudio(path);
  ASSERT_GT(pcm.size(), 48000u);
  std::vector<int16_t> tail(pcm.end() - 48000, pcm.end());
  EXPECT_GT(codectest::ToneShare(tail, kOwnHz, 48000), 0.2);
  EXPECT_GT(codectest::ToneShare(tail, kRemoteHz, 48000), 0.2);
}

INSTANTIATE_TEST_SUITE_P(Containers, SessionRecordToFile, ::testing::Values(".mp4", ".flv"));

// Each audio selection records its part of the playout.
TEST_F(SessionRecordersTest, AudioSelectionsRecordTheirTaps) {
  struct Row {
    const char* name;
    PlayoutMixer::TapKind kind;
    MediaId media;
    bool own, remote;
  };
  const Row rows[] = {
      {"own microphone", PlayoutMixer::kTapLocal, MediaId(), true, false},
      {"one subscribed stream", PlayoutMixer::kTapStream, kRemoteMic, false, true},
      {"all", PlayoutMixer::kTapMixed, MediaId(), true, true},
      {"all but me", PlayoutMixer::kTapRemote, MediaId(), false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir.path + "/" + std::to_string(&r - rows) + ".flv";
    std::string id;
    ASSERT_EQ(0, recorders.createFile(path, false, &id));
    ASSERT_EQ(0, recorders.selectAudio(id, r.kind, r.media));
    ASSERT_TRUE(feed.run(1.2));
    ASSERT_EQ(0, recorders.stop(id));
    auto pcm = recordtest::DecodedAudio(path);
    ASSERT_GT(pcm.size(), 24000u);
    std::vector<int16_t> tail(pcm.end() - 24000, pcm.end());
    const double own = codectest::ToneShare(tail, kOwnHz, 48000), remote = codectest::ToneShare(tail, kRemoteHz, 48000);
    if (r.own) {
      EXPECT_GT(own, 0.2);
    } else {
      EXPECT_LT(own, 0.02);
    }
    if (r.remote) {
      EXPECT_GT(remote, 0.2);
    } else {
      EXPECT_LT(remote, 0.02);
    }
    EXPECT_FALSE(zmttest::ProbeMedia(path).stream("video")) << "no video selected";
  }
}

// A feed that is slow to give a key frame: the recorder asks again (at most
// every 500 ms of the clock) and starts at the key frame that finally comes.
TEST_F(SessionRecordersTest, TheRecorderAsksTheFeedForAKeyFrame) {
  const std::string path = dir.path + "/late.mp4";
  feed.honourKeyRequests = false;
  ASSERT_TRUE(feed.run(0.3));
  std::string id;
  // Each step waits until the recorder has taken the pictures it was given:
  // it asks at most every 500 ms of the clock as it sees them.
  auto runTaken = [&](double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 50); ++i) {
      if (!feed.step()) return false;
      const bool taken = zmttest::waitUntil([&] {
        const rtcbase::MediaRecorder::Stats s = recorders.stats(id);
        return s.videoPackets + s.videoDropped >= feed.delivered(kRemoteCam);
      });
      if (!taken) return false;
    }
    return true;
  };
  ASSERT_EQ(0, recorders.createFile(path, false, &id));
  ASSERT_EQ(0, recorders.selectVideo(id, kRemoteCam));
  ASSERT_TRUE(runTaken(1.2));
  // The selection's request, then the recorder's own.
  const int unanswered = feed.keyRequests(kRemoteCam);
  EXPECT_GE(unanswered, 2);
  EXPECT_LE(unanswered, 5);
  feed.honourKeyRequests = true;
  ASSERT_TRUE(runTaken(1.0));
  EXPECT_GT(feed.keyRequests(kRemoteCam), unanswered) << "asked again";
  ASSERT_EQ(0, recorders.stop(id));
  auto packets = zmttest::ProbePackets(path, "v");
  ASSERT_FALSE(packets.empty());
  EXPECT_TRUE(packets.front().key);
  // From the answered request on (within 500 ms), before the stream's own key frame at 2 s.
  EXPECT_GE(packets.size(), 10u);
  EXPECT_LE(packets.size(), 25u);
  const auto probe = zmttest::ProbeMedia(path);
  const auto* v = probe.stream("video");
  ASSERT_TRUE(v) << probe.output;
  EXPECT_EQ(160, v->width);
}

TEST_F(SessionRecordersTest, UnknownRecordersAndStreamsAnswer1011) {
  std::string id;
  ASSERT_EQ(0, recorders.createFile(dir.path + "/a.mp4", false, &id));
  EXPECT_EQ(1011, recorders.selectVideo("recorder9", kOwnCam));
  EXPECT_EQ(1011, recorders.selectVideo(id, MediaId(9, "cam1", rtcimp::media_video)));
  EXPECT_EQ(1011, recorders.selectVideo(id, MediaId()));
  EXPECT_EQ(1011, recorders.selectAudio("recorder9", PlayoutMixer::kTapMixed, MediaId()));
  EXPECT_EQ(1011, recorders.selectAudio(id, PlayoutMixer::kTapStream, MediaId(9, "mic1", rtcimp::media_audio)));
  EXPECT_EQ(1011, recorders.stop("recorder9"));
  EXPECT_EQ(0u, feed.observers());

  // Without a feed every selection answers 1011; the recorder still stops.
  SessionRecorders unfed(nullptr);
  std::string other;
  ASSERT_EQ(0, unfed.createFile(dir.path + "/b.mp4", false, &other));
  EXPECT_EQ("recorder1", other);
  EXPECT_EQ(1011, unfed.selectVideo(other, kOwnCam));
  EXPECT_EQ(1011, unfed.selectAudio(other, PlayoutMixer::kTapMixed, MediaId()));
  EXPECT_EQ(0, unfed.stop(other));
  EXPECT_FALSE(recordtest::Exists(dir.path + "/b.mp4")) << "nothing recorded, no file";
}

// ---- packets to the application ----

using recordtest::Packet;
using recordtest::PacketSink;

// Fed from a thread of its own while the test stops the recorder: packets in
// order from a key frame, none once stop has returned.
TEST_F(SessionRecordersTest, StreamOutPacketsInOrderAndNoneAfterStop) {
  PacketSink sink;
  std::string id;
  EXPECT_EQ(1008, recorders.createStream(nullptr, false, &id));
  ASSERT_EQ(0, recorders.createStream(&sink, false, &id));
  EXPECT_EQ("recorder1", id) << "a failed creation takes no id";
  ASSERT_EQ(0, recorders.selectVideo(id, kOwnCam));
  ASSERT_EQ(0, recorders.selectAudio(id, PlayoutMixer::kTapMixed, MediaId()));
  std::atomic<bool> feeding{true}, failed{false};
  std::thread feeder([&] {
    while (feeding.load())
      if (!feed.step()) failed = true;
  });
  ASSERT_TRUE(zmttest::waitUntil([&] { return sink.packets.size() >= 60; }, 20000));
  ASSERT_EQ(0, recorders.stop(id));
  sink.stopped = true;
  const size_t count = sink.packets.size();
  // The feed goes on for a while.
  const uint64_t steps = feed.playout().steps();
  ASSERT_TRUE(zmttest::waitUntil([&] { return feed.playout().steps() >= steps + 20; }, 20000));
  feeding = false;
  feeder.join();
  EXPECT_FALSE(failed.load());
  EXPECT_FALSE(sink.afterStop.load());
  EXPECT_EQ(count, sink.packets.size());

  int64_t lastVideo = -1, lastAudio = -1;
  int video = 0, audio = 0;
  for (const Packet& p : sink.packets.all()) {
    EXPECT_EQ(id, p.id);
    if (p.video) {
      if (video++ == 0) {
        EXPECT_TRUE(p.key);
      }
      EXPECT_GT(p.pts, lastVideo);
      lastVideo = p.pts;
    } else {
      ++audio;
      EXPECT_GT(p.pts, lastAudio);
      lastAudio = p.pts;
    }
  }
  EXPECT_GT(video, 5);
  EXPECT_GT(audio, 5);
}

// The receiver stops its recorder (through the recorders) inside a packet
// call: the call returns, nothing follows, the recorder is gone.
TEST_F(SessionRecordersTest, StopInsideAPacketCallReturns) {
  zmttest::Watchdog dog(60, "stop inside a packet call");
  PacketSink sink;
  std::string id;
  ASSERT_EQ(0, recorders.createStream(&sink, false, &id));
  std::atomic<int> result{-1};
  sink.onPacket = [&](const Packet&) {
    if (sink.packets.size() == 5) {
      result = recorders.stop(id);
      sink.stopped = true;
    }
  };
  ASSERT_EQ(0, recorders.selectVideo(id, kOwnCam));
  ASSERT_EQ(0, recorders.selectAudio(id, PlayoutMixer::kTapMixed, MediaId()));
  for (int i = 0; i < 200 && !sink.stopped.load(); ++i) ASSERT_TRUE(feed.step());
  ASSERT_TRUE(sink.stopped.load());
  EXPECT_EQ(0, result.load());
  ASSERT_TRUE(feed.run(0.4));
  EXPECT_EQ(5u, sink.packets.size());
  EXPECT_FALSE(sink.afterStop.load());
  EXPECT_EQ(0u, recorders.count());
  EXPECT_EQ(0u, feed.observers());
}

// A stop that finds the recorder's stop under way on another thread (a
// leave's, say) returns only once that stop has ended: the packet call that
// stop waits for lingers until the second stop was made, and is over when
// the second returns.
TEST_F(SessionRecordersTest, AStopFindingAnotherThreadsStopUnderWayWaitsForIt) {
  zmttest::Watchdog dog(60, "a stop beside another thread's stop");
  const struct {
    const char* name;
    int answer;
    std::function<int(SessionRecorders&, const std::string&)> stop;
  } rows[] = {
      {"stop", 1011, [](SessionRecorders& r, const std::string& id) { return r.stop(id); }},
      {"stopAll", 0, [](SessionRecorders& r, const std::string&) { return r.stopAll(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PacketSink sink;
    std::string id;
    ASSERT_EQ(0, recorders.createStream(&sink, false, &id));
    std::atomic<bool> lingering{false}, secondMade{false};
    sink.onPacket = [&](const Packet&) {
      if (sink.packets.size() != 3) return;
      lingering = true;
      zmttest::waitUntil([&] { return secondMade.load(); }, 5000, zmttest::sleepStep);
      zmttest::letRealTimePass(100);
      lingering = false;
    };
    ASSERT_EQ(0, recorders.selectVideo(id, kOwnCam));
    ASSERT_EQ(0, recorders.selectAudio(id, PlayoutMixer::kTapMixed, MediaId()));
    for (int i = 0; i < 200 && !lingering.load(); ++i) ASSERT_TRUE(feed.step());
    ASSERT_TRUE(lingering.load());
    std::atomic<int> first{-1};
    std::thread stopper([&] { first = recorders.stop(id); });
    // The first stop has taken the recorder and waits for the packet call.
    ASSERT_TRUE(zmttest::waitUntil([&] { return recorders.count() == 0; }));
    secondMade = true;
    EXPECT_EQ(row.answer, row.stop(recorders, id));
    EXPECT_FALSE(lingering.load()) << "returned while a packet call of the recorder was under way";
    sink.stopped = true;
    stopper.join();
    EXPECT_EQ(0, first.load());
    EXPECT_FALSE(sink.afterStop.load());
    EXPECT_EQ(1011, recorders.stop(id));
  }
}

// Through a stream session (which has no feed yet): creation answers, ids,
// and close stopping every recorder.
TEST(StreamSessionRecorders, CreationAnswersAndCloseStopsAll) {
  // The playout steps only when this clock moves: its taps give nothing to record.
  zmttest::ManualClockScope clock;
  TempDir dir;
  rtcbase::scoped_refptr<rtcimp::StreamSession> session;
  ASSERT_EQ(0, rtcimp::StreamSessionManager::Create()->createSession(session));
  std::string id;
  const std::pair<std::string, int> bad[] = {
      {"", 1008}, {dir.path + "/a.avi", 1008}, {dir.path + "/missing/a.mp4", 1001}, {dir.path + "/mp4", 1008}};
  for (const auto& row : bad) {
    const std::string& path = row.first;
    SCOPED_TRACE(path);
    EXPECT_EQ(row.second, session->createRecorder(path, id, false));
    if (!path.empty()) {
      EXPECT_FALSE(recordtest::Exists(path));
    }
  }
  EXPECT_EQ(1008, session->createRecorder(static_cast<void*>(nullptr), id, false));
  PacketSink sink;
  ASSERT_EQ(0, session->createRecorder(static_cast<void*>(static_cast<rtcbase::RecordPacketSink*>(&sink)), id, true));
  EXPECT_EQ("recorder1", id);
  const std::string path = dir.path + "/kept.mp4";
  ASSERT_EQ(0, session->createRecorder(path, id, false));
  EXPECT_EQ("recorder2", id);
  EXPECT_TRUE(recordtest::Exists(path));
  EXPECT_EQ(1011, session->selectVideo4Recorder(id, kOwnCam));
  EXPECT_EQ(1011, session->selectAudio4Recorder(id, kRemoteMic));
  // The session's playout is there to tap even before anything is received.
  EXPECT_EQ(0, session->selectAllAudio4Recorder(id));
  EXPECT_EQ(0, session->selectAllAudioWithoutMe4Recorder(id));
  EXPECT_EQ(1011, session->selectAllAudio4Recorder("recorder7"));
  EXPECT_EQ(1011, session->stopRecorder("recorder7"));
  EXPECT_EQ(0, session->stopRecorder("recorder1"));
  EXPECT_EQ(1011, session->stopRecorder("recorder1"));

  ASSERT_EQ(0, session->close());
  EXPECT_FALSE(recordtest::Exists(path)) << "stopped by close, with nothing recorded";
  EXPECT_EQ(1011, session->stopRecorder(id));
  EXPECT_EQ(1015, session->createRecorder(path, id, false));
  EXPECT_FALSE(recordtest::Exists(path));
}

}  // namespace
