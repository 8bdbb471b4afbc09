/*
 * Runs the media of one session: own streams take pictures and sound from a device source and pass
 * them into a tee per media id, and renders and mixer inputs hang off that tee. The tee outlives
 * the stream, so a render may be attached before a start and stays through a stop. The maps are
 * guarded by mu_, and the calls into sources, tees and render sinks are made after it is released.
 * A start therefore connects first and looks again at closed_ and the map afterwards. Callbacks
 * from sources and renders pass through calls_, which close shuts first.
 */
#include "sessionmedia.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "capture/fakecapturers.h"
#include "device/devicemanagerimp.h"
#include "screen/x11screens.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

using qorin::zmt::CameraCapability;
using qorin::zmt::IVideoRender;

namespace {

// A black picture with the size and time stamp of frame, so a receiver sees neither a change of
// format nor a gap in time while the stream is muted.
rtcbase::VideoFramePtr blackLike(const rtcbase::VideoFramePtr& frame) {
  auto black = std::make_shared<rtcbase::I420Buffer>(static_cast<int>(frame->GetWidth()),
                                                     static_cast<int>(frame->GetHeight()));
  // Black in limited-range YUV: luma 16, and 128 for both chroma planes, which means no colour.
  rtcbase::FillI420(rtcbase::PlanesOf(*black), rtcbase::Yuv{16, 128, 128});
  black->SetTimeStamp(frame->GetTimeStamp());
  return black;
}

// The own streams, video or audio, share their bookkeeping: a stream joins
// an existing one for another use, and ends with its last use. Under mu_.
template <class Stream>
bool joinUse(std::map<MediaId, std::shared_ptr<Stream>>& streams, const MediaId& media, int use, bool muted) {
  auto it = streams.find(media);
  if (it == streams.end()) return false;
  // uses is a set of bits, so joining twice for the same use changes nothing, and a single drop
  // ends that use.
  it->second->uses |= use;
  // A join can mute a running stream but never unmutes it: muted false leaves the present setting
  // alone.
  if (muted) it->second->muted = true;
  return true;
}

// Keeps a newly started stream, or returns it to be undone when another
// start of the same stream won the race.
template <class Stream>
std::shared_ptr<Stream> keepStarted(std::map<MediaId, std::shared_ptr<Stream>>& streams,
                                    const std::shared_ptr<Stream>& started, int use) {
  // The winner gains this use and the caller gets its own stream back to disconnect. A null result
  // means that started is now the one in the map.
  if (joinUse(streams, started->media, use, started->muted.load())) return started;
  started->uses = use;
  streams[started->media] = started;
  return nullptr;
}

// The stream whose last use this was (to be stopped outside the lock), or null.
template <class Stream>
std::shared_ptr<Stream> dropUse(std::map<MediaId, std::shared_ptr<Stream>>& streams, const MediaId& media, int use) {
  auto it = streams.find(media);
  if (it == streams.end()) return nullptr;
  // With preview and publish both set, dropping preview leaves the publish bit and the stream runs
  // on; dropping publish as well leaves 0, and the stream is taken out.
  it->second->uses &= ~use;
  if (it->second->uses != 0) return nullptr;
  std::shared_ptr<Stream> ended = it->second;
  streams.erase(it);
  return ended;
}

// Takes out the stream whose source ended.
template <class Stream>
std::shared_ptr<Stream> takeEnded(std::map<MediaId, std::shared_ptr<Stream>>& streams, const Stream* stream) {
  // Compared by address and not by media id, because another stream may have been started under
  // the same id since.
  for (auto it = streams.begin(); it != streams.end(); ++it) {
    if (it->second.get() == stream) {
      std::shared_ptr<Stream> out = it->second;
      streams.erase(it);
      return out;
    }
  }
  return nullptr;
}

}  // namespace

// ---- the streams ----

class SessionMedia::LocalVideo : public rtcbase::VideoSink, public rtcbase::MediaSource::Observer {
 public:
  LocalVideo(SessionMedia* owner, const MediaId& media, std::shared_ptr<rtcbase::VideoTee> tee)
      : media(media), owner_(owner), tee_(std::move(tee)) {}

