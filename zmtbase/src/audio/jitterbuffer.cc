/*
 * Keeps packets sorted by their distance from next_, the sequence due at the coming step. insert()
 * places arrivals and may move next_; pop() waits for the target level, then advances next_ by one
 * for each packet played or lost. Before such a step followLevel() sees the queue size and adapts
 * the delay. Distances are signed 32-bit differences, so the order survives sequence wraparound.
 */
#include "jitterbuffer.h"

#include <algorithm>

namespace rtcbase {

JitterBuffer::JitterBuffer(size_t targetPackets, size_t maxPackets)
    : floor_(std::max<size_t>(1, targetPackets)),
      target_(floor_),
      max_(std::max(maxPackets, 2 * floor_)) {
  // With 2 and 50 packets asked for, the ceiling is min(10, 25) = 10.
  ceiling_ = std::max(floor_, std::min(kMaxTarget, max_ / 2));
  packets_.reserve(max_ + 1);
}

void JitterBuffer::followLevel(size_t level) {
  lowest_ = trimSteps_ == 0 ? level : std::min(lowest_, level);
  if (++trimSteps_ >= kTrimSteps) {
    // What stayed above the target for a whole second was never needed.
    for (size_t extra = lowest_ > target_ ? lowest_ - target_ : 0; extra > 0 && !packets_.empty(); --extra)
      dropFront();
    trimSteps_ = 0;
  }
  // Calm: no underrun, and one packet less would not have run it dry.
  calmLowest_ = calmSteps_ == 0 ? level : std::min(calmLowest_, level);
  if (++calmSteps_ >= kCalmSteps) {
    // The level is taken before the step removes its packet, so a lowest level of 2 means one was
    // always left over.
    if (target_ > floor_ && calmLowest_ >= 2) --target_;
    calmSteps_ = 0;
  }
}

void JitterBuffer::dropFront() {
  packets_.erase(packets_.begin());
  ++stats_.overflow;
  // Moving next_ along keeps the dropped packets from being counted as lost too.
  if (playing_ && !packets_.empty()) next_ = packets_.front().sequence;
}

void JitterBuffer::insert(uint32_t sequence, int64_t captureNs, const uint8_t* data, size_t size) {
  ++stats_.received;
  if (!started_) {
    started_ = true;
    next_ = sequence;
  }
  int32_t d = ahead(sequence);
  if (d < 0) {
    // Before playout has begun an earlier packet moves the start back.
    const bool fresh = !playing_ && stats_.played == 0 && stats_.lost == 0;
    // Widening before the negation keeps the lowest int32_t from overflowing.
    if (!fresh || static_cast<size_t>(-static_cast<int64_t>(d)) > max_) {
      ++stats_.late;
      return;
    }
    next_ = sequence;
    d = 0;
  } else if (static_cast<size_t>(d) > 4 * max_) {
    // The sender started over: play from here.
    stats_.overflow += packets_.size();
    packets_.clear();
    playing_ = false;
    next_ = sequence;
    d = 0;
  }
  auto at = std::find_if(packets_.begin(), packets_.end(), [&](const Packet& p) { return ahead(p.sequence) >= d; });
  if (at != packets_.end() && at->sequence == sequence) {
    ++stats_.duplicate;
    return;
  }
  Packet p;
  p.sequence = sequence;
  p.captureNs = captureNs;
  if (data && size) p.payload.assign(data, data + size);
  packets_.insert(at, std::move(p));
  while (packets_.size() > max_) dropFront();
}

JitterBuffer::Step JitterBuffer::pop(Packet* out) {
  if (!playing_) {
    if (packets_.size() < target_) return kEmpty;
    playing_ = true;
    // Starts at the oldest packet held, so a gap before it is not concealed.
    next_ = packets_.front().sequence;
  }
  while (packets_.size() > 2 * target_) dropFront();
  if (packets_.empty()) {
    ++stats_.underruns;
    playing_ = false;
    target_ = std::min(ceiling_, target_ + 1);
    calmSteps_ = 0;
    trimSteps_ = 0;
    return kEmpty;
  }
  followLevel(packets_.size());
  if (packets_.front().sequence == next_) {
    *out = std::move(packets_.front());
    packets_.erase(packets_.begin());
    ++next_;
    ++stats_.played;
    return kPacket;
  }
  // The front packet is later than next_ and stays queued for its own step.
  ++next_;
  ++stats_.lost;
  return kLost;
}

}  // namespace rtcbase
