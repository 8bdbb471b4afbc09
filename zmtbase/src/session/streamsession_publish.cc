// Publishing the own streams, their capture settings, and screen capture.
#include "streamsessionimp.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

using qorin::zmt::CameraCapability;

int StreamSessionImp::publishCamera(const MediaId& media, const qorin::zmt::Camera& camera, bool muted) {
  if (media.kind != media_video) return kIllegalArgument;
  return startPublish("publishCamera", media, camera.publishOptions.value(), startPublishedMedia, nullptr, muted);
}

int StreamSessionImp::publishFakeCamera(const MediaId& media, const qorin::zmt::VideoDevice& device,
                                        FakeVideoCapturer* capturer) {
  if (media.kind != media_video && media.kind != media_screen) return kIllegalArgument;
  if (!capturer) return kIllegalArgument;
  return startPublish("publishFakeCamera", media, device.publishOptions.value(), startPublishedMedia, capturer,
                      false);
}

int StreamSessionImp::publishMicrophone(const MediaId& media, bool muted) {
  if (media.kind != media_audio && media.kind != media_screen) return kIllegalArgument;
  return startPublish("publishMicrophone", media, 0, startPublishedMedia, nullptr, muted);
}

int StreamSessionImp::unpublish(const MediaId& media) {
  if (!media.isValid() || media.kind < media_audio || media.kind > media_screen) return kIllegalArgument;
  std::shared_ptr<Publication> pub;
  std::unique_ptr<QueuedPublish> cancelled;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
    auto out = outgoing_.find(media);
    if (out != outgoing_.end()) {
      // On its way out already: nothing to do, unless a publish waits for
      // that end. This call cancels it; both are answered after the end.
      if (!out->second.next) return kAlreadyDone;
      cancelled = std::move(out->second.next);
      out->second.answers.push_back({true, kWrongState});
      out->second.answers.push_back({false, kEndsResult});
    } else {
      auto it = publications_.find(media);
      if (it != publications_.end()) {
        pub = it->second;
        // One unpublish per publication: a second one while the first is on its way is answered at once.
        if (!pub->askEnd()) return kAlreadyDone;
        outgoing_[media].owner = pub;
      }
    }
  }
  if (cancelled) {
    ZMT_LOG(2) << "StreamSession: unpublish " << media.toString() << " cancels the publish queued behind its end this="
               << this;
    return kOk;
  }
  ZMT_LOG(2) << "StreamSession: unpublish " << media.toString() << " this=" << this;
  if (!pub) {
    post([this, media] { reportOwn(false, kNotFound, media); });
    return kOk;
  }
  post([pub] { pub->end(Publication::kUnpublished); });
  return kOk;
}

int StreamSessionImp::switchScreen(const MediaId& from, const MediaId& to) {
  if (!from.isValid() || !to.isValid() || from.kind != media_screen || to.kind != media_screen) return kIllegalArgument;
  int rv = moveOwn(from, to);
  if (rv == kOk) {
    media_->moveVideo(from, to);
    net_->renameOwn(from, to);
  }
  return rv;
}

int StreamSessionImp::setBitrateRange(const MediaId& media, int minBps, int maxBps) {
  if (!media.isValid() || minBps < 0 || maxBps < minBps) return kIllegalArgument;
  {
    std::lock_guard<std::mutex> g(mu_);
    bitrates_[media] = {minBps, maxBps};
  }
  net_->setBitrate(media, maxBps / 1000);
  return kOk;
}

int StreamSessionImp::setCaptureCapability(const MediaId& media, int, CameraCapability capability) {
  if (!media.isValid()) return kIllegalArgument;
  {
    std::lock_guard<std::mutex> g(mu_);
    capabilities_[media] = capability;
  }
  if (capability.isValid()) media_->setCapability(media, capability);  // a running capture restarts
  return kOk;
}

int StreamSessionImp::getRealCaptureCapability(const MediaId& media, CameraCapability& capability) {
  if (media_->runningCapability(media, &capability)) return kOk;
  std::lock_guard<std::mutex> g(mu_);
  auto it = capabilities_.find(media);
  if (it == capabilities_.end()) return kNotFound;
  capability = it->second;
  return kOk;
}

int StreamSessionImp::muteVideo(const MediaId& media, bool mute) { return setMuted(media, mute); }

int StreamSessionImp::switchMedia(const MediaId& from, const MediaId& to) {
  if (!from.isValid() || !to.isValid() || from.kind != media_video || to.kind != media_video) return kIllegalArgument;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (node_ != 0 && (from.nodeId != node_ || to.nodeId != node_)) return kIllegalArgument;  // own cameras only
  }
  int rv = moveOwn(from, to);
  if (rv == kNotFound) return kWrongState;  // neither published nor previewed
  if (rv == kOk) {
    media_->moveVideo(from, to);
    // Same stream numbers: subscribers keep receiving, from a key frame.
    net_->renameOwn(from, to);
  }
  return rv;
}

