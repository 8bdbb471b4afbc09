// Publishing the own streams, their capture settings, and screen capture.
#include "streamsessionimp.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

using qorin::zmt::CameraCapability;

int StreamSessionImp::publishCamera(const MediaId& media, const qorin::zmt::Camera& camera) {
  if (media.kind != media_video) return kIllegalArgument;
  return startPublish("publishCamera", media, camera.publishOptions.value());
}

int StreamSessionImp::publishFakeCamera(const MediaId& media, const qorin::zmt::VideoDevice& device,
                                        FakeVideoCapturer* capturer) {
  if (media.kind != media_video && media.kind != media_screen) return kIllegalArgument;
  if (!capturer) return kIllegalArgument;
  return startPublish("publishFakeCamera", media, device.publishOptions.value());
}

int StreamSessionImp::publishMicrophone(const MediaId& media) {
  if (media.kind != media_audio && media.kind != media_screen) return kIllegalArgument;
  return startPublish("publishMicrophone", media, 0);
}

int StreamSessionImp::unpublish(const MediaId& media) {
  if (!media.isValid() || media.kind < media_audio || media.kind > media_screen) return kIllegalArgument;
  int forced = 0;
  bool isScripted = scripted("unpublish", &forced);
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
  }
  post([this, media, isScripted, forced] {
    int result = forced;
    uint32_t options = 0;
    bool was = false;
    if (!isScripted) {
      std::lock_guard<std::mutex> g(mu_);
      auto it = published_.find(media);
      if (it != published_.end()) {
        was = true;
        options = it->second;
        published_.erase(it);
      }
      result = was ? kOk : kNotFound;
    }
    if (was) announce(room_pdu::UNPUB_ROOM_RESOURCE_MSG, media, options, 0);
    reportOwn(false, result, media);
  });
  return kOk;
}

int StreamSessionImp::switchScreen(const MediaId& from, const MediaId& to) {
  int code;
  if (scripted("switchScreen", &code)) return code;
  if (!from.isValid() || !to.isValid() || from.kind != media_screen || to.kind != media_screen) return kIllegalArgument;
  return moveOwn(from, to);
}

int StreamSessionImp::setBitrateRange(const MediaId& media, int minBps, int maxBps) {
  int code;
  if (scripted("setBitrateRange", &code)) return code;
  if (!media.isValid() || minBps < 0 || maxBps < minBps) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  bitrates_[media] = {minBps, maxBps};
  return kOk;
}

int StreamSessionImp::setCaptureCapability(const MediaId& media, int, CameraCapability capability) {
  int code;
  if (scripted("setCaptureCapability", &code)) return code;
  if (!media.isValid()) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  capabilities_[media] = capability;
  return kOk;
}

int StreamSessionImp::getRealCaptureCapability(const MediaId& media, CameraCapability& capability) {
  int code;
  if (scripted("getRealCaptureCapability", &code)) return code;
  std::lock_guard<std::mutex> g(mu_);
  auto it = capabilities_.find(media);
  if (it == capabilities_.end()) return kNotFound;
  capability = it->second;
  return kOk;
}

int StreamSessionImp::muteVideo(const MediaId& media, bool mute) { return setMuted("muteVideo", media, mute); }

int StreamSessionImp::switchMedia(const MediaId& from, const MediaId& to) {
  int code;
  if (scripted("switchMedia", &code)) return code;
  if (!from.isValid() || !to.isValid() || from.kind != media_video || to.kind != media_video) return kIllegalArgument;
  return moveOwn(from, to);
}

int StreamSessionImp::setExcludedWindows(const std::vector<qorin::zmt::WindowId>& windows) {
  int code;
  if (scripted("setExcludedWindows", &code)) return code;
  std::lock_guard<std::mutex> g(mu_);
  excluded_ = windows;
  return kOk;
}

int StreamSessionImp::setStreamExcludedWindows(const MediaId& media, const std::vector<qorin::zmt::WindowId>& windows) {
  int code;
  if (scripted("setStreamExcludedWindows", &code)) return code;
  if (!media.isValid()) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  stream_excluded_[media] = windows;
  return kOk;
}

int StreamSessionImp::setAnnotationCapture(const MediaId& media, AnnotationCapture* capture) {
  int code;
  if (scripted("setAnnotationCapture", &code)) return code;
  if (!media.isValid()) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  if (capture) {
    annotation_[media] = capture;
  } else {
    annotation_.erase(media);
  }
  return kOk;
}

int StreamSessionImp::startPublish(const char* op, const MediaId& media, uint32_t options) {
  if (!media.isValid()) return kIllegalArgument;
  int forced = 0;
  bool isScripted = scripted(op, &forced);
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
    if (node_ != 0 && media.nodeId != node_) return kIllegalArgument;  // only own streams
  }
  ZMT_LOG(2) << "StreamSession: " << op << " " << media.toString() << " this=" << this;
  post([this, media, options, isScripted, forced] {
    int result = isScripted ? forced : kOk;
    if (result == kOk) {
      {
        std::lock_guard<std::mutex> g(mu_);
        published_[media] = options;
      }
      announce(room_pdu::PUB_ROOM_RESOURCE_MSG, media, options, 0);
    }
    reportOwn(true, result, media);
  });
  return kOk;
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
  bool moved = false;
  auto p = published_.find(from);
  if (p != published_.end()) {
    published_[to] = p->second;
    published_.erase(from);
    moved = true;
  }
  auto v = previews_.find(from);
  if (v != previews_.end()) {
    previews_[to] = v->second;
    previews_.erase(from);
    moved = true;
  }
  return moved ? kOk : kNotFound;
}

int StreamSessionImp::setMuted(const char* op, const MediaId& media, bool mute) {
  int code;
  if (scripted(op, &code)) return code;
  if (!media.isValid()) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  if (!published_.count(media) && !subscribed_.count(media)) return kNotFound;
  if (mute) {
    muted_.insert(media);
  } else {
    muted_.erase(media);
  }
  return kOk;
}

}  // namespace rtcimp
