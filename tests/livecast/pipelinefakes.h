#pragma once
// Stand-ins behind the pipeline's interfaces: a video encoder that makes
// pictures of a chosen size, a pusher that records what it is given, and an
// owner that records the pipeline's reports.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "livecast/medialivecast.h"
#include "recorder.h"
#include "zmtbase/videoencoder.h"
#include "zmtbase/videoframe.h"

namespace livecasttest {

// A gate a stand-in waits at while it is closed.
class Gate {
 public:
  void close() {
    std::lock_guard<std::mutex> g(m_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard<std::mutex> g(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> lk(m_);
    ++waiting_;
    cv_.wait(lk, [this] { return open_; });
    --waiting_;
  }
  int waiting() const {
    std::lock_guard<std::mutex> g(m_);
    return waiting_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool open_ = true;
  int waiting_ = 0;
};

// What the stand-in encoder was asked to do.
struct EncoderCall {
  std::string what;  // "init", "encode", "refused" (a frame of another size), "deleted"
  int width = 0;
  int height = 0;
  bool key = false;
  std::thread::id thread;
};

// Shared settings and record of every stand-in encoder one test makes.
struct EncoderScript {
  zmttest::Recorder<EncoderCall> calls;
  // Bytes of each encoded picture, start code included.
  std::atomic<int> pictureBytes{512};
  // Parameter sets before each key picture, as the real encoder sends them.
  std::atomic<int> spsBytes{10};
  std::atomic<int> ppsBytes{4};
  // InitEncode fails for this width.
  std::atomic<int> failWidth{-1};
  Gate encodeGate;

  size_t count(const std::string& what) const {
    return calls.count([&](const EncoderCall& c) { return c.what == what; });
  }
  std::vector<EncoderCall> of(const std::string& what) const {
    return calls.where([&](const EncoderCall& c) { return c.what == what; });
  }
};

// Pictures of one slice unit each, type 5 for a key picture (after an SPS
// and a PPS), 1 otherwise. A frame of another size than the configured one is
// refused, as the real encoder does.
class StubVideoEncoder : public rtcbase::VideoEncoder {
 public:
  explicit StubVideoEncoder(EncoderScript* script) : script_(script) {}
  ~StubVideoEncoder() override { note("deleted", 0, 0, false); }

  int InitEncode(const rtcbase::VideoCodec* s, int, size_t) override {
    note("init", s->width, s->height, false);
    if (s->width == script_->failWidth.load()) return rtcbase::kVideoEncoderError;
    width_ = s->width;
    height_ = s->height;
    return 0;
  }
  int RegisterEncodeCompleteCallback(rtcbase::EncodedImageCallback* cb) override {
    callback_ = cb;
    return 0;
  }
  int Encode(const qorin::zmt::IVideoFrame& frame, bool keyFrame) override {
    script_->encodeGate.pass();
    const bool key = keyFrame || first_;
    first_ = false;
    const int w = static_cast<int>(frame.GetWidth()), h = static_cast<int>(frame.GetHeight());
    if (w != width_ || h != height_) {
      note("refused", w, h, key);
      return rtcbase::kVideoEncoderBadParameter;
    }
    std::vector<uint8_t> buf;
    rtcbase::FragmentationHeader frag;
    auto unit = [&](uint8_t header, int bytes) {
      buf.insert(buf.end(), {0, 0, 0, 1});
      frag.fragmentationOffset.push_back(buf.size());
      frag.fragmentationLength.push_back(static_cast<size_t>(bytes) - 4);
      buf.push_back(header);
      buf.insert(buf.end(), static_cast<size_t>(bytes) - 5, 0x5A);
    };
    if (key) {
      unit(0x67, script_->spsBytes.load() + 4);
      unit(0x68, script_->ppsBytes.load() + 4);
    }
    unit(key ? 0x65 : 0x41, script_->pictureBytes.load());
    rtcbase::EncodedImage image;
    image.buffer = buf.data();
    image.length = buf.size();
    image.width = width_;
    image.height = height_;
    image.frameType = key ? rtcbase::kKeyFrame : rtcbase::kDeltaFrame;
    if (callback_) callback_->Encoded(image, nullptr, &frag);
    // Noted once the output has been handed on.
    note("encode", w, h, key);
    return 0;
  }
  int SetRates(uint32_t, uint32_t) override { return 0; }
  int Release() override { return 0; }

 private:
  void note(const char* what, int w, int h, bool key) {
    script_->calls.add({what, w, h, key, std::this_thread::get_id()});
  }
  EncoderScript* script_;
  rtcbase::EncodedImageCallback* callback_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool first_ = true;
};

// One message the stand-in pusher was given.
struct PushedPacket {
  std::string what;  // "spspps", "video", "audio", "connect", "disconnect"
  int64_t timestamp = 0;
  std::vector<uint8_t> data;
  bool key = false;
  std::thread::id thread;
};

// The record and the scripted connection results of the pushers a test makes.
struct PusherScript {
  zmttest::Recorder<PushedPacket> packets;
  std::mutex mutex;
  std::deque<int> connectResults;  // taken in order; 0 once empty
  Gate connectGate;
  std::atomic<int> created{0};

  void failNextConnects(int n, int code = 1001) {
    std::lock_guard<std::mutex> g(mutex);
    for (int i = 0; i < n; ++i) connectResults.push_back(code);
  }
  int nextConnectResult() {
    std::lock_guard<std::mutex> g(mutex);
    if (connectResults.empty()) return 0;
    int rv = connectResults.front();
    connectResults.pop_front();
    return rv;
  }
  std::vector<PushedPacket> of(const std::string& what) const {
    return packets.where([&](const PushedPacket& p) { return p.what == what; });
  }
  size_t count(const std::string& what) const {
    return packets.count([&](const PushedPacket& p) { return p.what == what; });
  }
  bool waitFor(const std::string& what, size_t n, int timeoutMs = 5000) const {
    return packets.waitCount(n, [&](const PushedPacket& p) { return p.what == what; }, timeoutMs);
  }
};

class StubPusher : public rtcimp::IRtmpPusher {
 public:
  explicit StubPusher(PusherScript* script) : script_(script) { script_->created.fetch_add(1); }

  int connectUrl(const std::string) override {
    script_->connectGate.pass();
    const int rv = script_->nextConnectResult();
    add("connect", rv, nullptr, 0, false);
    return rv;
  }
  int disconnect() override {
    add("disconnect", 0, nullptr, 0, false);
    return 0;
  }
  int send264spspps(int64_t ts, const uint8_t* sps, int spsLen, const uint8_t*, int ppsLen) override {
    add("spspps", ts, sps, spsLen + ppsLen > 0 ? spsLen : 0, true);
    return 0;
  }
  int send264Frame(int64_t ts, const uint8_t* data, int length, bool key) override {
    add("video", ts, data, length, key);
    return 0;
  }
  int sendAacFrame(int64_t ts, const uint8_t* data, int length) override {
    add("audio", ts, data, length, false);
    return 0;
  }
  int sendAacRawFrame(int64_t ts, const uint8_t* data, int length) override {
    add("audio", ts, data, length, false);
    return 0;
  }
  int setBitrateListener(rtcimp::IBitrateListener*) override { return 0; }

 private:
  void add(const char* what, int64_t ts, const uint8_t* data, int length, bool key) {
    PushedPacket p;
    p.what = what;
    p.timestamp = ts;
    if (data && length > 0) p.data.assign(data, data + length);
    p.key = key;
    p.thread = std::this_thread::get_id();
    script_->packets.add(p);
  }
  PusherScript* script_;
};

// One report of the pipeline to its owner.
struct OwnerReport {
  std::string what;  // "stats", "error", "recovered", "ended"
  int a = 0;
  int b = 0;
  std::thread::id thread;
};

class RecordingOwner : public rtcimp::MediaLivecast::Owner {
 public:
  void onPipelineStats(int fps, int kbps) override { reports.add({"stats", fps, kbps, std::this_thread::get_id()}); }
  void onPipelineError(int code) override {
    reports.add({"error", code, 0, std::this_thread::get_id()});
    if (onError) onError();
  }
  void onPipelineRecovered() override { reports.add({"recovered", 0, 0, std::this_thread::get_id()}); }
  void onPipelineEnded(int code) override { reports.add({"ended", code, 0, std::this_thread::get_id()}); }

  size_t count(const std::string& what) const {
    return reports.count([&](const OwnerReport& r) { return r.what == what; });
  }
  std::vector<OwnerReport> of(const std::string& what) const {
    return reports.where([&](const OwnerReport& r) { return r.what == what; });
  }
  bool waitFor(const std::string& what, size_t n, int timeoutMs = 5000) const {
    return reports.waitCount(n, [&](const OwnerReport& r) { return r.what == what; }, timeoutMs);
  }

  zmttest::Recorder<OwnerReport> reports;
  // Runs on the encode thread inside onPipelineError.
  std::function<void()> onError;
};

// The pipeline with stand-in encoder and pusher.
struct PipelineRig {
  EncoderScript encoder;
  PusherScript pusher;
  RecordingOwner owner;
  rtcimp::MediaLivecast pipeline;

  PipelineRig()
      : pipeline(&owner, rtcimp::MediaLivecast::Factories{
                             [this](bool) -> rtcbase::VideoEncoder* { return new StubVideoEncoder(&encoder); },
                             [this](rtcimp::IRtmpPusher::Listener*) -> rtcimp::IRtmpPusher* {
                               return new StubPusher(&pusher);
                             }}) {}

  static rtcimp::MediaEncParams params(int width, int height, int rate = 44100, int channels = 1) {
    rtcimp::MediaEncParams p;
    p.video = qorin::zmt::CameraCapability(width, height, 25);
    p.audio = {channels, rate, 96000};
    return p;
  }

  int start(int rate = 44100, int channels = 1, int width = 320, int height = 180) {
    return pipeline.init("rtmp://127.0.0.1:1935/live/key-123", params(width, height, rate, channels), false);
  }

  // Hands one picture of that size to the pipeline and waits until the
  // encoder has taken it.
  bool frame(int width, int height, int64_t ptsNs = 0) {
    rtcbase::I420Buffer f(width, height);
    f.SetTimeStamp(ptsNs);
    auto taken = [](const EncoderCall& c) { return c.what == "encode" || c.what == "refused"; };
    const size_t before = encoder.calls.count(taken);
    pipeline.RenderFrame(&f);
    return encoder.calls.waitCount(before + 1, taken);
  }
};

}  // namespace livecasttest
