// The video compositor and the audio paths: taps, WAV microphones, volumes,
// loop-back and the speaker.
#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "audio/playoutmixer.h"
#include "capture/fakecapturers.h"
#include "device/devicemanagerimp.h"
#include "mainloop.h"
#include "mediatest.h"
#include "mixer/audiomixer.h"
#include "mixer/videocompositor.h"
#include "zmtbase/aacencoder.h"

namespace {

using mediatest::Near;
using mediatest::PixelAt;
using rtcbase::VideoCompositor;
using rtcimp::MediaId;

// A frame filled with one colour. The way through YUV and back is not exact, so tests compare with
// Near(), which allows 40 either way per channel.
rtcbase::VideoFramePtr solid(int w, int h, int r, int g, int b) {
  auto pic = std::make_shared<rtcbase::I420Buffer>(w, h);
  rtcbase::FillI420(rtcbase::PlanesOf(*pic), rtcbase::RgbToYuv(r, g, b));
  return pic;
}

// The names tell the colour a test usually pushes for the input; the compositor knows nothing of
// it, and one test below pushes yellow for kRed.
const MediaId kRed(1, "u1_cam0", 2), kGreen(2, "u2_cam0", 2), kBlue(3, "u3_cam0", 2), kYellow(4, "u4_cam0", 2);

TEST(CompositorTest, MainFillsAndAnOverlaySitsInItsRectangle) {
  VideoCompositor mixer;
  ASSERT_EQ(mixer.SetSize(640, 360, "#000000"), 0);
  ASSERT_EQ(mixer.SetMain(kRed), 0);
  // Position and size are fractions of the picture: x from 0.7 * 640 = 448 to 640, y from 0.6 *
  // 360 = 216 to 324. So (560,280) lies inside, and (440,200) just outside the corner.
  ASSERT_EQ(mixer.AddOverlay(kGreen, 1, 0.7f, 0.6f, 0.3f, 0.3f), 0);
  mixer.PushFrame(kRed, solid(320, 240, 255, 0, 0));
  mixer.PushFrame(kGreen, solid(160, 120, 0, 255, 0));
  auto pic = mixer.ComposeNow(42);
  ASSERT_EQ(pic->GetWidth(), 640u);
  ASSERT_EQ(pic->GetHeight(), 360u);
  EXPECT_EQ(pic->GetTimeStamp(), 42);
  EXPECT_TRUE(Near(PixelAt(*pic, 560, 280), 0, 255, 0)) << mediatest::ToString(PixelAt(*pic, 560, 280));
  EXPECT_TRUE(Near(PixelAt(*pic, 100, 100), 255, 0, 0)) << mediatest::ToString(PixelAt(*pic, 100, 100));
  EXPECT_TRUE(Near(PixelAt(*pic, 440, 200), 255, 0, 0)) << "left of and above the overlay";
  std::vector<MediaId> inputs = mixer.Inputs();
  ASSERT_EQ(inputs.size(), 2u);
  // The main input comes first in the list, before the overlay.
  EXPECT_EQ(inputs[0], kRed);
}

TEST(CompositorTest, BackgroundWhereNoFrameCameYet) {
  VideoCompositor mixer;
  ASSERT_EQ(mixer.SetSize(320, 180, "#0000FF"), 0);
  mixer.SetMain(kRed);
  mixer.AddOverlayPixel(kGreen, 0, 0, 0, 100, 50);
  mixer.PushFrame(kRed, solid(64, 64, 255, 0, 0));
  auto pic = mixer.ComposeNow(0);
  // The overlay covers 100x50 pixels from the corner. Without a frame its rectangle is blue, not
  // the red of the main picture beneath it.
  EXPECT_TRUE(Near(PixelAt(*pic, 20, 20), 0, 0, 255)) << "the overlay without a frame shows the background";
  EXPECT_TRUE(Near(PixelAt(*pic, 200, 120), 255, 0, 0));
  // With neither main nor overlay the whole picture is background.
  VideoCompositor empty;
  empty.SetSize(64, 64, "#00FF00");
  EXPECT_TRUE(Near(PixelAt(*empty.ComposeNow(0), 10, 10), 0, 255, 0));
}

// Pictures come back for later ones once let go, and every pixel of each is
// drawn again: nothing of an earlier layout shows through. A frame of its
// region's size is copied, others scaled, and a still frame's scaling is
// used again.
TEST(CompositorTest, ALaterPictureInTheSameMemoryShowsNothingOfAnEarlierOne) {
  VideoCompositor mixer;
  ASSERT_EQ(mixer.SetSize(320, 180, "#000000"), 0);
  mixer.SetMain(kRed);
  mixer.AddOverlayPixel(kGreen, 1, 200, 100, 100, 60);  // scaled from 50x30
  mixer.AddOverlayPixel(kBlue, 2, 20, 20, 64, 64);      // copied: 64x64
  mixer.PushFrame(kRed, solid(160, 90, 255, 0, 0));
  mixer.PushFrame(kGreen, solid(50, 30, 0, 255, 0));
  mixer.PushFrame(kBlue, solid(64, 64, 0, 0, 255));
  const uint8_t* firstMemory = nullptr;
  // The first pass scales the frames just pushed, the second finds the same frames again. pic ends
  // with each pass, so its memory is free for the next picture.
  for (int still = 0; still < 2; ++still) {
    SCOPED_TRACE(still ? "still frames" : "fresh frames");
    auto pic = mixer.ComposeNow(1);
    if (!firstMemory) firstMemory = pic->GetYPlane();
    // The three points lie in the scaled overlay (200..300, 100..160), in the copied one (20..84
    // both ways) and in the main picture alone.
    EXPECT_TRUE(Near(PixelAt(*pic, 250, 130), 0, 255, 0)) << mediatest::ToString(PixelAt(*pic, 250, 130));
    EXPECT_TRUE(Near(PixelAt(*pic, 50, 50), 0, 0, 255)) << mediatest::ToString(PixelAt(*pic, 50, 50));
    EXPECT_TRUE(Near(PixelAt(*pic, 150, 30), 255, 0, 0)) << mediatest::ToString(PixelAt(*pic, 150, 30));
  }
  // Another layout in the memory of the first picture, which has been let go.
  mixer.RemoveOverlay(kGreen);
  mixer.RemoveOverlay(kBlue);
  // As large as the picture, so it is copied and has to cover everything. The points checked below
  // are those of the old layout and the last pixel at the lower right.
  mixer.PushFrame(kRed, solid(320, 180, 255, 255, 0));
  auto pic = mixer.ComposeNow(2);
  EXPECT_EQ(firstMemory, pic->GetYPlane()) << "the picture let go comes back";
  EXPECT_EQ(2, pic->GetTimeStamp());
  for (auto at : {std::make_pair(250, 130), std::make_pair(50, 50), std::make_pair(150, 30), std::make_pair(319, 179)})
    EXPECT_TRUE(Near(PixelAt(*pic, at.first, at.second), 255, 255, 0))
        << at.first << "," << at.second << ": " << mediatest::ToString(PixelAt(*pic, at.first, at.second));
  // A picture still held is not drawn over.
  auto next = mixer.ComposeNow(3);
  // pic is still held here, so the compositor must take other memory; reusing it would change a
  // picture its owner may be reading.
  EXPECT_NE(pic->GetYPlane(), next->GetYPlane());
  EXPECT_EQ(2, pic->GetTimeStamp());
}

// Three overlays with their z-orders, and the colour that must win where they overlap.
struct ZCase {
  const char* name;
  int zGreen, zBlue, zYellow;
  int r, g, b;  // expected where all three overlap
};

class CompositorZorderTest : public ::testing::TestWithParam<ZCase> {};

TEST_P(CompositorZorderTest, HigherZorderIsOnTop) {
  const ZCase& c = GetParam();
  VideoCompositor mixer;
  mixer.SetSize(200, 200, "");
  mixer.SetMain(kRed);
  mixer.PushFrame(kRed, solid(16, 16, 255, 0, 0));
  // Each overlay is 100 pixels wide and high on a picture of 200: green from 20 to 120, blue from
  // 40 to 140, yellow from 60 to 160, across and down alike. All three share 60 to 120, and
  // (90,90) is its middle.
  mixer.AddOverlay(kGreen, c.zGreen, 0.1f, 0.1f, 0.5f, 0.5f);
  mixer.AddOverlay(kBlue, c.zBlue, 0.2f, 0.2f, 0.5f, 0.5f);
  mixer.AddOverlay(kYellow, c.zYellow, 0.3f, 0.3f, 0.5f, 0.5f);
  mixer.PushFrame(kGreen, solid(16, 16, 0, 255, 0));
  mixer.PushFrame(kBlue, solid(16, 16, 0, 0, 255));
  mixer.PushFrame(kYellow, solid(16, 16, 255, 255, 0));
  auto px = PixelAt(*mixer.ComposeNow(0), 90, 90);
  EXPECT_TRUE(Near(px, c.r, c.g, c.b)) << mediatest::ToString(px);
}

// The orders need not be adjacent or positive (1, 9, -4). With equal ones the overlay added last,
// yellow, lies on top.
INSTANTIATE_TEST_SUITE_P(Orders, CompositorZorderTest,
                         ::testing::Values(ZCase{"yellow_top", 1, 2, 3, 255, 255, 0},
                                           ZCase{"green_top", 3, 2, 1, 0, 255, 0},
                                           ZCase{"blue_top", 1, 9, -4, 0, 0, 255},
                                           ZCase{"ties_keep_adding_order", 5, 5, 5, 255, 255, 0}),
                         [](const ::testing::TestParamInfo<ZCase>& i) { return std::string(i.param.name); });

TEST(CompositorTest, BadInputAnswers1008AndUnknownOverlays1011) {
  VideoCompositor mixer;
  struct {
    int w, h;
    const char* bg;
    int code;
  } sizes[] = {{0, 360, "", 1008}, {640, -1, "", 1008}, {640, 360, "red", 1008}, {640, 360, "#12345", 1008},
               {641, 359, "#A0b0C0", 0}};
  // The size and the colour are both checked: a good size with "red" or with five digits is
  // refused. Hex digits may be of either case.
  for (auto& s : sizes) EXPECT_EQ(mixer.SetSize(s.w, s.h, s.bg), s.code) << s.w << "x" << s.h << " " << s.bg;
  EXPECT_EQ(mixer.width(), 642) << "odd sizes round up";
  EXPECT_EQ(mixer.height(), 360);
  // In turn: a negative x, a y beyond the picture, a right edge at 0.6 + 0.5 = 1.1, no width, and
  // a height above 1.
  struct {
    float x, y, w, h;
  } rects[] = {{-0.1f, 0, 0.5f, 0.5f}, {0, 1.2f, 0.5f, 0.5f}, {0.6f, 0, 0.5f, 0.5f}, {0, 0, 0, 0.5f}, {0, 0, 0.5f, 1.5f}};
  for (auto& r : rects) EXPECT_EQ(mixer.AddOverlay(kGreen, 0, r.x, r.y, r.w, r.h), 1008);
  EXPECT_EQ(mixer.AddOverlayPixel(kGreen, 0, -1, 0, 10, 10), 1008);
  EXPECT_EQ(mixer.AddOverlayPixel(kGreen, 0, 0, 0, 0, 10), 1008);
  EXPECT_EQ(mixer.AddOverlay(MediaId(), 0, 0, 0, 0.5f, 0.5f), 1008);
  EXPECT_EQ(mixer.SetMain(MediaId()), 1008);
  // Comes before the first good AddOverlay, so 1011 also shows that the refused calls above left
  // no overlay of kGreen behind.
  EXPECT_EQ(mixer.UpdateOverlay(kGreen, 0, 0, 0, 0.5f, 0.5f), 1011);
  EXPECT_EQ(mixer.RemoveOverlay(kGreen), 1011);
  EXPECT_EQ(mixer.AddOverlay(kGreen, 0, 0, 0, 0.5f, 0.5f), 0);
  // An overlay placed by fractions can be moved by pixels.
  EXPECT_EQ(mixer.UpdateOverlayPixel(kGreen, 2, 10, 10, 20, 20), 0);
  EXPECT_EQ(mixer.RemoveOverlay(kGreen), 0);
  EXPECT_EQ(mixer.Clear(), 0);
  EXPECT_TRUE(mixer.Inputs().empty());
}

// A render that blocks inside RenderFrame until released.
class BlockingRender : public qorin::zmt::IVideoRender {
 public:
  int SetSize(int, int) override { return 0; }
  // frames is counted before inside is set, so a test that sees inside true also sees this frame
  // counted. Once release is true, later calls pass straight through.
  void RenderFrame(const qorin::zmt::IVideoFrame*) override {
    ++frames;
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    inside = false;
  }
  std::atomic<bool> inside{false}, release{false};
  std::atomic<int> frames{0};
};

TEST(CompositorTest, ClearingTheOutputNeverWaitsForARenderInFlight) {
  zmttest::ManualClockScope clock;
  VideoCompositor mixer;
  mixer.SetSize(64, 64, "");
  BlockingRender render;
  ASSERT_EQ(mixer.SetOutput(&render), 0);
  // One frame interval at 25 fps, which makes the compositor hand over a picture and get stuck in
  // the render.
  clock.advanceMs(40);
  ASSERT_TRUE(zmttest::waitUntil([&] { return render.inside.load(); }));
  {
    // The render is let go only after this block. A SetOutput(nullptr) that waited for it would
    // hang, which is what the watchdog is for.
    zmttest::Watchdog dog(10, "SetOutput(null) while the render blocks");
    EXPECT_EQ(mixer.SetOutput(nullptr), 0);
  }
  // Read while the one call is still stuck. Any later frame would raise the count above it.
  int seen = render.frames.load();
  render.release = true;
  ASSERT_TRUE(zmttest::waitUntil([&] { return !render.inside.load(); }));
  clock.advanceMs(200);
  // That no frame comes cannot be waited for, so after five more frame intervals on the clock the
  // threads get some real time to make the mistake.
  zmttest::letRealTimePass(20);
  EXPECT_EQ(render.frames.load(), seen) << "no frame after the output went";
}

TEST(CompositorTest, ComposesOnItsClockToTheOutputRender) {
  zmttest::ManualClockScope clock;
  VideoCompositor mixer;
  mixer.SetSize(320, 180, "#FFFFFF");
  struct Out : qorin::zmt::IVideoRender {
    int SetSize(int w, int h) override {
      width = w;
      return 0;
    }
    void RenderFrame(const qorin::zmt::IVideoFrame* f) override {
      ++frames;
      stamp = f->GetTimeStamp();
    }
    std::atomic<int> frames{0}, width{0};
    std::atomic<int64_t> stamp{0};
  } out;
  mixer.SetOutput(&out);
  // The first picture comes without the clock being moved; the count from here on is what the 200
  // ms are measured against.
  ASSERT_TRUE(zmttest::waitUntil([&] { return out.frames.load() >= 1; }));
  int before = out.frames.load();
  clock.advanceMs(200);  // 25 fps: 5 more
  ASSERT_TRUE(zmttest::waitUntil([&] { return out.frames.load() >= before + 5; }));
  EXPECT_EQ(out.width.load(), 320);
  // out is declared after mixer and so is destroyed before it; the compositor must let go of it
  // first.
  mixer.SetOutput(nullptr);
}

// ---- audio ----

// The microphone into a playout's local tap, as the session wires it.
TEST(AudioTest, TheLocalTapAt44100CarriesTheMicrophonesTone) {
  mediatest::DeviceEnv env("mic:A;mic:B");
  zmttest::ManualClockScope clock;
  auto mic = rtcimp::DeviceManagerImp::Get()->microphoneSource("me_mic1");  // the second: 550 Hz
  ASSERT_TRUE(mic);
  rtcbase::PlayoutMixer playout;
  // Passes each microphone block on to the playout as its local sound.
  struct Feed : rtcbase::AudioSink {
    explicit Feed(rtcbase::PlayoutMixer* p) : playout(p) {}
    void OnAudio(const rtcbase::AudioBlock& b) override { playout->pushLocal(b.samples.data(), b.samples.size()); }
    rtcbase::PlayoutMixer* playout;
  } feed(&playout);
  struct Tap : rtcbase::PcmSink {
    void onPcm(int64_t ts, const int16_t* s, size_t n, int rate) override {
      // The collector takes its length in bytes, hence two per sample, and takes the rate as its
      // first argument.
      pcm.onAudioData(rate, ts, s, static_cast<unsigned>(n * 2));
    }
    mediatest::PcmCollector pcm;
  } tap;
  mediatest::PcmCollector& pcm = tap.pcm;
  ASSERT_EQ(0, playout.addTap(&tap, rtcbase::PlayoutMixer::kTapLocal, 44100));
  // Tap and feed are both in place before Acquire() starts the microphone, so that its first block
  // is not lost.
  mic->AddSink(&feed);
  ASSERT_EQ(mic->Acquire(), 0);
  // 17640 samples, 0.4 s at 44100 Hz.
  const size_t want = 44100 * 4 / 10;
  for (int i = 0; i < 200 && pcm.size() < want; ++i) {
    clock.advanceMs(20);
    // A wait that runs out here is no failure: the clock just moves on, at most 200 times, and the
    // ASSERT after the loop decides.
    zmttest::waitUntil([&] { return pcm.size() >= want; }, 20);
  }
  ASSERT_GE(pcm.size(), want);
  playout.removeTap(&tap);
  mic->RemoveSink(&feed);
  mic->Release();
  EXPECT_EQ(pcm.rate(), 44100);
  auto s = pcm.samples();
  // The level of each 20 ms of the tap (eleven whole periods of 550 Hz); the
  // median one, since under load a tick may come before the microphone's block
  // and play a short gap.
  std::vector<double> steps;
  for (size_t off = 0; off + 882 <= s.size(); off += 882)
    steps.push_back(mediatest::ToneAmplitude(std::vector<int16_t>(s.begin() + off, s.begin() + off + 882), 44100, 550));
  std::sort(steps.begin(), steps.end());
  const double tone = steps[steps.size() / 2];
  // -12 dB below the full scale of 32767 is a factor of about 0.251, or some 8230.
  EXPECT_NEAR(tone, 8225, 800) << "-12 dBFS";
  EXPECT_LT(mediatest::ToneAmplitude(s, 44100, 440), tone / 20) << "not the first microphone's tone";
}

TEST(AudioTest, AWavMicrophoneLoopsItsFileAt48k) {
  mediatest::TempDir dir;
  std::string wav = dir.file("voice.wav");
  // 1000 Hz fits 100 whole periods into the 100 ms, so the end of the file joins its start without
  // a jump and the loops measure as one steady tone. Both channels carry the same sine, so it
  // keeps its level as one channel.
  mediatest::WriteWav(wav, 16000, 2, mediatest::Sine(16000, 2, 1000, 12000, 1600));  // 100 ms
  std::string list = "mic:Voice:wav=" + wav;
  mediatest::DeviceEnv env(list.c_str());
  zmttest::ManualClockScope clock;
  auto mic = rtcimp::DeviceManagerImp::Get()->microphoneSource("mic0");
  mediatest::PcmCollector pcm;
  mic->AddSink(&pcm);
  ASSERT_EQ(mic->Acquire(), 0);
  for (int i = 0; i < 30; ++i) clock.advanceMs(10);  // three loops of the file
  ASSERT_TRUE(zmttest::waitUntil([&] { return pcm.size() >= 48000 * 3 / 10; }));
  mic->RemoveSink(&pcm);
  mic->Release();
  auto s = pcm.samples();
  // Leaves the first 10 ms block out of the measurement.
  s.erase(s.begin(), s.begin() + 480);
  EXPECT_NEAR(mediatest::ToneAmplitude(s, 48000, 1000), 12000, 1500);
}

TEST(AudioTest, RecordingVolumeScalesTheSamples) {
  mediatest::DeviceEnv env("mic:A");
  zmttest::ManualClockScope clock;
  rtcimp::DeviceManagerProxy* dm = rtcimp::GetDeviceManagerProxy();
  auto mic = rtcimp::DeviceManagerImp::Get()->microphoneSource("mic0");
  struct Row {
    unsigned volume;
    double amplitude;
  } rows[] = {{100, 8225}, {50, 4112}, {0, 0}};
  for (const Row& r : rows) {
    // Set before the microphone starts, so every block of the row is scaled alike. The peak is
    // taken over all samples, and a single block at the former volume would give it away.
    ASSERT_TRUE(dm->setRecordingVolume(r.volume, 0));
    mediatest::PcmCollector pcm;
    mic->AddSink(&pcm);
    ASSERT_EQ(mic->Acquire(), 0);
    for (int i = 0; i < 10; ++i) clock.advanceMs(10);
    ASSERT_TRUE(zmttest::waitUntil([&] { return pcm.size() >= 4800; }));
    // The level is a percentage of full scale: 8225 gives about 25, half of it about 12.5. It has
    // to be read before Release(), since it is 0 when nothing records.
    EXPECT_NEAR(dm->getRecordLevel(), r.amplitude * 100 / 32767, 2) << "volume " << r.volume;
    mic->RemoveSink(&pcm);
    mic->Release();
    EXPECT_NEAR(mediatest::PeakOf(pcm.samples()), r.amplitude, 30) << "volume " << r.volume;
  }
  EXPECT_EQ(dm->getRecordLevel(), 0) << "not recording";
}

TEST(AudioTest, LoopBackReachesTheSpeakerTapAtThePlayoutVolume) {
  mediatest::DeviceEnv env("mic:A;speaker:S");
  zmttest::ManualClockScope clock;
  rtcimp::DeviceManagerProxy* dm = rtcimp::GetDeviceManagerProxy();
  // heard takes the microphone's blocks and played the speaker's; comparing their counts shows
  // when both have done a step.
  mediatest::PcmCollector played, heard;
  rtcimp::AddSpeakerTap(&played);
  auto mic = rtcimp::DeviceManagerImp::Get()->microphoneSource("mic0");
  ASSERT_NE(mic, nullptr);
  mic->AddSink(&heard);
  ASSERT_TRUE(dm->setPlayoutVolume(50));
  EXPECT_FALSE(dm->recordPlayStop()) << "not started";
  ASSERT_TRUE(dm->recordPlayStart());
  // Microphone and speaker share the audio thread and each take a block on
  // starting and one per 10 ms of the clock; a step is over once both have
  // had their turn for it.
  int blocks = 1;
  auto step = [&](int ms) {
    clock.advanceMs(ms);
    blocks += ms / 10;
    return zmttest::waitUntil([&] { return played.calls() >= blocks && heard.calls() >= blocks; });
  };
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(step(10)) << played.calls() << " " << heard.calls();
  // A late thread: three blocks of each at once. The two take turns in the
  // order of their times, so the speaker never gets ahead of the microphone
  // and plays every block.
  const size_t lateFrom = played.size();
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(step(30)) << played.calls() << " " << heard.calls();
  EXPECT_NEAR(dm->getPlayoutLevel(), 4112 * 100 / 32767, 2);
  ASSERT_TRUE(dm->recordPlayStop());
  rtcimp::RemoveSpeakerTap(&played);
  mic->RemoveSink(&heard);
  auto s = played.samples();
  // Each 10 ms holds more than four periods of 440 Hz, so every block has to reach the full peak.
  // A dropped block would show as silence, which an average over the whole could hide.
  for (size_t off = lateFrom; off + 480 <= s.size(); off += 480)
    EXPECT_NEAR(mediatest::PeakOf(std::vector<int16_t>(s.begin() + off, s.begin() + off + 480)), 4112, 60)
        << "the block at " << (off - lateFrom) / 480 << " of the late steps";
  // The 8 late steps bring 24 blocks, so these 20 come from them alone. They hold 88 whole periods
  // of the tone.
  s.erase(s.begin(), s.end() - 20 * 480);  // the last 200 ms, well after the speaker's cushion filled
  EXPECT_NEAR(mediatest::ToneAmplitude(s, 48000, 440), 4112, 400) << "the tone at half amplitude";
  EXPECT_EQ(dm->getPlayoutLevel(), 0) << "nothing plays any more";
}

TEST(AudioTest, PlayVoiceReachesTheSpeakerOnceAndEnds) {
  mediatest::DeviceEnv env("speaker:S");
  zmttest::ManualClockScope clock;
  mediatest::TempDir dir;
  std::string wav = dir.file("ding.wav");
  mediatest::WriteWav(wav, 24000, 1, mediatest::Sine(24000, 1, 750, 16000, 2400));  // 100 ms
  rtcimp::DeviceManagerProxy* dm = rtcimp::GetDeviceManagerProxy();
  mediatest::PcmCollector played;
  rtcimp::AddSpeakerTap(&played);
  ASSERT_TRUE(dm->playVoice(wav, false, 100));
  EXPECT_FALSE(dm->playVoice(wav, false, 100)) << "one at a time";
  // Up to 150 ms for a sound of 100 ms. Step i waits for block i + 1, for a limited time and
  // without failing, since the speaker may bring no more once the voice has ended.
  for (int i = 0; i < 15 && dm->isPlayingVoice(); ++i) {
    clock.advanceMs(10);
    zmttest::waitUntil([&] { return played.calls() > i; }, 1000);
  }
  ASSERT_TRUE(zmttest::waitUntil([&] { return !dm->isPlayingVoice(); }));
  rtcimp::RemoveSpeakerTap(&played);
  // ToneAmplitude() divides by all samples, so silence around the sound lowers the result. The 100
  // ms are 4800 samples at 48 kHz: with 7200 played, 16000 * 4800 / 7200, about 10667, is
  // expected. A second playing would come out well above that.
  EXPECT_NEAR(mediatest::ToneAmplitude(played.samples(), 48000, 750), 16000 * 4800.0 / played.size(), 1500);
}

TEST(AudioTest, InjectedPcmAndAacBecomeTenMillisecondBlocksAt48k) {
  rtcimp::FakeAudioCapturer* cap = rtcimp::FakeAudioCapturer::Instance();
  // Sinks are attached to the implementation, not to the interface that applications use.
  auto* source = static_cast<rtcimp::FakeAudioCapturerImp*>(cap);
  mediatest::PcmCollector pcm;
  source->AddSink(&pcm);
  auto tone = mediatest::Sine(44100, 2, 440, 10000, 4410);  // 100 ms stereo
  const auto* bytes = reinterpret_cast<const uint8_t*>(tone.data());
  // Both refusals come before the capturer is enabled, so bad arguments are told even while good
  // frames are dropped. The next call has good ones and answers 0 although its samples go nowhere.
  EXPECT_EQ(cap->inputCapturedFrame(0, 44100, 2, bytes, 3), 1008) << "half a sample";
  EXPECT_EQ(cap->inputCapturedFrame(0, 44100, 3, bytes, 12), 1008);
  EXPECT_EQ(cap->inputCapturedFrame(0, 44100, 2, bytes, tone.size() * 2), 0);
  EXPECT_EQ(pcm.size(), 0u) << "not enabled: dropped";
  EXPECT_FALSE(cap->isRunning());
  cap->enable(true);
  {
    // Running is judged by the time since the last frame, so the clock is held by hand: 501 ms is
    // the first step past the limit.
    zmttest::ManualClockScope clock(1000);
    EXPECT_EQ(cap->inputCapturedFrame(0, 44100, 2, bytes, tone.size() * 2), 0);
    EXPECT_TRUE(cap->isRunning());
    clock.advanceMs(501);
    EXPECT_FALSE(cap->isRunning()) << "not fed for more than 500 ms";
  }
  // 100 ms make 4800 samples at 48 kHz; one block of 480 may still be held back, which leaves
  // 4320. Only whole blocks are handed on.
  EXPECT_GE(pcm.size(), 4320u);
  EXPECT_EQ(pcm.size() % 480, 0u);
  EXPECT_NEAR(mediatest::ToneAmplitude(pcm.samples(), 48000, 440), 10000, 1200);

  // AAC with ADTS headers, as the base layer's own encoder writes it.
  pcm.clear();
  rtcbase::AudioEncoder* enc = rtcbase::AACCodecFactory::CreateEncoder(32000, 1, 64000);
  ASSERT_NE(enc, nullptr);
  auto aacTone = mediatest::Sine(32000, 1, 660, 12000, 32000 / 2);
  std::vector<uint8_t> frame(enc->GetMaxEncodedBytes());
  const int n = enc->GetInputSamples();
  // A rest shorter than one encoder frame is left out.
  for (size_t off = 0; off + n <= aacTone.size(); off += n) {
    int len = enc->Encode(0, reinterpret_cast<const uint8_t*>(&aacTone[off]), n, static_cast<int>(frame.size()),
                          frame.data());
    // The encoder may take input without giving a packet yet, so only a positive length is passed
    // on.
    if (len > 0) {
      // One sample at 32000 Hz lasts 31250 ns, so the product is the packet's start in
      // nanoseconds.
      EXPECT_EQ(cap->inputAACFrame(static_cast<int64_t>(off) * 31250, 32000, 1, frame.data(), len, 1), 0);
    }
  }
  rtcbase::AACCodecFactory::DestroyeEncoder(enc);
  EXPECT_EQ(cap->inputAACFrame(0, 32000, 3, frame.data(), 10, 1), 1008);
  // Half a second would be 24000 samples. Half of that is asked for, which allows for the codec's
  // delay and the missing end, and it keeps the erase below within the samples.
  ASSERT_GE(pcm.size(), 48000u / 4);
  auto decoded = pcm.samples();
  // Drops the first 100 ms, where the codec's start would lower the measured tone.
  decoded.erase(decoded.begin(), decoded.begin() + 4800);
  EXPECT_NEAR(mediatest::ToneAmplitude(decoded, 48000, 660), 12000, 2500);
  cap->enable(false);
  // The capturer outlives the scope of pcm unless it is destroyed, so it is switched off and the
  // sink is taken off before it goes.
  source->RemoveSink(&pcm);
  rtcimp::FakeAudioCapturer::Destroy(cap);
}

}  // namespace
