// Engine options, the local user, the temp directory, version and log parameters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "izmtengine.h"
#include "logcapture.h"
#include "mainloop.h"
#include "zmtbase/engineoptions.h"
#include "zmtbase/rtcoption.h"
#include "zmtbase/rtlog.h"
#include "zmtengine/zmtversion.h"

namespace {

using qorin::zmt::CameraCapability;
using qorin::zmt::EngineOption;
using qorin::zmt::IZMTEngine;
namespace zmt = qorin::zmt;

// The engine is taken in SetUp and released in TearDown, so each test starts with default options
// and no user.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { engine = IZMTEngine::Instance(); }
  void TearDown() override { engine->release(); }

  // The typed form writes through a void pointer, so the caller must pass the type that belongs to
  // the option: a CameraCapability here, an int in typedInt.
  CameraCapability capability() {
    CameraCapability cap;
    EXPECT_EQ(0, engine->getOption(zmt::eo_camera_capability_default, static_cast<void*>(&cap)));
    return cap;
  }
  int typedInt(EngineOption option) {
    int v = -1;
    EXPECT_EQ(0, engine->getOption(option, static_cast<void*>(&v)));
    return v;
  }

  // As a member, the base library is torn down after TearDown has run, so it is still there when
  // the engine is released.
  zmttest::BaseLibrary base;
  IZMTEngine* engine = nullptr;
};

std::string systemTemp() {
  std::string dir = std::filesystem::temp_directory_path().string();
  // The system path may come without a final slash while the engine's has one, so /tmp becomes
  // /tmp/ before the two are compared.
  if (dir.back() != '/') dir += '/';
  return dir;
}

// The options are given by plain number so that one without a meaning can be asked for too: 4242
// reads as empty text. The camera capability is JSON with its members in alphabetical order and a
// final newline, and the comparison is exact.
TEST_F(OptionsTest, TextFormsOfAFreshEngine) {
  struct Case {
    int option;
    const char* text;
  };
  const Case cases[] = {
      {1, "{\"height\":480,\"maxFPS\":15,\"width\":640}\n"},
      {0, "false"}, {2, "normal"}, {3, "4_3"}, {4, "normal"}, {5, "false"}, {6, "vp8"}, {7, ""}, {8, "false"},
      {9, "true"}, {10, "false"}, {11, "true"}, {12, "true"}, {13, ""}, {14, ""}, {15, "1.000000"}, {16, "0"},
      {17, "false"}, {18, "false"}, {22, ""}, {1000, "true"}, {2000, ""}, {2001, ""}, {4242, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, engine->getOption(static_cast<EngineOption>(c.option))) << "option " << c.option;
  }
  // 640 by 480 at 15 is what normal quality with a 4_3 ratio stands for, so the defaults already
  // agree with each other.
  EXPECT_EQ(CameraCapability(640, 480, 15), capability());
  EXPECT_EQ(15, rtcimp::getSupportedCapabilitiesMaxFps());
  EXPECT_EQ(systemTemp(), engine->getTempDir());
  EXPECT_EQ(systemTemp(), rtcimp::RTCOption::Instance().getTempDir());
  EXPECT_FALSE(engine->getUserInfo().isValid());
}

