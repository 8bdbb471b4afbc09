#pragma once
// A jitter buffer of one received audio stream: 20 ms packets in by sequence
// number, in any order, out one per playout step.
//
// It first gathers its target of packets, then gives one per step. A missing
// packet counts as lost (the decoder conceals it) when later ones are there;
// when none is there it is an underrun and the buffer gathers again. Late and
// duplicate packets are dropped; beyond maxPackets the oldest go.
//
// The target follows the network: it starts at targetPackets (its floor),
// grows by one packet with each underrun (up to kMaxTarget, and at most half
// of maxPackets), and comes down by one after kCalmSteps steps in which it
// neither ran dry nor came within one packet of it. The delay follows the target: at the end of each second of
// playout (kTrimSteps steps) the packets that stayed above the target through
// the whole second are dropped, and a backlog above twice the target goes at
// once. So one hold-up of the network costs delay for a few seconds, not for
// the rest of the call.
// Not thread-safe: the owner locks.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtcbase {

class JitterBuffer {
 public:
  struct Packet {
    uint32_t sequence = 0;
    int64_t captureNs = 0;
    std::vector<uint8_t> payload;
  };

  struct Stats {
    uint64_t received = 0;
    uint64_t played = 0;
    uint64_t lost = 0;       // steps concealed for a missing packet
    uint64_t late = 0;       // arrived after their step
    uint64_t duplicate = 0;
    uint64_t overflow = 0;   // pushed out by newer ones, or trimmed
    uint64_t underruns = 0;  // steps with nothing to play once playing
    uint64_t oversized = 0;  // refused by the owner for their size, never kept
  };

  enum Step {
    kPacket,  // *out holds the packet of this step
    kLost,    // this step's packet is missing: conceal it
    kEmpty,   // nothing to play (gathering, or an underrun)
  };

  static constexpr size_t kMaxTarget = 10;   // 200 ms
  static constexpr int kTrimSteps = 50;      // one second of 20 ms steps
  static constexpr int kCalmSteps = 150;     // three seconds

  explicit JitterBuffer(size_t targetPackets = 2, size_t maxPackets = 50);

  void insert(uint32_t sequence, int64_t captureNs, const uint8_t* data, size_t size);
  void countOversized() { ++stats_.oversized; }
  // One 20 ms playout step.
  Step pop(Packet* out);

  size_t size() const { return packets_.size(); }
  // Packets it gathers before playing, and near which it keeps its level.
  size_t target() const { return target_; }
  bool playing() const { return playing_; }
  const Stats& stats() const { return stats_; }

 private:
  // Distance from the next sequence to play (wraps around).
  int32_t ahead(uint32_t sequence) const { return static_cast<int32_t>(sequence - next_); }
  void dropFront();
  // Counts one playout step of a playing buffer whose level was level
  // before the step: trims each second, lowers the target when calm.
  void followLevel(size_t level);

  const size_t floor_;   // the lowest target
  size_t ceiling_;       // the highest target
  size_t target_;
  size_t max_;
  int trimSteps_ = 0;    // steps of the second under way
  size_t lowest_ = 0;    // the lowest level of the second under way
  int calmSteps_ = 0;    // steps of the calm time under way
  size_t calmLowest_ = 0;  // the lowest level of the calm time under way
  bool playing_ = false;
  bool started_ = false;  // next_ is meaningful
  uint32_t next_ = 0;
  std::vector<Packet> packets_;  // in playout order, all at or after next_
  Stats stats_;
};

}  // namespace rtcbase
