// The broadcast pipeline on the manual clock, with its video encoder and its
// pusher replaced behind their interfaces (the AAC encoder is the real one).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "logcapture.h"
#include "mainloop.h"
#include "pipelinefakes.h"
#include "synthetic.h"
#include "zmtbase/rttime.h"

namespace {

using livecasttest::EncoderCall;
using livecasttest::PipelineRig;
using livecasttest::PushedPacket;

// Feeds mono PCM of a tone in blocks of blockSamples, as the room's mixer does.
class ToneFeeder {
 public:
  ToneFeeder(rtcimp::MediaLivecast* pipeline, int rate, int blockSamples)
      : pipeline_(pipeline), rate_(rate), block_(blockSamples) {}
  void feed(int samples) {
    while (samples > 0) {
      const int n = samples < block_ ? samples : block_;
      std::vector<uint8_t> pcm = livecasttest::Tone(next_, n, rate_, 1);
      pipeline_->onAudioData(0, pcm.data(), static_cast<unsigned>(pcm.size()));
      next_ += n;
      samples -= n;
    }
  }
  // Whole 1024-sample frames, in steps the ring holds while the encode thread drains it.
  void feedFrames(int frames, const livecasttest::PusherScript& pusher) {
    for (int i = 0; i < frames; ++i) {
      const size_t before = pusher.count("audio");
      feed(1024);
      // The AAC encoder holds back one frame: each frame after the first gives one out.
      if (fed_++ > 0) pusher.waitFor("audio", before + 1);
    }
  }

