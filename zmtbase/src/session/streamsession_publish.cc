// Publishing the own streams, their capture settings, and screen capture.
#include "streamsessionimp.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

using qorin::zmt::CameraCapability;

int StreamSessionImp::publishCamera(const MediaId& media, const qorin::zmt::Camera& camera) {
  if (media.kind != media_video) return kIllegalArgument;
  const uint32_t options = camera.publishOptions.value();
  return startPublish("publishCamera", media, options, [this, media, options] {
    return startOwnMedia(media, options, nullptr, SessionMedia::use_publish);
  });
}

int StreamSessionImp::publishFakeCamera(const MediaId& media, const qorin::zmt::VideoDevice& device,
                                        FakeVideoCapturer* capturer) {
  if (media.kind != media_video && media.kind != media_screen) return kIllegalArgument;
  if (!capturer) return kIllegalArgument;
  const uint32_t options = device.publishOptions.value();
  return startPublish(
      "publishFakeCamera", media, options,
      [this, media, options, capturer] { return startOwnMedia(media, options, capturer, SessionMedia::use_publish); },
      capturer);
}

int StreamSessionImp::publishMicrophone(const MediaId& media) {
  if (media.kind != media_audio && media.kind != media_screen) return kIllegalArgument;
  return startPublish("publishMicrophone", media, 0,
                      [this, media] { return startOwnMedia(media, 0, nullptr, SessionMedia::use_publish); });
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
    if (isScripted) {
      reportOwn(false, forced, media);
      return;
    }
    uint32_t options = 0;
    std::vector<uint32_t> streams;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = published_.find(media);
      if (it == published_.end()) {
        options = UINT32_MAX;
      } else {
        options = it->second;
        published_.erase(it);
        streams = own_streams_[media];
        own_streams_.erase(media);
      }
    }
    if (options == UINT32_MAX) {
      reportOwn(false, kNotFound, media);
      return;
    }
    // Nothing more is sent; the report waits for the server.
    for (uint32_t stream : streams) net_->stopSending(stream);
    stopOwnMedia(media, SessionMedia::use_publish);
    announce(room_pdu::UNPUB_ROOM_RESOURCE_MSG, media, options, 0);
    std::vector<ServerRequest> requests;
    for (uint32_t stream : streams)
      requests.push_back([this, stream](MediaTransport::ResultReport done) { transport_->unpublish(stream, done); });
    askServer(requests, [this, media](int result, const std::vector<uint32_t>&) { reportOwn(false, result, media); });
  });
  return kOk;
}

int StreamSessionImp::switchScreen(const MediaId& from, const MediaId& to) {
  int code;
  if (scripted("switchScreen", &code)) return code;
  if (!from.isValid() || !to.isValid() || from.kind != media_screen || to.kind != media_screen) return kIllegalArgument;
  int rv = moveOwn(from, to);
  if (rv == kOk) {
    media_->moveVideo(from, to);
    net_->renameOwn(from, to);
  }
  return rv;
}

int StreamSessionImp::setBitrateRange(const MediaId& media, int minBps, int maxBps) {
  int code;
  if (scripted("setBitrateRange", &code)) return code;
  if (!media.isValid() || minBps < 0 || maxBps < minBps) return kIllegalArgument;
  {
    std::lock_guard<std::mutex> g(mu_);
    bitrates_[media] = {minBps, maxBps};
  }
  net_->setBitrate(media, maxBps / 1000);
  return kOk;
}

int StreamSessionImp::setCaptureCapability(const MediaId& media, int, CameraCapability capability) {
  int code;
  if (scripted("setCaptureCapability", &code)) return code;
  if (!media.isValid()) return kIllegalArgument;
  {
    std::lock_guard<std::mutex> g(mu_);
    capabilities_[media] = capability;
  }
  if (capability.isValid()) media_->setCapability(media, capability);  // a running capture restarts
  return kOk;
}

