// The mixed picture handed to the capturer of option 1000: one contiguous
// I420 picture, copied only when the frame's planes lie apart, into a buffer
// that is not reallocated while the size stays.
#include <gtest/gtest.h>

#include <vector>

#include "livecast/easyroomimp.h"
#include "zmtbase/videoframe.h"

namespace {

using qorin::zmt::IVideoFrame;

// An I420 frame whose rows are padded and whose planes lie apart.
class PaddedFrame : public IVideoFrame {
 public:
  PaddedFrame(uint32_t w, uint32_t h, uint8_t seed) : w_(w), h_(h) {
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    y_.assign(static_cast<size_t>(pitch()) * h, 0xEE);
    u_.assign(static_cast<size_t>(cpitch()) * ch, 0xEE);
    v_.assign(static_cast<size_t>(cpitch()) * ch, 0xEE);
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t c = 0; c < w; ++c) y_[r * pitch() + c] = static_cast<uint8_t>(seed + r * w + c);
    for (uint32_t r = 0; r < ch; ++r)
      for (uint32_t c = 0; c < cw; ++c) {
        u_[r * cpitch() + c] = static_cast<uint8_t>(100 + seed + r * cw + c);
        v_[r * cpitch() + c] = static_cast<uint8_t>(200 + seed + r * cw + c);
      }
  }
  uint32_t GetWidth() const override { return w_; }
  uint32_t GetHeight() const override { return h_; }
  const uint8_t* GetYPlane() const override { return y_.data(); }
  const uint8_t* GetUPlane() const override { return u_.data(); }
  const uint8_t* GetVPlane() const override { return v_.data(); }
  uint32_t GetYPitch() const override { return pitch(); }
  uint32_t GetUPitch() const override { return cpitch(); }
  uint32_t GetVPitch() const override { return cpitch(); }
  int64_t GetTimeStamp() const override { return 0; }
  int GetRotation() const override { return 0; }
  IVideoFrame* Copy() const override { return new PaddedFrame(*this); }

  // The picture packed by hand: Y rows, then U rows, then V rows.
  std::vector<uint8_t> packed() const {
    std::vector<uint8_t> out;
    const uint32_t cw = (w_ + 1) / 2, ch = (h_ + 1) / 2;
    for (uint32_t r = 0; r < h_; ++r) out.insert(out.end(), &y_[r * pitch()], &y_[r * pitch()] + w_);
    for (uint32_t r = 0; r < ch; ++r) out.insert(out.end(), &u_[r * cpitch()], &u_[r * cpitch()] + cw);
    for (uint32_t r = 0; r < ch; ++r) out.insert(out.end(), &v_[r * cpitch()], &v_[r * cpitch()] + cw);
    return out;
  }

 private:
  uint32_t pitch() const { return w_ + 7; }
  uint32_t cpitch() const { return (w_ + 1) / 2 + 5; }
  uint32_t w_, h_;
  std::vector<uint8_t> y_, u_, v_;
};

TEST(MixFrame, ContiguousFrameIsHandedOnAsItIs) {
  rtcbase::I420Buffer frame(64, 36);
  std::vector<uint8_t> buffer;
  uint32_t length = 0;
  EXPECT_EQ(frame.GetYPlane(), rtcimp::EasyRoomImp::contiguousI420(frame, buffer, &length));
  EXPECT_EQ(64u * 36u * 3u / 2u, length);
  EXPECT_TRUE(buffer.empty());
}

TEST(MixFrame, PlanesApartAreCopiedIntoOneBufferPerSize) {
  struct Case {
    uint32_t w, h;
  } cases[] = {{64, 36}, {5, 3}};  // even, and odd with rounded-up chroma
  for (const Case& c : cases) {
    std::vector<uint8_t> buffer;
    uint32_t length = 0;
    PaddedFrame first(c.w, c.h, 1);
    const uint8_t* out = rtcimp::EasyRoomImp::contiguousI420(first, buffer, &length);
    ASSERT_EQ(buffer.data(), out);
    ASSERT_EQ(IVideoFrame::SizeOf(c.w, c.h), length);
    EXPECT_EQ(first.packed(), std::vector<uint8_t>(out, out + length)) << c.w << "x" << c.h;
    // The next frame of that size reuses the buffer.
    PaddedFrame second(c.w, c.h, 9);
    EXPECT_EQ(out, rtcimp::EasyRoomImp::contiguousI420(second, buffer, &length));
    EXPECT_EQ(second.packed(), std::vector<uint8_t>(out, out + length));
  }
}

}  // namespace
