// scripts/run as a user starts it: bots in a room on the real servers with
// this run's tickets; a killed bot is heard leaving once the room server's
// default grace is over; SIGTERM stops everything at once, the bots leaving.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "childprocess.h"
#include "wait.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DeploymentRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zmt-run-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    runDir = dir;
    setenv("BUILD_DIR", ZMT_BUILD_DIR, 1);
    setenv("RUN_DIR", runDir.c_str(), 1);
    unsetenv("ZMT_ACCESS_KEY");
    unsetenv("ZMT_SECRET_KEY");
  }
  void TearDown() override {
    script.stop();
    std::system(("rm -rf '" + runDir + "'").c_str());
  }
  bool fileHas(const std::string& name, const std::string& part, int timeoutMs) {
    return zmttest::waitUntil([&] { return readFile(runDir + "/" + name).find(part) != std::string::npos; },
                              timeoutMs);
  }

  std::string runDir;
  zmttest::ChildProcess script;
};

TEST_F(DeploymentRun, AKilledBotIsHeardLeavingAfterTheDefaultGraceAndSigtermStopsTheRest) {
  ASSERT_TRUE(script.start({"/bin/bash", ZMT_RUN_SCRIPT, "--bots", "2", "--no-client"}, true));
  std::string line;
  ASSERT_TRUE(script.waitForLine("key pair:", 30000, &line));
  EXPECT_NE(std::string::npos, line.find("ZMT_SECRET_KEY="));
  ASSERT_TRUE(script.waitForLine("one more bot:", 10000, &line));
  EXPECT_NE(std::string::npos, line.find("--user bot3"));
  ASSERT_TRUE(script.waitForLine("ready", 10000));
  ASSERT_TRUE(fileHas("bot1.log", "joined 0", 15000));
  ASSERT_TRUE(fileHas("bot2.log", "joined 0", 15000));
  ASSERT_TRUE(fileHas("bot1.log", "user-join bot2", 10000));
  // The servers of this run admit only this run's tickets.
  struct stat st;
  ASSERT_EQ(0, stat((runDir + "/ticket-secret").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_TRUE(fileHas("roomserver.log", "admitted", 1000));

  const pid_t bot1 = std::atoi(readFile(runDir + "/bot1.pid").c_str());
  ASSERT_GT(bot1, 0);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(0, kill(bot1, SIGKILL));
  ASSERT_TRUE(fileHas("bot2.log", "user-leave bot1", 60000));
  const auto heard = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
  EXPECT_GE(heard.count(), 29000) << "heard before the grace was over";
  EXPECT_TRUE(fileHas("roomserver.log", "road=grace", 1000));

  const auto stopping = std::chrono::steady_clock::now();
  ASSERT_TRUE(script.signal(SIGTERM));
  EXPECT_EQ(143, script.wait(15000));
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(10));
  EXPECT_TRUE(fileHas("bot2.log", "left", 1000));
  EXPECT_TRUE(fileHas("roomserver.log", "user=bot2 road=leave", 1000));
  EXPECT_TRUE(fileHas("roomserver.log", "stopping on SIGTERM", 1000));
  EXPECT_NE(0, access((runDir + "/ticket-secret").c_str(), F_OK)) << "the secret outlives the run";
}

}  // namespace
