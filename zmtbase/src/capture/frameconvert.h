#pragma once
// Picture conversions on libswscale: raw formats to I420, I420 scaling (also
// into a region of a larger picture), I420 to RGB, rotation and colours.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ivideoframe.h"
#include "zmtbase/videoframe.h"

struct AVFrame;
struct SwsContext;

namespace rtcbase {

struct Yuv {
  uint8_t y = 16;
  uint8_t u = 128;
  uint8_t v = 128;
};

// BT.601 limited range, as the rest of the chain converts.
Yuv RgbToYuv(int r, int g, int b);
// "#RRGGBB" to RGB; false for anything else.
bool ParseHexColour(const std::string& text, int* r, int* g, int* b);

// Plane pointers of a picture region (I420).
struct I420Planes {
  uint8_t* y = nullptr;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  int yStride = 0;
  int uStride = 0;
  int vStride = 0;
  int width = 0;
  int height = 0;
};

I420Planes PlanesOf(I420Buffer& buffer);
// The region of planes at (x, y) of size w x h (x and y even; not clipped).
I420Planes RegionOf(const I420Planes& planes, int x, int y, int w, int h);
// A picture of dst's size copied into dst; false when the sizes differ.
bool CopyI420(const qorin::zmt::IVideoFrame& src, const I420Planes& dst);
void FillI420(const I420Planes& planes, const Yuv& colour);
// Fills a rectangle (clipped to the picture; chroma at even positions).
void FillRect(const I420Planes& planes, int x, int y, int w, int h, const Yuv& colour);

// One libswscale context, remade when the formats or sizes change. Not thread-safe.
class Scaler {
 public:
  Scaler() = default;
  ~Scaler();
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;

  // A raw picture (FourCC) into dst, scaled to dst's size. Rows are tightly
  // packed unless rowBytes (of a packed format's one plane) says otherwise.
  bool RawToI420(uint32_t fourcc, int width, int height, const uint8_t* data, const I420Planes& dst,
                 int rowBytes = 0);
  // An I420 picture scaled into dst (a whole picture or a region of one).
  bool ScaleI420(const qorin::zmt::IVideoFrame& src, const I420Planes& dst);
  // The result of the last ScaleI420 again, into dst of the same size (the
  // scaler keeps it); false when there is none of that size.
  bool RepeatLastI420(const I420Planes& dst);
  // I420 to packed RGB24 at the source size.
  bool I420ToRgb24(const qorin::zmt::IVideoFrame& src, std::vector<uint8_t>* rgb);

 private:
  static bool ReadableInPlace(const qorin::zmt::IVideoFrame& f);
  bool prepare(int srcFormat, int sw, int sh, int dstFormat, int dw, int dh);
  static bool ensureFrame(AVFrame** frame, int format, int w, int h);
  // srcInPlace: libswscale may read src as it is (see ScaleI420), else it
  // reads a padded copy.
  bool convert(int srcFormat, int sw, int sh, const uint8_t* const src[4], const int srcStride[4], int dstFormat,
               int dw, int dh, uint8_t* const dst[4], const int dstStride[4], bool srcInPlace = false);
  SwsContext* ctx_ = nullptr;
  AVFrame* in_ = nullptr;
  AVFrame* out_ = nullptr;
  bool last_ = false;  // out_ holds the result of the last conversion
};

// A copy turned by degrees (90, 180 or 270 clockwise undoes a picture taken at that rotation).
std::shared_ptr<I420Buffer> RotateI420(const I420Buffer& src, int degrees);

}  // namespace rtcbase
