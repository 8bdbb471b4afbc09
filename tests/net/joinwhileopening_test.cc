// A new process joins a meeting whose three cameras are on, within moments
// of their key frames, so that the room server sends each of its
// subscriptions the run it keeps for new subscribers (a key frame and the
// frames after it) at once; meanwhile the process's libavcodec opens slowly
// (held, then let go) or never (held for good). The publishers are stream
// sessions of this process too: they encode with x264 and need no libavcodec.
//
// What must hold: the joiner loses no unit of any camera (no stream had to
// drop one for a bound the others or the library's loading filled), asks
// for no key frame (the server counts the requests that come from its
// connection), and once its decoder exists shows every camera's pictures
// with consecutive frame numbers: nothing stands and then skips.
//
// The process must not have opened libavcodec before the test (ctest runs
// each test in a process of its own).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "codec/avlibraries.h"
#include "mediatest.h"
#include "roommediatest.h"
#include "zmtbase/avlibraryhooks.h"

namespace {

using nettest::NumberRender;
using rtcimp::MediaId;
using zmttest::Participant;

// Three cameras, one for each publisher (cam0, cam1, cam2).
constexpr const char* kCameras = "camera:Red:color=#FF0000;camera:Green:color=#00FF00;camera:Blue:color=#0000FF";
// The frames of each run the server keeps when the joiner subscribes: above
// a third of the 60 units all streams shared before, below the 32 the
// server keeps at most after a key frame.
constexpr int64_t kRun = 24;
constexpr int64_t kServerKeepsAtMost = 32;
constexpr int kFps = 15;

struct Opening {
  const char* name;
  bool letGo;  // the held opening goes on once the runs arrived
};
void PrintTo(const Opening& o, std::ostream* out) { *out << o.name; }

class JoinWhileLibavcodecOpens : public nettest::RoomMediaTest, public ::testing::WithParamInterface<Opening> {
 protected:
  JoinWhileLibavcodecOpens() : cameras_(kCameras) {}

  static qorin::zmt::Camera cameraOf(const std::string& id, const std::string& name) {
    qorin::zmt::Camera cam(id, name);
    EXPECT_EQ(0, cam.publishOptions.setStreamOptions(qorin::zmt::st_main,
                                                    qorin::zmt::CameraCapability(320, 240, kFps), qorin::zmt::h264));
    return cam;
  }

  zmtserver::MediaRelay::Counters countersOf(Participant& p) {
    return server.mediaCounters(server.mediaConnectionOf("room1", p.node));
  }

  // Moves the base clock 20 ms at a time until done holds, each step once
  // every publisher has sent what its camera made up to the step before and
  // the server got all of it, the joiner (when there is one) got all the
  // server sent it, and settled holds (when given): nothing the clock makes
  // is late.
  ::testing::AssertionResult stepUntil(const std::vector<Participant*>& publishers, const std::vector<MediaId>& cams,
                                       Participant* joiner, const std::function<bool()>& done,
                                       const std::function<bool()>& settled = nullptr) {
    std::vector<int64_t> start;
    for (size_t i = 0; i < cams.size(); ++i) start.push_back(publishers[i]->stream->getMediaStats(cams[i].id).packetsSent);
    for (int step = 1; step <= 1000; ++step) {
      if (done()) return ::testing::AssertionSuccess();
      clock.advanceMs(20);
      const bool caughtUp = zmttest::waitUntil([&] {
        for (size_t i = 0; i < cams.size(); ++i) {
          const int64_t sent = publishers[i]->stream->getMediaStats(cams[i].id).packetsSent;
          if (sent - start[i] < static_cast<int64_t>(step - 1) * 20 * kFps / 1000) return false;
          if (static_cast<int64_t>(countersOf(*publishers[i]).mediaIn) != sent) return false;
        }
        if (joiner && static_cast<int64_t>(countersOf(*joiner).mediaOut) != received(*joiner, cams)) return false;
        return !settled || settled();
      }, 10000);
      if (!caughtUp) return ::testing::AssertionFailure() << "the media did not keep up at step " << step;
    }
    return ::testing::AssertionFailure() << "not done in 1000 steps";
  }

  static int64_t received(Participant& p, const std::vector<MediaId>& cams) {
    int64_t n = 0;
    for (const MediaId& cam : cams) n += p.stream->getMediaStats(cam.id).packetsReceived;
    return n;
  }