  void OnFrame(const rtcbase::VideoFramePtr& frame) override {
    // Muting replaces the picture and does not hold it back, so renders and mixer inputs on the
    // tee keep their flow of frames.
    tee_->OnFrame(muted.load() ? blackLike(frame) : frame);
  }
  void OnSourceEnded(rtcbase::MediaSource*) override {
    // The pass is held through the call, so close waits for it and the owner stays valid. Once the
    // gate is shut, the pass is empty and the close itself disconnects the stream.
    rtcbase::CallGate::Pass call = owner_->calls_.enter();
    if (call) owner_->onVideoEnded(this);
  }

  // Starts the source for this stream; on failure nothing stays attached.
  // The stream's one owner calls connect and disconnect (its starter, then
  // whoever takes it out of the streams); the source and the capability are
  // read and the capability changed on any thread meanwhile, under state_.
  int connect(std::shared_ptr<rtcbase::VideoSource> source, const CameraCapability& capability) {
    {
      std::lock_guard<std::mutex> g(state_);
      source_ = source;
      capability_ = capability;
    }
    // No source is not an error for video: the stream counts as started and delivers no pictures.
    if (!source) return kOk;
    // Observer and sink are added before Acquire, so neither an early end nor the first frame is
    // missed.
    source->AddObserver(this);
    source->AddSink(this);
    int rv = source->Acquire(capability);
    acquired_ = rv == kOk;
    // acquired_ is false here, so disconnect removes the sink and the observer but does not
    // release a source that was never acquired.
    if (rv != kOk) disconnect();
    return rv;
  }
  void disconnect() {
    std::shared_ptr<rtcbase::VideoSource> source;
    {
      std::lock_guard<std::mutex> g(state_);
      // Moved out under the lock, so a second disconnect finds null and does nothing; the calls
      // into the source then run without state_.
      source = std::move(source_);
    }
    if (!source) return;
    source->RemoveSink(this);
    if (acquired_) source->Release();
    acquired_ = false;
    source->RemoveObserver(this);
  }
  std::shared_ptr<rtcbase::VideoSource> source() const {
    std::lock_guard<std::mutex> g(state_);
    return source_;
  }
  CameraCapability capability() const {
    std::lock_guard<std::mutex> g(state_);
    return capability_;
  }
  // The capability a restart of the stream uses; the source, if any, to be
  // told of it.
  std::shared_ptr<rtcbase::VideoSource> setCapability(const CameraCapability& c) {
    std::lock_guard<std::mutex> g(state_);
    capability_ = c;
    // Handed back so that the caller can talk to the source without holding state_.
    return source_;
  }

  MediaId media;  // under the owner's mu_
  int uses = 0;   // under the owner's mu_
  std::atomic<bool> muted{false};

 private:
  SessionMedia* const owner_;
  const std::shared_ptr<rtcbase::VideoTee> tee_;
  mutable std::mutex state_;
  std::shared_ptr<rtcbase::VideoSource> source_;  // guarded by state_
  CameraCapability capability_;                   // guarded by state_
  bool acquired_ = false;                         // the owner's
};

class SessionMedia::LocalAudio : public rtcbase::AudioSink, public rtcbase::MediaSource::Observer {
 public:
  LocalAudio(SessionMedia* owner, const MediaId& media, std::shared_ptr<rtcbase::AudioTee> tee)
      : media(media), owner_(owner), tee_(std::move(tee)) {}

  void OnAudio(const rtcbase::AudioBlock& block) override {
    if (!muted.load()) {
      tee_->OnAudio(block);
      return;
    }
    // A copy, because the block is const and belongs to the source. Only the samples become zero;
    // the rest of the block stays, so the flow of sound keeps its timing.
    rtcbase::AudioBlock silent = block;
    std::fill(silent.samples.begin(), silent.samples.end(), 0);
    tee_->OnAudio(silent);
  }
  void OnSourceEnded(rtcbase::MediaSource*) override {
    rtcbase::CallGate::Pass call = owner_->calls_.enter();
    if (call) owner_->onAudioEnded(this);
  }

  int connect(std::shared_ptr<rtcbase::AudioSource> source) {
    source_ = std::move(source);
    // Unlike video, an audio stream without a source fails to start.
    if (!source_) return kNotFound;
    source_->AddObserver(this);
    source_->AddSink(this);
    int rv = source_->Acquire();
    acquired_ = rv == kOk;
    if (rv != kOk) disconnect();
    return rv;
  }
  void disconnect() {
    std::shared_ptr<rtcbase::AudioSource> source = std::move(source_);
    if (!source) return;
    source->RemoveSink(this);
    if (acquired_) source->Release();
    acquired_ = false;
    source->RemoveObserver(this);
  }

