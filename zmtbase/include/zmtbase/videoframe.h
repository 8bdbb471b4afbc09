#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// The base layer's own I420 picture, behind the SDK's frame interface.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ivideoframe.h"

namespace rtcbase {

// An I420 picture: either one that owns its tightly packed planes, or one
// that refers to planes kept alive by another owner (a decoder's
// reference-counted picture), whose rows may be padded (see the pitches).
// The Mutable planes are for pictures that own their planes.
class I420Buffer : public qorin::zmt::IVideoFrame {
 public:
  // For a picture whose every pixel is written at once: its planes are not cleared.
  enum Uncleared { kUncleared };
  // Own planes are followed by this many bytes of the same allocation, so
  // SIMD code that reads a whole block past the end of a row stays inside it.
  static constexpr size_t kTailPadding = 64;

  // Planes cleared to zero.
  I420Buffer(int width, int height);
  I420Buffer(int width, int height, Uncleared);
  // Refers to the planes; holder keeps them alive and unchanged while this lives.
  I420Buffer(int width, int height, const uint8_t* y, int yPitch, const uint8_t* u, int uPitch, const uint8_t* v,
             int vPitch, std::shared_ptr<const void> holder);
  // A copy owns tightly packed planes, whatever the source.
  I420Buffer(const I420Buffer& other);
  I420Buffer& operator=(const I420Buffer&) = delete;

  uint32_t GetWidth() const override { return width_; }
  uint32_t GetHeight() const override { return height_; }
  const uint8_t* GetYPlane() const override { return planes_[0]; }
  const uint8_t* GetUPlane() const override { return planes_[1]; }
  const uint8_t* GetVPlane() const override { return planes_[2]; }
  uint32_t GetYPitch() const override { return pitches_[0]; }
  uint32_t GetUPitch() const override { return pitches_[1]; }
  uint32_t GetVPitch() const override { return pitches_[2]; }
  int64_t GetTimeStamp() const override { return timestamp_ns_; }
  int GetRotation() const override { return rotation_; }
  qorin::zmt::IVideoFrame* Copy() const override { return new I420Buffer(*this); }

  uint8_t* MutableYPlane() { return const_cast<uint8_t*>(planes_[0]); }
  uint8_t* MutableUPlane() { return const_cast<uint8_t*>(planes_[1]); }
  uint8_t* MutableVPlane() { return const_cast<uint8_t*>(planes_[2]); }
  void SetTimeStamp(int64_t ns) { timestamp_ns_ = ns; }
  void SetRotation(int degrees) { rotation_ = degrees; }
  // Bytes of the tightly packed planes.
  size_t byteSize() const { return ySize() + 2 * cSize(); }
  // Whether the planes are this picture's own (and packed).
  bool ownsPlanes() const { return !holder_; }

 private:
  size_t ySize() const { return static_cast<size_t>(width_) * height_; }
  size_t cSize() const { return static_cast<size_t>(GetChromaWidth()) * GetChromaHeight(); }
  void allocate(bool clear);

  uint32_t width_;
  uint32_t height_;
  int64_t timestamp_ns_ = 0;
  int rotation_ = 0;
  std::unique_ptr<uint8_t[]> data_;
  const uint8_t* planes_[3] = {nullptr, nullptr, nullptr};
  uint32_t pitches_[3] = {0, 0, 0};
  std::shared_ptr<const void> holder_;
};

// Pictures of one size for a source that makes one per frame: a picture
// whose last user let go comes back for the next frame instead of a fresh
// allocation. Thread-safe; pictures may outlive the pool.
class I420BufferPool {
 public:
  explicit I420BufferPool(size_t keep = 4);
  // A picture of that size, its planes as the last user left them (a new
  // one's are not cleared).
  std::shared_ptr<I420Buffer> Get(int width, int height);

 private:
  struct Shelf;
  std::shared_ptr<Shelf> shelf_;
};

}  // namespace rtcbase
