// Subscribing to the other participants' streams, and the reports about them.
#include "publicationmessages.h"
#include "streamsessionimp.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

// Turns subscribe and unsubscribe calls into a wanted state on one Subscription per media, and
// brings news of remote streams to the sinks. A call queues its wish under mu_ and then posts
// next(), so kOk means the request was taken, not that it succeeded. reportRemote delivers a
// publication or parks it in unreported_, from which reportUnreported later takes it by kind.
// Sinks and Subscription::ended() are called after mu_ is released.
int StreamSessionImp::subscribeVideo(const MediaId& media, qorin::zmt::StreamType stream) {
  if (media.kind != media_video) return kIllegalArgument;
  if (stream < qorin::zmt::st_main || stream > qorin::zmt::st_assist2) return kIllegalArgument;
  return startSubscribe(media, static_cast<int>(stream));
}

int StreamSessionImp::subscribeAudio(const MediaId& media) {
  if (media.kind != media_audio && media.kind != media_screen) return kIllegalArgument;
  // Screens are subscribed here as well, since subscribeVideo accepts media_video alone. There is
  // no stream type to choose, so 0 is passed.
  return startSubscribe(media, 0);
}

int StreamSessionImp::startSubscribe(const MediaId& media, int stream) {
  if (!media.isValid()) return kIllegalArgument;
  std::shared_ptr<Subscription> sub;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
    // The reference points into the map and is used only under mu_. Checking wanted() and queueing
    // under the same lock keeps two equal calls from both queueing the stream.
    std::shared_ptr<Subscription>& slot = subscriptions_[media];
    if (!slot) slot = std::make_shared<Subscription>(this, media);
    // Subscribed to that stream type, or on the way to it: answered at once.
    if (slot->wanted() == stream) return kAlreadyDone;
    slot->queue(stream);
    sub = slot;
  }
  ZMT_LOG(2) << "StreamSession: subscribe " << media.toString() << " stream=" << stream << " this=" << this;
  // The task holds its own shared pointer, so the Subscription survives even if dropSubscription
  // erases the map entry first.
  post([sub] { sub->next(); });
  return kOk;
}

int StreamSessionImp::unsubscribe(const MediaId& media) {
  if (!media.isValid() || media.kind < media_audio || media.kind > media_screen) return kIllegalArgument;
  std::shared_ptr<Subscription> sub;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
    auto it = subscriptions_.find(media);
    if (it != subscriptions_.end()) {
      sub = it->second;
      // Unsubscribed already, or on the way to it.
      if (sub->wanted() == Subscription::kNone) return kAlreadyDone;
      sub->queue(Subscription::kNone);
    }
  }
  ZMT_LOG(2) << "StreamSession: unsubscribe " << media.toString() << " this=" << this;
  // With no entry there is nothing to queue: the caller still gets kOk, and kNotFound reaches the
  // sink through the posted report.
  if (!sub) {
    post([this, media] { reportSubscription(false, kNotFound, media); });
    return kOk;
  }
  post([sub] { sub->next(); });
  return kOk;
}

bool StreamSessionImp::isSubscribed(const MediaId& media) {
  std::lock_guard<std::mutex> g(mu_);
  return subscribedLocked(media);
}

// The caller must hold mu_. Finding an entry is not enough, because startSubscribe creates it
// before the subscription is in effect.
bool StreamSessionImp::subscribedLocked(const MediaId& media) const {
  auto it = subscriptions_.find(media);
  return it != subscriptions_.end() && it->second->current() != Subscription::kNone;
}

int StreamSessionImp::getSubscribedStreams(std::vector<MediaId>& out, const std::string& kind) {
  int k = kindOfText(kind);
  if (k == media_none) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  // Matches are appended; whatever out held before stays in it.
  for (auto& s : subscriptions_)
    if (s.first.kind == k && s.second->current() != Subscription::kNone) out.push_back(s.first);
  return kOk;
}

int StreamSessionImp::getSubscribedMedias(std::vector<MediaId>& out, const std::string& kind) {
  return getSubscribedStreams(out, kind);
}

void StreamSessionImp::onSubscriptionEnded(const MediaId& media) {
  std::shared_ptr<Subscription> sub;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Its owner's streams ended (its owner's rejoin, say): when it is
    // published again that is news, and the watchers subscribe anew.
    remote_.markEnded(media);
    auto it = subscriptions_.find(media);
    if (it == subscriptions_.end()) return;
    sub = it->second;
  }
  // The entry is left in the map here; removing it is up to dropSubscription, once the
  // Subscription is at rest.
  sub->ended();
}

void StreamSessionImp::dropSubscription(const Subscription* sub) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = subscriptions_.find(sub->media());
  // The address is compared because the media may have a newer Subscription by now. The state is
  // checked again under mu_, so a startSubscribe that has just queued a stream keeps its entry.
  // The erase may release the last reference, so a caller that goes on using sub needs one of its
  // own.
  if (it != subscriptions_.end() && it->second.get() == sub && sub->idle() && sub->current() == Subscription::kNone &&
      sub->wanted() == Subscription::kNone)
    subscriptions_.erase(it);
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
  if (media.kind != media_audio && media.kind != media_video && media.kind != media_screen) return;
  {
    // A publication heard before its module set the sink waits for the sink
    // (reportUnreported); its end, if it comes first, is nobody's news.
    std::lock_guard<std::mutex> g(mu_);
    const bool sinkSet = media.kind == media_audio   ? audio_sink_ != nullptr
                         : media.kind == media_video ? video_sink_ != nullptr
                                                     : screen_sink_ != nullptr;
    // A closed session parks nothing and falls through to toSink.
    if (publish && !sinkSet && !closed_) {
      // Only the media is kept; its options are looked up in remote_ when the report is finally
      // made.
      unreported_.insert(media);
      return;
    }
    // A publication still parked cancels out with its end, so the sink hears of neither. If it was
    // not parked, the end is passed on.
    if (!publish && unreported_.erase(media) > 0) return;
  }
  int node = media.nodeId;
  const std::string& id = media.id;
  if (media.kind == media_audio) {
    toSink(&StreamSessionImp::audio_sink_, slot_audio, [&](ConnectionAudioSink* s) {
      publish ? s->onRemotePublishAudio(node, id) : s->onRemoteUnpublishAudio(node, id);
    });
  } else if (media.kind == media_video) {
    toSink(&StreamSessionImp::video_sink_, slot_video, [&](ConnectionVideoSink* s) {
      publish ? s->onRemotePublishVideo(node, id, PublishVideoOptions(options)) : s->onRemoteUnpublishVideo(node, id);
    });
  } else {
    toSink(&StreamSessionImp::screen_sink_, slot_screen, [&](ConnectionScreenSink* s) {
      publish ? s->onRemotePublishScreen(node, id) : s->onRemoteUnpublishScreen(node, id);
    });
  }
}

void StreamSessionImp::reportUnreported(int kind) {
  std::vector<RemotePublications::Entry> waiting;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = unreported_.begin(); it != unreported_.end();) {
      if (it->kind != kind) {
        ++it;
        continue;
      }
      waiting.push_back({*it, remote_.optionsOf(*it)});
      // Entries are taken out before any is reported, since reportRemote may insert the same media
      // again. Going on from the iterator that erase returns is needed because the erased one is
      // no longer valid.
      it = unreported_.erase(it);
    }
  }
  // Reported as they come; one whose sink went again waits once more.
  for (auto& m : waiting) reportRemote(true, m.first, m.second);
}

}  // namespace rtcimp
