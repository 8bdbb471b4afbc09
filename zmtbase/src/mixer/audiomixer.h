#pragma once
// Sums PCM inputs into one 48 kHz mono signal. Each input is a sink with a
// bounded queue (the oldest samples go when it is full) that starts playing
// once it holds two blocks; Mix takes the same number of samples from every
// input, silence where one runs short.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/audioresampler.h"
#include "capture/mediapipe.h"

namespace rtcbase {

class AudioMixer {
 public:
  class Input : public AudioSink {
   public:
    explicit Input(std::string name, size_t capacitySamples);
    void OnAudio(const AudioBlock& block) override;
    // Up to n samples into out (added with saturation); the count taken.
    size_t TakeInto(int32_t* acc, size_t n);
    size_t queued() const;
    uint64_t droppedSamples() const;
    const std::string& name() const { return name_; }

   private:
    const std::string name_;
    const size_t capacity_;
    mutable std::mutex mu_;
    std::deque<int16_t> queue_;
    bool primed_ = false;
    uint64_t dropped_ = 0;
    AudioResampler resampler_;
  };

  std::shared_ptr<Input> AddInput(const std::string& name, int capacityMs = 500);
  void RemoveInput(const std::shared_ptr<Input>& input);
  size_t inputCount() const;
  // n samples of the sum into out; false (out silent) without inputs.
  bool Mix(size_t n, std::vector<int16_t>* out);

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Input>> inputs_;
};

// Scales samples by volume/100.
void ApplyVolume(int16_t* samples, size_t n, unsigned volume);
// Peak of samples in percent of full scale.
int PeakPercent(const int16_t* samples, size_t n);

// Peak percent over the last 100 ms of 10 ms blocks.
class LevelMeter {
 public:
  void Add(const int16_t* samples, size_t n);
  int level() const;
  void Reset();

 private:
  mutable std::mutex mu_;
  int peaks_[10] = {0};
  int next_ = 0;
};

}  // namespace rtcbase
