/*
 * Routes encoded video and 48 kHz PCM from a session's feed into its recorders and takes each
 * recorder through creation, selection and stop. An entry is itself the video observer and the PCM
 * sink, so the feed holds raw pointers to it, and these must be withdrawn before the entry goes.
 * Selecting attaches the entry to the feed; the recorder's key-frame requests travel back through
 * a small shared selection. A stopping entry moves from one map to another under the lock, is
 * finished outside it, and is then forgotten.
 */
#include "sessionrecorders.h"

#include <vector>

#include "zmtbase/recorder.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

namespace {

constexpr int kRecordRate = 48000;

// The selected video stream, shared with the recorder's key-frame requests
// (which come on the recorder's thread).
class VideoSelection {
 public:
  explicit VideoSelection(RecorderFeed* feed) : feed_(feed) {}
  void select(const MediaId& media) {
    std::lock_guard<std::mutex> g(mutex_);
    media_ = media;
    selected_ = true;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mutex_);
    selected_ = false;
  }
  // Copies the media under the lock and calls the feed after releasing it, so a slow feed call
  // never blocks select or clear. Before the first selection and after clear the request is
  // dropped.
  void askKeyFrame() {
    MediaId media;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (!selected_ || !feed_) return;
      media = media_;
    }
    feed_->requestKeyFrame(media);
  }

 private:
  RecorderFeed* const feed_;
  std::mutex mutex_;
  MediaId media_;
  bool selected_ = false;
};

}  // namespace

class SessionRecorders::Entry final : public EncodedVideoObserver, public rtcbase::PcmSink {
 public:
  explicit Entry(RecorderFeed* feed) : selection(std::make_shared<VideoSelection>(feed)) {}

  rtcbase::RecorderOptions options(bool continueDecode) const {
    rtcbase::RecorderOptions o;
    o.continueDecode = continueDecode;
    // The callback holds the selection, not the entry: the entry owns the recorder, so a callback
    // holding the entry would make a cycle that keeps both alive.
    std::shared_ptr<VideoSelection> s = selection;
    o.keyFrameNeeded = [s] { s->askKeyFrame(); };
    return o;
  }

  void onEncodedVideo(const MediaId& media, const uint8_t* data, size_t size, int64_t captureNs, bool keyFrame,
                      int width, int height) override {
    recorder->inputVideo(media.toString(), data, size, captureNs, keyFrame, width, height);
  }

  void onPcm(int64_t timestampNs, const int16_t* samples, size_t count, int sampleRate) override {
    // inputAudio takes no rate, so samples at any other rate are dropped rather than recorded at
    // the wrong speed.
    if (sampleRate == kRecordRate) recorder->inputAudio(timestampNs, samples, count);
  }

  const std::shared_ptr<VideoSelection> selection;
  // Set before any feed reaches the entry; stopped before it goes.
  std::unique_ptr<rtcbase::MediaRecorder> recorder;
  // Selections and the stop of one recorder, one at a time.
  std::mutex ops;
  // These three flags are read and written under ops.
  bool stopped = false;
  bool observing = false;
  bool tapped = false;
};

SessionRecorders::SessionRecorders(RecorderFeed* feed) : feed_(feed) {}

SessionRecorders::~SessionRecorders() { stopAll(); }

int SessionRecorders::createFile(const std::string& path, bool continueDecode, std::string* id) {
  return add(continueDecode, id, "into a file", [&](const std::string& name, const rtcbase::RecorderOptions& o,
                                                    std::unique_ptr<rtcbase::MediaRecorder>* out) {
    return rtcbase::MediaRecorder::Create(path, name, o, out);
  });
}

int SessionRecorders::createStream(rtcbase::RecordPacketSink* sink, bool continueDecode, std::string* id) {
  return add(continueDecode, id, "to packets", [&](const std::string& name, const rtcbase::RecorderOptions& o,
                                                   std::unique_ptr<rtcbase::MediaRecorder>* out) {
    return rtcbase::MediaRecorder::Create(sink, name, o, out);
  });
}

int SessionRecorders::add(bool continueDecode, std::string* id, const char* what, const Maker& make) {
  std::lock_guard<std::mutex> g(mutex_);
  // The number is used up only on success: if making recorder3 fails, the next attempt is
  // recorder3 again. The mutex stays held through make, so two creations cannot take the same
  // name.
  const std::string name = "recorder" + std::to_string(next_ + 1);
  auto entry = std::make_shared<Entry>(feed_);
  const int rv = make(name, entry->options(continueDecode), &entry->recorder);
  if (rv != kOk) return rv;
  ++next_;
  recorders_[name] = entry;
  if (id) *id = name;
  ZMT_LOG(rtcbase::LS_INFO) << "recorders: " << name << " " << what << (continueDecode ? ", re-encoded" : "");
  return kOk;
}

