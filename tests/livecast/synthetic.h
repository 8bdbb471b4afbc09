#pragma once
// A moving test picture and a sine tone.
#include <cmath>
#include <cstdint>
#include <vector>

#include "zmtbase/videoframe.h"

namespace livecasttest {

// Frame n of a picture with a moving bar and a gradient; timestamp n * 1e9 / fps ns.
inline void FillPicture(rtcbase::I420Buffer* f, int n, int fps) {
  const int w = static_cast<int>(f->GetWidth()), h = static_cast<int>(f->GetHeight());
  const int bar = (n * 8) % w;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = f->MutableYPlane() + y * static_cast<int>(f->GetYPitch());
    for (int x = 0; x < w; ++x) {
      int v = (x + y + n * 3) & 0xFF;
      if (x >= bar && x < bar + 32) v = 235;
      row[x] = static_cast<uint8_t>(v);
    }
  }
  for (int y = 0; y < static_cast<int>(f->GetChromaHeight()); ++y) {
    for (int x = 0; x < static_cast<int>(f->GetChromaWidth()); ++x) {
      f->MutableUPlane()[y * static_cast<int>(f->GetUPitch()) + x] = static_cast<uint8_t>(128 + ((x + n) & 63) - 32);
      f->MutableVPlane()[y * static_cast<int>(f->GetVPitch()) + x] = static_cast<uint8_t>(128 + ((y - n) & 63) - 32);
    }
  }
  f->SetTimeStamp(static_cast<int64_t>(n) * 1000000000 / fps);
}

// Faint pseudo-random noise around mid grey: its size follows the bitrate.
inline void FillNoise(rtcbase::I420Buffer* f, uint32_t seed, int amplitude = 24) {
  uint32_t s = seed * 2654435761u + 1;
  uint8_t* p = f->MutableYPlane();
  size_t n = f->byteSize();
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    p[i] = static_cast<uint8_t>(128 - amplitude / 2 + static_cast<int>((s >> 24) % amplitude));
  }
}

// Interleaved 16-bit PCM of a tone; firstSample counts per channel.
inline std::vector<uint8_t> Tone(int64_t firstSample, int samples, int rate, int channels, double hz = 440.0) {
  std::vector<uint8_t> out(static_cast<size_t>(samples) * channels * 2);
  for (int i = 0; i < samples; ++i) {
    double t = static_cast<double>(firstSample + i) / rate;
    int16_t v = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * hz * t)));
    for (int c = 0; c < channels; ++c) {
      size_t at = (static_cast<size_t>(i) * channels + c) * 2;
      out[at] = static_cast<uint8_t>(v & 0xFF);
      out[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
  }
  return out;
}

}  // namespace livecasttest
