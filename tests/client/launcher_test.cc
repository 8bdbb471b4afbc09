// The programs the shipped client starts hold nothing of it but standard
// input, output and error. Under X, the help opens its address through
// xdg-open, which starts a browser that may stay open long after the client
// has ended; such a program must hold none of the SDK's connections, the
// client's log, its pipes, nor a descriptor the client inherited (as
// scripts/run's lock of its run folder). So once a run of scripts/run whose
// client started such a program has stopped, the next run in its folder
// starts.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>
#include <sstream>
#include <string>

#include "deployment.h"
#include "program_support.h"
#include "room_support.h"
#include "xvfb/xvfb.h"

namespace {

using clienttest::ClientRoom;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A stand-in xdg-open in dir: it writes its process id to pidFile and stays
// open, as a browser does. The id is written before its exec: a process
// whose command is "sleep" has become the program that stays.
void WriteLauncher(const QString& dir, const std::string& pidFile) {
  QFile script(dir + "/xdg-open");
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(QString("#!/bin/sh\necho $$ > '%1'\nexec sleep 600\n").arg(QString::fromStdString(pidFile)).toUtf8());
  script.close();
  ASSERT_TRUE(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
}

// The launcher's process id once it stays open (0 when it did not come
// within timeoutMs, a plain build's); pump runs between looks.
pid_t StayingLauncher(const std::string& pidFile, int timeoutMs, const std::function<void()>& pump = nullptr) {
  pid_t launcher = 0;
  const bool stays = zmttest::waitUntil(
      [&] {
        launcher = std::atoi(ReadText(pidFile).c_str());
        return launcher > 0 && ReadText("/proc/" + std::to_string(launcher) + "/comm") == "sleep\n";
      },
      timeoutMs, pump);
  return stays ? launcher : 0;
}

// Kills the launcher and waits until it has ended (it is no child of the
// test's: another process reaps it, and it may linger as a zombie).
void EndLauncher(pid_t launcher) {
  if (launcher <= 0) return;
  kill(launcher, SIGKILL);
  zmttest::waitUntil(
      [&] {
        const std::string stat = ReadText("/proc/" + std::to_string(launcher) + "/stat");
        const size_t close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
      },
      5000);
}

// Descriptor and target of each descriptor pid holds.
std::map<int, std::string> DescriptorsOf(pid_t pid) {
  std::map<int, std::string> held;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* listing = opendir(dir.c_str());
  if (!listing) return held;
  while (dirent* e = readdir(listing)) {
    if (e->d_name[0] == '.') continue;
    char target[512] = {0};
    const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    held[std::atoi(e->d_name)] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
  }
  closedir(listing);
  return held;
}

TEST_F(ClientRoom, TheHelpsLauncherHoldsOnlyStandardInputOutputAndError) {
  zmttest::Xvfb x({"1024x768x24"});
  ASSERT_TRUE(x.ok());
  QTemporaryDir dir, bin;
  ASSERT_TRUE(dir.isValid() && bin.isValid());
  const std::string pidFile = (dir.path() + "/launcher.pid").toStdString();
  ASSERT_NO_FATAL_FAILURE(WriteLauncher(bin.path(), pidFile));
  clienttest::WriteSettingsIn(dir.path(), {{"init_site", QString::fromStdString(service.url())},
                                           {"accessKey", kAccessKey},
                                           {"secretKey", kSecretKey},
                                           {"userid", kUserId},
                                           {"roomid", "help"},
                                           {"rooturl", "http://127.0.0.1:9/docs/"},
                                           {"logfile", dir.path() + "/client.log"}});
  const QString outPath = dir.path() + "/client.out";
  const int out = open(outPath.toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  // Qt finds the launcher on PATH; no browser variable comes before it.
  pid_t pid = clienttest::StartClientProgram(
      dir.path(), "Hana",
      {{"VINDORO_DRIVER_HELP", "1"},
       {"PATH", bin.path().toUtf8() + ":" + qgetenv("PATH")},
       {"BROWSER", ""},
       {"DEFAULT_BROWSER", ""},
       {"XDG_CURRENT_DESKTOP", ""}},
      out, out, "xcb", (dir.path() + "/held.lock").toStdString());
  close(out);
  ASSERT_GT(pid, 0);
  auto output = [&] {
    QFile file(outPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  const pid_t launcher = StayingLauncher(pidFile, zmttest::kProgramJoinMs + 10000, clienttest::PumpQt);
  const bool stays = launcher > 0;
  // The driver says so once Qt's start of the launcher has returned.
  EXPECT_TRUE(clienttest::WaitFor([&] { return output().contains("help-open"); })) << output().toStdString();
  const std::map<int, std::string> held = stays ? DescriptorsOf(launcher) : std::map<int, std::string>();
  // The client itself still holds what it inherited, and its log.
  std::string own;
  for (const auto& d : DescriptorsOf(pid)) own += " " + d.second;
  EXPECT_NE(own.find((dir.path() + "/held.lock").toStdString()), std::string::npos) << own;
  EXPECT_NE(own.find((dir.path() + "/client.log").toStdString()), std::string::npos) << own;
  EndLauncher(launcher);
  ASSERT_TRUE(stays) << "the launcher was not started: " << output().toStdString() << "\n" << x.describe();
  EXPECT_TRUE(output().contains("VNX-- onJoinResult, roomId=help, result=0")) << output().toStdString();
  std::string beyond;
  for (const auto& d : held)
    if (d.first > 2) beyond += "  " + std::to_string(d.first) + " " + d.second + "\n";
  EXPECT_EQ(beyond, "") << "the launcher holds descriptors of the client beyond 0-2";

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = -1;
  ASSERT_TRUE(zmttest::ReapChild(&pid, 20000, &status));
  EXPECT_EQ(status, 0);
}

// scripts/run with the client under an X server of the test's own; the
// driver joins and opens the help, whose launcher stays open.
class RunWithClient : public ::testing::Test {
 protected:
  void SetUp() override {
    char made[] = "/tmp/zmt-run-XXXXXX";
    ASSERT_TRUE(mkdtemp(made));
    runDir = made;
    ASSERT_TRUE(bin.isValid());
    ASSERT_TRUE(x.ok());
    // The script and every program of it take these from its environment.
    Set("BUILD_DIR", ZMT_BUILD_DIR);
    Set("RUN_DIR", runDir.c_str());
    Set("QT_QPA_PLATFORM", "xcb");
    Set("QT_PLUGIN_PATH", ZMT_DRIVER_PLUGIN_DIR);
    Set("QT_QPA_GENERIC_PLUGINS", "vindorodriver");
    Set("VINDORO_DRIVER_NAME", "Runa");
    Set("VINDORO_DRIVER_HELP", "1");
    Set("LSAN_OPTIONS", "suppressions=" ZMT_LSAN_SUPPRESSIONS);
    Set("PATH", (bin.path().toStdString() + ":" + std::getenv("PATH")).c_str());
    for (const char* name : {"BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "ZMT_ACCESS_KEY", "ZMT_SECRET_KEY"})
      Set(name, nullptr);
  }
  void TearDown() override {
    EndLauncher(launcher);
    EXPECT_TRUE(zmttest::EndScriptRun(first, runDir));
    EXPECT_TRUE(zmttest::EndScriptRun(second, runDir));
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second.first) {
        setenv(it->first.c_str(), it->second.second.c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
    std::system(("rm -rf '" + runDir + "'").c_str());
  }

  // Sets (nullptr: removes) a variable for the test, put back at its end.
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved.emplace_back(name, std::make_pair(old != nullptr, std::string(old ? old : "")));
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }

  zmttest::Xvfb x{{"1024x768x24"}};
  QTemporaryDir bin;
  std::string runDir;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved;
  zmttest::ChildProcess first, second;
  pid_t launcher = 0;
};

// The launcher outlives the run and keeps nothing of it: the run's lock of
// its folder goes with the run's own programs, and the next run starts.
TEST_F(RunWithClient, TheNextRunStartsWhileAProgramTheClientStartedStaysOpen) {
  const std::string pidFile = runDir + "/launcher.pid";
  ASSERT_NO_FATAL_FAILURE(WriteLauncher(bin.path(), pidFile));
  ASSERT_TRUE(first.start({"/bin/bash", ZMT_RUN_SCRIPT}, true));
  ASSERT_TRUE(first.waitForLine("client:", 30000)) << first.failure();
  launcher = StayingLauncher(pidFile, zmttest::kProgramJoinMs + 10000);
  ASSERT_GT(launcher, 0) << "the client's help started no launcher; the client said: "
                         << ReadText(runDir + "/vindoro.out") << "\n" << x.describe();

  ASSERT_TRUE(first.signal(SIGTERM));
  ASSERT_EQ(143, first.wait(zmttest::kRunStopMs)) << first.failure();
  ASSERT_EQ(0, kill(launcher, 0)) << "the launcher ended with the run";

  ASSERT_TRUE(second.start({"/bin/bash", ZMT_RUN_SCRIPT, "--no-client"}, true));
  std::string line;
  EXPECT_TRUE(second.waitForLine("ready", 30000, &line)) << second.failure();
  EXPECT_EQ(line.find("another run is using"), std::string::npos) << line;
  ASSERT_TRUE(second.signal(SIGTERM));
  EXPECT_EQ(143, second.wait(zmttest::kRunStopMs)) << second.failure();
  EndLauncher(launcher);
  launcher = 0;
}

}  // namespace