int StreamSessionImp::setExcludedWindows(const std::vector<qorin::zmt::WindowId>& windows) {
  std::vector<unsigned long> ids;
  {
    std::lock_guard<std::mutex> g(mu_);
    excluded_ = windows;
  }
  for (const qorin::zmt::WindowId& w : windows) ids.push_back(static_cast<unsigned long>(w.id()));
  media_->setExcludedWindows(ids);
  return kOk;
}

int StreamSessionImp::setStreamExcludedWindows(const MediaId& media, const std::vector<qorin::zmt::WindowId>& windows) {
  if (!media.isValid()) return kIllegalArgument;
  std::vector<unsigned long> ids;
  {
    std::lock_guard<std::mutex> g(mu_);
    stream_excluded_[media] = windows;
  }
  for (const qorin::zmt::WindowId& w : windows) ids.push_back(static_cast<unsigned long>(w.id()));
  media_->setStreamExcludedWindows(media, ids);
  return kOk;
}

int StreamSessionImp::setAnnotationCapture(const MediaId& media, AnnotationCapture* capture) {
  if (!media.isValid()) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  if (capture) {
    annotation_[media] = capture;
  } else {
    annotation_.erase(media);
  }
  return kOk;
}

int StreamSessionImp::startPublish(const char* op, const MediaId& media, uint32_t options, StartCapture start,
                                   FakeVideoCapturer* capturer, bool muted) {
  if (!media.isValid()) return kIllegalArgument;
  std::shared_ptr<Publication> pub;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
    if (node_ != 0 && media.nodeId != node_) return kIllegalArgument;  // only own streams
    auto out = outgoing_.find(media);
    if (out != outgoing_.end()) {
      // On its way out at the application's word: this publish follows
      // once that end is reported (takeFollowers). One waits at most.
      if (out->second.next) return kAlreadyDone;
      out->second.next.reset(new QueuedPublish{op, options, start, FakeVideoCapturer::Hold(capturer), muted});
    } else {
      // Published or on its way: answered at once, nothing touched.
      if (publications_.count(media)) return kAlreadyDone;
      pub = std::make_shared<Publication>(this, media, options, capturer);
      publications_[media] = pub;
      setPublishMutedLocked(media, muted);
    }
  }
  if (!pub) {
    ZMT_LOG(2) << "StreamSession: " << op << " " << media.toString() << " queued behind its unpublish this=" << this;
    return kOk;
  }
  return startPublication(op, media, pub, start);
}

void StreamSessionImp::setPublishMutedLocked(const MediaId& media, bool muted) {
  // Taken by the capture as it starts: a muted publication's first unit
  // is silence or black already, whenever the server's answer comes.
  if (muted) {
    muted_.insert(media);
  } else {
    muted_.erase(media);
  }
}

int StreamSessionImp::startPublication(const char* op, const MediaId& media, const std::shared_ptr<Publication>& pub,
                                       StartCapture start) {
  int rv = pub->startCapture(start);
  if (rv != kOk) return rv;
  ZMT_LOG(2) << "StreamSession: " << op << " " << media.toString() << " this=" << this;
  post([pub] { pub->requestServer(); });
  return kOk;
}

StreamSessionImp::Followers StreamSessionImp::takeFollowers(const Publication* ended) {
  Followers f;
  std::lock_guard<std::mutex> g(mu_);
  auto it = outgoing_.begin();
  while (it != outgoing_.end() && it->second.owner.get() != ended) ++it;
  if (it == outgoing_.end()) return f;
  f.media = it->first;
  f.out = std::move(it->second);
  outgoing_.erase(it);
  // In the same step, before the end is reported: a call made once the
  // application heard of the end meets the publication that follows.
  if (f.out.next && !closed_ && !publications_.count(f.media)) {
    f.pub = std::make_shared<Publication>(this, f.media, f.out.next->options, f.out.next->capturer.get());
    publications_[f.media] = f.pub;
    setPublishMutedLocked(f.media, f.out.next->muted);
  }
  return f;
}

void StreamSessionImp::runFollowers(const Followers& f, int result) {
  for (const auto& a : f.out.answers) reportOwn(a.first, a.second == kEndsResult ? result : a.second, f.media);
  if (!f.out.next) return;
  const int rv = f.pub ? startPublication(f.out.next->op, f.media, f.pub, f.out.next->start) : kWrongState;
  // Closed, or stopped while it started: answered as the stop answers.
  if (rv != kOk) reportOwn(true, rv == kWrongState ? kNetworkFailure : rv, f.media);
}

