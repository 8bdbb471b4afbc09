#pragma once
// For applications: the option words of a camera (zmttypes.h includes it).
//
// The two packed option words of a video device: what it can capture
// (VideoDeviceOptions) and which streams it publishes (PublishVideoOptions).
//
// Resolution table (index: width x height, ratio, quality):
//    0: 160 x 120   4:3   low        7: 960 x 540   16:9  normal
//    1: 320 x 240   4:3   low        8: 1280 x 720  16:9  high
//    2: 640 x 480   4:3   normal     9: 1920 x 1080 16:9  high
//    3: 960 x 720   4:3   high      10: 176 x 144   cif   low
//    4: 1280 x 960  4:3   high      11: 352 x 288   cif   normal
//    5: 320 x 180   16:9  low       12: 704 x 576   cif   high
//    6: 640 x 360   16:9  normal
// Frame-rate codes (3 bits): 0 none (maxFPS 0), 1: 5, 2: 10, 3: 15, 4: 20,
// 5: 24, 6: 25, 7: 30 frames per second.
//
// VideoDeviceOptions word:
//   bits 0-12   bit i set: the device captures resolution i of the table
//   bits 13-15  frame-rate code of the device's highest rate
//   bits 16-31  0
//
// PublishVideoOptions word (0: no stream):
//   bits 0-9    main stream      bits 10-19  assist1      bits 20-29  assist2
//   bits 30-31  VideoRatio, used to turn a quality into a capability
// and within each 10-bit stream field, from its lowest bit:
//   bit 0       present
//   bits 1-2    VideoCodec
//   bits 3-6    format: 0-12 a resolution of the table (capability form),
//               13 quality low, 14 quality normal, 15 quality high
//   bits 7-9    frame-rate code (capability form; 0 in the quality form)
#include <cstdint>
#include <vector>

#include "zmtcoretypes.h"

namespace rtcimp {

using qorin::zmt::CameraCapability;
using qorin::zmt::StreamType;
using qorin::zmt::VideoCodec;
using qorin::zmt::VideoQuality;
using qorin::zmt::VideoRatio;

class VideoDeviceOptions {
 public:
  VideoDeviceOptions() : m_value(0) {}
  VideoDeviceOptions(uint32_t value) : m_value(value) {}  // NOLINT: built from the C word
  uint32_t value() const { return m_value; }

  // Keeps the table resolutions of caps and the highest frame rate (cut down to
  // a table rate); other resolutions are ignored.
  void setCapabilities(const std::vector<CameraCapability>& caps);
  // The resolutions of the word in table order, each at the device's rate.
  std::vector<CameraCapability> getCapabilities() const;
  // Some resolution of that quality is captured.
  bool hasQuality(VideoQuality quality) const;
  // The resolution of cap is captured (its rate is not looked at).
  bool hasCapability(const CameraCapability& cap) const;
  // The device's highest rate, 0 when not stated.
  int getMaxFPS() const;

  // The resolution is in the table and the rate is a table rate (or 0).
  static bool isSupportedCapability(const CameraCapability& cap);
  // Quality of a capability: the table's, else by height (<360 low, <720 normal, else high).
  static VideoQuality getQualityByCapability(const CameraCapability& cap);
  // Ratio of a capability: the table's, else the nearest aspect.
  static VideoRatio getRatioByCapability(const CameraCapability& cap);
  // The capability of a quality and ratio, at 15 frames per second:
  // 4:3 320x240/640x480/960x720, 16:9 320x180/640x360/1280x720,
  // cif 176x144/352x288/704x576. Unknown values count as normal and 4:3.
  static CameraCapability getDefaultCapability(VideoQuality quality, VideoRatio ratio);
  // Every table resolution at the given rate.
  static std::vector<CameraCapability> knownCapabilities(int maxFPS);

  friend bool operator==(const VideoDeviceOptions& a, const VideoDeviceOptions& b) {
    return a.m_value == b.m_value;
  }
  friend bool operator!=(const VideoDeviceOptions& a, const VideoDeviceOptions& b) {
    return a.m_value != b.m_value;
  }

 private:
  uint32_t m_value;
};

class PublishVideoOptions {
 public:
  PublishVideoOptions() : m_value(0) {}
  PublishVideoOptions(uint32_t value) : m_value(value) {}  // NOLINT: built from the C word
  uint32_t value() const { return m_value; }
  // No stream is present.
  bool isEmpty() const { return !hasMainStream() && !hasAssist1() && !hasAssist2(); }

  // Sets one stream to a quality (or a capability) and a codec and marks it
  // present. 0 on success; -1 (word unchanged) for an unknown stream, codec or
  // quality, or a capability that isSupportedCapability refuses.
  int setStreamOptions(StreamType stream, VideoQuality quality, VideoCodec codec);
  int setStreamOptions(StreamType stream, const CameraCapability& cap, VideoCodec codec);
  void removeStream(StreamType stream);

  bool hasStream(StreamType stream) const;
  bool hasMainStream() const { return hasStream(qorin::zmt::st_main); }
  bool hasAssist1() const { return hasStream(qorin::zmt::st_assist1); }
  bool hasAssist2() const { return hasStream(qorin::zmt::st_assist2); }
  // The stream holds a quality rather than a capability.
  bool isQualityStream(StreamType stream) const;

  // The stream's capability; a quality stream gives getDefaultCapability of its
  // quality and the word's ratio; an absent stream all zeros.
  CameraCapability getStreamCapability(StreamType stream) const;
  // The stream's quality (of its capability for the capability form); 0 when absent.
  VideoQuality getStreamQuality(StreamType stream) const;
  // The stream's codec; vp8 when absent.
  VideoCodec getStreamCodec(StreamType stream) const;

  // An unknown ratio leaves the word unchanged.
  void setRatio(VideoRatio ratio);
  VideoRatio getRatio() const;

  // Fits every stream to what the device captures: a quality the device lacks
  // becomes its highest quality below, else its lowest; a resolution it lacks
  // becomes its largest one not above (same ratio first), else its smallest; a
  // rate above the device's rate is cut to it. A device word without
  // resolutions changes nothing.
  void normalize(const VideoDeviceOptions& device);

  // The published stream to subscribe for a wanted quality. preferHigher
  // false: the highest stream not above the quality, else the lowest stream;
  // true: the lowest stream not below it, else the highest. Ties go to the
  // lower stream type; no stream gives main.
  StreamType getPrioritySubscribeStream(VideoQuality quality, bool preferHigher) const;

  friend bool operator==(const PublishVideoOptions& a, const PublishVideoOptions& b) {
    return a.m_value == b.m_value;
  }
  friend bool operator!=(const PublishVideoOptions& a, const PublishVideoOptions& b) {
    return a.m_value != b.m_value;
  }

 private:
  static constexpr uint32_t kStreamBits = 0x3FFFFFFFu;
  uint32_t field(int stream) const;
  void setField(int stream, uint32_t field);
  uint32_t m_value;
};

}  // namespace rtcimp
