#pragma once
// Counters of one sent or received stream, read for the session's statistics.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "zmtbase/rttime.h"

namespace rtcimp {

class NetStreamStats {
 public:
  struct Snapshot {
    uint64_t packets = 0;
    uint64_t bytes = 0;
    uint64_t lost = 0;      // sent: not queued; received: sequence gaps
    int bitrate = 0;        // bit/s over the last full second
    int frameRate = 0;      // pictures or packets per second, the same second
    int width = 0;
    int height = 0;
  };

  // One packet of size bytes; sequence gaps count as lost (received side).
  void count(size_t size);
  void countLost(uint64_t n) { lost_ += n; }
  void setSize(int width, int height) {
    width_ = width;
    height_ = height;
  }
  Snapshot snapshot() const;

 private:
  std::atomic<uint64_t> packets_{0};
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> lost_{0};
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  // The second under way and the last complete one (base clock).
  std::atomic<int64_t> windowStartMs_{-1};
  std::atomic<uint64_t> windowBytes_{0};
  std::atomic<uint64_t> windowPackets_{0};
  std::atomic<int> bitrate_{0};
  std::atomic<int> frameRate_{0};
};

}  // namespace rtcimp
