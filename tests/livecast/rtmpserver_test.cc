// The local RTMP server leaves no process and no directory behind, even when the
// test process that started it dies without cleaning up.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "rtmpserver/rtmpserver.h"
#include "tcpprobe.h"
#include "wait.h"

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

// A temp base of the test process's own. Every RtmpServer clears the base it
// uses of what dead test processes left; other test processes running at the
// same time would otherwise clear the dead child's directory before this test
// looks at it.
std::string privateBase(pid_t testProcess) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/zmt-rtmpserver-test-" + std::to_string(testProcess);
}

TEST(RtmpServerFixture, NothingOutlivesATestProcessThatDies) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this body again: everything it makes is named after the test
  // process, its parent.
  const std::string base = privateBase(getpid());
  const std::string probe = base + "/probe";
  struct RemoveBase {
    std::string path;
    ~RemoveBase() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } removeBase{base};
  // The server of the dying child becomes ours, so that it can be reaped here.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  EXPECT_EXIT(
      {
        const std::string parentBase = privateBase(getppid());
        auto* server = new zmttest::RtmpServer(parentBase);  // never destroyed: the process dies
        if (server->start()) std::ofstream(parentBase + "/probe") << server->pid() << " " << server->dir() << "\n";
        raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");

  pid_t nginx = 0;
  std::string dir;
  bool probed = static_cast<bool>(std::ifstream(probe) >> nginx >> dir);
  std::remove(probe.c_str());
  ASSERT_TRUE(probed) << "the child did not start its server";
  const bool ended = zmttest::waitUntil([nginx] { return !processRuns(nginx); });
  if (!ended) {
    kill(nginx, SIGKILL);
    waitpid(nginx, nullptr, 0);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(ended) << "nginx " << nginx << " outlived its test process";

  // The next server removes what the dead process left; its own goes with it.
  ASSERT_TRUE(exists(dir));
  std::string ownDir;
  {
    zmttest::RtmpServer next(base);
    ownDir = next.dir();
    EXPECT_FALSE(exists(dir)) << dir;
    EXPECT_TRUE(exists(ownDir));
  }
  EXPECT_FALSE(exists(ownDir)) << ownDir;
}

// A port that another server listens on is not taken for the fixture's own:
// nginx keeps retrying its bind there, and a publisher sent to that port
// would reach the other server. Another nginx (as a test process running at
// the same time may start on the port this one found free), or a plain
// listener on 127.0.0.1 or on every address.
enum class Holder { kAnotherNginx, kLoopbackListener, kAnyAddressListener };

class TakenPort : public ::testing::TestWithParam<Holder> {};

TEST_P(TakenPort, IsRefusedAndAFreeOneServesInstead) {
  if (!zmttest::RtmpServer::available()) GTEST_SKIP() << "nginx with the RTMP module is not installed";
  zmttest::RtmpServer other;
  int held = -1;
  int port = 0;
  std::string error;
  switch (GetParam()) {
    case Holder::kAnotherNginx:
      ASSERT_TRUE(other.start(0, &error)) << error;
      port = other.port();
      break;
    case Holder::kLoopbackListener:
    case Holder::kAnyAddressListener: {
      uint16_t bound = 0;
      held = zmttest::ListeningSocket(GetParam() == Holder::kLoopbackListener ? INADDR_LOOPBACK : INADDR_ANY, &bound);
      ASSERT_GE(held, 0) << errno;
      port = bound;
      break;
    }
  }

  zmttest::RtmpServer server;
  EXPECT_FALSE(server.start(port, &error));
  EXPECT_NE(std::string::npos, error.find("taken by another process")) << error;
  EXPECT_FALSE(server.running());

  // A free port: the listener there is this server's own nginx.
  ASSERT_TRUE(server.start(0, &error)) << error;
  EXPECT_NE(port, server.port());
  bool own = false;
  for (unsigned long inode : zmttest::LoopbackListenerInodes(server.port()))
    own = own || zmttest::ProcessHoldsSocket(server.pid(), inode);
  EXPECT_TRUE(own);
  if (held >= 0) close(held);
}

INSTANTIATE_TEST_SUITE_P(Holders, TakenPort,
                         ::testing::Values(Holder::kAnotherNginx, Holder::kLoopbackListener,
                                           Holder::kAnyAddressListener),
                         [](const ::testing::TestParamInfo<Holder>& info) {
                           switch (info.param) {
                             case Holder::kAnotherNginx:
                               return "AnotherNginx";
                             case Holder::kLoopbackListener:
                               return "LoopbackListener";
                             case Holder::kAnyAddressListener:
                               return "AnyAddressListener";
                           }
                           return "";
                         });

}  // namespace
