// The local RTMP server leaves no process and no directory behind, even when the
// test process that started it dies without cleaning up.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "rtmpserver/rtmpserver.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Neither in the process table nor a zombie; reaps it when it has become ours.
bool processRuns(pid_t pid) {
  waitpid(pid, nullptr, WNOHANG);
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, name, state;
  if (!(in >> pidText >> name >> state)) return false;
  return state != "Z" && state != "X";
}

// Where the crashing child writes its server's pid and directory: named after the
// test process, which is the child's parent.
std::string probePath(pid_t testProcess) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/zmt-rtmpserver-probe-" + std::to_string(testProcess);
}

TEST(RtmpServerFixture, NothingOutlivesATestProcessThatDies) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string probe = probePath(getpid());
  // The server of the dying child becomes ours, so that it can be reaped here.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  EXPECT_EXIT(
      {
        auto* server = new zmttest::RtmpServer();  // never destroyed: the process dies
        if (server->start()) std::ofstream(probePath(getppid())) << server->pid() << " " << server->dir() << "\n";
        raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");

  pid_t nginx = 0;
  std::string dir;
  bool probed = static_cast<bool>(std::ifstream(probe) >> nginx >> dir);
  std::remove(probe.c_str());
  ASSERT_TRUE(probed) << "the child did not start its server";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (processRuns(nginx) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  bool stray = processRuns(nginx);
  if (stray) {
    kill(nginx, SIGKILL);
    waitpid(nginx, nullptr, 0);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_FALSE(stray) << "nginx " << nginx << " outlived its test process";

  // The next server removes what the dead process left; its own goes with it.
  ASSERT_TRUE(exists(dir));
  std::string ownDir;
  {
    zmttest::RtmpServer next;
    ownDir = next.dir();
    EXPECT_FALSE(exists(dir)) << dir;
    EXPECT_TRUE(exists(ownDir));
  }
  EXPECT_FALSE(exists(ownDir)) << ownDir;
}

}  // namespace
