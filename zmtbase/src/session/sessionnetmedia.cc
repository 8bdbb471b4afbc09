#include "sessionnetmedia.h"

#include <algorithm>

#include "audiosender.h"
#include "capture/fakecapturers.h"
#include "capture/lifetime.h"
#include "decodequeue.h"
#include "picturegate.h"
#include "device/devicemanagerimp.h"
#include "videoreceiver.h"
#include "videosender.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

using rtcbase::PlayoutMixer;

namespace {

void add(SessionNetMedia::Totals* t, const NetStreamStats::Snapshot& s, bool sent) {
  if (sent) {
    t->packetsSent += s.packets;
    t->bytesSent += s.bytes;
    t->packetsLostSent += s.lost;
  } else {
    t->packetsReceived += s.packets;
    t->bytesReceived += s.bytes;
    t->packetsLostReceived += s.lost;
  }
  t->packetsLost += s.lost;
  t->bitrate += s.bitrate;
  t->frameRate = std::max(t->frameRate, s.frameRate);
  if (s.width * s.height > t->width * t->height) {
    t->width = s.width;
    t->height = s.height;
  }
  t->found = true;
}

}  // namespace

// PCM of the playout to an application's listener. Each call passes the
// tap's gate; every road that ends the tap (its removal, its replacement,
// the session's stop) ends it, and so returns only once no call to the
// listener runs on another thread, whichever of them took the tap first.
class SessionNetMedia::ListenerTap final : public rtcbase::PcmSink {
 public:
  explicit ListenerTap(IAudioDataListener* listener) : listener_(listener) {}
  void onPcm(int64_t timestampNs, const int16_t* samples, size_t count, int sampleRate) override {
    rtcbase::CallGate::Pass pass = calls_.enter();
    if (!pass) return;
    rtcbase::MediaCallScope call;
    listener_->onAudioData(sampleRate, timestampNs, samples, static_cast<unsigned>(count * sizeof(int16_t)));
  }
  // No call begins afterwards; one under way on another thread is waited
  // for (it hands sound on and never waits for an SDK thread).
  void end() { calls_.close("SessionNetMedia: a PCM tap ends", listener_, rtcbase::WaitFor::kCallUnderWay); }

 private:
  IAudioDataListener* const listener_;
  rtcbase::CallGate calls_;
};

// The remote mix to the device manager's speaker (its volume, level meter
// and taps): the playout drives the speaker, on the playout's one tick.
class SessionNetMedia::SpeakerFeed final : public rtcbase::PcmSink {
 public:
  SpeakerFeed() : driver_(DeviceManagerImp::Get()->speaker().AddDriver("stream session")) {}
  ~SpeakerFeed() { DeviceManagerImp::Get()->speaker().RemoveDriver(driver_); }
  void onPcm(int64_t timestampNs, const int16_t* samples, size_t count, int) override {
    driver_->Play(timestampNs, samples, count);
  }

 private:
  const std::shared_ptr<SpeakerOutput::Driver> driver_;
};

// The own microphone into the playout (the mixed and local taps, the local level).
class SessionNetMedia::LocalFeed final : public rtcbase::AudioSink {
 public:
  LocalFeed(PlayoutMixer* playout, std::shared_ptr<rtcbase::AudioTee> tee)
      : playout_(playout), tee_(std::move(tee)) {
    tee_->AddSink(this);
  }
  ~LocalFeed() override { tee_->RemoveSink(this); }
  void OnAudio(const rtcbase::AudioBlock& block) override {
    if (block.sampleRate == PlayoutMixer::kSampleRate) playout_->pushLocal(block.samples.data(), block.samples.size());
  }

 private:
  PlayoutMixer* const playout_;
  const std::shared_ptr<rtcbase::AudioTee> tee_;
};

SessionNetMedia::SessionNetMedia(SessionMedia* media, MediaTransport* transport, Handlers handlers)
    : media_(media), transport_(transport), handlers_(std::move(handlers)) {
  transport_->setReceiver(this);
}

