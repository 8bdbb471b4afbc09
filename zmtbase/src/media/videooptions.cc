/*
 * Packs camera abilities and publish settings into small bit words, built on one table of 13 frame
 * sizes and one of 8 frame rates. VideoDeviceOptions keeps a bit per size plus one shared top
 * rate. PublishVideoOptions keeps a 10-bit field per stream and the aspect ratio in the top bits.
 * normalize joins the two, rewriting each published stream to something the device word offers.
 * Table positions are part of both formats, so reordering either table changes what stored words
 * mean.
 */
#include "zmtbase/videooptions.h"

#include <cmath>
#include <cstdlib>

namespace rtcimp {

using qorin::zmt::h264;
using qorin::zmt::h265;
using qorin::zmt::st_assist1;
using qorin::zmt::st_assist2;
using qorin::zmt::st_main;
using qorin::zmt::vp8;
using qorin::zmt::vp9;
using qorin::zmt::vq_high;
using qorin::zmt::vq_low;
using qorin::zmt::vq_normal;
using qorin::zmt::vr_16_9;
using qorin::zmt::vr_4_3;
using qorin::zmt::vr_cif;

namespace {

struct Resolution {
  int width;
  int height;
  VideoRatio ratio;
  VideoQuality quality;
};

// A row's index is its bit in the device word and its format code in a stream field. Codes 13 to
// 15 stand for qualities there, so these 13 rows use up the 4-bit code space. kDefaults also
// refers to rows by index.
constexpr Resolution kResolutions[] = {
    {160, 120, vr_4_3, vq_low},      {320, 240, vr_4_3, vq_low},      {640, 480, vr_4_3, vq_normal},
    {960, 720, vr_4_3, vq_high},     {1280, 960, vr_4_3, vq_high},    {320, 180, vr_16_9, vq_low},
    {640, 360, vr_16_9, vq_normal},  {960, 540, vr_16_9, vq_normal},  {1280, 720, vr_16_9, vq_high},
    {1920, 1080, vr_16_9, vq_high},  {176, 144, vr_cif, vq_low},      {352, 288, vr_cif, vq_normal},
    {704, 576, vr_cif, vq_high},
};
constexpr int kResolutionCount = sizeof(kResolutions) / sizeof(kResolutions[0]);
// Rates must rise: fpsCodeAtMost keeps the last match, and normalize compares codes instead of
// rates. Eight entries fill the 3-bit code.
constexpr int kFps[] = {0, 5, 10, 15, 20, 24, 25, 30};
constexpr int kFpsCount = sizeof(kFps) / sizeof(kFps[0]);

// Device word.
constexpr uint32_t kDeviceResMask = (1u << kResolutionCount) - 1;
constexpr int kDeviceFpsShift = 13;

// Stream field.
constexpr int kFieldBits = 10;
constexpr uint32_t kFieldMask = (1u << kFieldBits) - 1;
// Field layout: bit 0 present, bits 1-2 codec, bits 3-6 format, bits 7-9 rate. Three fields fill
// bits 0-29 and the ratio takes 30-31.
constexpr uint32_t kPresent = 0x1;
constexpr int kCodecShift = 1;
constexpr int kFormatShift = 3;
constexpr int kFpsShift = 7;
constexpr int kQualityFormatBase = 13;  // 13 low, 14 normal, 15 high
constexpr int kRatioShift = 30;

int resolutionIndex(int width, int height) {
  for (int i = 0; i < kResolutionCount; ++i)
    if (kResolutions[i].width == width && kResolutions[i].height == height) return i;
  return -1;
}

int fpsCodeExact(int fps) {
  for (int i = 0; i < kFpsCount; ++i)
    if (kFps[i] == fps) return i;
  return -1;
}

// Largest table rate not above fps (0 below the lowest).
int fpsCodeAtMost(int fps) {
  // 29 gives code 6 (25 fps), 60 gives code 7 (30 fps), 3 gives code 0.
  int code = 0;
  for (int i = 0; i < kFpsCount; ++i)
    if (kFps[i] <= fps) code = i;
  return code;
}

int qualityRank(VideoQuality q) {
  switch (q) {
    case vq_low: return 0;
    case vq_normal: return 1;
    case vq_high: return 2;
  }
  return -1;
}

constexpr VideoQuality kQualities[] = {vq_low, vq_normal, vq_high};

bool validStream(StreamType s) { return s == st_main || s == st_assist1 || s == st_assist2; }
bool validCodec(VideoCodec c) { return c == vp8 || c == h264 || c == vp9 || c == h265; }

}  // namespace

// ---- VideoDeviceOptions ----

void VideoDeviceOptions::setCapabilities(const std::vector<CameraCapability>& caps) {
  uint32_t bits = 0;
  int maxFps = 0;
  for (const auto& c : caps) {
    int idx = resolutionIndex(c.width, c.height);
    // An unlisted size is skipped whole, so its rate doesn't raise the maximum either.
    if (idx < 0) continue;
    bits |= 1u << idx;
    if (c.maxFPS > maxFps) maxFps = c.maxFPS;
  }
  // 640x480 at 30 and 1280x720 at 15 set bits 2 and 8 and rate code 7, giving 0xE104;
  // getCapabilities then reports both sizes at 30.
  m_value = bits | (static_cast<uint32_t>(fpsCodeAtMost(maxFps)) << kDeviceFpsShift);
}

std::vector<CameraCapability> VideoDeviceOptions::getCapabilities() const {
  std::vector<CameraCapability> out;
  const int fps = getMaxFPS();
  for (int i = 0; i < kResolutionCount; ++i)
    if (m_value & (1u << i)) out.emplace_back(kResolutions[i].width, kResolutions[i].height, fps);
  return out;
}

bool VideoDeviceOptions::hasQuality(VideoQuality quality) const {
  for (int i = 0; i < kResolutionCount; ++i)
    if ((m_value & (1u << i)) && kResolutions[i].quality == quality) return true;
  return false;
}

bool VideoDeviceOptions::hasCapability(const CameraCapability& cap) const {
  int idx = resolutionIndex(cap.width, cap.height);
  return idx >= 0 && (m_value & (1u << idx));
}

int VideoDeviceOptions::getMaxFPS() const { return kFps[(m_value >> kDeviceFpsShift) & 0x7]; }

bool VideoDeviceOptions::isSupportedCapability(const CameraCapability& cap) {
  return resolutionIndex(cap.width, cap.height) >= 0 && fpsCodeExact(cap.maxFPS) >= 0;
}

VideoQuality VideoDeviceOptions::getQualityByCapability(const CameraCapability& cap) {
  int idx = resolutionIndex(cap.width, cap.height);
  if (idx >= 0) return kResolutions[idx].quality;
  if (cap.height < 360) return vq_low;
  if (cap.height < 720) return vq_normal;
  return vq_high;
}

VideoRatio VideoDeviceOptions::getRatioByCapability(const CameraCapability& cap) {
  int idx = resolutionIndex(cap.width, cap.height);
  if (idx >= 0) return kResolutions[idx].ratio;
  if (cap.height <= 0 || cap.width <= 0) return vr_4_3;
  const double r = static_cast<double>(cap.width) / cap.height;
  const struct {
    VideoRatio ratio;
    double value;
  } aspects[] = {{vr_4_3, 4.0 / 3.0}, {vr_16_9, 16.0 / 9.0}, {vr_cif, 11.0 / 9.0}};
  // The nearest aspect by absolute difference wins: 1280x800 is 1.6, 0.18 from 16:9 and 0.27 from
  // 4:3, so it counts as 16:9.
  VideoRatio best = vr_4_3;
  double bestDist = 1e9;
  for (const auto& a : aspects) {
    double d = std::fabs(r - a.value);
    if (d < bestDist) {
      bestDist = d;
      best = a.ratio;
    }
  }
  return best;
}

CameraCapability VideoDeviceOptions::getDefaultCapability(VideoQuality quality, VideoRatio ratio) {
  // [ratio][quality rank] -> table index
  static const int kDefaults[3][3] = {{1, 2, 3}, {5, 6, 8}, {10, 11, 12}};
  // An unknown quality falls back to normal and an unknown ratio to 4:3. High with vr_16_9 reads
  // row 8, 1280x720, at the fixed 15 fps.
  int q = qualityRank(quality);
  if (q < 0) q = 1;
  int r = (ratio == vr_16_9) ? 1 : (ratio == vr_cif) ? 2 : 0;
  const Resolution& res = kResolutions[kDefaults[r][q]];
  return CameraCapability(res.width, res.height, 15);
}

std::vector<CameraCapability> VideoDeviceOptions::knownCapabilities(int maxFPS) {
  std::vector<CameraCapability> out;
  for (const auto& r : kResolutions) out.emplace_back(r.width, r.height, maxFPS);
  return out;
}

// ---- PublishVideoOptions ----

uint32_t PublishVideoOptions::field(int stream) const {
  return (m_value >> (stream * kFieldBits)) & kFieldMask;
}

// Replaces one stream's 10 bits and leaves the other fields and the ratio alone. The stream value
// is the field number, so it must be 0 to 2; the public setters check validStream first.
void PublishVideoOptions::setField(int stream, uint32_t f) {
  const int shift = stream * kFieldBits;
  m_value = (m_value & ~(kFieldMask << shift)) | ((f & kFieldMask) << shift);
}

int PublishVideoOptions::setStreamOptions(StreamType stream, VideoQuality quality, VideoCodec codec) {
  if (!validStream(stream) || !validCodec(codec)) return -1;
  int q = qualityRank(quality);
  if (q < 0) return -1;
  // The rate bits stay 0, as a quality stream gets its size and rate on reading. Normal quality
  // stores format 14.
  uint32_t f = kPresent | (static_cast<uint32_t>(codec) << kCodecShift) |
               (static_cast<uint32_t>(kQualityFormatBase + q) << kFormatShift);
  setField(stream, f);
  return 0;
}

int PublishVideoOptions::setStreamOptions(StreamType stream, const CameraCapability& cap, VideoCodec codec) {
  if (!validStream(stream) || !validCodec(codec)) return -1;
  int idx = resolutionIndex(cap.width, cap.height);
  int fps = fpsCodeExact(cap.maxFPS);
  // 640x360 at 15 stores format 6 and rate code 3. An unlisted size or rate returns -1 and the
  // stream's earlier field stays.
  if (idx < 0 || fps < 0) return -1;
  uint32_t f = kPresent | (static_cast<uint32_t>(codec) << kCodecShift) |
               (static_cast<uint32_t>(idx) << kFormatShift) | (static_cast<uint32_t>(fps) << kFpsShift);
  setField(stream, f);
  return 0;
}

void PublishVideoOptions::removeStream(StreamType stream) {
  if (validStream(stream)) setField(stream, 0);
}

bool PublishVideoOptions::hasStream(StreamType stream) const {
  return validStream(stream) && (field(stream) & kPresent);
}

bool PublishVideoOptions::isQualityStream(StreamType stream) const {
  if (!hasStream(stream)) return false;
  return static_cast<int>((field(stream) >> kFormatShift) & 0xF) >= kQualityFormatBase;
}

CameraCapability PublishVideoOptions::getStreamCapability(StreamType stream) const {
  if (!hasStream(stream)) return CameraCapability();
  const uint32_t f = field(stream);
  const int format = static_cast<int>((f >> kFormatShift) & 0xF);
  // A quality stream is resolved against the ratio at the time of the call, so a later setRatio
  // changes its size.
  if (format >= kQualityFormatBase)
    return VideoDeviceOptions::getDefaultCapability(kQualities[format - kQualityFormatBase], getRatio());
  if (format >= kResolutionCount) return CameraCapability();
  return CameraCapability(kResolutions[format].width, kResolutions[format].height, kFps[(f >> kFpsShift) & 0x7]);
}

VideoQuality PublishVideoOptions::getStreamQuality(StreamType stream) const {
  if (!hasStream(stream)) return static_cast<VideoQuality>(0);
  const int format = static_cast<int>((field(stream) >> kFormatShift) & 0xF);
  if (format >= kQualityFormatBase) return kQualities[format - kQualityFormatBase];
  if (format >= kResolutionCount) return static_cast<VideoQuality>(0);
  return kResolutions[format].quality;
}

VideoCodec PublishVideoOptions::getStreamCodec(StreamType stream) const {
  if (!hasStream(stream)) return vp8;
  return static_cast<VideoCodec>((field(stream) >> kCodecShift) & 0x3);
}

void PublishVideoOptions::setRatio(VideoRatio ratio) {
  if (ratio != vr_4_3 && ratio != vr_16_9 && ratio != vr_cif) return;
  m_value = (m_value & kStreamBits) | (static_cast<uint32_t>(ratio) << kRatioShift);
}

VideoRatio PublishVideoOptions::getRatio() const { return static_cast<VideoRatio>(m_value >> kRatioShift); }

// Fits each present stream to the device, keeping its codec and its form: quality streams stay
// quality streams, and explicit sizes stay explicit. A device word without sizes changes nothing.
void PublishVideoOptions::normalize(const VideoDeviceOptions& device) {
  const uint32_t devBits = device.value() & kDeviceResMask;
  if (devBits == 0) return;
  const int devFpsCode = static_cast<int>((device.value() >> kDeviceFpsShift) & 0x7);
  for (int s = st_main; s <= st_assist2; ++s) {
    uint32_t f = field(s);
    if (!(f & kPresent)) continue;
    int format = static_cast<int>((f >> kFormatShift) & 0xF);
    int fpsCode = static_cast<int>((f >> kFpsShift) & 0x7);
    if (format >= kQualityFormatBase) {
      VideoQuality q = kQualities[format - kQualityFormatBase];
      if (!device.hasQuality(q)) {
        // Nearest lower quality first, then the lowest the device has. devBits isn't 0 and every
        // table row has a quality, so one is found: high on a device with only 320x240 becomes
        // low, low on one with only 1280x720 becomes high.
        int chosen = -1;
        for (int r = qualityRank(q) - 1; r >= 0 && chosen < 0; --r)
          if (device.hasQuality(kQualities[r])) chosen = r;
        for (int r = 0; r < 3 && chosen < 0; ++r)
          if (device.hasQuality(kQualities[r])) chosen = r;
        format = kQualityFormatBase + chosen;
      }
    } else if (format < kResolutionCount) {
      if (!(devBits & (1u << format))) {
        const Resolution& want = kResolutions[format];
        const long wantArea = static_cast<long>(want.width) * want.height;
        // Three candidates come from one pass: the largest size of the wanted ratio not above the
        // wanted area, the largest of any ratio within it, and the smallest the device has, for
        // when all are larger.
        int sameRatio = -1, anyRatio = -1, smallest = -1;
        long sameArea = -1, anyArea = -1, smallArea = 0;
        for (int i = 0; i < kResolutionCount; ++i) {
          if (!(devBits & (1u << i))) continue;
          const long area = static_cast<long>(kResolutions[i].width) * kResolutions[i].height;
          if (area <= wantArea) {
            if (kResolutions[i].ratio == want.ratio && area > sameArea) {
              sameArea = area;
              sameRatio = i;
            }
            if (area > anyArea) {
              anyArea = area;
              anyRatio = i;
            }
          }
          if (smallest < 0 || area < smallArea) {
            smallArea = area;
            smallest = i;
          }
        }
        // Ratio comes before area: wanting 1280x720 with 960x720 and 640x360 on offer gives
        // 640x360. Wanting 160x120 with only larger sizes gives the smallest.
        format = sameRatio >= 0 ? sameRatio : anyRatio >= 0 ? anyRatio : smallest;
      }
      // Device code 0 carries no usable rate, so it sets no limit.
      if (devFpsCode != 0 && fpsCode > devFpsCode) fpsCode = devFpsCode;
    }
    f = (f & ~((0xFu << kFormatShift) | (0x7u << kFpsShift))) | (static_cast<uint32_t>(format) << kFormatShift) |
        (static_cast<uint32_t>(fpsCode) << kFpsShift);
    setField(s, f);
  }
}

// Finds the stream nearest in quality, on the preferred side first and on the other only when that
// is empty. An exact match counts as the preferred side. With main high and assist1 low, normal
// gives main when preferHigher is set and assist1 otherwise; with no stream at all the answer is
// st_main.
StreamType PublishVideoOptions::getPrioritySubscribeStream(VideoQuality quality, bool preferHigher) const {
  int want = qualityRank(quality);
  if (want < 0) want = 0;
  int pick = -1, pickRank = 0;     // best on the preferred side
  int other = -1, otherRank = 0;   // best on the other side
  for (int s = st_main; s <= st_assist2; ++s) {
    if (!hasStream(static_cast<StreamType>(s))) continue;
    int r = qualityRank(getStreamQuality(static_cast<StreamType>(s)));
    if (r < 0) r = 0;
    const bool onSide = preferHigher ? r >= want : r <= want;
    if (onSide) {
      // nearest to the wanted quality
      if (pick < 0 || (preferHigher ? r < pickRank : r > pickRank)) {
        // The strict comparisons keep the earlier stream on equal ranks, so st_main wins a tie.
        pick = s;
        pickRank = r;
      }
    } else {
      // nearest from the other side
      if (other < 0 || (preferHigher ? r > otherRank : r < otherRank)) {
        other = s;
        otherRank = r;
      }
    }
  }
  if (pick >= 0) return static_cast<StreamType>(pick);
  if (other >= 0) return static_cast<StreamType>(other);
  return st_main;
}

}  // namespace rtcimp
