#pragma once
// Helpers of the media tests: collectors of frames and PCM, colour and tone
// measurement, temporary files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "capture/mediapipe.h"
#include "render/pngwriter.h"
#include "wait.h"
#include "waitlimits.h"
#include "zmtbase/devicehooks.h"
#include "zmtbase/videorender.h"
#include "zmtbase/devicemanager.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/streamsession.h"

namespace mediatest {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The colour at (x, y) of an I420 picture (BT.601 limited range).
inline Rgb PixelAt(const qorin::zmt::IVideoFrame& f, int x, int y) {
  const double Y = f.GetYPlane()[y * f.GetYPitch() + x] - 16.0;
  const double U = f.GetUPlane()[(y / 2) * f.GetUPitch() + x / 2] - 128.0;
  const double V = f.GetVPlane()[(y / 2) * f.GetVPitch() + x / 2] - 128.0;
  auto clamp = [](double v) { return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, v)))); };
  return {clamp(1.164 * Y + 1.596 * V), clamp(1.164 * Y - 0.392 * U - 0.813 * V), clamp(1.164 * Y + 2.017 * U)};
}

inline Rgb PixelAt(const std::vector<uint8_t>& rgb, int width, int x, int y) {
  const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
  return {p[0], p[1], p[2]};
}

inline bool Near(const Rgb& c, int r, int g, int b, int tolerance = 40) {
  return std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance && std::abs(c.b - b) <= tolerance;
}