rtcbase::PlayoutMixer& SessionNetMedia::mixer() {
  if (PlayoutMixer* p = playoutPtr_.load()) return *p;
  std::lock_guard<std::mutex> g(playoutMu_);
  if (!playout_) {
    playout_.reset(new PlayoutMixer());
    // Asked for after the end (a late call into the closed session): it
    // answers, but its thread never starts.
    if (threadsEnded_) playout_->end();
    playoutPtr_ = playout_.get();
  }
  return *playout_;
}

void SessionNetMedia::endThreads() {
  PlayoutMixer* playout = nullptr;
  {
    std::lock_guard<std::mutex> g(playoutMu_);
    threadsEnded_ = true;
    playout = playout_.get();
  }
  // Not under the lock: the step under way may ask for the playout.
  if (playout) playout->end();
  std::shared_ptr<DecodeQueue> queue;
  {
    std::lock_guard<std::mutex> g(mu_);
    decodeEnded_ = true;
    queue = decodeQueue_;
  }
  if (queue) queue->stop();
}

SessionNetMedia::~SessionNetMedia() {
  transport_->setReceiver(nullptr);
  stopAll();
  // The decoding step under way (its unit listener calls into this object)
  // ends before this object goes.
  if (decodeQueue_) decodeQueue_->stop();
  if (auto* p = existingMixer()) p->setLevelListener(nullptr);
}

// ---- own streams ----

void SessionNetMedia::startSending(const MediaId& media, uint32_t stream, int streamType,
                                   const qorin::zmt::CameraCapability& capability, int kbps,
                                   FakeVideoCapturer* capturer, const std::atomic<bool>* capturerGone) {
  Own own;
  own.media = media;
  own.streamType = streamType;
  if (media.kind == media_audio) {
    own.audioTee = media_->audioTee(media);
    own.audio = std::make_shared<AudioSender>(transport_, stream);
  } else {
    own.video = std::make_shared<VideoSender>(
        transport_, stream, capability, kbps,
        [this, stream](const uint8_t* data, size_t size, int64_t captureNs, bool key, int w, int h) {
          encodedFrom(stream, data, size, captureNs, key, w, h);
        });
    if (capturer) {
      // The capturer's end marks it gone, then waits here for this lock in
      // onSourceEnded: checked and attached under it, it is never touched
      // once its owner may free it.
      std::lock_guard<std::mutex> g(mu_);
      if (!(capturerGone && capturerGone->load()) && capturer->format() == FOURCC_H264) {
        own.passThrough = capturer;
        own_[stream] = own;
        FakeVideoCapturerImp::From(capturer)->AddEncodedSink(own.video.get());
        return;
      }
    }
    own.tee = media_->videoTee(media);
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    own_[stream] = own;
  }
  if (own.audio) own.audioTee->AddSink(own.audio.get());
  if (own.tee) own.tee->AddSink(own.video.get());
  if (own.audio) refreshLocalFeed(media);
}

void SessionNetMedia::detach(const Own& own) {
  if (own.audio) own.audioTee->RemoveSink(own.audio.get());
  if (own.passThrough) FakeVideoCapturerImp::From(own.passThrough)->RemoveEncodedSink(own.video.get());
  if (own.tee) own.tee->RemoveSink(own.video.get());
}

void SessionNetMedia::stopSending(uint32_t stream) {
  Own own;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = own_.find(stream);
    if (it == own_.end()) return;
    own = it->second;
    own_.erase(it);
  }
  detach(own);
  if (own.audio) refreshLocalFeed(own.media);
}

void SessionNetMedia::renameOwn(const MediaId& from, const MediaId& to) {
  std::vector<std::shared_ptr<VideoSender>> moved;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& o : own_) {
      if (!(o.second.media == from)) continue;
      o.second.media = to;
      if (o.second.video) moved.push_back(o.second.video);
    }
  }
  // The tee moved with the stream; the new camera's pictures start with a key frame.
  for (auto& v : moved) v->requestKeyFrame();
}