  const MediaId media;
  int uses = 0;  // under the owner's mu_
  std::atomic<bool> muted{false};

 private:
  SessionMedia* const owner_;
  const std::shared_ptr<rtcbase::AudioTee> tee_;
  std::shared_ptr<rtcbase::AudioSource> source_;
  bool acquired_ = false;
};

class SessionMedia::MixerInput : public rtcbase::VideoSink {
 public:
  MixerInput(rtcbase::VideoCompositor* mixer, const MediaId& media) : mixer_(mixer), media_(media) {}
  // Stamps each frame with the media id it was made for. The id is const, so a renamed stream
  // needs a new input, which syncMixerInputs makes.
  void OnFrame(const rtcbase::VideoFramePtr& frame) override { mixer_->PushFrame(media_, frame); }

 private:
  rtcbase::VideoCompositor* const mixer_;
  const MediaId media_;
};

SessionMedia::SessionMedia(EndedHandler onEnded) : onEnded_(std::move(onEnded)) {}

SessionMedia::~SessionMedia() {
  close();
  // Freed only after close has taken the inputs off their tees, as each MixerInput holds a bare
  // pointer to the compositor.
  mixer_.reset();
}

void SessionMedia::close() {
  // No source's end or render's death reaches the owner afterwards; one
  // under way is waited for.
  calls_.close("SessionMedia::close", this);
  std::map<MediaId, Attached> renders;
  decltype(mixerInputs_) inputs;
  std::shared_ptr<rtcbase::RenderSink> watch;
  rtcbase::VideoCompositor* mixer;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Set before stopAll. A start under way has either put its stream in the map, where stopAll
    // finds it, or sees closed_ afterwards and disconnects the stream itself.
    closed_ = true;
    renders.swap(renders_);
    inputs.swap(mixerInputs_);
    watch = std::move(mixerOutputWatch_);
    mixer = mixer_.get();
  }
  // Outside the block above, because stopAll locks mu_ itself and the mutex is not recursive.
  stopAll();
  // No render call of this session runs from here on: each picture under
  // way to a render, and the compositor's tick, is waited for (a render call
  // never waits for an SDK thread, so these waits end). Only then are the
  // renders' listeners changed, which a render call may change too.
  for (auto& r : renders) r.second.sink->shut();
  if (mixer) mixer->Shutdown();  // for good; it lets go of the renders it watched
  for (auto& r : renders) takeOff(r.second);
  // The swapped map keeps the inputs alive until each has left its tee, which holds no ownership
  // of them.
  for (auto& in : inputs) in.second.first->RemoveSink(in.second.second.get());
  if (watch) watch->detach();
}

bool SessionMedia::isClosed() const {
  std::lock_guard<std::mutex> g(mu_);
  return closed_;
}

std::shared_ptr<rtcbase::VideoTee> SessionMedia::teeLocked(const MediaId& media) {
  // Creates the tee on first use, whoever asks first: a start, a render or the mixer. The caller
  // must hold mu_.
  std::shared_ptr<rtcbase::VideoTee>& tee = tees_[media];
  if (!tee) tee = std::make_shared<rtcbase::VideoTee>();
  return tee;
}

// ---- own video ----

