// The crash report a failing client leaves behind.
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <string>

#include "childprocess.h"
#include "client_support.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(ZMT_TESTS_UNDER_ASAN)
// A sanitizer build can end a failing program with an exit code of its own, so the exact signal is
// checked only in plain builds.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Runs the child in dir; its exit status (128 + signal when a signal ended it).
int RunChild(const char* mode, const QString& dir, std::string* output = nullptr) {
  const QString outPath = dir + "/child.out";
  // Truncating matters when a test runs two children in one directory: the second must not inherit
  // the first one's output.
  const int out = open(outPath.toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = zmttest::SpawnChild({ZMT_CRASH_CHILD, mode, dir.toStdString()}, out);
  close(out);
  // Stays -1 when the child is not reaped in time, which matches no expected signal status.
  int status = -1;
  EXPECT_TRUE(zmttest::ReapChild(&pid, 20000, &status));
  // Read only after the child has ended, so its output is complete.
  if (output) {
    QFile file(outPath);
    if (file.open(QIODevice::ReadOnly)) *output = file.readAll().toStdString();
  }
  return status;
}

// Gives an empty text when there is no report, so the checks fail with a message and need no test
// for the file first.
QString ReadReport(const QString& dir) {
  QFile file(dir + "/core.dmp");
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void ExpectDiedOf(int status, int sig) {
  if (kSanitized) {
    EXPECT_NE(status, 0);
  } else {
    // For example 128 + 11 = 139 for SIGSEGV and 128 + 6 = 134 for SIGABRT.
    EXPECT_EQ(status, 128 + sig);
  }
}

TEST(CrashReport, ANullDereferenceLeavesAReport) {
  QTemporaryDir dir;
  ExpectDiedOf(RunChild("null", dir.path()), SIGSEGV);
  const QString report = ReadReport(dir.path());
  EXPECT_TRUE(report.contains("signal: 11 (SIGSEGV)")) << report.left(400).toStdString();
  // The child writes through a null pointer, so the address that faulted is 0.
  EXPECT_TRUE(report.contains("fault address: 0x0000000000000000"));
  EXPECT_TRUE(report.contains(QRegularExpression("thread id: [1-9][0-9]*\n")));
  // The backtrace names the program, and the maps show where it was loaded.
  const int backtrace = report.indexOf("backtrace:\n");
  const int maps = report.indexOf("maps:\n");
  ASSERT_GT(backtrace, 0);
  // The order is needed for the slice below: the text from backtrace up to maps is the backtrace
  // alone, so a program name found in the maps cannot satisfy its check.
  ASSERT_GT(maps, backtrace);
  EXPECT_TRUE(report.mid(backtrace, maps - backtrace).contains("crash_child"));
  EXPECT_TRUE(report.mid(maps).contains("crash_child"));
}

// A thread other than the main one that runs out of stack still finds room
// for the report.
TEST(CrashReport, AStackOverflowOnAnotherThreadLeavesAReport) {
  QTemporaryDir dir;
  ExpectDiedOf(RunChild("overflow", dir.path()), SIGSEGV);
  const QString report = ReadReport(dir.path());
  EXPECT_TRUE(report.contains("signal: 11 (SIGSEGV)")) << report.left(400).toStdString();
  const QRegularExpressionMatch thread = QRegularExpression("thread id: ([0-9]+)\n").match(report);
  ASSERT_TRUE(thread.hasMatch());
  const QRegularExpressionMatch process = QRegularExpression("process id: ([0-9]+)\n").match(report);
  ASSERT_TRUE(process.hasMatch());
  // On Linux the main thread's id equals the process id, so two different numbers prove that the
  // report came from the other thread.
  EXPECT_NE(thread.captured(1), process.captured(1)) << "not the main thread";
}

TEST(CrashReport, ASecondCrashReplacesTheReport) {
  QTemporaryDir dir;
  RunChild("null", dir.path());
  ASSERT_TRUE(ReadReport(dir.path()).contains("SIGSEGV"));
  ExpectDiedOf(RunChild("abort", dir.path()), SIGABRT);
  const QString report = ReadReport(dir.path());
  EXPECT_TRUE(report.contains("signal: 6 (SIGABRT)")) << report.left(400).toStdString();
  // The first report named SIGSEGV; its absence shows that the file was replaced and not appended
  // to.
  EXPECT_FALSE(report.contains("SIGSEGV"));
}

TEST(CrashReport, AReplacedHandlerIsPutBack) {
  QTemporaryDir dir;
  std::string output;
  // The child prints what Recheck returned, so "put back 1" means it found the foreign handler and
  // installed the client's again.
  const int status = RunChild("replaced", dir.path(), &output);
  EXPECT_NE(output.find("put back 1"), std::string::npos) << output;
  EXPECT_TRUE(ReadReport(dir.path()).contains("signal: 11 (SIGSEGV)"));
  // The library's own handler still runs, after the report.
  EXPECT_TRUE(QFile::exists(dir.path() + "/library.ran"));
  // The library's handler restores the default action and raises the signal again, so the child
  // still dies of SIGSEGV.
  ExpectDiedOf(status, SIGSEGV);
}

}  // namespace