TEST_F(OptionsTest, QualityRatioAndCapabilityFollowEachOther) {
  // Quality sets the height and the ratio then sets the width: high gives 960 by 720 at 4_3, and
  // changing the ratio to 16_9 keeps 720 and widens it to 1280.
  ASSERT_EQ(0, engine->setOption(zmt::eo_video_quality_publish, "high"));
  EXPECT_EQ(CameraCapability(960, 720, 15), capability());
  EXPECT_EQ("high", engine->getOption(zmt::eo_video_quality_publish));

  ASSERT_EQ(0, engine->setOption(zmt::eo_video_ratio, "16_9"));
  EXPECT_EQ(CameraCapability(1280, 720, 15), capability());
  EXPECT_EQ("16_9", engine->getOption(zmt::eo_video_ratio));

  // Setting the capability works in the other direction: 352 by 288 turns the quality back from
  // high to normal and the ratio to cif. The highest frame rate follows as well, from 15 to 25.
  const CameraCapability cif(352, 288, 25);
  // The cast to const void* selects the typed form of setOption; the text form takes a string.
  ASSERT_EQ(0, engine->setOption(zmt::eo_camera_capability_default, static_cast<const void*>(&cif)));
  EXPECT_EQ(cif, capability());
  EXPECT_EQ("normal", engine->getOption(zmt::eo_video_quality_publish));
  EXPECT_EQ("cif", engine->getOption(zmt::eo_video_ratio));
  EXPECT_EQ(25, rtcimp::getSupportedCapabilitiesMaxFps());

  // Width without a height keeps the size and takes only the rate.
  const CameraCapability rateOnly(1280, 0, 30);
  ASSERT_EQ(0, engine->setOption(zmt::eo_camera_capability_default, static_cast<const void*>(&rateOnly)));
  EXPECT_EQ(CameraCapability(352, 288, 30), capability());
  EXPECT_EQ(30, rtcimp::getSupportedCapabilitiesMaxFps());

  // The text form reads the three members as unsigned numbers.
  ASSERT_EQ(0, engine->setOption(zmt::eo_camera_capability_default, "{\"width\":320,\"height\":240,\"maxFPS\":10}"));
  EXPECT_EQ(CameraCapability(320, 240, 10), capability());
  EXPECT_EQ("low", engine->getOption(zmt::eo_video_quality_publish));
  EXPECT_EQ("4_3", engine->getOption(zmt::eo_video_ratio));
  EXPECT_EQ("{\"height\":240,\"maxFPS\":10,\"width\":320}\n", engine->getOption(zmt::eo_camera_capability_default));
  // Text that does not parse is all zeros: nothing changes.
  EXPECT_EQ(0, engine->setOption(zmt::eo_camera_capability_default, "not json"));
  EXPECT_EQ(CameraCapability(320, 240, 10), capability());

  // A capability the base library does not support changes nothing.
  zmttest::LogCapture log;
  // The first capability has an unsupported size, the second a supported size with an unsupported
  // rate of 17. Both are refused as a whole, so the 320 by 240 set before remains.
  const CameraCapability odd(1000, 1000, 15);
  EXPECT_EQ(1028, engine->setOption(zmt::eo_camera_capability_default, static_cast<const void*>(&odd)));
  const CameraCapability oddRate(640, 480, 17);
  EXPECT_EQ(1028, engine->setOption(zmt::eo_camera_capability_default, static_cast<const void*>(&oddRate)));
  EXPECT_EQ(CameraCapability(320, 240, 10), capability());
  EXPECT_TRUE(log.contains(",NotSupportResolution cap=[ 1000 * 1000, 15]"));

  // The subscribe quality stands alone.
  ASSERT_EQ(0, engine->setOption(zmt::eo_video_quality_subscribe, "low"));
  EXPECT_EQ("low", engine->getOption(zmt::eo_video_quality_subscribe));
  EXPECT_EQ(CameraCapability(320, 240, 10), capability());
  // An unknown text is not an error: the call returns 0 and the quality goes from low to normal.
  ASSERT_EQ(0, engine->setOption(zmt::eo_video_quality_subscribe, "whatever"));
  EXPECT_EQ(zmt::vq_normal, typedInt(zmt::eo_video_quality_subscribe));
}

TEST_F(OptionsTest, CodecTextsInAnyCase) {
  struct Case {
    const char* text;
    int number;
    const char* base;
    const char* back;
  };
  // Each case gives the text set, the typed number, the base library's name and the text read
  // back, which is in lower case. hEvC is not a known name, so it falls back to VP8 even though
  // H264 was set just before.
  const Case cases[] = {{"h265", 3, "H265", "h265"}, {"VP9", 2, "VP9", "vp9"},   {"H264", 1, "H264", "h264"},
                        {"hEvC", 0, "VP8", "vp8"},   {"h264", 1, "H264", "h264"}, {"Vp8", 0, "VP8", "vp8"},
                        {"H265", 3, "H265", "h265"}};
  for (const Case& c : cases) {
    ASSERT_EQ(0, engine->setOption(zmt::eo_video_codec_priority, c.text)) << c.text;
    EXPECT_EQ(c.number, typedInt(zmt::eo_video_codec_priority)) << c.text;
    EXPECT_EQ(c.base, rtcimp::getVideoPriorityCodec()) << c.text;
    EXPECT_EQ(c.back, engine->getOption(zmt::eo_video_codec_priority)) << c.text;
  }
  // The same codec again does not call the base library.
  rtcimp::setVideoPriorityCodec("VP8");
  // The loop ended with h265, and the base library was then moved to VP8 behind the engine's back.
  // Setting h265 again is no change for the engine, so VP8 stays in place.
  const int h265 = 3;
  ASSERT_EQ(0, engine->setOption(zmt::eo_video_codec_priority, static_cast<const void*>(&h265)));
  EXPECT_EQ("VP8", rtcimp::getVideoPriorityCodec());
}

