// The bots of the local deployment answer a public message, so that a person
// alone in the client sees the meeting answer.
#include "childprocess.h"
#include "room_support.h"

namespace {

using clienttest::ClientRoom;

// Lines up to the first holding `part`; a failure saying so when none came
// in time.
::testing::AssertionResult ReadUntil(zmttest::ChildProcess& child, const std::string& part,
                                     std::vector<std::string>* seen) {
  std::string line;
  while (child.readLine(&line, 10000)) {
    seen->push_back(line);
    if (line.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  }
  return child.fail("no line holding \"" + part + "\" within 10 s of the one before");
}

TEST_F(ClientRoom, ABotEchoesWhatAnotherSays) {
  zmttest::ChildProcess bots[2];
  for (int i = 0; i < 2; ++i) {
    const std::string id = "bot" + std::to_string(i + 1);
    ASSERT_TRUE(bots[i].start({ZMT_BOT_PROGRAM, "--service", service.url(), "--room", "echo", "--user-id", id,
                               "--name", "Bot " + std::to_string(i + 1), "--user-data", "robot", "--key", kAccessKey,
                               "--secret", kSecretKey}));
    // From the bot's start: its engine's init and its join, each within the
    // SDK's limits.
    ASSERT_TRUE(bots[i].waitForLine("joined 0", zmttest::kProgramJoinMs)) << id;
  }
  ASSERT_TRUE(server.waitForMembers("echo", 2));
  for (const auto& m : server.members("echo")) EXPECT_EQ(m.userData, "robot");

  ASSERT_TRUE(bots[0].writeLine("say hi"));
  std::vector<std::string> first;
  ASSERT_TRUE(ReadUntil(bots[0], "chat-public bot2 \"echo: hi\"", &first));
  // An echo is not echoed again: the second bot's next answer follows directly.
  ASSERT_TRUE(bots[1].writeLine("say done"));
  std::vector<std::string> second;
  ASSERT_TRUE(ReadUntil(bots[1], "chat-public bot1 \"echo: done\"", &second));
  for (const auto& lines : {first, second}) {
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("echo: echo:"), std::string::npos) << line;
      EXPECT_EQ(line.find("error"), std::string::npos) << line;
    }
  }
  for (auto& bot : bots) {
    ASSERT_TRUE(bot.writeLine("leave"));
    EXPECT_EQ(bot.wait(10000), 0);
  }
}

}  // namespace
