/*
 * Checks RtLogMessage at its three outlets: a log file, a capturing sink and standard error. Lines
 * go in through ZMT_LOG and are read back from the closed file, from LogCapture, or from a
 * temporary file that stands in for descriptor 2 while a callback logs. The open file and the
 * standard error switch belong to the whole process, so the tests close the files they open and
 * turn the switch on again.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "logcapture.h"
#include "zmtbase/rtlog.h"

namespace log_test {

using rtcbase::RtLogMessage;

namespace {

std::string tempPath(const std::string& name) { return testing::TempDir() + name; }

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RtLog, WritesLinesAtOrAboveTheLevelToTheFile) {
  const std::string path = tempPath("zmt_log_test.log");
  // The content is searched below, so lines left by an earlier run must not be there.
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
  // The source name directly follows the severity and a space, so a full path in its place would
  // fail here.
  EXPECT_NE(text.find("ERROR log_test.cc:"), std::string::npos);
  EXPECT_EQ(text.find("quiet line"), std::string::npos);
}

TEST(RtLog, SetLogFileRefusesUnusableInput) {
  // The first call names a directory that does not exist, the second an unknown level with a
  // usable path, the third a known level with an empty path.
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

// A value with line breaks and other control characters stays on its line in
// the file and reaches the sinks written out; other text is kept as it is.
TEST(RtLog, ControlCharactersInLoggedValuesAreWrittenOut) {
  const std::string path = tempPath("zmt_log_controls.log");
  std::remove(path.c_str());
  ASSERT_TRUE(RtLogMessage::setLogFile("info", path));
  zmttest::LogCapture capture;
  // Holds CR, LF, tab, ESC and DEL, and after the break text that looks like a log line of its
  // own. The bracket ends the hex escape, so \x1b stays one byte.
  const std::string forged = "hi\r\n20260101 00:00:00.000 [1] ERROR room.cc:1 forged\tline\x1b[31m\x7f";
  ZMT_LOG(rtcbase::LS_INFO) << "chat text=" << forged << " end";
  // The backslash and the n are two printable characters and the accented letter is two UTF-8
  // bytes; none of them may be escaped.
  ZMT_LOG(rtcbase::LS_INFO) << "plain \\n stays, caf\xc3\xa9 too";
  RtLogMessage::closeLogFile();
  const std::string written =
      "chat text=hi\\r\\n20260101 00:00:00.000 [1] ERROR room.cc:1 forged\\tline\\x1b[31m\\x7f end";
  EXPECT_EQ(capture.count(written), 1);
  EXPECT_EQ(capture.count("plain \\n stays, caf\xc3\xa9 too"), 1);
  const std::string text = readAll(path);
  // The header line and the two lines logged.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  EXPECT_NE(text.find(written + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

// What the lines logged by log() write to standard error.
std::string stderrOf(const std::function<void()>& log) {
  const std::string path = tempPath("zmt_log_stderr.txt");
  // Text buffered before the switch would otherwise land in the temporary file.
  std::fflush(stderr);
  const int saved = dup(2);
  FILE* f = std::fopen(path.c_str(), "w");
  // Swapping the descriptor, not the stream, catches writes through stderr and straight to
  // descriptor 2 alike.
  dup2(fileno(f), 2);
  log();
  // Must come before descriptor 2 is put back, or text still buffered would go to the real
  // standard error and be missing from the result.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(f);
  return readAll(path);
}

// Without a log file a new user still sees what went wrong: warnings and
// errors go to standard error (not lower lines), until turned off; with a
// log file they go there instead.
TEST(RtLog, WithoutALogFileWarningsAndErrorsGoToStandardError) {
  RtLogMessage::closeLogFile();
  ASSERT_TRUE(RtLogMessage::stderrEnabled());
  std::string out = stderrOf([] {
    ZMT_LOG(rtcbase::LS_INFO) << "an info line";
    ZMT_LOG(rtcbase::LS_WARNING) << "a warning line";
    ZMT_LOG(rtcbase::LS_ERROR) << "an error line";
  });
  EXPECT_EQ(std::string::npos, out.find("an info line"));
  EXPECT_NE(std::string::npos, out.find("WARNING log_test.cc:"));
  EXPECT_NE(std::string::npos, out.find("a warning line"));
  EXPECT_NE(std::string::npos, out.find("an error line"));

  RtLogMessage::setStderrEnabled(false);
  out = stderrOf([] { ZMT_LOG(rtcbase::LS_ERROR) << "a silenced line"; });
  // Turned on again at once: the last part needs it on to show that the open file alone keeps the
  // line off standard error.
  RtLogMessage::setStderrEnabled(true);
  EXPECT_EQ(std::string::npos, out.find("a silenced line"));

  const std::string path = tempPath("zmt_log_file_instead.log");
  std::remove(path.c_str());
  ASSERT_TRUE(RtLogMessage::setLogFile("info", path));
  out = stderrOf([] { ZMT_LOG(rtcbase::LS_ERROR) << "a line for the file"; });
  RtLogMessage::closeLogFile();
  EXPECT_EQ(std::string::npos, out.find("a line for the file"));
  EXPECT_NE(std::string::npos, readAll(path).find("a line for the file"));
}

}  // namespace
}  // namespace log_test
