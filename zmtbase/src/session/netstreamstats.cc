/*
 * Adds up a stream's packets and bytes and turns them into rates when a packet arrives a second or
 * more after the window began. snapshot() loads each counter separately, so its values may
 * straddle a concurrent count().
 */
#include "netstreamstats.h"

#include "zmtbase/clock.h"

namespace rtcimp {

void NetStreamStats::count(size_t size) {
  packets_ += 1;
  bytes_ += size;
  const int64_t now = rtcbase::GetClock().NowMs();
  int64_t start = windowStartMs_.load();
  if (start < 0) {
    windowStartMs_ = now;
  } else if (now - start >= 1000) {
    // One writer per stream (its sending or receiving thread): plain stores do.
    const int64_t span = now - start;
    // Dividing by the real span keeps long windows right: 250000 bytes in 1250 ms give 1600000
    // bit/s.
    bitrate_ = static_cast<int>(windowBytes_.load() * 8 * 1000 / static_cast<uint64_t>(span));
    frameRate_ = static_cast<int>(windowPackets_.load() * 1000 / static_cast<uint64_t>(span));
    windowBytes_ = 0;
    windowPackets_ = 0;
    windowStartMs_ = now;
  }
  // The packet that closes a window is counted in the next one.
  windowBytes_ += size;
  windowPackets_ += 1;
}

NetStreamStats::Snapshot NetStreamStats::snapshot() const {
  Snapshot s;
  s.packets = packets_.load();
  s.bytes = bytes_.load();
  s.lost = lost_.load();
  s.bitrate = bitrate_.load();
  s.frameRate = frameRate_.load();
  s.width = width_.load();
  s.height = height_.load();
  return s;
}

}  // namespace rtcimp
