// The own streams' capture: which device, capturer or screen, at which format,
// and what happens when a source ends under a stream.
#include "streamsessionimp.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

using qorin::zmt::CameraCapability;

CameraCapability StreamSessionImp::captureCapabilityFor(const MediaId& media, uint32_t options) {
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = capabilities_.find(media);
    if (it != capabilities_.end() && it->second.isValid()) return it->second;
  }
  CameraCapability cap = PublishVideoOptions(options).getStreamCapability(qorin::zmt::st_main);
  if (!cap.isValid()) cap = CameraCapability(640, 480, 15);
  if (cap.maxFPS <= 0) cap.maxFPS = 15;
  return cap;
}

int StreamSessionImp::startOwnMedia(const MediaId& media, uint32_t options, FakeVideoCapturer* capturer, int use) {
  bool muted = false;
  if (use == SessionMedia::use_publish) {
    std::lock_guard<std::mutex> g(mu_);
    muted = muted_.count(media) > 0;
  }
  int rv;
  if (media.kind == media_audio) {
    rv = media_->startAudio(media, use, muted);
    // A room may open its microphone on a machine without one: the stream is silent.
    if (rv == kNotFound) {
      ZMT_LOG(3) << "StreamSession: no microphone for " << media.toString() << " this=" << this;
      rv = kOk;
    }
  } else {
    rv = media_->startVideo(media, use, captureCapabilityFor(media, options), capturer, muted);
  }
  if (rv == kOk && use == SessionMedia::use_publish) applyMuteMadeWhileStarting(media, muted);
  return rv;
}

// A mute or unmute made while the capture started (its source being
// acquired, outside every lock) found no stream to act on: the stream now
// runs, and takes the last one. Under mu_, as setMuted acts, so a later call
// is not undone here.
void StreamSessionImp::applyMuteMadeWhileStarting(const MediaId& media, bool startedMuted) {
  std::lock_guard<std::mutex> g(mu_);
  const bool muted = muted_.count(media) > 0;
  if (muted == startedMuted) return;
  auto own = publications_.find(media);
  if (own == publications_.end() || own->second->ended()) return;
  if (media.kind == media_audio) {
    media_->muteAudio(media, muted);
  } else {
    media_->muteVideo(media, muted);
  }
}

int StreamSessionImp::startPublishedMedia(StreamSessionImp* self, const MediaId& media, uint32_t options,
                                          FakeVideoCapturer* capturer) {
  return self->startOwnMedia(media, options, capturer, SessionMedia::use_publish);
}

void StreamSessionImp::stopOwnMedia(const MediaId& media, int use) {
  if (media.kind == media_audio) {
    media_->stopAudio(media, use);
  } else {
    media_->stopVideo(media, use);
  }
}

// On the source's thread: the capturer may go once this returns, so nothing
// is taken from it any more; the publication ends on the session's thread.
void StreamSessionImp::onLocalSourceEnded(const MediaId& media, int uses) {
  {
    // A publication still waiting for the server's answer must not start
    // sending from a capturer that is going away.
    std::lock_guard<std::mutex> g(mu_);
    auto it = publications_.find(media);
    if (it != publications_.end()) it->second->markCapturerGone();
  }
  if (uses & SessionMedia::use_publish) net_->onSourceEnded(media);
  post([this, media, uses] {
    std::shared_ptr<Publication> pub;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (uses & SessionMedia::use_preview) previews_.erase(media);
      auto it = publications_.find(media);
      if ((uses & SessionMedia::use_publish) && it != publications_.end()) pub = it->second;
    }
    if (pub) pub->end(Publication::kSourceEnded);
  });
}

}  // namespace rtcimp
