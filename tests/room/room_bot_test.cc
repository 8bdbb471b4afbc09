// zmt_bot as a participant in another process.
#include <gtest/gtest.h>

#include "childprocess.h"
#include "imchat.h"
#include "imusermanager.h"
#include "roomharness.h"

namespace {

using zmttest::RoomHarness;
using zmttest::waitUntil;

struct ChatLog : qorin::zmt::IMChat::IListener {
  void onPublicMessage(const qorin::zmt::Message& m) override { add("public " + m.fromId + " " + m.message); }
  void onPrivateMessage(const qorin::zmt::Message& m) override { add("private " + m.fromId + " " + m.message); }
  void add(const std::string& s) {
    std::lock_guard<std::mutex> g(mu);
    lines.push_back(s);
  }
  bool has(const std::string& s) {
    std::lock_guard<std::mutex> g(mu);
    return std::find(lines.begin(), lines.end(), s) != lines.end();
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST(RoomBot, ABotJoinsTalksAndLeaves) {
  RoomHarness::Options options;
  options.manualClock = false;  // the bot's process runs on real time anyway
  RoomHarness h(options);
  auto& a = h.addClient("r1", "alice", "Alice");
  ChatLog chat;
  qorin::zmt::IMChat::getChat(a.room)->setListener(&chat);
  ASSERT_EQ(0, h.join(a));

  zmttest::ChildProcess bot;
  ASSERT_TRUE(bot.start({ZMT_BOT_PROGRAM, "--service", h.service.url(), "--room", "r1", "--user", "robot", "--name",
                         "Robot", "--data", "beep", "--key", RoomHarness::kAccessKey, "--secret",
                         RoomHarness::kSecretKey}));
  ASSERT_TRUE(bot.waitForLine("init 0", 10000));
  ASSERT_TRUE(bot.waitForLine("joined 0", 10000));
  ASSERT_TRUE(waitUntil([&] { return qorin::zmt::IMUserManager::getUserManager(a.room)->hasUser("robot"); }));
  EXPECT_EQ("beep", qorin::zmt::IMUserManager::getUserManager(a.room)->getUser("robot").userData);

  // The bot hears the room.
  EXPECT_EQ(0, qorin::zmt::IMChat::getChat(a.room)->sendPublicMessage("hello bot"));
  EXPECT_TRUE(bot.waitForLine("chat-public alice hello bot"));
  EXPECT_EQ(0, a.room->sendPrivateData("psst", 4, "robot"));
  EXPECT_TRUE(bot.waitForLine("data-private alice psst"));
  EXPECT_EQ(0, a.room->updateAppData("topic", "bots"));
  EXPECT_TRUE(bot.waitForLine("app-data topic bots"));

  // The room hears the bot.
  ASSERT_TRUE(bot.writeLine("say hi there"));
  EXPECT_TRUE(waitUntil([&] { return chat.has("public robot hi there"); }));
  ASSERT_TRUE(bot.writeLine("data ping"));
  const auto data = a.listener.waitCall(1, "onPublicData");
  EXPECT_EQ("ping", data.data);
  EXPECT_EQ("robot", data.fromId);
  ASSERT_TRUE(bot.writeLine("users"));
  EXPECT_TRUE(bot.waitForLine("users alice"));

  ASSERT_TRUE(bot.writeLine("leave"));
  EXPECT_TRUE(bot.waitForLine("left"));
  EXPECT_EQ(0, bot.wait(10000));
  EXPECT_TRUE(waitUntil([&] { return !qorin::zmt::IMUserManager::getUserManager(a.room)->hasUser("robot"); }));
}

}  // namespace
