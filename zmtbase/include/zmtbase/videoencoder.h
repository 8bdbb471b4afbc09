#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// The base layer's video-encoder interface, its settings and its output callback.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ivideoframe.h"

namespace rtcbase {

enum VideoCodecType { kVideoCodecVP8 = 0, kVideoCodecVP9 = 1, kVideoCodecH264 = 2 };

enum H264Profile { kH264ProfileBaseline = 0, kH264ProfileMain = 1, kH264ProfileHigh = 2 };

struct H264Settings {
  int profile = kH264ProfileBaseline;
  bool frameDroppingOn = false;
  int keyFrameInterval = 0;  // frames between forced IDR pictures
  const uint8_t* spsData = nullptr;
  size_t spsLen = 0;
  const uint8_t* ppsData = nullptr;
  size_t ppsLen = 0;
};

struct SimulcastStream {
  int width = 0;
  int height = 0;
  int numberOfTemporalLayers = 0;
  unsigned maxBitrate = 0;  // kbit/s
  unsigned targetBitrate = 0;
  unsigned minBitrate = 0;
  unsigned qpMax = 0;
};

// Bitrates are in kilobits per second.
struct VideoCodec {
  int codecType = kVideoCodecVP8;
  char plName[32] = {0};
  int plType = 0;
  int width = 0;
  int height = 0;
  unsigned startBitrate = 0;
  unsigned maxBitrate = 0;
  unsigned minBitrate = 0;
  unsigned targetBitrate = 0;
  unsigned maxFramerate = 0;
  H264Settings H264;
  unsigned qpMax = 0;
  int numberOfSimulcastStreams = 0;
  SimulcastStream simulcastStream[4];
};

enum VideoFrameType { kKeyFrame = 0, kDeltaFrame = 1 };

// One encoded picture: NAL units, each after a 4-byte start code 00 00 00 01.
struct EncodedImage {
  const uint8_t* buffer = nullptr;
  size_t length = 0;
  int width = 0;
  int height = 0;
  int64_t timestampNs = 0;
  int frameType = kDeltaFrame;
};

struct CodecSpecificInfo {
  int codecType = kVideoCodecH264;
};

// Where each NAL unit of an EncodedImage lies: offset just after its start code, and length.
struct FragmentationHeader {
  std::vector<size_t> fragmentationOffset;
  std::vector<size_t> fragmentationLength;
  size_t fragmentationVectorSize() const { return fragmentationOffset.size(); }
};

class EncodedImageCallback {
 public:
  virtual ~EncodedImageCallback() = default;
  // Called on the thread that encodes, for each picture produced.
  virtual int Encoded(const EncodedImage& image, const CodecSpecificInfo* info,
                      const FragmentationHeader* fragmentation) = 0;
};

// Results: 0 success, negative on failure.
enum VideoEncoderResult {
  kVideoEncoderOk = 0,
  kVideoEncoderError = -1,
  kVideoEncoderUninitialized = -2,
  kVideoEncoderBadParameter = -4,
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // Opens, or re-opens with new settings. The registered callback is kept.
  virtual int InitEncode(const VideoCodec* settings, int numberOfCores, size_t maxPayloadSize) = 0;
  virtual int RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
  // Encodes one picture of the configured size; keyFrame forces an IDR picture.
  // The callback runs inside this call.
  virtual int Encode(const qorin::zmt::IVideoFrame& frame, bool keyFrame) = 0;
  // Takes effect from the next picture; safe from any thread, the callback included.
  virtual int SetRates(uint32_t bitrateKbps, uint32_t framerate) = 0;
  virtual int Release() = 0;
};

// A new encoder of that codec type (only kVideoCodecH264), or null. The caller deletes it.
VideoEncoder* Base_CreateVideoEncoder(int codecType, bool hwPriority);

}  // namespace rtcbase
