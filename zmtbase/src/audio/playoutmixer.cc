#include "playoutmixer.h"

#include <algorithm>
#include <cmath>

#include "../codec/opuscodec.h"
#include "capture/audioresampler.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rttime.h"

namespace rtcbase {

namespace {

constexpr size_t kLocalKeepSamples = PlayoutMixer::kSampleRate / 5;  // 200 ms

double sumOfSquares(const int16_t* s, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
  return sum;
}

bool tapRate(int rate) { return rate == 16000 || rate == 44100 || rate == 48000; }

}  // namespace

int AudioLevelOfMeanSquare(double meanSquare) {
  if (meanSquare <= 0) return 0;
  const double dbfs = 10.0 * std::log10(meanSquare / (32768.0 * 32768.0));
  if (dbfs < -54.0) return 0;
  return std::min(7, 1 + static_cast<int>((dbfs + 54.0) / 6.0));
}

int AudioLevelOf(const int16_t* samples, size_t count) {
  if (!samples || count == 0) return 0;
  return AudioLevelOfMeanSquare(sumOfSquares(samples, count) / static_cast<double>(count));
}

struct PlayoutMixer::Stream {
  rtcimp::MediaId id;
  JitterBuffer jitter;  // under mutex_
  bool muted = false;   // under mutex_
  // The mixer's thread only.
  std::unique_ptr<OpusAudioDecoder> decoder;
  std::vector<int16_t> pcm = std::vector<int16_t>(kStepSamples);
  double squares = 0;
};

struct PlayoutMixer::Tap {
  PcmSink* sink = nullptr;
  TapKind kind = kTapMixed;
  rtcimp::MediaId stream;
  int rate = kSampleRate;
  std::atomic<bool> active{true};
  // The mixer's thread only.
  std::unique_ptr<AudioResampler> resampler;
  std::vector<int16_t> out;
};

PlayoutMixer::PlayoutMixer() {
  thread_.SetName("audio mixer", this);
  thread_.Start();
  nextStepMs_ = GetClock().NowMs() + kStepMs;
  invoker_.DoInvokeAt(nextStepMs_ * 1000, &thread_, [this] { step(); });
}

PlayoutMixer::~PlayoutMixer() {
  stopping_ = true;
  thread_.Stop();
  invoker_.Clear();
}

void PlayoutMixer::scheduleStep() {
  if (stopping_) return;
  const int64_t now = GetClock().NowMs();
  nextStepMs_ += kStepMs;
  if (now - nextStepMs_ > 1000) {
    ZMT_LOG(LS_WARNING) << "audio mixer: " << (now - nextStepMs_) << " ms behind, skipping ahead";
    nextStepMs_ = now;
  } else if (nextStepMs_ - now > 1000) {
    // The clock went back (another clock was installed): the schedule follows it.
    nextStepMs_ = now + kStepMs;
  }
  invoker_.DoInvokeAt(nextStepMs_ * 1000, &thread_, [this] { step(); });
}

void PlayoutMixer::waitForDelivery() {
  if (thread_.isCurrent()) return;
  std::lock_guard<std::mutex> g(delivery_);
}

void PlayoutMixer::step() {
  if (stopping_) return;
  struct Work {
    std::shared_ptr<Stream> stream;
    JitterBuffer::Step step = JitterBuffer::kEmpty;
    JitterBuffer::Packet packet;
    bool muted = false;
  };
  std::vector<Work> work;
  std::vector<std::shared_ptr<Tap>> taps;
  std::shared_ptr<Tap> speaker;
  bool speakerMute = false;
  AudioLevelListener* levelListener = nullptr;
  std::vector<int16_t> local(kStepSamples, 0);
  bool localPlayed = false;

  std::unique_lock<std::mutex> delivering(delivery_);
  {
    std::lock_guard<std::mutex> g(mutex_);
    work.reserve(streams_.size());
    for (auto& s : streams_) {
      Work w;
      w.stream = s.second;
      w.step = s.second->jitter.pop(&w.packet);
      w.muted = s.second->muted;
      work.push_back(std::move(w));
    }
    // The microphone's blocks come on their own clock: only whole steps are
    // played, a part waits for the rest, so no gap opens inside the signal.
    if (local_.size() >= kStepSamples) {
      std::copy(local_.begin(), local_.begin() + kStepSamples, local.begin());
      local_.erase(local_.begin(), local_.begin() + kStepSamples);
      localPlayed = true;
    }
    for (auto& t : taps_) taps.push_back(t.second);
    speaker = speaker_;
    speakerMute = speakerMute_;
    levelListener = levelListener_;
  }

  const int64_t timestampNs = nextStepMs_ * 1000000;
  std::vector<int32_t> sum(kStepSamples, 0);
  for (Work& w : work) {
    Stream& s = *w.stream;
    int got = 0;
    if (w.step == JitterBuffer::kPacket) {
      got = s.decoder->decode(w.packet.payload.data(), w.packet.payload.size(), s.pcm.data());
      if (got < 0) got = s.decoder->conceal(s.pcm.data());
    } else if (w.step == JitterBuffer::kLost) {
      got = s.decoder->conceal(s.pcm.data());
    }
    if (got < 0) got = 0;
    std::fill(s.pcm.begin() + got, s.pcm.end(), 0);
    if (w.muted) std::fill(s.pcm.begin(), s.pcm.end(), 0);
    s.squares += sumOfSquares(s.pcm.data(), kStepSamples);
    for (int i = 0; i < kStepSamples; ++i) sum[i] += s.pcm[i];
  }
  localSquares_ += sumOfSquares(local.data(), kStepSamples);

  std::vector<int16_t> remote(kStepSamples), mixed(kStepSamples);
  for (int i = 0; i < kStepSamples; ++i) {
    remote[i] = static_cast<int16_t>(std::clamp<int32_t>(sum[i], -32768, 32767));
    mixed[i] = static_cast<int16_t>(std::clamp<int32_t>(sum[i] + local[i], -32768, 32767));
  }

  if (speaker && speaker->active) {
    if (speakerMute) {
      const std::vector<int16_t> silence(kStepSamples, 0);
      speaker->sink->onPcm(timestampNs, silence.data(), silence.size(), kSampleRate);
    } else {
      speaker->sink->onPcm(timestampNs, remote.data(), remote.size(), kSampleRate);
    }
  }
  for (auto& tap : taps) {
    const std::vector<int16_t>* source = nullptr;
    switch (tap->kind) {
      case kTapMixed:
        source = &mixed;
        break;
      case kTapRemote:
        source = &remote;
        break;
      case kTapLocal:
        if (localPlayed) source = &local;  // only while the microphone delivers
        break;
      case kTapStream:
        for (Work& w : work)
          if (w.stream->id == tap->stream) source = &w.stream->pcm;
        break;
    }
    if (!source || !tap->active) continue;
    if (tap->resampler) {
      tap->out.clear();
      if (!tap->resampler->ConvertS16(source->data(), static_cast<int>(source->size()), kSampleRate, 1, tap->rate,
                                      &tap->out) ||
          tap->out.empty())
        continue;
      tap->sink->onPcm(timestampNs, tap->out.data(), tap->out.size(), tap->rate);
    } else {
      tap->sink->onPcm(timestampNs, source->data(), source->size(), tap->rate);
    }
  }

  const uint64_t done = steps_.load() + 1;
  if (done % kLevelSteps == 0) {
    const double samples = static_cast<double>(kLevelSteps) * kStepSamples;
    AudioLevels levels;
    levels.local = AudioLevelOfMeanSquare(localSquares_ / samples);
    for (Work& w : work) {
      int level = AudioLevelOfMeanSquare(w.stream->squares / samples);
      if (level >= kAudioVoiceLevel) level |= kAudioVoiceFlag;
      levels.streams.emplace_back(w.stream->id, level);
    }
    // A stream added within the interval is measured over part of it; all start afresh.
    localSquares_ = 0;
    bool current = false;
    {
      std::lock_guard<std::mutex> g(mutex_);
      for (auto& st : streams_) st.second->squares = 0;
      // Re-read: a callback of this step may have replaced the listener.
      current = levelListener && levelListener_ == levelListener;
    }
    if (current) levelListener->onAudioLevels(levels);
  }
  steps_.store(done);
  delivering.unlock();
  scheduleStep();
}

int PlayoutMixer::addStream(const rtcimp::MediaId& id) {
  auto s = std::make_shared<Stream>();
  s->id = id;
  s->decoder = OpusAudioDecoder::Create();
  if (!s->decoder) return kFailed;
  std::lock_guard<std::mutex> g(mutex_);
  if (streams_.count(id)) return kWrongState;
  streams_[id] = std::move(s);
  return kOk;
}

int PlayoutMixer::removeStream(const rtcimp::MediaId& id) {
  std::lock_guard<std::mutex> g(mutex_);
  return streams_.erase(id) ? kOk : kNotFound;
}

bool PlayoutMixer::hasStream(const rtcimp::MediaId& id) const {
  std::lock_guard<std::mutex> g(mutex_);
  return streams_.count(id) != 0;
}

int PlayoutMixer::pushPacket(const rtcimp::MediaId& id, uint32_t sequence, int64_t captureNs, const uint8_t* data,
                             size_t size) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = streams_.find(id);
  if (it == streams_.end()) return kNotFound;
  it->second->jitter.insert(sequence, captureNs, data, size);
  return kOk;
}

