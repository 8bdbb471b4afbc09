// The base layer's H.264 and AAC encoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "livecast/rtmppusher.h"
#include "recorder.h"
#include "synthetic.h"
#include "zmtbase/aacencoder.h"
#include "zmtbase/videoencoder.h"
#include "zmtbase/yuvutil.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Runs synthetic pictures and tones through the H.264 and AAC encoders and checks the bytes that
// come out. For video, Output is registered as the encoder's callback: it splits each encoded
// image into NAL units, checks the framing between them and keeps copies that the tests read once
// encoding is done. InitEncode has to succeed before Encode is accepted. For audio, each encoder
// comes from the factory, is called directly and goes back to the factory at the end.
struct Unit {
  int type;
  Bytes data;
};

struct Output : rtcbase::EncodedImageCallback {
  struct Picture {
    std::vector<Unit> units;
    bool key;
    int64_t timestampNs;
    size_t bytes;
  };
  bool startCodesOk = true;
  // Runs inside Encoded(), so a test can call back into the encoder while it is delivering a
  // picture.
  std::function<void()> onPicture;

  int Encoded(const rtcbase::EncodedImage& image, const rtcbase::CodecSpecificInfo*,
              const rtcbase::FragmentationHeader* frag) override {
    Picture p;
    p.key = image.frameType == rtcbase::kKeyFrame;
    p.timestampNs = image.timestampNs;
    p.bytes = image.length;
    // Fragment offsets point past the 4-byte start code, so the first is 4 and each later one is
    // the end of the previous unit plus 4. Units of 10 and 20 bytes sit at 4 and 18 in a 38-byte
    // image; the loop then ends with 42, and 42 - 4 must equal the image length, so no stray bytes
    // go unnoticed.
    size_t expectedOffset = 4;
    for (size_t i = 0; i < frag->fragmentationVectorSize(); ++i) {
      size_t off = frag->fragmentationOffset[i], len = frag->fragmentationLength[i];
      const uint8_t* sc = image.buffer + off - 4;
      if (off != expectedOffset || sc[0] != 0 || sc[1] != 0 || sc[2] != 0 || sc[3] != 1) startCodesOk = false;
      expectedOffset = off + len + 4;
      // The low five bits of the first byte are the NAL unit type: 0x67 gives 7, a sequence
      // parameter set. The bytes are copied so that they outlive the encoder's buffer.
      p.units.push_back({image.buffer[off] & 0x1F, Bytes(image.buffer + off, image.buffer + off + len)});
    }
    if (expectedOffset - 4 != image.length) startCodesOk = false;
    // Stored before onPicture runs, so count() seen from the hook already includes this picture.
    pictures_.add(p);
    if (onPicture) onPicture();
    return 0;
  }

  std::vector<Picture> pictures() const { return pictures_.all(); }
  size_t count() const { return pictures_.size(); }

 private:
  zmttest::Recorder<Picture> pictures_;
};

// Start and target bitrate are both kbps, within the fixed limits 30 and 3200. The key frame
// interval of 3000 is far longer than any run here, which leaves the first picture and explicit
// requests as the expected key frames.
rtcbase::VideoCodec settings(int w, int h, unsigned kbps, unsigned fps) {
  rtcbase::VideoCodec c;
  c.codecType = rtcbase::kVideoCodecH264;
  c.width = w;
  c.height = h;
  c.startBitrate = kbps;
  c.targetBitrate = kbps;
  c.maxBitrate = 3200;
  c.minBitrate = 30;
  c.maxFramerate = fps;
  c.H264.profile = rtcbase::kH264ProfileMain;
  c.H264.keyFrameInterval = 3000;
  c.qpMax = 56;
  return c;
}

// Counts coded slices, type 1 (non-IDR) and type 5 (IDR); parameter sets and other units don't
// count.
int slices(const Output::Picture& p) {
  int n = 0;
  for (const Unit& u : p.units)
    if (u.type == 1 || u.type == 5) ++n;
  return n;
}

// Odd sizes show that chroma rounds up: 641x361 has chroma planes of 321x181, so the planes take
// 231401 + 2 * 58101 = 347603 bytes with no padding between them.
TEST(I420Buffer, PacksPlanesAndCopies) {
  rtcbase::I420Buffer f(641, 361);
  EXPECT_EQ(qorin::zmt::IVideoFrame::SizeOf(641, 361), f.byteSize());
  EXPECT_EQ(321u, f.GetUPitch());
  EXPECT_EQ(f.GetYPlane() + 641 * 361, f.GetUPlane());
  EXPECT_EQ(f.GetUPlane() + 321 * 181, f.GetVPlane());
  f.MutableVPlane()[5] = 77;
  f.SetTimeStamp(123);
  std::unique_ptr<qorin::zmt::IVideoFrame> copy(f.Copy());
  EXPECT_EQ(641u, copy->GetWidth());
  EXPECT_EQ(123, copy->GetTimeStamp());
  EXPECT_EQ(77, copy->GetVPlane()[5]);
  EXPECT_NE(f.GetYPlane(), copy->GetYPlane());
}

