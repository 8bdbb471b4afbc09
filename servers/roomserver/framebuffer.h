#pragma once
// Frame bytes shared by every subscriber a frame goes to: the relay copies a
// received frame once into a buffer of the pool, and each subscriber's queue
// holds a reference to it. Buffers go back to the pool when the last
// reference goes, so forwarding allocates nothing once the pool is warm.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zmtserver {

class FramePool;

class FrameBuffer {
 public:
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return size_; }

 private:
  friend class FramePool;
  friend class FrameRef;
  std::vector<uint8_t> bytes_;
  size_t size_ = 0;
  std::atomic<int> refs_{0};
  std::shared_ptr<FramePool> pool_;  // keeps the pool while the buffer lives
};

// A counted reference to a FrameBuffer (null when default-made).
class FrameRef {
 public:
  FrameRef() = default;
  FrameRef(const FrameRef& other) : buf_(other.buf_) { retain(); }
  FrameRef(FrameRef&& other) noexcept : buf_(other.buf_) { other.buf_ = nullptr; }
  FrameRef& operator=(FrameRef other) noexcept {
    std::swap(buf_, other.buf_);
    return *this;
  }
  ~FrameRef() { reset(); }

  void reset();
  explicit operator bool() const { return buf_ != nullptr; }
  const uint8_t* data() const { return buf_->data(); }
  size_t size() const { return buf_->size(); }
  std::string str() const { return std::string(reinterpret_cast<const char*>(data()), size()); }

 private:
  friend class FramePool;
  explicit FrameRef(FrameBuffer* buf) : buf_(buf) { retain(); }
  void retain() {
    if (buf_) buf_->refs_.fetch_add(1, std::memory_order_relaxed);
  }
  FrameBuffer* buf_ = nullptr;
};

// Thread-safe. Make with std::make_shared: buffers keep it alive.
class FramePool : public std::enable_shared_from_this<FramePool> {
 public:
  // The largest buffer kept for reuse, and the most bytes kept in all.
  static constexpr size_t kMaxKeptBuffer = 256 * 1024;
  static constexpr size_t kMaxKeptBytes = 32 * 1024 * 1024;

  ~FramePool();
  FrameRef copy(const uint8_t* data, size_t size);
  FrameRef copy(const std::string& bytes) {
    return copy(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  size_t freeBuffers() const;

 private:
  friend class FrameRef;
  void recycle(FrameBuffer* buf);

  mutable std::mutex mutex_;
  std::vector<FrameBuffer*> free_;
  size_t keptBytes_ = 0;
};

}  // namespace zmtserver
