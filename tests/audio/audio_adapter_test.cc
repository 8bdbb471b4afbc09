// Replacing the mixed-audio render again and again while PCM flows: a render
// that was replaced is never called again, and (under AddressSanitizer) no
// destroyed adapter is either. Real time: the playout runs on it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "audiotest.h"

namespace {

using qorin::zmt::IMAudio;
using zmttest::RoomHarness;
using zmttest::waitUntil;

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
  IMAudio* audio = IMAudio::getAudio(a.room);
  audio->setListener(&events);
  ASSERT_EQ(0, h.join(a));
  // The own microphone feeds the mixed audio.
  ASSERT_EQ(0, audio->openMicrophone());
  ASSERT_EQ(0, events.waitCall(1, "onOpenMicrophoneResult").result);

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

}  // namespace
