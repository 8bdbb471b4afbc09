// Local recording: files read back with ffprobe, and the packet receiver.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "../codec/codec_support.h"
#include "recorder.h"
#include "recordtest.h"
#include "rtmpserver/flvprobe.h"
#include "wait.h"
#include "zmtbase/recorder.h"

namespace {

using rtcbase::MediaRecorder;
using rtcbase::RecorderOptions;

using recordtest::TempDir;

bool exists(const std::string& path) { return recordtest::Exists(path); }

constexpr int64_t kStartNs = 7000000000LL;

// Feeds seconds of a 25 fps picture source and a 440 Hz tone in 20 ms blocks,
// in time order; audio begins audioLeadMs before the first picture.
void feed(MediaRecorder& rec, codectest::PictureSource& pictures, const std::string& source, double seconds,
          int64_t startNs = kStartNs, int audioLeadMs = 100) {
  const int frames = static_cast<int>(seconds * 25);
  const int64_t audioStart = startNs - audioLeadMs * 1000000LL;
  const int blocks = static_cast<int>((seconds * 1000 + audioLeadMs) / 20);
  int block = 0;
  for (int f = 0; f < frames; ++f) {
    const int64_t videoNs = startNs + f * 40000000LL;
    while (block < blocks && audioStart + block * 20000000LL <= videoNs) {
      auto pcm = codectest::Sine(440, 48000, block * 960LL, 960);
      rec.inputAudio(audioStart + block * 20000000LL, pcm.data(), pcm.size());
      ++block;
    }
    auto pic = pictures.next(f == 0);
    rec.inputVideo(source, pic.data.data(), pic.data.size(), videoNs, pic.key,
                   static_cast<int>(pictures.lastInput().GetWidth()), static_cast<int>(pictures.lastInput().GetHeight()));
  }
}

class RecordToFile : public ::testing::TestWithParam<std::string> {
 protected:
  TempDir dir;
};

TEST_P(RecordToFile, ThreeSecondsOfH264AndAacFromAKeyFrame) {
  const std::string path = dir.path + "/three" + GetParam();
  std::unique_ptr<MediaRecorder> rec;
  ASSERT_EQ(0, MediaRecorder::Create(path, "rec1", RecorderOptions(), &rec));
  EXPECT_EQ("rec1", rec->id());
  codectest::PictureSource pictures(320, 240);
  feed(*rec, pictures, "cam", 3.0);
  ASSERT_EQ(0, rec->stop());

  auto probe = zmttest::ProbeMedia(path);
  ASSERT_TRUE(recordtest::IsH264AtWithAac(probe, 320, 240));
  const auto* v = probe.stream("video");
  const auto* a = probe.stream("audio");
  EXPECT_EQ(75, v->frames);
  EXPECT_EQ(48000, a->sampleRate);
  EXPECT_EQ(1, a->channels);
  EXPECT_NEAR(3.0, probe.duration, 0.5);
  auto packets = zmttest::ProbePackets(path, "v");
  ASSERT_FALSE(packets.empty());
  EXPECT_TRUE(packets.front().key);
  EXPECT_NEAR(0.0, packets.front().pts, 0.001);
  auto audio = zmttest::ProbePackets(path, "a");
  ASSERT_FALSE(audio.empty());
  EXPECT_NEAR(0.0, audio.front().pts, 0.03);  // audio before the first picture was cut
  auto pcm = recordtest::DecodedAudio(path);
  EXPECT_NEAR(3.0 * 48000, static_cast<double>(pcm.size()), 48000 * 0.1);
  EXPECT_GT(codectest::ToneShare(pcm, 440, 48000), 0.9);
  const auto stats = rec->stats();
  EXPECT_EQ(75u, stats.videoPackets);
  EXPECT_EQ(0u, stats.videoDropped);
}

INSTANTIATE_TEST_SUITE_P(Containers, RecordToFile, ::testing::Values(".mp4", ".flv", ".MP4"));

// A picture stream that starts with deltas: the recording starts at the
// first key frame, asking for one meanwhile.
TEST(Recorder, StartsAtAKeyFrameAndAsksForOne) {
  TempDir dir;
  const std::string path = dir.path + "/late.mp4";
  std::atomic<int> asked{0};
  RecorderOptions opt;
  opt.keyFrameNeeded = [&] { ++asked; };
  std::unique_ptr<MediaRecorder> rec;
  ASSERT_EQ(0, MediaRecorder::Create(path, "r", opt, &rec));
  codectest::PictureSource pictures(160, 120);
  pictures.next(true);  // the key frame never reaches the recorder
  for (int i = 1; i <= 10; ++i) {
    auto pic = pictures.next(i == 10);
    rec->inputVideo("cam", pic.data.data(), pic.data.size(), kStartNs + i * 40000000LL, pic.key, 160, 120);
  }
  ASSERT_EQ(0, rec->stop());
  EXPECT_GE(asked.load(), 1);
  EXPECT_EQ(1u, rec->stats().videoPackets);
  EXPECT_EQ(9u, rec->stats().videoDropped);
  auto packets = zmttest::ProbePackets(path, "v");
  ASSERT_EQ(1u, packets.size());
  EXPECT_TRUE(packets[0].key);
}

// With continueDecode a change of the selected video (to another size) keeps
// one stream at one size; without it the file keeps only the first size.
TEST(Recorder, ContinueDecodeKeepsOneStreamAcrossASourceChange) {
  TempDir dir;
  struct Row {
    bool continueDecode;
    long frames;
  };
  for (const Row& row : {Row{true, 74}, Row{false, 37}}) {
    SCOPED_TRACE(row.continueDecode);
    const std::string path = dir.path + (row.continueDecode ? "/cont.mp4" : "/pass.mp4");
    RecorderOptions opt;
    opt.continueDecode = row.continueDecode;
    std::unique_ptr<MediaRecorder> rec;
    ASSERT_EQ(0, MediaRecorder::Create(path, "r", opt, &rec));
    codectest::PictureSource first(320, 240), second(160, 120);
    feed(*rec, first, "camA", 1.5);
    feed(*rec, second, "camB", 1.5, kStartNs + 1500000000LL, 0);
    ASSERT_EQ(0, rec->stop());
    auto probe = zmttest::ProbeMedia(path);
    ASSERT_TRUE(probe.ok) << probe.output;
    const auto* v = probe.stream("video");
    ASSERT_TRUE(v);
    EXPECT_EQ(320, v->width);
    EXPECT_EQ(240, v->height);
    EXPECT_NEAR(static_cast<double>(row.frames), static_cast<double>(v->frames), 1.0);
    EXPECT_NEAR(3.0, probe.duration, 0.5);  // the audio goes on
    EXPECT_TRUE(zmttest::ProbePackets(path, "v").front().key);
  }
}

// Sound reaches the recorder late (a playout behind the pictures): blocks
// from before the first picture that come after it are cut as those that
// came before it, so the sound starts and ends with the pictures.
TEST(Recorder, LateSoundFromBeforeTheFirstPictureIsCut) {
  TempDir dir;
  const std::string path = dir.path + "/late-sound.mp4";
  std::unique_ptr<MediaRecorder> rec;
  ASSERT_EQ(0, MediaRecorder::Create(path, "r", RecorderOptions(), &rec));
  codectest::PictureSource pictures(160, 120);
  constexpr int64_t kLagNs = 300000000;  // each block comes 300 ms after its time
  int64_t blockNs = kStartNs - kLagNs;   // the first block is from 300 ms before the first picture
  for (int f = 0; f < 75; ++f) {
    const int64_t videoNs = kStartNs + f * 40000000LL;
    auto pic = pictures.next(f == 0);
    rec->inputVideo("cam", pic.data.data(), pic.data.size(), videoNs, pic.key, 160, 120);
    for (; blockNs + kLagNs <= videoNs; blockNs += 20000000) {
      auto pcm = codectest::Sine(440, 48000, (blockNs - kStartNs) / 20000000 * 960, 960);
      rec->inputAudio(blockNs, pcm.data(), pcm.size());
    }
  }
  for (; blockNs < kStartNs + 3000000000LL; blockNs += 20000000) {
    auto pcm = codectest::Sine(440, 48000, (blockNs - kStartNs) / 20000000 * 960, 960);
    rec->inputAudio(blockNs, pcm.data(), pcm.size());
  }
  ASSERT_EQ(0, rec->stop());
  auto probe = zmttest::ProbeMedia(path);
  ASSERT_TRUE(recordtest::IsH264AtWithAac(probe, 160, 120));
  EXPECT_NEAR(3.0, probe.duration, 0.1);
  auto audio = zmttest::ProbePackets(path, "a");
  ASSERT_FALSE(audio.empty());
  EXPECT_NEAR(0.0, audio.front().pts, 0.03);
  auto pcm = recordtest::DecodedAudio(path);
  EXPECT_NEAR(3.0 * 48000, static_cast<double>(pcm.size()), 48000 * 0.1) << "the sound of the pictures' 3 s";
}

TEST(Recorder, WithoutPicturesTheRecordingHoldsAudioOnly) {
  TempDir dir;
  const std::string path = dir.path + "/voice.flv";
  RecorderOptions opt;
  opt.videoWaitMs = 500;
  std::unique_ptr<MediaRecorder> rec;
  ASSERT_EQ(0, MediaRecorder::Create(path, "r", opt, &rec));
  for (int b = 0; b < 100; ++b) {
    auto pcm = codectest::Sine(440, 48000, b * 960LL, 960);
    rec->inputAudio(kStartNs + b * 20000000LL, pcm.data(), pcm.size());
  }
  ASSERT_EQ(0, rec->stop());
  auto probe = zmttest::ProbeMedia(path);
  ASSERT_TRUE(probe.ok) << probe.output;
  EXPECT_FALSE(probe.stream("video"));
  ASSERT_TRUE(probe.stream("audio"));
  EXPECT_NEAR(2.0, probe.duration, 0.2);
}

TEST(Recorder, BadExtensionsAndPathsFailAndLeaveNoFile) {
  TempDir dir;
  // Not a recording's name: 1008; a name whose file cannot be made: 1001.
  const std::pair<std::string, int> rows[] = {
      {"", 1008},
      {dir.path + "/a.avi", 1008},
      {dir.path + "/noextension", 1008},
      {dir.path + "/.mp4", 1008},
      {dir.path + "/missing/dir/a.mp4", 1001},
      {dir.path + "/mp4", 1008},
      {dir.path + "/", 1008},
      {dir.path, 1008},
  };
  for (const auto& row : rows) {
    const std::string& path = row.first;
    SCOPED_TRACE(path);
    std::unique_ptr<MediaRecorder> rec;
    EXPECT_EQ(row.second, MediaRecorder::Create(path, "r", RecorderOptions(), &rec));
    EXPECT_FALSE(rec);
    if (path != dir.path && path != dir.path + "/" && !path.empty()) {
      EXPECT_FALSE(exists(path));
    }
  }
  // A name that looks like another protocol is a local file all the same.
  const std::string odd = dir.path + "/pipe:1.mp4";
  std::unique_ptr<MediaRecorder> rec;
  ASSERT_EQ(0, MediaRecorder::Create(odd, "r", RecorderOptions(), &rec));
  codectest::PictureSource pictures(160, 120);
  feed(*rec, pictures, "cam", 0.4);
  ASSERT_EQ(0, rec->stop());
  EXPECT_TRUE(exists(odd));
  EXPECT_TRUE(zmttest::ProbeMedia(odd).ok);
}

TEST(Recorder, NothingRecordedLeavesNoFile) {
  TempDir dir;
  const std::string path = dir.path + "/empty.mp4";
  std::unique_ptr<MediaRecorder> rec;
  ASSERT_EQ(0, MediaRecorder::Create(path, "r", RecorderOptions(), &rec));
  EXPECT_TRUE(exists(path));
  EXPECT_EQ(0, rec->stop());
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(0, rec->stop());  // again: nothing more happens
}

// ---- the packet receiver ----

using recordtest::Packet;
using recordtest::PacketSink;

TEST(RecorderStreamOut, PacketsInOrderOnTheRecordersThreadAndNoneAfterStop) {
  PacketSink sink;
  std::unique_ptr<MediaRecorder> rec;
  ASSERT_EQ(1008, MediaRecorder::Create(static_cast<rtcbase::RecordPacketSink*>(nullptr), "x", RecorderOptions(), &rec));
  ASSERT_EQ(0, MediaRecorder::Create(&sink, "streamed", RecorderOptions(), &rec));
  codectest::PictureSource pictures(320, 240);
  // Fed from a thread of its own while the receiver takes packets.
  std::thread feeder([&] { feed(*rec, pictures, "cam", 2.0); });
  feeder.join();
  ASSERT_EQ(0, rec->stop());
  sink.stopped = true;

  auto all = sink.packets.all();
  ASSERT_FALSE(all.empty());
  int64_t lastVideo = -1, lastAudio = -1;
  int video = 0, audio = 0;
  const std::thread::id thread = all.front().thread;
  EXPECT_NE(std::this_thread::get_id(), thread);
  EXPECT_TRUE(all.front().video ? all.front().key : true);
  bool firstVideo = true;
  for (const Packet& p : all) {
    EXPECT_EQ("streamed", p.id);
    EXPECT_EQ(thread, p.thread);
    if (p.video) {
      if (firstVideo) {
        EXPECT_TRUE(p.key);
      }
      firstVideo = false;
      EXPECT_EQ(rtcbase::kRecordCodecH264, p.codec);
      EXPECT_EQ(320, p.a);
      EXPECT_EQ(240, p.b);
      EXPECT_GT(p.pts, lastVideo);
      lastVideo = p.pts;
      ++video;
    } else {
      EXPECT_EQ(rtcbase::kRecordCodecAac, p.codec);
      EXPECT_EQ(48000, p.a);
      EXPECT_EQ(1, p.b);
      ASSERT_GT(p.data.size(), 7u);
      EXPECT_EQ(0xFF, p.data[0]);  // ADTS
      EXPECT_GT(p.pts, lastAudio);
      lastAudio = p.pts;
      ++audio;
    }
  }
  EXPECT_EQ(50, video);
  EXPECT_NEAR(2000.0 * 48 / 1024, static_cast<double>(audio), 3.0);
  EXPECT_NEAR(1960.0, static_cast<double>(lastVideo), 1.0);
  // Later input goes nowhere.
  auto pic = pictures.next(true);
  rec->inputVideo("cam", pic.data.data(), pic.data.size(), kStartNs + 5000000000LL, true, 320, 240);
  rec.reset();
  EXPECT_FALSE(sink.afterStop.load());
  EXPECT_EQ(all.size(), sink.packets.size());
}

// stop inside a delivery returns at once; nothing is handed on after it.
TEST(RecorderStreamOut, StopInsideADeliveryReturnsAndEndsTheDeliveries) {
  zmttest::Watchdog dog(30, "stop inside a delivery");
  PacketSink sink;
  std::unique_ptr<MediaRecorder> rec;
  ASSERT_EQ(0, MediaRecorder::Create(&sink, "r", RecorderOptions(), &rec));
  std::atomic<int> stopResult{-1};
  sink.onPacket = [&](const Packet& p) {
    if (sink.packets.size() == 5) {
      stopResult = rec->stop();
      sink.stopped = true;
    }
  };
  codectest::PictureSource pictures(160, 120);
  feed(*rec, pictures, "cam", 1.0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return sink.stopped.load(); }));
  EXPECT_EQ(0, stopResult.load());
  EXPECT_EQ(0, rec->stop());
  rec.reset();
  EXPECT_FALSE(sink.afterStop.load());
  EXPECT_EQ(5u, sink.packets.size());
}

// The receiver may destroy its recorder inside a delivery.
TEST(RecorderStreamOut, DestroyInsideADelivery) {
  zmttest::Watchdog dog(30, "destroy inside a delivery");
  PacketSink sink;
  std::unique_ptr<MediaRecorder> rec;
  ASSERT_EQ(0, MediaRecorder::Create(&sink, "r", RecorderOptions(), &rec));
  MediaRecorder* raw = rec.release();
  std::atomic<bool> fed{false}, destroyed{false};
  sink.onPacket = [&fed, &destroyed, raw](const Packet&) {
    // Once the feeder is done with it.
    zmttest::waitUntil([&] { return fed.load(); });
    if (!destroyed.load()) {
      delete raw;
      destroyed.store(true);  // the last thing this call does
    }
  };
  codectest::PictureSource pictures(160, 120);
  feed(*raw, pictures, "cam", 0.2);
  fed = true;
  ASSERT_TRUE(zmttest::waitUntil([&] { return destroyed.load(); }));
  zmttest::letRealTimePass(50);
  EXPECT_EQ(1u, sink.packets.size());
}

}  // namespace
