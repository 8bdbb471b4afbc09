// audio_bench: figures of the room's audio on loopback against the local
// deployment (the conference service and the room server in this process).
//
//   audio_bench [--bursts N] [--cpu-seconds S]
//
// 1. Mouth to ear: alice's microphone (the injected one, fed in real time
//    in 10 ms blocks) carries a short 1 kHz burst every 200 ms, stamped when
//    its first sample is captured; bob subscribes, and his speaker tap stamps
//    the burst's first loud sample where it plays. Median and 95th percentile
//    over N bursts (default 200), goal <= 60 ms, beside the floor of the same
//    bursts through a bare Opus 20 ms encode, loopback TCP and decode, and the
//    ratio of the two; and the level of bob's jitter buffer (packets waiting,
//    20 ms each) and its target when each burst plays.
// 2. Level reports: process CPU per second while bob listens to four senders
//    (zmt_bot processes with tones of their own), with level reports off and
//    on in turn, three times S seconds each (default 10); the medians.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "benchargs.h"
#include "benchdeployment.h"
#include "childprocess.h"
#include "audio/playoutmixer.h"
#include "codec/opuscodec.h"
#include "confservice/confservice.h"
#include "imaudio.h"
#include "initlistener.h"
#include "iroom.h"
#include "izmtengine.h"
#include "roomserver/roomserver.h"
#include "zmtbase/devicehooks.h"
#include "zmtbase/devicemanager.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/rttime.h"
#include "zmtbase/zmtbase.h"

namespace {

using qorin::zmt::IMAudio;
using qorin::zmt::IRoom;
using Clock = std::chrono::steady_clock;
using benchdeploy::Deployment;
using benchdeploy::pumpUntil;

constexpr int kRate = 48000;
constexpr int kBlock = 480;          // 10 ms, as a device delivers it
constexpr int kBurstEvery = 20;      // blocks: 200 ms
constexpr int kBurstSamples = 960;   // 20 ms of 1 kHz
constexpr int kBurstAmplitude = 16000;
constexpr int kLoud = 4000;          // a sample above this is the burst
constexpr double kGoalMs = 60.0;

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Samples of the burst signal: a 1 kHz burst at the start of every burst period.
int16_t SignalAt(int64_t sample) {
  const int64_t period = static_cast<int64_t>(kBurstEvery) * kBlock;
  const int64_t at = sample % period;
  if (at >= kBurstSamples) return 0;
  return static_cast<int16_t>(kBurstAmplitude * std::sin(2 * M_PI * 1000.0 * static_cast<double>(at) / kRate));
}

// The first loud sample after at least 60 ms of quiet, per call of feed.
class OnsetDetector {
 public:
  // Onsets found in samples, the first one stamped startNs.
  void feed(int64_t startNs, const int16_t* samples, size_t count, std::vector<int64_t>* onsets) {
    for (size_t i = 0; i < count; ++i) {
      if (std::abs(static_cast<int>(samples[i])) > kLoud) {
        if (quiet_ >= kRate * 60 / 1000) onsets->push_back(startNs + static_cast<int64_t>(i) * 1000000000LL / kRate);
        quiet_ = 0;
      } else {
        ++quiet_;
      }
    }
  }

 private:
  int64_t quiet_ = kRate;  // the stream starts quiet
};

class EarTap : public rtcimp::SpeakerTap {
 public:
  void onSpeakerPcm(int64_t timestampNs, const int16_t* samples, size_t count) override {
    std::vector<int64_t> found;
    detector_.feed(timestampNs, samples, count, &found);
    if (found.empty()) return;
    // The speaker is fed on the mixer's thread right after its step.
    const rtcbase::PlayoutMixer::BufferLevel level = rtcbase::PlayoutMixer::LastBufferLevel();
    std::lock_guard<std::mutex> g(mu_);
    onsets_.insert(onsets_.end(), found.begin(), found.end());
    for (size_t i = 0; i < found.size(); ++i) {
      levels_.push_back(static_cast<double>(level.packets));
      targets_.push_back(static_cast<double>(level.target));
    }
  }
  std::vector<int64_t> onsets() {
    std::lock_guard<std::mutex> g(mu_);
    return onsets_;
  }
  // The jitter buffer's level and target at each onset.
  std::vector<double> levels() {
    std::lock_guard<std::mutex> g(mu_);
    return levels_;
  }
  std::vector<double> targets() {
    std::lock_guard<std::mutex> g(mu_);
    return targets_;
  }

