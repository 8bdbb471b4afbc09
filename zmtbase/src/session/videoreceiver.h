#pragma once
// One subscribed video stream: each access unit decoded by libavcodec into an
// I420 picture stamped with its capture time, handed to the stream's tee
// (renders and the mixer hang off it). After a decoding error, or when the
// first access unit is no key frame, pictures wait for a key frame and one is
// asked for (at most once per 500 ms).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "capture/mediapipe.h"
#include "codec/h264decoder.h"
#include "netstreamstats.h"

namespace rtcimp {

struct MediaPacket;

class VideoReceiver {
 public:
  using KeyRequest = std::function<void()>;
  static constexpr int64_t kKeyRequestGapMs = 500;

  VideoReceiver(std::shared_ptr<rtcbase::VideoTee> tee, KeyRequest askKey);

  // On the transport's thread.
  void onPacket(const MediaPacket& packet);
  NetStreamStats::Snapshot stats() const { return stats_.snapshot(); }
  uint64_t decodeErrors() const;

 private:
  void askKeyFrame();

  const std::shared_ptr<rtcbase::VideoTee> tee_;
  const KeyRequest askKey_;
  mutable std::mutex mu_;
  rtcbase::H264Decoder decoder_;
  bool started_ = false;
  uint32_t nextSequence_ = 0;
  int64_t lastKeyRequestMs_ = INT64_MIN / 2;
  NetStreamStats stats_;
};

}  // namespace rtcimp
