#pragma once
// A PCM tap: audio blocks as L16 mono at the tap's rate to an IAudioDataListener.
#include <mutex>

#include "capture/audioresampler.h"
#include "capture/mediapipe.h"
#include "zmtbase/streamsession.h"

namespace rtcbase {

class AudioDataTap : public AudioSink {
 public:
  // rate 16000, 44100 or 48000.
  AudioDataTap(rtcimp::IAudioDataListener* listener, int rate);
  static bool IsTapRate(int rate) { return rate == 16000 || rate == 44100 || rate == 48000; }

  void OnAudio(const AudioBlock& block) override;
  rtcimp::IAudioDataListener* listener() const { return listener_; }
  int rate() const { return rate_; }

 private:
  rtcimp::IAudioDataListener* const listener_;
  const int rate_;
  std::mutex mu_;
  AudioResampler resampler_;
  std::vector<int16_t> out_;
};

}  // namespace rtcbase