inline std::string ToString(const Rgb& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Amplitude of the frequency in the samples (Goertzel), in sample units.
inline double ToneAmplitude(const std::vector<int16_t>& s, int rate, double freq) {
  if (s.empty()) return 0;
  const double w = 2.0 * M_PI * freq / rate, coeff = 2.0 * std::cos(w);
  double q1 = 0, q2 = 0;
  for (int16_t v : s) {
    double q0 = coeff * q1 - q2 + v;
    q2 = q1;
    q1 = q0;
  }
  double power = q1 * q1 + q2 * q2 - coeff * q1 * q2;
  return 2.0 * std::sqrt(std::max(0.0, power)) / s.size();
}

// The tone's amplitude in the fuller blocks of 50 ms (22 cycles of 440 Hz):
// the upper quartile, so that gaps in the playout (late packets on a loaded
// machine) do not move it, while a wrong gain still does.
inline double SteadyToneAmplitude(const std::vector<int16_t>& s, int rate, double hz) {
  const size_t block = static_cast<size_t>(rate / 20);
  std::vector<double> amplitudes;
  for (size_t at = 0; at + block <= s.size(); at += block)
    amplitudes.push_back(ToneAmplitude(std::vector<int16_t>(s.begin() + at, s.begin() + at + block), rate, hz));
  if (amplitudes.empty()) return 0;
  std::sort(amplitudes.begin(), amplitudes.end());
  return amplitudes[amplitudes.size() * 3 / 4];
}

inline int PeakOf(const std::vector<int16_t>& s, size_t from = 0) {
  int peak = 0;
  for (size_t i = from; i < s.size(); ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
  return peak;
}

// Moves a test's manual clock one step at a time (step()) until done() holds,
// at most maxSteps steps, in step with the threads the clock drives: after
// the n-th step since the call it waits, bounded, until caughtUp(n) says
// those threads have done that step, so on a loaded machine the clock does
// not run ahead of them (a microphone and a playout outrun by the clock
// leave gaps and drop blocks). When a step is not caught up in time it adds
// a failure naming the step and what behind() tells, and answers false.
inline bool RunInStep(const std::function<void()>& step, const std::function<bool()>& done,
                      const std::function<bool(uint64_t)>& caughtUp, const std::function<std::string()>& behind,
                      int maxSteps = 300) {
  for (int i = 1; i <= maxSteps && !done(); ++i) {
    step();
    const uint64_t n = static_cast<uint64_t>(i);
    if (!zmttest::waitUntil([&] { return caughtUp(n); })) {
      ADD_FAILURE() << "step " << i << ": " << behind();
      return false;
    }
  }
  return done();
}

struct Png {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgb at(int x, int y) const { return PixelAt(rgb, width, x, y); }
};

// What the render shows now, through a PNG file.
inline Png capture(qorin::zmt::IVideoRender* render, const std::string& path) {
  Png png;
  int rv = render->CaptureImage(path, 0);
  if (rv != 0 || !rtcbase::ReadPng(path, &png.width, &png.height, &png.rgb)) png = Png();
  return png;
}

// Waits until the render has shown a frame of that size.
inline bool rendered(qorin::zmt::IVideoRender* render, int w, int h) {
  return zmttest::waitUntil([&] {
    int rw = 0, rh = 0;
    render->GetSize(rw, rh);
    return rw == w && rh == h;
  });
}

// A render view with one started stream whose render keeps its frames.
class TestRender {
 public:
  TestRender() {
    view_ = rtcimp::IVideoRenderView::CreateVideoRenderView(1, nullptr, false, false);
    render_ = view_->addRenderStream(0, 0, 0.f, 0.f, 1.f, 1.f);
    view_->startRender(0);
    render_->EnableCapture(true);
  }
  ~TestRender() { destroy(); }
  void destroy() {
    if (view_) rtcimp::IVideoRenderView::DestroyVideoRenderView(view_);
    view_ = nullptr;
    render_ = nullptr;
  }
  qorin::zmt::IVideoRender* get() const { return render_; }

 private:
  rtcimp::IVideoRenderView* view_ = nullptr;
  qorin::zmt::IVideoRender* render_ = nullptr;
};

class FrameCollector : public rtcbase::VideoSink {
 public:
  void OnFrame(const rtcbase::VideoFramePtr& frame) override {
    std::lock_guard<std::mutex> g(mu_);
    last_ = frame;
    ++count_;
    stamps_.push_back(frame->GetTimeStamp());
  }
  rtcbase::VideoFramePtr last() const {
    std::lock_guard<std::mutex> g(mu_);
    return last_;
  }
  int count() const {
    std::lock_guard<std::mutex> g(mu_);
    return count_;
  }
  std::vector<int64_t> stamps() const {
    std::lock_guard<std::mutex> g(mu_);
    return stamps_;
  }

 private:
  mutable std::mutex mu_;
  rtcbase::VideoFramePtr last_;
  int count_ = 0;
  std::vector<int64_t> stamps_;
};

// A video sink, or an observer of the source's end, attached to a capture
// source for the attachment's life: taken off on every road out of a test
// (a failed wait included) before it goes, or earlier by detach(). Declare
// it after what it attaches. Taking a sink off waits for a delivery to it
// under way; taking off what the source dropped already is harmless.
template <class SourcePtr>
class Attachment {
 public:
  Attachment(SourcePtr source, rtcbase::VideoSink* sink) : source_(std::move(source)) {
    source_->AddSink(sink);
    detach_ = [this, sink] { source_->RemoveSink(sink); };
  }
  Attachment(SourcePtr source, rtcbase::MediaSource::Observer* observer) : source_(std::move(source)) {
    source_->AddObserver(observer);
    detach_ = [this, observer] { source_->RemoveObserver(observer); };
  }
  ~Attachment() { detach(); }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

  void detach() {
    std::function<void()> undo;
    undo.swap(detach_);
    if (undo) undo();
  }

 private:
  SourcePtr source_;
  std::function<void()> detach_;
};

class PcmCollector : public rtcbase::AudioSink, public rtcimp::SpeakerTap, public rtcimp::IAudioDataListener {
 public:
  void OnAudio(const rtcbase::AudioBlock& block) override {
    add(block.samples.data(), block.samples.size(), block.sampleRate);
  }
  void onSpeakerPcm(int64_t, const int16_t* samples, size_t count) override { add(samples, count, 48000); }
  void onAudioData(int32_t value, int64_t, const void* data, unsigned length) override {
    add(static_cast<const int16_t*>(data), length / 2, value);
  }
  std::vector<int16_t> samples() const {
    std::lock_guard<std::mutex> g(mu_);
    return samples_;
  }
  size_t size() const {
    std::lock_guard<std::mutex> g(mu_);
    return samples_.size();
  }
  int rate() const {
    std::lock_guard<std::mutex> g(mu_);
    return rate_;
  }
  int calls() const {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    samples_.clear();
  }

 private:
  void add(const int16_t* s, size_t n, int rate) {
    std::lock_guard<std::mutex> g(mu_);
    samples_.insert(samples_.end(), s, s + n);
    rate_ = rate;
    ++calls_;
  }
  mutable std::mutex mu_;
  std::vector<int16_t> samples_;
  int rate_ = 0;
  int calls_ = 0;
};

// A picture of one colour in a raw format.
inline std::vector<uint8_t> SolidPicture(uint32_t fourcc, int w, int h, int r, int g, int b) {
  std::vector<uint8_t> out(rtcimp::RawFrameBytes(fourcc, w, h));
  const double Y = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0;
  const double U = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0;
  const double V = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0;
  const size_t ys = static_cast<size_t>(w) * h, cs = static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
  switch (fourcc) {
    case rtcimp::FOURCC_I420:
      if (out.size() < ys + 2 * cs) break;
      std::fill(out.begin(), out.begin() + ys, static_cast<uint8_t>(std::lround(Y)));
      std::fill(out.begin() + ys, out.begin() + ys + cs, static_cast<uint8_t>(std::lround(U)));
      std::fill(out.begin() + ys + cs, out.end(), static_cast<uint8_t>(std::lround(V)));
      break;
    case rtcimp::FOURCC_NV12:
      if (out.size() < ys + 2 * cs) break;
      std::fill(out.begin(), out.begin() + ys, static_cast<uint8_t>(std::lround(Y)));
      for (size_t i = ys; i < out.size(); i += 2) {
        out[i] = static_cast<uint8_t>(std::lround(U));
        out[i + 1] = static_cast<uint8_t>(std::lround(V));
      }
      break;
    case rtcimp::FOURCC_BGRA:
      for (size_t i = 0; i < out.size(); i += 4) out[i] = b, out[i + 1] = g, out[i + 2] = r, out[i + 3] = 255;
      break;
    case rtcimp::FOURCC_RGBA:
      for (size_t i = 0; i < out.size(); i += 4) out[i] = r, out[i + 1] = g, out[i + 2] = b, out[i + 3] = 255;
      break;
  }
  return out;
}

// A sine of freq at amplitude, 16-bit, interleaved over channels.
inline std::vector<int16_t> Sine(int rate, int channels, double freq, double amplitude, int frames) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      out[static_cast<size_t>(i) * channels + c] =
          static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * freq * i / rate)));
  return out;
}

