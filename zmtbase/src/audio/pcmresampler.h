#pragma once
// Mono 16-bit PCM from one sample rate to another, over libswresample.
#include <cstddef>
#include <cstdint>
#include <vector>

struct SwrContext;

namespace rtcbase {

class PcmResampler {
 public:
  // Rates in Hz. Equal rates pass the samples through.
  PcmResampler(int inRate, int outRate);
  ~PcmResampler();
  PcmResampler(const PcmResampler&) = delete;
  PcmResampler& operator=(const PcmResampler&) = delete;

  bool ok() const { return inRate_ > 0 && (inRate_ == outRate_ || swr_ != nullptr); }
  int inRate() const { return inRate_; }
  int outRate() const { return outRate_; }

  // Converts samples and replaces *out with what is ready (the filter holds a
  // few samples back, so counts vary around samples * outRate / inRate).
  // False when the conversion failed.
  bool process(const int16_t* in, size_t samples, std::vector<int16_t>* out);

 private:
  int inRate_;
  int outRate_;
  SwrContext* swr_ = nullptr;
};

}  // namespace rtcbase
