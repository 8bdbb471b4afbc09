#pragma once
// Drives MediaEncImp -> RtmpPusher with timestamps of a synthetic timeline.
#include <atomic>
#include <cstdint>

#include "livecast/mediaencimp.h"
#include "livecast/rtmppusher.h"
#include "synthetic.h"
#include "wait.h"

namespace livecasttest {

class ChainHarness : public rtcimp::IMediaEncListener {
 public:
  ChainHarness(rtcimp::RtmpPusher* pusher, int fps, int sampleRate)
      : pusher_(pusher), fps_(fps), rate_(sampleRate) {}

  void onEncodedSpsPps(const uint8_t* sps, int spsLen, const uint8_t* pps, int ppsLen) override {
    pusher_->send264spspps(videoTs(), sps, spsLen, pps, ppsLen);
  }
  void onEncodedVideo(const uint8_t* data, int length, bool key) override {
    if (!data) return;
    pusher_->send264Frame(videoTs(), data, length, key);
    videoOut_.fetch_add(1);
  }
  void onEncodedAudio(const uint8_t* data, int length) override {
    int64_t ts = audioOut_.load() * 1024 * 1000 / rate_;
    pusher_->sendAacFrame(ts, data, length);
    audioOut_.fetch_add(1);
  }

  // Encodes frames [first, first + count) of the picture and the tone up to the end of
  // the last frame, as fast as the queue drains (it is kept short).
  void feed(rtcimp::MediaEncImp* enc, int width, int height, int first, int count, int channels = 1) {
    rtcbase::I420Buffer frame(width, height);
    for (int n = first; n < first + count; ++n) {
      FillPicture(&frame, n, fps_);
      enc->encodeVideoFrame(&frame);
      int64_t until = static_cast<int64_t>(n + 1) * rate_ / fps_;
      while (samples_ + 1024 <= until) {
        auto pcm = Tone(samples_, 1024, rate_, channels);
        enc->EncodePcm(pcm.data(), static_cast<int>(pcm.size()));
        samples_ += 1024;
      }
      zmttest::waitUntil([this] { return pusher_->queueLength() <= 40; });
    }
  }

  // Waits until every queued packet has been taken and sent.
  bool drain(int timeoutMs = 10000) {
    return zmttest::waitUntil(
        [this] {
          rtcimp::RtmpQueue* q = pusher_->queue();
          return !q || (q->size() == 0 && pusher_->sentPackets() >= q->popCount());
        },
        timeoutMs);
  }

  int videoOut() const { return videoOut_.load(); }
  int audioOut() const { return audioOut_.load(); }

 private:
  int64_t videoTs() const { return static_cast<int64_t>(videoOut_.load()) * 1000 / fps_; }

  rtcimp::RtmpPusher* pusher_;
  int fps_;
  int rate_;
  int64_t samples_ = 0;
  std::atomic<int> videoOut_{0};
  std::atomic<int> audioOut_{0};
};

}  // namespace livecasttest
