#pragma once
// What the room-shaped kinds share: renders and audio taps whose every call
// is a render call of the schedule, and the in-process deployment with the
// test's thread as the main thread (listener calls arrive in its pump) and
// the manual clock moved with real time.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "iaudiorender.h"
#include "ivideorender.h"
#include "roomharness.h"
#include "stressrun.h"

namespace stress {

// A render whose every picture may act (a render call of the schedule).
class StressRender : public qorin::zmt::IVideoRender {
 public:
  StressRender(Schedule& schedule, const char* name, int percent) : schedule_(schedule), name_(name), percent_(percent) {}
  ~StressRender() override { NotifyDestroy(); }
  int SetSize(int, int) override { return 0; }
  void RenderFrame(const qorin::zmt::IVideoFrame* frame) override {
    if (!frame) return;
    ++frames_;
    schedule_.callback(From::kRender, name_, percent_);
  }
  int frames() const { return frames_.load(); }
  const char* name() const { return name_; }

 private:
  Schedule& schedule_;
  const char* const name_;
  const int percent_;
  std::atomic<int> frames_{0};
};

// The same for an audio tap (a PCM render call).
class StressTap : public qorin::zmt::IAudioRender {
 public:
  StressTap(Schedule& schedule, const char* name, int percent) : schedule_(schedule), name_(name), percent_(percent) {}
  void onAudioParam(int, int) override {}
  void onAudioData(int64_t, const void*, unsigned int) override {
    ++calls_;
    schedule_.callback(From::kRender, name_, percent_);
  }
  int calls() const { return calls_.load(); }

 private:
  Schedule& schedule_;
  const char* const name_;
  const int percent_;
  std::atomic<int> calls_{0};
};

// Pumps the main thread once when it is the test's (listener calls run
// inside it), under the watch; else (the C interface's own main thread)
// gives the other threads 5 ms.
inline void pumpMain() {
  rtcbase::RtThread* main = rtcbase::RtThread::mainThread();
  if (!main || !main->isCurrent()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return;
  }
  zmttest::CallWatch::Call call(watch(), "pumping the main thread", "the test's thread");
  main->ProcessMessages(5);
}

// Pumps until pred holds or ms (a plain build's) of real time passed.
inline bool pumpUntil(const std::function<bool()>& pred, int ms) {
  const auto deadline = zmttest::waitDeadline(ms);
  while (!pred()) {
    if (zmttest::WaitClock::now() >= deadline) return pred();
    pumpMain();
  }
  return true;
}

// Pumps for ms of real time (what is on its way arrives meanwhile).
inline void pumpFor(int ms) {
  pumpUntil([] { return false; }, ms);
}

// Pumps until every action of the schedule has returned (the callbacks that
// were acting when it stopped).
inline bool quiesce() { return pumpUntil([] { return watch().running() == 0; }, kCallBoundMs); }

}  // namespace stress
