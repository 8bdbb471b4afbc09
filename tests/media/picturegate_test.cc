// A subscription's decoded pictures on their way to the camera's tee
// (session/picturegate.h): a kept run is decoded but only its newest picture
// is shown, whichever thread learns the run's end first, and no picture older
// than one shown of the camera is shown by any subscription of it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "capture/mediapipe.h"
#include "schedule.h"
#include "session/picturegate.h"

namespace picturegate_test {
namespace {

using rtcimp::PictureGate;
using rtcimp::ShownPictures;

// The capture times the tee handed on, in order.
class ShownTimes : public rtcbase::VideoSink {
 public:
  void OnFrame(const rtcbase::VideoFramePtr& frame) override {
    std::lock_guard<std::mutex> g(mu_);
    times_.push_back(frame->GetTimeStamp());
  }
  std::vector<int64_t> times() const {
    std::lock_guard<std::mutex> g(mu_);
    return times_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<int64_t> times_;
};

rtcbase::VideoFramePtr picture(int64_t ns) {
  auto p = std::make_shared<rtcbase::I420Buffer>(16, 16);
  p->SetTimeStamp(ns);
  return p;
}

struct GatedCamera {
  GatedCamera() { tee->AddSink(&shown); }
  ~GatedCamera() { tee->RemoveSink(&shown); }
  std::shared_ptr<rtcbase::VideoTee> tee = std::make_shared<rtcbase::VideoTee>();
  std::shared_ptr<ShownPictures> pictures = std::make_shared<ShownPictures>();
  ShownTimes shown;
};

// The decoding thread decodes a run of 1-12 pictures while the transport's
// side learns its end at a random moment (before, among or after them), on a
// thread of its own; the live pictures follow once the end is known, as the
// transport's thread posts them only after it. The renders get the run's
// newest first, then each live one.
TEST(PictureGate, TheRunsNewestComesFirstWhicheverThreadLearnsItsEndFirst) {
  zmttest::Schedule schedule(std::random_device{}());
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    GatedCamera cam;
    auto gate = std::make_shared<PictureGate>(cam.tee, cam.pictures, true);
    const int run = schedule.between(1, 12);
    const int endPause = schedule.between(0, 400), decodePause = schedule.between(0, 40);
    const int64_t newest = 1000 + 10 * run;
    std::atomic<bool> ended{false};
    std::thread transport([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(endPause));
      gate->catchUpEnded(true, newest);
      ended = true;
    });
    std::thread decoding([&] {
      for (int i = 1; i <= run; ++i) {
        gate->OnFrame(picture(1000 + 10 * i));
        std::this_thread::sleep_for(std::chrono::microseconds(decodePause));
      }
      while (!ended) std::this_thread::yield();
      for (int i = 1; i <= 3; ++i) gate->OnFrame(picture(newest + 10 * i));
    });
    transport.join();
    decoding.join();
    const std::vector<int64_t> want = {newest, newest + 10, newest + 20, newest + 30};
    ASSERT_EQ(want, cam.shown.times()) << run << " pictures kept, the end after " << endPause << " us";
    const PictureGate::Counts c = gate->counts();
    EXPECT_EQ(4u, c.shown);
    EXPECT_EQ(static_cast<uint64_t>(run - 1), c.caughtUp);
  }
}

// What each subscription of a camera shows, one after another, with the
// camera's record of what it showed kept across them; a new publication
// (capture times started anew) gets a new record.
TEST(PictureGate, NoSubscriptionShowsAPictureOlderThanOneShownOfTheCamera) {
  struct Sub {
    bool newPublication;        // the camera's record starts afresh
    bool marked;                // the server marks the run's end
    std::vector<int64_t> run;   // decoded before the end is known (marked)
    std::vector<int64_t> live;  // decoded after
    std::vector<int64_t> shown;
  };
  const Sub subs[] = {
      {false, false, {}, {100, 110, 120}, {100, 110, 120}},
      // A server that marks nothing: pictures older than 120 are left out.
      {false, false, {}, {90, 100, 120, 130}, {120, 130}},
      // Marked: the run's newest (130, shown before) again, then live ones.
      {false, true, {110, 120, 130}, {140}, {130, 140}},
      // A run whose newest is older than the shown 140, then a live one between.
      {false, true, {100, 105}, {135, 150}, {150}},
      // A new publication starts its capture times anew.
      {true, true, {5, 10}, {15}, {10, 15}},
  };
  GatedCamera cam;
  for (const Sub& s : subs) {
    if (s.newPublication) cam.pictures = std::make_shared<ShownPictures>();
    ShownTimes seen;
    auto tee = std::make_shared<rtcbase::VideoTee>();
    tee->AddSink(&seen);
    PictureGate gate(tee, cam.pictures, s.marked);
    for (int64_t ns : s.run) gate.OnFrame(picture(ns));
    if (s.marked) gate.catchUpEnded(!s.run.empty(), s.run.empty() ? 0 : s.run.back());
    for (int64_t ns : s.live) gate.OnFrame(picture(ns));
    EXPECT_EQ(s.shown, seen.times());
    tee->RemoveSink(&seen);
  }
}

}  // namespace
}  // namespace picturegate_test