int SessionMedia::startVideo(const MediaId& media, int use, const CameraCapability& capability,
                             FakeVideoCapturer* capturer, bool muted) {
  if (isClosed()) return kWrongState;
  std::shared_ptr<LocalVideo> video;
  {
    std::lock_guard<std::mutex> g(mu_);
    // A stream already running only gains the use. The capability and the capturer given here are
    // then ignored.
    if (joinUse(videos_, media, use, muted)) return kOk;
    video = std::make_shared<LocalVideo>(this, media, teeLocked(media));
    video->muted = muted;  // before the source's first picture
  }
  std::shared_ptr<rtcbase::VideoSource> source;
  if (capturer) {
    // Held for the call and by the stream: a Destroy meanwhile ends it but
    // never frees it under them (an ended capturer refuses a start).
    source = FakeVideoCapturerImp::HoldSource(capturer);
  } else if (media.kind == media_screen) {
    source = DeviceManagerImp::Get()->screenSource(media.id);
  } else {
    source = DeviceManagerImp::Get()->cameraSource(media.id);
  }
  if (!source) {
    ZMT_LOG(rtcbase::LS_WARNING) << "SessionMedia: no device " << media.toString() << ": a stream without pictures";
  }
  // Done before connect, so the first picture already leaves these windows out. The cast gives
  // null for a camera and for a missing source.
  if (auto* screen = dynamic_cast<X11CaptureSource*>(source.get())) {
    std::lock_guard<std::mutex> g(mu_);
    screen->SetExcludedWindows(excludedLocked(media));
  }
  // Runs without mu_, so another start of the same media can get here at the same time;
  // keepStarted below settles which one stays.
  int rv = video->connect(source, capability);
  if (rv != kOk) {
    ZMT_LOG(rtcbase::LS_WARNING) << "SessionMedia: " << media.toString() << " does not start: " << rv;
    return rv;
  }
  std::shared_ptr<LocalVideo> raced;
  bool closedMeanwhile;
  {
    // A close meanwhile took no notice of this stream: it ends here.
    std::lock_guard<std::mutex> g(mu_);
    closedMeanwhile = closed_;
    // Three outcomes: closed meanwhile, so this stream is undone; another start won, so this one
    // is undone and its use is added to the winner; or null, and the stream is kept. Only the
    // first returns kWrongState.
    raced = closed_ ? video : keepStarted(videos_, video, use);
  }
  if (raced) raced->disconnect();
  return closedMeanwhile ? kWrongState : kOk;
}

void SessionMedia::stopVideo(const MediaId& media, int use) {
  std::shared_ptr<LocalVideo> ended;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Null while another use remains or when the stream is unknown, so stopping twice does no
    // harm.
    ended = dropUse(videos_, media, use);
  }
  if (ended) ended->disconnect();
}

int SessionMedia::videoUses(const MediaId& media) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = videos_.find(media);
  return it == videos_.end() ? 0 : it->second->uses;
}

bool SessionMedia::setCapability(const MediaId& media, const CameraCapability& capability) {
  std::shared_ptr<LocalVideo> video;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = videos_.find(media);
    if (it == videos_.end()) return false;
    video = it->second;
  }
  // Stored even when there is no source or the source refuses it: moveVideo restarts the stream
  // with the stored value. The result only tells whether the running source took it.
  std::shared_ptr<rtcbase::VideoSource> source = video->setCapability(capability);
  return source && source->SetCapability(capability) == kOk;
}

bool SessionMedia::runningCapability(const MediaId& media, CameraCapability* capability) const {
  std::shared_ptr<LocalVideo> video;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = videos_.find(media);
    if (it == videos_.end()) return false;
    video = it->second;
  }
  std::shared_ptr<rtcbase::VideoSource> source = video->source();
  // Without a running source the answer is false and *capability stays as it was.
  if (!source || !source->IsRunning()) return false;
  *capability = source->RunningCapability();
  return true;
}

void SessionMedia::muteVideo(const MediaId& media, bool mute) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = videos_.find(media);
  // Takes effect with the next frame, as OnFrame reads the flag each time. An unknown media is
  // ignored, and the setting is not remembered for a later start.
  if (it != videos_.end()) it->second->muted = mute;
}

