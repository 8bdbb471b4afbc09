// Programs written from the public headers and the README, run against the
// conference service and a room server in this process with a bot in the
// room: each must hear its listener calls (init, join, the bot announced).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "childprocess.h"
#include "confservice/confservice.h"
#include "roomserver/roomserver.h"

namespace {

constexpr const char* kAccessKey = "3C4D5E6F708192A3B4C5D6E7F8091A2B";
constexpr const char* kSecretKey = "B2A1908F7E6D5C4B3A29180F7E6D5C4B";
constexpr const char* kRoom = "sdk-programs";

std::string lines(const zmttest::ChildProcess& child) {
  std::string out;
  for (const std::string& l : child.seenLines()) out += "  " + l + "\n";
  return out;
}

class SdkProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const int port = server.start();
    ASSERT_NE(port, 0);
    zmtserver::ConfService::ServerInfo info;
    info.roomServerUri = "127.0.0.1:" + std::to_string(port);
    service.setServerInfo(info);
    service.addKey(kAccessKey, kSecretKey);
    // The programs take the key pair from the environment, as an application would.
    setenv("ZMT_ACCESS_KEY", kAccessKey, 1);
    setenv("ZMT_SECRET_KEY", kSecretKey, 1);
    setenv("ZMT_VIRTUAL_DEVICES", "", 1);
    ASSERT_TRUE(bot.start({ZMT_BOT_PROGRAM, "--service", service.url(), "--room", kRoom, "--user", "bot1", "--name",
                           "Bot One", "--key", kAccessKey, "--secret", kSecretKey}));
    ASSERT_TRUE(bot.waitForLine("joined 0", zmttest::kProgramJoinMs)) << lines(bot);
  }

  zmtserver::RoomServer server;
  zmtserver::ConfService service;
  zmttest::ChildProcess bot;
};

// Reads the program's output until it ends (its exit status, -1 when it
// did not end in time).
int runToEnd(zmttest::ChildProcess& program) {
  std::string line;
  while (program.waitForLine("", 60000, &line)) {
  }
  return program.wait(30000);
}

bool saw(const zmttest::ChildProcess& program, const std::string& line) {
  for (const std::string& l : program.seenLines())
    if (l == line) return true;
  return false;
}

TEST_F(SdkProgram, TheCppExampleListsTheBot) {
  zmttest::ChildProcess roster;
  ASSERT_TRUE(roster.start({ZMT_ROOM_ROSTER, "--service", service.url(), "--room", kRoom, "--user", "roster",
                            "--wait-ms", std::to_string(zmttest::scaledMs(20000))}));
  EXPECT_EQ(runToEnd(roster), 0) << lines(roster);
  EXPECT_TRUE(saw(roster, "  bot1  Bot One")) << lines(roster);
  EXPECT_TRUE(saw(roster, std::string("left ") + kRoom)) << lines(roster);
}

// The members present come after onJoinResult(0), each by onUserJoinNotify.
TEST_F(SdkProgram, AProgramFromTheHeadersAloneHearsInitJoinAndTheMembersPresent) {
  zmttest::ChildProcess program;
  ASSERT_TRUE(program.start({ZMT_HEADERS_ONLY, "--service", service.url(), "--room", kRoom, "--user", "reader",
                             "--expect", "bot1", "--wait-ms", std::to_string(zmttest::scaledMs(20000))}));
  EXPECT_EQ(runToEnd(program), 0) << lines(program);
  EXPECT_TRUE(saw(program, "init 0")) << lines(program);
  bool joined = false;
  for (const std::string& l : program.seenLines()) joined = joined || l.rfind("join 0 participants ", 0) == 0;
  EXPECT_TRUE(joined) << lines(program);
  EXPECT_TRUE(saw(program, "user-join bot1")) << lines(program);
  EXPECT_TRUE(saw(program, "listed bot1")) << lines(program);
  EXPECT_TRUE(saw(program, "left")) << lines(program);
}

}  // namespace
