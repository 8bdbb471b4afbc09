// Opus, resampling, the jitter buffer and level measure.
#include <gtest/gtest.h>

#include "audio/jitterbuffer.h"
#include "capture/audioresampler.h"
#include "audio/playoutmixer.h"
#include "codec/opuscodec.h"
#include "codec_support.h"

namespace {

using codectest::Sine;
using codectest::ToneShare;

TEST(Opus, ATwentyMillisecondToneSurvivesEncodingAndDecoding) {
  auto enc = rtcbase::OpusAudioEncoder::Create();
  auto dec = rtcbase::OpusAudioDecoder::Create();
  ASSERT_TRUE(enc && dec);
  std::vector<int16_t> decoded;
  for (int i = 0; i < 50; ++i) {
    auto pcm = Sine(440, 48000, i * 960, 960);
    uint8_t packet[rtcbase::kOpusMaxPacketBytes];
    int n = enc->encode(pcm.data(), packet, sizeof(packet));
    ASSERT_GT(n, 0);
    ASSERT_LE(n, 400);  // about 32 kbit/s
    std::vector<int16_t> out(960);
    ASSERT_EQ(960, dec->decode(packet, static_cast<size_t>(n), out.data()));
    if (i >= 10) decoded.insert(decoded.end(), out.begin(), out.end());
  }
  EXPECT_GT(ToneShare(decoded, 440, 48000), 0.9);
  EXPECT_NEAR(8192.0 / std::sqrt(2.0), codectest::Rms(decoded), 1500.0);

  std::vector<int16_t> made(960);
  EXPECT_EQ(960, dec->conceal(made.data()));
}

TEST(Opus, PacketsThatAreNoTwentyMillisecondOpusAreRefused) {
  auto dec = rtcbase::OpusAudioDecoder::Create();
  std::vector<int16_t> out(960);
  // TOC of 40 ms (SILK narrowband, one frame) and of two 60 ms frames.
  const uint8_t longFrame[] = {0x10, 0xAA, 0xBB, 0xCC};
  const uint8_t twoLong[] = {0x19, 0x01, 0x02, 0x03, 0x04};
  EXPECT_LT(dec->decode(longFrame, sizeof(longFrame), out.data()), 0);
  EXPECT_LT(dec->decode(twoLong, sizeof(twoLong), out.data()), 0);
  EXPECT_LT(dec->decode(nullptr, 0, out.data()), 0);
  const uint8_t code3[] = {0x03};  // code 3 without its frame count
  EXPECT_LT(dec->decode(code3, sizeof(code3), out.data()), 0);
}

class ResamplerRate : public ::testing::TestWithParam<int> {};

TEST_P(ResamplerRate, KeepsTheToneAndTheRate) {
  const int rate = GetParam();
  rtcbase::AudioResampler r;
  std::vector<int16_t> all;
  for (int i = 0; i < 50; ++i) {
    auto in = Sine(1000, 48000, i * 960, 960);
    ASSERT_TRUE(r.ConvertS16(in.data(), static_cast<int>(in.size()), 48000, 1, rate, &all));
  }
  // One second in, one second out, less what the filter still holds.
  EXPECT_LE(all.size(), static_cast<size_t>(rate));
  EXPECT_GE(all.size(), static_cast<size_t>(rate) - 64);
  std::vector<int16_t> tail(all.begin() + rate / 10, all.end());
  EXPECT_GT(ToneShare(tail, 1000, rate), 0.95);
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerRate, ::testing::Values(16000, 44100, 48000));

TEST(Resampler, UnusableRatesAreRefused) {
  rtcbase::AudioResampler r;
  std::vector<int16_t> out;
  int16_t s[4] = {};
  EXPECT_FALSE(r.ConvertS16(s, 4, 0, 1, 16000, &out));
  EXPECT_FALSE(r.ConvertS16(s, 4, 48000, 1, -1, &out));
  EXPECT_FALSE(r.ConvertS16(s, 4, 48000, 9, 16000, &out));
  EXPECT_TRUE(out.empty());
}

// ---- jitter buffer ----

using rtcbase::JitterBuffer;

// Steps as letters: P<seq> a packet, L lost, E empty.
std::string play(JitterBuffer& jb, int steps) {
  std::string out;
  for (int i = 0; i < steps; ++i) {
    JitterBuffer::Packet p;
    switch (jb.pop(&p)) {
      case JitterBuffer::kPacket:
        out += "P" + std::to_string(p.sequence) + " ";
        break;
      case JitterBuffer::kLost:
        out += "L ";
        break;
      case JitterBuffer::kEmpty:
        out += "E ";
        break;
    }
  }
  return out;
}

void insert(JitterBuffer& jb, std::initializer_list<uint32_t> seqs) {
  for (uint32_t s : seqs) {
    uint8_t b = static_cast<uint8_t>(s);
    jb.insert(s, s * 20000000LL, &b, 1);
  }
}

TEST(JitterBuffer, PlaysInOrderAfterGatheringItsTarget) {
  struct Row {
    const char* name;
    std::vector<uint32_t> in;
    int steps;
    const char* out;
  };
  const Row rows[] = {
      {"in order", {10, 11, 12, 13}, 5, "P10 P11 P12 P13 E "},
      {"reordered", {12, 10, 11, 13}, 4, "P10 P11 P12 P13 "},
      {"a loss is concealed", {10, 11, 13, 14}, 5, "P10 P11 L P13 P14 "},
      {"duplicates play once", {10, 10, 11, 11, 12}, 4, "P10 P11 P12 E "},
      {"too few: gathering", {10, 11}, 3, "E E E "},
      {"across the wrap", {0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1}, 4, "P4294967294 P4294967295 P0 P1 "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    JitterBuffer jb(3, 50);
    for (uint32_t s : r.in) insert(jb, {s});
    EXPECT_EQ(r.out, play(jb, r.steps));
  }
}

TEST(JitterBuffer, LateAndOverflowingPacketsAreCounted) {
  JitterBuffer jb(3, 8);
  insert(jb, {1, 2, 3});
  EXPECT_EQ("P1 P2 ", play(jb, 2));
  insert(jb, {1});  // played already
  EXPECT_EQ(1u, jb.stats().late);
  insert(jb, {4, 5, 6, 7, 8, 9, 10, 11});
  // Beyond the cap the oldest went; the backlog is trimmed to twice the target.
  EXPECT_LE(jb.size(), 8u);
  std::string out = play(jb, 1);
  EXPECT_EQ("P6 ", out);
  EXPECT_GE(jb.stats().overflow, 3u);
}

TEST(JitterBuffer, AnUnderrunGathersAgainWithAHigherTarget) {
  JitterBuffer jb(2, 50);
  insert(jb, {1, 2});
  EXPECT_EQ("P1 P2 E ", play(jb, 3));
  EXPECT_EQ(1u, jb.stats().underruns);
  EXPECT_EQ(3u, jb.target());
  insert(jb, {3, 4});
  EXPECT_EQ("E ", play(jb, 1));
  insert(jb, {5});
  EXPECT_EQ("P3 P4 P5 ", play(jb, 3));
}

// A steady sender: one packet arrives before each playout step, except
// during hold-ups of the network, after which the held packets come at once.
// The buffer's level (packets waiting after a step) is its added delay.
class SteadySender {
 public:
  explicit SteadySender(JitterBuffer& jb) : jb_(jb) {}
  // Steps with one arrival each; the level after the last.
  size_t run(int steps) {
    for (int i = 0; i < steps; ++i) {
      insert(jb_, {next_++});
      play(jb_, 1);
    }
    return jb_.size();
  }
  // The network holds packets for the given steps, then delivers them together.
  void holdUp(int steps) {
    play(jb_, steps);
    for (int i = 0; i < steps; ++i) insert(jb_, {next_++});
  }

 private:
  JitterBuffer& jb_;
  uint32_t next_ = 1;
};

TEST(JitterBuffer, TheDelayComesBackDownOnceTheNetworkIsSteady) {
  struct Row {
    const char* name;
    std::vector<int> holdUps;  // steps of each hold-up, one steady second apart
  };
  const Row rows[] = {
      {"one hold-up of 60 ms", {3}},
      {"one hold-up of 100 ms", {5}},
      {"three hold-ups of 80 ms", {4, 4, 4}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    JitterBuffer jb(2, 50);
    SteadySender sender(jb);
    const size_t before = sender.run(5 * JitterBuffer::kTrimSteps);
    EXPECT_LE(before, 2u);
    size_t highest = 0;
    for (int steps : r.holdUps) {
      sender.holdUp(steps);
      highest = std::max(highest, sender.run(1));
      sender.run(JitterBuffer::kTrimSteps - 1);
    }
    // The hold-ups added delay and raised the target ...
    EXPECT_GT(highest, before);
    EXPECT_GT(jb.target(), 2u);
    EXPECT_GE(jb.stats().underruns, r.holdUps.size());
    // ... and within seconds of steady flow both are back where they were,
    // without a further underrun and without a packet lost on the way.
    const uint64_t underruns = jb.stats().underruns, lost = jb.stats().lost;
    const size_t after = sender.run(static_cast<int>(r.holdUps.size() + 4) * JitterBuffer::kCalmSteps);
    EXPECT_EQ(2u, jb.target());
    EXPECT_EQ(before, after);
    EXPECT_EQ(underruns, jb.stats().underruns);
    EXPECT_EQ(lost, jb.stats().lost);
  }
}

TEST(JitterBuffer, TheTargetStaysUpWhileTheNetworkIsNotCalm) {
  JitterBuffer jb(2, 50);
  SteadySender sender(jb);
  sender.run(JitterBuffer::kTrimSteps);
  // A hold-up of 80 ms every two seconds: the target grows until the buffer
  // rides them out, and stays up.
  for (int i = 0; i < 8; ++i) {
    sender.holdUp(4);
    sender.run(2 * JitterBuffer::kTrimSteps);
    EXPECT_GT(jb.target(), 2u) << "after hold-up " << i;
    EXPECT_LE(jb.target(), JitterBuffer::kMaxTarget);
  }
  // Most hold-ups came without an underrun.
  EXPECT_LE(jb.stats().underruns, 4u);
}

TEST(JitterBuffer, ASenderThatStartsOverIsFollowed) {
  JitterBuffer jb(2, 10);
  insert(jb, {100, 101});
  EXPECT_EQ("P100 ", play(jb, 1));
  insert(jb, {5000, 5001});
  EXPECT_EQ("P5000 P5001 ", play(jb, 2));
}

TEST(AudioLevel, StepsOfSixDecibels) {
  struct Row {
    double peak;
    int level;
  };
  const Row rows[] = {{0, 0}, {40, 0}, {100, 1}, {2000, 5}, {8192, 7}, {32767, 7}};
  for (const Row& r : rows) {
    auto s = Sine(440, 48000, 0, 4800, r.peak);
    EXPECT_EQ(r.level, rtcbase::AudioLevelOf(s.data(), s.size())) << r.peak;
  }
}

}  // namespace
