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
    if (isScripted) {
      reportSubscription(false, forced, media);
      return;
    }
    int type = -1;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = subscribed_.find(media);
      if (it != subscribed_.end()) {
        type = it->second;
        subscribed_.erase(it);
      }
    }
    if (type < 0) {
      reportSubscription(false, kNotFound, media);
      return;
    }
    net_->removeSubscription(media);
    announce(room_pdu::UNSUB_ROOM_RESOURCE_MSG, media, 0, media.nodeId);
    askServer({[this, media, type](MediaTransport::ResultReport done) {
                transport_->unsubscribe(media.nodeId, media.kind, type, media.id, done);
              }},
              [this, media](int result, const std::vector<uint32_t>&) { reportSubscription(false, result, media); });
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
    if (isScripted) {
      if (forced == kOk) {
        {
          std::lock_guard<std::mutex> g(mu_);
          subscribed_[media] = stream;
        }
        announce(room_pdu::SUB_ROOM_RESOURCE_MSG, media, 0, media.nodeId);
      }
      reportSubscription(true, forced, media);
      return;
    }
    bool known;
    {
      std::lock_guard<std::mutex> g(mu_);
      known = remote_.contains(media);
    }
    if (!known) {
      reportSubscription(true, kNotFound, media);
      return;
    }
    askServer({[this, media, stream](MediaTransport::ResultReport done) {
                transport_->subscribe(media.nodeId, media.kind, stream, media.id, done);
              }},
              [this, media, stream](int result, const std::vector<uint32_t>& streams) {
                if (result == kOk && !streams.empty()) result = net_->addSubscription(media, streams[0]);
                if (result == kOk) {
                  {
                    std::lock_guard<std::mutex> g(mu_);
                    subscribed_[media] = stream;
                  }
                  announce(room_pdu::SUB_ROOM_RESOURCE_MSG, media, 0, media.nodeId);
                }
                reportSubscription(true, result, media);
              });
  });
  return kOk;
}

void StreamSessionImp::onSubscriptionEnded(const MediaId& media) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (subscribed_.erase(media) == 0) return;
  }
  ZMT_LOG(2) << "StreamSession: " << media.toString() << " ended at the server this=" << this;
  net_->removeSubscription(media);
  reportSubscription(false, kOk, media);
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