TEST(H264Encoder, OnlyH264IsMade) {
  EXPECT_EQ(nullptr, rtcbase::Base_CreateVideoEncoder(rtcbase::kVideoCodecVP8, false));
  std::unique_ptr<rtcbase::VideoEncoder> enc(rtcbase::Base_CreateVideoEncoder(rtcbase::kVideoCodecH264, true));
  EXPECT_NE(nullptr, enc);
  rtcbase::I420Buffer frame(64, 64);
  EXPECT_LT(enc->Encode(frame, false), 0);  // not initialised
  EXPECT_EQ(1005, rtcbase::Util_EncodeYuv(nullptr, &frame, false));
}

TEST(H264Encoder, AnnexBOneSlicePerPictureInOrder) {
  std::unique_ptr<rtcbase::VideoEncoder> enc(rtcbase::Base_CreateVideoEncoder(rtcbase::kVideoCodecH264, false));
  Output out;
  auto s = settings(320, 240, 400, 20);
  ASSERT_EQ(0, enc->InitEncode(&s, 2, 1440));
  ASSERT_EQ(0, enc->RegisterEncodeCompleteCallback(&out));
  rtcbase::I420Buffer frame(320, 240);
  rtcbase::I420Buffer wrong(160, 120);
  // A frame whose size differs from the configured one is refused, and the encoder must still work
  // for the loop below.
  EXPECT_LT(enc->Encode(wrong, false), 0);
  for (int n = 0; n < 40; ++n) {
    livecasttest::FillPicture(&frame, n, 20);
    ASSERT_EQ(0, rtcbase::Util_EncodeYuv(enc.get(), &frame, n == 0 || n == 25));
  }
  EXPECT_TRUE(out.startCodesOk);
  const std::vector<Output::Picture> pictures = out.pictures();
  // Up to two of the 40 inputs may yield no picture, so the checks below find pictures by
  // timestamp rather than by index.
  ASSERT_GE(pictures.size(), 38u);
  // First picture: parameter sets and an IDR slice.
  const auto& first = pictures[0];
  EXPECT_TRUE(first.key);
  std::vector<int> types;
  for (const Unit& u : first.units) types.push_back(u.type);
  EXPECT_NE(std::find(types.begin(), types.end(), 7), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), 8), types.end());
  EXPECT_EQ(5, types.back());
  // Starts below zero because the first picture may carry timestamp 0.
  int64_t last = -1;
  for (size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_EQ(1, slices(pictures[i])) << i;
    // No B-frames: pictures leave in capture order.
    EXPECT_GT(pictures[i].timestampNs, last) << i;
    last = pictures[i].timestampNs;
  }
  // The forced key frame at input 25 is an IDR with parameter sets again.
  bool found = false;
  for (const auto& p : pictures) {
    // Input 25 at 20 fps is stamped 1.25 s, or 1250000000 ns. The found flag makes the test fail
    // if that picture was dropped instead of passing without checking it.
    if (p.timestampNs == 25LL * 1000000000 / 20) {
      found = true;
      EXPECT_TRUE(p.key);
      EXPECT_EQ(7, p.units.front().type);
      EXPECT_EQ(5, p.units.back().type);
    } else if (p.timestampNs != 0) {
      EXPECT_FALSE(p.key);
    }
  }
  EXPECT_TRUE(found);
}

TEST(H264Encoder, SetRatesFromInsideTheCallbackChangesTheBitrate) {
  std::unique_ptr<rtcbase::VideoEncoder> enc(rtcbase::Base_CreateVideoEncoder(rtcbase::kVideoCodecH264, false));
  Output out;
  auto s = settings(320, 240, 100, 20);
  ASSERT_EQ(0, enc->InitEncode(&s, 1, 1440));
  enc->RegisterEncodeCompleteCallback(&out);
  // Fires once, as the 60th picture (index 59) is delivered, so index 60 is the first that can use
  // the new rate. SetRates must neither fail nor block when called from within the callback.
  out.onPicture = [&] {
    if (out.count() == 60) {
      EXPECT_EQ(0, enc->SetRates(2000, 20));
    }
  };
  rtcbase::I420Buffer frame(320, 240);
  for (int n = 0; n < 120; ++n) {
    livecasttest::FillNoise(&frame, static_cast<uint32_t>(n));  // the rate limits the size
    ASSERT_EQ(0, enc->Encode(frame, false));
  }
  const std::vector<Output::Picture> pictures = out.pictures();
  ASSERT_EQ(120u, pictures.size());
  size_t low = 0, high = 0;
  // Compares 30 pictures from each side of the change, leaving out the 30 after the start and
  // after the switch so that rate control can settle. The target grows 20 times, from 100 to 2000;
  // more than 3 times the bytes is enough to pass.
  for (size_t i = 30; i < 60; ++i) low += pictures[i].bytes;
  for (size_t i = 90; i < 120; ++i) high += pictures[i].bytes;
  EXPECT_GT(high, low * 3) << "low=" << low << " high=" << high;
  EXPECT_LT(enc->SetRates(0, 20), 0);
}

