// The playout mixer on the manual clock: mixes, taps at each rate, the
// speaker, levels, and taps that never hear anything after their removal.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <thread>

#include "audio/playoutmixer.h"
#include "codec/opuscodec.h"
#include "codec_support.h"
#include "mainloop.h"
#include "wait.h"

namespace {

using codectest::Sine;
using codectest::ToneShare;
using rtcbase::PlayoutMixer;
using rtcimp::MediaId;

// Records what the mixer delivers, for the test to read from another thread. The mutex guards the
// recorded fields, and the reading methods return copies, so a test can examine a result while
// further calls arrive.
struct Tap : rtcbase::PcmSink {
  void onPcm(int64_t timestampNs, const int16_t* samples, size_t count, int sampleRate) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> g(mutex);
      pcm.insert(pcm.end(), samples, samples + count);
      stamps.push_back(timestampNs);
      rate = sampleRate;
      ++calls;
      // The hook is copied under the lock and run after it is released. One that blocks or calls
      // back into the mixer therefore never holds the mutex that callCount() and samples() need.
      hook = onCall;
    }
    if (hook) hook();
  }
  std::vector<int16_t> samples() {
    std::lock_guard<std::mutex> g(mutex);
    return pcm;
  }
  // The samples from the nth call on.
  std::vector<int16_t> since(size_t firstSample) {
    std::lock_guard<std::mutex> g(mutex);
    // The index counts samples. One past the end is clamped, so a tap that received too little
    // gives an empty vector, for which ToneShare() returns 0.
    return std::vector<int16_t>(pcm.begin() + static_cast<std::ptrdiff_t>(std::min(firstSample, pcm.size())), pcm.end());
  }
  int callCount() {
    std::lock_guard<std::mutex> g(mutex);
    return calls;
  }
  std::mutex mutex;
  std::vector<int16_t> pcm;
  std::vector<int64_t> stamps;
  int rate = 0;
  int calls = 0;
  std::function<void()> onCall;
};

struct Levels : rtcbase::AudioLevelListener {
  void onAudioLevels(const rtcbase::AudioLevels& l) override {
    std::lock_guard<std::mutex> g(mutex);
    reports.push_back(l);
  }
  std::vector<rtcbase::AudioLevels> all() {
    std::lock_guard<std::mutex> g(mutex);
    return reports;
  }
  std::mutex mutex;
  std::vector<rtcbase::AudioLevels> reports;
};

// A publisher's microphone: a tone, Opus-encoded 20 ms at a time.
struct Publisher {
  Publisher(const MediaId& id, double hz) : id(id), hz(hz), encoder(rtcbase::OpusAudioEncoder::Create()) {}
  std::vector<uint8_t> packet(uint32_t seq) {
    // Each packet starts at sample seq * 960, so the tone's phase runs on across packets: packet 2
    // starts at sample 1920, where packet 1 ended.
    auto pcm = Sine(hz, 48000, static_cast<int64_t>(seq) * 960, 960);
    std::vector<uint8_t> out(rtcbase::kOpusMaxPacketBytes);
    int n = encoder->encode(pcm.data(), out.data(), static_cast<int>(out.size()));
    // A failed encode gives an empty packet.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  void push(PlayoutMixer& m, uint32_t seq) {
    auto p = packet(seq);
    m.pushPacket(id, seq, seq * 20000000LL, p.data(), p.size());
  }
  MediaId id;
  double hz;
  std::unique_ptr<rtcbase::OpusAudioEncoder> encoder;
};

class PlayoutMixerTest : public ::testing::Test {
 protected:
  PlayoutMixerTest() : a(MediaId(2, "micA", 1), 440), b(MediaId(3, "micB", 1), 660) {}

  void SetUp() override {
    mixer = std::make_unique<PlayoutMixer>();
    ASSERT_EQ(0, mixer->addStream(a.id));
    ASSERT_EQ(0, mixer->addStream(b.id));
  }
  void TearDown() override { mixer.reset(); }

