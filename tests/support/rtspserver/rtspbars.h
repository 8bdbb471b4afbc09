#pragma once
// The colours of the RTSP fixture's /test picture: videotestsrc's seven bars
// across the upper two thirds, left to right, as RGB and as the limited-range
// Y, U, V the stream carries; and a check of a picture against them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace zmttest {

struct RtspBar {
  const char* name;
  int r, g, b;
  int y, u, v;
};

constexpr int kRtspBarCount = 7;
constexpr RtspBar kRtspBars[kRtspBarCount] = {
    {"white", 255, 255, 255, 235, 128, 128}, {"yellow", 255, 255, 0, 210, 16, 146},
    {"cyan", 0, 255, 255, 170, 166, 16},     {"green", 0, 255, 0, 145, 54, 34},
    {"magenta", 255, 0, 255, 106, 202, 222}, {"red", 255, 0, 0, 81, 90, 240},
    {"blue", 0, 0, 255, 41, 240, 110}};

// Where bar i is read in a picture of that size: its middle, a third down.
inline int RtspBarX(int i, int width) { return static_cast<int>((i + 0.5) * width / kRtspBarCount); }
inline int RtspBarY(int height) { return height / 3; }

// The bars of a packed RGB picture (3 bytes a pixel, rows without padding)
// whose colour is off by more than tolerance in a channel, with what was
// found ("red got 12,200,30; "); empty when every bar matches.
inline std::string RtspBarsMismatch(int width, int height, const std::vector<uint8_t>& rgb, int tolerance = 40) {
  if (width <= 0 || height <= 0 || rgb.size() < static_cast<size_t>(width) * height * 3)
    return "no picture of " + std::to_string(width) + "x" + std::to_string(height);
  std::string out;
  for (int i = 0; i < kRtspBarCount; ++i) {
    const RtspBar& bar = kRtspBars[i];
    const uint8_t* p = &rgb[(static_cast<size_t>(RtspBarY(height)) * width + RtspBarX(i, width)) * 3];
    if (std::abs(p[0] - bar.r) > tolerance || std::abs(p[1] - bar.g) > tolerance || std::abs(p[2] - bar.b) > tolerance)
      out += std::string(bar.name) + " got " + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
             std::to_string(p[2]) + "; ";
  }
  return out;
}

}  // namespace zmttest