// Works in four steps: take the stream out of the map, move its tee with the render, restart the
// source under the new id, then rename the mixer input. The map changes are made under mu_ and the
// slow calls after it.
void SessionMedia::moveVideo(const MediaId& from, const MediaId& to) {
  std::shared_ptr<LocalVideo> video;
  std::shared_ptr<rtcbase::VideoTee> tee;
  Attached render;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto v = videos_.find(from);
    if (v != videos_.end()) {
      video = v->second;
      videos_.erase(v);
    }
    // The stream's renders and mixer inputs hang off its tee: the tee moves.
    auto t = tees_.find(from);
    // The tee can move only when the new id has none yet. The render's sink then stays on the same
    // tee, and changing the key in renders_ is enough.
    if (t != tees_.end() && !tees_.count(to)) {
      tees_[to] = t->second;
      tees_.erase(t);
      auto r = renders_.find(from);
      if (r != renders_.end() && !renders_.count(to)) {
        renders_[to] = r->second;
        renders_.erase(r);
      }
    } else {
      // The new id already has a tee, so the render must leave the old one and be attached again,
      // which replaces a render already there.
      auto r = renders_.find(from);
      if (r != renders_.end()) {
        render = r->second;
        renders_.erase(r);
      }
    }
  }
  if (render.sink) {
    takeOff(render);
    attachRender(to, render.render);
  }
  if (video) {
    int uses;
    {
      std::lock_guard<std::mutex> g(mu_);
      // The stream is out of the map by now, but a holder of mu_ may have changed uses until then,
      // so it is read under the same lock.
      uses = video->uses;
    }
    // Read before the disconnect: the restart creates a new LocalVideo and takes its capability
    // and mute state from these copies.
    CameraCapability capability = video->capability();
    const bool muted = video->muted.load();  // a muted camera stays muted on the other device
    video->disconnect();
    // Restarts once for each use. With both set, the preview start opens the source and the
    // publish start only joins it.
    for (int use : {use_preview, use_publish})
      if (uses & use) startVideo(to, use, capability, nullptr, muted);
  }
  if (mixer_) {
    std::vector<MediaId> inputs = mixer_->Inputs();
    if (std::find(inputs.begin(), inputs.end(), from) != inputs.end()) mixer_->Rename(from, to);
    // The rename alone leaves the old MixerInput under the old id. The sync drops it and puts a
    // new one, stamped with the new id, on the stream's tee.
    syncMixerInputs();
  }
}

std::vector<unsigned long> SessionMedia::excludedLocked(const MediaId& media) const {
  // The session's list followed by the stream's own. The two add up, so a stream cannot take a
  // session-wide window out again.
  std::vector<unsigned long> all = excluded_;
  auto it = streamExcluded_.find(media);
  if (it != streamExcluded_.end()) all.insert(all.end(), it->second.begin(), it->second.end());
  return all;
}

void SessionMedia::applyExcluded(const MediaId& media) {
  std::shared_ptr<LocalVideo> video;
  std::vector<unsigned long> windows;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = videos_.find(media);
    if (it == videos_.end()) return;
    video = it->second;
    // Copied under mu_, then applied without it, as the source has a lock order of its own to keep
    // out of.
    windows = excludedLocked(media);
  }
  std::shared_ptr<rtcbase::VideoSource> source = video->source();
  if (auto* screen = dynamic_cast<X11CaptureSource*>(source.get())) screen->SetExcludedWindows(windows);
}

void SessionMedia::setExcludedWindows(const std::vector<unsigned long>& windows) {
  std::vector<MediaId> screens;
  {
    std::lock_guard<std::mutex> g(mu_);
    excluded_ = windows;
    for (auto& v : videos_)
      if (v.first.kind == media_screen) screens.push_back(v.first);
  }
  // The ids were gathered first because applyExcluded locks mu_ itself. A stream that ended in
  // between is skipped there.
  for (const MediaId& m : screens) applyExcluded(m);
}

void SessionMedia::setStreamExcludedWindows(const MediaId& media, const std::vector<unsigned long>& windows) {
  {
    std::lock_guard<std::mutex> g(mu_);
    // Kept even when the stream is not running; startVideo reads it before it connects the source.
    streamExcluded_[media] = windows;
  }
  applyExcluded(media);
}

void SessionMedia::onVideoEnded(LocalVideo* video) {
  std::shared_ptr<LocalVideo> keep;
  MediaId media;
  int uses = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    keep = takeEnded(videos_, video);
    // A stop or a close has already taken the stream out and disconnects it, so nothing is left to
    // do or to report.
    if (!keep) return;
    media = keep->media;
    uses = keep->uses;
  }
  // keep holds the last reference the session needs: the stream must outlive this call, which came
  // from its own OnSourceEnded.
  keep->disconnect();
  ZMT_LOG(rtcbase::LS_INFO) << "SessionMedia: the source of " << media.toString() << " ended";
  // Called without mu_, so the handler may call back into this object. uses tells it which uses
  // ended with the source, for instance preview and publish at once.
  if (onEnded_) onEnded_(media, uses);
}

// ---- own audio ----