  // n playout steps; before each both publishers send a packet and the own
  // microphone gives 20 ms of 550 Hz.
  void run(int n, bool local = true) {
    for (int i = 0; i < n; ++i) {
      a.push(*mixer, seq);
      b.push(*mixer, seq);
      if (local) {
        auto mic = Sine(550, 48000, static_cast<int64_t>(seq) * 960, 960);
        mixer->pushLocal(mic.data(), mic.size());
      }
      ++seq;
      step();
    }
  }
  void step() {
    // The target is taken before the clock moves. Read afterwards, steps() might already include
    // the new step, and the wait would be for one that never comes.
    const uint64_t want = mixer->steps() + 1;
    clock.advanceMs(20);
    // A timeout here is a fatal failure that leaves only step(); run() goes on with its loop.
    ASSERT_TRUE(zmttest::waitUntil([&] { return mixer->steps() >= want; }));
  }

  // Declared before the mixer, so it is in place when SetUp() creates the mixer and is destroyed
  // after it.
  zmttest::ManualClockScope clock;
  Publisher a, b;
  uint32_t seq = 0;
  std::unique_ptr<PlayoutMixer> mixer;
};

class MixerTapRate : public PlayoutMixerTest, public ::testing::WithParamInterface<int> {};

// Each tap at each rate: the mix holds both publishers' tones and the own
// one, all-but-me lacks the own, a stream tap holds only that stream.
TEST_P(MixerTapRate, TapsHoldTheirSources) {
  const int rate = GetParam();
  Tap mixed, remote, onlyA, local;
  ASSERT_EQ(0, mixer->addTap(&mixed, PlayoutMixer::kTapMixed, rate));
  ASSERT_EQ(0, mixer->addTap(&remote, PlayoutMixer::kTapRemote, rate));
  ASSERT_EQ(0, mixer->addTap(&onlyA, PlayoutMixer::kTapStream, rate, a.id));
  ASSERT_EQ(0, mixer->addTap(&local, PlayoutMixer::kTapLocal, rate));
  run(50);
  // Skip the first 200 ms (gathering, decoder start).
  const size_t skip = static_cast<size_t>(rate) / 5;
  // 50 steps make one second, so about 0.8 s is left to measure.
  auto m = mixed.since(skip), r = remote.since(skip), s = onlyA.since(skip), l = local.since(skip);
  // Tones of equal strength split the energy: about 1/3 each among the three in the mix, 1/2 each
  // in the remote tap, and nearly 1 for a tone alone. The limits 0.2, 0.35 and 0.9 sit below those
  // shares, and 0.02 stands for absent.
  EXPECT_GT(ToneShare(m, 440, rate), 0.2);
  EXPECT_GT(ToneShare(m, 660, rate), 0.2);
  EXPECT_GT(ToneShare(m, 550, rate), 0.2);
  EXPECT_GT(ToneShare(r, 440, rate), 0.35);
  EXPECT_GT(ToneShare(r, 660, rate), 0.35);
  EXPECT_LT(ToneShare(r, 550, rate), 0.02);
  EXPECT_GT(ToneShare(s, 440, rate), 0.9);
  EXPECT_LT(ToneShare(s, 660, rate), 0.02);
  EXPECT_GT(ToneShare(l, 550, rate), 0.9);

  // One call per step, stamped with the step's time, at the tap's rate.
  std::lock_guard<std::mutex> g(mixed.mutex);
  // The fields are read directly because the lock is already held; callCount() or samples() would
  // lock the same mutex again and deadlock.
  EXPECT_EQ(50, mixed.calls);
  EXPECT_EQ(rate, mixed.rate);
  for (size_t i = 1; i < mixed.stamps.size(); ++i) EXPECT_EQ(20000000, mixed.stamps[i] - mixed.stamps[i - 1]);
  // The total may be off by 64 samples either way, as 44036 to 44164 at 44100.
  EXPECT_NEAR(static_cast<double>(rate), static_cast<double>(mixed.pcm.size()), 64.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, MixerTapRate, ::testing::Values(16000, 44100, 48000));

TEST_F(PlayoutMixerTest, TheSpeakerPlaysTheOthersAndIsSilentWhenMuted) {
  Tap speaker;
  mixer->setSpeaker(&speaker);
  run(25);
  auto played = speaker.since(48000 / 5);
  EXPECT_GT(ToneShare(played, 440, 48000), 0.35);
  EXPECT_GT(ToneShare(played, 660, 48000), 0.35);
  EXPECT_LT(ToneShare(played, 550, 48000), 0.02);  // never the own microphone

  mixer->muteStream(a.id, true);
  // The clock stands still between steps, so all samples from this index on were made after the
  // mute.
  size_t from = speaker.samples().size();
  run(10);
  auto withoutA = speaker.since(from);
  EXPECT_LT(ToneShare(withoutA, 440, 48000), 0.02);
  // This also shows that the missing 440 Hz is not just an empty or silent recording.
  EXPECT_GT(ToneShare(withoutA, 660, 48000), 0.9);

  mixer->setSpeakerMute(true);
  from = speaker.samples().size();
  run(5);
  auto muted = speaker.since(from);
  // A muted speaker is still called at each step, with zeros: 5 steps of 960 samples.
  EXPECT_EQ(5u * 960u, muted.size());
  EXPECT_EQ(0.0, codectest::Rms(muted));
}

TEST_F(PlayoutMixerTest, LevelsEveryTwoHundredMilliseconds) {
  MediaId silent(4, "micC", 1);
  ASSERT_EQ(0, mixer->addStream(silent));
  Levels levels;
  mixer->setLevelListener(&levels);
  // Nine steps are 180 ms, one short of the first report. The 21 that follow reach 600 ms, which
  // makes three.
  run(9);
  EXPECT_TRUE(levels.all().empty());
  run(21);
  auto reports = levels.all();
  ASSERT_EQ(3u, reports.size());
  rtcbase::AudioLevels last = reports.back();
  EXPECT_EQ(7, last.local);
  std::map<MediaId, int> by;
  for (auto& e : last.streams) by[e.first] = e.second;
  // The size is checked first because by[] inserts 0 for an absent id, which would let the check
  // of the silent stream pass without an entry.
  ASSERT_EQ(3u, by.size());
  EXPECT_EQ(7 | rtcbase::kAudioVoiceFlag, by[a.id]);
  EXPECT_EQ(7 | rtcbase::kAudioVoiceFlag, by[b.id]);
  EXPECT_EQ(0, by[silent]);

  mixer->muteStream(b.id, true);
  run(10, /*local=*/false);
  last = levels.all().back();
  EXPECT_EQ(0, last.local);
  // The map still holds the earlier levels, so a muted stream left out of the report would keep
  // its old value and fail the check below.
  for (auto& e : last.streams) by[e.first] = e.second;
  EXPECT_EQ(0, by[b.id]);

  mixer->setLevelListener(nullptr);
  run(10);
  // Three reports from the first 600 ms and one from the 200 ms after the mute; none from the ten
  // steps without a listener.
  EXPECT_EQ(4u, levels.all().size());
}

TEST_F(PlayoutMixerTest, ReorderedAndLostPacketsStillPlayTheTone) {
  Tap onlyA;
  ASSERT_EQ(0, mixer->addTap(&onlyA, PlayoutMixer::kTapStream, 48000, a.id));
  // Encoded in order, sent three ahead, then two a step in swapped order, one lost.
  std::vector<std::vector<uint8_t>> packets;
  // The encoder carries state from packet to packet, so all are encoded in order here and only the
  // sending is shuffled.
  for (uint32_t s = 0; s < 44; ++s) packets.push_back(a.packet(s));
  // The timestamp is 0 for all of them, which leaves the sequence number to tell their order.
  auto send = [&](uint32_t s) { mixer->pushPacket(a.id, s, 0, packets[s].data(), packets[s].size()); };
  for (uint32_t s = 0; s < 3; ++s) send(s);
  for (uint32_t s = 3; s < 43; s += 2) {
    // The pairs go out as 4, 3, then 6, 5 and so on. At s = 21 packet 22 is left out, the one loss
    // counted below. Two packets per two steps keep the initial lead of three, so a swapped packet
    // still arrives in time and none counts as late.
    if (s + 1 != 22) send(s + 1);
    send(s);
    step();
    step();
  }
  auto played = onlyA.since(48000 / 5);
  // One lost packet in the 30 measured costs about 1/30 of the share even if it plays as silence,
  // hence a limit a little below that for an undisturbed tone.
  EXPECT_GT(ToneShare(played, 440, 48000), 0.85);
  auto stats = mixer->streamStats(a.id);
  EXPECT_EQ(1u, stats.lost);
  EXPECT_EQ(0u, stats.late);
}

TEST_F(PlayoutMixerTest, BadTapsAndStreamsAreRefused) {
  Tap t;
  // As used here, 1008 answers a null sink or an unsupported rate, 1011 a stream or tap the mixer
  // does not have, and 1015 a stream added twice.
  EXPECT_EQ(1008, mixer->addTap(nullptr, PlayoutMixer::kTapMixed, 48000));
  EXPECT_EQ(1008, mixer->addTap(&t, PlayoutMixer::kTapMixed, 22050));
  EXPECT_EQ(1011, mixer->addTap(&t, PlayoutMixer::kTapStream, 48000, MediaId(9, "x", 1)));
  // None of the refused addTap() calls may have left the tap registered.
  EXPECT_EQ(1011, mixer->removeTap(&t));
  EXPECT_EQ(1015, mixer->addStream(a.id));
  EXPECT_EQ(1011, mixer->pushPacket(MediaId(9, "x", 1), 0, 0, nullptr, 0));
  EXPECT_EQ(1011, mixer->muteStream(MediaId(9, "x", 1), true));
  EXPECT_EQ(0, mixer->removeStream(b.id));
  EXPECT_EQ(1011, mixer->removeStream(b.id));
}

// removeTap off the mixer's thread waits for a call in flight, and nothing
// follows its return; inside a tap's own call it returns at once.
TEST_F(PlayoutMixerTest, NoTapCallFollowsRemoval) {
  Tap blocking, selfRemoving;
  std::mutex m;
  std::condition_variable cv;
  bool inCall = false, release = false;
  // Hooks are set before addTap(), while no other thread can read them.
  blocking.onCall = [&] {
    std::unique_lock<std::mutex> lk(m);
    inCall = true;
    cv.notify_all();
    // Waiting releases m, so the test can see inCall and later set release while the mixer's
    // thread stays inside this call.
    cv.wait(lk, [&] { return release; });
  };
  std::atomic<int> selfRemoved{0};
  // Stays 0 if the hook never ran; -1 means the removal was refused.
  selfRemoving.onCall = [&] { selfRemoved = mixer->removeTap(&selfRemoving) == 0 ? 1 : -1; };
  ASSERT_EQ(0, mixer->addTap(&blocking, PlayoutMixer::kTapMixed, 16000));
  ASSERT_EQ(0, mixer->addTap(&selfRemoving, PlayoutMixer::kTapRemote, 48000));

  zmttest::Watchdog dog(20, "tap removal");
  // The clock is advanced directly because step() would wait for a step that the blocked hook may
  // keep from finishing.
  clock.advanceMs(20);
  {
    std::unique_lock<std::mutex> lk(m);
    ASSERT_TRUE(cv.wait_until(lk, zmttest::waitDeadline(5000), [&] { return inCall; }));
  }
  std::atomic<bool> removed{false};
  // Removal needs its own thread: it waits for the hook, which only this thread can let go.
  std::thread remover([&] {
    EXPECT_EQ(0, mixer->removeTap(&blocking));
    removed = true;
  });
  // Gives a removal that wrongly does not wait the time to return and set the flag.
  zmttest::letRealTimePass(50);
  EXPECT_FALSE(removed.load());  // still waiting for the call in flight
  {
    std::lock_guard<std::mutex> g(m);
    release = true;
  }
  cv.notify_all();
  remover.join();
  const int calls = blocking.callCount();
  step();
  step();
  EXPECT_EQ(calls, blocking.callCount());
  EXPECT_EQ(1, selfRemoved.load());
  // Its removal took effect from inside its first call, so the later steps did not reach it.
  EXPECT_EQ(1, selfRemoving.callCount());
}

}  // namespace
