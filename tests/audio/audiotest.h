#pragma once
// Helpers of the audio tests: recorders of the audio and audio-device
// listeners, an IAudioRender that keeps what it receives, tone measures, and
// the other participant as a child process (audio_peer) with devices of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audiodeviceimp.h"
#include "audio/audioimp.h"
#include "audio/datacb2listener.h"
#include "calllog.h"
#include "childprocess.h"
#include "iaudiodevice.h"
#include "iaudiorender.h"
#include "imaudio.h"
#include "mediatest.h"
#include "room/roomimp.h"
#include "roomharness.h"

namespace audiotest {

using qorin::zmt::AudioInfo;
using qorin::zmt::DeviceStatus;
using qorin::zmt::IAudioDevice;
using qorin::zmt::IMAudio;
using qorin::zmt::Microphone;
using qorin::zmt::Speaker;

// One listener call of IMAudio or IAudioDevice.
struct AudioCall {
  std::string method;
  unsigned int callId = 0;
  int result = 0;
  std::thread::id thread;
  int status = -1;
  std::string id;  // user id or device id
  unsigned int volume = 0;
  AudioInfo info;
};

class AudioListener : public IMAudio::IListener,
                      public IAudioDevice::IListener,
                      public zmttest::CallLog<AudioCall> {
 public:
  void onMicrophoneStatusNotify(DeviceStatus status, const std::string& fromId) override {
    Call c = make("onMicrophoneStatusNotify", 0, 0);
    c.status = status;
    c.id = fromId;
    add(c);
  }
  void onAudioLevelMonitorNotify(const AudioInfo& info) override {
    Call c = make("onAudioLevelMonitorNotify", 0, 0);
    c.info = info;
    add(c);
  }
  void onOpenMicrophoneResult(int result) override { add(make("onOpenMicrophoneResult", 0, result)); }
  void onCloseMicrophoneResult(int result) override { add(make("onCloseMicrophoneResult", 0, result)); }
  void onSubscribeResult(int result, const std::string& userId) override { add(withId("onSubscribeResult", result, userId)); }
  void onUnsubscribeResult(int result, const std::string& userId) override {
    add(withId("onUnsubscribeResult", result, userId));
  }
  void onMicrophonePlugin(const Microphone& m) override { add(withId("onMicrophonePlugin", 0, m.id)); }
  void onMicrophonePlugout(const Microphone& m) override { add(withId("onMicrophonePlugout", 0, m.id)); }
  void onSpeakerPlugin(const Speaker& s) override { add(withId("onSpeakerPlugin", 0, s.id)); }
  void onSpeakerPlugout(const Speaker& s) override { add(withId("onSpeakerPlugout", 0, s.id)); }
  void onMicrophoneVolumeChanged(unsigned int v) override {
    Call c = make("onMicrophoneVolumeChanged", 0, 0);
    c.volume = v;
    add(c);
  }
  void onSpeakerVolumeChanged(unsigned int v) override {
    Call c = make("onSpeakerVolumeChanged", 0, 0);
    c.volume = v;
    add(c);
  }

  // "method status id" of the status notices, in order.
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const Call& c : calls("onMicrophoneStatusNotify")) out.push_back(std::to_string(c.status) + " " + c.id);
    return out;
  }
  // Methods in order, for order checks.
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const Call& c : calls()) out.push_back(c.method);
    return out;
  }

 private:
  static Call withId(const char* method, int result, const std::string& id) {
    Call c = make(method, 0, result);
    c.id = id;
    return c;
  }
};

// An application render: what it was told, every block with its timestamp.
class PcmRender : public qorin::zmt::IAudioRender {
 public:
  struct Block {
    int64_t timestampNs = 0;
    unsigned length = 0;
  };
  void onAudioParam(int sampleRate, int channels) override {
    std::lock_guard<std::mutex> g(mu_);
    params_.push_back({sampleRate, channels});
  }
  void onAudioData(int64_t timestamp, const void* data, unsigned int length) override {
    std::lock_guard<std::mutex> g(mu_);
    blocks_.push_back({timestamp, length});
    const auto* s = static_cast<const int16_t*>(data);
    samples_.insert(samples_.end(), s, s + length / 2);
  }
  std::vector<std::pair<int, int>> params() const {
    std::lock_guard<std::mutex> g(mu_);
    return params_;
  }
  std::vector<Block> blocks() const {
    std::lock_guard<std::mutex> g(mu_);
    return blocks_;
  }
  std::vector<int16_t> samples() const {
    std::lock_guard<std::mutex> g(mu_);
    return samples_;
  }
  size_t sampleCount() const {
    std::lock_guard<std::mutex> g(mu_);
    return samples_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    blocks_.clear();
    samples_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<int, int>> params_;
  std::vector<Block> blocks_;
  std::vector<int16_t> samples_;
};

// Amplitude of -12 dBFS, the level of every virtual microphone's tone.
inline double VirtualToneAmplitude() { return 32767.0 * std::pow(10.0, -12.0 / 20.0); }

inline double Db(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-9)); }