TEST_F(OptionsTest, NumbersTheFormsDoNotHandleAre1004) {
  const int value = 1;
  const std::string text = "x";
  EXPECT_EQ(1004, engine->setOption(zmt::eo_rest_server_uri, static_cast<const void*>(&text)));
  EXPECT_EQ(1004, engine->setOption(static_cast<EngineOption>(4242), static_cast<const void*>(&value)));
  // The std::string argument selects the text form. 7, 13 and 14 can be read as text but not set
  // that way, while 4242 and -1 are no options at all.
  for (int option : {7, 13, 14, 4242, -1}) {
    EXPECT_EQ(1004, engine->setOption(static_cast<EngineOption>(option), std::string("1"))) << option;
  }
  int out = 0;
  for (int option : {2000, 2001, 4242, 23}) {
    EXPECT_EQ(1004, engine->getOption(static_cast<EngineOption>(option), static_cast<void*>(&out))) << option;
  }
  // 2000 is written through to the base library although it cannot be read back.
  const std::string baseText = "abc";
  EXPECT_EQ(0, engine->setOption(zmt::eo_base_text_2000, static_cast<const void*>(&baseText)));
  std::string readBack;
  // The value is read from the base library directly, since the engine's typed getter answers 1004
  // for 2000.
  EXPECT_EQ(0, rtcimp::RTCOption::Instance().getOption(2000, &readBack));
  EXPECT_EQ("abc", readBack);
}

// The null check comes before the option number is looked at: 4242 gives 1008 here, though with a
// real pointer it gives 1004.
TEST_F(OptionsTest, NullValuePointersAre1008) {
  for (int option : {0, 1, 2, 6, 7, 11, 15, 22, 1000, 2000, 4242}) {
    EXPECT_EQ(1008, engine->setOption(static_cast<EngineOption>(option), static_cast<const void*>(nullptr)))
        << option;
    EXPECT_EQ(1008, engine->getOption(static_cast<EngineOption>(option), static_cast<void*>(nullptr))) << option;
  }
}

TEST_F(OptionsTest, BoolTextsAndForwardedOptions) {
  struct Case {
    int option;
    const char* set;
    const char* get;
  };
  // Only the exact text true switches a flag on; TRUE, 1 and no all read back as false. The number
  // in option 15 comes back with six decimals, so 2.5 becomes 2.500000.
  const Case cases[] = {
      {0, "true", "true"},    {0, "TRUE", "false"},  {5, "true", "true"},    {8, "1", "false"},
      {9, "false", "false"},  {10, "true", "true"},  {11, "false", "false"}, {12, "false", "false"},
      {17, "true", "true"},   {18, "true", "true"},  {19, "true", "true"},   {20, "true", "true"},
      {21, "true", "true"},   {1000, "no", "false"}, {15, "2.5", "2.500000"}, {16, "-40", "-40"},
      {22, "{\"ip_tag\":\"t\"}", "{\"ip_tag\":\"t\"}"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, engine->setOption(static_cast<EngineOption>(c.option), std::string(c.set))) << c.option;
    EXPECT_EQ(c.get, engine->getOption(static_cast<EngineOption>(c.option))) << c.option;
  }
  EXPECT_TRUE(rtcimp::isResolution16BAlign());
  // Starting from true shows that the call really wrote the false which the table set for option
  // 11.
  bool normalize = true;
  EXPECT_EQ(0, rtcimp::getEngineOption(11, &normalize));
  EXPECT_FALSE(normalize);
  ASSERT_EQ(0, engine->setOption(zmt::eo_video_resolution_16b_align, "false"));
  EXPECT_FALSE(rtcimp::isResolution16BAlign());
  ASSERT_EQ(0, engine->setOption(zmt::eo_base_int_2001, "12"));
  int baseInt = 0;
  // The text 12 was converted on the way, and the base library holds it as an int.
  EXPECT_EQ(0, rtcimp::RTCOption::Instance().getOption(2001, &baseInt));
  EXPECT_EQ(12, baseInt);
  std::string params;
  EXPECT_EQ(0, engine->getOption(zmt::eo_mcu_params, static_cast<void*>(&params)));
  EXPECT_EQ("{\"ip_tag\":\"t\"}", params);
}

TEST_F(OptionsTest, UserInfoNeedsAUserId) {
  zmttest::LogCapture log;
  EXPECT_EQ(1008, engine->setUserInfo(qorin::zmt::User("", "Nobody")));
  EXPECT_TRUE(log.contains("invalid user info."));
  qorin::zmt::User user("u-1", "Ann");
  user.userData = "data";
  EXPECT_EQ(0, engine->setUserInfo(user));
  EXPECT_EQ("u-1", engine->getUserInfo().userId);
  EXPECT_EQ("Ann", engine->getUserInfo().userName);
  EXPECT_EQ("data", engine->getUserInfo().userData);
  // A user without an id is refused as a whole, so the one set before stays.
  EXPECT_EQ(1008, engine->setUserInfo(qorin::zmt::User()));
  EXPECT_EQ("u-1", engine->getUserInfo().userId);
}