int SessionMedia::startAudio(const MediaId& media, int use, bool muted) {
  std::shared_ptr<LocalAudio> audio;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
    if (joinUse(audios_, media, use, muted)) return kOk;
    std::shared_ptr<rtcbase::AudioTee>& tee = audioTees_[media];
    if (!tee) tee = std::make_shared<rtcbase::AudioTee>();
    audio = std::make_shared<LocalAudio>(this, media, tee);
    audio->muted = muted;  // before the source's first block
  }
  // The recording source does not depend on media: every own audio stream draws on what the device
  // manager gives here.
  int rv = audio->connect(DeviceManagerImp::Get()->recordingSource());
  if (rv != kOk) return rv;
  std::shared_ptr<LocalAudio> raced;
  bool closedMeanwhile;
  {
    std::lock_guard<std::mutex> g(mu_);
    closedMeanwhile = closed_;
    raced = closed_ ? audio : keepStarted(audios_, audio, use);
  }
  if (raced) raced->disconnect();
  return closedMeanwhile ? kWrongState : kOk;
}

void SessionMedia::stopAudio(const MediaId& media, int use) {
  std::shared_ptr<LocalAudio> ended;
  {
    std::lock_guard<std::mutex> g(mu_);
    ended = dropUse(audios_, media, use);
  }
  if (ended) ended->disconnect();
}

void SessionMedia::muteAudio(const MediaId& media, bool mute) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = audios_.find(media);
  if (it != audios_.end()) it->second->muted = mute;
}

void SessionMedia::onAudioEnded(LocalAudio* audio) {
  std::shared_ptr<LocalAudio> keep;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The same race as for video: null means that a stop or a close has the stream. No handler is
    // told of the end of an audio source.
    keep = takeEnded(audios_, audio);
  }
  if (keep) keep->disconnect();
}

int SessionMedia::audioUses(const MediaId& media) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = audios_.find(media);
  return it == audios_.end() ? 0 : it->second->uses;
}

std::shared_ptr<rtcbase::VideoTee> SessionMedia::videoTee(const MediaId& media) {
  std::lock_guard<std::mutex> g(mu_);
  return teeLocked(media);
}

std::shared_ptr<rtcbase::AudioTee> SessionMedia::audioTee(const MediaId& media) {
  std::lock_guard<std::mutex> g(mu_);
  std::shared_ptr<rtcbase::AudioTee>& tee = audioTees_[media];
  if (!tee) tee = std::make_shared<rtcbase::AudioTee>();
  return tee;
}

// ---- renders ----

// Lets go of the render, waiting for a frame under way to it (see
// RenderSink::detach), then takes the sink off the stream.
void SessionMedia::takeOff(const Attached& a) {
  a.sink->detach();
  a.tee->RemoveSink(a.sink.get());
}

int SessionMedia::attachRender(const MediaId& media, IVideoRender* render) {
  if (!render) return kIllegalArgument;
  Attached old;
  std::shared_ptr<rtcbase::RenderSink> sink;
  std::shared_ptr<rtcbase::VideoTee> tee;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
    auto it = renders_.find(media);
    if (it != renders_.end()) {
      // The same render on the same stream is left as it is. Another render replaces the old one,
      // so a stream has at most one.
      if (it->second.render == render) return kOk;
      old = it->second;
    }
    tee = teeLocked(media);
    // The sink reports the render's death through dropRender, which the gate turns away once close
    // has begun.
    sink = std::make_shared<rtcbase::RenderSink>(render, [this](rtcbase::RenderSink* s) { dropRender(s); });
    renders_[media] = Attached{render, sink, tee};
  }
  // Outside mu_, since detach waits for a frame under way.
  if (old.sink) takeOff(old);
  tee->AddSink(sink.get(), sink);
  return kOk;
}

void SessionMedia::dropRender(rtcbase::RenderSink* sink) {
  rtcbase::CallGate::Pass call = calls_.enter();
  if (!call) return;  // closing: the close takes it off
  Attached gone;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = renders_.begin(); it != renders_.end(); ++it) {
      // Matched by the sink and not by the render: the render may have been attached again with a
      // new sink, which must stay.
      if (it->second.sink.get() == sink) {
        gone = it->second;
        renders_.erase(it);
        break;
      }
    }
  }
  if (gone.sink) takeOff(gone);
}

