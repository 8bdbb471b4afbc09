/*
 * Collects microphone samples in pending_ until a whole Opus frame is there, then encodes and
 * sends it, all under mu_. Samples that do not fill a frame wait for the next block.
 */
#include "audiosender.h"

#include "transport/mediatransport.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

AudioSender::AudioSender(MediaTransport* transport, uint32_t stream)
    : transport_(transport), stream_(stream), encoder_(rtcbase::OpusAudioEncoder::Create()) {
  if (!encoder_) {
    ZMT_LOG(rtcbase::LS_WARNING) << "AudioSender: no Opus encoder, stream " << stream << " stays silent";
  }
}

void AudioSender::OnAudio(const rtcbase::AudioBlock& block) {
  if (block.samples.empty()) return;
  std::lock_guard<std::mutex> g(mu_);
  if (!encoder_) return;
  const std::vector<int16_t>* pcm = &block.samples;
  if (block.sampleRate != rtcbase::kOpusSampleRate) {
    converted_.clear();
    if (!resampler_.ConvertS16(block.samples.data(), static_cast<int>(block.samples.size()), block.sampleRate, 1,
                               rtcbase::kOpusSampleRate, &converted_))
      return;
    pcm = &converted_;
  }
  // Taken only when nothing is left over; otherwise the start time runs on from the earlier
  // samples, 20 ms per frame.
  if (pending_.empty()) pendingStartNs_ = block.captureNs;
  pending_.insert(pending_.end(), pcm->begin(), pcm->end());
  uint8_t packet[rtcbase::kOpusMaxPacketBytes];
  size_t used = 0;
  // With 1440 samples pending at 48 kHz, one 960-sample frame goes out and 480 stay.
  while (pending_.size() - used >= static_cast<size_t>(rtcbase::kOpusFrameSamples)) {
    const int n = encoder_->encode(pending_.data() + used, packet, sizeof(packet));
    const int64_t captureNs = pendingStartNs_;
    used += rtcbase::kOpusFrameSamples;
    pendingStartNs_ += 20000000LL;
    if (n <= 0) continue;
    // The number advances even when sending fails, so a lost packet leaves a gap.
    if (transport_->sendMedia(stream_, true, sequence_++, captureNs, packet, static_cast<size_t>(n))) {
      stats_.count(static_cast<size_t>(n));
    } else {
      stats_.countLost(1);
    }
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

}  // namespace rtcimp
