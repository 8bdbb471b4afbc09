#pragma once
// The base layer's own I420 picture, behind the SDK's frame interface.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ivideoframe.h"

namespace rtcbase {

// An I420 picture that owns its tightly packed planes.
class I420Buffer : public qorin::zmt::IVideoFrame {
 public:
  I420Buffer(int width, int height);

  uint32_t GetWidth() const override { return width_; }
  uint32_t GetHeight() const override { return height_; }
  const uint8_t* GetYPlane() const override { return data_.data(); }
  const uint8_t* GetUPlane() const override { return data_.data() + ySize(); }
  const uint8_t* GetVPlane() const override { return data_.data() + ySize() + cSize(); }
  uint32_t GetYPitch() const override { return width_; }
  uint32_t GetUPitch() const override { return GetChromaWidth(); }
  uint32_t GetVPitch() const override { return GetChromaWidth(); }
  int64_t GetTimeStamp() const override { return timestamp_ns_; }
  int GetRotation() const override { return rotation_; }
  qorin::zmt::IVideoFrame* Copy() const override { return new I420Buffer(*this); }

  uint8_t* MutableYPlane() { return data_.data(); }
  uint8_t* MutableUPlane() { return data_.data() + ySize(); }
  uint8_t* MutableVPlane() { return data_.data() + ySize() + cSize(); }
  void SetTimeStamp(int64_t ns) { timestamp_ns_ = ns; }
  void SetRotation(int degrees) { rotation_ = degrees; }
  size_t byteSize() const { return data_.size(); }

 private:
  size_t ySize() const { return static_cast<size_t>(width_) * height_; }
  size_t cSize() const { return static_cast<size_t>(GetChromaWidth()) * GetChromaHeight(); }

  uint32_t width_;
  uint32_t height_;
  int64_t timestamp_ns_ = 0;
  int rotation_ = 0;
  std::vector<uint8_t> data_;
};

}  // namespace rtcbase
