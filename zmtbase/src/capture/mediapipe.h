#pragma once
// The base layer's media plumbing. Sources (cameras, injected capturers,
// screens, microphones, the compositor) deliver to sinks (renders, the
// compositor, taps, the speaker, encoders):
//   video:   I420 pictures stamped with their capture time in ns;
//   audio:   PCM blocks, 16-bit mono, 48 kHz unless a block says otherwise;
//   encoded: H.264 access units as an injected capturer got them.
// A source runs while at least one user has acquired it; sinks may be added
// and removed at any time. Each sink list calls its sinks outside its lock,
// and RemoveSink returns only once no call to that sink runs on another thread
// (a sink may remove itself from inside its own call).
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zmtbase/threadwait.h"
#include "zmtbase/videoframe.h"
#include "zmtcoretypes.h"

namespace rtcbase {

class RtThread;
class RtAsyncInvoker;

using qorin::zmt::CameraCapability;

using VideoFramePtr = std::shared_ptr<const I420Buffer>;

constexpr int kAudioRate = 48000;
constexpr int kAudioBlockMs = 10;
constexpr int kAudioBlockSamples = kAudioRate * kAudioBlockMs / 1000;

struct AudioBlock {
  int64_t captureNs = 0;
  int sampleRate = kAudioRate;
  std::vector<int16_t> samples;  // mono
};

struct EncodedFrame {
  int64_t captureNs = 0;
  const uint8_t* data = nullptr;
  size_t length = 0;
  int width = 0;
  int height = 0;
  bool keyFrame = false;
};

class VideoSink {
 public:
  virtual void OnFrame(const VideoFramePtr& frame) = 0;

 protected:
  virtual ~VideoSink() = default;
};

class AudioSink {
 public:
  virtual void OnAudio(const AudioBlock& block) = 0;

 protected:
  virtual ~AudioSink() = default;
};

class EncodedSink {
 public:
  virtual void OnEncoded(const EncodedFrame& frame) = 0;

 protected:
  virtual ~EncodedSink() = default;
};

// Sinks (with a value each) called outside the list's lock. A call in flight
// is tracked per thread, so remove() can wait for it without waiting for itself.
template <class T, class V = int>
class DeliveryList {
 public:
  // False for null or a sink already present (its value is replaced).
  bool add(T* sink, const V& value = V()) {
    if (!sink) return false;
    std::lock_guard<std::mutex> g(mu_);
    for (auto& e : sinks_) {
      if (e.first == sink) {
        e.second = value;
        return false;
      }
    }
    sinks_.emplace_back(sink, value);
    return true;
  }

  // False when the sink was not there. Returns once no call to it runs on
  // another thread; nothing reaches it afterwards. Without wait, returns at
  // once: no call begins afterwards, but one under way may still run (with
  // its value, which may keep the sink alive).
  bool remove(T* sink, bool wait = true) {
    std::unique_lock<std::mutex> lk(mu_);
    auto it = std::find_if(sinks_.begin(), sinks_.end(), [sink](const Entry& e) { return e.first == sink; });
    bool found = it != sinks_.end();
    std::vector<Entry> gone;  // its value goes after the lock
    if (found) {
      gone.push_back(std::move(*it));
      sinks_.erase(it);
    }
    if (!wait) {
      lk.unlock();
      return found;
    }
    const std::thread::id self = std::this_thread::get_id();
    if (!MayWaitForOtherThread("DeliveryList: a call into a sink taken off", WaitFor::kCallUnderWay)) return found;
    cv_.wait(lk, [&] {
      for (const Call& c : calls_)
        if (c.sink == sink && c.thread != self) return false;
      return true;
    });
    return found;
  }

  bool contains(T* sink) const {
    std::lock_guard<std::mutex> g(mu_);
    for (const Entry& e : sinks_)
      if (e.first == sink) return true;
    return false;
  }

  size_t size() const {
    std::lock_guard<std::mutex> g(mu_);
    return sinks_.size();
  }

  std::vector<std::pair<T*, V>> snapshot() const {
    std::lock_guard<std::mutex> g(mu_);
    return sinks_;
  }

  // f(sink, value) for each sink still present when its turn comes.
  template <class F>
  void forEach(F&& f) {
    std::vector<Entry> copy = snapshot();
    const std::thread::id self = std::this_thread::get_id();
    for (const Entry& e : copy) {
      V value;
      {
        std::lock_guard<std::mutex> g(mu_);
        auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](const Entry& s) { return s.first == e.first; });
        if (it == sinks_.end()) continue;
        value = it->second;
        calls_.push_back({e.first, self});
      }
      f(e.first, value);
      {
        std::lock_guard<std::mutex> g(mu_);
        for (auto it = calls_.begin(); it != calls_.end(); ++it) {
          if (it->sink == e.first && it->thread == self) {
            calls_.erase(it);
            break;
          }
        }
      }
      cv_.notify_all();
    }
  }

 private:
  using Entry = std::pair<T*, V>;
  struct Call {
    T* sink;
    std::thread::id thread;
  };
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Entry> sinks_;
  std::vector<Call> calls_;
};

