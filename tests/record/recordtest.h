#pragma once
// Helpers of the recording tests: a temporary folder, a file's audio as
// ffmpeg decodes it, and a receiver that records packets.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <thread>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder.h"
#include "rtmpserver/flvprobe.h"
#include "zmtbase/recorder.h"

namespace recordtest {

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Removed with its content unless ZMT_KEEP_RECORDINGS is set.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zmt-record-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~TempDir() {
    if (path.empty() || std::getenv("ZMT_KEEP_RECORDINGS")) return;
    nftw(
        path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 8,
        FTW_DEPTH | FTW_PHYS);
  }
  std::string path;
};

// The file's audio decoded by ffmpeg to 48 kHz mono.
inline std::vector<int16_t> DecodedAudio(const std::string& path) { return zmttest::DecodeSound(path, 48000); }

struct Packet {
  bool video = false;
  std::string id;
  std::vector<uint8_t> data;
  int64_t pts = 0;
  int codec = 0;
  bool key = false;
  int a = 0;  // width or sample rate
  int b = 0;  // height or channels
  std::thread::id thread;
};

// Records every packet a recorder hands on, with the thread it came on.
class PacketSink : public rtcbase::RecordPacketSink {
 public:
  void onVideoPacket(const std::string& recorderId, const uint8_t* data, int64_t length, int64_t ptsMs, int codec,
                     bool keyFrame, int width, int height) override {
    Packet p{true, recorderId, std::vector<uint8_t>(data, data + length), ptsMs, codec, keyFrame, width, height,
             std::this_thread::get_id()};
    add(p);
  }
  void onAudioPacket(const std::string& recorderId, const uint8_t* data, int64_t length, int64_t ptsMs, int codec,
                     int sampleRate, int channels) override {
    Packet p{false, recorderId, std::vector<uint8_t>(data, data + length), ptsMs, codec, false, sampleRate, channels,
             std::this_thread::get_id()};
    add(p);
  }
  void add(const Packet& p) {
    if (stopped.load()) afterStop = true;
    packets.add(p);
    if (onPacket) onPacket(p);
  }
  zmttest::Recorder<Packet> packets;
  std::atomic<bool> stopped{false};
  std::atomic<bool> afterStop{false};
  std::function<void(const Packet&)> onPacket;
};

// A recording that ffprobe reads as H.264 at width x height with AAC audio.
inline ::testing::AssertionResult IsH264AtWithAac(const zmttest::ProbeResult& probe, int width, int height) {
  if (!probe.ok) return ::testing::AssertionFailure() << "ffprobe: " << probe.output;
  const zmttest::ProbedStream* v = probe.stream("video");
  const zmttest::ProbedStream* a = probe.stream("audio");
  if (!v || !a) return ::testing::AssertionFailure() << "video and audio wanted: " << probe.output;
  if (v->codecName != "h264" || v->width != width || v->height != height)
    return ::testing::AssertionFailure() << "video " << v->codecName << " " << v->width << "x" << v->height;
  if (a->codecName != "aac") return ::testing::AssertionFailure() << "audio " << a->codecName;
  return ::testing::AssertionSuccess();
}

}  // namespace recordtest
