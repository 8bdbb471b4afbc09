/*
 * Moves buffers round a cycle: copy takes a free one or makes one, references count its users, and
 * the last reset hands it back to the pool, which keeps or deletes it.
 */
#include "roomserver/framebuffer.h"

#include <cstring>

namespace zmtserver {

void FrameRef::reset() {
  if (!buf_) return;
  if (buf_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // Taken out of the buffer first: a free buffer that still held its pool would keep the pool
    // alive for good. This local keeps the pool until recycle has returned.
    std::shared_ptr<FramePool> pool = std::move(buf_->pool_);
    pool->recycle(buf_);
  }
  buf_ = nullptr;
}

FramePool::~FramePool() {
  for (FrameBuffer* b : free_) delete b;
}

FrameRef FramePool::copy(const uint8_t* data, size_t size) {
  FrameBuffer* buf = nullptr;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (!free_.empty()) {
      buf = free_.back();
      free_.pop_back();
      keptBytes_ -= buf->bytes_.size();
    }
  }
  if (!buf) buf = new FrameBuffer;
  // Buffers only grow: a 1000-byte one reused for 200 bytes stays at 1000, with size_ at 200. The
  // kept total counts the 1000.
  if (buf->bytes_.size() < size) buf->bytes_.resize(size);
  if (size) std::memcpy(buf->bytes_.data(), data, size);
  buf->size_ = size;
  buf->pool_ = shared_from_this();
  return FrameRef(buf);
}

void FramePool::recycle(FrameBuffer* buf) {
  if (buf->bytes_.size() <= kMaxKeptBuffer) {
    std::lock_guard<std::mutex> g(mutex_);
    if (keptBytes_ + buf->bytes_.size() <= kMaxKeptBytes) {
      keptBytes_ += buf->bytes_.size();
      free_.push_back(buf);
      return;
    }
  }
  delete buf;
}

size_t FramePool::freeBuffers() const {
  std::lock_guard<std::mutex> g(mutex_);
  return free_.size();
}

}  // namespace zmtserver
