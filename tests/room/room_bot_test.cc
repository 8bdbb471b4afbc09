// zmt_bot as a participant in another process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "childprocess.h"
#include "imchat.h"
#include "imusermanager.h"
#include "proctasks.h"
#include "roomharness.h"

namespace room_bot_test {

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
  ASSERT_TRUE(bot.waitForLine("init 0", zmttest::kProgramInitMs));
  ASSERT_TRUE(bot.waitForLine("joined 0", zmttest::kOutlastJoinMs));
  ASSERT_TRUE(waitUntil([&] { return qorin::zmt::IMUserManager::getUserManager(a.room)->hasUser("robot"); }));
  EXPECT_EQ("beep", qorin::zmt::IMUserManager::getUserManager(a.room)->getUser("robot").userData);

  // The bot hears the room.
  EXPECT_EQ(0, qorin::zmt::IMChat::getChat(a.room)->sendPublicMessage("hello bot"));
  EXPECT_TRUE(bot.waitForLine("chat-public alice \"hello bot\""));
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

namespace {

using zmttest::RoomHarness;
using zmttest::waitUntil;

zmttest::ChildProcess* startBot(zmttest::ChildProcess& bot, RoomHarness& h, const std::string& user,
                                std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {ZMT_BOT_PROGRAM, "--service", h.service.url(), "--room", "r1", "--user", user,
                                   "--key", RoomHarness::kAccessKey, "--secret", RoomHarness::kSecretKey};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return bot.start(argv) ? &bot : nullptr;
}

RoomHarness::Options realTime() {
  RoomHarness::Options options;
  options.manualClock = false;  // the bot's process runs on real time anyway
  return options;
}

// A peer's text cannot forge an event line or shift a field: one event is
// one line, its free text quoted.
TEST(RoomBot, APeersTextStaysInItsFieldOnItsLine) {
  RoomHarness h(realTime());
  auto& a = h.addClient("r1", "alice", "Alice Smith", "has spaces");
  ASSERT_EQ(0, h.join(a));
  zmttest::ChildProcess bot;
  ASSERT_TRUE(startBot(bot, h, "robot"));
  ASSERT_TRUE(bot.waitForLine("joined 0", zmttest::kProgramJoinMs));
  ASSERT_TRUE(bot.waitForLine("user-join alice ", 10000));
  EXPECT_NE(bot.seenLines().end(), std::find(bot.seenLines().begin(), bot.seenLines().end(),
                                              "user-join alice " + std::to_string(h.server.nodeOf(h.connOf(a))) +
                                                  " \"Alice Smith\" \"has spaces\""));
  ASSERT_EQ(0, qorin::zmt::IMChat::getChat(a.room)->sendPublicMessage("x\nleave-indication 0 host"));
  const std::string data = "\"quoted\" \\ tab\t";
  ASSERT_EQ(0, a.room->sendPublicData(data.data(), static_cast<uint32_t>(data.size())));
  ASSERT_TRUE(bot.waitForLine("data-public alice", 10000));
  bool sawChat = false;
  for (const std::string& line : bot.seenLines()) {
    EXPECT_NE(0u, line.find("leave-indication")) << "a forged event: " << line;
    if (line == "chat-public alice \"x\\nleave-indication 0 host\"") sawChat = true;
  }
  EXPECT_TRUE(sawChat);
  EXPECT_EQ("data-public alice \"\\\"quoted\\\" \\\\ tab\\t\"", bot.seenLines().back());
  ASSERT_TRUE(bot.writeLine("leave"));
  EXPECT_EQ(0, bot.wait(10000));
}

// A second session of a user id replaces the first: the older one's
// application hears the server's kick-out; the room lists the user once.
TEST(RoomBot, ADuplicateLoginReplacesTheOlderSessionWhichHearsTheServersKickOut) {
  RoomHarness h(realTime());
  auto& a = h.addClient("r1", "alice");
  auto& b = h.addClient("r1", "bob");
  ChatLog chat;
  qorin::zmt::IMChat::getChat(b.room)->setListener(&chat);
  ASSERT_EQ(0, h.join(a));
  ASSERT_EQ(0, h.join(b));
  zmttest::ChildProcess bot;
  ASSERT_TRUE(startBot(bot, h, "alice"));
  ASSERT_TRUE(bot.waitForLine("joined 0", zmttest::kProgramJoinMs));
  const auto indication = a.listener.waitCall(1, "onLeaveIndication");
  EXPECT_EQ(804, indication.result);
  EXPECT_EQ("", indication.fromId);
  EXPECT_FALSE(a.room->isWorking());
  // What the newer session says arrives with its sender.
  ASSERT_TRUE(bot.writeLine("say from the newer alice"));
  EXPECT_TRUE(waitUntil([&] { return chat.has("public alice from the newer alice"); }));
  ASSERT_TRUE(waitUntil([&] {
    int alices = 0;
    for (const auto& m : h.server.members("r1")) alices += m.userId == "alice";
    return alices == 1;
  }));
  auto* users = qorin::zmt::IMUserManager::getUserManager(b.room);
  ASSERT_TRUE(waitUntil([&] { return users->hasUser("alice"); }));
  uint32_t count = users->getParticipantsCount();
  std::vector<qorin::zmt::User> list;
  users->getParticipants(0, count, list);
  int listed = 0;
  for (const auto& u : list) listed += u.userId == "alice";
  EXPECT_EQ(1, listed);
  ASSERT_TRUE(bot.writeLine("leave"));
  EXPECT_EQ(0, bot.wait(10000));
}

TEST(RoomBot, SigintOrSigtermMakesTheBotLeave) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    RoomHarness h(realTime());
    auto& a = h.addClient("r1", "alice");
    ASSERT_EQ(0, h.join(a));
    zmttest::ChildProcess bot;
    ASSERT_TRUE(startBot(bot, h, "robot"));
    ASSERT_TRUE(bot.waitForLine("joined 0", zmttest::kProgramJoinMs));
    ASSERT_TRUE(waitUntil([&] { return qorin::zmt::IMUserManager::getUserManager(a.room)->hasUser("robot"); }));
    ASSERT_TRUE(bot.signal(sig));
    EXPECT_TRUE(bot.waitForLine("left", 10000));
    EXPECT_EQ(0, bot.wait(10000));
    EXPECT_TRUE(waitUntil([&] { return !qorin::zmt::IMUserManager::getUserManager(a.room)->hasUser("robot"); }));
  }
}

