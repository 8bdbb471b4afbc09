/*
 * Checks that a set of published streams and a camera's abilities each survive being packed into
 * one integer and rebuilt from it. The round-trip tests fill an object, take value(), build a
 * second object from that word alone and question the second one, so anything kept outside the
 * word would be lost and noticed. Other tests pin down the static size tables, the refusal of
 * out-of-range settings, the fitting of streams to a device by normalize() and the choice of a
 * stream for a subscriber. They share only constant arrays and one helper, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "zmtbase/videooptions.h"

using namespace qorin::zmt;
using rtcimp::PublishVideoOptions;
using rtcimp::VideoDeviceOptions;

namespace {

const StreamType kStreams[] = {st_main, st_assist1, st_assist2};
const VideoQuality kQualities[] = {vq_low, vq_normal, vq_high};
const VideoCodec kCodecs[] = {vp8, h264, vp9, h265};
const VideoRatio kRatios[] = {vr_4_3, vr_16_9, vr_cif};
// Rates that must come back unchanged from the capability form. 0 is a value of its own here and
// must read back as 0; 12 and 60 are not in the list and are refused further down.
const int kRates[] = {0, 5, 10, 15, 20, 24, 25, 30};

// Lets loops over kStreams ask for presence by stream type. Any value other than st_main and
// st_assist1 ends up at hasAssist2(), so pass only the three types in kStreams.
bool has(const PublishVideoOptions& o, StreamType s) {
  return s == st_main ? o.hasMainStream() : s == st_assist1 ? o.hasAssist1() : o.hasAssist2();
}

TEST(PublishVideoOptions, DefaultWordIsZeroAndEmpty) {
  PublishVideoOptions o;
  EXPECT_EQ(o.value(), 0u);
  EXPECT_TRUE(o.isEmpty());
  for (StreamType s : kStreams) {
    EXPECT_FALSE(has(o, s));
    EXPECT_EQ(o.getStreamCapability(s), CameraCapability());
    EXPECT_EQ(o.getStreamQuality(s), 0);
    // A stream that was never set answers vp8, which is also a codec a real stream can have. Only
    // the presence queries tell the two apart.
    EXPECT_EQ(o.getStreamCodec(s), vp8);
  }
  EXPECT_EQ(o.getRatio(), vr_4_3);
  PublishVideoOptions ratioOnly;
  ratioOnly.setRatio(vr_cif);
  // Emptiness is about streams, not about the word being zero: a ratio alone makes the word
  // non-zero, yet there is still nothing published.
  EXPECT_NE(ratioOnly.value(), 0u);
  EXPECT_TRUE(ratioOnly.isEmpty());
  ratioOnly.setStreamOptions(st_assist2, vq_low, vp8);
  EXPECT_FALSE(ratioOnly.isEmpty());
}

TEST(PublishVideoOptions, QualityFormRoundTripsEveryStreamQualityCodecAndRatio) {
  for (VideoRatio r : kRatios)
    for (StreamType s : kStreams)
      for (VideoQuality q : kQualities)
        for (VideoCodec c : kCodecs) {
          // A fresh object for each combination, so that bits left by an earlier one cannot hide a
          // field that was not written.
          PublishVideoOptions o;
          o.setRatio(r);
          ASSERT_EQ(o.setStreamOptions(s, q, c), 0);
          PublishVideoOptions rebuilt(o.value());  // only the word travels
          for (StreamType other : kStreams) EXPECT_EQ(has(rebuilt, other), other == s);
          EXPECT_TRUE(rebuilt.isQualityStream(s));
          EXPECT_EQ(rebuilt.getStreamQuality(s), q);
          EXPECT_EQ(rebuilt.getStreamCodec(s), c);
          EXPECT_EQ(rebuilt.getRatio(), r);
          // The quality form carries no size of its own; it is looked up from quality and ratio
          // together. vq_high, for instance, reads as 960x720 under vr_4_3 and as 1280x720 under
          // vr_16_9.
          EXPECT_EQ(rebuilt.getStreamCapability(s), VideoDeviceOptions::getDefaultCapability(q, r));
        }
}

TEST(PublishVideoOptions, CapabilityFormRoundTripsEveryTableEntryAndRate) {
  const auto table = VideoDeviceOptions::knownCapabilities(0);
  // The loops below run over whatever the table holds, so an empty table would pass without
  // checking anything. With 13 sizes they cover 3 x 13 x 8 x 2 = 624 combinations.
  ASSERT_EQ(table.size(), 13u);
  for (StreamType s : kStreams)
    for (const CameraCapability& res : table)
      for (int fps : kRates)
        for (VideoCodec c : {vp8, h265}) {
          // Only width and height come from the table entry; the rate is replaced by each one in
          // kRates.
          CameraCapability cap(res.width, res.height, fps);
          PublishVideoOptions o;
          // The ratio is vr_cif whatever the shape of the size, and it is set before the stream.
          // Reading it back at the end shows that setting a capability does not replace it.
          o.setRatio(vr_cif);
          ASSERT_EQ(o.setStreamOptions(s, cap, c), 0);
          PublishVideoOptions rebuilt(o.value());
          EXPECT_FALSE(rebuilt.isQualityStream(s));
          EXPECT_EQ(rebuilt.getStreamCapability(s), cap);
          EXPECT_EQ(rebuilt.getStreamCodec(s), c);
          // No quality was given in this form, so the answer has to be derived from the size.
          EXPECT_EQ(rebuilt.getStreamQuality(s), VideoDeviceOptions::getQualityByCapability(cap));
          EXPECT_EQ(rebuilt.getRatio(), vr_cif);
        }
}

TEST(PublishVideoOptions, ThreeStreamsLiveSideBySide) {
  // Mixes both forms in one word: main and assist2 carry explicit capabilities, assist1 only a
  // quality.
  PublishVideoOptions o;
  ASSERT_EQ(o.setStreamOptions(st_main, CameraCapability(1280, 720, 30), h264), 0);
  ASSERT_EQ(o.setStreamOptions(st_assist1, vq_normal, vp9), 0);
  ASSERT_EQ(o.setStreamOptions(st_assist2, CameraCapability(320, 180, 15), h265), 0);
  o.setRatio(vr_16_9);
  EXPECT_EQ(o.getStreamCapability(st_main), CameraCapability(1280, 720, 30));
  EXPECT_EQ(o.getStreamCodec(st_main), h264);
  // The stream was set before the ratio, yet its size follows the ratio in force when it is read:
  // vq_normal is 640x360 under vr_16_9, where the initial vr_4_3 would have given 640x480.
  EXPECT_EQ(o.getStreamCapability(st_assist1), CameraCapability(640, 360, 15));
  EXPECT_EQ(o.getStreamCodec(st_assist1), vp9);
  EXPECT_EQ(o.getStreamCapability(st_assist2), CameraCapability(320, 180, 15));
  EXPECT_EQ(o.getStreamCodec(st_assist2), h265);
  // replacing one stream leaves the others
  ASSERT_EQ(o.setStreamOptions(st_assist1, vq_low, vp8), 0);
  EXPECT_EQ(o.getStreamCapability(st_main), CameraCapability(1280, 720, 30));
  EXPECT_EQ(o.getStreamQuality(st_assist1), vq_low);
  EXPECT_EQ(o.getStreamCodec(st_assist2), h265);
  // The ratio belongs to the whole word and not to the main stream, so it must outlive the
  // removal.
  o.removeStream(st_main);
  EXPECT_FALSE(o.hasMainStream());
  EXPECT_TRUE(o.hasAssist1() && o.hasAssist2());
  EXPECT_EQ(o.getRatio(), vr_16_9);
}

TEST(PublishVideoOptions, RefusedSettingsLeaveTheWord) {
  PublishVideoOptions o;
  // Starts from a valid main stream, so that a refused call which had already cleared or half
  // written its bits would change the word.
  ASSERT_EQ(o.setStreamOptions(st_main, vq_high, h264), 0);
  const uint32_t word = o.value();
  // Each of the first three calls has exactly one bad argument, so each range check is tested by
  // itself.
  EXPECT_EQ(o.setStreamOptions(static_cast<StreamType>(3), vq_low, vp8), -1);
  EXPECT_EQ(o.setStreamOptions(st_main, static_cast<VideoQuality>(3), vp8), -1);
  EXPECT_EQ(o.setStreamOptions(st_main, vq_low, static_cast<VideoCodec>(4)), -1);
  // Sizes and rates are not rounded here: 1919x1079 is not moved to a neighbouring size, and
  // neither 60, above the highest rate, nor 12, between 10 and 15, is adjusted.
  // VideoDeviceOptions::setCapabilities differs, as it lowers rates to the next known one.
  EXPECT_EQ(o.setStreamOptions(st_main, CameraCapability(1919, 1079, 30), vp8), -1);
  EXPECT_EQ(o.setStreamOptions(st_main, CameraCapability(640, 480, 60), vp8), -1);
  EXPECT_EQ(o.setStreamOptions(st_main, CameraCapability(640, 480, 12), vp8), -1);
  o.setRatio(static_cast<VideoRatio>(3));
  EXPECT_EQ(o.value(), word);
}

TEST(VideoDeviceOptions, StaticTables) {
  EXPECT_EQ(VideoDeviceOptions::getDefaultCapability(vq_normal, vr_4_3), CameraCapability(640, 480, 15));
  EXPECT_EQ(VideoDeviceOptions::getDefaultCapability(vq_high, vr_4_3), CameraCapability(960, 720, 15));
  EXPECT_EQ(VideoDeviceOptions::getDefaultCapability(vq_high, vr_16_9), CameraCapability(1280, 720, 15));
  EXPECT_EQ(VideoDeviceOptions::getDefaultCapability(vq_low, vr_cif), CameraCapability(176, 144, 15));
  // An unknown quality and ratio get the answer of vq_normal with vr_4_3 instead of an error.
  EXPECT_EQ(VideoDeviceOptions::getDefaultCapability(static_cast<VideoQuality>(9), static_cast<VideoRatio>(9)),
            CameraCapability(640, 480, 15));
  // the default capability of each quality and ratio reads back as that quality and ratio
  for (VideoQuality q : kQualities)
    for (VideoRatio r : kRatios) {
      const CameraCapability cap = VideoDeviceOptions::getDefaultCapability(q, r);
      EXPECT_EQ(VideoDeviceOptions::getQualityByCapability(cap), q);
      EXPECT_EQ(VideoDeviceOptions::getRatioByCapability(cap), r);
      EXPECT_TRUE(VideoDeviceOptions::isSupportedCapability(cap));
    }
  // off-table sizes
  EXPECT_EQ(VideoDeviceOptions::getQualityByCapability(CameraCapability(400, 300, 15)), vq_low);
  // 800x600 lies between 640x480, which is vq_normal, and 960x720, which is vq_high, and counts as
  // the lower of the two.
  EXPECT_EQ(VideoDeviceOptions::getQualityByCapability(CameraCapability(800, 600, 15)), vq_normal);
  EXPECT_EQ(VideoDeviceOptions::getQualityByCapability(CameraCapability(2560, 1440, 15)), vq_high);
  EXPECT_EQ(VideoDeviceOptions::getRatioByCapability(CameraCapability(800, 600, 15)), vr_4_3);
  EXPECT_EQ(VideoDeviceOptions::getRatioByCapability(CameraCapability(2560, 1440, 15)), vr_16_9);
  // A zero size has no shape to compute, so the lookup has to cope with a height of 0 and settle
  // on vr_4_3.
  EXPECT_EQ(VideoDeviceOptions::getRatioByCapability(CameraCapability(0, 0, 0)), vr_4_3);
  EXPECT_FALSE(VideoDeviceOptions::isSupportedCapability(CameraCapability(800, 600, 15)));
  // Support does not hang on the default rate: the defaults above use 15, and 20 is accepted as
  // well.
  EXPECT_TRUE(VideoDeviceOptions::isSupportedCapability(CameraCapability(640, 360, 20)));
}

TEST(VideoDeviceOptions, CapabilitiesRoundTrip) {
  VideoDeviceOptions d;
  d.setCapabilities({CameraCapability(640, 480, 30), CameraCapability(1280, 720, 25), CameraCapability(800, 600, 30),
                     CameraCapability(320, 240, 60)});
  VideoDeviceOptions rebuilt(d.value());
  // One rate is kept for the whole device, not one for each size. That is why 1280x720, given with
  // 25, comes back below with 30.
  EXPECT_EQ(rebuilt.getMaxFPS(), 30);  // 60 is cut down to the table's 30
  const auto caps = rebuilt.getCapabilities();
  ASSERT_EQ(caps.size(), 3u);  // 800x600 is not a table resolution
  // The list comes back smallest first, not in the order given: 640x480 went in first and comes
  // out second.
  EXPECT_EQ(caps[0], CameraCapability(320, 240, 30));
  EXPECT_EQ(caps[1], CameraCapability(640, 480, 30));
  EXPECT_EQ(caps[2], CameraCapability(1280, 720, 30));
  EXPECT_TRUE(rebuilt.hasQuality(vq_low));
  EXPECT_TRUE(rebuilt.hasQuality(vq_normal));
  EXPECT_TRUE(rebuilt.hasQuality(vq_high));
  // The device rate is an upper limit, so 5 is within it. A size must have been given itself,
  // though: 960x720 is refused next, even with the larger 1280x720 present.
  EXPECT_TRUE(rebuilt.hasCapability(CameraCapability(1280, 720, 5)));
  EXPECT_FALSE(rebuilt.hasCapability(CameraCapability(960, 720, 5)));
  // The device word must stay within its low 16 bits.
  EXPECT_EQ(rebuilt.value() >> 16, 0u);

  VideoDeviceOptions lowOnly;
  lowOnly.setCapabilities({CameraCapability(160, 120, 7)});
  // A rate between two known ones goes down, so 7 becomes 5 and the device never promises more
  // than it was given.
  EXPECT_EQ(lowOnly.getMaxFPS(), 5);
  EXPECT_FALSE(lowOnly.hasQuality(vq_normal));
  EXPECT_FALSE(VideoDeviceOptions().hasQuality(vq_low));
  EXPECT_TRUE(VideoDeviceOptions().getCapabilities().empty());
}

TEST(PublishVideoOptions, NormalizeFitsStreamsToTheDevice) {
  VideoDeviceOptions dev;
  dev.setCapabilities({CameraCapability(320, 240, 15), CameraCapability(640, 480, 15), CameraCapability(640, 360, 15)});

  PublishVideoOptions o;
  o.setStreamOptions(st_main, vq_high, h264);                          // lacking high: normal
  o.setStreamOptions(st_assist1, CameraCapability(1280, 720, 30), h264);  // lacking: 640x360, rate cut to 15
  o.setStreamOptions(st_assist2, CameraCapability(320, 240, 10), vp8);    // supported, kept
  o.setRatio(vr_16_9);
  o.normalize(dev);
  EXPECT_EQ(o.getStreamQuality(st_main), vq_normal);
  // 640x480 is available too and has more pixels, but the expected size is the one with the same
  // 16:9 shape as the requested 1280x720.
  EXPECT_EQ(o.getStreamCapability(st_assist1), CameraCapability(640, 360, 15));
  // A rate below the device's limit is kept; 10 is not raised to 15.
  EXPECT_EQ(o.getStreamCapability(st_assist2), CameraCapability(320, 240, 10));
  EXPECT_EQ(o.getStreamCodec(st_assist1), h264);
  EXPECT_EQ(o.getRatio(), vr_16_9);

  // smaller than anything the device has: its smallest
  PublishVideoOptions tiny;
  tiny.setStreamOptions(st_main, CameraCapability(160, 120, 0), vp8);
  tiny.normalize(dev);
  // Only the size is replaced. Rate 0 stays 0 and does not become the device's 15.
  EXPECT_EQ(tiny.getStreamCapability(st_main), CameraCapability(320, 240, 0));

  // a quality below everything the device has: its lowest
  VideoDeviceOptions highOnly;
  highOnly.setCapabilities({CameraCapability(1280, 720, 30)});
  PublishVideoOptions low;
  low.setStreamOptions(st_main, vq_low, vp8);
  low.normalize(highOnly);
  EXPECT_EQ(low.getStreamQuality(st_main), vq_high);

  // no resolutions known: nothing changes
  PublishVideoOptions keep;
  keep.setStreamOptions(st_main, vq_high, vp8);
  const uint32_t word = keep.value();
  keep.normalize(VideoDeviceOptions());
  EXPECT_EQ(keep.value(), word);
  PublishVideoOptions none;
  // Fitting must not add a stream where there was none.
  none.normalize(dev);
  EXPECT_EQ(none.value(), 0u);
}

TEST(PublishVideoOptions, PrioritySubscribeStream) {
  PublishVideoOptions three;
  three.setStreamOptions(st_main, vq_high, h264);
  three.setStreamOptions(st_assist1, vq_normal, h264);
  three.setStreamOptions(st_assist2, vq_low, h264);
  PublishVideoOptions mainAndLow;
  mainAndLow.setStreamOptions(st_main, vq_normal, h264);
  mainAndLow.setStreamOptions(st_assist1, vq_low, h264);
  // An exact match wins whatever preferHigher says: vq_normal on three gives st_assist1 with both
  // values. Without one, vq_high on mainAndLow goes to st_main, whose vq_normal is the nearest it
  // has.
  const struct {
    const PublishVideoOptions* options;
    VideoQuality quality;
    bool preferHigher;
    StreamType expected;
  } cases[] = {
      {&three, vq_high, false, st_main},          {&three, vq_normal, false, st_assist1},
      {&three, vq_low, false, st_assist2},        {&three, vq_normal, true, st_assist1},
      {&mainAndLow, vq_high, false, st_main},     {&mainAndLow, vq_high, true, st_main},
      {&mainAndLow, vq_low, false, st_assist1},   {&mainAndLow, vq_low, true, st_assist1},
      {&mainAndLow, vq_normal, true, st_main},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.options->getPrioritySubscribeStream(c.quality, c.preferHigher), c.expected)
        << c.quality << " " << c.preferHigher;

  PublishVideoOptions onlyHigh;
  onlyHigh.setStreamOptions(st_assist2, vq_high, vp8);
  EXPECT_EQ(onlyHigh.getPrioritySubscribeStream(vq_low, false), st_assist2);  // else the lowest published
  // With nothing published the answer is still st_main, so the result alone does not prove that
  // the stream exists.
  EXPECT_EQ(PublishVideoOptions().getPrioritySubscribeStream(vq_normal, false), st_main);
  PublishVideoOptions twoLow;
  twoLow.setStreamOptions(st_assist1, vq_low, vp8);
  twoLow.setStreamOptions(st_assist2, vq_low, vp8);
  EXPECT_EQ(twoLow.getPrioritySubscribeStream(vq_high, false), st_assist1);  // ties: the lower stream type
}

}  // namespace
