// Splitting encoded pictures, key-frame requests and the PCM path of the encoder stage.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "livecast/mediaencimp.h"
#include "logcapture.h"
#include "mainloop.h"
#include "recorder.h"
#include "synthetic.h"
#include "zmtbase/rttime.h"

using rtcimp::MediaEncImp;

namespace {

using Bytes = std::vector<uint8_t>;

// What the encoder stage hands on, in order of arrival.
class EncodedOutput : public rtcimp::IMediaEncListener {
 public:
  // Holds a copy of the bytes, so a test can read a frame after the callback has returned and the
  // encoder's buffer has been reused or freed.
  struct Video {
    Bytes data;
    bool key = false;
    bool null = false;  // called without a frame
  };

  void onEncodedSpsPps(const uint8_t* sps, int spsLen, const uint8_t* pps, int ppsLen) override {
    // A null pointer is stored as an empty vector, so a parameter set that was not passed shows up
    // as an empty half of the pair.
    spspps_.add({sps ? Bytes(sps, sps + spsLen) : Bytes(), pps ? Bytes(pps, pps + ppsLen) : Bytes()});
  }
  void onEncodedVideo(const uint8_t* data, int length, bool key) override {
    // A call without data is still recorded, with its key flag, so that video() can leave it out
    // and nullVideo() can count it.
    video_.add(data ? Video{Bytes(data, data + length), key, false} : Video{Bytes(), key, true});
  }
  void onEncodedAudio(const uint8_t* data, int length) override { audio_.add(Bytes(data, data + length)); }

  std::vector<std::pair<Bytes, Bytes>> spspps() const { return spspps_.all(); }
  std::vector<Video> video() const { return video_.where([](const Video& v) { return !v.null; }); }
  int nullVideo() const { return static_cast<int>(video_.count([](const Video& v) { return v.null; })); }
  std::vector<Bytes> audio() const { return audio_.all(); }

 private:
  zmttest::Recorder<std::pair<Bytes, Bytes>> spspps_;
  zmttest::Recorder<Video> video_;
  zmttest::Recorder<Bytes> audio_;
};

// An encoded picture built from NAL units (each starting with its header byte).
struct Picture {
  // image.buffer points into this vector, so a Picture has to stay alive while its image is in
  // use, and a copy's image would still point at the original's bytes.
  Bytes buffer;
  rtcbase::FragmentationHeader frag;
  rtcbase::EncodedImage image;

  // Offsets are taken after the start code and lengths leave it out. For kSps, kPps and kIdr (6, 4
  // and 5 bytes) the offsets are 4, 14 and 22, and the whole buffer is 27 bytes.
  explicit Picture(const std::vector<Bytes>& units, bool key) {
    for (const Bytes& u : units) {
      buffer.insert(buffer.end(), {0, 0, 0, 1});
      frag.fragmentationOffset.push_back(buffer.size());
      frag.fragmentationLength.push_back(u.size());
      buffer.insert(buffer.end(), u.begin(), u.end());
    }
    // Taken only once the loop is done, because each insert may move the vector's storage and
    // leave an earlier pointer dangling.
    image.buffer = buffer.data();
    image.length = buffer.size();
    image.frameType = key ? rtcbase::kKeyFrame : rtcbase::kDeltaFrame;
  }
};

// The low five bits of each first byte are the H.264 unit type: 0x67 gives 7 (SPS), 0x68 gives 8
// (PPS), 0x06 gives 6 (SEI), 0x65 gives 5 (key slice) and 0x41 gives 1 (other slice).
const Bytes kSps = {0x67, 0x4D, 0x00, 0x1E, 0xAB, 0xCD};
const Bytes kPps = {0x68, 0xEE, 0x3C, 0x80};
const Bytes kSei = {0x06, 0x05, 0x01, 0x02};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x10};
const Bytes kSlice = {0x41, 0x9A, 0x02, 0x03};