std::vector<std::pair<int, CameraCapability>> StreamSessionImp::sendStreamsFor(const MediaId& media,
                                                                                uint32_t options) {
  // Under mu_.
  std::vector<std::pair<int, CameraCapability>> out;
  if (media.kind == media_audio) {
    out.push_back({0, CameraCapability()});
    return out;
  }
  PublishVideoOptions word(options);
  CameraCapability main;
  auto set = capabilities_.find(media);
  if (set != capabilities_.end() && set->second.isValid()) main = set->second;
  for (auto type : {qorin::zmt::st_main, qorin::zmt::st_assist1, qorin::zmt::st_assist2}) {
    if (!word.hasStream(type)) continue;
    CameraCapability cap = word.getStreamCapability(type);
    if (type == qorin::zmt::st_main && main.isValid()) cap = main;
    if (!cap.isValid()) continue;
    if (cap.maxFPS <= 0) cap.maxFPS = 15;
    out.push_back({static_cast<int>(type), cap});
  }
  if (out.empty()) {
    CameraCapability cap = main.isValid() ? main : CameraCapability(640, 480, 15);
    if (cap.maxFPS <= 0) cap.maxFPS = 15;
    out.push_back({static_cast<int>(qorin::zmt::st_main), cap});
  }
  return out;
}

void StreamSessionImp::reportOwn(bool publish, int result, const MediaId& media) {
  int node = media.nodeId;
  const std::string& id = media.id;
  toKindSink(
      media.kind,
      [&](ConnectionAudioSink* s) {
        publish ? s->onPublishAudio(result, node, id) : s->onUnpublishAudio(result, node, id);
      },
      [&](ConnectionVideoSink* s) {
        publish ? s->onPublishVideo(result, node, id) : s->onUnpublishVideo(result, node, id);
      },
      [&](ConnectionScreenSink* s) {
        publish ? s->onPublishScreen(result, node, id) : s->onUnpublishScreen(result, node, id);
      });
}

// Moves an own publication or preview to another device.
int StreamSessionImp::moveOwn(const MediaId& from, const MediaId& to) {
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return kWrongState;
  if (!publications_.count(from) && !previews_.count(from)) return kNotFound;
  // The device taken already by another own stream (also one on its way out).
  if (!(from == to) && (publications_.count(to) || previews_.count(to) || outgoing_.count(to))) return kAlreadyDone;
  bool moved = false;
  auto o = outgoing_.find(from);
  if (o != outgoing_.end() && !(from == to)) {
    // What waits for its end follows it.
    outgoing_[to] = std::move(o->second);
    outgoing_.erase(o);
  }
  auto p = publications_.find(from);
  if (p != publications_.end()) {
    std::shared_ptr<Publication> pub = p->second;
    publications_.erase(p);
    pub->rename(to);
    publications_[to] = pub;
    moved = true;
  }
  auto v = previews_.find(from);
  if (v != previews_.end()) {
    previews_[to] = v->second;
    previews_.erase(v);
    moved = true;
  }
  return moved ? kOk : kNotFound;
}

int StreamSessionImp::setMuted(const MediaId& media, bool mute) {
  if (!media.isValid()) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  const bool subscribed = subscribedLocked(media);
  // An own publication still waiting for the server's answer is muted too:
  // its sending starts muted, so a device published muted (again after a
  // rejoin) never sends a sound or picture of its own.
  auto own = publications_.find(media);
  const bool ownLive = own != publications_.end() && !own->second->ended();
  // A publish queued behind its stream's unpublish is the publication that
  // will stand: it starts muted or not as the last mute made meanwhile says.
  auto out = outgoing_.find(media);
  QueuedPublish* queued = out != outgoing_.end() ? out->second.next.get() : nullptr;
  if (!ownLive && !subscribed && !queued) return kNotFound;
  if (queued) queued->muted = mute;
  if (mute) {
    muted_.insert(media);
  } else {
    muted_.erase(media);
  }
  // Muted own streams send black pictures or silence; a muted subscription plays silence.
  if (subscribed) {
    net_->muteStream(media, mute);
  } else if (!ownLive) {
    return kOk;
  } else if (media.kind == media_audio) {
    media_->muteAudio(media, mute);
  } else {
    media_->muteVideo(media, mute);
  }
  return kOk;
}

int StreamSessionImp::ownStanding(const MediaId& media, bool* muted) {
  std::lock_guard<std::mutex> g(mu_);
  auto out = outgoing_.find(media);
  if (out != outgoing_.end()) {
    // On its way out: what stands is the publish queued behind that end, if any.
    if (!out->second.next) return kNotFound;
    if (muted) *muted = out->second.next->muted;
    return kOk;
  }
  auto own = publications_.find(media);
  if (own == publications_.end() || own->second->ended()) return kNotFound;
  if (muted) *muted = muted_.count(media) > 0;
  return kOk;
}

bool StreamSessionImp::ownPublishedLocked(const MediaId& media) const {
  auto it = publications_.find(media);
  return it != publications_.end() && it->second->published();
}

std::vector<std::shared_ptr<Publication>> StreamSessionImp::publishedLocked() const {
  std::vector<std::shared_ptr<Publication>> out;
  for (auto& p : publications_)
    if (p.second->published()) out.push_back(p.second);
  return out;
}

}  // namespace rtcimp