TEST(H264Encoder, ReinitKeepsCallbackAndStartsWithKeyFrame) {
  std::unique_ptr<rtcbase::VideoEncoder> enc(rtcbase::Base_CreateVideoEncoder(rtcbase::kVideoCodecH264, false));
  Output out;
  auto s = settings(320, 240, 300, 20);
  ASSERT_EQ(0, enc->InitEncode(&s, 1, 1440));
  enc->RegisterEncodeCompleteCallback(&out);
  rtcbase::I420Buffer small(320, 240);
  for (int n = 0; n < 5; ++n) enc->Encode(small, false);
  auto s2 = settings(640, 360, 600, 20);
  // Initialised again without Release() and without registering the callback anew: the next
  // picture must still reach out, and be a key frame since the size changed.
  ASSERT_EQ(0, enc->InitEncode(&s2, 1, 1440));
  size_t before = out.count();
  rtcbase::I420Buffer big(640, 360);
  ASSERT_EQ(0, enc->Encode(big, false));
  ASSERT_EQ(before + 1, out.count());
  EXPECT_TRUE(out.pictures().back().key);
  EXPECT_EQ(0, enc->Release());
  EXPECT_LT(enc->Encode(big, false), 0);
}

TEST(AacEncoder, ReportsFrameSizesAndConfig) {
  struct Row {
    int rate, channels;
    uint8_t asc0, asc1;
  };
  // The two config bytes pack 5 bits of object type, 4 of rate index and 4 of channels. AAC-LC (2)
  // at 44100 (index 4) in mono is 00010 0100 0001 000, which is 0x12 0x08.
  for (Row r : {Row{44100, 1, 0x12, 0x08}, Row{44100, 2, 0x12, 0x10}, Row{48000, 2, 0x11, 0x90},
                Row{16000, 1, 0x14, 0x08}}) {
    rtcbase::AudioEncoder* enc = rtcbase::AACCodecFactory::CreateEncoder(r.rate, r.channels, 64000);
    ASSERT_NE(nullptr, enc) << r.rate;
    EXPECT_EQ(1024, enc->GetInputSamples());
    // A 7-byte ADTS header plus at most 768 bytes per channel: 775 for mono, 1543 for stereo.
    EXPECT_EQ(7 + 768 * r.channels, enc->GetMaxEncodedBytes());
    EXPECT_EQ(r.rate, enc->GetSampleRate());
    uint8_t asc[2];
    ASSERT_EQ(2, enc->GetAudioSpecificConfig(asc, 2));
    EXPECT_EQ(r.asc0, asc[0]) << r.rate;
    EXPECT_EQ(r.asc1, asc[1]) << r.rate;
    Bytes out(enc->GetMaxEncodedBytes());
    int frames = 0;
    for (int i = 0; i < 10; ++i) {
      Bytes pcm = livecasttest::Tone(i * 1024, 1024, r.rate, r.channels);
      int n = enc->Encode(0, pcm.data(), 1024, static_cast<int>(out.size()), out.data());
      // Zero is valid and means the encoder took the input but has no frame ready yet, hence at
      // least 8 frames from 10 inputs below.
      ASSERT_GE(n, 0);
      if (n > 0) {
        ++frames;
        // The pusher derives the same configuration from each frame's ADTS header.
        uint8_t fromAdts[2];
        ASSERT_TRUE(rtcimp::flv::AudioSpecificConfigFromAdts(out.data(), static_cast<size_t>(n), fromAdts));
        EXPECT_EQ(asc[0], fromAdts[0]);
        EXPECT_EQ(asc[1], fromAdts[1]);
      }
    }
    EXPECT_GE(frames, 8);
    // Input must be exactly one frame of 1024 samples per channel; a count of 1000 is refused.
    EXPECT_LT(enc->Encode(0, out.data(), 1000, static_cast<int>(out.size()), out.data()), 0);
    rtcbase::AACCodecFactory::DestroyeEncoder(enc);
  }
}

TEST(AacEncoder, UnsupportedFormatsAreRefused) {
  EXPECT_EQ(nullptr, rtcbase::AACCodecFactory::CreateEncoder(12345, 1, 64000));
  EXPECT_EQ(nullptr, rtcbase::AACCodecFactory::CreateEncoder(44100, 0, 64000));
  EXPECT_EQ(nullptr, rtcbase::AACCodecFactory::CreateEncoder(44100, 3, 64000));
  EXPECT_EQ(nullptr, rtcbase::AACCodecFactory::CreateEncoder(44100, 1, 0));
  // Inst is local to this test, so the one-argument CreateEncoder has to be a template that
  // accepts any type with suitable fields.
  struct Inst {
    int frequency = 48000;
    int channels = 2;
    int rate = 96000;
  } inst;
  rtcbase::AudioEncoder* enc = rtcbase::AACCodecFactory::CreateEncoder(inst);
  ASSERT_NE(nullptr, enc);
  EXPECT_EQ(48000, enc->GetSampleRate());
  rtcbase::AACCodecFactory::DestroyeEncoder(enc);
}

}  // namespace