TEST_F(OptionsTest, VersionTexts) {
  // The day takes a space in place of a leading digit below ten, as in the compiler's __DATE__
  // text, which is why the first character of the day may be a blank.
  const std::regex shape(R"(v2\.4\.5\.0 os:linux build:[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2})");
  EXPECT_TRUE(std::regex_match(IZMTEngine::getVersion(), shape)) << IZMTEngine::getVersion();
  EXPECT_EQ("v2.4.5", rtcimp::GetVersionBase());
  EXPECT_EQ("linux_v2.4.5.0", rtcimp::GetClientVersion());
  EXPECT_EQ(1004, IZMTEngine::uploadLogFile("/tmp/x.log"));
}

// The log file and the severity belong to the whole process, so they are put back after each test
// along with the temporary directory.
class LogParamsTest : public OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    // mkdtemp writes the final name into this array, so it has to be writable and cannot be a
    // string constant.
    char pattern[] = "/tmp/zmt-logparams-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir = pattern;
    severity = rtcbase::RtLogMessage::minSeverity();
  }
  void TearDown() override {
    // The file is closed before its directory is removed, so that logging does not go on into a
    // deleted file.
    rtcbase::RtLogMessage::closeLogFile();
    rtcbase::RtLogMessage::setMinSeverity(severity);
    std::filesystem::remove_all(dir);
    OptionsTest::TearDown();
  }
  std::string dir;
  int severity = 0;
};

TEST_F(LogParamsTest, WritesTheLogFileAndTakesItsDirectoryAsTempDir) {
  const std::string file = dir + "/logs/sdk.log";
  // The directory must exist beforehand, because setLogParams does not create it; a missing one
  // gives 1001 in the next test.
  std::filesystem::create_directories(dir + "/logs");
  ASSERT_EQ(0, IZMTEngine::setLogParams("info", file));
  EXPECT_EQ(dir + "/logs/", engine->getTempDir());
  EXPECT_EQ(dir + "/logs/", rtcimp::RTCOption::Instance().getTempDir());
  // Closing the file makes sure that its lines are on disk before they are read back.
  rtcbase::RtLogMessage::closeLogFile();
  std::ifstream in(file);
  std::string first;
  ASSERT_TRUE(std::getline(in, first));
  EXPECT_NE(std::string::npos, first.find("qorin zmt sdk")) << first;
  EXPECT_NE(std::string::npos, first.find(IZMTEngine::getVersion())) << first;
  // getline has taken the header line, so this holds what was logged after it.
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, rest.find("qorin zmt sdk: ver=")) << rest;
  EXPECT_NE(std::string::npos, rest.find(",filename=" + file)) << rest;
}

TEST_F(LogParamsTest, FileNamesWithoutADirectoryAndRefusedFiles) {
  const std::string before = engine->getTempDir();
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
  // A bare file name lands in the working directory, so the test moves into its own directory,
  // which TearDown removes.
  ASSERT_EQ(0, chdir(dir.c_str()));
  EXPECT_EQ(0, IZMTEngine::setLogParams("", "plain.log"));
  // The name has no directory part to take over, so the temp directory stays as it was.
  EXPECT_EQ(before, engine->getTempDir());
  EXPECT_TRUE(std::filesystem::exists(dir + "/plain.log"));
  // The working directory is shared by the process, so it is restored before the test's directory
  // is deleted.
  ASSERT_EQ(0, chdir(cwd));

  EXPECT_EQ(1001, IZMTEngine::setLogParams("info", dir + "/missing/dir/sdk.log"));
  // The path is good here, so the refusal comes from the unknown severity. Neither refused call
  // may change the temp directory.
  EXPECT_EQ(1001, IZMTEngine::setLogParams("loud", dir + "/sdk.log"));
  EXPECT_EQ(before, engine->getTempDir());
}

// A plain test without the fixture, since SetUp would already have created the engine. The
// directory must be in place when the test asks for the instance for the first time.
TEST(LogParamsWithoutEngine, CreatesTheEngineForTheTempDir) {
  zmttest::BaseLibrary base;
  char pattern[] = "/tmp/zmt-logparams-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string dir = pattern;
  ASSERT_EQ(0, IZMTEngine::setLogParams("warning", dir + "/a.log"));
  rtcbase::RtLogMessage::closeLogFile();
  IZMTEngine* engine = IZMTEngine::Instance();
  EXPECT_EQ(dir + "/", engine->getTempDir());
  engine->release();
  std::filesystem::remove_all(dir);
}

}  // namespace