void SessionNetMedia::setBitrate(const MediaId& media, int kbps) {
  std::vector<std::shared_ptr<VideoSender>> senders;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& o : own_)
      if (o.second.media == media && o.second.video) senders.push_back(o.second.video);
  }
  for (auto& v : senders) v->setBitrate(kbps);
}

void SessionNetMedia::onSourceEnded(const MediaId& media) {
  std::vector<Own> ended;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& o : own_) {
      if (o.second.media == media && o.second.passThrough) {
        ended.push_back(o.second);
        o.second.passThrough = nullptr;
      }
    }
  }
  // The capturer goes away after this returns.
  for (auto& o : ended) FakeVideoCapturerImp::From(o.passThrough)->RemoveEncodedSink(o.video.get());
}

void SessionNetMedia::encodedFrom(uint32_t stream, const uint8_t* data, size_t size, int64_t captureNs, bool keyFrame,
                                  int width, int height) {
  MediaId media;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = own_.find(stream);
    if (it == own_.end()) return;
    media = it->second.media;
    // Recorders see the lowest stream type of the media.
    for (auto& o : own_)
      if (o.second.media == media && o.second.streamType < it->second.streamType) return;
  }
  observers_.forEach([&](EncodedVideoObserver* o, const MediaId& watched) {
    if (watched == media) o->onEncodedVideo(media, data, size, captureNs, keyFrame, width, height);
  });
}

// ---- subscriptions ----

void SessionNetMedia::expectSubscription(const MediaId& media, uint32_t stream) {
  const bool marked = media.kind != media_audio && transport_->marksCatchUpEnds();
  std::lock_guard<std::mutex> g(mu_);
  Held& held = held_[SubKey(media.nodeId, stream)];
  held.media = media;
  held.holdCatchUp = marked;
}

void SessionNetMedia::dropHeldLocked(const MediaId& media) {
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->second.media == media) {
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
}

int SessionNetMedia::addSubscription(const MediaId& media, uint32_t stream) {
  const SubKey key(media.nodeId, stream);
  Sub sub;
  sub.media = media;
  if (media.kind == media_audio) {
    int rv = mixer().addStream(media);
    if (rv != kOk && rv != kWrongState) {
      std::lock_guard<std::mutex> g(mu_);
      held_.erase(key);
      return rv;
    }
    sub.audio = std::make_shared<NetStreamStats>();
  } else {
    const int node = media.nodeId;
    MediaTransport* transport = transport_;
    bool hold = false;
    std::shared_ptr<ShownPictures> shown;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto h = held_.find(key);
      hold = h != held_.end() && h->second.holdCatchUp;
      std::shared_ptr<ShownPictures>& s = shown_[media];
      if (!s) s = std::make_shared<ShownPictures>();
      shown = s;
    }
    // The receiver's pictures reach the camera's tee through the gate.
    sub.gate = std::make_shared<PictureGate>(media_->videoTee(media), shown, hold);
    auto gated = std::make_shared<rtcbase::VideoTee>();
    gated->AddSink(sub.gate.get(), sub.gate);
    sub.video = std::make_shared<VideoReceiver>(
        gated, [transport, node, stream] { transport->requestKeyFrame(node, stream); },
        decodeQueue(), [this, media](const uint8_t* data, size_t size, int64_t captureNs, bool key, int w, int h) {
          if (observers_.size() == 0) return;
          observers_.forEach([&](EncodedVideoObserver* o, const MediaId& watched) {
            if (watched == media) o->onEncodedVideo(media, data, size, captureNs, key, w, h);
          });
        });
  }
  Sub replaced;
  bool kept = false;
  bool catchUpKnown = false, catchUpAny = false;
  int64_t catchUpNs = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = subs_.begin(); it != subs_.end(); ++it) {
      if (it->second.media == media) {
        replaced = it->second;
        subs_.erase(it);
        break;
      }
    }
    subs_[key] = sub;
    auto h = held_.find(key);
    kept = h != held_.end();
    // The run's end came before the registration: the gate knows it before
    // the first unit is handed over (a late end would hold back its newest).
    if (kept && h->second.catchUpEnded) {
      catchUpAny = h->second.catchUpAny;
      catchUpNs = h->second.catchUpNs;
      catchUpKnown = true;
    }
  }
  if (catchUpKnown && sub.gate) sub.gate->catchUpEnded(catchUpAny, catchUpNs);
  if (replaced.video) replaced.video->stop();
  refreshSpeaker();
  if (kept) handOver(key, sub);
  return kOk;
}