 private:
  rtcimp::MediaLivecast* pipeline_;
  int rate_;
  int block_;
  int64_t next_ = 0;
  int fed_ = 0;
};

int64_t stampMs(int64_t baseUs, int64_t samples, int rate) { return (baseUs + samples * 1000000 / rate) / 1000; }

int adtsChannels(const std::vector<uint8_t>& f) { return f.size() > 3 ? ((f[2] & 1) << 2) | (f[3] >> 6) : -1; }

TEST(MediaLivecastStart, ASecondInitStartsNothing) {
  zmttest::ManualClockScope clock;
  PipelineRig rig;
  ASSERT_EQ(0, rig.start());
  EXPECT_EQ(3, rig.pipeline.status());
  EXPECT_EQ(0, rig.start());
  EXPECT_EQ(1, rig.pusher.created.load());
  EXPECT_EQ(1u, rig.pusher.count("connect"));
  EXPECT_EQ(1u, rig.encoder.count("init"));
  ASSERT_TRUE(rig.frame(320, 180));
  rig.pipeline.uninit();
  EXPECT_EQ(0, rig.pipeline.status());
  EXPECT_EQ(nullptr, rig.pipeline.encoder());
  EXPECT_EQ(nullptr, rig.pipeline.pusher());
}

TEST(MediaLivecastStart, AStartThatFailsLeavesNothingAndTheNextOneWorks) {
  zmttest::ManualClockScope clock;
  PipelineRig rig;
  rig.pusher.failNextConnects(1);
  EXPECT_EQ(1015, rig.start());
  EXPECT_EQ(0, rig.pipeline.status());
  EXPECT_EQ(nullptr, rig.pipeline.encoder());
  EXPECT_EQ(nullptr, rig.pipeline.pusher());
  EXPECT_EQ(1u, rig.encoder.count("deleted"));

  ASSERT_EQ(0, rig.start());
  EXPECT_EQ(2, rig.pusher.created.load());
  ASSERT_TRUE(rig.frame(320, 180));
  ASSERT_TRUE(rig.pusher.waitFor("video", 1));
  EXPECT_TRUE(rig.pusher.of("video")[0].key);
}

TEST(MediaLivecastStart, RefusedStarts) {
  struct Case {
    const char* name;
    std::string url;
    int rate;
    int channels;
    int failWidth;
    int expected;
  } cases[] = {
      {"empty url", "", 44100, 1, -1, 1008},
      {"rate the room cannot give", "rtmp://h/live/s", 22050, 1, -1, 1008},
      {"three channels", "rtmp://h/live/s", 44100, 3, -1, 1008},
      {"no channel", "rtmp://h/live/s", 48000, 0, -1, 1008},
      {"encoder refuses", "rtmp://h/live/s", 44100, 1, 320, 1015},
  };
  for (const Case& c : cases) {
    PipelineRig rig;
    rig.encoder.failWidth.store(c.failWidth);
    EXPECT_EQ(c.expected, rig.pipeline.init(c.url, PipelineRig::params(320, 180, c.rate, c.channels), false))
        << c.name;
    EXPECT_EQ(0, rig.pipeline.status()) << c.name;
    EXPECT_EQ(0u, rig.pusher.count("connect")) << c.name;
    EXPECT_EQ(nullptr, rig.pipeline.encoder()) << c.name;
  }
}

// The first stamp is the time since the start; later ones step 1024 samples at
// the set rate, counted in samples; a picture more than 196608 us away from
// the audio clock pulls it to the picture's time.
TEST(MediaLivecastAudio, StampsFollowTheRateAndRealignToTheVideoClock) {
  struct Case {
    int rate;
    int channels;
  } cases[] = {{44100, 1}, {48000, 2}, {16000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    zmttest::ManualClockScope clock;
    zmttest::LogCapture logs;
    PipelineRig rig;
    ASSERT_EQ(0, rig.start(c.rate, c.channels));
    clock.advanceMs(40);
    ToneFeeder tone(&rig.pipeline, c.rate, c.rate / 100);
    tone.feedFrames(13, rig.pusher);
    std::vector<PushedPacket> out = rig.pusher.of("audio");
    ASSERT_EQ(12u, out.size());
    for (size_t k = 0; k < out.size(); ++k) {
      EXPECT_EQ(stampMs(40000, static_cast<int64_t>(k) * 1024, c.rate), out[k].timestamp) << k;
      // The room's mono sound fills every channel.
      EXPECT_EQ(c.channels, adtsChannels(out[k].data)) << k;
    }

    // A picture 100 ms after the last audio stamp leaves the audio clock alone.
    int64_t last = out.back().timestamp;
    clock.advanceMs(last + 100 - 40);
    ASSERT_TRUE(rig.frame(320, 180));
    tone.feedFrames(3, rig.pusher);
    out = rig.pusher.of("audio");
    ASSERT_EQ(15u, out.size());
    EXPECT_EQ(stampMs(40000, 14 * 1024, c.rate), out[14].timestamp);
    EXPECT_EQ(0, logs.count("reset audio pts."));

    // One 400 ms after it takes the audio clock to its own time.
    last = out.back().timestamp;
    const int64_t videoMs = last + 400;
    clock.advanceMs(videoMs - (CRtTimeValue::Time() - 1000000));
    ASSERT_TRUE(rig.frame(320, 180));
    EXPECT_EQ(videoMs, rig.pusher.of("video").back().timestamp);
    EXPECT_EQ(1, logs.count("reset audio pts."));
    tone.feedFrames(3, rig.pusher);
    out = rig.pusher.of("audio");
    ASSERT_EQ(18u, out.size());
    for (int m = 1; m <= 3; ++m) EXPECT_EQ(stampMs(videoMs * 1000, m * 1024, c.rate), out[14 + m].timestamp) << m;
  }
}

TEST(MediaLivecastAudio, MutedSoundIsSilentAacAtTheNormalRateWhateverTheBlockLength) {
  zmttest::ManualClockScope clock;
  PipelineRig rig;
  ASSERT_EQ(0, rig.start(44100, 1));
  ToneFeeder tone(&rig.pipeline, 44100, 441);
  tone.feedFrames(4, rig.pusher);
  const std::vector<PushedPacket> loud = rig.pusher.of("audio");
  ASSERT_EQ(3u, loud.size());
  for (const PushedPacket& p : loud) EXPECT_GT(p.data.size(), 100u);

  EXPECT_TRUE(rig.pipeline.setAudioMute(true));
  EXPECT_TRUE(rig.pipeline.isAudioMuted());
  tone.feedFrames(6, rig.pusher);
  // Longer blocks than the first muted ones.
  ToneFeeder longer(&rig.pipeline, 44100, 1764);
  longer.feedFrames(7, rig.pusher);
  const std::vector<PushedPacket> out = rig.pusher.of("audio");
  ASSERT_EQ(3u + 6u + 7u, out.size());
  // The frame that still holds the tone's last samples aside, all are silence.
  for (size_t k = 5; k < out.size(); ++k) EXPECT_LT(out[k].data.size(), 32u) << k;
  for (size_t k = 1; k < out.size(); ++k) {
    EXPECT_EQ(stampMs(0, static_cast<int64_t>(k) * 1024, 44100), out[k].timestamp) << k;
  }
}

TEST(MediaLivecastAudio, AFullRingDropsWholeBlocksAndLogsEveryFiftyFirst) {
  zmttest::ManualClockScope clock;
  zmttest::LogCapture logs;
  PipelineRig rig;
  ASSERT_EQ(0, rig.start(44100, 1));
  // The encode thread stays inside the encoder, so nothing drains the ring.
  rig.encoder.encodeGate.close();
  rtcbase::I420Buffer picture(320, 180);
  rig.pipeline.RenderFrame(&picture);
  ASSERT_TRUE(zmttest::waitUntil([&] { return rig.encoder.encodeGate.waiting() == 1; }));

  // 20 frames of 2048 bytes hold 23 blocks of 1764; the other 102 go whole.
  std::vector<uint8_t> block = livecasttest::Tone(0, 882, 44100, 1);
  for (int i = 0; i < 125; ++i) rig.pipeline.onAudioData(0, block.data(), static_cast<unsigned>(block.size()));
  EXPECT_EQ(102, rig.pipeline.droppedAudioBlocks());
  EXPECT_EQ(2, logs.count("buffer full, drop audio sample: "));
  EXPECT_EQ(1, logs.count("buffer full, drop audio sample: 51 "));
  EXPECT_EQ(1, logs.count("buffer full, drop audio sample: 102 "));
  rig.encoder.encodeGate.open();
  // What the ring held is encoded: 19 frames, one held back by the encoder.
  EXPECT_TRUE(rig.pusher.waitFor("audio", 18));
}

// 75 frames and 38400 bytes in a window of more than 3072 ms: 74 pictures of
// 512 bytes and the parameter sets (one frame, 512 bytes) of the first. The
// rates are over the window's own length, also when the output that closes
// it comes late.
TEST(MediaLivecastStats, AWindowReportsFramesPerSecondAndKilobits) {
  zmttest::ManualClockScope clock;
  PipelineRig rig;
  rig.encoder.pictureBytes.store(512);
  rig.encoder.spsBytes.store(508);
  rig.encoder.ppsBytes.store(4);
  ASSERT_EQ(0, rig.start());
  for (int n = 0; n < 72; ++n) ASSERT_TRUE(rig.frame(320, 180));
  clock.advanceMs(3072);
  ASSERT_TRUE(rig.frame(320, 180));
  EXPECT_EQ(0u, rig.owner.count("stats"));  // 3072 ms is not past the window
  clock.advanceMs(1);
  ASSERT_TRUE(rig.frame(320, 180));
  ASSERT_TRUE(rig.owner.waitFor("stats", 1));
  const livecasttest::OwnerReport r = rig.owner.of("stats")[0];
  EXPECT_EQ(24, r.a) << "75 in 3.073 s";
  EXPECT_EQ(100, r.b);
  EXPECT_NE(std::this_thread::get_id(), r.thread);
  // The next window starts empty, and nothing closes it before 6146 ms: 76
  // frames of 512 bytes in twice the window's length (75 pictures, the first
  // a key picture more than 3 s after the last one, with parameter sets).
  for (int n = 0; n < 74; ++n) ASSERT_TRUE(rig.frame(320, 180));
  clock.advanceMs(6146);
  ASSERT_TRUE(rig.frame(320, 180));
  ASSERT_TRUE(rig.owner.waitFor("stats", 2));
  EXPECT_EQ(12, rig.owner.of("stats")[1].a) << "76 in 6.146 s";
  EXPECT_EQ(51, rig.owner.of("stats")[1].b) << "38912 bytes in 6.146 s";
}

TEST(MediaLivecastReconnect, PolicyDelays) {
  rtcimp::LivecastReconnectPolicy policy;
  const int expected[] = {0, 500, 1000, 2000, 4000, 8000, -1};
  ASSERT_EQ(6, policy.attempts());
  for (int n = 0; n < 7; ++n) EXPECT_EQ(expected[n], policy.delayMs(n)) << n;
  EXPECT_EQ(-1, policy.delayMs(-1));
}

// Triggers what the pusher's push thread does after a failed send.
void loseConnection(rtcimp::MediaLivecast* pipeline) {
  std::thread push([pipeline] { pipeline->onDisconnect(1001); });
  push.join();
}

TEST(MediaLivecastReconnect, AttemptsFollowTheScheduleAndTheLastFailureEndsThePublication) {
  zmttest::ManualClockScope clock;
  PipelineRig rig;
  ASSERT_EQ(0, rig.start());
  ASSERT_TRUE(rig.frame(320, 180));
  ASSERT_TRUE(rig.pusher.waitFor("video", 1));
  rig.pusher.failNextConnects(6);
  loseConnection(&rig.pipeline);

  // At once: the first attempt, whose failure is reported once, on the encode thread.
  ASSERT_TRUE(rig.pusher.waitFor("connect", 2));
  ASSERT_TRUE(rig.owner.waitFor("error", 1));
  EXPECT_EQ(1001, rig.owner.of("error")[0].a);
  EXPECT_EQ(rig.encoder.of("encode")[0].thread, rig.owner.of("error")[0].thread);
  EXPECT_EQ(1, rig.pipeline.status());

  const int delays[] = {500, 1000, 2000, 4000, 8000};
  size_t connects = 2;
  for (int delay : delays) {
    SCOPED_TRACE(delay);
    // A picture taken after the attempt shows the encode thread has timed
    // the next one (from the failure's end).
    ASSERT_TRUE(rig.frame(320, 180));
    clock.advanceMs(delay - 1);
    // A picture taken by the encode thread shows it passed its reconnection step.
    ASSERT_TRUE(rig.frame(320, 180));
    EXPECT_EQ(connects, rig.pusher.count("connect"));
    EXPECT_EQ(1u, rig.pusher.count("video")) << "output while reconnecting is dropped";
    clock.advanceMs(1);
    ASSERT_TRUE(rig.pusher.waitFor("connect", ++connects));
  }
  ASSERT_TRUE(rig.owner.waitFor("ended", 1));
  EXPECT_EQ(1001, rig.owner.of("ended")[0].a);
  EXPECT_EQ(1u, rig.owner.count("error"));
  EXPECT_EQ(0u, rig.owner.count("stats"));
  EXPECT_EQ(0, rig.pipeline.status());
  EXPECT_GE(rig.pusher.count("disconnect"), 1u);

  // What is left is reaped, and a new start works.
  rig.pipeline.uninit();
  EXPECT_EQ(nullptr, rig.pipeline.pusher());
  ASSERT_EQ(0, rig.start());
  ASSERT_TRUE(rig.frame(320, 180));
  ASSERT_TRUE(rig.pusher.waitFor("video", 2));
}

TEST(MediaLivecastReconnect, ASuccessAsksForAKeyFrameAndReportsTheRecovery) {
  zmttest::ManualClockScope clock;
  PipelineRig rig;
  ASSERT_EQ(0, rig.start());
  ASSERT_TRUE(rig.frame(320, 180));
  ASSERT_TRUE(rig.frame(320, 180));
  ASSERT_TRUE(rig.pusher.waitFor("video", 2));
  EXPECT_FALSE(rig.pusher.of("video")[1].key);

  // A reconnection that works at once reports nothing.
  loseConnection(&rig.pipeline);
  ASSERT_TRUE(rig.pusher.waitFor("connect", 2));
  ASSERT_TRUE(rig.frame(320, 180));
  ASSERT_TRUE(rig.pusher.waitFor("video", 3));
  EXPECT_TRUE(rig.pusher.of("video")[2].key);
  EXPECT_EQ(0u, rig.owner.count("error"));
  EXPECT_EQ(0u, rig.owner.count("recovered"));

  // One that works at the second attempt reports the error, then the recovery.
  rig.pusher.failNextConnects(1);
  loseConnection(&rig.pipeline);
  ASSERT_TRUE(rig.owner.waitFor("error", 1));
  ASSERT_TRUE(rig.frame(320, 180));  // the next attempt is timed
  clock.advanceMs(500);
  ASSERT_TRUE(rig.owner.waitFor("recovered", 1));
  EXPECT_EQ(4u, rig.pusher.count("connect"));
  EXPECT_EQ(3, rig.pipeline.status());
  ASSERT_TRUE(rig.frame(320, 180));
  ASSERT_TRUE(rig.pusher.waitFor("video", 4));
  EXPECT_TRUE(rig.pusher.of("video")[3].key);
}

TEST(MediaLivecastReconnect, UninitWaitsForTheAttemptUnderWayAndItsSuccessChangesNothing) {
  zmttest::ManualClockScope clock;
  PipelineRig rig;
  ASSERT_EQ(0, rig.start());
  rig.pusher.connectGate.close();
  loseConnection(&rig.pipeline);
  ASSERT_TRUE(zmttest::waitUntil([&] { return rig.pusher.connectGate.waiting() == 1; }));

  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    rig.pipeline.uninit();
    returned.store(true);
  });
  ASSERT_TRUE(zmttest::waitUntil([&] { return rig.pipeline.status() == 0; }));
  rig.pusher.connectGate.open();
  stopper.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(0, rig.pipeline.status());
  EXPECT_EQ(nullptr, rig.pipeline.pusher());
  EXPECT_EQ(0u, rig.owner.count("recovered"));
  EXPECT_EQ(0u, rig.owner.count("ended"));
}

