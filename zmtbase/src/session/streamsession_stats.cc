// Statistics and the session's options.
#include "streamsessionimp.h"
#include "zmtbase/threadcopy.h"

namespace rtcimp {

using qorin::zmt::MediaStats;
using qorin::zmt::RoomStats;

// Answers statistics queries from the totals of net_ and the session's own lists, and stores the
// session's options. getRoomStats and getMediaStats copy their traffic figures through fill, which
// takes the loss percentage from LossRate; getAudioStats reports just a media id and a codec name.
// The flags, the options and the lists are read and written under mu_.
int StreamSessionImp::enableStats(bool enable) {
  std::lock_guard<std::mutex> g(mu_);
  stats_enabled_ = enable;
  return kOk;
}

// The percentage of packets lost: of those expected to arrive when anything
// was received (received plus sequence gaps), else of those the own streams
// meant to send.
uint32_t LossRate(const SessionNetMedia::Totals& t) {
  // With 95 received and 5 missing, 100 were expected and the rate is 5. The division drops
  // fractions, so 1 missing of 300 gives 0.
  const uint64_t expected = t.packetsReceived + t.packetsLostReceived;
  if (expected > 0) return static_cast<uint32_t>(t.packetsLostReceived * 100 / expected);
  const uint64_t meant = t.packetsSent + t.packetsLostSent;
  // No traffic in either direction gives 0 instead of a division by zero.
  return meant > 0 ? static_cast<uint32_t>(t.packetsLostSent * 100 / meant) : 0;
}

namespace {

void fill(qorin::zmt::NetworkStats* out, const SessionNetMedia::Totals& t) {
  out->bytesSent = static_cast<int64_t>(t.bytesSent);
  out->bytesReceived = static_cast<int64_t>(t.bytesReceived);
  out->packetsSent = static_cast<int64_t>(t.packetsSent);
  out->packetsReceived = static_cast<int64_t>(t.packetsReceived);
  out->packetsLost = static_cast<int64_t>(t.packetsLost);
  out->lossRate = LossRate(t);
}

}  // namespace

// Each answer is a copy of the calling thread's own (zmtbase/threadcopy.h):
// no other caller refills it and no rejoin frees it.
const RoomStats& StreamSessionImp::getRoomStats() {
  // Fetched before mu_ is taken, so net_ is not called under the lock; the counts below may be
  // slightly newer than these totals.
  SessionNetMedia::Totals totals = net_->totals();
  RoomStats stats;
  fill(&stats, totals);
  std::lock_guard<std::mutex> g(mu_);
  stats.publishCount = static_cast<int>(publishedLocked().size());
  int subscribed = 0;
  // An entry can exist before its subscription is in effect, so those whose current() is kNone are
  // not counted.
  for (auto& s : subscriptions_)
    if (s.second->current() != Subscription::kNone) ++subscribed;
  stats.subscribeCount = subscribed;
  stats.transport = transport_name_;
  return threadCopy(stats);
}

const MediaStats& StreamSessionImp::getMediaStats(const std::string& deviceId) {
  MediaId found;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& p : publishedLocked())
      if (p->media().id == deviceId) found = p->media();
    // Only the id is compared, not the node. An own stream found above wins over a subscribed one
    // with the same id, and among the subscribed ones the first match stays.
    for (auto& s : subscriptions_)
      if (!found.isValid() && s.first.id == deviceId && s.second->current() != Subscription::kNone) found = s.first;
  }
  MediaStats st;
  // An unknown id yields a default MediaStats, so callers can tell by its unset mediaId.
  if (!found.isValid()) return threadCopy(st);
  SessionNetMedia::Totals t = net_->totalsOf(found);
  st.mediaId = found.toString();
  fill(&st, t);
  st.bitrate = t.bitrate;
  st.frameRate = t.frameRate;
  st.width = t.width;
  st.height = t.height;
  st.codecName = found.kind == media_audio ? "opus" : "H264";
  return threadCopy(st);
}

const MediaStats& StreamSessionImp::getAudioStats() {
  MediaStats st;
  std::lock_guard<std::mutex> g(mu_);
  for (auto& p : publishedLocked())
    if (p->media().kind == media_audio) st.mediaId = p->media().toString();
  st.codecName = audio_codec_;
  return threadCopy(st);
}

// value must point to the type that belongs to the option, an int for stream_option11 and a bool
// for stream_option12; the void pointer leaves no way to check it here. getOption writes through
// its pointer by the same pairing.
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
