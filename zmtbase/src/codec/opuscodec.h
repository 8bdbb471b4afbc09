#pragma once
// Opus over libopus as the media connection carries it: 48 kHz, one channel,
// 20 ms per packet.
#include <cstddef>
#include <cstdint>
#include <memory>

struct OpusEncoder;
struct OpusDecoder;

namespace rtcbase {

constexpr int kOpusSampleRate = 48000;
constexpr int kOpusChannels = 1;
constexpr int kOpusFrameSamples = 960;  // 20 ms
// Enough for any packet of one 20 ms frame.
constexpr int kOpusMaxPacketBytes = 1500;

class OpusAudioEncoder {
 public:
  // bitrate in bit/s; null when libopus refuses the settings.
  static std::unique_ptr<OpusAudioEncoder> Create(int bitrate = 32000);
  ~OpusAudioEncoder();
  OpusAudioEncoder(const OpusAudioEncoder&) = delete;
  OpusAudioEncoder& operator=(const OpusAudioEncoder&) = delete;

  // pcm: kOpusFrameSamples samples. The packet's length, or negative on error.
  int encode(const int16_t* pcm, uint8_t* out, int capacity);

 private:
  explicit OpusAudioEncoder(OpusEncoder* enc) : enc_(enc) {}
  OpusEncoder* enc_;
};

class OpusAudioDecoder {
 public:
  static std::unique_ptr<OpusAudioDecoder> Create();
  ~OpusAudioDecoder();
  OpusAudioDecoder(const OpusAudioDecoder&) = delete;
  OpusAudioDecoder& operator=(const OpusAudioDecoder&) = delete;

  // One packet into pcm (room for kOpusFrameSamples). Samples written, or
  // negative for a packet that is no Opus of at most 20 ms.
  int decode(const uint8_t* data, size_t size, int16_t* pcm);
  // 20 ms made up for a lost packet.
  int conceal(int16_t* pcm);

 private:
  explicit OpusAudioDecoder(OpusDecoder* dec) : dec_(dec) {}
  OpusDecoder* dec_;
};

}  // namespace rtcbase