// The signal masks of a process's threads, read from /proc: per thread id,
// its blocked set (SigBlk), and the process's caught set (SigCgt, the signals
// with a handler). Threads that end while they are read are left out.
struct SignalMasks {
  std::map<std::string, uint64_t> blocked;
  uint64_t caught = 0;
  bool ok = false;
};

SignalMasks signalMasksOf(pid_t pid) {
  SignalMasks masks;
  const std::string process = std::to_string(pid);
  std::string line;
  for (const std::string& tid : zmttest::ThreadIdsOf(process)) {
    if (zmttest::ThreadFileLine(process, tid, "status", &line, "SigBlk"))
      masks.blocked[tid] = std::stoull(line, nullptr, 16);
  }
  // The handlers are the process's: its main thread tells them.
  if (zmttest::ThreadFileLine(process, process, "status", &line, "SigCgt")) {
    masks.caught = std::stoull(line, nullptr, 16);
    masks.ok = !masks.blocked.empty();
  }
  return masks;
}

// A stop signal reaches the bot only through its loop: every thread it runs,
// the SDK's among them, blocks SIGINT and SIGTERM and no handler is installed,
// so no handler can run on whichever thread the kernel picks (a handler
// there would race the loop's read of what it wrote).
TEST(RoomBot, EveryThreadOfAJoinedBotBlocksTheStopSignalsAndNoHandlerTakesThem) {
  RoomHarness h(realTime());
  zmttest::ChildProcess bot;
  ASSERT_TRUE(startBot(bot, h, "robot"));
  ASSERT_TRUE(bot.waitForLine("joined 0", zmttest::kProgramJoinMs));
  const SignalMasks masks = signalMasksOf(bot.pid());
  ASSERT_TRUE(masks.ok) << "no threads listed for the bot";
  // Joined: the SDK's threads (work, session, media) run beside the main one.
  EXPECT_GT(masks.blocked.size(), 2u);
  const uint64_t stops = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
  for (const auto& [tid, blocked] : masks.blocked)
    EXPECT_EQ(stops, blocked & stops) << "thread " << tid << " takes a stop signal (SigBlk " << std::hex << blocked
                                      << ")";
  EXPECT_EQ(0u, masks.caught & stops) << "a handler is installed for a stop signal (SigCgt " << std::hex
                                      << masks.caught << ")";
  ASSERT_TRUE(bot.signal(SIGTERM));
  EXPECT_TRUE(bot.waitForLine("left", 10000));
  EXPECT_EQ(0, bot.wait(10000));
}

// The server goes away for good: the room tries three times, then the bot
// says so in words and exits with 3. Its SDK log goes where --log says.
TEST(RoomBot, WhenTheRoomGivesUpTheBotSaysSoAndExitsNonZero) {
  RoomHarness h(realTime());
  char dir[] = "/tmp/zmt-botlog-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string logFile = std::string(dir) + "/bot.log";
  zmttest::ChildProcess bot;
  ASSERT_TRUE(startBot(bot, h, "robot", {"--log", logFile}));
  ASSERT_TRUE(bot.waitForLine("joined 0", zmttest::kProgramJoinMs));
  h.server.stop();
  EXPECT_TRUE(bot.waitForLine("connection connecting", 10000));
  // Three attempts of 12 s each, trying every second: about 35 s.
  EXPECT_TRUE(bot.waitForLine("connection failed", 45000));
  std::string line;
  EXPECT_TRUE(bot.waitForLine("gave-up", 1000, &line));
  EXPECT_NE(std::string::npos, line.find("rejoining failed"));
  EXPECT_EQ(3, bot.wait(10000));
  std::ifstream in(logFile);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(std::string::npos, text.str().find("rejoinCount=")) << "the SDK log";
  std::remove(logFile.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace room_bot_test
