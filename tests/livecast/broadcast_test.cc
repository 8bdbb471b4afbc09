// The whole broadcast pushed to a local nginx and read back from its
// recording: the caster's own picture, an attached easy room's mix and
// sound with two other participants, a server restarted mid-push and one
// gone for good. Time is the manual clock, moved on at about real speed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "imaudio.h"
#include "livecasttest.h"
#include "logcapture.h"
#include "rtmpserver/flvprobe.h"
#include "rtmpserver/rtmpserver.h"

namespace livecasttest {
namespace {

using easyroomtest::colourSpot;
using easyroomtest::kBlue;
using easyroomtest::kGreen;
using easyroomtest::kRed;
using easyroomtest::Peer;
using easyroomtest::Spot;

// The stream name is the publishing secret: it must never be logged.
constexpr const char* kStreamKey = "key-7f3a9c";
constexpr int kToneA = 700;
constexpr int kToneB = 1100;

mediatest::Rgb colourAt(const zmttest::DecodedPicture& p, Spot s) {
  if (p.rgb.empty()) return mediatest::Rgb();
  return mediatest::PixelAt(p.rgb, p.width, std::min(p.width - 1, static_cast<int>(s.fx * p.width)),
                            std::min(p.height - 1, static_cast<int>(s.fy * p.height)));
}

bool shows(const zmttest::DecodedPicture& p, Spot s, const int (&rgb)[3]) {
  return mediatest::Near(colourAt(p, s), rgb[0], rgb[1], rgb[2], 60);
}

// The tone's share of a stretch of sound, from its Goertzel amplitude.
double toneLevel(const std::vector<int16_t>& pcm, int rate, double fromS, double toS, int hz) {
  const size_t a = std::min(pcm.size(), static_cast<size_t>(fromS * rate));
  const size_t b = std::min(pcm.size(), static_cast<size_t>(toS * rate));
  return mediatest::ToneAmplitude(std::vector<int16_t>(pcm.begin() + a, pcm.begin() + b), rate, hz);
}

long fileBytes(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

class BroadcastTest : public LivecastTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LivecastTest::SetUp());
    std::string error;
    ASSERT_TRUE(nginx.start(0, &error)) << error;
  }

  std::string url() const { return nginx.url(kStreamKey); }
  std::string recording() const { return nginx.recordPath(kStreamKey); }

  // Moves the manual clock on by ms in steps of 20, at about real speed so
  // that encoding keeps up with the pictures the clock makes.
  void run(int64_t ms) {
    for (int64_t done = 0; done < ms; done += 20) {
      h.clock()->advanceMs(20);
      zmttest::waitUntil([] { return false; }, 20);
    }
  }
  // The same while publishing, and in step with the encoder: when it has
  // handed no picture on for kMaxLagMs of the clock (a loaded machine
  // starves its thread), the clock waits for its next one (up to a minute
  // of real time, once: a pipeline that stopped for good is not waited for
  // again). The pictures' stamps are the clock's time at their encoding, so
  // their gaps and the file's length then say what the pipeline does, not
  // how busy the machine is.
  void runPublishing(int64_t ms) {
    rtcimp::LivecastImp* live = imp();
    ASSERT_NE(live, nullptr);
    rtcimp::MediaLivecast& pipeline = live->pipeline();
    auto output = [&pipeline] { return pipeline.outputFrames(); };
    uint64_t last = output();
    int64_t since = 0;
    for (int64_t done = 0; done < ms; done += 20) {
      h.clock()->advanceMs(20);
      zmttest::waitUntil([] { return false; }, 20);
      since = output() != last ? 0 : since + 20;
      last = output();
      if (since >= kMaxLagMs && !encoderStopped_) {
        encoderStopped_ = !zmttest::waitUntil([&] { return output() != last; }, 60000);
        since = 0;
        last = output();
      }
    }
  }
  static constexpr int64_t kMaxLagMs = 160;
  bool encoderStopped_ = false;