int SessionMedia::detachRender(IVideoRender* render) {
  if (!render) return kIllegalArgument;
  std::vector<Attached> gone;
  {
    std::lock_guard<std::mutex> g(mu_);
    // One render may be attached to several streams, so the whole map is searched and each match
    // is taken out.
    for (auto it = renders_.begin(); it != renders_.end();) {
      if (it->second.render == render) {
        gone.push_back(it->second);
        it = renders_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Attached& a : gone) takeOff(a);
  return gone.empty() ? kNotFound : kOk;
}

int SessionMedia::detachMediaRender(const MediaId& media) {
  Attached gone;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = renders_.find(media);
    if (it == renders_.end()) return kNotFound;
    gone = it->second;
    renders_.erase(it);
  }
  takeOff(gone);
  return kOk;
}

IVideoRender* SessionMedia::getRender(const MediaId& media) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = renders_.find(media);
  return it == renders_.end() ? nullptr : it->second.render;
}

// ---- mixer ----

rtcbase::VideoCompositor& SessionMedia::mixer() {
  std::lock_guard<std::mutex> g(mu_);
  if (!mixer_) mixer_.reset(new rtcbase::VideoCompositor());
  return *mixer_;
}

void SessionMedia::syncMixerInputs() {
  // Asked for before mu_ is taken, because mixer() locks it too. This call also creates the
  // compositor on first use.
  std::vector<MediaId> wanted = mixer().Inputs();
  std::vector<std::pair<std::shared_ptr<rtcbase::VideoTee>, std::shared_ptr<MixerInput>>> removed, added;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = mixerInputs_.begin(); it != mixerInputs_.end();) {
      // An input stays only if it is still wanted and still hangs on its stream's present tee.
      // After moveVideo the tee may belong to another id, and the old input would go on stamping
      // frames with the wrong one.
      bool keep = std::find(wanted.begin(), wanted.end(), it->first) != wanted.end() &&
                  tees_.count(it->first) && tees_[it->first] == it->second.first;
      if (keep) {
        ++it;
      } else {
        removed.push_back(it->second);
        it = mixerInputs_.erase(it);
      }
    }
    for (const MediaId& m : wanted) {
      if (mixerInputs_.count(m)) continue;
      auto input = std::make_shared<MixerInput>(mixer_.get(), m);
      auto entry = std::make_pair(teeLocked(m), input);
      mixerInputs_[m] = entry;
      added.push_back(entry);
    }
  }
  // The entries hold the tee and the input by shared pointer, so both are alive here even though
  // the map has let them go.
  for (auto& r : removed) r.first->RemoveSink(r.second.get());
  for (auto& a : added) a.first->AddSink(a.second.get());
}

int SessionMedia::setMixerOutput(IVideoRender* render) {
  rtcbase::VideoCompositor& m = mixer();
  std::shared_ptr<rtcbase::RenderSink> watch;
  if (render) {
    // The watch only follows the life of the render. Pictures reach the render through the
    // compositor's SetOutput below.
    watch = std::make_shared<rtcbase::RenderSink>(render, [this, render](rtcbase::RenderSink*) {
      clearMixerOutput(render);
    });
  }
  std::shared_ptr<rtcbase::RenderSink> old;
  {
    std::lock_guard<std::mutex> g(mu_);
    // A null render passes even after the close, so an output can still be cleared.
    if (closed_ && render) return kWrongState;  // watch lets go of it as it goes
    old = std::move(mixerOutputWatch_);
    mixerOutputWatch_ = watch;
  }
  // A close meanwhile has shut the compositor: it refuses the render.
  return m.SetOutput(render);
}

void SessionMedia::clearMixerOutput(IVideoRender* render) {
  rtcbase::CallGate::Pass call = calls_.enter();
  if (!call) return;
  std::lock_guard<std::mutex> g(mu_);
  // A render that has since been replaced as the output must not clear its successor, so the watch
  // is compared first.
  if (!mixerOutputWatch_ || mixerOutputWatch_->render() != render) return;
  if (mixer_) mixer_->SetOutput(nullptr);
}

void SessionMedia::stopAll() {
  std::map<MediaId, std::shared_ptr<LocalVideo>> videos;
  std::map<MediaId, std::shared_ptr<LocalAudio>> audios;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Swapped out under mu_, so each stream has one owner to disconnect it, and a source that ends
    // meanwhile finds nothing to take. closed_ is not touched: new streams may start afterwards
    // unless close has set it.
    videos.swap(videos_);
    audios.swap(audios_);
  }
  for (auto& v : videos) v.second->disconnect();
  for (auto& a : audios) a.second->disconnect();
}

}  // namespace rtcimp
