/*
 * Sums 48 kHz mono PCM from several producers. Each producer calls OnAudio on its own Input, which
 * converts and queues samples; Mix pulls from every input, clamps the sum and leaves the pacing to
 * its caller. The mixer's mutex covers only the input list, and each Input has its own. The free
 * functions and LevelMeter work on plain sample arrays.
 */
#include "mixer/audiomixer.h"

#include <algorithm>
#include <cstdlib>

namespace rtcbase {

AudioMixer::Input::Input(std::string name, size_t capacitySamples)
    : name_(std::move(name)), capacity_(std::max<size_t>(capacitySamples, kAudioBlockSamples)) {}

void AudioMixer::Input::OnAudio(const AudioBlock& block) {
  if (block.samples.empty()) return;
  std::vector<int16_t> converted;
  const std::vector<int16_t>* pcm = &block.samples;
  // Taken before the conversion, as the resampler belongs to this input and blocks must be
  // converted and queued in one order.
  std::lock_guard<std::mutex> g(mu_);
  if (block.sampleRate != kAudioRate) {
    resampler_.ConvertS16(block.samples.data(), static_cast<int>(block.samples.size()), block.sampleRate, 1,
                          kAudioRate, &converted);
    pcm = &converted;
  }
  queue_.insert(queue_.end(), pcm->begin(), pcm->end());
  if (queue_.size() > capacity_) {
    size_t extra = queue_.size() - capacity_;
    // Dropping from the front bounds the delay: AddInput's default 500 ms allows 500 * 48000 /
    // 1000 = 24000 samples.
    queue_.erase(queue_.begin(), queue_.begin() + extra);
    dropped_ += extra;
  }
}

size_t AudioMixer::Input::TakeInto(int32_t* acc, size_t n) {
  std::lock_guard<std::mutex> g(mu_);
  // A cushion of two blocks before playing (again after running dry): a
  // producer whose blocks come a little early or late never leaves a gap.
  if (!primed_) {
    if (queue_.size() < 2 * static_cast<size_t>(kAudioBlockSamples)) return 0;
    primed_ = true;
  }
  size_t take = std::min(n, queue_.size());
  // Plain 32-bit addition; clamping waits until Mix has the whole sum, so 30000 + 10000 - 15000
  // gives 25000, not 17767.
  for (size_t i = 0; i < take; ++i) acc[i] += queue_[i];
  queue_.erase(queue_.begin(), queue_.begin() + take);
  if (take < n) primed_ = false;
  return take;
}

size_t AudioMixer::Input::queued() const {
  std::lock_guard<std::mutex> g(mu_);
  return queue_.size();
}

uint64_t AudioMixer::Input::droppedSamples() const {
  std::lock_guard<std::mutex> g(mu_);
  return dropped_;
}

std::shared_ptr<AudioMixer::Input> AudioMixer::AddInput(const std::string& name, int capacityMs) {
  auto input = std::make_shared<Input>(name, static_cast<size_t>(std::max(capacityMs, 10)) * kAudioRate / 1000);
  std::lock_guard<std::mutex> g(mu_);
  inputs_.push_back(input);
  return input;
}

void AudioMixer::RemoveInput(const std::shared_ptr<Input>& input) {
  std::lock_guard<std::mutex> g(mu_);
  inputs_.erase(std::remove(inputs_.begin(), inputs_.end(), input), inputs_.end());
}

size_t AudioMixer::inputCount() const {
  std::lock_guard<std::mutex> g(mu_);
  return inputs_.size();
}

bool AudioMixer::Mix(size_t n, std::vector<int16_t>* out) {
  std::vector<std::shared_ptr<Input>> inputs;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Copying the list keeps a removed input alive to the end of this mix and lets AddInput and
    // RemoveInput proceed meanwhile.
    inputs = inputs_;
  }
  out->assign(n, 0);
  if (inputs.empty()) return false;
  std::vector<int32_t> acc(n, 0);
  for (auto& in : inputs) in->TakeInto(acc.data(), n);
  for (size_t i = 0; i < n; ++i) (*out)[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, acc[i])));
  return true;
}

void ApplyVolume(int16_t* samples, size_t n, unsigned volume) {
  // Only attenuates: 100 and above leave the samples as they are.
  if (volume >= 100) return;
  for (size_t i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(static_cast<int32_t>(samples[i]) * static_cast<int32_t>(volume) / 100);
}

int PeakPercent(const int16_t* samples, size_t n) {
  int peak = 0;
  // Widened to int first, since -32768 has no positive int16_t counterpart.
  for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  return std::min(100, peak * 100 / 32767);
}

void LevelMeter::Add(const int16_t* samples, size_t n) {
  int p = PeakPercent(samples, n);
  std::lock_guard<std::mutex> g(mu_);
  // Overwrites the oldest of ten peaks, so a loud block shows in level() until ten more have come.
  peaks_[next_] = p;
  next_ = (next_ + 1) % 10;
}

int LevelMeter::level() const {
  std::lock_guard<std::mutex> g(mu_);
  return *std::max_element(peaks_, peaks_ + 10);
}

void LevelMeter::Reset() {
  std::lock_guard<std::mutex> g(mu_);
  std::fill(peaks_, peaks_ + 10, 0);
  next_ = 0;
}

}  // namespace rtcbase
