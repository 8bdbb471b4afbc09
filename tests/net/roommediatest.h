#pragma once
// The fixture of the net tests: stream sessions of participants
// (tests/support/mediaparticipant.h) through the in-process room server, on
// the manual clock, with a red virtual camera and microphones of 440, 660 and
// 550 Hz; and the steps of publishing and subscribing.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/devicemanagerimp.h"
#include "mainloop.h"
#include "mediaparticipant.h"
#include "recorder.h"
#include "mediatest.h"
#include "roomserver/roomserver.h"
#include "wait.h"
#include "zmtbase/devicemanager.h"
#include "zmtbase/streamsession.h"
#include "zmtbase/testpattern.h"

namespace nettest {

using rtcimp::MediaId;
using zmttest::Participant;
using zmttest::Report;

constexpr const char* kDevices =
    "camera:Red:color=#FF0000;camera:Blue:color=#0000FF;mic:Low:tone=440;mic:High:tone=660;mic:Mid:tone=550";

// Matches a sink report by its name.
inline auto named(const std::string& what) {
  return [what](const Report& r) { return r.what == what; };
}

// What a render was shown: the frame numbers, the last one's capture time and
// the last top-left colour.
class NumberRender : public qorin::zmt::IVideoRender {
 public:
  int SetSize(int, int) override { return 0; }
  void RenderFrame(const qorin::zmt::IVideoFrame* frame) override {
    if (!frame) return;
    numbers_.add(rtcbase::ReadTestPatternNumber(*frame));
    std::lock_guard<std::mutex> g(mu_);
    lastTimestampNs_ = frame->GetTimeStamp();
    corner_ = mediatest::PixelAt(*frame, static_cast<int>(frame->GetWidth()) / 16,
                                 static_cast<int>(frame->GetHeight()) / 16);
    width_ = static_cast<int>(frame->GetWidth());
  }
  std::vector<int> numbers() const { return numbers_.all(); }
  size_t count() const { return numbers_.size(); }
  // The newest number shown (-1 before the first).
  int last() const { return numbers_.lastOr(-1); }
  // The capture time of the newest picture, in ns of the base clock.
  int64_t lastTimestampNs() const {
    std::lock_guard<std::mutex> g(mu_);
    return lastTimestampNs_;
  }
  mediatest::Rgb corner() const {
    std::lock_guard<std::mutex> g(mu_);
    return corner_;
  }
  int width() const {
    std::lock_guard<std::mutex> g(mu_);
    return width_;
  }

 private:
  mutable std::mutex mu_;
  zmttest::Recorder<int> numbers_;
  int64_t lastTimestampNs_ = INT64_MIN;
  mediatest::Rgb corner_;
  int width_ = 0;
};

// The time of the newest step a session's playout has played: a tap on its
// mixed sound, which the playout calls every step with the step's time.
// Like a render, it outlives the session it taps.
class PlayoutSteps : public rtcimp::IAudioDataListener {
 public:
  void onAudioData(int32_t, int64_t timestampNs, const void*, unsigned) override { lastNs_ = timestampNs; }
  // Taps p's playout (at 48 kHz, which needs no resampling).
  ::testing::AssertionResult tap(Participant& p, const std::string& key) {
    const qorin::zmt::AudioCodecInst l16(130, "L16", 48000, 960, 1, 768000);
    const int rv = p.stream->subscribeMixedAudioData(key, this, l16);
    if (rv != 0) return ::testing::AssertionFailure() << "subscribeMixedAudioData: " << rv;
    return ::testing::AssertionSuccess();
  }
  // Whether the playout has played the step of the base clock's time ms.
  bool played(int64_t ms) const { return lastNs_.load() >= ms * 1000000; }

 private:
  std::atomic<int64_t> lastNs_{INT64_MIN};
};

// Each test has a room server of its own on an ephemeral port.
class RoomMediaTest : public ::testing::Test {
 protected:
  RoomMediaTest() : env_(kDevices) { port = server.start(); }
  ~RoomMediaTest() override { server.stop(); }

