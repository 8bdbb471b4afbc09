// Audio of the session: mutes, the speaker, levels and the PCM taps.
#include <cstdlib>

#include "streamsessionimp.h"

namespace rtcimp {

using qorin::zmt::AudioCodecInst;

int StreamSessionImp::muteAudio(const MediaId& media, bool mute) { return setMuted("muteAudio", media, mute); }

int StreamSessionImp::setSpeakerMute(bool mute) {
  int code;
  if (scripted("setSpeakerMute", &code)) return code;
  {
    std::lock_guard<std::mutex> g(mu_);
    speaker_muted_ = mute;
  }
  net_->setSpeakerMute(mute);
  return kOk;
}

int StreamSessionImp::enableAudioLevel(bool enable) {
  int code;
  if (scripted("enableAudioLevel", &code)) return code;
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
    if (!audio_level_) return;
    for (auto& s : levels.streams) {
      if (!subscribed_.count(s.first)) continue;
      qorin::zmt::AudioInfo::Entry e;
      e.id = std::to_string(s.first.nodeId);
      e.value = static_cast<uint32_t>(s.second);
      info.levels.push_back(e);
    }
  }
  toSink(&StreamSessionImp::audio_sink_, slot_audio, [&info](ConnectionAudioSink* s) { s->onAudioLevel(info); });
}

int StreamSessionImp::getAudioLevelNodeId(const std::string& entryId) {
  std::lock_guard<std::mutex> g(mu_);
  // A level entry: the decimal node id of a subscribed audio stream's owner.
  if (!entryId.empty() && entryId.size() <= 10 && entryId.find_first_not_of("0123456789") == std::string::npos) {
    const long node = std::strtol(entryId.c_str(), nullptr, 10);
    for (auto& s : subscribed_)
      if (s.first.kind == media_audio && s.first.nodeId == node) return s.first.nodeId;
  }
  for (auto& p : published_)
    if (p.first.kind == media_audio && p.first.id == entryId) return p.first.nodeId;
  for (auto& s : subscribed_)
    if (s.first.kind == media_audio && s.first.id == entryId) return s.first.nodeId;
  return 0;
}

// One subscribed stream, or with an invalid (empty) MediaId all of them but the own.
int StreamSessionImp::subscribeRemoteAudioData(const MediaId& media, const std::string& userId,
                                               IAudioDataListener* listener, const AudioCodecInst& codec) {
  int code;
  if (scripted("subscribeRemoteAudioData", &code)) return code;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
  }
  return net_->addRemoteTap("remote:" + userId, media, listener, codec.frequency);
}

// The own microphone's PCM at the codec's rate (L16: 16000, 44100 or 48000 Hz).
int StreamSessionImp::subscribeLocalAudioData(const MediaId& media, const std::string& userId,
                                              IAudioDataListener* listener, const AudioCodecInst& codec) {
  int code;
  if (scripted("subscribeLocalAudioData", &code)) return code;
  if (!listener || userId.empty()) return kIllegalArgument;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
  }
  return net_->addLocalTap("local:" + userId, media, listener, codec.frequency);
}

int StreamSessionImp::subscribeMixedAudioData(const std::string& userId, IAudioDataListener* listener,
                                              const AudioCodecInst& codec) {
  int code;
  if (scripted("subscribeMixedAudioData", &code)) return code;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
  }
  return net_->addMixedTap("mixed:" + userId, listener, codec.frequency);
}

int StreamSessionImp::unsubscribeRemoteAudioData(const MediaId&, const std::string& userId) {
  return removeTap("unsubscribeRemoteAudioData", "remote:" + userId);
}

int StreamSessionImp::unsubscribeLocalAudioData(const std::string& userId) {
  return removeTap("unsubscribeLocalAudioData", "local:" + userId);
}

int StreamSessionImp::unsubscribeMixedAudioData(const std::string& userId) {
  return removeTap("unsubscribeMixedAudioData", "mixed:" + userId);
}

int StreamSessionImp::removeTap(const char* op, const std::string& key) {
  int code;
  if (scripted(op, &code)) return code;
  return net_->removeTap(key);
}

}  // namespace rtcimp