  // The same until pred holds (false after maxMs).
  bool runUntilPaced(const std::function<bool()>& pred, int64_t maxMs = 20000) {
    for (int64_t done = 0; done < maxMs && !pred(); done += 20) {
      h.clock()->advanceMs(20);
      zmttest::waitUntil(pred, 20);
    }
    return pred();
  }

  // Calls op until it answers 0, and not after: a second placement or
  // subscription of the same stream is answered 1021.
  bool runUntilDone(const std::function<int()>& op, int64_t maxMs = 20000) {
    bool done = false;
    return runUntilPaced([&] { return done || (done = op() == 0); }, maxMs);
  }

  // The video packets' stamps: never going back, no gap longer than maxGapS,
  // and no more pictures than the mixer composes in their span. The encoder
  // keeps only the newest picture, so a busy machine sends fewer, never more.
  void checkVideoStamps(int mixerFps, double maxGapS) {
    const std::vector<zmttest::ProbedPacket> packets = zmttest::ProbePackets(recording(), "v");
    ASSERT_GE(packets.size(), 2u);
    for (size_t i = 1; i < packets.size(); ++i) {
      const double gap = packets[i].dts - packets[i - 1].dts;
      EXPECT_GE(gap, 0.0) << i;
      EXPECT_LE(gap, maxGapS) << i;
    }
    // The stamps are the pictures' capture times, which jitter by a few ms
    // around the mixer's beat: 5 % of slack (a doubled picture stream would
    // still show twice the count).
    const double span = packets.back().dts - packets.front().dts;
    EXPECT_LE(static_cast<double>(packets.size()), span * mixerFps * 1.05 + 2)
        << packets.size() << " in " << span << " s";
  }

  // The gaps between statistics reports (ms of the base clock) and their
  // values, for what the publication reported: a rate the mixer can give at
  // most, and on average the recording's own (however many pictures a busy
  // machine encodes). A window counts the pictures sent in it, so one that
  // starts while the encoder runs late also holds a few composed before it:
  // a fifth more than the mixer's rate at most (a doubled picture stream
  // would show twice it).
  void checkStats(const zmttest::ProbeResult& probe, int mixerFps) {
    const std::vector<LivecastCall> stats = listener.calls("onPublishStats");
    ASSERT_GE(stats.size(), 2u);
    std::string reports;
    for (const LivecastCall& s : stats)
      reports += " " + std::to_string(s.fps) + "fps/" + std::to_string(s.kbps) + "kbps@" + std::to_string(s.clockMs);
    SCOPED_TRACE("reports:" + reports);
    for (size_t i = 1; i < stats.size(); ++i) {
      const int64_t gap = stats[i].clockMs - stats[i - 1].clockMs;
      EXPECT_GE(gap, 3000) << i;
      EXPECT_LE(gap, 3300) << i;
    }
    double kbps = 0, fps = 0;
    for (const LivecastCall& s : stats) {
      EXPECT_LE(s.fps, mixerFps * 6 / 5) << "fps";
      EXPECT_GT(s.fps, 0) << "fps";
      kbps += s.kbps;
      fps += s.fps;
    }
    kbps /= static_cast<double>(stats.size());
    fps /= static_cast<double>(stats.size());
    const zmttest::ProbedStream* video = probe.stream("video");
    ASSERT_NE(nullptr, video);
    const double fileFps = video->frames / probe.duration;
    EXPECT_NEAR(fileFps, fps, fileFps * 0.2 + 1) << "reported " << fps << " pictures a second, the file " << fileFps;
    const double fileKbps = fileBytes(recording()) * 8.0 / 1000.0 / probe.duration;
    EXPECT_NEAR(fileKbps, kbps, fileKbps * 0.15) << "reported " << kbps << " kbit/s, the file " << fileKbps;
  }

  zmttest::RtmpServer nginx;
  // What the broadcast shows, from setVideoMixerDataListener. A member, so
  // that it outlives the broadcaster (released in TearDown): the caster's
  // camera keeps rendering into it after the publication, however the test
  // ends.
  easyroomtest::ProbeRender mix;
};