void SessionNetMedia::handOver(const SubKey& key, const Sub& sub) {
  for (;;) {
    HeldPacket next;
    bool ended = false;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = held_.find(key);
      if (it == held_.end()) return;  // the subscription ended meanwhile
      Held& held = it->second;
      if (held.packets.empty()) {
        // From now on what arrives goes straight to the receiver.
        ended = held.ended;
        held_.erase(it);
        if (!ended) return;
      } else {
        next = std::move(held.packets.front());
        held.packets.pop_front();
        held.bytes -= next.bytes.size();
      }
    }
    if (ended) {
      if (handlers_.streamEnded) handlers_.streamEnded(sub.media);
      return;
    }
    next.packet.data = next.bytes.data();
    next.packet.size = next.bytes.size();
    deliver(sub, next.packet);
  }
}

std::shared_ptr<DecodeQueue> SessionNetMedia::decodeQueue() {
  std::lock_guard<std::mutex> g(mu_);
  if (!decodeQueue_) {
    decodeQueue_ = std::make_shared<DecodeQueue>();
    // After the end: a queue that takes nothing, whose thread never starts.
    if (decodeEnded_) decodeQueue_->stop();
  }
  return decodeQueue_;
}

void SessionNetMedia::removeSubscription(const MediaId& media) {
  Sub gone;
  bool found = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    dropHeldLocked(media);
    for (auto it = subs_.begin(); it != subs_.end(); ++it) {
      if (it->second.media == media) {
        gone = it->second;
        subs_.erase(it);
        found = true;
        break;
      }
    }
  }
  if (!found) return;
  if (gone.video) gone.video->stop();
  if (media.kind == media_audio && existingMixer()) existingMixer()->removeStream(media);
  refreshSpeaker();
}

void SessionNetMedia::muteStream(const MediaId& media, bool mute) { mixer().muteStream(media, mute); }

// ---- audio playout ----

void SessionNetMedia::refreshSpeaker() {
  bool want = false;
  std::unique_ptr<SpeakerFeed> old;
  SpeakerFeed* fresh = nullptr;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& s : subs_) want = want || s.second.media.kind == media_audio;
    if (want && !speaker_) {
      speaker_.reset(new SpeakerFeed());
      fresh = speaker_.get();
    } else if (!want && speaker_) {
      old = std::move(speaker_);
    }
  }
  if (fresh) mixer().setSpeaker(fresh);
  if (old && existingMixer()) existingMixer()->setSpeaker(nullptr);  // waits for a step in flight; then old goes
}

void SessionNetMedia::setSpeakerMute(bool mute) { mixer().setSpeakerMute(mute); }

void SessionNetMedia::enableLevels(bool enable) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (levels_ == enable) return;
    levels_ = enable;
  }
  mixer().setLevelListener(enable ? this : nullptr);
}

void SessionNetMedia::onAudioLevels(const rtcbase::AudioLevels& levels) {
  if (handlers_.levels) handlers_.levels(levels);
}