// Builds the expected frame: units of one picture stay together, each behind its own four-byte
// start code. kSei and kIdr give 4 + 4 + 4 + 5 = 17 bytes.
Bytes withStart(const std::vector<Bytes>& units) {
  Bytes out;
  for (const Bytes& u : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

TEST(MediaEncSplit, ParameterSetsAndFrameAreSeparated) {
  struct Case {
    const char* name;
    std::vector<Bytes> units;
    bool key;
    bool hasParams;
    Bytes frame;  // empty: a null frame
  };
  // Parameter sets are expected bare, without start codes, while the remaining units keep theirs
  // and arrive as one frame. A picture without units still causes one call, with null data.
  const std::vector<Case> cases = {
      {"sps pps idr", {kSps, kPps, kIdr}, true, true, withStart({kIdr})},
      {"single slice", {kSlice}, false, false, withStart({kSlice})},
      {"sei kept with idr", {kSps, kPps, kSei, kIdr}, true, true, withStart({kSei, kIdr})},
      {"two slices", {kSlice, kSlice}, false, false, withStart({kSlice, kSlice})},
      {"nothing", {}, false, false, {}},
  };
  for (const Case& c : cases) {
    EncodedOutput rec;
    MediaEncImp enc(&rec);
    Picture pic(c.units, c.key);
    EXPECT_EQ(0, enc.Encoded(pic.image, nullptr, &pic.frag)) << c.name;
    if (c.hasParams) {
      // An ASSERT rather than an EXPECT, since the next lines index element 0 and must not run on
      // an empty record.
      ASSERT_EQ(1u, rec.spspps().size()) << c.name;
      EXPECT_EQ(kSps, rec.spspps()[0].first) << c.name;
      EXPECT_EQ(kPps, rec.spspps()[0].second) << c.name;
    } else {
      EXPECT_TRUE(rec.spspps().empty()) << c.name;
    }
    if (c.frame.empty()) {
      EXPECT_EQ(1, rec.nullVideo()) << c.name;
      EXPECT_TRUE(rec.video().empty()) << c.name;
    } else {
      ASSERT_EQ(1u, rec.video().size()) << c.name;
      EXPECT_EQ(c.frame, rec.video()[0].data) << c.name;
      EXPECT_EQ(c.key, rec.video()[0].key) << c.name;
    }
  }
}

TEST(MediaEncSplit, MissingPpsIsPassedAsNull) {
  EncodedOutput rec;
  MediaEncImp enc(&rec);
  // The SPS must still be handed on when no PPS comes with it; the recorder shows the absent one
  // as empty.
  Picture pic({kSps, kIdr}, true);
  enc.Encoded(pic.image, nullptr, &pic.frag);
  ASSERT_EQ(1u, rec.spspps().size());
  EXPECT_EQ(kSps, rec.spspps()[0].first);
  EXPECT_TRUE(rec.spspps()[0].second.empty());
}

TEST(MediaEncSplit, KeyFrameRequestedAfterThreeSecondsWithoutParameterSets) {
  zmttest::ManualClockScope clock;
  EncodedOutput rec;
  MediaEncImp enc(&rec);
  Picture key({kSps, kPps, kIdr}, true);
  Picture delta({kSlice}, false);
  // The parameter sets in this picture start the three-second interval at manual time 0, so the
  // checks below fall at exactly 3000 and 3001 ms.
  enc.Encoded(key.image, nullptr, &key.frag);
  EXPECT_FALSE(enc.needKeyFrame());
  clock.advanceMs(3000);
  enc.Encoded(delta.image, nullptr, &delta.frag);
  EXPECT_FALSE(enc.needKeyFrame());  // exactly 3000 ms is not more than 3000
  clock.advanceMs(1);
  enc.Encoded(delta.image, nullptr, &delta.frag);
  EXPECT_TRUE(enc.needKeyFrame());
  // New parameter sets withdraw the request; a delta picture, as above, does not.
  enc.Encoded(key.image, nullptr, &key.frag);
  EXPECT_FALSE(enc.needKeyFrame());
}

// Init is not called, so both paths must answer 1015. The PCM block has the length the default
// settings accept, which leaves the missing encoder as the reason for the refusal.
TEST(MediaEncPcm, WithoutEncoderAnswersWrongStatus) {
  MediaEncImp enc(nullptr);
  Bytes pcm(2048);
  EXPECT_EQ(1015, enc.EncodePcm(pcm.data(), 2048));
  rtcbase::I420Buffer frame(64, 64);
  EXPECT_EQ(1015, enc.encodeVideoFrame(&frame));
}

TEST(MediaEncPcm, BlockOfWrongLengthIsRefusedAndLogged) {
  EncodedOutput rec;
  MediaEncImp enc(&rec);
  rtcimp::MediaEncParams params;
  params.video = qorin::zmt::CameraCapability(320, 240, 15);
  ASSERT_EQ(0, enc.Init(params, false));
  // With the audio settings left at their defaults, one block is 1024 samples of 2 bytes in one
  // channel.
  ASSERT_EQ(2048, enc.pcmFrameBytes());
  zmttest::LogCapture log;
  Bytes pcm(2047);
  EXPECT_EQ(-1, enc.EncodePcm(pcm.data(), 2047));
  EXPECT_TRUE(log.contains("invalid input pcm. samples_size=2048,real=2047"));
  EXPECT_TRUE(rec.audio().empty());
}

TEST(MediaEncPcm, FollowsTheGivenRateAndChannels) {
  struct Row {
    int rate, channels, index;
  };
  // The last number of each row is the rate's place in the AAC sampling-rate table, which the ADTS
  // header carries instead of the rate itself.
  for (Row r : {Row{44100, 1, 4}, Row{48000, 2, 3}, Row{16000, 1, 8}}) {
    EncodedOutput rec;
    MediaEncImp enc(&rec);
    rtcimp::MediaEncParams params;
    params.video = qorin::zmt::CameraCapability(320, 240, 15);
    params.audio = {r.channels, r.rate, 64000};
    ASSERT_EQ(0, enc.Init(params, false)) << r.rate;
    EXPECT_EQ(r.rate, enc.audioCodec().frequency);
    EXPECT_EQ(r.channels, enc.audioCodec().channels);
    ASSERT_EQ(1024 * 2 * r.channels, enc.pcmFrameBytes());
    for (int i = 0; i < 6; ++i) {
      // Starting at sample i * 1024 lets the tone run on from one block to the next without a
      // jump.
      Bytes pcm = livecasttest::Tone(i * 1024, 1024, r.rate, r.channels);
      EXPECT_EQ(0, enc.EncodePcm(pcm.data(), static_cast<int>(pcm.size())));
    }
    // Fewer frames than the six blocks fed are accepted, because the AAC encoder holds some input
    // back before it gives output.
    ASSERT_GE(rec.audio().size(), 4u) << r.rate;
    for (const Bytes& f : rec.audio()) {
      // An ADTS header without a checksum is 7 bytes long, so a longer frame also carries sound.
      ASSERT_GT(f.size(), 7u);
      EXPECT_EQ(0xFF, f[0]);
      EXPECT_EQ(0xF1, f[1]);
      EXPECT_EQ(r.index, (f[2] >> 2) & 0x0F) << r.rate;
      // The channel field straddles two bytes: its high bit is the lowest of f[2], its other two
      // are the top of f[3]. Stereo is binary 010, so f[2] ends in 0 and f[3] starts with 10.
      EXPECT_EQ(r.channels, ((f[2] & 1) << 2) | (f[3] >> 6)) << r.rate;
      // The 13-bit length is spread over three bytes as 2, 8 and 3 bits and counts the header too.
      // For a 203-byte frame they hold 0, 25 and 3: 25 * 8 + 3 = 203.
      int frameLength = ((f[3] & 3) << 11) | (f[4] << 3) | (f[5] >> 5);
      EXPECT_EQ(static_cast<int>(f.size()), frameLength);
    }
  }
}

TEST(MediaEncInit, SecondInitReplacesTheAudioEncoder) {
  EncodedOutput rec;
  MediaEncImp enc(&rec);
  rtcimp::MediaEncParams params;
  params.video = qorin::zmt::CameraCapability(320, 240, 15);
  params.audio = {2, 48000, 64000};
  ASSERT_EQ(0, enc.Init(params, false));
  params.audio = {1, 16000, 32000};
  ASSERT_EQ(0, enc.Init(params, false));
  // The first settings would need 4096 bytes (two channels), so 2048 shows that the block length
  // follows the second Init.
  ASSERT_EQ(2048, enc.pcmFrameBytes());
  for (int i = 0; i < 6; ++i) {
    Bytes pcm = livecasttest::Tone(i * 1024, 1024, 16000, 1);
    EXPECT_EQ(0, enc.EncodePcm(pcm.data(), static_cast<int>(pcm.size())));
  }
  ASSERT_FALSE(rec.audio().empty());
  // No PCM was fed under the first settings, so even the first frame must carry index 8 (16000 Hz)
  // and not 3 (48000 Hz).
  EXPECT_EQ(8, (rec.audio().front()[2] >> 2) & 0x0F);
  enc.Release();
  EXPECT_FALSE(enc.hasAudioEncoder());
}

TEST(MediaEncInit, UnusableAudioParametersFailAndReleaseBoth) {
  MediaEncImp enc(nullptr);
  rtcimp::MediaEncParams params;
  params.video = qorin::zmt::CameraCapability(320, 240, 15);
  params.audio = {1, 12345, 64000};  // no AAC sampling rate
  zmttest::LogCapture log;
  EXPECT_EQ(1001, enc.Init(params, false));
  EXPECT_TRUE(log.contains("Failed to AACCodecFactory::CreateEncoder."));
  // Other tests open an encoder with these same video settings, so its absence here comes from the
  // audio failure: Init leaves both or neither.
  EXPECT_FALSE(enc.hasVideoEncoder());
  rtcbase::I420Buffer frame(320, 240);
  EXPECT_EQ(1015, enc.encodeVideoFrame(&frame));
}

TEST(MediaEncInit, PictureTheEncoderRefusesFails) {
  MediaEncImp enc(nullptr);
  rtcimp::MediaEncParams params;
  params.video = qorin::zmt::CameraCapability(321, 241, 15);  // odd sizes cannot be 4:2:0
  zmttest::LogCapture log;
  EXPECT_EQ(1001, enc.Init(params, false));
  EXPECT_TRUE(log.contains("Failed to initialize video encoder."));
  EXPECT_FALSE(enc.hasVideoEncoder());
  EXPECT_FALSE(enc.hasAudioEncoder());
}

TEST(MediaEncVideo, RealPicturesGiveParameterSetsThenFrames) {
  EncodedOutput rec;
  MediaEncImp enc(&rec);
  rtcimp::MediaEncParams params;
  params.video = qorin::zmt::CameraCapability(320, 240, 20);
  ASSERT_EQ(0, enc.Init(params, false));
  rtcbase::I420Buffer frame(320, 240);
  for (int n = 0; n < 30; ++n) {
    // The picture number changes the content from frame to frame.
    livecasttest::FillPicture(&frame, n, 20);
    EXPECT_EQ(0, enc.encodeVideoFrame(&frame));
  }
  ASSERT_GE(rec.spspps().size(), 1u);
  EXPECT_EQ(0x67, rec.spspps()[0].first.at(0) & 0xFF);
  EXPECT_EQ(0x68, rec.spspps()[0].second.at(0) & 0xFF);
  const std::vector<EncodedOutput::Video> video = rec.video();
  // Allows for up to two of the 30 pictures giving no output.
  ASSERT_GE(video.size(), 28u);
  EXPECT_TRUE(video[0].key);
  for (size_t i = 0; i < video.size(); ++i) {
    const Bytes& v = video[i].data;
    ASSERT_GE(v.size(), 5u);
    EXPECT_EQ(Bytes({0, 0, 0, 1}), Bytes(v.begin(), v.begin() + 4));
    // Byte 4 is the first after the start code, so this is the type of the frame's first unit. SPS
    // (7) and PPS (8) must have gone to onEncodedSpsPps instead.
    int type = v[4] & 0x1F;
    EXPECT_TRUE(type != 7 && type != 8) << i;
  }
  EXPECT_FALSE(video[1].key);
  // The size change re-opens the encoder and asks for a key frame.
  EXPECT_EQ(0, enc.setVideoSize(640, 360));
  EXPECT_TRUE(enc.needKeyFrame());
  rtcbase::I420Buffer big(640, 360);
  // The count so far is also the index of the first frame encoded at the new size, which is the
  // one that has to be a key frame.
  size_t before = rec.video().size();
  for (int n = 0; n < 3; ++n) {
    livecasttest::FillPicture(&big, n, 20);
    EXPECT_EQ(0, enc.encodeVideoFrame(&big));
  }
  ASSERT_GT(rec.video().size(), before);
  EXPECT_TRUE(rec.video()[before].key);
}

// What a stand-in video encoder was asked to do, and on which thread.
struct EncoderEvent {
  std::string what;  // "SetRates", "Encode" or "deleted"
  uint32_t kbps = 0;
  std::thread::id thread;
};

class RecordingEncoder : public rtcbase::VideoEncoder {
 public:
  explicit RecordingEncoder(zmttest::Recorder<EncoderEvent>* events) : events_(events) {}
  // Writes to the event record while being destroyed, so the record has to outlive the encoder.
  ~RecordingEncoder() override { note("deleted", 0); }

  int InitEncode(const rtcbase::VideoCodec*, int, size_t) override { return 0; }
  // The callback is dropped, so this encoder never delivers a picture; only the calls made to it
  // matter.
  int RegisterEncodeCompleteCallback(rtcbase::EncodedImageCallback*) override { return 0; }
  int Encode(const qorin::zmt::IVideoFrame&, bool) override {
    note("Encode", 0);
    return 0;
  }
  int SetRates(uint32_t kbps, uint32_t) override {
    note("SetRates", kbps);
    return 0;
  }
  int Release() override { return 0; }

 private:
  void note(const char* what, uint32_t kbps) { events_->add({what, kbps, std::this_thread::get_id()}); }
  zmttest::Recorder<EncoderEvent>* events_;
};

size_t countOf(const zmttest::Recorder<EncoderEvent>& events, const std::string& what) {
  return events.count([&](const EncoderEvent& e) { return e.what == what; });
}

// The queue reports congestion from whichever thread pushes (audio included),
// while another thread may release the encoder: the rate must reach the encoder
// only inside the locked encode.
TEST(MediaEncRates, BitrateChangesReachTheEncoderOnlyInsideTheNextEncode) {
  // Declared before enc and therefore destroyed after it, because an encoder still open at the end
  // notes its deletion here.
  zmttest::Recorder<EncoderEvent> events;
  MediaEncImp enc(nullptr, [&events](bool) { return new RecordingEncoder(&events); });
  rtcimp::MediaEncParams params;
  params.video = qorin::zmt::CameraCapability(640, 480, 15);
  ASSERT_EQ(0, enc.Init(params, false));

  std::thread pushing([&enc] {
    enc.onBitrateChanged(-1.0f, 0.0f, 0);
    enc.onBitrateChanged(-1.0f, 0.0f, 0);
  });
  // Both reports are finished before anything is checked, so a count of zero SetRates means the
  // rate was held back and not merely late.
  pushing.join();
  EXPECT_EQ(607u, enc.bitrateCalc().bitrate());
  EXPECT_EQ(0u, countOf(events, "SetRates"));

  rtcbase::I420Buffer frame(640, 480);
  ASSERT_EQ(0, enc.encodeVideoFrame(&frame));
  std::vector<EncoderEvent> seen = events.all();
  // Two reports lead to a single SetRates ahead of the Encode; InitEncode leaves no event.
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ("SetRates", seen[0].what);
  EXPECT_EQ(607u, seen[0].kbps);  // the latest rate only
  // The rate arrives on the thread that encodes, not on the one that reported the congestion.
  EXPECT_EQ(std::this_thread::get_id(), seen[0].thread);
  EXPECT_EQ("Encode", seen[1].what);
  ASSERT_EQ(0, enc.encodeVideoFrame(&frame));
  // The pending rate was used up by the first encode, so a second one without a new report sets
  // nothing.
  EXPECT_EQ(1u, countOf(events, "SetRates"));

  // A change that no encode took dies with the encoder; the next one opens at
  // the control's own rate.
  enc.onBitrateChanged(1.0f, 0.0f, 0);
  enc.Release();
  EXPECT_EQ("deleted", events.all().back().what);
  ASSERT_EQ(0, enc.Init(params, false));
  ASSERT_EQ(0, enc.encodeVideoFrame(&frame));
  // Both encoders write to the same record, so a count still at 1 means the reopened one received
  // no SetRates.
  EXPECT_EQ(1u, countOf(events, "SetRates"));
  EXPECT_EQ(750u, enc.codecSettings().targetBitrate);
}

TEST(MediaEncRates, CongestionReportsRaceReleaseAndReopen) {
  MediaEncImp enc(nullptr);
  rtcimp::MediaEncParams params;
  params.video = qorin::zmt::CameraCapability(160, 120, 15);
  std::atomic<bool> stop{false};
  std::vector<std::thread> pushing;
  // One thread keeps asking for a lower rate and the other for a higher one, also in the gaps
  // between Release and the next Init, when there is no encoder.
  for (int t = 0; t < 2; ++t) {
    pushing.emplace_back([&enc, &stop, t] {
      while (!stop.load()) enc.onBitrateChanged(t == 0 ? -1.0f : 1.0f, 0.0f, 0);
    });
  }
  rtcbase::I420Buffer frame(160, 120);
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(0, enc.Init(params, false)) << round;
    for (int n = 0; n < 3; ++n) {
      livecasttest::FillPicture(&frame, n, 15);
      EXPECT_EQ(0, enc.encodeVideoFrame(&frame)) << round;
    }
    enc.Release();
  }
  stop.store(true);
  // The threads use enc and stop by reference, so they must end before either goes away and before
  // the rate is read.
  for (std::thread& t : pushing) t.join();
  // The final rate depends on how the two threads interleaved, so only its limits can be checked.
  EXPECT_GE(enc.bitrateCalc().bitrate(), enc.bitrateCalc().minBitrate());
  EXPECT_LE(enc.bitrateCalc().bitrate(), enc.bitrateCalc().maxBitrate());
}

}  // namespace