int StreamSessionImp::getRealCaptureCapability(const MediaId& media, CameraCapability& capability) {
  int code;
  if (scripted("getRealCaptureCapability", &code)) return code;
  if (media_->runningCapability(media, &capability)) return kOk;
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
  int code;
  if (scripted("setExcludedWindows", &code)) return code;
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
  int code;
  if (scripted("setStreamExcludedWindows", &code)) return code;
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

int StreamSessionImp::startPublish(const char* op, const MediaId& media, uint32_t options,
                                   const std::function<int()>& startMedia, FakeVideoCapturer* capturer) {
  if (!media.isValid()) return kIllegalArgument;
  int forced = 0;
  bool isScripted = scripted(op, &forced);
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
    if (node_ != 0 && media.nodeId != node_) return kIllegalArgument;  // only own streams
  }
  if (!isScripted && startMedia) {
    int rv = startMedia();
    if (rv != kOk) return rv;
  }
  ZMT_LOG(2) << "StreamSession: " << op << " " << media.toString() << " this=" << this;
  post([this, media, options, isScripted, forced, capturer] {
    if (isScripted) {
      if (forced == kOk) {
        {
          std::lock_guard<std::mutex> g(mu_);
          published_[media] = options;
        }
        announce(room_pdu::PUB_ROOM_RESOURCE_MSG, media, options, 0);
      }
      reportOwn(true, forced, media);
      return;
    }
    // One server publication per stream sent.
    std::vector<std::pair<uint32_t, int>> streams;
    {
      std::lock_guard<std::mutex> g(mu_);
      for (auto& st : sendStreamsFor(media, options)) streams.push_back({next_stream_++, st.first});
    }
    std::vector<ServerRequest> requests;
    for (auto& st : streams) {
      const uint32_t stream = st.first;
      const int type = st.second;
      requests.push_back([this, stream, type, media](MediaTransport::ResultReport done) {
        transport_->publish(stream, media.kind, type, media.id, done);
      });
    }
    askServer(requests, [this, media, options, capturer, streams](int result, const std::vector<uint32_t>&) {
      finishPublish(media, options, capturer, streams, result);
    });
  });
  return kOk;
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

void StreamSessionImp::finishPublish(const MediaId& media, uint32_t options, FakeVideoCapturer* capturer,
                                     const std::vector<std::pair<uint32_t, int>>& streams, int result) {
  if (result != kOk) {
    ZMT_LOG(3) << "StreamSession: the server refused " << media.toString() << ": " << result << " this=" << this;
    // Streams the server took are withdrawn again.
    for (auto& st : streams) transport_->unpublish(st.first, [](int, uint32_t) {});
    stopOwnMedia(media, SessionMedia::use_publish);
    reportOwn(true, result, media);
    return;
  }
  // A capturer whose source ended meanwhile may be gone.
  if (capturer && !(media_->videoUses(media) & SessionMedia::use_publish)) capturer = nullptr;
  std::vector<std::pair<int, CameraCapability>> caps;
  int kbps = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    caps = sendStreamsFor(media, options);
    auto b = bitrates_.find(media);
    if (b != bitrates_.end()) kbps = b->second.second / 1000;
    published_[media] = options;
    std::vector<uint32_t>& numbers = own_streams_[media];
    for (auto& st : streams) numbers.push_back(st.first);
  }
  for (size_t i = 0; i < streams.size() && i < caps.size(); ++i)
    net_->startSending(media, streams[i].first, streams[i].second, caps[i].second, kbps, capturer);
  announce(room_pdu::PUB_ROOM_RESOURCE_MSG, media, options, 0);
  reportOwn(true, kOk, media);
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
  auto n = own_streams_.find(from);
  if (n != own_streams_.end()) {
    own_streams_[to] = n->second;
    own_streams_.erase(from);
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
  // Muted own streams send black pictures or silence; a muted subscription plays silence.
  if (subscribed_.count(media)) {
    net_->muteStream(media, mute);
  } else if (media.kind == media_audio) {
    media_->muteAudio(media, mute);
  } else {
    media_->muteVideo(media, mute);
  }
  return kOk;
}

}  // namespace rtcimp
