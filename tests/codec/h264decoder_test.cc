// H.264 decoding: pictures come back at their size with their capture time;
// damage makes the decoder wait for a key frame and say so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "codec/h264decoder.h"
#include "codec_support.h"
#include "logcapture.h"

namespace {

using rtcbase::H264Decoder;

double meanAbsDiff(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(n);
}

TEST(H264Decoder, DecodesEachPictureAtItsSizeWithItsCaptureTime) {
  codectest::PictureSource source(320, 240);
  ASSERT_TRUE(source.ok());
  H264Decoder decoder;
  ASSERT_TRUE(decoder.ok());
  for (int i = 0; i < 30; ++i) {
    auto pic = source.next();
    ASSERT_FALSE(pic.data.empty());
    EXPECT_EQ(i == 0, pic.key);
    std::shared_ptr<const rtcbase::I420Buffer> out;
    const int64_t capture = 5000000000LL + i * 40000000LL;
    ASSERT_EQ(H264Decoder::kDecoded, decoder.decode(pic.data.data(), pic.data.size(), capture, &out)) << i;
    ASSERT_TRUE(out);
    EXPECT_EQ(320u, out->GetWidth());
    EXPECT_EQ(240u, out->GetHeight());
    EXPECT_EQ(capture, out->GetTimeStamp());
    // Close to what went into the encoder.
    const auto& in = source.lastInput();
    const rtcbase::I420Buffer packed(*out);  // the decoder's rows may be padded
    EXPECT_LT(meanAbsDiff(in.GetYPlane(), packed.GetYPlane(), 320 * 240), 6.0) << i;
  }
  EXPECT_EQ(0u, decoder.errors());
}

TEST(H264Decoder, AFreshDecoderWaitsForAKeyFrame) {
  codectest::PictureSource source(160, 120);
  auto key = source.next();
  auto delta = source.next();
  ASSERT_FALSE(delta.key);
  H264Decoder decoder;
  std::shared_ptr<const rtcbase::I420Buffer> out;
  EXPECT_EQ(H264Decoder::kWaitingForKeyFrame, decoder.decode(delta.data.data(), delta.data.size(), 1, &out));
  EXPECT_FALSE(out);
  EXPECT_TRUE(decoder.waitingForKeyFrame());
  EXPECT_EQ(H264Decoder::kDecoded, decoder.decode(key.data.data(), key.data.size(), 2, &out));
  EXPECT_FALSE(decoder.waitingForKeyFrame());
  EXPECT_EQ(H264Decoder::kDecoded, decoder.decode(delta.data.data(), delta.data.size(), 3, &out));
  EXPECT_TRUE(H264Decoder::ContainsIdr(key.data.data(), key.data.size()));
  EXPECT_FALSE(H264Decoder::ContainsIdr(delta.data.data(), delta.data.size()));
}

// A damaged picture is an error; the decoder then refuses pictures until a key
// frame, says so once in the log, and decodes again from the key frame.
TEST(H264Decoder, AnErrorWaitsForTheNextKeyFrame) {
  zmttest::LogCapture log;
  codectest::PictureSource source(320, 240);
  H264Decoder decoder;
  std::shared_ptr<const rtcbase::I420Buffer> out;
  auto key = source.next();
  ASSERT_EQ(H264Decoder::kDecoded, decoder.decode(key.data.data(), key.data.size(), 1, &out));

  // The slice data of a delta picture replaced by noise.
  auto bad = source.next();
  ASSERT_GT(bad.data.size(), 12u);
  std::mt19937 rng(7);
  for (size_t i = 6; i < bad.data.size(); ++i) bad.data[i] = static_cast<uint8_t>(rng() | 0x01);
  EXPECT_EQ(H264Decoder::kError, decoder.decode(bad.data.data(), bad.data.size(), 2, &out));
  EXPECT_FALSE(out);
  EXPECT_TRUE(decoder.waitingForKeyFrame());
  EXPECT_EQ(1u, decoder.errors());
  for (int i = 0; i < 3; ++i) {
    auto delta = source.next();
    EXPECT_EQ(H264Decoder::kWaitingForKeyFrame, decoder.decode(delta.data.data(), delta.data.size(), 3, &out));
  }
  auto again = source.next(true);
  ASSERT_TRUE(again.key);
  EXPECT_EQ(H264Decoder::kDecoded, decoder.decode(again.data.data(), again.data.size(), 4, &out));
  ASSERT_TRUE(out);
  EXPECT_EQ(1, log.count("waiting for a key frame"));
}

// Bytes that are no H.264 never crash the decoder (AddressSanitizer watches).
TEST(H264Decoder, GarbageIsRefusedWithoutHarm) {
  codectest::PictureSource source(160, 120);
  auto key = source.next();
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    H264Decoder decoder;
    std::shared_ptr<const rtcbase::I420Buffer> out;
    std::vector<uint8_t> junk;
    switch (round % 3) {
      case 0:  // noise after an IDR start
        junk = {0, 0, 0, 1, 0x65};
        for (int i = 0; i < 64; ++i) junk.push_back(static_cast<uint8_t>(rng()));
        break;
      case 1:  // a key frame cut short
        junk.assign(key.data.begin(), key.data.begin() + static_cast<std::ptrdiff_t>(rng() % key.data.size()));
        break;
      default:  // a key frame with flipped bits
        junk = key.data;
        for (int i = 0; i < 8; ++i) junk[rng() % junk.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
    }
    H264Decoder::Result r = decoder.decode(junk.data(), junk.size(), round, &out);
    EXPECT_TRUE(r == H264Decoder::kDecoded || r == H264Decoder::kNoPicture || r == H264Decoder::kError ||
                r == H264Decoder::kWaitingForKeyFrame);
    if (out) {
      EXPECT_EQ(160u, out->GetWidth());
    }
  }
  H264Decoder decoder;
  std::shared_ptr<const rtcbase::I420Buffer> out;
  EXPECT_EQ(H264Decoder::kError, decoder.decode(nullptr, 0, 0, &out));
}

}  // namespace