// A report on the encode thread may stop the pipeline: it must not wait for itself.
TEST(MediaLivecastReconnect, StoppingFromInsideAReportOnTheEncodeThread) {
  zmttest::ManualClockScope clock;
  PipelineRig rig;
  rig.owner.onError = [&rig] { rig.pipeline.uninit(); };
  ASSERT_EQ(0, rig.start());
  rig.pusher.failNextConnects(1);
  loseConnection(&rig.pipeline);
  ASSERT_TRUE(rig.owner.waitFor("error", 1));
  ASSERT_TRUE(zmttest::waitUntil([&] { return rig.pipeline.status() == 0; }));
  clock.advanceMs(10000);
  rig.pipeline.uninit();
  EXPECT_EQ(2u, rig.pusher.count("connect"));
  EXPECT_EQ(0u, rig.owner.count("ended"));
  ASSERT_EQ(0, rig.start());
}

TEST(MediaLivecastVideo, SizeChangesAreAppliedOnTheEncodeThreadBeforeTheNextPicture) {
  zmttest::ManualClockScope clock;
  PipelineRig rig;
  ASSERT_EQ(0, rig.start(44100, 1, 320, 180));
  ASSERT_TRUE(rig.frame(320, 180));
  std::thread render([&rig] { rig.pipeline.SetSize(640, 360); });
  render.join();
  ASSERT_TRUE(rig.frame(640, 360));
  // A picture of another size than the encoder's, without SetSize.
  ASSERT_TRUE(rig.frame(160, 90));

  const std::vector<EncoderCall> inits = rig.encoder.of("init");
  ASSERT_EQ(3u, inits.size());
  EXPECT_EQ(640, inits[1].width);
  EXPECT_EQ(360, inits[1].height);
  EXPECT_EQ(160, inits[2].width);
  const std::thread::id encodeThread = rig.encoder.of("encode")[0].thread;
  EXPECT_EQ(encodeThread, inits[1].thread);
  EXPECT_EQ(encodeThread, inits[2].thread);
  EXPECT_EQ(0u, rig.encoder.count("refused"));
  EXPECT_EQ(3u, rig.encoder.count("encode"));
}

