#pragma once
// The picture the broadcast benchmark injects (and hands ffmpeg): the
// virtual cameras' test pattern, whose strip carries the frame number, with
// a band of noise that changes every picture, so the encoder needs its whole
// bitrate as a camera's picture would.
#include <cstdint>

#include "capture/frameconvert.h"
#include "capture/testpattern.h"
#include "zmtbase/videoframe.h"

namespace zmtbench {

inline void DrawBroadcastPicture(rtcbase::I420Buffer& picture, uint32_t n) {
  static const rtcbase::Yuv colour = rtcbase::RgbToYuv(255, 0, 255);
  rtcbase::DrawTestPattern(picture, n, colour, "bench");
  const int w = static_cast<int>(picture.GetWidth()), h = static_cast<int>(picture.GetHeight());
  // Between the colour block and the strip: faint noise around mid grey.
  uint32_t s = n * 2654435761u + 1;
  for (int y = h / 4; y < h - h / 8 - 2; ++y) {
    uint8_t* row = picture.MutableYPlane() + static_cast<size_t>(y) * picture.GetYPitch();
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      row[x] = static_cast<uint8_t>(row[x] / 2 + 40 + ((s >> 24) & 63));
    }
  }
}

}  // namespace zmtbench