// The strongest frequencies (whole Hz, local maxima of a Goertzel scan
// from lowHz to highHz) that reach a tenth of the strongest one.
inline std::vector<int> TonePeaks(const std::vector<int16_t>& s, int rate, int lowHz, int highHz) {
  std::vector<double> a;
  for (int f = lowHz; f <= highHz; ++f) a.push_back(mediatest::ToneAmplitude(s, rate, f));
  const double top = a.empty() ? 0 : *std::max_element(a.begin(), a.end());
  std::vector<int> peaks;
  for (size_t i = 1; i + 1 < a.size(); ++i)
    if (a[i] >= a[i - 1] && a[i] > a[i + 1] && a[i] >= top / 10) peaks.push_back(lowHz + static_cast<int>(i));
  return peaks;
}

inline bool HasPeakNear(const std::vector<int>& peaks, int hz, int tolerance = 2) {
  for (int p : peaks)
    if (std::abs(p - hz) <= tolerance) return true;
  return false;
}

// The last n samples (all when fewer).
inline std::vector<int16_t> Tail(const std::vector<int16_t>& s, size_t n) {
  return std::vector<int16_t>(s.end() - static_cast<long>(std::min(n, s.size())), s.end());
}

#ifdef AUDIO_PEER_PROGRAM
// The other participant in a process of its own. Every line it printed is
// kept; waits look from a given line on.
class Peer {
 public:
  // devices: its ZMT_VIRTUAL_DEVICES. A failure says which step failed.
  ::testing::AssertionResult start(zmttest::RoomHarness& h, const std::string& room, const std::string& user,
                                   const std::string& devices) {
    user_ = user;
    if (!child_.start({"/usr/bin/env", "ZMT_VIRTUAL_DEVICES=" + devices, AUDIO_PEER_PROGRAM, "--service",
                       h.service.url(), "--room", room, "--user", user, "--key", zmttest::RoomHarness::kAccessKey,
                       "--secret", zmttest::RoomHarness::kSecretKey}))
      return ::testing::AssertionFailure() << "the peer did not start";
    // From its start: its engine's init and its join within the SDK's limits.
    if (waitFor("joined 0", 0, zmttest::kProgramJoinMs) < 0) return ::testing::AssertionFailure() << failure();
    return ::testing::AssertionSuccess();
  }
  // The index of the first line from `from` on that holds text, waiting for it
  // up to timeoutMs (a plain build's); -1 when none came (failure() says so).
  int waitFor(const std::string& text, size_t from = 0, int timeoutMs = 10000) {
    const auto deadline = zmttest::ChildDeadline(timeoutMs);
    for (size_t i = from;; ++i) {
      while (i >= lines_.size()) {
        std::string line;
        if (!child_.readLineBefore(&line, deadline)) {
          child_.fail(user_ + " wrote no line holding \"" + text + "\" within " + zmttest::WaitedText(timeoutMs));
          return -1;
        }
        lines_.push_back(line);
      }
      if (lines_[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
  }
  // The last failed wait, with the peer's last lines.
  std::string failure() const { return child_.failure(); }
  // Sends a command and answers its result (-1 without an answer).
  int run(const std::string& command) {
    const size_t mark = lines_.size();
    if (!child_.writeLine(command)) return -1;
    const std::string verb = command.substr(0, command.find(' '));
    const int at = waitFor("ok " + verb + " ", mark);
    if (at < 0) return -1;
    return std::stoi(lines_[at].substr(lines_[at].rfind(' ') + 1));
  }
  size_t mark() const { return lines_.size(); }
  const std::vector<std::string>& lines() const { return lines_; }
  const std::string& user() const { return user_; }
  // Leaves and ends; its exit status.
  int stop() {
    run("leave");
    waitFor("left", 0, 10000);
    return child_.wait(10000);
  }

 private:
  zmttest::ChildProcess child_;
  std::string user_;
  std::vector<std::string> lines_;
};

#endif  // AUDIO_PEER_PROGRAM

}  // namespace audiotest
