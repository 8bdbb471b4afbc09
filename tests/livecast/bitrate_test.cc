// Video bitrate table, steps and bounds, and how the encoder is started.
#include <gtest/gtest.h>

#include <vector>

#include "livecast/mediaencimp.h"
#include "logcapture.h"

using rtcimp::BitrateCalc;
using rtcimp::MediaEncImp;

namespace {

struct SizeRow {
  int width, height;
  unsigned expected;  // at level 1.5
};

class StdBitrate : public ::testing::TestWithParam<SizeRow> {};

TEST_P(StdBitrate, FollowsPixelRows) {
  MediaEncImp enc(nullptr);
  const SizeRow& r = GetParam();
  EXPECT_EQ(r.expected, enc.bitrateCalc().calcStdBitrate(r.width, r.height));
}

INSTANTIATE_TEST_SUITE_P(Rows, StdBitrate,
                         ::testing::Values(SizeRow{320, 240, 450},    // 76800: first row, edge
                                           SizeRow{321, 240, 750},    // just above
                                           SizeRow{640, 480, 750},    // 307200
                                           SizeRow{640, 360, 750},
                                           SizeRow{800, 600, 1125},   // 480000
                                           SizeRow{1280, 720, 1500},  // 921600
                                           SizeRow{1280, 721, 2250},
                                           SizeRow{1920, 1080, 2250}));

TEST(BitrateCalc, InitSetsStandardFloorAndCeiling) {
  MediaEncImp enc(nullptr);
  BitrateCalc& calc = enc.bitrateCalc();
  EXPECT_FLOAT_EQ(1.5f, calc.level());
  calc.initVideoInfo(640, 480, 15);
  EXPECT_EQ(750u, calc.bitrate());
  EXPECT_EQ(750u, calc.stdBitrate());
  EXPECT_EQ(450u, calc.minBitrate());
  EXPECT_EQ(1125u, calc.maxBitrate());
  EXPECT_EQ(15u, calc.stdFramerate());
}

TEST(BitrateCalc, DownStepsStopAtFloorAndUpStepsAtCeiling) {
  MediaEncImp enc(nullptr);
  BitrateCalc& calc = enc.bitrateCalc();
  calc.initVideoInfo(640, 480, 15);
  std::vector<unsigned> down;
  for (int i = 0; i < 8; ++i) {
    enc.onBitrateChanged(-1.0f, 0.0f, 0);
    down.push_back(calc.bitrate());
  }
  EXPECT_EQ((std::vector<unsigned>{675, 607, 546, 491, 450, 450, 450, 450}), down);

  std::vector<unsigned> up;
  for (int i = 0; i < 11; ++i) {
    enc.onBitrateChanged(1.0f, 0.0f, 0);
    up.push_back(calc.bitrate());
  }
  EXPECT_EQ((std::vector<unsigned>{495, 544, 598, 657, 722, 794, 873, 960, 1056, 1125, 1125}), up);

  enc.onBitrateChanged(0.0f, 0.0f, 0);
  EXPECT_EQ(1125u, calc.bitrate());
}

TEST(BitrateCalc, LevelOutsideRangeIsRefused) {
  struct Row {
    float level;
    int result;
  };
  for (Row r : {Row{0.49f, 0}, Row{2.01f, 0}, Row{1.0f, 0}, Row{0.48f, 1008}, Row{2.02f, 1008}}) {
    MediaEncImp enc(nullptr);
    zmttest::LogCapture log;
    EXPECT_EQ(r.result, enc.bitrateCalc().setBitrateLevel(r.level)) << r.level;
    if (r.result == 0) {
      EXPECT_FLOAT_EQ(r.level, enc.bitrateCalc().level());
    } else {
      EXPECT_FLOAT_EQ(1.5f, enc.bitrateCalc().level());
      EXPECT_TRUE(log.contains("out of range [0.49, 2.01]"));
    }
  }
}

TEST(MediaEncImp, StartsEncoderAtTwoThirdsOfStandardBitrate) {
  zmttest::LogCapture log;
  MediaEncImp enc(nullptr);
  rtcimp::MediaEncParams params;
  params.video = qorin::zmt::CameraCapability(640, 480, 15);
  ASSERT_EQ(0, enc.Init(params, false));
  EXPECT_EQ(500u, enc.codecSettings().startBitrate);
  EXPECT_EQ(750u, enc.codecSettings().targetBitrate);
  EXPECT_EQ(15u, enc.codecSettings().maxFramerate);
  EXPECT_TRUE(log.contains("InitEncode inst:2,120,640 x 480,15,bps:30-3200-500-750,56"));
  EXPECT_TRUE(enc.needKeyFrame());

  // A new size restarts the bitrate at the standard value of that size.
  enc.onBitrateChanged(-1.0f, 0.0f, 0);
  EXPECT_EQ(675u, enc.bitrateCalc().bitrate());
  EXPECT_EQ(0, enc.setVideoSize(1280, 720));
  EXPECT_EQ(1500u, enc.bitrateCalc().bitrate());
  EXPECT_EQ(1000u, enc.codecSettings().startBitrate);
  EXPECT_EQ(1280, enc.videoWidth());
  EXPECT_EQ(720, enc.videoHeight());
}

}  // namespace