int SessionNetMedia::putTap(const std::string& key, const std::shared_ptr<ListenerTap>& tap, PlayoutMixer::TapKind kind,
                            int rate, const MediaId& stream, const MediaId& local) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
  }
  // The tap keeps its wrapper alive for a call in flight when teardown does not wait for it.
  int rv = mixer().addTap(tap.get(), kind, rate, stream, tap);
  if (rv != kOk) return rv;
  TapEntry old;
  bool closed = false;
  {
    // Listed under the lock the close marks itself under: a close either
    // finds the tap here and ends it, or came first.
    std::lock_guard<std::mutex> g(mu_);
    closed = closed_;
    if (!closed) {
      auto it = taps_.find(key);
      if (it != taps_.end()) old = it->second;
      taps_[key] = TapEntry{tap, local};
    }
  }
  if (closed) {
    tap->end();
    mixer().removeTap(tap.get());
    return kWrongState;
  }
  if (old.sink) {
    old.sink->end();
    mixer().removeTap(old.sink.get());
  }
  if (old.local.isValid() && !(old.local == local)) {
    refreshLocalFeed(old.local);
    media_->stopAudio(old.local, SessionMedia::use_tap);
  }
  return kOk;
}

int SessionNetMedia::addRemoteTap(const std::string& key, const MediaId& media, IAudioDataListener* listener,
                                  int rate) {
  if (!listener) return kIllegalArgument;
  auto tap = std::make_shared<ListenerTap>(listener);
  if (!media.isValid()) return putTap(key, tap, PlayoutMixer::kTapRemote, rate, MediaId(), MediaId());
  return putTap(key, tap, PlayoutMixer::kTapStream, rate, media, MediaId());
}

int SessionNetMedia::addMixedTap(const std::string& key, IAudioDataListener* listener, int rate) {
  if (!listener) return kIllegalArgument;
  return putTap(key, std::make_shared<ListenerTap>(listener), PlayoutMixer::kTapMixed, rate, MediaId(), MediaId());
}

int SessionNetMedia::addLocalTap(const std::string& key, const MediaId& media, IAudioDataListener* listener,
                                 int rate) {
  if (!listener || !media.isValid() || (rate != 16000 && rate != 44100 && rate != 48000)) return kIllegalArgument;
  bool again = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = taps_.find(key);
    again = it != taps_.end() && it->second.local == media;
  }
  if (!again && media_->startAudio(media, SessionMedia::use_tap) != kOk) return kNotFound;
  int rv = putTap(key, std::make_shared<ListenerTap>(listener), PlayoutMixer::kTapLocal, rate, MediaId(), media);
  if (rv != kOk) {
    if (!again) media_->stopAudio(media, SessionMedia::use_tap);
    return rv;
  }
  refreshLocalFeed(media);
  return kOk;
}

int SessionNetMedia::removeTap(const std::string& key) {
  TapEntry gone;
  bool localLeft = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = taps_.find(key);
    if (it == taps_.end()) return kNotFound;
    gone = it->second;
    taps_.erase(it);
    for (auto& t : taps_) localLeft = localLeft || (gone.local.isValid() && t.second.local == gone.local);
  }
  gone.sink->end();
  mixer().removeTap(gone.sink.get());
  if (gone.local.isValid() && !localLeft) {
    refreshLocalFeed(gone.local);
    media_->stopAudio(gone.local, SessionMedia::use_tap);
  }
  return kOk;
}

void SessionNetMedia::refreshLocalFeed(const MediaId& media) {
  std::shared_ptr<LocalFeed> gone;
  bool start = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    bool want = false;
    for (auto& o : own_) want = want || (o.second.audio && o.second.media == media);
    for (auto& t : taps_) want = want || t.second.local == media;
    auto it = localFeeds_.find(media);
    if (want && it == localFeeds_.end()) {
      start = true;
    } else if (!want && it != localFeeds_.end()) {
      gone = it->second;
      localFeeds_.erase(it);
    }
  }
  if (start) {
    auto feed = std::make_shared<LocalFeed>(&mixer(), media_->audioTee(media));
    std::lock_guard<std::mutex> g(mu_);
    if (!localFeeds_.count(media)) localFeeds_[media] = feed;
  }
  // gone detaches from its tee as it is destroyed here, outside the lock.
}

