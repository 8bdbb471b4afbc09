#pragma once
// Bounded send queue between the encode thread and the RTMP push thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "livecast/bitratelistener.h"
#include "zmtbase/criticalsection.h"

namespace rtcimp {

// Types of queued packets.
enum RtmpPacketType {
  kRtmpAacAdts = 8,       // one AAC frame with its 7-byte ADTS header
  kRtmpH264Frame = 9,     // one H.264 access unit beginning with 00 00 00 01
  kRtmpAvcSeqHeader = 23, // a ready AVC sequence-header body
  kRtmpAacRaw = 24,       // raw AAC frame, or a 2-byte AudioSpecificConfig
};

// One queued message, allocated with the C heap; the queue owns it until popped.
struct RtmpPacket {
  uint64_t size;
  int type;
  int timestamp;
  uint8_t* data;  // owned; null when the copy could not be allocated
  bool isKey;
};

class RtmpQueue {
 public:
  static constexpr int kSizeCheck = 5 * 65;         // maximum size and check period, in pushes
  static constexpr int kDiscardSize = 2 * 5 * 65;   // from here the whole queue goes
  static constexpr int kBitrateCheck = 3 * 65;      // bitrate check period, in pushes
  static constexpr float kBacklogRatio = 0.1f;
  static constexpr size_t kBacklogLength = 30;
  static constexpr unsigned kCalmChecks = 3;

  RtmpQueue();
  ~RtmpQueue();
  RtmpQueue(const RtmpQueue&) = delete;
  RtmpQueue& operator=(const RtmpQueue&) = delete;

  void SetBitrateListener(IBitrateListener* listener);
  // 1 when this push thinned or emptied the queue, else 0.
  int Push(int type, uint64_t size, int timestamp, const uint8_t* data, bool isKey);
  // The front packet or null; free it with FreePacket.
  RtmpPacket* Pop();
  static void FreePacket(RtmpPacket* packet);
  void CleanQueue();
  void DropFrames();

  size_t size() const { return m_length.load(); }
  bool waitKeyFrame() const { return m_waitKeyFrame.load(); }
  unsigned pushCount() const { return m_pushCount.load(); }
  unsigned popCount() const;

 private:
  const int m_maxSize;
  std::deque<RtmpPacket*> _sendDataQueue;
  CriticalSection m_lock;
  std::atomic<bool> m_waitKeyFrame{false};
  IBitrateListener* m_listener = nullptr;
  std::atomic<unsigned> m_pushCount{0};
  unsigned m_popCount = 0;
  unsigned m_lastPushCount = 0;
  unsigned m_lastPopCount = 0;
  unsigned m_stableChecks = 0;
  // Length readable without the lock.
  std::atomic<size_t> m_length{0};
};

}  // namespace rtcimp
