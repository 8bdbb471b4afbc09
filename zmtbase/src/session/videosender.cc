/*
 * Turns raw pictures or ready-made H.264 units into numbered units on the transport. A raw picture
 * passes the rate gate, scaling and the key-frame decision, then goes to the encoder, which calls
 * back inside Encode; a passed-through unit goes straight to the same send step. Both paths hold
 * mu_, which covers the encoder and the sequence. The key-frame state has its own key_mu_, taken
 * inside mu_ and never the other way round, so a refused unit can ask for a key frame in
 * mid-encode.
 */
#include "videosender.h"

#include <algorithm>

#include "codec/h264encoder.h"
#include "transport/mediatransport.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/clock.h"

namespace rtcimp {

VideoSender::VideoSender(MediaTransport* transport, uint32_t stream, const qorin::zmt::CameraCapability& capability,
                         int kbps, EncodedListener listener)
    : transport_(transport),
      stream_(stream),
      capability_(capability),
      listener_(std::move(listener)),
      kbps_(kbps > 0 ? kbps : DefaultKbps(capability.width, capability.height)) {}

VideoSender::~VideoSender() {
  std::lock_guard<std::mutex> g(mu_);
  if (encoder_) encoder_->Release();
}

// Chosen by pixel count, not by shape: 640x360 is 230400 pixels, above 76800 and below 307200, so
// it gets 800.
int VideoSender::DefaultKbps(int width, int height) {
  const int64_t pixels = static_cast<int64_t>(width) * height;
  if (pixels <= 320 * 240) return 300;
  if (pixels <= 640 * 480) return 800;
  if (pixels <= 1280 * 720) return 1500;
  return 3000;
}

bool VideoSender::openLocked() {
  // opened_ records the attempt, not its success: after a failure encoder_ stays null and later
  // pictures are dropped without another try.
  if (opened_) return encoder_ != nullptr;
  opened_ = true;
  // x264 wants even sizes.
  const int w = capability_.width & ~1;
  const int h = capability_.height & ~1;
  if (w <= 0 || h <= 0) return false;
  encoder_.reset(new rtcbase::H264EncoderX264());
  rtcbase::VideoCodec codec;
  codec.codecType = rtcbase::kVideoCodecH264;
  codec.width = w;
  codec.height = h;
  codec.maxFramerate = static_cast<unsigned>(capability_.maxFPS > 0 ? capability_.maxFPS : 15);
  {
    // setBitrate stores kbps_ before it waits for mu_, so a change made during the opening is
    // either read here or applied by SetRates afterwards.
    std::lock_guard<std::mutex> g(key_mu_);
    codec.startBitrate = static_cast<unsigned>(kbps_);
  }
  codec.H264.keyFrameInterval = static_cast<int>(codec.maxFramerate) * 10;
  encoder_->RegisterEncodeCompleteCallback(this);
  if (encoder_->InitEncode(&codec, 1, 0) != rtcbase::kVideoEncoderOk) {
    ZMT_LOG(rtcbase::LS_WARNING) << "VideoSender: stream " << stream_ << " cannot encode " << w << "x" << h;
    encoder_.reset();
    return false;
  }
  return true;
}

void VideoSender::OnFrame(const rtcbase::VideoFramePtr& frame) {
  if (!frame) return;
  std::lock_guard<std::mutex> g(mu_);
  // Pictures beyond the stream's rate are left out.
  const int fps = capability_.maxFPS > 0 ? capability_.maxFPS : 15;
  const int64_t ts = frame->GetTimeStamp();
  // The least gap is 80% of the nominal one, so uneven capture times still pass: at 15 a second it
  // is 53.3 ms, which drops a picture 50 ms after the last and keeps one after 60 ms. A timestamp
  // that goes back passes too.
  if (lastPictureNs_ != INT64_MIN && ts > lastPictureNs_ && ts - lastPictureNs_ < 800000000LL / fps) return;
  lastPictureNs_ = ts;
  if (!openLocked()) return;
  const int w = capability_.width & ~1;
  const int h = capability_.height & ~1;
  std::shared_ptr<const rtcbase::I420Buffer> picture = frame;
  if (static_cast<int>(frame->GetWidth()) != w || static_cast<int>(frame->GetHeight()) != h) {
    std::shared_ptr<rtcbase::I420Buffer> scaled = pool_.Get(w, h);
    if (!scaler_.ScaleI420(*frame, rtcbase::PlanesOf(*scaled))) return;
    scaled->SetTimeStamp(ts);
    picture = scaled;
  }
  bool key;
  {
    std::lock_guard<std::mutex> k(key_mu_);
    // With a request granted at 0 ms and another made at 200 ms, the second waits here for the
    // first picture at 500 ms or later.
    if (keyPending_ && !keyWanted_) {
      const int64_t now = rtcbase::GetClock().NowMs();
      if (now - lastKeyRequestMs_ >= kKeyRequestGapMs) {
        lastKeyRequestMs_ = now;
        keyWanted_ = true;
      }
    }
    key = keyWanted_;
    // Cleared before Encode, since a unit refused inside it may set the wish again.
    keyWanted_ = false;
    if (key) keyPending_ = false;
  }
  if (encoder_->Encode(*picture, key) != rtcbase::kVideoEncoderOk && key) {
    // The wish was already taken, so it is put back for the next picture, without a new 500 ms
    // wait.
    std::lock_guard<std::mutex> k(key_mu_);
    keyWanted_ = true;
  }
}

void VideoSender::OnEncoded(const rtcbase::EncodedFrame& frame) {
  if (!frame.data || frame.length == 0) return;
  std::lock_guard<std::mutex> g(mu_);
  // A passed-through stream starts at a key frame, and starts again at one
  // after a unit was lost: a request can only wait for the capturer's next one.
  if (!passThroughKey_ && !frame.keyFrame) return;
  passThroughKey_ = true;
  if (!send(frame.data, frame.length, frame.captureNs, frame.keyFrame, frame.width, frame.height))
    passThroughKey_ = false;
}

int VideoSender::Encoded(const rtcbase::EncodedImage& image, const rtcbase::CodecSpecificInfo*,
                         const rtcbase::FragmentationHeader*) {
  // Inside Encode, under mu_.
  send(image.buffer, image.length, image.timestampNs, image.frameType == rtcbase::kKeyFrame, image.width,
       image.height);
  return 0;
}

bool VideoSender::send(const uint8_t* data, size_t size, int64_t captureNs, bool keyFrame, int width, int height) {
  stats_.setSize(width, height);
  // A refused unit uses up its number too: if 7 is refused, the receiver gets 8 after 6 and sees
  // the gap.
  const bool sent = transport_->sendMedia(stream_, keyFrame, sequence_++, captureNs, data, size);
  if (sent) {
    stats_.count(size);
  } else {
    // The pictures after it refer to what the subscribers never get: the
    // next one is a key frame (within the key-frame rate rule).
    stats_.countLost(1);
    requestKeyFrame();
  }
  if (listener_) listener_(data, size, captureNs, keyFrame, width, height);
  return sent;
}

// Must not take mu_, which send already holds when it calls this.
bool VideoSender::requestKeyFrame() {
  std::lock_guard<std::mutex> g(key_mu_);
  const int64_t now = rtcbase::GetClock().NowMs();
  if (now - lastKeyRequestMs_ < kKeyRequestGapMs) {
    keyPending_ = true;
    return false;
  }
  lastKeyRequestMs_ = now;
  keyWanted_ = true;
  return true;
}

void VideoSender::setBitrate(int kbps) {
  if (kbps <= 0) return;
  {
    std::lock_guard<std::mutex> g(key_mu_);
    kbps_ = kbps;
  }
  std::lock_guard<std::mutex> g(mu_);
  if (encoder_) encoder_->SetRates(static_cast<uint32_t>(kbps), 0);
}

}  // namespace rtcimp
