#pragma once
// The injected capturers as media sources.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/audioresampler.h"
#include "capture/frameconvert.h"
#include "codec/h264decoder.h"
#include "capture/mediapipe.h"
#include "zmtbase/fakecapturer.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace rtcimp {

using qorin::zmt::CameraCapability;

// Shared: the application's reference (kept in the object from Create to
// Destroy) and the Held references of the SDK's calls and streams.
class FakeVideoCapturerImp : public FakeVideoCapturer,
                             public rtcbase::VideoSource,
                             public std::enable_shared_from_this<FakeVideoCapturerImp> {
 public:
  FakeVideoCapturerImp(Listener* listener, FourCC format, bool isScreen);
  ~FakeVideoCapturerImp() override;

  static FakeVideoCapturerImp* From(FakeVideoCapturer* capturer) {
    return static_cast<FakeVideoCapturerImp*>(capturer);
  }
  // The held capturer as a source (null for null).
  static std::shared_ptr<FakeVideoCapturerImp> HoldSource(FakeVideoCapturer* capturer);

  FourCC format() const override { return format_; }
  bool isScreen() const override { return screen_; }
  bool isRunning() const override { return IsRunning(); }
  uint64_t droppedFrames() const override { return dropped_.load(); }
  int inputCapturedFrame(int64_t timestampNs, FourCC format, int width, int height, const uint8_t* data,
                         uint32_t length, int rotation, bool stampArrival) override;
  int inputEncodedFrame(int64_t timestampNs, const uint8_t* data, uint32_t length, int width, int height,
                        bool keyFrame) override;

  std::string name() const override { return "fake video capturer"; }
  CameraCapability RunningCapability() const override;
  // H.264 as it came in (for a sender that passes it through).
  bool AddEncodedSink(rtcbase::EncodedSink* sink) { return encoded_.add(sink); }
  bool RemoveEncodedSink(rtcbase::EncodedSink* sink) { return encoded_.remove(sink); }
  uint64_t decodeErrors() const;
  // Ends every use (Destroy does this first).
  void EndUses() { NotifyEnded(); }
  // Destroy's part: every use ends, no listener call runs from here on, and
  // the application's reference goes (the object with it when it was the last).
  static void Drop(FakeVideoCapturerImp* imp);
  // For tests: runs just before each call of a capturer's listener, under the
  // lock that Drop waits for; null for none. Process-wide.
  static void setListenerCallHookForTest(std::function<void()> hook);

 protected:
  int OnStart(const CameraCapability& capability) override;
  void OnStop() override;

 private:
  friend class FakeVideoCapturer;  // Create keeps the application's reference
  std::mutex listener_mu_;     // held across a listener call; Drop waits for one under way
  Listener* listener_;         // null once dropped
  std::shared_ptr<FakeVideoCapturerImp> own_;  // the application's reference, until Destroy
  const FourCC format_;
  const bool screen_;
  std::atomic<uint64_t> dropped_{0};
  std::atomic<int> lastWidth_{0};
  std::atomic<int> lastHeight_{0};
  rtcbase::DeliveryList<rtcbase::EncodedSink> encoded_;
  std::mutex convert_mu_;
  rtcbase::Scaler scaler_;
  rtcbase::I420BufferPool pool_;
  mutable std::mutex decode_mu_;
  rtcbase::H264Decoder decoder_;
};

class FakeAudioCapturerImp : public FakeAudioCapturer, public rtcbase::AudioSource {
 public:
  FakeAudioCapturerImp();
  ~FakeAudioCapturerImp() override;

  static FakeAudioCapturerImp* Current();

  int enable(bool enable) override;
  bool isEnabled() const override { return enabled_.load(); }
  bool isRunning() const override;
  int inputCapturedFrame(int64_t timestampNs, int sampleRate, int channels, const uint8_t* data,
                         uint32_t length) override;
  int inputAACFrame(int64_t timestampNs, int sampleRate, int channels, const uint8_t* data, uint32_t length,
                    int hasAdts) override;

  std::string name() const override { return "fake_audio_device"; }
  uint64_t droppedBlocks() const { return dropped_.load(); }
  void EndUses() { NotifyEnded(); }

 protected:
  int OnStart(const CameraCapability&) override { return 0; }
  void OnStop() override {}

 private:
  friend class FakeAudioCapturer;
  // 48 kHz mono samples starting at startNs, cut into 10 ms blocks (under mu_).
  std::vector<rtcbase::AudioBlock> push(int64_t startNs, const std::vector<int16_t>& pcm);
  void deliverAll(const std::vector<rtcbase::AudioBlock>& blocks);
  // Notes the feed; false (the input dropped and counted) while disabled.
  bool admit();
  bool openAac(int sampleRate, int channels, bool adts);

  std::atomic<bool> enabled_{false};
  std::atomic<int64_t> lastFeedNs_{INT64_MIN / 2};
  std::atomic<uint64_t> dropped_{0};
  std::mutex mu_;
  rtcbase::AudioResampler resampler_;
  std::vector<int16_t> pending_;
  int64_t pendingStartNs_ = 0;
  AVCodecContext* aac_ = nullptr;
  AVFrame* aacFrame_ = nullptr;
  AVPacket* aacPacket_ = nullptr;
  int aacRate_ = 0;
  int aacChannels_ = 0;
  bool aacAdts_ = false;
};

}  // namespace rtcimp
