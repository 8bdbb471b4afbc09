#pragma once
// Fixed-capacity byte queue: writes are cut to the free space, reads to what
// is stored. No lock; one user at a time.
#include <cstdint>

namespace rtcimp {

class RingBuffer {
 public:
  explicit RingBuffer(uint32_t capacity);
  ~RingBuffer();
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  uint32_t freeSpace() const { return capacity_ - used_; }
  uint32_t size() const { return used_; }
  uint32_t capacity() const { return capacity_; }
  uint32_t readPos() const { return readPos_; }
  uint32_t writePos() const { return writePos_; }

  // Stores min(length, freeSpace()) bytes of source; returns that count.
  uint32_t write(const void* source, uint32_t length);
  // Takes min(length, size()) bytes into destination; returns that count.
  uint32_t read(void* destination, uint32_t length);

 private:
  uint32_t readPos_;
  uint32_t writePos_;
  uint32_t used_;
  uint32_t capacity_;
  uint8_t* data_;
};

}  // namespace rtcimp
