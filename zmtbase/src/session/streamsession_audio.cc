// Audio of the session: mutes, levels and the PCM taps.
#include "streamsessionimp.h"

namespace rtcimp {

using qorin::zmt::AudioCodecInst;

int StreamSessionImp::muteAudio(const MediaId& media, bool mute) { return setMuted("muteAudio", media, mute); }

int StreamSessionImp::setSpeakerMute(bool mute) {
  int code;
  if (scripted("setSpeakerMute", &code)) return code;
  std::lock_guard<std::mutex> g(mu_);
  speaker_muted_ = mute;
  return kOk;
}

int StreamSessionImp::enableAudioLevel(bool enable) {
  int code;
  if (scripted("enableAudioLevel", &code)) return code;
  std::lock_guard<std::mutex> g(mu_);
  audio_level_ = enable;
  return kOk;
}

int StreamSessionImp::getAudioLevelNodeId(const std::string& entryId) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& p : published_)
    if (p.first.kind == media_audio && p.first.id == entryId) return p.first.nodeId;
  for (auto& s : subscribed_)
    if (s.first.kind == media_audio && s.first.id == entryId) return s.first.nodeId;
  return 0;
}

int StreamSessionImp::subscribeRemoteAudioData(const MediaId& media, const std::string& userId,
                                               IAudioDataListener* listener, const AudioCodecInst&) {
  return addTap("subscribeRemoteAudioData", "remote:" + userId, listener);
}

int StreamSessionImp::subscribeLocalAudioData(const MediaId& media, const std::string& userId,
                                              IAudioDataListener* listener, const AudioCodecInst&) {
  return addTap("subscribeLocalAudioData", "local:" + userId, listener);
}

int StreamSessionImp::subscribeMixedAudioData(const std::string& userId, IAudioDataListener* listener,
                                              const AudioCodecInst&) {
  return addTap("subscribeMixedAudioData", "mixed:" + userId, listener);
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

int StreamSessionImp::addTap(const char* op, const std::string& key, IAudioDataListener* listener) {
  int code;
  if (scripted(op, &code)) return code;
  if (!listener) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  taps_[key] = listener;
  return kOk;
}

int StreamSessionImp::removeTap(const char* op, const std::string& key) {
  int code;
  if (scripted(op, &code)) return code;
  std::lock_guard<std::mutex> g(mu_);
  return taps_.erase(key) > 0 ? kOk : kNotFound;
}

}  // namespace rtcimp
