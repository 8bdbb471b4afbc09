/*
 * Each block passes through the resampler into a reused buffer and goes to the listener, unless
 * the conversion fails or yields nothing.
 */
#include "capture/audiotap.h"

namespace rtcbase {

AudioDataTap::AudioDataTap(rtcimp::IAudioDataListener* listener, int rate) : listener_(listener), rate_(rate) {}

void AudioDataTap::OnAudio(const AudioBlock& block) {
  if (!listener_ || block.samples.empty()) return;
  std::lock_guard<std::mutex> g(mu_);
  out_.clear();
  if (!resampler_.ConvertS16(block.samples.data(), static_cast<int>(block.samples.size()), block.sampleRate, 1, rate_,
                             &out_) ||
      out_.empty())
    return;
  // Called under mu_, so deliveries never overlap. The length is in bytes, and the next block
  // overwrites the buffer.
  listener_->onAudioData(rate_, block.captureNs, out_.data(), static_cast<unsigned>(out_.size() * sizeof(int16_t)));
}

}  // namespace rtcbase