// ---- statistics ----

SessionNetMedia::Totals SessionNetMedia::totalsOf(const MediaId& media) const {
  Totals t;
  std::lock_guard<std::mutex> g(mu_);
  for (auto& o : own_) {
    if (!(o.second.media == media)) continue;
    if (o.second.video) add(&t, o.second.video->stats(), true);
    if (o.second.audio) add(&t, o.second.audio->stats(), true);
  }
  for (auto& s : subs_) {
    if (!(s.second.media == media)) continue;
    if (s.second.video) add(&t, s.second.video->stats(), false);
    if (s.second.audio) add(&t, s.second.audio->snapshot(), false);
  }
  return t;
}

SessionNetMedia::Totals SessionNetMedia::totals() const {
  Totals t;
  std::lock_guard<std::mutex> g(mu_);
  for (auto& o : own_) {
    if (o.second.video) add(&t, o.second.video->stats(), true);
    if (o.second.audio) add(&t, o.second.audio->stats(), true);
  }
  for (auto& s : subs_) {
    if (s.second.video) add(&t, s.second.video->stats(), false);
    if (s.second.audio) add(&t, s.second.audio->snapshot(), false);
  }
  return t;
}

void SessionNetMedia::detachHandlers() {
  transport_->setReceiver(nullptr);
  {
    std::lock_guard<std::mutex> g(mu_);
    levels_ = false;
    closed_ = true;
  }
  if (auto* p = existingMixer()) p->setLevelListener(nullptr);
  // A tap added since the stop ends too.
  stopAll();
}

void SessionNetMedia::stopAll() {
  std::map<uint32_t, Own> own;
  std::map<SubKey, Sub> subs;
  std::map<std::string, TapEntry> taps;
  {
    std::lock_guard<std::mutex> g(mu_);
    own.swap(own_);
    subs.swap(subs_);
    held_.clear();
    taps = taps_;
  }
  for (auto& o : own) detach(o.second);
  for (auto& t : taps) {
    // Waits for a call to the listener under way (a tap's call never waits
    // for an SDK thread), so the listener may go once the session stopped.
    // The tap stays findable until it has ended: a removal of its key
    // meanwhile ends it too, and so waits for that call as well.
    t.second.sink->end();
    if (auto* p = existingMixer()) p->removeTap(t.second.sink.get());
    bool mine = false;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = taps_.find(t.first);
      mine = it != taps_.end() && it->second.sink == t.second.sink;
      if (mine) taps_.erase(it);
    }
    // The microphone is let go by whichever road took the tap out.
    if (mine && t.second.local.isValid()) media_->stopAudio(t.second.local, SessionMedia::use_tap);
  }
  for (auto& s : subs) {
    if (s.second.video) s.second.video->stop();
    if (s.second.media.kind == media_audio && existingMixer()) existingMixer()->removeStream(s.second.media);
  }
  std::map<MediaId, std::shared_ptr<LocalFeed>> feeds;
  {
    std::lock_guard<std::mutex> g(mu_);
    feeds.swap(localFeeds_);
  }
  feeds.clear();
  refreshSpeaker();
}

// ---- what the transport delivers ----

void SessionNetMedia::onMedia(const MediaPacket& packet) {
  Sub sub;
  {
    std::lock_guard<std::mutex> g(mu_);
    const SubKey key(packet.node, packet.stream);
    auto kept = held_.find(key);
    if (kept != held_.end()) {
      // Not registered yet, or what came before is still being handed over.
      // Beyond the bounds it is dropped: the receiver sees the gap.
      Held& held = kept->second;
      held.arrivedAny = true;
      held.arrivedNs = packet.captureNs;
      if (held.packets.size() < kHeldPackets && held.bytes + packet.size <= kHeldBytes) {
        held.packets.push_back(HeldPacket{packet, std::vector<uint8_t>(packet.data, packet.data + packet.size)});
        held.packets.back().packet.data = nullptr;
        held.bytes += packet.size;
      }
      return;
    }
    auto it = subs_.find(key);
    if (it == subs_.end()) return;
    sub = it->second;
  }
  deliver(sub, packet);
}

