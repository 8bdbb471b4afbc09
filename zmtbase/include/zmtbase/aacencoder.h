#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// AAC-LC encoding of 16-bit PCM.
#include <cstdint>

namespace rtcbase {

class AudioEncoder {
 public:
  AudioEncoder() = default;
  AudioEncoder(const AudioEncoder&) = default;
  virtual ~AudioEncoder() = default;

  // The 2-byte AudioSpecificConfig of the stream; answers its length or -1.
  virtual int GetAudioSpecificConfig(uint8_t* out, int capacity) const = 0;
  virtual int GetSampleRate() const = 0;
  // PCM samples per channel in one frame.
  virtual int GetInputSamples() const = 0;
  // The largest encoded frame, ADTS header included.
  virtual int GetMaxEncodedBytes() const = 0;
  // pcm: samples x channels interleaved 16-bit values in host order. Writes one AAC
  // frame with its 7-byte ADTS header; answers its length, 0 while the encoder still
  // buffers, negative on error.
  virtual int Encode(int flags, const uint8_t* pcm, int samples, int capacity, uint8_t* out) = 0;
};

class AACCodecFactory {
 public:
  // An encoder for that sample rate, channel count (1 or 2) and bitrate in bit/s, or null.
  static AudioEncoder* CreateEncoder(int frequency, int channels, int bitrate);
  // Any codec description with the fields frequency, channels and rate.
  template <class CodecInst>
  static AudioEncoder* CreateEncoder(const CodecInst& codec) {
    return CreateEncoder(codec.frequency, codec.channels, codec.rate);
  }
  static void DestroyeEncoder(AudioEncoder* encoder);
};

// The index of a sample rate in the AAC table, or -1.
int AacSampleRateIndex(int frequency);

}  // namespace rtcbase
