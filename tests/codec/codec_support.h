#pragma once
// Helpers of the codec and audio tests: H.264 from the base layer's encoder,
// tones and their measure.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "../livecast/synthetic.h"
#include "zmtbase/videoencoder.h"

namespace codectest {

struct EncodedPicture {
  std::vector<uint8_t> data;
  bool key = false;
  int64_t timestampNs = 0;
};

// Encodes pictures of the moving test pattern with the landed x264 encoder.
class PictureSource : public rtcbase::EncodedImageCallback {
 public:
  PictureSource(int width, int height, int fps = 25, int keyInterval = 50)
      : fps_(fps), frame_(width, height), encoder_(rtcbase::Base_CreateVideoEncoder(rtcbase::kVideoCodecH264, false)) {
    rtcbase::VideoCodec codec;
    codec.codecType = rtcbase::kVideoCodecH264;
    codec.width = width;
    codec.height = height;
    codec.startBitrate = 600;
    codec.maxFramerate = static_cast<unsigned>(fps);
    codec.H264.keyFrameInterval = keyInterval;
    encoder_->RegisterEncodeCompleteCallback(this);
    ok_ = encoder_->InitEncode(&codec, 1, 0) == 0;
  }
  bool ok() const { return ok_; }

  // The next picture (n counts from 0), forced to be a key frame when asked.
  EncodedPicture next(bool key = false) {
    livecasttest::FillPicture(&frame_, n_++, fps_);
    got_ = EncodedPicture();
    encoder_->Encode(frame_, key);
    return got_;
  }
  const rtcbase::I420Buffer& lastInput() const { return frame_; }

  int Encoded(const rtcbase::EncodedImage& image, const rtcbase::CodecSpecificInfo*,
              const rtcbase::FragmentationHeader*) override {
    got_.data.assign(image.buffer, image.buffer + image.length);
    got_.key = image.frameType == rtcbase::kKeyFrame;
    got_.timestampNs = image.timestampNs;
    return 0;
  }

 private:
  int fps_;
  int n_ = 0;
  rtcbase::I420Buffer frame_;
  std::unique_ptr<rtcbase::VideoEncoder> encoder_;
  bool ok_ = false;
  EncodedPicture got_;
};

// count samples of a sine at -12 dBFS peak, continuing from sample first.
inline std::vector<int16_t> Sine(double hz, int rate, int64_t first, size_t count, double peak = 8192.0) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i)
    out[i] = static_cast<int16_t>(std::lround(peak * std::sin(2.0 * M_PI * hz * static_cast<double>(first + static_cast<int64_t>(i)) / rate)));
  return out;
}

// The share of the block's energy at hz (Goertzel), 0..1 for a pure tone.
inline double ToneShare(const std::vector<int16_t>& s, double hz, int rate) {
  if (s.empty()) return 0;
  const double w = 2.0 * M_PI * hz / rate;
  const double c = 2.0 * std::cos(w);
  double q1 = 0, q2 = 0, energy = 0;
  for (int16_t v : s) {
    double q0 = c * q1 - q2 + v;
    q2 = q1;
    q1 = q0;
    energy += static_cast<double>(v) * v;
  }
  const double power = q1 * q1 + q2 * q2 - c * q1 * q2;
  if (energy <= 0) return 0;
  return 2.0 * power / (static_cast<double>(s.size()) * energy);
}

inline double Rms(const std::vector<int16_t>& s) {
  if (s.empty()) return 0;
  double e = 0;
  for (int16_t v : s) e += static_cast<double>(v) * v;
  return std::sqrt(e / static_cast<double>(s.size()));
}

}  // namespace codectest
