/*
 * Copies encoded packets into a locked FIFO that a sender drains, and sheds load when the sender
 * falls behind. Push does the policing: at fixed push counts it thins or empties a long queue and
 * reports the balance of pushes and pops to the bitrate listener. After a cut that leaves no key
 * frame, H.264 frames are refused until the next one arrives. A popped packet belongs to the
 * caller, who frees it with FreePacket.
 */
#include "livecast/rtmpqueue.h"

#include <cstdlib>
#include <cstring>

#include "zmtbase/rtlog.h"
#include "zmtcommon/failcheck.h"

namespace rtcimp {

RtmpQueue::RtmpQueue() : m_maxSize(kSizeCheck) {}

RtmpQueue::~RtmpQueue() { CleanQueue(); }

void RtmpQueue::SetBitrateListener(IBitrateListener* listener) {
  ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::RtmpQueue::SetBitrateListener")
      << "callback:" << listener << " this=" << this;
  CritScope cs(&m_lock);
  m_listener = listener;
}

int RtmpQueue::Push(int type, uint64_t size, int timestamp, const uint8_t* data, bool isKey) {
  // Refused frames count too, so the periodic checks measure what was offered, not what was
  // queued.
  unsigned pushCount = ++m_pushCount;
  if (m_waitKeyFrame.load() && type == kRtmpH264Frame) {
    if (!isKey) return 0;
    m_waitKeyFrame.store(false);
  }
  size_t noted = m_length.load();

  int result = 0;
  // Checked on every 325th push only, so the queue can outgrow the limit between checks. A length
  // of 400 is thinned; 700 is emptied.
  if (pushCount % kSizeCheck == 0 && noted >= static_cast<size_t>(m_maxSize)) {
    if (noted < static_cast<size_t>(kDiscardSize)) {
      DropFrames();
    } else {
      CleanQueue();
      m_waitKeyFrame.store(true);
    }
    result = 1;
  }

  CritScope cs(&m_lock);
  if (pushCount % kBitrateCheck == 0) {
    unsigned pushed = pushCount - m_lastPushCount;
    // Only Pop raises m_popCount, so discarded packets count as backlog. With 195 pushed and 170
    // popped the ratio is 25/195, about 0.13, which reports -1.
    unsigned popped = m_popCount - m_lastPopCount;
    if (pushed > popped) {
      m_stableChecks = 0;
      float ratio = static_cast<float>(pushed - popped) / static_cast<float>(pushed);
      if ((ratio > kBacklogRatio || noted > kBacklogLength) && m_listener) m_listener->onBitrateChanged(-1.0f, 0.0f, 0);
    } else if (noted >= 2) {
      m_stableChecks = 0;
    } else if (++m_stableChecks >= kCalmChecks && m_listener) {
      m_stableChecks = 0;
      m_listener->onBitrateChanged(1.0f, 0.0f, 0);
    }
    m_lastPushCount = pushCount;
    m_lastPopCount = m_popCount;
  }

  auto* packet = static_cast<RtmpPacket*>(std::malloc(sizeof(RtmpPacket)));
  if (!packet) return result;  // nothing can be queued without memory
  packet->size = size;
  packet->type = type;
  packet->timestamp = timestamp;
  packet->isKey = isKey;
  packet->data = nullptr;
  if (size > 0) {
    // If this fails the packet is still queued, with its size set and data null.
    packet->data = static_cast<uint8_t*>(std::malloc(size));
    if (packet->data && data) std::memcpy(packet->data, data, size);
  }
  _sendDataQueue.push_back(packet);
  m_length.store(_sendDataQueue.size());
  return result;
}

RtmpPacket* RtmpQueue::Pop() {
  if (m_length.load() == 0) return nullptr;
  CritScope cs(&m_lock);
  // Checked again under the lock, as the queue may have been emptied since the unlocked look.
  if (_sendDataQueue.empty()) return nullptr;
  RtmpPacket* packet = _sendDataQueue.front();
  _sendDataQueue.pop_front();
  m_length.store(_sendDataQueue.size());
  ++m_popCount;
  return packet;
}

void RtmpQueue::FreePacket(RtmpPacket* packet) {
  if (!packet) return;
  std::free(packet->data);
  std::free(packet);
}

void RtmpQueue::CleanQueue() {
  ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::RtmpQueue::CleanQueue")
      << "CleanQueue, _sendDataQueue:" << m_length.load() << " this=" << this;
  if (m_length.load() == 0) return;
  CritScope cs(&m_lock);
  for (RtmpPacket* p : _sendDataQueue) FreePacket(p);
  _sendDataQueue.clear();
  m_length.store(0);
}

void RtmpQueue::DropFrames() {
  ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::RtmpQueue::DropFrames")
      << "DropFrames, _sendDataQueue:" << m_length.load() << " this=" << this;
  if (m_length.load() == 0) return;
  CritScope cs(&m_lock);
  std::deque<RtmpPacket*> all;
  all.swap(_sendDataQueue);
  // Without a key frame this stays past the end, so every H.264 frame goes.
  size_t lastKey = all.size();
  bool found = false;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i]->isKey) {
      lastKey = i;
      found = true;
    }
  }
  for (size_t i = 0; i < all.size(); ++i) {
    RtmpPacket* p = all[i];
    // Other types keep their place: delta, audio, key, delta, key, delta becomes audio, key,
    // delta.
    if (p->type == kRtmpH264Frame && i < lastKey)
      FreePacket(p);
    else
      _sendDataQueue.push_back(p);
  }
  m_length.store(_sendDataQueue.size());
  m_waitKeyFrame.store(!found);
}

unsigned RtmpQueue::popCount() const {
  CritScope cs(const_cast<CriticalSection*>(&m_lock));
  return m_popCount;
}

}  // namespace rtcimp