  // Moves the base clock 20 ms at a time (the cameras, microphones and
  // playouts run on it) until pred holds.
  bool runUntil(const std::function<bool()>& pred, int maxSteps = 400) {
    for (int i = 0; i < maxSteps && !pred(); ++i) {
      clock.advanceMs(20);
      zmttest::waitUntil(pred, 20);
    }
    return pred();
  }
  // Moves the base clock ms on, 20 ms a step, each step given realMsPerStep
  // of real time (20: media crossing the sockets keep pace with the clock).
  void runFor(int ms, int realMsPerStep = 5) {
    for (int i = 0; i < ms / 20; ++i) {
      clock.advanceMs(20);
      zmttest::waitUntil([] { return false; }, realMsPerStep);
    }
  }
  // A stream of the publisher that runInStep keeps up with: its device id
  // and the packets it makes a second.
  struct Paced {
    std::string id;
    int perSecond;
  };
  // Moves the clock ms on, 20 ms a step, in step with the media: after each
  // step, until the publisher has sent what its streams make up to the step
  // before (however slow its capture), every packet it sent has reached the
  // subscriber through the server (the devices named by their ids on both
  // sides) and settled holds (what else has to keep up with the clock: the
  // subscriber's decoding, the playouts). So nothing the clock makes is late,
  // or skipped for being late.
  bool runInStep(Participant& publisher, Participant& subscriber, const std::vector<Paced>& streams, int ms,
                 const std::function<bool()>& settled = nullptr) {
    auto sum = [&](Participant& p, bool sent) {
      int64_t n = 0;
      for (const Paced& st : streams) {
        const qorin::zmt::MediaStats& s = p.stream->getMediaStats(st.id);
        n += sent ? s.packetsSent : s.packetsReceived;
      }
      return n;
    };
    auto counters = [&](Participant& p) { return server.mediaCounters(server.mediaConnectionOf("room1", p.node)); };
    std::vector<int64_t> start;
    for (const Paced& st : streams) start.push_back(publisher.stream->getMediaStats(st.id).packetsSent);
    // What the server sent before the subscriber knew its subscriptions never counts there.
    const int64_t unseen = static_cast<int64_t>(counters(subscriber).mediaOut) - sum(subscriber, false);
    for (int i = 1; i <= ms / 20; ++i) {
      clock.advanceMs(20);
      auto made = [&] {
        for (size_t k = 0; k < streams.size(); ++k) {
          const int64_t due = static_cast<int64_t>(i - 1) * 20 * streams[k].perSecond / 1000;
          if (publisher.stream->getMediaStats(streams[k].id).packetsSent - start[k] < due) return false;
        }
        return true;
      };
      const bool caughtUp = zmttest::waitUntil([&] {
        return made() && static_cast<int64_t>(counters(publisher).mediaIn) == sum(publisher, true) &&
               static_cast<int64_t>(counters(subscriber).mediaOut) - sum(subscriber, false) <= unseen &&
               (!settled || settled());
      });
      if (!caughtUp) {
        ADD_FAILURE() << "step " << i << ": server got " << counters(publisher).mediaIn << " of "
                      << sum(publisher, true) << ", sent on " << counters(subscriber).mediaOut << " of which arrived "
                      << sum(subscriber, false) << (settled && !settled() ? "; not settled" : "");
        return false;
      }
    }
    return true;
  }

  // The microphone the next own microphone publication records.
  static void recordFrom(const std::string& ownId) {
    ASSERT_TRUE(rtcimp::GetDeviceManagerProxy()->setRecordingMicrophone(qorin::zmt::Microphone("t_" + ownId, "")));
  }
  static qorin::zmt::Camera qvgaCamera() {
    qorin::zmt::Camera cam("cam0", "Red");
    EXPECT_EQ(0, cam.publishOptions.setStreamOptions(qorin::zmt::st_main, qorin::zmt::CameraCapability(320, 240, 15),
                                                    qorin::zmt::h264));
    return cam;
  }
  static void publishCamera(Participant& p, const MediaId& cam) {
    ASSERT_EQ(0, p.stream->publishCamera(cam, qvgaCamera()));
    ASSERT_EQ(0, p.sinks.log().waitNth(1, named("pubVideo")).result);
  }
  static void publishMicrophone(Participant& p, const MediaId& mic, const std::string& ownId) {
    recordFrom(ownId);
    ASSERT_EQ(0, p.stream->publishMicrophone(mic));
    ASSERT_EQ(0, p.sinks.log().waitNth(1, named("pubAudio")).result);
  }
  static void subscribe(Participant& p, const MediaId& media) {
    ASSERT_TRUE(zmttest::waitUntil([&] { return p.stream->isPublished(media); }));
    const std::string what = media.kind == 1 ? "subAudio" : "subVideo";
    const size_t before = p.sinks.of(what).size();
    ASSERT_EQ(0, media.kind == 1 ? p.stream->subscribeAudio(media)
                                 : p.stream->subscribeVideo(media, qorin::zmt::st_main));
    ASSERT_EQ(0, p.sinks.log().waitNth(before + 1, named(what)).result);
  }

  zmttest::ManualClockScope clock;
  mediatest::DeviceEnv env_;
  zmtserver::RoomServer server;
  int port = 0;
};

}  // namespace nettest
