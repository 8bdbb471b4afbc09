#pragma once
// A decoded I420 video frame, implemented by the base library.
#include <cstdint>

namespace qorin {
namespace zmt {

class IVideoFrame {
 public:
  virtual ~IVideoFrame() {}

  virtual uint32_t GetWidth() const = 0;
  virtual uint32_t GetHeight() const = 0;
  virtual const uint8_t* GetYPlane() const = 0;
  virtual const uint8_t* GetUPlane() const = 0;
  virtual const uint8_t* GetVPlane() const = 0;
  virtual uint32_t GetYPitch() const = 0;
  // Row pitch of the two chroma planes.
  virtual uint32_t GetUPitch() const = 0;
  virtual uint32_t GetVPitch() const = 0;
  // Nanoseconds.
  virtual int64_t GetTimeStamp() const = 0;
  // Degrees: 0, 90, 180 or 270.
  virtual int GetRotation() const = 0;
  // A new frame with the same content; the caller deletes it.
  virtual IVideoFrame* Copy() const = 0;

  uint32_t GetChromaWidth() const { return (GetWidth() + 1u) >> 1; }
  uint32_t GetChromaHeight() const { return (GetHeight() + 1u) >> 1; }
  uint32_t GetChromaSize() const { return GetUPitch() * GetChromaHeight(); }
  // Bytes of an I420 frame of w x h.
  static uint32_t SizeOf(uint32_t w, uint32_t h) { return w * h + 2u * ((w + 1u) >> 1) * ((h + 1u) >> 1); }
};

}  // namespace zmt
}  // namespace qorin
