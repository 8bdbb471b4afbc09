#pragma once
// Encoder stage of the broadcast: H.264 and AAC encoders with bitrate control.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "ivideoframe.h"
#include "livecast/bitratelistener.h"
#include "zmtbase/aacencoder.h"
#include "zmtbase/criticalsection.h"
#include "zmtbase/videoencoder.h"
#include "zmtcoretypes.h"
#include "zmttypes.h"

namespace rtcimp {

// Receives the encoders' output, on the thread that encodes.
class IMediaEncListener {
 public:
  virtual void onEncodedSpsPps(const uint8_t* sps, int spsLen, const uint8_t* pps, int ppsLen) = 0;
  // data begins with a 4-byte start code; every NAL unit of the picture is included.
  virtual void onEncodedVideo(const uint8_t* data, int length, bool keyFrame) = 0;
  // One AAC frame with its 7-byte ADTS header.
  virtual void onEncodedAudio(const uint8_t* data, int length) = 0;
  virtual ~IMediaEncListener() = default;
};

// The sound of a broadcast (the fields of the broadcast's audio parameters).
struct MediaEncAudioParams {
  int channel = 1;
  int sampleRate = 44100;
  int bitrate = 96000;
};

// The broadcast's media parameters: the picture, then the sound.
struct MediaEncParams {
  qorin::zmt::CameraCapability video;
  MediaEncAudioParams audio;
};

class MediaEncImp;

// The video bitrate: a standard value from the picture size, a floor, a ceiling and
// the current value, in kbit/s.
class BitrateCalc {
 public:
  explicit BitrateCalc(MediaEncImp* owner) : m_owner(owner) {}

  void initVideoInfo(int width, int height, int framerate);
  int setBitrateLevel(float level);
  void onBiterateChanged(float change);
  unsigned calcStdBitrate(int width, int height) const;
  void changeBitrate(bool rise, bool down);

  unsigned bitrate() const;
  unsigned stdBitrate() const;
  unsigned minBitrate() const;
  unsigned maxBitrate() const;
  unsigned stdFramerate() const;
  float level() const;

 private:
  MediaEncImp* m_owner;
  unsigned std_framerate = 0;
  unsigned m_bitrate = 0;
  unsigned std_bitrate = 0;
  unsigned m_minBitrate = 0;
  unsigned m_maxBitrate = 0;
  float m_level = 1.0f;
  // The queue's reports and a size change may come from different threads.
  mutable std::recursive_mutex m_mutex;
};

class MediaEncImp : public rtcbase::EncodedImageCallback, public IBitrateListener {
 public:
  // Makes the video encoder, which this object then owns; null when none can be made.
  using VideoEncoderFactory = std::function<rtcbase::VideoEncoder*(bool hwPriority)>;

  // factory: null for the base layer's H.264 encoder.
  explicit MediaEncImp(IMediaEncListener* listener, VideoEncoderFactory factory = nullptr);
  ~MediaEncImp() override;
  MediaEncImp(const MediaEncImp&) = delete;
  MediaEncImp& operator=(const MediaEncImp&) = delete;

  int Init(const MediaEncParams& params, bool hwPriority);
  int setVideoSize(int width, int height);
  int resetVideoCodec(bool hwPriority);
  int encodeVideoFrame(const qorin::zmt::IVideoFrame* frame);
  int EncodePcm(const uint8_t* pcm, int length);
  void Release();

  // IBitrateListener
  void onBitrateChanged(float change, float, int) override;
  // rtcbase::EncodedImageCallback
  int Encoded(const rtcbase::EncodedImage& image, const rtcbase::CodecSpecificInfo* info,
              const rtcbase::FragmentationHeader* fragmentation) override;

  // Keeps the rate for the video encoder, which takes it inside the next
  // encodeVideoFrame (under the encoder lock, so never racing Release). Any thread.
  void applyBitrate(unsigned bitrateKbps, unsigned framerate);

  // The PCM block EncodePcm takes, in bytes; 0 without an audio encoder.
  int pcmFrameBytes() const;
  int videoWidth() const { return m_codec.width; }
  int videoHeight() const { return m_codec.height; }
  const rtcbase::VideoCodec& codecSettings() const { return m_codec; }
  const qorin::zmt::AudioCodecInst& audioCodec() const { return m_audioCodec; }
  IBitrateListener* bitrateListener() { return this; }
  BitrateCalc& bitrateCalc() { return m_bitrateCalc; }
  bool needKeyFrame() const { return m_needKeyFrame.load(); }
  // The next picture is encoded as a key frame (any thread).
  void requestKeyFrame() { m_needKeyFrame.store(true); }
  bool hasVideoEncoder() const { return _video.load() != nullptr; }
  bool hasAudioEncoder() const;

 private:
  // Hands a kept rate to video, under m_lock.
  void applyPendingRateLocked(rtcbase::VideoEncoder* video);

  CriticalSection m_lock;
  IMediaEncListener* m_listener;
  VideoEncoderFactory m_factory;
  // Read without the lock by hasVideoEncoder.
  std::atomic<rtcbase::VideoEncoder*> _video{nullptr};
  rtcbase::VideoCodec m_codec;
  bool m_hwPriority = false;
  std::atomic<bool> m_needKeyFrame{false};
  // The rate the bitrate control asked for and the encoder has not taken yet:
  // kbit/s in the high half, frames per second in the low one; 0 for none.
  std::atomic<uint64_t> m_pendingRate{0};
  uint64_t m_lastKeyTime = 0;
  BitrateCalc m_bitrateCalc;
  rtcbase::AudioEncoder* _audio = nullptr;
  uint8_t* m_aacBuffer = nullptr;
  int m_insample = 0;
  int m_aac_encoded_max = 0;
  // The PCM the AAC encoder takes.
  qorin::zmt::AudioCodecInst m_audioCodec{130, "L16", 44100, 882, 1, 96000};

  // Holds a picture's frame units when it has more than one.
  std::vector<uint8_t> m_frameBuf;
};

}  // namespace rtcimp