TEST_F(BroadcastTest, WithoutAnAttachedRoomThePictureIsTheCasters) {
  zmttest::LogCapture logs;
  ASSERT_TRUE(ready());
  ASSERT_EQ(0, lc()->setVideoParams(qorin::zmt::CameraCapability(640, 360, 20)));
  ASSERT_EQ(0, lc()->publisRTMP(url()));
  ASSERT_EQ(3, listener.waitStatus(2));
  run(4000);
  ASSERT_EQ(0, lc()->unpublish());
  ASSERT_EQ(2, listener.waitStatus(3));
  nginx.stop();

  const zmttest::ProbeResult probe = zmttest::ProbeMedia(recording());
  ASSERT_TRUE(probe.ok) << probe.output;
  const zmttest::ProbedStream* video = probe.stream("video");
  ASSERT_NE(nullptr, video) << probe.output;
  EXPECT_EQ("h264", video->codecName);
  EXPECT_EQ(640, video->width);
  EXPECT_EQ(360, video->height);
  ASSERT_NE(nullptr, probe.stream("audio")) << probe.output;
  const zmttest::DecodedPicture picture = zmttest::DecodePictureAt(recording(), 2.0);
  EXPECT_TRUE(shows(picture, colourSpot(), kGreen)) << mediatest::ToString(colourAt(picture, colourSpot()));
  for (const std::string& line : logs.lines()) EXPECT_EQ(std::string::npos, line.find(kStreamKey)) << line;
}

