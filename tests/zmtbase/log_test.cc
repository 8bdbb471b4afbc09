#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "logcapture.h"
#include "zmtbase/rtlog.h"

using rtcbase::RtLogMessage;

namespace {

std::string tempPath(const std::string& name) { return testing::TempDir() + name; }

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RtLog, WritesLinesAtOrAboveTheLevelToTheFile) {
  const std::string path = tempPath("zmt_log_test.log");
  std::remove(path.c_str());
  RtLogMessage::setSdkInfo("SESSION", "v9", "20260101 00:00:00.000", "qorin zmt sdk");
  ASSERT_TRUE(RtLogMessage::setLogFile("warning", path));
  ZMT_LOG(rtcbase::LS_INFO) << "quiet line";
  ZMT_LOG(rtcbase::LS_ERROR) << "loud line " << 42;
  RtLogMessage::closeLogFile();
  RtLogMessage::setMinSeverity(rtcbase::LS_INFO);
  const std::string text = readAll(path);
  EXPECT_NE(text.find("qorin zmt sdk"), std::string::npos);
  EXPECT_LT(text.find("qorin zmt sdk"), text.find("loud line 42"));
  EXPECT_NE(text.find("ERROR log_test.cc:"), std::string::npos);
  EXPECT_EQ(text.find("quiet line"), std::string::npos);
}

TEST(RtLog, SetLogFileRefusesUnusableInput) {
  EXPECT_FALSE(RtLogMessage::setLogFile("", "/nonexistent-dir/x/y.log"));
  EXPECT_FALSE(RtLogMessage::setLogFile("loudest", tempPath("zmt_log_bad.log")));
  EXPECT_FALSE(RtLogMessage::setLogFile("info", ""));
}

TEST(RtLog, SinkSeesLinesAndServerFlagIsRecorded) {
  zmttest::LogCapture capture;
  ZMT_LOG(rtcbase::LS_VERBOSE) << "verbose detail";
  EXPECT_TRUE(capture.contains("verbose detail"));
  EXPECT_EQ(capture.count("verbose detail", rtcbase::LS_VERBOSE), 1);
  RtLogMessage::log2ServerEnabled(true);
  EXPECT_TRUE(RtLogMessage::isLog2ServerEnabled());
  RtLogMessage::log2ServerEnabled(false);
  EXPECT_FALSE(RtLogMessage::isLog2ServerEnabled());
}

}  // namespace