void SessionNetMedia::deliver(const Sub& sub, const MediaPacket& packet) {
  if (sub.audio) {
    // A packet no Opus packet could be is dropped and counted as lost.
    if (mixer().pushPacket(sub.media, packet.sequence, packet.captureNs, packet.data, packet.size) ==
        kIllegalArgument) {
      sub.audio->countLost(1);
      return;
    }
    sub.audio->count(packet.size);
    return;
  }
  sub.gate->arrived(packet.captureNs);
  sub.video->onPacket(packet);
}

void SessionNetMedia::onKeyRequest(uint32_t stream) {
  std::shared_ptr<VideoSender> sender;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = own_.find(stream);
    if (it != own_.end()) sender = it->second.video;
  }
  if (sender) sender->requestKeyFrame();
}

void SessionNetMedia::onCatchUpEnd(int node, uint32_t stream) {
  std::shared_ptr<PictureGate> gate;
  bool held = false, any = false;
  int64_t newestNs = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    const SubKey key(node, stream);
    auto it = subs_.find(key);
    if (it != subs_.end()) gate = it->second.gate;
    auto kept = held_.find(key);
    if (kept != held_.end()) {
      // Kept until registered (addSubscription tells the gate then), or
      // still being handed over: the newest is the last that arrived.
      Held& h = kept->second;
      h.catchUpEnded = true;
      h.catchUpAny = h.arrivedAny;
      h.catchUpNs = h.arrivedNs;
      held = true;
      any = h.arrivedAny;
      newestNs = h.arrivedNs;
    }
  }
  if (!gate) return;
  if (held) {
    gate->catchUpEnded(any, newestNs);
  } else {
    gate->catchUpEnded();
  }
}

void SessionNetMedia::publicationChanged(const MediaId& media) {
  std::lock_guard<std::mutex> g(mu_);
  shown_.erase(media);
}

void SessionNetMedia::onStreamEnded(int node, uint32_t stream) {
  MediaId media;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto kept = held_.find(SubKey(node, stream));
    if (kept != held_.end()) {
      // Told once what arrived before is handed over.
      kept->second.ended = true;
      shown_.erase(kept->second.media);
      return;
    }
    auto it = subs_.find(SubKey(node, stream));
    if (it == subs_.end()) return;
    media = it->second.media;
    // A publication of it that comes next may start its capture times anew.
    shown_.erase(media);
  }
  if (handlers_.streamEnded) handlers_.streamEnded(media);
}

// ---- the recorders' feed ----

int SessionNetMedia::addVideoObserver(const MediaId& media, EncodedVideoObserver* observer) {
  if (!observer) return kIllegalArgument;
  bool known = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& o : own_) known = known || (o.second.video && o.second.media == media);
    for (auto& s : subs_) known = known || (s.second.video && s.second.media == media);
  }
  if (!known) return kNotFound;
  observers_.add(observer, media);
  return kOk;
}

void SessionNetMedia::removeVideoObserver(EncodedVideoObserver* observer) { observers_.remove(observer); }

void SessionNetMedia::requestKeyFrame(const MediaId& media) {
  std::vector<std::shared_ptr<VideoSender>> senders;
  std::vector<SubKey> remote;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& o : own_)
      if (o.second.video && o.second.media == media) senders.push_back(o.second.video);
    for (auto& s : subs_)
      if (s.second.video && s.second.media == media) remote.push_back(s.first);
  }
  for (auto& v : senders) v->requestKeyFrame();
  for (auto& k : remote) transport_->requestKeyFrame(k.first, k.second);
}

}  // namespace rtcimp
