// Statistics and the session's options.
#include "streamsessionimp.h"

namespace rtcimp {

using qorin::zmt::MediaStats;
using qorin::zmt::RoomStats;

int StreamSessionImp::enableStats(bool enable) {
  int code;
  if (scripted("enableStats", &code)) return code;
  std::lock_guard<std::mutex> g(mu_);
  stats_enabled_ = enable;
  return kOk;
}

namespace {

void fill(qorin::zmt::NetworkStats* out, const SessionNetMedia::Totals& t) {
  out->bytesSent = static_cast<int64_t>(t.bytesSent);
  out->bytesReceived = static_cast<int64_t>(t.bytesReceived);
  out->packetsSent = static_cast<int64_t>(t.packetsSent);
  out->packetsReceived = static_cast<int64_t>(t.packetsReceived);
  out->packetsLost = static_cast<int64_t>(t.packetsLost);
  const uint64_t all = t.packetsSent + t.packetsReceived + t.packetsLost;
  out->lossRate = all ? static_cast<uint32_t>(t.packetsLost * 100 / all) : 0;
}

}  // namespace

const RoomStats& StreamSessionImp::getRoomStats() {
  SessionNetMedia::Totals totals = net_->totals();
  std::lock_guard<std::mutex> g(mu_);
  fill(&room_stats_, totals);
  room_stats_.publishCount = static_cast<int>(published_.size());
  room_stats_.subscribeCount = static_cast<int>(subscribed_.size());
  room_stats_.transport = transport_name_;
  return room_stats_;
}

const MediaStats& StreamSessionImp::getMediaStats(const std::string& deviceId) {
  MediaId found;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& p : published_)
      if (p.first.id == deviceId) found = p.first;
    for (auto& s : subscribed_)
      if (!found.isValid() && s.first.id == deviceId) found = s.first;
    if (!found.isValid()) return empty_media_stats_;
  }
  SessionNetMedia::Totals t = net_->totalsOf(found);
  std::lock_guard<std::mutex> g(mu_);
  MediaStats& st = media_stats_[deviceId];
  st.mediaId = found.toString();
  fill(&st, t);
  st.bitrate = t.bitrate;
  st.frameRate = t.frameRate;
  st.width = t.width;
  st.height = t.height;
  st.codecName = found.kind == media_audio ? "opus" : "H264";
  return st;
}

const MediaStats& StreamSessionImp::getAudioStats() {
  std::lock_guard<std::mutex> g(mu_);
  audio_stats_.mediaId.clear();
  for (auto& p : published_)
    if (p.first.kind == media_audio) audio_stats_.mediaId = p.first.toString();
  audio_stats_.codecName = audio_codec_;
  return audio_stats_;
}

int StreamSessionImp::setOption(int option, const void* value) {
  if (!value) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  if (option == stream_option11) {
    option11_ = *static_cast<const int*>(value);
    return kOk;
  }
  if (option == stream_option12) {
    option12_ = *static_cast<const bool*>(value);
    return kOk;
  }
  return kNotImplemented;
}

int StreamSessionImp::getOption(int option, void* value) {
  if (!value) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  if (option == stream_option11) {
    *static_cast<int*>(value) = option11_;
    return kOk;
  }
  if (option == stream_option12) {
    *static_cast<bool*>(value) = option12_;
    return kOk;
  }
  return kNotImplemented;
}

}  // namespace rtcimp