TEST(MediaLivecastVideo, AnEncoderThatCannotFollowASizeChangeEndsThePublication) {
  zmttest::ManualClockScope clock;
  PipelineRig rig;
  ASSERT_EQ(0, rig.start());
  rig.encoder.failWidth.store(999);
  rig.pipeline.SetSize(999, 100);
  rtcbase::I420Buffer picture(999, 100);
  rig.pipeline.RenderFrame(&picture);
  ASSERT_TRUE(rig.owner.waitFor("ended", 1));
  EXPECT_EQ(1001, rig.owner.of("ended")[0].a);
  EXPECT_EQ(0, rig.pipeline.status());
  rig.pipeline.uninit();
  EXPECT_EQ(nullptr, rig.pipeline.encoder());
}

// Render threads change the size and hand pictures of either size while the
// encode thread works: each picture is encoded at its own size.
TEST(MediaLivecastVideo, SizeChangesRaceTheEncodeThread) {
  zmttest::ManualClockScope clock;
  PipelineRig rig;
  ASSERT_EQ(0, rig.start());
  std::atomic<bool> stop{false};
  std::vector<std::thread> renders;
  for (int t = 0; t < 2; ++t) {
    renders.emplace_back([&rig, &stop, t] {
      const int w = t == 0 ? 320 : 160, h = t == 0 ? 180 : 90;
      rtcbase::I420Buffer picture(w, h);
      while (!stop.load()) {
        rig.pipeline.SetSize(w == 320 ? 160 : 320, h == 180 ? 90 : 180);
        rig.pipeline.RenderFrame(&picture);
        rig.pipeline.SetSize(w, h);
      }
    });
  }
  EXPECT_TRUE(rig.encoder.calls.waitCount(60, [](const EncoderCall& c) { return c.what == "encode"; }, 20000));
  stop.store(true);
  for (std::thread& t : renders) t.join();
  rig.pipeline.uninit();
  EXPECT_EQ(0u, rig.encoder.count("refused"));
}

}  // namespace
