/*
 * Pixel work on I420 pictures: colours, plane views, copying, filling, scaling and rotation.
 * I420Planes is a view with pointers and strides that owns nothing, so the buffer behind it must
 * outlive it. The Scaler methods that convert describe source and target planes and meet in
 * convert, which runs libswscale into a frame of its own and copies the result out. That frame
 * stays, which lets RepeatLastI420 give the last picture again without scaling. A Scaler has no
 * lock, so its callers must take turns.
 */
#include "capture/frameconvert.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "zmtbase/fakecapturer.h"

namespace rtcbase {

namespace {

// Adding 0.5 before the cut to an integer rounds to nearest, as the value is not negative after
// clamping.
uint8_t clampByte(double v) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, v + 0.5))); }

int avFormatOf(uint32_t fourcc) {
  switch (fourcc) {
    case rtcimp::FOURCC_I420:
      return AV_PIX_FMT_YUV420P;
    case rtcimp::FOURCC_NV12:
      return AV_PIX_FMT_NV12;
    case rtcimp::FOURCC_BGRA:
      return AV_PIX_FMT_BGRA;
    case rtcimp::FOURCC_RGBA:
      return AV_PIX_FMT_RGBA;
    default:
      return AV_PIX_FMT_NONE;
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// BT.601 in limited range, from components of 0 to 255. Luma lies in 16 to 235 and chroma in 16 to
// 240: white gives 235, 128, 128 and pure red 81, 90, 240.
Yuv RgbToYuv(int r, int g, int b) {
  Yuv c;
  c.y = clampByte(16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0);
  c.u = clampByte(128.0 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0);
  c.v = clampByte(128.0 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0);
  return c;
}

// Takes exactly # and six hex digits of either case: #FF8000 gives 255, 128, 0. The outputs are
// written only after all digits pass, so a failure leaves them as they were.
bool ParseHexColour(const std::string& text, int* r, int* g, int* b) {
  if (text.size() != 7 || text[0] != '#') return false;
  int v[6];
  for (int i = 0; i < 6; ++i) {
    v[i] = hexDigit(text[i + 1]);
    if (v[i] < 0) return false;
  }
  *r = v[0] * 16 + v[1];
  *g = v[2] * 16 + v[3];
  *b = v[4] * 16 + v[5];
  return true;
}

I420Planes PlanesOf(I420Buffer& buffer) {
  I420Planes p;
  p.y = buffer.MutableYPlane();
  p.u = buffer.MutableUPlane();
  p.v = buffer.MutableVPlane();
  p.yStride = static_cast<int>(buffer.GetYPitch());
  p.uStride = static_cast<int>(buffer.GetUPitch());
  p.vStride = static_cast<int>(buffer.GetVPitch());
  p.width = static_cast<int>(buffer.GetWidth());
  p.height = static_cast<int>(buffer.GetHeight());
  return p;
}

// A view into the same memory with the strides of the whole picture. Nothing is clipped, so the
// rectangle must lie inside p. Chroma offsets round down: x = 3 starts at chroma column 1, which
// also covers luma column 2, so even positions are needed for exact colour edges.
I420Planes RegionOf(const I420Planes& p, int x, int y, int w, int h) {
  I420Planes r = p;
  r.y = p.y + static_cast<std::ptrdiff_t>(y) * p.yStride + x;
  r.u = p.u + static_cast<std::ptrdiff_t>(y / 2) * p.uStride + x / 2;
  r.v = p.v + static_cast<std::ptrdiff_t>(y / 2) * p.vStride + x / 2;
  r.width = w;
  r.height = h;
  return r;
}

// Copies without scaling, so both sizes must be equal. It goes row by row because the strides may
// differ, and the rounded-up chroma sizes keep the last column and row of odd pictures.
bool CopyI420(const qorin::zmt::IVideoFrame& src, const I420Planes& dst) {
  const int w = static_cast<int>(src.GetWidth()), h = static_cast<int>(src.GetHeight());
  if (w != dst.width || h != dst.height || w <= 0 || h <= 0) return false;
  for (int row = 0; row < h; ++row)
    std::memcpy(dst.y + static_cast<std::ptrdiff_t>(row) * dst.yStride,
                src.GetYPlane() + static_cast<std::ptrdiff_t>(row) * src.GetYPitch(), w);
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (int row = 0; row < ch; ++row) {
    std::memcpy(dst.u + static_cast<std::ptrdiff_t>(row) * dst.uStride,
                src.GetUPlane() + static_cast<std::ptrdiff_t>(row) * src.GetUPitch(), cw);
    std::memcpy(dst.v + static_cast<std::ptrdiff_t>(row) * dst.vStride,
                src.GetVPlane() + static_cast<std::ptrdiff_t>(row) * src.GetVPitch(), cw);
  }
  return true;
}

void FillRect(const I420Planes& p, int x, int y, int w, int h, const Yuv& colour) {
  // The rectangle is cut to the picture first, so it may begin at negative positions or reach past
  // the edges.
  int x0 = std::max(0, x), y0 = std::max(0, y);
  int x1 = std::min(p.width, x + w), y1 = std::min(p.height, y + h);
  if (x0 >= x1 || y0 >= y1) return;
  for (int row = y0; row < y1; ++row) std::memset(p.y + row * p.yStride + x0, colour.y, x1 - x0);
  // Chroma is widened to every sample the rectangle touches. Luma columns 1 to 4 take chroma
  // columns 0 to 2, so the neighbours in columns 0 and 5 change colour too, though not brightness.
  int cx0 = x0 / 2, cy0 = y0 / 2, cx1 = (x1 + 1) / 2, cy1 = (y1 + 1) / 2;
  for (int row = cy0; row < cy1; ++row) {
    std::memset(p.u + row * p.uStride + cx0, colour.u, cx1 - cx0);
    std::memset(p.v + row * p.vStride + cx0, colour.v, cx1 - cx0);
  }
}

void FillI420(const I420Planes& p, const Yuv& colour) { FillRect(p, 0, 0, p.width, p.height, colour); }

Scaler::~Scaler() {
  if (ctx_) sws_freeContext(ctx_);
  if (in_) av_frame_free(&in_);
  if (out_) av_frame_free(&out_);
}

bool Scaler::prepare(int srcFormat, int sw, int sh, int dstFormat, int dw, int dh) {
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return false;
  // With equal sizes only the format changes, so no filtering is needed.
  int flags = (sw == dw && sh == dh) ? SWS_POINT : SWS_FAST_BILINEAR;
  // Returns the old context when nothing changed and otherwise frees it, so the result must
  // replace ctx_ even when it is null.
  ctx_ = sws_getCachedContext(ctx_, sw, sh, static_cast<AVPixelFormat>(srcFormat), dw, dh,
                              static_cast<AVPixelFormat>(dstFormat), flags, nullptr, nullptr, nullptr);
  return ctx_ != nullptr;
}

// libswscale reads and writes whole SIMD blocks past the end of a row; the
// pictures here are packed tightly, so it works on padded frames of its own.
bool Scaler::ensureFrame(AVFrame** frame, int format, int w, int h) {
  AVFrame* f = *frame;
  if (f && f->format == format && f->width == w && f->height == h) return true;
  if (!f) f = *frame = av_frame_alloc();
  if (!f) return false;
  // Drops the old buffer and resets the fields, so format and size have to be set after it.
  av_frame_unref(f);
  f->format = format;
  f->width = w;
  f->height = h;
  return av_frame_get_buffer(f, 64) >= 0;
}

bool Scaler::convert(int srcFormat, int sw, int sh, const uint8_t* const src[4], const int srcStride[4],
                     int dstFormat, int dw, int dh, uint8_t* const dst[4], const int dstStride[4], bool srcInPlace) {
  // Cleared first, so that a failure below does not leave RepeatLastI420 with a half-written
  // picture.
  last_ = false;
  if (!prepare(srcFormat, sw, sh, dstFormat, dw, dh)) return false;
  if (!ensureFrame(&out_, dstFormat, dw, dh)) return false;
  const uint8_t* s[4] = {src[0], src[1], src[2], src[3]};
  int ss[4] = {srcStride[0], srcStride[1], srcStride[2], srcStride[3]};
  // A source that tolerates reads past its rows is scaled directly. Others are first copied into
  // the padded in_, at the price of one more pass.
  if (srcInPlace) {
    if (sws_scale(ctx_, s, ss, 0, sh, out_->data, out_->linesize) <= 0) return false;
  } else {
    if (!ensureFrame(&in_, srcFormat, sw, sh)) return false;
    av_image_copy(in_->data, in_->linesize, s, ss, static_cast<AVPixelFormat>(srcFormat), sw, sh);
    if (sws_scale(ctx_, in_->data, in_->linesize, 0, sh, out_->data, out_->linesize) <= 0) return false;
  }
  uint8_t* d[4] = {dst[0], dst[1], dst[2], dst[3]};
  int ds[4] = {dstStride[0], dstStride[1], dstStride[2], dstStride[3]};
  const uint8_t* o[4] = {out_->data[0], out_->data[1], out_->data[2], out_->data[3]};
  // Copies just the visible bytes of each row, so nothing is written past the end of a row in the
  // target.
  av_image_copy(d, ds, o, out_->linesize, static_cast<AVPixelFormat>(dstFormat), dw, dh);
  last_ = true;
  return true;
}

// Expects data to hold the whole picture, which the caller must have checked. The target's size
// decides the scaling. Only the four-byte formats heed rowBytes, where 0 means packed rows.
bool Scaler::RawToI420(uint32_t fourcc, int width, int height, const uint8_t* data, const I420Planes& dst,
                       int rowBytes) {
  int fmt = avFormatOf(fourcc);
  if (fmt == AV_PIX_FMT_NONE || !data) return false;
  const uint8_t* src[4] = {nullptr, nullptr, nullptr, nullptr};
  int stride[4] = {0, 0, 0, 0};
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  switch (fourcc) {
    case rtcimp::FOURCC_I420:
      src[0] = data;
      // The planes follow each other without gaps: for 5x3, U begins at byte 15 and V at 15 + 3 *
      // 2 = 21.
      src[1] = data + width * height;
      src[2] = src[1] + cw * ch;
      stride[0] = width;
      stride[1] = stride[2] = cw;
      break;
    case rtcimp::FOURCC_NV12:
      src[0] = data;
      src[1] = data + width * height;
      stride[0] = width;
      // U and V alternate in one plane, so a row has two bytes for each chroma column.
      stride[1] = cw * 2;
      break;
    default:
      src[0] = data;
      stride[0] = rowBytes > 0 ? rowBytes : width * 4;
      break;
  }
  uint8_t* const d[4] = {dst.y, dst.u, dst.v, nullptr};
  const int ds[4] = {dst.yStride, dst.uStride, dst.vStride, 0};
  return convert(fmt, width, height, src, stride, AV_PIX_FMT_YUV420P, dst.width, dst.height, d, ds);
}

bool Scaler::ScaleI420(const qorin::zmt::IVideoFrame& f, const I420Planes& dst) {
  const uint8_t* const src[4] = {f.GetYPlane(), f.GetUPlane(), f.GetVPlane(), nullptr};
  const int stride[4] = {static_cast<int>(f.GetYPitch()), static_cast<int>(f.GetUPitch()),
                         static_cast<int>(f.GetVPitch()), 0};
  uint8_t* const d[4] = {dst.y, dst.u, dst.v, nullptr};
  const int ds[4] = {dst.yStride, dst.uStride, dst.vStride, 0};
  return convert(AV_PIX_FMT_YUV420P, static_cast<int>(f.GetWidth()), static_cast<int>(f.GetHeight()), src, stride,
                 AV_PIX_FMT_YUV420P, dst.width, dst.height, d, ds, ReadableInPlace(f));
}

// A picture of the base layer's own, packed, with rows and planes on 16-byte
// boundaries and a padded tail: libswscale's block reads past a row's end
// stay inside it.
bool Scaler::ReadableInPlace(const qorin::zmt::IVideoFrame& f) {
  const auto* own = dynamic_cast<const I420Buffer*>(&f);
  // A width divisible by 32 makes chroma rows whole 16-byte blocks as well. A width of 640 gives
  // 320, while 656 gives 328 and takes the copy.
  if (!own || !own->ownsPlanes() || f.GetWidth() % 32 != 0 || f.GetHeight() % 2 != 0) return false;
  for (const uint8_t* p : {f.GetYPlane(), f.GetUPlane(), f.GetVPlane()})
    if (reinterpret_cast<uintptr_t>(p) % 16 != 0) return false;
  return true;
}

bool Scaler::RepeatLastI420(const I420Planes& dst) {
  // The frame is shared by all conversions, so one to RGB or to another size in between makes this
  // fail, and the caller has to scale again.
  if (!out_ || out_->format != AV_PIX_FMT_YUV420P || out_->width != dst.width || out_->height != dst.height ||
      !last_)
    return false;
  uint8_t* d[4] = {dst.y, dst.u, dst.v, nullptr};
  int ds[4] = {dst.yStride, dst.uStride, dst.vStride, 0};
  const uint8_t* o[4] = {out_->data[0], out_->data[1], out_->data[2], out_->data[3]};
  av_image_copy(d, ds, o, out_->linesize, AV_PIX_FMT_YUV420P, dst.width, dst.height);
  return true;
}

bool Scaler::I420ToRgb24(const qorin::zmt::IVideoFrame& f, std::vector<uint8_t>* rgb) {
  int w = static_cast<int>(f.GetWidth()), h = static_cast<int>(f.GetHeight());
  if (!rgb || w <= 0 || h <= 0) return false;
  // Replaces the contents with packed rows of w * 3 bytes.
  rgb->resize(static_cast<size_t>(w) * h * 3);
  const uint8_t* const src[4] = {f.GetYPlane(), f.GetUPlane(), f.GetVPlane(), nullptr};
  const int stride[4] = {static_cast<int>(f.GetYPitch()), static_cast<int>(f.GetUPitch()),
                         static_cast<int>(f.GetVPitch()), 0};
  uint8_t* const d[4] = {rgb->data(), nullptr, nullptr, nullptr};
  const int ds[4] = {w * 3, 0, 0, 0};
  return convert(AV_PIX_FMT_YUV420P, w, h, src, stride, AV_PIX_FMT_RGB24, w, h, d, ds);
}

// Meant for 90, 180 and 270. Another value would fall into the 270 mapping, but without the
// swapped sides that it needs.
std::shared_ptr<I420Buffer> RotateI420(const I420Buffer& src, int degrees) {
  const int w = static_cast<int>(src.GetWidth()), h = static_cast<int>(src.GetHeight());
  const bool swap = degrees == 90 || degrees == 270;
  auto out = std::make_shared<I420Buffer>(swap ? h : w, swap ? w : h);
  out->SetTimeStamp(src.GetTimeStamp());
  auto turn = [degrees](const uint8_t* s, int sStride, int sw, int sh, uint8_t* d, int dStride) {
    for (int y = 0; y < sh; ++y) {
      for (int x = 0; x < sw; ++x) {
        int dx, dy;
        switch (degrees) {
          case 90:  // clockwise
            // Turning a 4x2 picture gives 2x4, and the top left pixel lands at column 1 of row 0,
            // the top right.
            dx = sh - 1 - y;
            dy = x;
            break;
          case 180:
            dx = sw - 1 - x;
            dy = sh - 1 - y;
            break;
          default:  // 270
            dx = y;
            dy = sw - 1 - x;
            break;
        }
        d[dy * dStride + dx] = s[y * sStride + x];
      }
    }
  };
  turn(src.GetYPlane(), src.GetYPitch(), w, h, out->MutableYPlane(), out->GetYPitch());
  // The planes turn alone, each with its own size, and the rounding up matches the swapped
  // picture's chroma size.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  turn(src.GetUPlane(), src.GetUPitch(), cw, ch, out->MutableUPlane(), out->GetUPitch());
  turn(src.GetVPlane(), src.GetVPitch(), cw, ch, out->MutableVPlane(), out->GetVPitch());
  return out;
}

}  // namespace rtcbase
