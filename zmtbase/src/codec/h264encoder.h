#pragma once
// H.264 encoder over libx264: Annex B with 4-byte start codes, one slice, no B-frames.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "zmtbase/videoencoder.h"

namespace rtcbase {

class H264EncoderX264 : public VideoEncoder {
 public:
  H264EncoderX264() = default;
  ~H264EncoderX264() override;

  int InitEncode(const VideoCodec* settings, int numberOfCores, size_t maxPayloadSize) override;
  int RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int Encode(const qorin::zmt::IVideoFrame& frame, bool keyFrame) override;
  int SetRates(uint32_t bitrateKbps, uint32_t framerate) override;
  int Release() override;

  // The bitrate the encoder runs at now (kbit/s), 0 when closed.
  uint32_t currentBitrate() const { return current_kbps_.load(); }

 private:
  void closeLocked();
  void applyPendingRateLocked();
  int deliverLocked(x264_nal_t* nals, int count, const x264_picture_t& out);

  std::mutex mutex_;
  x264_t* enc_ = nullptr;
  x264_param_t param_{};
  EncodedImageCallback* callback_ = nullptr;
  int64_t next_pts_ = 0;
  // Pictures between IDR pictures (0: only when asked or at a scene cut), and
  // the pictures out since the last IDR picture, itself included.
  int key_interval_ = 0;
  int since_key_ = 0;
  // Capture times of pictures still inside the encoder, by pts.
  std::deque<std::pair<int64_t, int64_t>> in_flight_;
  std::vector<uint8_t> out_;
  FragmentationHeader frag_;
  std::atomic<uint32_t> pending_kbps_{0};
  std::atomic<uint32_t> current_kbps_{0};
};

}  // namespace rtcbase
