#include "videoreceiver.h"

#include "codec/avlibraries.h"
#include "decodequeue.h"
#include "transport/mediatransport.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/clock.h"

namespace rtcimp {

VideoReceiver::VideoReceiver(std::shared_ptr<rtcbase::VideoTee> tee, KeyRequest askKey,
                             std::shared_ptr<DecodeQueue> queue, UnitListener units)
    : VideoReceiver(std::move(tee), std::move(askKey), std::move(queue), std::move(units),
                    Bounds{kMaxKeptUnits, kMaxKeptBytes}) {}

VideoReceiver::VideoReceiver(std::shared_ptr<rtcbase::VideoTee> tee, KeyRequest askKey,
                             std::shared_ptr<DecodeQueue> queue, UnitListener units, Bounds bounds)
    : tee_(std::move(tee)),
      askKey_(std::move(askKey)),
      queue_(std::move(queue)),
      units_(std::move(units)),
      bounds_(bounds) {
  // Normally under way already, since the session's media link came up.
  rtcbase::OpenAvCodecSoon();
  switch (rtcbase::AvCodecStateNow()) {
    case rtcbase::AvCodecState::kOpen:
    case rtcbase::AvCodecState::kMissing:
      makeDecoder();  // waits for nothing
      break;
    default:
      break;  // the decoding thread makes it
  }
}

uint64_t VideoReceiver::decodeErrors() const {
  std::lock_guard<std::mutex> g(mu_);
  return decoder_ ? decoder_->errors() : 0;
}

void VideoReceiver::stop() {
  active_ = false;
  // A decoding step that waits for libavcodec's opening ends now.
  rtcbase::WakeAvCodecWaiters();
  std::deque<std::shared_ptr<Unit>> dropped;
  {
    std::lock_guard<std::mutex> g(arrival_mu_);
    dropped.swap(kept_);
    keptBytes_ = 0;
  }
}

void VideoReceiver::makeDecoder() {
  if (decoding_ != kDecodingUnknown) return;
  // What a process opens once: the decoding thread waits for it, unless
  // stopped meanwhile (then nothing is made).
  const rtcbase::AvCodecState library = rtcbase::WaitForAvCodec([this] { return !active_; });
  if (library == rtcbase::AvCodecState::kOpening) return;
  std::unique_ptr<rtcbase::H264Decoder> made;
  if (library == rtcbase::AvCodecState::kOpen) made = std::make_unique<rtcbase::H264Decoder>();
  std::lock_guard<std::mutex> g(mu_);
  if (decoder_ || decoding_ != kDecodingUnknown) return;
  const bool ok = made && made->ok();
  if (!ok) noDecoderWhy_ = made ? made->failure() : rtcbase::AvCodecFailure();
  decoder_ = std::move(made);
  decoding_ = ok ? kDecodingYes : kDecodingNo;
}

bool VideoReceiver::cannotDecode() const {
  const int decoding = decoding_;
  return decoding == kDecodingNo ||
         (decoding == kDecodingUnknown && rtcbase::AvCodecStateNow() == rtcbase::AvCodecState::kMissing);
}

void VideoReceiver::reportNoDecoder(int node, uint32_t stream) {
  if (noDecoderReported_.exchange(true)) return;
  const std::string why = decoding_ == kDecodingNo ? noDecoderWhy_ : rtcbase::AvCodecFailure();
  ZMT_LOG(rtcbase::LS_WARNING) << "VideoReceiver: node " << node << " stream " << stream << " cannot be decoded ("
                               << why << "): its pictures are left out, and no key frame is asked for";
}

void VideoReceiver::needKeyFrame() {
  if (!active_ || cannotDecode()) return;
  if (decoding_ != kDecodingYes) {
    // Not yet: a key frame now would come long before anything decodes it,
    // and every other subscriber of the camera would get it too.
    keyOwed_ = true;
    // The decoder may have come meanwhile, its step finding nothing owed.
    if (decoding_ == kDecodingYes && keyOwed_.exchange(false)) {
      askKeyFrame();
      return;
    }
    // A step that makes the decoder and asks then, also when nothing is
    // kept that would queue one (what arrives is left out until the key
    // frame comes).
    bool queueStep = false;
    {
      std::lock_guard<std::mutex> g(arrival_mu_);
      queueStep = queue_ && active_ && stepsQueued_ == 0;
      if (queueStep) ++stepsQueued_;
    }
    if (!queueStep) return;
    auto self = shared_from_this();
    if (!queue_->post([self] { self->step(); })) {
      std::lock_guard<std::mutex> g(arrival_mu_);
      --stepsQueued_;
    }
    return;
  }
  askKeyFrame();
}

void VideoReceiver::askKeyFrame() {
  if (!active_ || cannotDecode()) return;
  {
    std::lock_guard<std::mutex> g(key_mu_);
    const int64_t now = rtcbase::GetClock().NowMs();
    if (now - lastKeyRequestMs_ < kKeyRequestGapMs) return;
    lastKeyRequestMs_ = now;
  }
  if (askKey_) askKey_();
}

void VideoReceiver::onPacket(const MediaPacket& packet) {
  if (!active_) return;
  stats_.count(packet.size);
  if (cannotDecode()) {
    reportNoDecoder(packet.node, packet.stream);
    return;
  }
  bool leftOut;
  {
    std::lock_guard<std::mutex> g(arrival_mu_);
    if (arrived_ && packet.sequence != nextArrival_) {
      const int32_t missing = static_cast<int32_t>(packet.sequence - nextArrival_);
      if (missing > 0) stats_.countLost(static_cast<uint64_t>(missing));
      waitingKey_ = true;
    }
    arrived_ = true;
    nextArrival_ = packet.sequence + 1;
    if (waitingKey_ && rtcbase::H264Decoder::ContainsIdr(packet.data, packet.size)) {
      waitingKey_ = false;
      keyOwed_ = false;  // what was needed came
    }
    leftOut = waitingKey_;
  }
  if (leftOut) {
    // The decoder would refuse it; the gap is seen there once the key frame comes.
    needKeyFrame();
    return;
  }
  auto unit = std::make_shared<Unit>();
  unit->sequence = packet.sequence;
  unit->captureNs = packet.captureNs;
  unit->node = packet.node;
  unit->stream = packet.stream;
  unit->keyFrame = packet.keyFrame;
  unit->data.assign(packet.data, packet.data + packet.size);
  if (!queue_) {
    decode(*unit);
    return;
  }
  if (keep(std::move(unit))) return;
  // The stream is that far behind: what follows waits for a key frame.
  stats_.countLost(1);
  {
    std::lock_guard<std::mutex> g(arrival_mu_);
    waitingKey_ = true;
  }
  needKeyFrame();
}

bool VideoReceiver::keep(std::shared_ptr<Unit> unit) {
  bool queueStep = false;
  {
    std::lock_guard<std::mutex> g(arrival_mu_);
    if (!active_) return true;  // nothing more is decoded
    // Before the decoder exists nothing kept has been decoded, and a key
    // frame refers to nothing before it: the older units are not needed.
    // (A step takes a unit only once the decoder exists, under this lock, so
    // none is under way here.)
    if (decoding_ != kDecodingYes && !kept_.empty() &&
        rtcbase::H264Decoder::ContainsIdr(unit->data.data(), unit->data.size())) {
      kept_.clear();
      keptBytes_ = 0;
    }
    if (kept_.size() >= bounds_.units || keptBytes_ + unit->data.size() > bounds_.bytes) return false;
    keptBytes_ += unit->data.size();
    kept_.push_back(std::move(unit));
    // A step for each unit kept, in the order of arrival; steps queued for
    // units let go serve the units kept after them.
    queueStep = stepsQueued_ < kept_.size();
    if (queueStep) ++stepsQueued_;
  }
  if (!queueStep) return true;
  auto self = shared_from_this();
  if (!queue_->post([self] { self->step(); })) {
    // Stopped: the session ends, nothing more is decoded.
    std::lock_guard<std::mutex> g(arrival_mu_);
    --stepsQueued_;
  }
  return true;
}

void VideoReceiver::step() {
  if (active_) makeDecoder();  // may wait for libavcodec's opening
  const int decoding = decoding_;
  std::shared_ptr<Unit> unit;
  std::deque<std::shared_ptr<Unit>> dropped;
  {
    std::lock_guard<std::mutex> g(arrival_mu_);
    --stepsQueued_;
    if (decoding == kDecodingYes && active_ && !kept_.empty()) {
      unit = std::move(kept_.front());
      kept_.pop_front();
      keptBytes_ -= unit->data.size();
    } else if (decoding == kDecodingNo) {
      // No decoder can exist: what was kept is left out, as what arrives.
      if (!kept_.empty()) unit = kept_.front();
      dropped.swap(kept_);
      keptBytes_ = 0;
    }
  }
  if (!active_) return;  // or stopped while libavcodec was opening
  if (decoding == kDecodingNo) {
    if (unit) reportNoDecoder(unit->node, unit->stream);
    return;
  }
  if (decoding != kDecodingYes) return;
  // The decoder exists: a key frame needed before is asked for now.
  if (keyOwed_.exchange(false)) askKeyFrame();
  if (unit) decode(*unit);
}

void VideoReceiver::decode(const Unit& unit) {
  if (!active_) return;
  makeDecoder();
  if (decoding_ != kDecodingYes) {
    if (decoding_ == kDecodingNo) reportNoDecoder(unit.node, unit.stream);
    return;  // or stopped while libavcodec was opening
  }
  if (keyOwed_.exchange(false)) askKeyFrame();
  std::shared_ptr<const rtcbase::I420Buffer> picture;
  int width = 0, height = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Counted lost as they failed to arrive or to find room in the queue;
    // units left out while waiting for a key frame were received.
    const bool gap = started_ && unit.sequence != nextSequence_;
    started_ = true;
    nextSequence_ = unit.sequence + 1;
    if (gap && !decoder_->waitingForKeyFrame()) {
      ZMT_LOG(rtcbase::LS_WARNING) << "VideoReceiver: node " << unit.node << " stream " << unit.stream
                                   << " lost access units before " << unit.sequence << ", waiting for a key frame";
      decoder_->reset();
    }
    rtcbase::H264Decoder::Result r = decoder_->decode(unit.data.data(), unit.data.size(), unit.captureNs, &picture);
    if (r == rtcbase::H264Decoder::kError || r == rtcbase::H264Decoder::kWaitingForKeyFrame) {
      if (r == rtcbase::H264Decoder::kError) {
        ZMT_LOG(rtcbase::LS_WARNING) << "VideoReceiver: access unit " << unit.sequence << " of node " << unit.node
                                     << " stream " << unit.stream << " does not decode";
      }
      askKeyFrame();
      return;
    }
    if (picture) {
      width_ = static_cast<int>(picture->GetWidth());
      height_ = static_cast<int>(picture->GetHeight());
      stats_.setSize(width_, height_);
    }
    width = width_;
    height = height_;
  }
  if (!active_) return;
  if (units_) units_(unit.data.data(), unit.data.size(), unit.captureNs, unit.keyFrame, width, height);
  if (picture) tee_->OnFrame(picture);
}

}  // namespace rtcimp