 private:
  OnsetDetector detector_;
  std::mutex mu_;
  std::vector<int64_t> onsets_;
  std::vector<double> levels_;
  std::vector<double> targets_;
};

// Each onset against the latest burst captured before it.
std::vector<double> Latencies(const std::vector<int64_t>& captured, const std::vector<int64_t>& heard) {
  std::vector<double> out;
  size_t c = 0;
  for (int64_t ear : heard) {
    while (c + 1 < captured.size() && captured[c + 1] <= ear) ++c;
    if (c < captured.size() && captured[c] <= ear) out.push_back(static_cast<double>(ear - captured[c]) / 1e6);
  }
  return out;
}

// A joined room with an audio listener that keeps the last results.
struct Member : IRoom::IListener, IMAudio::IListener {
  Member(const std::string& user) {
    room = IRoom::obtain("audio", user);
    room->setListener(this);
    audio = IMAudio::getAudio(room);
    audio->setListener(this);
    ok = room->join(qorin::zmt::User(user, user), "", nullptr) == 0 && pumpUntil([&] { return joined >= 0; }) &&
         joined == 0;
  }
  ~Member() {
    room->leave(0);
    room->release();
  }
  bool open() {
    opened = -1;
    return audio->openMicrophone() == 0 && pumpUntil([&] { return opened >= 0; }) && opened == 0;
  }
  // Subscribes once the user's microphone is known as open (1011 until then).
  bool hear(const std::string& user) {
    subscribed = -1;
    bool asked = pumpUntil([&] { return audio->subscribe(user) == 0; });
    return asked && pumpUntil([&] { return subscribed >= 0; }) && subscribed == 0;
  }
  void onJoinResult(int result) override { joined = result; }
  void onLeaveIndication(int, const std::string&) override {}
  void onPublicData(const char*, uint32_t, const std::string&) override {}
  void onPrivateData(const char*, uint32_t, const std::string&) override {}
  void onAppDataNotify(const std::string&, const std::string&) override {}
  void onRoomStatusNotify(qorin::zmt::RoomStatus) override {}
  void onConnectionStatus(qorin::zmt::ConnectionStatus) override {}
  void onMicrophoneStatusNotify(qorin::zmt::DeviceStatus, const std::string&) override {}
  void onAudioLevelMonitorNotify(const qorin::zmt::AudioInfo&) override { ++levelReports; }
  void onOpenMicrophoneResult(int result) override { opened = result; }
  void onCloseMicrophoneResult(int) override {}
  void onSubscribeResult(int result, const std::string&) override { subscribed = result; }