 private:
  mediatest::DeviceEnv cameras_;
};

TEST_P(JoinWhileLibavcodecOpens, TheJoinerKeepsEveryCamerasRunAsksForNoKeyFrameAndShowsConsecutivePictures) {
  const Opening opening = GetParam();
  ASSERT_EQ(rtcbase::AvCodecState::kNotOpened, rtcbase::AvCodecStateNow())
      << "libavcodec was opened in this process before the test: run it in a process of its own";
  rtcbase::HoldAvLibraryOpenings();

  // Each publisher's own pictures as its camera makes them (the newest frame
  // number sent), and the joiner's of them; they outlive the sessions that
  // render into them.
  NumberRender made[3], renders[3];
  // Three publishers, their cameras' key frames made at the same moment of the clock.
  Participant a(port, "ua"), b(port, "ub"), c(port, "uc");
  for (Participant* p : {&a, &b, &c}) ASSERT_TRUE(p->ok()) << p->failure();
  const std::vector<Participant*> publishers{&a, &b, &c};
  const std::vector<MediaId> cams{MediaId(a.node, "cam0", 2), MediaId(b.node, "cam1", 2), MediaId(c.node, "cam2", 2)};
  const char* names[] = {"Red", "Green", "Blue"};
  for (size_t i = 0; i < cams.size(); ++i) {
    ASSERT_EQ(0, publishers[i]->stream->publishCamera(cams[i], cameraOf(cams[i].id, names[i])));
    ASSERT_EQ(0, publishers[i]->sinks.log().waitNth(1, nettest::named("pubVideo")).result);
    ASSERT_EQ(0, publishers[i]->stream->attachRender(cams[i], &made[i]));
  }
  auto sentAtLeast = [&](int64_t n) {
    for (size_t i = 0; i < cams.size(); ++i)
      if (publishers[i]->stream->getMediaStats(cams[i].id).packetsSent < n) return false;
    return true;
  };
  ASSERT_TRUE(stepUntil(publishers, cams, nullptr, [&] { return sentAtLeast(kRun); }));
  for (size_t i = 0; i < cams.size(); ++i) {
    ASSERT_LT(publishers[i]->stream->getMediaStats(cams[i].id).packetsSent, kServerKeepsAtMost)
        << "the server keeps no run of " << cams[i].id << " any more";
  }

  // The joiner, a session of a process whose libavcodec is still opening.
  Participant joiner(port, "uj");
  ASSERT_TRUE(joiner.ok()) << joiner.failure();
  for (size_t i = 0; i < cams.size(); ++i) {
    subscribe(joiner, cams[i]);
    ASSERT_EQ(0, joiner.stream->attachRender(cams[i], &renders[i]));
  }
  // Every run has arrived, and the clock's frames after it for a second.
  ASSERT_TRUE(zmttest::waitUntil(
      [&] { return static_cast<int64_t>(countersOf(joiner).mediaOut) == received(joiner, cams); }, 10000));
  EXPECT_GE(countersOf(joiner).catchUpOut, static_cast<uint64_t>(3 * kRun)) << "the server sent no fresh runs";
  const int64_t before = received(joiner, cams);
  ASSERT_TRUE(stepUntil(publishers, cams, &joiner, [&] { return received(joiner, cams) >= before + 3 * kFps; }));
  EXPECT_EQ(rtcbase::AvCodecState::kOpening, rtcbase::AvCodecStateNow());
  for (const NumberRender& r : renders) EXPECT_EQ(0u, r.count()) << "a picture without libavcodec";

  if (opening.letGo) {
    // The joiner shows each camera's newest picture made: it decoded all it kept.
    auto caughtUp = [&] {
      for (size_t i = 0; i < cams.size(); ++i)
        if (renders[i].last() < 0 || renders[i].last() != made[i].last()) return false;
      return true;
    };
    auto shown = [&] {
      std::string text;
      for (size_t i = 0; i < cams.size(); ++i)
        text += " " + cams[i].id + " " + std::to_string(renders[i].last()) + " of " + std::to_string(made[i].last());
      return text;
    };
    rtcbase::ReleaseAvLibraryOpenings();
    ASSERT_TRUE(zmttest::waitUntil(caughtUp, 20000)) << "not caught up:" << shown();
    // And keeps up with what comes after, for a second.
    const size_t before = renders[0].count();
    ASSERT_TRUE(stepUntil(
        publishers, cams, &joiner, [&] { return renders[0].count() >= before + kFps; }, caughtUp))
        << "not caught up:" << shown();
  }

  for (size_t i = 0; i < cams.size(); ++i) {
    SCOPED_TRACE(cams[i].id);
    const qorin::zmt::MediaStats stats = joiner.stream->getMediaStats(cams[i].id);
    EXPECT_EQ(0, stats.packetsLost) << "of " << stats.packetsReceived << " received";
    const std::vector<int> numbers = renders[i].numbers();
    ASSERT_FALSE(numbers.empty() && opening.letGo) << "no picture";
    for (size_t k = 1; k < numbers.size(); ++k) {
      ASSERT_EQ(numbers[k - 1] + 1, numbers[k]) << "picture " << k << " after " << numbers[k - 1];
    }
  }
  EXPECT_EQ(0u, countersOf(joiner).keyRequestsIn) << "the joiner asked for key frames";
  for (size_t i = 0; i < cams.size(); ++i) {
    joiner.stream->detachRender(&renders[i]);
    publishers[i]->stream->detachRender(&made[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Openings, JoinWhileLibavcodecOpens,
                         ::testing::Values(Opening{"Slow", true}, Opening{"Hung", false}),
                         [](const ::testing::TestParamInfo<Opening>& info) { return std::string(info.param.name); });

}  // namespace
