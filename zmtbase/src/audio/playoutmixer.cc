#include "playoutmixer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "../codec/opuscodec.h"
#include "capture/audioresampler.h"
#include "runtime/threadstarter.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/clock.h"
#include "zmtbase/threadwait.h"

namespace rtcbase {

namespace {

constexpr size_t kLocalKeepSamples = PlayoutMixer::kSampleRate / 5;  // 200 ms

double sumOfSquares(const int16_t* s, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
  return sum;
}

bool tapRate(int rate) { return rate == 16000 || rate == 44100 || rate == 48000; }

// The last stepped stream's level (low half) and target (high half).
std::atomic<uint64_t> lastBufferLevel{0};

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

namespace {

struct Stream {
  rtcimp::MediaId id;
  JitterBuffer jitter;  // under the core's mutex
  bool muted = false;   // under the core's mutex
  // The mixer's thread only.
  std::unique_ptr<OpusAudioDecoder> decoder;
  std::vector<int16_t> pcm = std::vector<int16_t>(PlayoutMixer::kStepSamples);
  double squares = 0;
};

// An output the steps call (a tap, the speaker, the level listener). Its
// call lock is held during each call: a removal that waits takes it after
// clearing active, so it waits for that output's call only.
struct Output {
  std::shared_ptr<void> keep;  // keeps the output alive while a step may call it
  std::atomic<bool> active{true};
  std::mutex call;

  // Runs f unless the output was removed meanwhile.
  template <class F>
  void callIf(F&& f) {
    std::lock_guard<std::mutex> g(call);
    if (active) f();
  }
  // No call begins after it returns; with wait, none runs either (unless on
  // the mixer's thread, inside one).
  void deactivate(bool wait, bool onMixerThread) {
    active = false;
    if (wait && !onMixerThread) std::lock_guard<std::mutex> g(call);
  }
};

struct Tap : public Output {
  PcmSink* sink = nullptr;
  PlayoutMixer::TapKind kind = PlayoutMixer::kTapMixed;
  rtcimp::MediaId stream;
  int rate = PlayoutMixer::kSampleRate;
  // The mixer's thread only.
  std::unique_ptr<AudioResampler> resampler;
  std::vector<int16_t> out;
};

struct LevelTarget : public Output {
  AudioLevelListener* listener = nullptr;
};

}  // namespace

// Everything a step uses. The step holds it while it runs, so the mixer may
// go (and its thread be told to end) while a step waits inside a callback.
struct PlayoutMixer::Core {
  static constexpr int kStepSamples = PlayoutMixer::kStepSamples;
  static constexpr int kSampleRate = PlayoutMixer::kSampleRate;
  static constexpr int kStepMs = PlayoutMixer::kStepMs;
  static constexpr int kLevelSteps = PlayoutMixer::kLevelSteps;

  void scheduleStep();
  void step();
  bool onThread() const { return thread_->isCurrent(); }
  // Ends the thread without waiting for it (a reaper joins it).
  static void retire(const std::shared_ptr<Core>& core);

  mutable std::mutex mutex_;
  std::map<rtcimp::MediaId, std::shared_ptr<Stream>> streams_;
  std::map<PcmSink*, std::shared_ptr<Tap>> taps_;
  std::shared_ptr<Tap> speaker_;
  bool speakerMute_ = false;
  std::shared_ptr<LevelTarget> level_;
  std::vector<int16_t> local_;
  double localSquares_ = 0;

  // The step's working buffers, kept from one step to the next (the mixer's
  // thread only; one step is pending at a time, scheduled at the end of the
  // last), so a step allocates no mixing buffers.
  struct Work {
    std::shared_ptr<Stream> stream;
    JitterBuffer::Step step = JitterBuffer::kEmpty;
    JitterBuffer::Packet packet;
    bool muted = false;
  };
  std::vector<Work> work_;
  std::vector<std::shared_ptr<Tap>> stepTaps_;
  std::vector<int16_t> local_step_ = std::vector<int16_t>(kStepSamples);
  std::vector<int32_t> sum_ = std::vector<int32_t>(kStepSamples);
  std::vector<int16_t> remote_ = std::vector<int16_t>(kStepSamples);
  std::vector<int16_t> mixed_ = std::vector<int16_t>(kStepSamples);
  const std::vector<int16_t> silence_ = std::vector<int16_t>(kStepSamples, 0);

