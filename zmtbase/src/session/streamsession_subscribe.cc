// Subscribing to the other participants' streams, and the reports about them.
#include "publicationmessages.h"
#include "streamsessionimp.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

int StreamSessionImp::subscribeVideo(const MediaId& media, qorin::zmt::StreamType stream) {
  if (media.kind != media_video) return kIllegalArgument;
  return startSubscribe("subscribeVideo", media, static_cast<int>(stream));
}

int StreamSessionImp::subscribeAudio(const MediaId& media) {
  if (media.kind != media_audio && media.kind != media_screen) return kIllegalArgument;
  return startSubscribe("subscribeAudio", media, 0);
}

int StreamSessionImp::unsubscribe(const MediaId& media) {
  if (!media.isValid() || media.kind < media_audio || media.kind > media_screen) return kIllegalArgument;
  int forced = 0;
  bool isScripted = scripted("unsubscribe", &forced);
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
  }
  post([this, media, isScripted, forced] {
    int result = forced;
    bool was = false;
    if (!isScripted) {
      std::lock_guard<std::mutex> g(mu_);
      was = subscribed_.erase(media) > 0;
      result = was ? kOk : kNotFound;
    }
    if (was) announce(room_pdu::UNSUB_ROOM_RESOURCE_MSG, media, 0, media.nodeId);
    reportSubscription(false, result, media);
  });
  return kOk;
}

bool StreamSessionImp::isSubscribed(const MediaId& media) {
  std::lock_guard<std::mutex> g(mu_);
  return subscribed_.count(media) > 0;
}

int StreamSessionImp::getSubscribedStreams(std::vector<MediaId>& out, const std::string& kind) {
  int k = kindOfText(kind);
  if (k == media_none) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  for (auto& s : subscribed_)
    if (s.first.kind == k) out.push_back(s.first);
  return kOk;
}

int StreamSessionImp::getSubscribedMedias(std::vector<MediaId>& out, const std::string& kind) {
  return getSubscribedStreams(out, kind);
}

int StreamSessionImp::startSubscribe(const char* op, const MediaId& media, int stream) {
  if (!media.isValid()) return kIllegalArgument;
  int forced = 0;
  bool isScripted = scripted(op, &forced);
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
  }
  ZMT_LOG(2) << "StreamSession: " << op << " " << media.toString() << " stream=" << stream << " this=" << this;
  post([this, media, stream, isScripted, forced] {
    int result = forced;
    if (!isScripted) {
      std::lock_guard<std::mutex> g(mu_);
      result = remote_.contains(media) ? kOk : kNotFound;
    }
    if (result == kOk) {
      {
        std::lock_guard<std::mutex> g(mu_);
        subscribed_[media] = stream;
      }
      announce(room_pdu::SUB_ROOM_RESOURCE_MSG, media, 0, media.nodeId);
    }
    reportSubscription(true, result, media);
  });
  return kOk;
}

void StreamSessionImp::reportSubscription(bool subscribe, int result, const MediaId& media) {
  int node = media.nodeId;
  const std::string& id = media.id;
  toKindSink(
      media.kind,
      [&](ConnectionAudioSink* s) {
        subscribe ? s->onSubscriptionAudio(result, node, id) : s->onUnSubscriptionAudio(result, node, id);
      },
      [&](ConnectionVideoSink* s) {
        subscribe ? s->onSubscriptionVideoResult(result, node, id) : s->onUnSubscriptionVideoResult(result, node, id);
      },
      [&](ConnectionScreenSink* s) {
        subscribe ? s->onSubscriptionScreenResult(result, node, id) : s->onUnSubscriptionScreenResult(result, node, id);
      });
}

void StreamSessionImp::reportRemote(bool publish, const MediaId& media, uint32_t options) {
  int node = media.nodeId;
  const std::string& id = media.id;
  if (media.kind == media_video) {
    toSink(&StreamSessionImp::video_sink_, slot_video, [&](ConnectionVideoSink* s) {
      publish ? s->onRemotePublishVideo(node, id, PublishVideoOptions(options)) : s->onRemoteUnpublishVideo(node, id);
    });
  } else if (media.kind == media_screen) {
    toSink(&StreamSessionImp::screen_sink_, slot_screen, [&](ConnectionScreenSink* s) {
      publish ? s->onRemotePublishScreen(node, id) : s->onRemoteUnpublishScreen(node, id);
    });
  }
}

}  // namespace rtcimp
