// The whole encode chain against a real RTMP server, read back with ffprobe.
#include <gtest/gtest.h>

#include "chainharness.h"
#include "rtmpserver/flvprobe.h"
#include "rtmpserver/rtmpserver.h"

namespace {

// Pushes ten seconds of synthetic picture and tone through MediaEncImp and RtmpPusher to a test
// RTMP server, then checks the recording. The harness receives the encoder's output and hands it
// to the pusher, while the listener counts disconnects, which must stay at zero. The recording is
// probed only after the queue has drained and the server has stopped.
struct NoReconnect : rtcimp::IRtmpPusher::Listener {
  std::atomic<int> disconnects{0};
  void onDisconnect(int) override { disconnects.fetch_add(1); }
};

TEST(LivecastChain, TenSecondsReachTheServerIntact) {
  zmttest::RtmpServer server;
  std::string error;
  ASSERT_TRUE(server.start(0, &error)) << error;

  NoReconnect listener;
  rtcimp::RtmpPusher pusher(&listener);
  livecasttest::ChainHarness chain(&pusher, 20, 44100);
  rtcimp::MediaEncImp enc(&chain);
  rtcimp::MediaEncParams params;
  params.video = qorin::zmt::CameraCapability(640, 360, 20);
  params.audio = {1, 44100, 96000};
  ASSERT_EQ(0, enc.Init(params, false));
  ASSERT_EQ(0, pusher.connectUrl(server.url("chain")));
  pusher.setBitrateListener(enc.bitrateListener());

  // 200 frames at 20 fps make the 10 s. drain() has to come before disconnect(), or packets still
  // queued could miss the recording.
  chain.feed(&enc, 640, 360, 0, 200);
  ASSERT_TRUE(chain.drain());
  EXPECT_EQ(0u, pusher.failedPackets());
  EXPECT_EQ(0, listener.disconnects.load());
  pusher.disconnect();
  enc.Release();
  server.stop();

  const std::string path = server.recordPath("chain");
  zmttest::ProbeResult probe = zmttest::ProbeMedia(path);
  ASSERT_TRUE(probe.ok) << probe.output;
  const zmttest::ProbedStream* video = probe.stream("video");
  const zmttest::ProbedStream* audio = probe.stream("audio");
  ASSERT_NE(nullptr, video) << probe.output;
  ASSERT_NE(nullptr, audio) << probe.output;
  EXPECT_EQ("h264", video->codecName);
  EXPECT_EQ(640, video->width);
  EXPECT_EQ(360, video->height);
  EXPECT_GE(video->frames, 195);
  EXPECT_LE(video->frames, 200);
  EXPECT_EQ("aac", audio->codecName);
  EXPECT_EQ(44100, audio->sampleRate);
  EXPECT_EQ(1, audio->channels);
  EXPECT_GE(audio->frames, 420);  // 10 s of 1024-sample frames is about 430
  EXPECT_NEAR(10.0, probe.duration, 0.3) << probe.output;

  auto vp = zmttest::ProbePackets(path, "v");
  ASSERT_GE(vp.size(), 195u);
  EXPECT_TRUE(vp.front().key);
  EXPECT_NEAR(0.0, vp.front().dts, 0.001);
  for (size_t i = 1; i < vp.size(); ++i) {
    EXPECT_GT(vp[i].dts, vp[i - 1].dts) << i;
    // 1000 / 20 puts pictures 50 ms apart.
    EXPECT_NEAR(0.05, vp[i].dts - vp[i - 1].dts, 0.0015) << i;
  }
  auto ap = zmttest::ProbePackets(path, "a");
  ASSERT_GE(ap.size(), 420u);
  for (size_t i = 1; i < ap.size(); ++i) EXPECT_GE(ap[i].dts, ap[i - 1].dts) << i;
  // With nothing held back the last picture is at 199 * 50 = 9950 ms and the last audio frame at
  // 429 * 1024 / 44100 s, about 9961 ms.
  EXPECT_NEAR(vp.back().dts, ap.back().dts, 0.1);
}

}  // namespace
