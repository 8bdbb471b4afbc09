// Replacing the mixed-audio render again and again while PCM flows: a render
// that was replaced is never called again, and (under AddressSanitizer) no
// destroyed adapter is either. Real time: the playout runs on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <thread>

#include "audiotest.h"
#include "testseed.h"

namespace {

using qorin::zmt::IMAudio;
using zmttest::RoomHarness;
using zmttest::waitUntil;

// Joins alice's room and opens her own microphone, which feeds the mixed
// audio; her audio module reports to events.
void JoinWithOwnMicrophone(RoomHarness& h, RoomHarness::Client& a, audiotest::AudioListener& events) {
  IMAudio* audio = IMAudio::getAudio(a.room);
  audio->setListener(&events);
  ASSERT_EQ(0, h.join(a));
  ASSERT_EQ(0, audio->openMicrophone());
  ASSERT_EQ(0, events.waitCall(1, "onOpenMicrophoneResult").result);
}

class CountingRender : public qorin::zmt::IAudioRender {
 public:
  void onAudioParam(int, int) override { count(); }
  void onAudioData(int64_t, const void* data, unsigned int length) override {
    // Touch the data: a freed frame shows up under AddressSanitizer.
    volatile int16_t first = length >= 2 ? *static_cast<const int16_t*>(data) : 0;
    (void)first;
    count();
  }
  std::atomic<bool> replaced{false};
  std::atomic<int> calls{0};
  std::atomic<int> late{0};

 private:
  void count() {
    if (replaced.load()) ++late;
    ++calls;
  }
};

TEST(AudioAdapter, AReplacedRenderIsNeverCalledAgain) {
  mediatest::DeviceEnv env("mic:Own:tone=440;speaker:Out");
  RoomHarness::Options options;
  options.manualClock = false;
  RoomHarness h(options);
  auto& a = h.addClient("r1", "alice");
  audiotest::AudioListener events;
  ASSERT_NO_FATAL_FAILURE(JoinWithOwnMicrophone(h, a, events));
  IMAudio* audio = IMAudio::getAudio(a.room);

  constexpr int kRounds = 60;
  const int rates[] = {48000, 16000, 44100};
  std::vector<std::unique_ptr<CountingRender>> renders;
  for (int i = 0; i < kRounds; ++i) {
    // Every fifth round without buffering: packets go straight through.
    bool buffered = i % 5 != 0;
    ASSERT_EQ(0, a.room->setOption(qorin::zmt::ro_flag_7, &buffered));
    renders.push_back(std::make_unique<CountingRender>());
    ASSERT_EQ(0, audio->setMixerDataListener(renders.back().get(), rates[i % 3])) << i;
    if (renders.size() > 1) renders[renders.size() - 2]->replaced = true;
    ASSERT_TRUE(waitUntil([&] { return renders.back()->calls.load() > 1; })) << "round " << i;
  }
  ASSERT_EQ(0, audio->setMixerDataListener(nullptr));
  renders.back()->replaced = true;
  // PCM goes on flowing to another tap of the session after the removal.
  auto* module = static_cast<rtcimp::RoomImp*>(a.room)->getAudio();
  EXPECT_EQ(nullptr, module->dataListenerForTest());
  mediatest::PcmCollector other;
  const qorin::zmt::AudioCodecInst l16(131, "L16", 48000, 960, 1, 512000);
  ASSERT_EQ(0, module->streamSession()->subscribeMixedAudioData("other", &other, l16));
  ASSERT_TRUE(waitUntil([&] { return other.calls() > 5; }));
  module->streamSession()->unsubscribeMixedAudioData("other");

  int late = 0;
  for (const auto& r : renders) late += r->late.load();
  EXPECT_EQ(0, late);
}

// A render whose first call once armed lingers: it stays for a pause of the
// test's seed, or less when told to go on, and runs its action before or
// after that pause. It counts the calls that come once it was replaced.
// Armed once the setter that installed it has returned: a call that begins
// before then may find that setter still setting the render, and a setter
// made from inside it is refused then (imaudio.h).
class LingeringRender : public qorin::zmt::IAudioRender {
 public:
  LingeringRender(int pauseMs, std::function<void()> action, bool actAfterPause)
      : pauseMs_(pauseMs), action_(std::move(action)), actAfterPause_(actAfterPause) {}
  void arm() { armed_ = true; }
  void onAudioParam(int, int) override { lingerIfFirstArmed(); }
  void onAudioData(int64_t, const void* data, unsigned int length) override {
    if (replaced) ++late;
    volatile int16_t first = length >= 2 ? *static_cast<const int16_t*>(data) : 0;
    (void)first;
    lingerIfFirstArmed();
  }
  void goOn() {
    std::lock_guard<std::mutex> g(mu_);
    goOn_ = true;
    cv_.notify_all();
  }
  bool began() const { return began_.load(); }
  bool inside() const { return inside_.load(); }
  std::atomic<bool> replaced{false};
  std::atomic<int> late{0};

 private:
  void lingerIfFirstArmed() {
    if (!armed_.load() || began_.exchange(true)) return;
    inside_ = true;
    if (action_ && !actAfterPause_) action_();
    {
      std::unique_lock<std::mutex> lk(mu_);
      cv_.wait_for(lk, std::chrono::milliseconds(pauseMs_), [this] { return goOn_; });
    }
    if (action_ && actAfterPause_) action_();
    inside_ = false;
  }