int SessionRecorders::selectVideo(const std::string& id, const MediaId& media) {
  std::shared_ptr<Entry> e = find(id);
  if (!e || !feed_) return kNotFound;
  std::lock_guard<std::mutex> g(e->ops);
  // A stop may have run between find and this lock; attaching now would leave the feed pointing at
  // an entry nobody detaches.
  if (e->stopped) return kNotFound;
  const int rv = feed_->addVideoObserver(media, e.get());
  if (rv != kOk) return rv;
  e->observing = true;
  // Set only after the observer was accepted, so a refused stream leaves key-frame requests going
  // to the earlier selection.
  e->selection->select(media);
  feed_->requestKeyFrame(media);
  ZMT_LOG(rtcbase::LS_INFO) << "recorders: " << id << " records the video of " << media.toString();
  return kOk;
}

int SessionRecorders::selectAudio(const std::string& id, rtcbase::PlayoutMixer::TapKind kind, const MediaId& media) {
  std::shared_ptr<Entry> e = find(id);
  if (!e || !feed_) return kNotFound;
  std::lock_guard<std::mutex> g(e->ops);
  if (e->stopped) return kNotFound;
  const int rv = feed_->playout().addTap(e.get(), kind, kRecordRate,
                                         kind == rtcbase::PlayoutMixer::kTapStream ? media : MediaId());
  if (rv != kOk) return rv;
  e->tapped = true;
  return kOk;
}

int SessionRecorders::stop(const std::string& id) {
  std::shared_ptr<Entry> e;
  bool taken = false;
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = recorders_.find(id);
    if (it != recorders_.end()) {
      e = std::move(it->second);
      recorders_.erase(it);
      // Done under the same lock as the erase, so another stop of this id finds the entry in one
      // map or the other.
      stopping_[id] = e;
      taken = true;
    } else {
      auto under = stopping_.find(id);
      if (under == stopping_.end()) return kNotFound;
      e = under->second;
    }
  }
  // A stop under way on another thread is waited for: nothing of the
  // recorder is handed on once this returns, whoever took it.
  const int rv = finish(e);
  if (!taken) return kNotFound;
  stopped(id);
  return rv;
}

int SessionRecorders::stopAll() {
  std::map<std::string, std::shared_ptr<Entry>> all;
  std::vector<std::shared_ptr<Entry>> underWay;
  {
    std::lock_guard<std::mutex> g(mutex_);
    all.swap(recorders_);
    // Collected before this call's own entries join stopping_. With recorder1 being stopped
    // elsewhere and recorder2 running, underWay holds only recorder1 and all only recorder2.
    for (auto& p : stopping_) underWay.push_back(p.second);
    for (auto& p : all) stopping_[p.first] = p.second;
  }
  int result = kOk;
  for (auto& p : all) {
    const int rv = finish(p.second);
    stopped(p.first);
    // Keeps the first failure while the remaining recorders are still stopped.
    if (result == kOk) result = rv;
  }
  for (auto& e : underWay) finish(e);
  return result;
}

void SessionRecorders::stopped(const std::string& id) {
  std::lock_guard<std::mutex> g(mutex_);
  stopping_.erase(id);
}

rtcbase::MediaRecorder::Stats SessionRecorders::stats(const std::string& id) const {
  std::shared_ptr<Entry> e = find(id);
  return e ? e->recorder->stats() : rtcbase::MediaRecorder::Stats();
}

size_t SessionRecorders::count() const {
  std::lock_guard<std::mutex> g(mutex_);
  return recorders_.size();
}

std::shared_ptr<SessionRecorders::Entry> SessionRecorders::find(const std::string& id) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = recorders_.find(id);
  return it == recorders_.end() ? nullptr : it->second;
}

// Idempotent: a second finish of an entry waits for the first one's end of
// the recorder (MediaRecorder::stop), or returns at once inside one of its
// packet calls.
int SessionRecorders::finish(const std::shared_ptr<Entry>& e) {
  {
    std::lock_guard<std::mutex> g(e->ops);
    // Set under ops, so a selection waiting for the lock finds it and attaches nothing.
    e->stopped = true;
    // Once these return, no feed calls the entry again.
    if (e->observing) feed_->removeVideoObserver(e.get());
    if (e->tapped) feed_->playout().removeTap(e.get());
    e->observing = e->tapped = false;
  }
  // From here on ops is free: a selection arriving while the recorder ends is refused at once
  // instead of waiting for it.
  e->selection->clear();
  const int rv = e->recorder->stop();
  ZMT_LOG(rtcbase::LS_INFO) << "recorders: " << e->recorder->id() << " stopped";
  return rv;
}

}  // namespace rtcimp
