// The shipped program's command line before Qt starts: --help and -h print
// the options and exit 0 with or without a display, and never open a
// window; without a display, with a display that does not answer, or with a
// refused option it says so and exits 2; and never is a crash report written
// for any of it. Each run is in a folder of its own (the report would be
// "core.dmp" there), its environment given through env(1).
#include <fcntl.h>
#include <unistd.h>

#include <signal.h>

#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "childprocess.h"
#include "client_support.h"
#include "xvfb/xvfb.h"

namespace {

struct Outcome {
  int status = -1;  // -1: still running after the limit (then killed)
  std::string out;
  std::string err;
  bool report = false;  // a core.dmp in the working folder
};

std::string ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Runs the program with args in a fresh folder; env: "-u NAME" removals and
// "NAME=VALUE" settings for env(1), before the program.
Outcome RunProgram(const std::vector<std::string>& env, const std::vector<std::string>& args, int limitMs = 20000) {
  Outcome run;
  QTemporaryDir dir;
  if (!dir.isValid()) return run;
  std::vector<std::string> argv = {"/usr/bin/env", "-C", dir.path().toStdString()};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(ZMT_VINDORO_PROGRAM);
  argv.insert(argv.end(), args.begin(), args.end());
  const int out = open((dir.path() + ".out").toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open((dir.path() + ".err").toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = zmttest::SpawnChild(argv, -1, out, err);
  close(out);
  close(err);
  if (!zmttest::ReapChild(&pid, limitMs, &run.status)) {
    kill(pid, SIGKILL);
    zmttest::ReapChild(&pid, 5000);
    run.status = -1;
  }
  run.out = ReadAll(dir.path() + ".out");
  run.err = ReadAll(dir.path() + ".err");
  QFile::remove(dir.path() + ".out");
  QFile::remove(dir.path() + ".err");
  run.report = QFile::exists(dir.path() + "/core.dmp");
  return run;
}

const std::vector<std::string> kNoDisplay = {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};

std::vector<std::string> With(std::vector<std::string> env, const std::vector<std::string>& more) {
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

// Lines of a text.
int Lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

void ExpectHelp(const Outcome& run) {
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("usage: vindoro_mcu [options]\n", 0), 0u) << run.out;
  for (const char* option : {"-h, --help", "-platform NAME", "-display DISPLAY", "offscreen", "VINDORO_SETTINGS_DIR",
                             "setting.ini", "Exit status"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(run.report);
}

TEST(ClientProgram, HelpPrintsTheOptionsAndExitsZeroWithoutADisplay) {
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    ExpectHelp(RunProgram(kNoDisplay, {help}));
    // Wherever it stands, and whatever else a display would need.
    ExpectHelp(RunProgram(kNoDisplay, {"-platform", "xcb", help}));
  }
}

// With an X server there the help is printed all the same, and the program
// ends instead of opening its window.
TEST(ClientProgram, HelpPrintsTheOptionsAndExitsZeroWithADisplay) {
  zmttest::Xvfb x({"640x480x24"});
  ASSERT_TRUE(x.ok());
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    ExpectHelp(RunProgram({"-u", "QT_QPA_PLATFORM", "DISPLAY=" + x.display()}, {help}));
  }
}

TEST(ClientProgram, NoDisplayOrARefusedOptionIsOneLineAndStatusTwo) {
  // A display no server answers at: a local socket's number no X server of
  // this machine takes (a display number freed by a server that died may be
  // taken again by another test's X server at once).
  const std::string gone = "unix:59999";
  const std::string noX = "cannot open the X display \"" + gone + "\"";
  const struct {
    std::vector<std::string> env;
    std::vector<std::string> args;
    std::string says;
    int lines;  // a refused option: its line and the pointer to --help
  } rows[] = {
      {kNoDisplay, {}, "vindoro_mcu: no X display: DISPLAY is not set;", 1},
      {With(kNoDisplay, {"QT_QPA_PLATFORM=xcb"}), {}, "DISPLAY is not set", 1},
      {With(kNoDisplay, {"DISPLAY="}), {}, "DISPLAY is not set", 1},
      {With(kNoDisplay, {"DISPLAY=" + gone}), {}, noX, 1},
      {kNoDisplay, {"-display", gone}, noX, 1},
      {With(kNoDisplay, {"QT_QPA_PLATFORM=wayland", "XDG_RUNTIME_DIR=/nonexistent"}), {}, "no Wayland display", 1},
      {kNoDisplay, {"--bogus"}, "vindoro_mcu: unknown argument \"--bogus\"", 2},
      {With(kNoDisplay, {"QT_QPA_PLATFORM=offscreen"}), {"-platform=offscreen"}, "unknown argument", 2},
      {kNoDisplay, {"-platform"}, "vindoro_mcu: -platform wants NAME", 2},
      {kNoDisplay, {"-platform", ""}, "-platform \"\": wants a platform name", 2},
  };
  for (const auto& row : rows) {
    std::string shown;
    for (const auto& a : row.env) shown += a + " ";
    for (const auto& a : row.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Outcome run = RunProgram(row.env, row.args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
    EXPECT_EQ(Lines(run.err), row.lines) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(run.report);
  }
}

// A platform Qt cannot start is no crash either: Qt's reason, status 2.
TEST(ClientProgram, APlatformQtCannotStartIsStatusTwoWithoutACrashReport) {
  const Outcome run = RunProgram(kNoDisplay, {"-platform", "nosuch"});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("vindoro_mcu: Qt could not start: "), std::string::npos) << run.err;
  EXPECT_FALSE(run.report);
}

// Starts the program in a settings folder of its own with env (for env(1))
// and args: it must start (its SDK log appears once its settings are read)
// and end on SIGTERM with status 0, without a word of its own on stderr.
void ExpectStartsAndEndsOnSigterm(const std::vector<std::string>& env, const std::vector<std::string>& args) {
  QTemporaryDir settings;
  ASSERT_TRUE(settings.isValid());
  const QString log = settings.path() + "/client.log";
  clienttest::WriteSettingsIn(settings.path(), {{"logfile", log}});
  std::vector<std::string> argv = {"/usr/bin/env", "-C", settings.path().toStdString()};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back("VINDORO_SETTINGS_DIR=" + settings.path().toStdString());
  argv.push_back(ZMT_VINDORO_PROGRAM);
  argv.insert(argv.end(), args.begin(), args.end());
  const int err = open((settings.path() + "/client.err").toUtf8().constData(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = zmttest::SpawnChild(argv, -1, err, err);
  close(err);
  ASSERT_GT(pid, 0);
  int ended = -1;
  EXPECT_TRUE(zmttest::waitUntil([&] { return QFile::exists(log) || zmttest::ReapChild(&pid, 0, &ended); },
                                 zmttest::scaledMs(30000)))
      << "no log file from the program";
  ASSERT_GT(pid, 0) << "ended with " << ended << ": " << ReadAll(settings.path() + "/client.err");
  EXPECT_TRUE(QFile::exists(log)) << ReadAll(settings.path() + "/client.err");
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = -1;
  EXPECT_TRUE(zmttest::ReapChild(&pid, 20000, &status));
  EXPECT_EQ(status, 0) << ReadAll(settings.path() + "/client.err");
  EXPECT_EQ(ReadAll(settings.path() + "/client.err").find("vindoro_mcu:"), std::string::npos);
  EXPECT_FALSE(QFile::exists(settings.path() + "/core.dmp"));
}

// Qt's offscreen platform needs no display.
TEST(ClientProgram, TheOffscreenPlatformStartsWithoutADisplay) {
  for (const std::vector<std::string>& how : {std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"},
                                               std::vector<std::string>{"-platform", "offscreen"}}) {
    SCOPED_TRACE(how.front());
    if (how.size() == 1) {
      ExpectStartsAndEndsOnSigterm(With(kNoDisplay, how), {});
    } else {
      ExpectStartsAndEndsOnSigterm(kNoDisplay, how);
    }
  }
}

// An X server resets once its last client has left (Xvfb, an X server with
// no session on it), and drops a connection that comes during the reset;
// with -terminate it ends there instead, which makes that moment certain.
// The program's look at the display before Qt starts must not be the last
// client to leave: Qt's own connection comes right after it.
TEST(ClientProgram, StartsOnAnXServerWithNoOtherClient) {
  zmttest::Xvfb x({"640x480x24"}, {"-terminate"});
  ASSERT_TRUE(x.ok());
  ExpectStartsAndEndsOnSigterm({"DISPLAY=" + x.display()}, {"-platform", "xcb"});
}

}  // namespace
