#include "videoreceiver.h"

#include "transport/mediatransport.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rttime.h"

namespace rtcimp {

VideoReceiver::VideoReceiver(std::shared_ptr<rtcbase::VideoTee> tee, KeyRequest askKey)
    : tee_(std::move(tee)), askKey_(std::move(askKey)) {}

uint64_t VideoReceiver::decodeErrors() const {
  std::lock_guard<std::mutex> g(mu_);
  return decoder_.errors();
}

void VideoReceiver::askKeyFrame() {
  const int64_t now = rtcbase::GetClock().NowMs();
  if (now - lastKeyRequestMs_ < kKeyRequestGapMs) return;
  lastKeyRequestMs_ = now;
  if (askKey_) askKey_();
}

void VideoReceiver::onPacket(const MediaPacket& packet) {
  std::unique_ptr<rtcbase::I420Buffer> picture;
  {
    std::lock_guard<std::mutex> g(mu_);
    stats_.count(packet.size);
    if (started_ && packet.sequence != nextSequence_) {
      const int32_t gap = static_cast<int32_t>(packet.sequence - nextSequence_);
      if (gap > 0) stats_.countLost(static_cast<uint64_t>(gap));
    }
    started_ = true;
    nextSequence_ = packet.sequence + 1;
    rtcbase::H264Decoder::Result r = decoder_.decode(packet.data, packet.size, packet.captureNs, &picture);
    if (r == rtcbase::H264Decoder::kError || r == rtcbase::H264Decoder::kWaitingForKeyFrame) {
      if (r == rtcbase::H264Decoder::kError) {
        ZMT_LOG(rtcbase::LS_WARNING) << "VideoReceiver: access unit " << packet.sequence << " of node "
                                     << packet.node << " stream " << packet.stream << " does not decode";
      }
      askKeyFrame();
      return;
    }
    if (r != rtcbase::H264Decoder::kDecoded || !picture) return;
    stats_.setSize(static_cast<int>(picture->GetWidth()), static_cast<int>(picture->GetHeight()));
  }
  tee_->OnFrame(std::shared_ptr<const rtcbase::I420Buffer>(std::move(picture)));
}

}  // namespace rtcimp