  const int pauseMs_;
  const std::function<void()> action_;
  const bool actAfterPause_;
  std::atomic<bool> armed_{false};
  std::atomic<bool> began_{false};
  std::atomic<bool> inside_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool goOn_ = false;
};

// What takes the render away while its first call lingers.
enum class Road {
  kDropFromInside,     // the render drops itself from inside its call
  kReplaceFromInside,  // the render installs another one from inside its call
  kReplaceFromOther,   // another thread installs another render
  kDropWhileStopping,  // another thread drops it while the session stops
  // another thread replaces it, and then, still inside its call, the render
  // drops itself (that thread may be waiting for this very call)
  kDropFromInsideWhileReplaced,
};

struct RoadCase {
  const char* name;
  Road road;
};

void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }

class AudioAdapterRoads : public ::testing::TestWithParam<RoadCase> {};

// The adapter in front of a render whose call is under way is never
// destroyed under that call, whichever road takes the render away; outside
// the render's own call the setter returns only once that call has ended
// (the application may free the render then), and a replaced render gets
// nothing more. A render's call never waits for a replacement that waits for
// that call: from inside it, the setter is refused instead (1015).
TEST_P(AudioAdapterRoads, ARenderInsideItsCallOutlivesItsReplacement) {
  const RoadCase c = GetParam();
  std::mt19937 rng(zmttest::TestSeed(c.name));
  mediatest::DeviceEnv env("mic:Own:tone=440;speaker:Out");
  RoomHarness::Options options;
  options.manualClock = false;
  RoomHarness h(options);
  auto& a = h.addClient("r1", "alice");
  audiotest::AudioListener events;
  ASSERT_NO_FATAL_FAILURE(JoinWithOwnMicrophone(h, a, events));
  IMAudio* audio = IMAudio::getAudio(a.room);

  const int pauseMs = std::uniform_int_distribution<int>(150, 300)(rng);
  CountingRender next;
  std::atomic<int> insideAnswer{-1};
  std::function<void()> action;
  if (c.road == Road::kDropFromInside) action = [&] { insideAnswer = audio->setMixerDataListener(nullptr, 48000); };
  if (c.road == Road::kReplaceFromInside) action = [&] { insideAnswer = audio->setMixerDataListener(&next, 48000); };
  const bool actAfterPause = c.road == Road::kDropFromInsideWhileReplaced;
  if (actAfterPause) action = [&] { insideAnswer = audio->setMixerDataListener(nullptr, 48000); };
  LingeringRender render(pauseMs, action, actAfterPause);
  ASSERT_EQ(0, audio->setMixerDataListener(&render, 48000));
  render.arm();
  ASSERT_TRUE(waitUntil([&] { return render.began(); }));

  bool insideAtReturn = false;
  switch (c.road) {
    case Road::kDropFromInside:
    case Road::kReplaceFromInside:
      ASSERT_TRUE(waitUntil([&] { return insideAnswer.load() != -1; }));
      EXPECT_EQ(0, insideAnswer.load());
      break;
    case Road::kReplaceFromOther:
      EXPECT_EQ(0, audio->setMixerDataListener(&next, 48000));
      insideAtReturn = render.inside();
      break;
    case Road::kDropWhileStopping: {
      auto* module = static_cast<rtcimp::RoomImp*>(a.room)->getAudio();
      rtcbase::scoped_refptr<rtcimp::StreamSession> session = module->streamSession();
      ASSERT_TRUE(session);
      std::thread stopper([session] { session->stop(); });
      // The stop takes the session's taps before it ends them; the drop
      // comes a little later, at a moment of the seed.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 60)(rng)));
      audio->setMixerDataListener(nullptr, 48000);
      insideAtReturn = render.inside();
      render.goOn();
      stopper.join();
      break;
    }
    case Road::kDropFromInsideWhileReplaced: {
      std::atomic<int> answer{-1};
      std::thread replacer([&] { answer = audio->setMixerDataListener(&next, 48000); });
      // Whichever comes first, the render's own drop or the other thread's
      // replacement (which waits for the render's call), neither waits for
      // the other: the drop is refused while the replacement is under way.
      EXPECT_TRUE(waitUntil([&] { return insideAnswer.load() != -1 && answer.load() != -1; }, 5000))
          << "the render's drop and the replacement wait for each other";
      replacer.join();
      EXPECT_EQ(0, answer.load());
      EXPECT_TRUE(insideAnswer.load() == 0 || insideAnswer.load() == rtcimp::kWrongState) << insideAnswer.load();
      break;
    }
  }
  render.replaced = true;
  render.goOn();
  EXPECT_FALSE(insideAtReturn) << "the setter returned while the replaced render was inside its call";
  if (c.road != Road::kDropFromInside && c.road != Road::kDropWhileStopping) {
    EXPECT_TRUE(waitUntil([&] { return next.calls.load() > 1; })) << "the new render gets the sound";
  }
  ASSERT_TRUE(waitUntil([&] { return !render.inside(); }));
  // A few playout steps more: nothing reaches the replaced render.
  const int seen = next.calls.load();
  waitUntil([&] { return next.calls.load() > seen + 5; }, 300);
  EXPECT_EQ(0, render.late.load());
  // No render stays set once the test's renders go (after a stop the answer may be 1015).
  audio->setMixerDataListener(nullptr, 48000);
}

INSTANTIATE_TEST_SUITE_P(Roads, AudioAdapterRoads,
                         ::testing::Values(RoadCase{"DroppedFromInsideItsCall", Road::kDropFromInside},
                                           RoadCase{"ReplacedFromInsideItsCall", Road::kReplaceFromInside},
                                           RoadCase{"ReplacedFromAnotherThread", Road::kReplaceFromOther},
                                           RoadCase{"DroppedWhileTheSessionStops", Road::kDropWhileStopping},
                                           RoadCase{"DroppedFromInsideWhileAnotherThreadReplacesIt",
                                                    Road::kDropFromInsideWhileReplaced}),
                         [](const ::testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.name); });

}  // namespace