  IRoom* room = nullptr;
  IMAudio* audio = nullptr;
  int joined = -1;
  int opened = -1;
  int subscribed = -1;
  int levelReports = 0;
  bool ok = false;
};

// ---- 1. mouth to ear, and the floor ----

int MouthToEar(int bursts) {
  setenv("ZMT_VIRTUAL_DEVICES", "mic:Room:tone=440;speaker:Out", 1);
  rtcimp::VirtualDeviceHooks::reset();
  Deployment d;
  if (!d.ok()) {
    std::printf("mouth to ear: the deployment did not start\n");
    return 1;
  }
  rtcimp::FakeAudioCapturer* fake = rtcimp::FakeAudioCapturer::Instance();
  fake->enable(true);
  EarTap ear;
  std::vector<int64_t> captured;
  std::mutex capturedMu;
  int64_t heardCount = 0;
  {
    Member alice("alice");
    Member bob("bob");
    if (!alice.ok || !bob.ok || !alice.open() || !bob.hear("alice")) {
      std::printf("mouth to ear: alice %d, bob %d could not join, open or subscribe\n", alice.ok, bob.ok);
      return 1;
    }
    rtcimp::AddSpeakerTap(&ear);
    std::atomic<bool> stop{false};
    // The microphone: a block every 10 ms of real time, stamped when its last
    // sample is captured.
    std::thread feeder([&] {
      std::vector<int16_t> block(kBlock);
      int64_t sample = 0;
      auto next = Clock::now();
      while (!stop.load()) {
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
        const int64_t endNs = CRtTimeValue::TimeNanos();
        for (int i = 0; i < kBlock; ++i) block[i] = SignalAt(sample + i);
        if (sample % (static_cast<int64_t>(kBurstEvery) * kBlock) == 0) {
          std::lock_guard<std::mutex> g(capturedMu);
          captured.push_back(endNs - static_cast<int64_t>(kBlock) * 1000000000LL / kRate);
        }
        fake->inputCapturedFrame(endNs, kRate, 1, reinterpret_cast<const uint8_t*>(block.data()),
                                 static_cast<uint32_t>(block.size() * 2));
        sample += kBlock;
      }
    });
    // A second to settle, then the bursts to measure.
    const auto warm = Clock::now() + std::chrono::seconds(1);
    pumpUntil([&] { return Clock::now() >= warm; }, 2000);
    const size_t skip = ear.onsets().size();
    pumpUntil([&] { return ear.onsets().size() >= skip + static_cast<size_t>(bursts); },
              bursts * 200 * 3 + 10000);
    stop = true;
    feeder.join();
    rtcimp::RemoveSpeakerTap(&ear);
    std::vector<int64_t> heard = ear.onsets();
    heard.erase(heard.begin(), heard.begin() + static_cast<long>(std::min(skip, heard.size())));
    std::vector<double> levels = ear.levels(), targets = ear.targets();
    levels.erase(levels.begin(), levels.begin() + static_cast<long>(std::min(skip, levels.size())));
    targets.erase(targets.begin(), targets.begin() + static_cast<long>(std::min(skip, targets.size())));
    heardCount = static_cast<int64_t>(heard.size());
    std::lock_guard<std::mutex> g(capturedMu);
    const std::vector<double> sdk = Latencies(captured, heard);
    fake->enable(false);

    // The floor: the same signal in 20 ms Opus frames over loopback TCP.
    std::vector<double> floor;
    {
      int listener = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof(addr);
      bind(listener, reinterpret_cast<sockaddr*>(&addr), len);
      listen(listener, 1);
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
      int sender = socket(AF_INET, SOCK_STREAM, 0);
      connect(sender, reinterpret_cast<sockaddr*>(&addr), len);
      int receiver = accept(listener, nullptr, nullptr);
      const int one = 1;
      setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      auto encoder = rtcbase::OpusAudioEncoder::Create();
      auto decoder = rtcbase::OpusAudioDecoder::Create();
      std::vector<int64_t> onsets;
      std::thread reader([&] {
        OnsetDetector detector;
        uint8_t packet[rtcbase::kOpusMaxPacketBytes];
        int16_t pcm[rtcbase::kOpusFrameSamples];
        for (;;) {
          uint16_t size = 0;
          if (recv(receiver, &size, 2, MSG_WAITALL) != 2 || size == 0) break;
          if (recv(receiver, packet, size, MSG_WAITALL) != size) break;
          const int n = decoder->decode(packet, size, pcm);
          // Played at once: the frame's first sample plays now.
          if (n > 0) detector.feed(CRtTimeValue::TimeNanos(), pcm, static_cast<size_t>(n), &onsets);
        }
      });
      // As fast as it goes; each frame stamped as if its last sample had just
      // been captured, so the framing wait is counted.
      std::vector<int64_t> floorCaptured;
      int16_t frame[rtcbase::kOpusFrameSamples];
      uint8_t packet[rtcbase::kOpusMaxPacketBytes + 2];
      const int64_t frames = static_cast<int64_t>(bursts + 2) * kBurstEvery * kBlock / rtcbase::kOpusFrameSamples;
      for (int64_t f = 0; f < frames; ++f) {
        const int64_t first = f * rtcbase::kOpusFrameSamples;
        for (int i = 0; i < rtcbase::kOpusFrameSamples; ++i) frame[i] = SignalAt(first + i);
        const int64_t endNs = CRtTimeValue::TimeNanos();
        if (first % (static_cast<int64_t>(kBurstEvery) * kBlock) == 0)
          floorCaptured.push_back(endNs - static_cast<int64_t>(rtcbase::kOpusFrameSamples) * 1000000000LL / kRate);
        const int size = encoder->encode(frame, packet + 2, rtcbase::kOpusMaxPacketBytes);
        if (size <= 0) break;
        const uint16_t size16 = static_cast<uint16_t>(size);
        std::memcpy(packet, &size16, 2);
        send(sender, packet, static_cast<size_t>(size) + 2, 0);
        // Paced by the reader: the next frame waits for this one to arrive.
        const auto until = Clock::now() + std::chrono::milliseconds(2);
        while (Clock::now() < until) std::this_thread::yield();
      }
      const uint16_t zero = 0;
      send(sender, &zero, 2, 0);
      reader.join();
      close(sender);
      close(receiver);
      close(listener);
      // A burst's frame is stamped from its first sample: the framing wait
      // counts. Nothing is lost here: the n-th onset is the n-th burst's.
      for (size_t i = 0; i < std::min(floorCaptured.size(), onsets.size()); ++i)
        floor.push_back(static_cast<double>(onsets[i] - floorCaptured[i]) / 1e6);
    }

    const double median = quantile(sdk, 0.5);
    const double p95 = quantile(sdk, 0.95);
    const double floorMedian = quantile(floor, 0.5);
    std::printf("mouth to ear: %zu of %lld bursts heard, median %.1f ms, p95 %.1f ms (goal: median <= %.0f ms: %s)\n",
                sdk.size(), static_cast<long long>(heardCount), median, p95, kGoalMs, median <= kGoalMs ? "met" : "MISSED");
    std::printf("jitter buffer as the bursts play: level median %.0f, p95 %.0f, max %.0f packets of 20 ms; "
                "target median %.0f, max %.0f\n",
                quantile(levels, 0.5), quantile(levels, 0.95), quantile(levels, 1.0), quantile(targets, 0.5),
                quantile(targets, 1.0));
    std::printf("floor (Opus 20 ms encode, loopback TCP, decode): median %.1f ms, p95 %.1f ms over %zu bursts\n",
                floorMedian, quantile(floor, 0.95), floor.size());
    std::printf("ratio to the floor: median %.2f, p95 %.2f\n", floorMedian > 0 ? median / floorMedian : 0.0,
                quantile(floor, 0.95) > 0 ? p95 / quantile(floor, 0.95) : 0.0);
    if (static_cast<int>(sdk.size()) < bursts) return 1;
  }
  return 0;
}

// ---- 2. level reports ----

int LevelReports(int seconds) {
  setenv("ZMT_VIRTUAL_DEVICES", "speaker:Out", 1);
  rtcimp::VirtualDeviceHooks::reset();
  Deployment d;
  if (!d.ok()) {
    std::printf("level reports: the deployment did not start\n");
    return 1;
  }
  std::vector<std::unique_ptr<zmttest::ChildProcess>> senders;
  const char* tones[] = {"440", "550", "660", "770"};
  for (int i = 0; i < 4; ++i) {
    senders.push_back(std::make_unique<zmttest::ChildProcess>());
    const std::string user = "sender" + std::to_string(i);
    if (!senders.back()->start({ZMT_BOT_PROGRAM, "--service", d.service().url(), "--room", "audio", "--user", user,
                                "--key", Deployment::kAccessKey, "--secret", Deployment::kSecretKey, "--mic",
                                "--tone", tones[i]}) ||
        !senders.back()->waitForLine("mic-open 0", 15000)) {
      std::printf("level reports: sender %d did not open its microphone\n", i);
      return 1;
    }
  }
  Member bob("bob");
  if (!bob.ok) return 1;
  for (int i = 0; i < 4; ++i) {
    if (!bob.hear("sender" + std::to_string(i))) {
      std::printf("level reports: bob could not subscribe to sender %d\n", i);
      return 1;
    }
  }
  // Off and on in turn, three times, so that the machine's other load falls on both.
  auto measure = [&](bool levels) {
    if (levels) bob.audio->monitorAudioLevel(); else bob.audio->unmonitorAudioLevel();
    const auto settle = Clock::now() + std::chrono::seconds(1);
    pumpUntil([&] { return Clock::now() >= settle; }, 2000);
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    pumpUntil([&] { return Clock::now() >= end; }, seconds * 1000 + 1000);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return (cpuSeconds() - cpu0) / wall;
  };
  std::printf("level reports: bob hears 4 senders; the process also runs the room server's relay\n");
  std::vector<double> off, on;
  const int reportsBefore = bob.levelReports;
  for (int round = 0; round < 3; ++round) {
    off.push_back(measure(false));
    on.push_back(measure(true));
  }
  const double offMedian = quantile(off, 0.5);
  const double onMedian = quantile(on, 0.5);
  std::printf("level reports off: %.1f ms CPU per second (%.1f %% of a core), median of 3 x %d s\n", offMedian * 1000,
              offMedian * 100, seconds);
  std::printf("level reports on : %.1f ms CPU per second (%.1f %% of a core), %d reports\n", onMedian * 1000,
              onMedian * 100, bob.levelReports - reportsBefore);
  std::printf("level reports cost %.2f ms CPU per second (%+.1f %%)\n", (onMedian - offMedian) * 1000,
              offMedian > 0 ? (onMedian - offMedian) / offMedian * 100 : 0.0);
  for (auto& s : senders) {
    s->writeLine("leave");
    s->wait(10000);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int bursts = 200;
  int seconds = 10;
  static const char kUsage[] =
      "usage: audio_bench [--bursts N (1..100000, default 200)] [--cpu-seconds S (1..3600, default 10)]\n";
  for (int i = 1; i < argc; i += 2) {
    if (benchargs::IsHelp(argv[i])) {
      std::printf("%s", kUsage);
      return 0;
    }
    const std::string flag = argv[i];
    const int value = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
    if (flag == "--bursts" && value >= 1 && value <= 100000) {
      bursts = value;
    } else if (flag == "--cpu-seconds" && value >= 1 && value <= 3600) {
      seconds = value;
    } else {
      return benchargs::Refuse("audio_bench: unknown argument or bad value \"" + flag + "\"", kUsage);
    }
  }
  rtcbase::RtLogMessage::setMinSeverity(rtcbase::LS_ERROR);
  const int latency = MouthToEar(bursts);
  const int levels = LevelReports(seconds);
  return latency != 0 || levels != 0 ? 1 : 0;
}