int PlayoutMixer::muteStream(const rtcimp::MediaId& id, bool mute) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = streams_.find(id);
  if (it == streams_.end()) return kNotFound;
  it->second->muted = mute;
  return kOk;
}

JitterBuffer::Stats PlayoutMixer::streamStats(const rtcimp::MediaId& id) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = streams_.find(id);
  return it == streams_.end() ? JitterBuffer::Stats() : it->second->jitter.stats();
}

void PlayoutMixer::pushLocal(const int16_t* samples, size_t count) {
  if (!samples || count == 0) return;
  std::lock_guard<std::mutex> g(mutex_);
  local_.insert(local_.end(), samples, samples + count);
  if (local_.size() > kLocalKeepSamples)
    local_.erase(local_.begin(), local_.end() - static_cast<std::ptrdiff_t>(kLocalKeepSamples));
}

void PlayoutMixer::setSpeaker(PcmSink* speaker) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (speaker_) speaker_->active = false;
    speaker_.reset();
    if (speaker) {
      speaker_ = std::make_shared<Tap>();
      speaker_->sink = speaker;
      speaker_->kind = kTapRemote;
    }
  }
  waitForDelivery();
}

void PlayoutMixer::setSpeakerMute(bool mute) {
  std::lock_guard<std::mutex> g(mutex_);
  speakerMute_ = mute;
}

