#pragma once
// PCM to 16-bit mono at a chosen rate, on libswresample.
#include <cstdint>
#include <vector>

struct SwrContext;

namespace rtcbase {

class AudioResampler {
 public:
  AudioResampler() = default;
  ~AudioResampler();
  AudioResampler(const AudioResampler&) = delete;
  AudioResampler& operator=(const AudioResampler&) = delete;

  // Interleaved 16-bit input of frames samples per channel; the output is
  // appended to out. The context follows changes of the input format.
  bool ConvertS16(const int16_t* in, int frames, int inRate, int inChannels, int outRate, std::vector<int16_t>* out);
  // Planar or packed input in any libavutil sample format (AVSampleFormat).
  bool Convert(const uint8_t* const* in, int frames, int inRate, int inChannels, int inFormat, int outRate,
               std::vector<int16_t>* out);

 private:
  bool prepare(int inRate, int inChannels, int inFormat, int outRate);
  SwrContext* ctx_ = nullptr;
  int inRate_ = 0;
  int inChannels_ = 0;
  int inFormat_ = -1;
  int outRate_ = 0;
};

}  // namespace rtcbase