// The easy room's overlay mix at 640x360: the caster's camera (green) as the
// room's own camera filling it, u2 (red, tone A) and u3 (blue, tone B) in the
// first two thumbnail places; its sound carries both tones until muted.
TEST_F(BroadcastTest, AnAttachedRoomsMixAndSoundReachTheServer) {
  zmttest::LogCapture logs;
  ASSERT_TRUE(ready());
  ASSERT_TRUE(easyRoomWithLayout());
  Peer u2, u3;
  ASSERT_TRUE(u2.join(h, "u2", "#FF0000", kToneA, true)) << u2.transcript();
  ASSERT_TRUE(u3.join(h, "u3", "#0000FF", kToneB, true)) << u3.transcript();
  qorin::zmt::AudioParams audio;
  audio.channel = 2;
  audio.sampleRate = 48000;
  audio.bitrate = 96000;
  ASSERT_EQ(0, lc()->setAudioParams(audio));
  // The caster's preview feeds the room's own camera.
  ASSERT_EQ(0, lc()->startPreview());
  ASSERT_EQ(0, lc()->attachRoom(room_));
  // The peers' cameras take the thumbnail places once the room knows them.
  ASSERT_EQ(0, lc()->setVideoMixerDataListener(&mix));
  int placed = -1;
  ASSERT_TRUE(runUntilDone([&] { return placed = room_->getVideoMixer()->addSubVideo("u2"); }))
      << placed << u2.transcript();
  ASSERT_TRUE(runUntilDone([&] { return placed = room_->getVideoMixer()->addSubVideo("u3"); })) << placed;
  // The room mixes the sound it receives: the peers' microphones are
  // subscribed through its audio module (the easy room has no call for it).
  qorin::zmt::IMAudio* roomAudio = qorin::zmt::IMAudio::getAudio(qorin::zmt::IRoom::obtain("r1"));
  ASSERT_NE(nullptr, roomAudio);
  ASSERT_TRUE(runUntilDone([&] { return roomAudio->subscribe("u2"); }));
  ASSERT_TRUE(runUntilDone([&] { return roomAudio->subscribe("u3"); }));
  const Spot own = colourSpot(), first = colourSpot(0.7, 0.6, 0.3, 0.3), second = colourSpot(0.4, 0.6, 0.3, 0.3);
  ASSERT_TRUE(runUntilPaced([&] {
    return mix.hasSize(640, 360) && mix.shows(own, kGreen) && mix.shows(first, kRed) && mix.shows(second, kBlue);
  })) << mediatest::ToString(mix.at(own)) << mediatest::ToString(mix.at(first))
      << mediatest::ToString(mix.at(second));

  ASSERT_EQ(0, lc()->publisRTMP(url()));
  ASSERT_EQ(3, listener.waitStatus(2));
  runPublishing(6000);
  EXPECT_EQ(1, lc()->muteAudio());
  runPublishing(2000);
  ASSERT_EQ(0, lc()->unpublish());
  ASSERT_EQ(2, listener.waitStatus(3));
  EXPECT_FALSE(lc()->hasAttachedRoom());
  nginx.stop();

  const zmttest::ProbeResult probe = zmttest::ProbeMedia(recording());
  ASSERT_TRUE(probe.ok) << probe.output;
  const zmttest::ProbedStream* video = probe.stream("video");
  const zmttest::ProbedStream* sound = probe.stream("audio");
  ASSERT_NE(nullptr, video) << probe.output;
  ASSERT_NE(nullptr, sound) << probe.output;
  EXPECT_EQ("h264", video->codecName);
  EXPECT_EQ(640, video->width);
  EXPECT_EQ(360, video->height);
  // The mixer composes 25 pictures a second; the encoder sends at most as
  // many, evenly, whatever the machine gives.
  ASSERT_NO_FATAL_FAILURE(checkVideoStamps(25, 1.0));
  EXPECT_EQ("aac", sound->codecName);
  EXPECT_EQ(48000, sound->sampleRate);
  EXPECT_EQ(2, sound->channels);
  EXPECT_NEAR(8.0, probe.duration, 0.5);

  const zmttest::DecodedPicture picture = zmttest::DecodePictureAt(recording(), 5.0);
  EXPECT_TRUE(shows(picture, own, kGreen)) << mediatest::ToString(colourAt(picture, own));
  EXPECT_TRUE(shows(picture, first, kRed)) << mediatest::ToString(colourAt(picture, first));
  EXPECT_TRUE(shows(picture, second, kBlue)) << mediatest::ToString(colourAt(picture, second));

  const std::vector<int16_t> pcm = zmttest::DecodeSound(recording(), 48000);
  const double a = toneLevel(pcm, 48000, 2.0, 5.5, kToneA), b = toneLevel(pcm, 48000, 2.0, 5.5, kToneB);
  const double mutedA = toneLevel(pcm, 48000, 6.5, 7.8, kToneA), mutedB = toneLevel(pcm, 48000, 6.5, 7.8, kToneB);
  EXPECT_GT(a, 300.0);
  EXPECT_GT(b, 300.0);
  EXPECT_LT(mutedA, 30.0);
  EXPECT_LT(mutedB, 30.0);
  EXPECT_LT(mediatest::PeakOf(std::vector<int16_t>(pcm.begin() + std::min(pcm.size(), size_t{48000 * 13 / 2}),
                                                   pcm.begin() + std::min(pcm.size(), size_t{48000 * 39 / 5}))),
            300);

  checkStats(probe, 25);
  for (const std::string& line : logs.lines()) EXPECT_EQ(std::string::npos, line.find(kStreamKey)) << line;
}

