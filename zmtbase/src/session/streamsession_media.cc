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
  if (media.kind == media_audio) {
    int rv = media_->startAudio(media, use);
    // A room may open its microphone on a machine without one: the stream is silent.
    if (rv == kNotFound) {
      ZMT_LOG(3) << "StreamSession: no microphone for " << media.toString() << " this=" << this;
    }
    return rv == kNotFound ? kOk : rv;
  }
  return media_->startVideo(media, use, captureCapabilityFor(media, options), capturer);
}

void StreamSessionImp::stopOwnMedia(const MediaId& media, int use) {
  if (media.kind == media_audio) {
    media_->stopAudio(media, use);
  } else {
    media_->stopVideo(media, use);
  }
}

void StreamSessionImp::onLocalSourceEnded(const MediaId& media, int uses) {
  post([this, media, uses] {
    bool published = false;
    uint32_t options = 0;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (uses & SessionMedia::use_preview) previews_.erase(media);
      auto it = published_.find(media);
      if ((uses & SessionMedia::use_publish) && it != published_.end()) {
        published = true;
        options = it->second;
        published_.erase(it);
      }
    }
    if (!published) return;
    ZMT_LOG(2) << "StreamSession: " << media.toString() << " lost its source, unpublished this=" << this;
    announce(room_pdu::UNPUB_ROOM_RESOURCE_MSG, media, options, 0);
    reportOwn(false, kOk, media);
  });
}

}  // namespace rtcimp
