/*
 * Keeps bytes in a circular array, where write advances one position and read the other. The
 * positions are equal both when the buffer is empty and when it is full, so used_ alone tells the
 * two apart and must change with every copy.
 */
#include "zmtcommon/ringbuffer.h"

#include <cstring>

namespace rtcimp {

RingBuffer::RingBuffer(uint32_t capacity)
    : readPos_(0), writePos_(0), used_(0), capacity_(capacity), data_(new uint8_t[capacity]) {}

RingBuffer::~RingBuffer() {
  delete[] data_;
  data_ = nullptr;
}

uint32_t RingBuffer::write(const void* source, uint32_t length) {
  if (length == 0 || !source) return 0;
  const uint32_t n = length < freeSpace() ? length : freeSpace();
  if (n == 0) return 0;
  const uint8_t* src = static_cast<const uint8_t*>(source);
  // With capacity 8, writePos_ 6 and n 5, two bytes go to 6 and 7, three to 0 through 2, and
  // writePos_ becomes 3.
  const uint32_t room = capacity_ - writePos_;
  if (n <= room) {
    std::memcpy(data_ + writePos_, src, n);
    writePos_ += n;
    if (writePos_ == capacity_) writePos_ = 0;
  } else {
    std::memcpy(data_ + writePos_, src, room);
    std::memcpy(data_, src + room, n - room);
    writePos_ = n - room;
  }
  used_ += n;
  return n;
}

uint32_t RingBuffer::read(void* destination, uint32_t length) {
  if (length == 0 || !destination) return 0;
  const uint32_t n = length < used_ ? length : used_;
  if (n == 0) return 0;
  uint8_t* dst = static_cast<uint8_t*>(destination);
  const uint32_t room = capacity_ - readPos_;
  if (n <= room) {
    std::memcpy(dst, data_ + readPos_, n);
    readPos_ += n;
    // Keeps the position below capacity_.
    if (readPos_ == capacity_) readPos_ = 0;
  } else {
    std::memcpy(dst, data_ + readPos_, room);
    std::memcpy(dst + room, data_, n - room);
    readPos_ = n - room;
  }
  used_ -= n;
  return n;
}

}  // namespace rtcimp
