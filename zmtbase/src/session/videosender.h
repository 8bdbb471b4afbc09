#pragma once
// One own video stream on the media connection: the pictures of the stream's
// tee scaled to its capability and encoded by x264 (or a capturer's H.264 as
// it came), each access unit sent with sendMedia. The first picture sent is
// a key frame, and so is the next one after a key-frame request or a unit
// the transport refused (at most one per 500 ms: a request within that time
// waits for its end).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "capture/frameconvert.h"
#include "capture/mediapipe.h"
#include "netstreamstats.h"
#include "zmtbase/videoencoder.h"

namespace rtcimp {

class MediaTransport;

class VideoSender : public rtcbase::VideoSink, public rtcbase::EncodedSink, private rtcbase::EncodedImageCallback {
 public:
  // Each access unit as it leaves (for the recorders), on the encoding thread.
  using EncodedListener =
      std::function<void(const uint8_t* data, size_t size, int64_t captureNs, bool keyFrame, int width, int height)>;

  static constexpr int64_t kKeyRequestGapMs = 500;

  // capability: the size and rate sent; kbps the encoder's rate.
  VideoSender(MediaTransport* transport, uint32_t stream, const qorin::zmt::CameraCapability& capability, int kbps,
              EncodedListener listener);
  ~VideoSender() override;

  // Raw pictures (from the stream's tee).
  void OnFrame(const rtcbase::VideoFramePtr& frame) override;
  // A capturer's H.264, passed through.
  void OnEncoded(const rtcbase::EncodedFrame& frame) override;

  // A subscriber or recorder needs a key frame; false when one was asked for
  // less than 500 ms ago (this one is then kept for the end of that time).
  bool requestKeyFrame();
  void setBitrate(int kbps);
  uint32_t stream() const { return stream_; }
  NetStreamStats::Snapshot stats() const { return stats_.snapshot(); }

  // The default rate (kbit/s) for pictures of that size.
  static int DefaultKbps(int width, int height);

 private:
  int Encoded(const rtcbase::EncodedImage& image, const rtcbase::CodecSpecificInfo* info,
              const rtcbase::FragmentationHeader* fragmentation) override;
  // False when the transport refused it.
  bool send(const uint8_t* data, size_t size, int64_t captureNs, bool keyFrame, int width, int height);
  bool openLocked();

  MediaTransport* const transport_;
  const uint32_t stream_;
  const qorin::zmt::CameraCapability capability_;
  const EncodedListener listener_;

  std::mutex mu_;  // the encoding path
  std::unique_ptr<rtcbase::VideoEncoder> encoder_;
  bool opened_ = false;
  rtcbase::Scaler scaler_;
  rtcbase::I420BufferPool pool_;  // scaled pictures
  int64_t lastPictureNs_ = INT64_MIN;
  uint32_t sequence_ = 0;
  bool passThroughKey_ = false;  // a passed-through stream has had its first key frame

  std::mutex key_mu_;
  bool keyWanted_ = true;
  bool keyPending_ = false;  // asked for within 500 ms of the last one
  int64_t lastKeyRequestMs_ = INT64_MIN / 2;
  int kbps_;
  NetStreamStats stats_;
};

}  // namespace rtcimp
