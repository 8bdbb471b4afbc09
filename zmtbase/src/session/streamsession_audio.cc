// Audio of the session: mutes, the speaker, levels and the PCM taps.
#include <cstdlib>

#include "streamsessionimp.h"

namespace rtcimp {

using qorin::zmt::AudioCodecInst;

// The media's kind, not this method's name, picks audio or video in setMuted; a stream neither
// subscribed, live nor queued for publishing gives kNotFound.
int StreamSessionImp::muteAudio(const MediaId& media, bool mute) { return setMuted(media, mute); }

int StreamSessionImp::setSpeakerMute(bool mute) {
  {
    std::lock_guard<std::mutex> g(mu_);
    speaker_muted_ = mute;
  }
  net_->setSpeakerMute(mute);
  return kOk;
}

int StreamSessionImp::enableAudioLevel(bool enable) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
    audio_level_ = enable;
  }
  net_->enableLevels(enable);
  return kOk;
}

// Level entries name the owner's node in decimal.
void StreamSessionImp::reportLevels(const rtcbase::AudioLevels& levels) {
  qorin::zmt::AudioInfo info;
  info.localLevel = levels.local;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Levels arrive through a posted task, so a report queued before enableAudioLevel(false) is
    // dropped here when it runs.
    if (!audio_level_) return;
    for (auto& s : levels.streams) {
      // The subscription is checked as the report runs, so a stream unsubscribed since the
      // measurement gets no entry.
      if (!subscribedLocked(s.first)) continue;
      qorin::zmt::AudioInfo::Entry e;
      e.id = std::to_string(s.first.nodeId);
      e.value = static_cast<uint32_t>(s.second);
      info.levels.push_back(e);
    }
  }
  // mu_ is released by now: a sink calling getAudioLevelNodeId from its report takes the same
  // non-recursive lock.
  toSink(&StreamSessionImp::audio_sink_, slot_audio, [&info](ConnectionAudioSink* s) { s->onAudioLevel(info); });
}

// Tries three readings in order: decimal node id of a subscribed audio stream, id of an own
// published audio stream, id of a subscribed one. So "1234" gives 1234 if that node's audio is
// subscribed, and is otherwise compared with the stream ids.
int StreamSessionImp::getAudioLevelNodeId(const std::string& entryId) {
  std::lock_guard<std::mutex> g(mu_);
  // A level entry: the decimal node id of a subscribed audio stream's owner.
  if (!entryId.empty() && entryId.size() <= 10 && entryId.find_first_not_of("0123456789") == std::string::npos) {
    // Ten digits reach 9999999999, more than a 32-bit int holds; compared as a 64-bit long, such a
    // value matches no node instead of wrapping onto one.
    const long node = std::strtol(entryId.c_str(), nullptr, 10);
    for (auto& s : subscriptions_)
      if (s.first.kind == media_audio && s.first.nodeId == node && subscribedLocked(s.first)) return s.first.nodeId;
  }
  for (auto& p : publishedLocked())
    if (p->media().kind == media_audio && p->media().id == entryId) return p->media().nodeId;
  for (auto& s : subscriptions_)
    if (s.first.kind == media_audio && s.first.id == entryId && subscribedLocked(s.first)) return s.first.nodeId;
  // 0 tells the caller that no stream matched.
  return 0;
}

// One subscribed stream, or with an invalid (empty) MediaId all of them but the own.
int StreamSessionImp::subscribeRemoteAudioData(const MediaId& media, const std::string& userId,
                                               IAudioDataListener* listener, const AudioCodecInst& codec) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
  }
  // The prefix keeps the three sorts of tap apart: user "7" can hold "remote:7", "local:7" and
  // "mixed:7" together, and each is removed by its own unsubscribe call.
  return net_->addRemoteTap("remote:" + userId, media, listener, codec.frequency);
}

// The own microphone's PCM at the codec's rate (L16: 16000, 44100 or 48000 Hz).
int StreamSessionImp::subscribeLocalAudioData(const MediaId& media, const std::string& userId,
                                              IAudioDataListener* listener, const AudioCodecInst& codec) {
  if (!listener || userId.empty()) return kIllegalArgument;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
  }
  return net_->addLocalTap("local:" + userId, media, listener, codec.frequency);
}

int StreamSessionImp::subscribeMixedAudioData(const std::string& userId, IAudioDataListener* listener,
                                              const AudioCodecInst& codec) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
  }
  return net_->addMixedTap("mixed:" + userId, listener, codec.frequency);
}

// The media is ignored because the key holds only the user: whichever stream the tap was added
// for, the same userId removes it.
int StreamSessionImp::unsubscribeRemoteAudioData(const MediaId&, const std::string& userId) {
  return removeTap("remote:" + userId);
}

int StreamSessionImp::unsubscribeLocalAudioData(const std::string& userId) {
  return removeTap("local:" + userId);
}

int StreamSessionImp::unsubscribeMixedAudioData(const std::string& userId) {
  return removeTap("mixed:" + userId);
}

int StreamSessionImp::removeTap(const std::string& key) {
  return net_->removeTap(key);
}

}  // namespace rtcimp
