#pragma once
// The own microphone on the media connection: its PCM (48 kHz mono; other
// rates resampled) cut into 20 ms, encoded by Opus and sent with sendMedia.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/audioresampler.h"
#include "capture/mediapipe.h"
#include "codec/opuscodec.h"
#include "netstreamstats.h"

namespace rtcimp {

class MediaTransport;

class AudioSender : public rtcbase::AudioSink {
 public:
  AudioSender(MediaTransport* transport, uint32_t stream);

  void OnAudio(const rtcbase::AudioBlock& block) override;
  uint32_t stream() const { return stream_; }
  NetStreamStats::Snapshot stats() const { return stats_.snapshot(); }

 private:
  MediaTransport* const transport_;
  const uint32_t stream_;
  std::mutex mu_;
  std::unique_ptr<rtcbase::OpusAudioEncoder> encoder_;
  rtcbase::AudioResampler resampler_;
  std::vector<int16_t> pending_;
  std::vector<int16_t> converted_;
  int64_t pendingStartNs_ = 0;
  uint32_t sequence_ = 0;
  NetStreamStats stats_;
};

}  // namespace rtcimp