  int64_t nextStepMs_ = 0;
  std::atomic<uint64_t> steps_{0};
  std::atomic<bool> stopping_{false};
  std::unique_ptr<RtThread> thread_;
  std::weak_ptr<Core> self_;
  std::unique_ptr<RtAsyncInvoker> invoker_;
};

PlayoutMixer::PlayoutMixer() : core_(std::make_shared<Core>()) {
  core_->self_ = core_;
  core_->thread_ = std::make_unique<RtThread>();
  core_->invoker_ = std::make_unique<RtAsyncInvoker>();
  core_->thread_->SetName("audio mixer", this);
  // Started by the thread starter: made on a stream session's thread, the
  // start would hold that thread while a library loads.
  core_->thread_->StartSoon();
  core_->nextStepMs_ = GetClock().NowMs();
  core_->scheduleStep();
}

PlayoutMixer::~PlayoutMixer() {
  core_->stopping_ = true;
  // Off its own thread and outside render calls the thread's end is waited
  // for here (a step under way calls no SDK thread), so that nothing of the
  // playout runs once its owner is gone; elsewhere the reaper joins it.
  if (!core_->onThread() && !InsideRenderCall()) {
    core_->thread_->Stop();
    core_->invoker_.reset();
    return;
  }
  Core::retire(core_);
}

void PlayoutMixer::end() {
  core_->stopping_ = true;
  // On its own thread the step under way is the caller's; inside a render
  // call no SDK thread is waited for: the destructor lets the thread go then.
  if (core_->onThread() || InsideRenderCall()) return;
  core_->thread_->Stop();
}

void PlayoutMixer::Core::retire(const std::shared_ptr<Core>& core) {
  // The thread ends after the step under way (if any), or never starts; the
  // thread reaper (made at the base library's start) joins it and frees the
  // core there, so no caller ever waits for a step or for the start.
  RunOnThreadReaper([core] {
    core->thread_->Stop();
    core->invoker_.reset();
  });
}

uint64_t PlayoutMixer::steps() const { return core_->steps_.load(); }

void PlayoutMixer::Core::scheduleStep() {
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
  std::weak_ptr<Core> weak = self_;
  invoker_->DoInvokeAt(nextStepMs_ * 1000, thread_.get(), [weak] {
    if (std::shared_ptr<Core> core = weak.lock()) core->step();
  });
}

void PlayoutMixer::Core::step() {
  if (stopping_) return;
  // What the step holds goes at its end (a stream or tap removed meanwhile
  // is freed here, as before), but the buffers stay for the next step.
  struct Release {
    Core& core;
    ~Release() {
      for (Work& w : core.work_) w.stream.reset();
      core.stepTaps_.clear();
    }
  } release{*this};
  std::vector<Work>& work = work_;
  std::vector<std::shared_ptr<Tap>>& taps = stepTaps_;
  std::shared_ptr<Tap> speaker;
  bool speakerMute = false;
  std::shared_ptr<LevelTarget> level;
  std::vector<int16_t>& local = local_step_;
  std::fill(local.begin(), local.end(), 0);
  bool localPlayed = false;

  {
    std::lock_guard<std::mutex> g(mutex_);
    // Resized only when the number of streams changed.
    work.resize(streams_.size());
    size_t i = 0;
    for (auto& s : streams_) {
      Work& w = work[i++];
      w.stream = s.second;
      w.step = s.second->jitter.pop(&w.packet);
      w.muted = s.second->muted;
      lastBufferLevel.store(static_cast<uint64_t>(s.second->jitter.size()) |
                                (static_cast<uint64_t>(s.second->jitter.target()) << 32),
                            std::memory_order_relaxed);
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
    level = level_;
  }

  const int64_t timestampNs = nextStepMs_ * 1000000;
  std::vector<int32_t>& sum = sum_;
  std::fill(sum.begin(), sum.end(), 0);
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

  std::vector<int16_t>& remote = remote_;
  std::vector<int16_t>& mixed = mixed_;
  for (int i = 0; i < kStepSamples; ++i) {
    remote[i] = static_cast<int16_t>(std::clamp<int32_t>(sum[i], -32768, 32767));
    mixed[i] = static_cast<int16_t>(std::clamp<int32_t>(sum[i] + local[i], -32768, 32767));
  }

  if (speaker) {
    speaker->callIf([&] {
      if (speakerMute) {
        speaker->sink->onPcm(timestampNs, silence_.data(), silence_.size(), kSampleRate);
      } else {
        speaker->sink->onPcm(timestampNs, remote.data(), remote.size(), kSampleRate);
      }
    });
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
      tap->callIf([&] { tap->sink->onPcm(timestampNs, tap->out.data(), tap->out.size(), tap->rate); });
    } else {
      tap->callIf([&] { tap->sink->onPcm(timestampNs, source->data(), source->size(), tap->rate); });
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
      current = level && level_ == level;
    }
    if (current) level->callIf([&] { level->listener->onAudioLevels(levels); });
  }
  steps_.store(done);
  scheduleStep();
}

int PlayoutMixer::addStream(const rtcimp::MediaId& id) {
  auto s = std::make_shared<Stream>();
  s->id = id;
  s->decoder = OpusAudioDecoder::Create();
  if (!s->decoder) return kFailed;
  std::lock_guard<std::mutex> g(core_->mutex_);
  if (core_->streams_.count(id)) return kWrongState;
  core_->streams_[id] = std::move(s);
  return kOk;
}

int PlayoutMixer::removeStream(const rtcimp::MediaId& id) {
  std::lock_guard<std::mutex> g(core_->mutex_);
  return core_->streams_.erase(id) ? kOk : kNotFound;
}

bool PlayoutMixer::hasStream(const rtcimp::MediaId& id) const {
  std::lock_guard<std::mutex> g(core_->mutex_);
  return core_->streams_.count(id) != 0;
}

int PlayoutMixer::pushPacket(const rtcimp::MediaId& id, uint32_t sequence, int64_t captureNs, const uint8_t* data,
                             size_t size) {
  std::lock_guard<std::mutex> g(core_->mutex_);
  auto it = core_->streams_.find(id);
  if (it == core_->streams_.end()) return kNotFound;
  if (size > kMaxPacketBytes) {
    it->second->jitter.countOversized();
    return kIllegalArgument;
  }
  it->second->jitter.insert(sequence, captureNs, data, size);
  return kOk;
}

int PlayoutMixer::muteStream(const rtcimp::MediaId& id, bool mute) {
  std::lock_guard<std::mutex> g(core_->mutex_);
  auto it = core_->streams_.find(id);
  if (it == core_->streams_.end()) return kNotFound;
  it->second->muted = mute;
  return kOk;
}

PlayoutMixer::BufferLevel PlayoutMixer::LastBufferLevel() {
  const uint64_t v = lastBufferLevel.load(std::memory_order_relaxed);
  BufferLevel level;
  level.packets = static_cast<size_t>(v & 0xFFFFFFFFu);
  level.target = static_cast<size_t>(v >> 32);
  return level;
}

JitterBuffer::Stats PlayoutMixer::streamStats(const rtcimp::MediaId& id) const {
  std::lock_guard<std::mutex> g(core_->mutex_);
  auto it = core_->streams_.find(id);
  return it == core_->streams_.end() ? JitterBuffer::Stats() : it->second->jitter.stats();
}

void PlayoutMixer::pushLocal(const int16_t* samples, size_t count) {
  if (!samples || count == 0) return;
  std::lock_guard<std::mutex> g(core_->mutex_);
  std::vector<int16_t>& local = core_->local_;
  local.insert(local.end(), samples, samples + count);
  if (local.size() > kLocalKeepSamples)
    local.erase(local.begin(), local.end() - static_cast<std::ptrdiff_t>(kLocalKeepSamples));
}

void PlayoutMixer::setSpeaker(PcmSink* speaker, std::shared_ptr<void> keep, bool wait) {
  std::shared_ptr<Tap> old;
  {
    std::lock_guard<std::mutex> g(core_->mutex_);
    old = std::move(core_->speaker_);
    if (speaker) {
      core_->speaker_ = std::make_shared<Tap>();
      core_->speaker_->sink = speaker;
      core_->speaker_->keep = std::move(keep);
      core_->speaker_->kind = kTapRemote;
    }
  }
  if (old) old->deactivate(wait, core_->onThread());
}

void PlayoutMixer::setSpeakerMute(bool mute) {
  std::lock_guard<std::mutex> g(core_->mutex_);
  core_->speakerMute_ = mute;
}

int PlayoutMixer::addTap(PcmSink* sink, TapKind kind, int sampleRate, const rtcimp::MediaId& stream,
                         std::shared_ptr<void> keep) {
  if (!sink || !tapRate(sampleRate) || kind < kTapMixed || kind > kTapLocal) return kIllegalArgument;
  auto tap = std::make_shared<Tap>();
  tap->sink = sink;
  tap->keep = std::move(keep);
  tap->kind = kind;
  tap->rate = sampleRate;
  if (kind == kTapStream) tap->stream = stream;
  if (sampleRate != kSampleRate) {
    tap->resampler = std::make_unique<AudioResampler>();
  }
  std::shared_ptr<Tap> replaced;
  {
    std::lock_guard<std::mutex> g(core_->mutex_);
    if (kind == kTapStream && !core_->streams_.count(stream)) return kNotFound;
    auto it = core_->taps_.find(sink);
    if (it != core_->taps_.end()) replaced = it->second;
    core_->taps_[sink] = std::move(tap);
  }
  if (replaced) replaced->deactivate(true, core_->onThread());
  return kOk;
}

int PlayoutMixer::removeTap(PcmSink* sink, bool wait) {
  std::shared_ptr<Tap> gone;
  {
    std::lock_guard<std::mutex> g(core_->mutex_);
    auto it = core_->taps_.find(sink);
    if (it == core_->taps_.end()) return kNotFound;
    gone = it->second;
    core_->taps_.erase(it);
  }
  gone->deactivate(wait, core_->onThread());
  return kOk;
}

void PlayoutMixer::setLevelListener(AudioLevelListener* listener, std::shared_ptr<void> keep, bool wait) {
  std::shared_ptr<LevelTarget> old;
  {
    std::lock_guard<std::mutex> g(core_->mutex_);
    old = std::move(core_->level_);
    if (listener) {
      core_->level_ = std::make_shared<LevelTarget>();
      core_->level_->listener = listener;
      core_->level_->keep = std::move(keep);
    }
  }
  if (old) old->deactivate(wait, core_->onThread());
}

}  // namespace rtcbase