int PlayoutMixer::addTap(PcmSink* sink, TapKind kind, int sampleRate, const rtcimp::MediaId& stream) {
  if (!sink || !tapRate(sampleRate) || kind < kTapMixed || kind > kTapLocal) return kIllegalArgument;
  auto tap = std::make_shared<Tap>();
  tap->sink = sink;
  tap->kind = kind;
  tap->rate = sampleRate;
  if (kind == kTapStream) tap->stream = stream;
  if (sampleRate != kSampleRate) {
    tap->resampler = std::make_unique<AudioResampler>();
  }
  bool replaced = false;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (kind == kTapStream && !streams_.count(stream)) return kNotFound;
    auto it = taps_.find(sink);
    if (it != taps_.end()) {
      it->second->active = false;
      replaced = true;
    }
    taps_[sink] = std::move(tap);
  }
  if (replaced) waitForDelivery();
  return kOk;
}

int PlayoutMixer::removeTap(PcmSink* sink) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = taps_.find(sink);
    if (it == taps_.end()) return kNotFound;
    it->second->active = false;
    taps_.erase(it);
  }
  waitForDelivery();
  return kOk;
}

void PlayoutMixer::setLevelListener(AudioLevelListener* listener) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    levelListener_ = listener;
  }
  waitForDelivery();
}

}  // namespace rtcbase