// What every source shares: users that keep it running, and observers told
// once when it ends for good (device removed, window closed, capturer destroyed).
class MediaSource {
 public:
  class Observer {
   public:
    virtual void OnSourceEnded(MediaSource* source) = 0;

   protected:
    virtual ~Observer() = default;
  };

  MediaSource() = default;
  MediaSource(const MediaSource&) = delete;
  MediaSource& operator=(const MediaSource&) = delete;
  virtual ~MediaSource() = default;

  // Runs the source for one more user; the first one starts it. A video
  // source runs at the capability of the latest Acquire or SetCapability.
  // 0, else the start's failure (the user is not counted then).
  int Acquire(const CameraCapability& capability = CameraCapability());
  // One user less; the last one stops the source.
  void Release();
  // Restarts a running source at another capability; kept for the next start otherwise.
  int SetCapability(const CameraCapability& capability);
  bool IsRunning() const;
  int users() const;
  // The format the source runs at (all zeros while stopped).
  virtual CameraCapability RunningCapability() const;
  bool HasEnded() const;

  void AddObserver(Observer* observer) { observers_.add(observer); }
  void RemoveObserver(Observer* observer) { observers_.remove(observer); }

  virtual std::string name() const = 0;

 protected:
  // Called under the run lock (so they must not call Acquire, Release,
  // IsRunning or HasEnded); Acquire has checked that the source has not ended.
  virtual int OnStart(const CameraCapability& capability) = 0;
  virtual void OnStop() = 0;
  // Tells the observers (once) that the source is gone; it stops delivering.
  void NotifyEnded();

 private:
  // Under run_mu_: stop, start at capability (back to the old one on failure).
  int restartLocked(const CameraCapability& capability);

  mutable std::mutex run_mu_;
  int users_ = 0;
  bool running_ = false;
  bool ended_ = false;
  CameraCapability capability_;
  DeliveryList<Observer> observers_;
};

// The sinks of a source or tee. keep, given with a sink, is held during
// each call to it: a sink it owns stays whole until a call under way has
// returned, whoever lets go of it meanwhile.
template <class Sink>
class SinkSet {
 public:
  bool AddSink(Sink* sink, std::shared_ptr<void> keep = nullptr) { return sinks_.add(sink, std::move(keep)); }
  bool RemoveSink(Sink* sink) { return sinks_.remove(sink); }
  size_t sinkCount() const { return sinks_.size(); }

 protected:
  template <class F>
  void each(F&& f) {
    sinks_.forEach([&f](Sink* s, const std::shared_ptr<void>&) { f(s); });
  }

 private:
  DeliveryList<Sink, std::shared_ptr<void>> sinks_;
};

class VideoSource : public MediaSource, public SinkSet<VideoSink> {
 protected:
  void Deliver(const VideoFramePtr& frame) {
    each([&frame](VideoSink* s) { s->OnFrame(frame); });
  }
};

class AudioSource : public MediaSource, public SinkSet<AudioSink> {
 protected:
  void Deliver(const AudioBlock& block) {
    each([&block](AudioSink* s) { s->OnAudio(block); });
  }
};

// Fan-out points that are themselves sinks: whatever they receive goes on to
// their sinks (an encoder and renders can hang off one stream).
class VideoTee : public VideoSink, public SinkSet<VideoSink> {
 public:
  void OnFrame(const VideoFramePtr& frame) override {
    each([&frame](VideoSink* s) { s->OnFrame(frame); });
  }
};

class AudioTee : public AudioSink, public SinkSet<AudioSink> {
 public:
  void OnAudio(const AudioBlock& block) override {
    each([&block](AudioSink* s) { s->OnAudio(block); });
  }
};

// Stops and frees a source's own thread. From that thread itself (the last
// user let go inside a delivery) the thread ends after its current message and
// is freed on the release thread (capture/lifetime.h), since a thread cannot
// free itself.
void DisposeThread(std::unique_ptr<RtThread> thread);

// Nanoseconds of the base clock (the manual clock in tests).
int64_t MediaNowNs();

// Calls tick(dueNs) every periodNs on thread, each call at its due time of the
// base clock and inside a media call (capture/lifetime.h), until stopped or
// destroyed. A tick that runs late is followed at
// once by the ones that were due, each posted for its own due time, so that
// with other tasks on the same thread they take turns in time order; more than
// a second behind, the schedule skips ahead. Stop() from the thread itself is
// allowed; from another thread it returns once no tick runs. Start, Stop and
// running may be called from any thread, Stop any number of times and from
// several threads at once: each Stop returns once no tick runs (but for the
// caller's own).
class PeriodicTask {
 public:
  PeriodicTask();
  ~PeriodicTask();
  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

  void Start(RtThread* thread, int64_t periodNs, std::function<void(int64_t dueNs)> tick);
  void Stop();
  bool running() const;

 private:
  struct State;
  static void schedule(const std::shared_ptr<State>& st);
  static void run(const std::shared_ptr<State>& st);
  mutable std::mutex mu_;
  std::shared_ptr<State> state_;  // guarded by mu_
  // The schedule the last Stop took: a Stop that finds none waits for it too
  // while a tick of it still runs.
  std::weak_ptr<State> stopped_;  // guarded by mu_
};

}  // namespace rtcbase