TEST_F(BroadcastTest, AServerRestartedMidPushIsReconnected) {
  ASSERT_TRUE(ready());
  ASSERT_EQ(0, lc()->setVideoParams(qorin::zmt::CameraCapability(640, 360, 20)));
  ASSERT_EQ(0, lc()->publisRTMP(url()));
  ASSERT_EQ(3, listener.waitStatus(2));
  run(3500);
  const int port = nginx.port();
  nginx.kill();
  ASSERT_TRUE(runUntilPaced([&] { return listener.count("onLivecastError") > 0; }, 2000));
  EXPECT_EQ(1001, listener.calls("onLivecastError")[0].result);
  std::string error;
  ASSERT_TRUE(nginx.start(port, &error)) << error;
  // The next attempt, half a second after the first, finds it again.
  ASSERT_TRUE(runUntilPaced([&] { return listener.count("onLivecastStatus") >= 3; }, 3000));
  EXPECT_EQ(3, listener.calls("onLivecastStatus")[2].status);
  const size_t statsBefore = listener.count("onPublishStats");
  run(4000);
  EXPECT_GT(listener.count("onPublishStats"), statsBefore);
  ASSERT_EQ(0, lc()->unpublish());
  nginx.stop();

  // The new server's recording begins with the sequence headers and a key
  // frame, and decodes.
  const zmttest::ProbeResult probe = zmttest::ProbeMedia(recording());
  ASSERT_TRUE(probe.ok) << probe.output;
  ASSERT_NE(nullptr, probe.stream("video")) << probe.output;
  EXPECT_EQ(640, probe.stream("video")->width);
  ASSERT_NE(nullptr, probe.stream("audio")) << probe.output;
  EXPECT_EQ(44100, probe.stream("audio")->sampleRate);
  const std::vector<zmttest::ProbedPacket> packets = zmttest::ProbePackets(recording(), "v");
  ASSERT_FALSE(packets.empty());
  EXPECT_TRUE(packets.front().key);
  // The four seconds after the reconnection are in it.
  const double length = packets.back().dts - packets.front().dts;
  EXPECT_GE(length, 3.0);
  // The camera shows in it: near its end, since on a loaded machine the mix
  // may still wait for the camera's next picture just after the reconnection.
  const zmttest::DecodedPicture picture = zmttest::DecodePictureAt(recording(), std::max(1.0, length - 0.5));
  EXPECT_TRUE(shows(picture, colourSpot(), kGreen)) << mediatest::ToString(colourAt(picture, colourSpot()));
}

TEST_F(BroadcastTest, AServerGoneForGoodEndsThePublication) {
  ASSERT_TRUE(ready());
  rtcimp::LivecastReconnectPolicy shorter;
  shorter.delaysMs = {0, 200, 400};
  imp()->pipeline().setReconnectPolicy(shorter);
  ASSERT_EQ(0, lc()->publisRTMP(url()));
  ASSERT_EQ(3, listener.waitStatus(2));
  run(1000);
  nginx.kill();
  const int64_t lost = CRtTimeValue::Time();
  ASSERT_TRUE(runUntilPaced([&] { return listener.count("onLivecastError") > 0; }, 2000));
  EXPECT_LE(listener.calls("onLivecastError")[0].clockMs - lost, 1000);
  ASSERT_TRUE(runUntilPaced([&] { return listener.count("onLivecastStatus") >= 3; }, 3000));
  EXPECT_EQ(2, listener.calls("onLivecastStatus")[2].status);
  EXPECT_EQ(2, lc()->getStatus());
  ASSERT_TRUE(zmttest::waitUntil([&] { return listener.count("onLivecastError") >= 2; }));
  EXPECT_EQ(1001, listener.calls("onLivecastError")[1].result);
  EXPECT_FALSE(imp()->pipeline().isRunning());
  // A new publication to a server that is back works.
  std::string error;
  ASSERT_TRUE(nginx.start(0, &error)) << error;
  ASSERT_EQ(0, lc()->publisRTMP(url()));
  ASSERT_EQ(3, listener.waitStatus(4));
  EXPECT_EQ(0, lc()->unpublish());
}

// A listener that ends the broadcaster from inside the report of a lost
// connection, on the broadcast's own encode thread.
TEST_F(BroadcastTest, ReleasedFromInsideTheReportOfALostConnection) {
  zmttest::Watchdog dog(60, "release inside onLivecastError");
  ASSERT_TRUE(ready());
  std::atomic<bool> released{false};
  listener.onCall = [&](const LivecastCall& c) {
    if (c.method == "onLivecastError" && !released.exchange(true)) ILivecast::release();
  };
  ASSERT_EQ(0, lc()->publisRTMP(url()));
  ASSERT_EQ(3, listener.waitStatus(2));
  run(500);
  nginx.kill();
  ASSERT_TRUE(runUntilPaced([&] { return released.load(); }, 3000));
  run(200);
  EXPECT_EQ(1u, listener.count("onLivecastError"));
  // A new broadcaster works.
  ILivecast* again = ILivecast::Instance();
  ASSERT_NE(nullptr, again);
  LivecastListener second;
  ASSERT_EQ(0, again->init(&second));
  EXPECT_EQ(2, second.waitStatus(1));
}

}  // namespace
}  // namespace livecasttest