inline void WriteWav(const std::string& path, int rate, int channels, const std::vector<int16_t>& samples) {
  FILE* f = std::fopen(path.c_str(), "wb");
  auto le32 = [f](uint32_t v) { for (int i = 0; i < 4; ++i) std::fputc((v >> (8 * i)) & 0xFF, f); };
  auto le16 = [f](uint16_t v) { std::fputc(v & 0xFF, f), std::fputc(v >> 8, f); };
  uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  std::fwrite("RIFF", 1, 4, f), le32(36 + bytes), std::fwrite("WAVEfmt ", 1, 8, f);
  le32(16), le16(1), le16(static_cast<uint16_t>(channels)), le32(rate), le32(rate * channels * 2);
  le16(static_cast<uint16_t>(channels * 2)), le16(16), std::fwrite("data", 1, 4, f), le32(bytes);
  for (int16_t s : samples) le16(static_cast<uint16_t>(s));
  std::fclose(f);
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zmt_media_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The device list of the environment, restored afterwards.
class DeviceEnv {
 public:
  explicit DeviceEnv(const char* list) {
    if (const char* old = std::getenv("ZMT_VIRTUAL_DEVICES")) old_ = old, hadOld_ = true;
    if (list) {
      setenv("ZMT_VIRTUAL_DEVICES", list, 1);
    } else {
      unsetenv("ZMT_VIRTUAL_DEVICES");
    }
    rtcimp::VirtualDeviceHooks::reset();
  }
  ~DeviceEnv() {
    if (hadOld_) {
      setenv("ZMT_VIRTUAL_DEVICES", old_.c_str(), 1);
    } else {
      unsetenv("ZMT_VIRTUAL_DEVICES");
    }
    rtcimp::VirtualDeviceHooks::reset();
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace mediatest
