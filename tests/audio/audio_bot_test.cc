// Two zmt_bot processes with microphones of their own: one hears the other's
// tone on its speaker.
#include <gtest/gtest.h>

#include <cstdlib>

#include "childprocess.h"
#include "roomharness.h"

namespace {

using zmttest::ChildProcess;
using zmttest::RoomHarness;

// withLog: the bot's log lines (those on its standard error) come with its output.
::testing::AssertionResult startBot(ChildProcess& bot, RoomHarness& h, const std::string& user,
                                    const std::string& tone, bool withLog = false) {
  if (!bot.start({ZMT_BOT_PROGRAM, "--service", h.service.url(), "--room", "r1", "--user", user, "--name",
                  "Bot " + user, "--key", RoomHarness::kAccessKey, "--secret", RoomHarness::kSecretKey, "--mic",
                  "--tone", tone},
                 withLog))
    return ::testing::AssertionFailure() << "zmt_bot did not start";
  // From its start: its engine's init and its join within the SDK's limits.
  if (::testing::AssertionResult joined = bot.waitForLine("joined 0", zmttest::kProgramJoinMs); !joined) return joined;
  return bot.waitForLine("mic-open 0", 10000);
}

// Subscribes bot to user, again while the bot does not know the user's
// microphone as open yet (it answers "error hear").
bool subscribe(ChildProcess& bot, const std::string& user) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!bot.writeLine("hear " + user)) return false;
    std::string line;
    while (bot.readLine(&line, 10000)) {
      if (line == "hear 0 " + user) return true;
      if (line.rfind("error hear", 0) == 0) break;
    }
  }
  return false;
}

// Asks for the level line until the bot's speaker plays hz (within 2 Hz).
bool hears(ChildProcess& bot, int hz) {
  for (int i = 0; i < 100; ++i) {
    std::string line;
    if (!bot.writeLine("level") || !bot.waitForLine("speaker ", 5000, &line)) return false;
    const int heard = std::atoi(line.substr(line.rfind(' ') + 1).c_str());
    if (std::abs(heard - hz) <= 2) return true;
  }
  return false;
}

// A deployment on real time (the bots run on it) and two bots to start.
class AudioBots : public ::testing::Test {
 protected:
  static RoomHarness::Options onRealTime() {
    RoomHarness::Options options;
    options.manualClock = false;
    return options;
  }
  // The bot leaves the room and ends, as a user who closes it.
  static void leave(ChildProcess& bot) {
    ASSERT_TRUE(bot.writeLine("leave"));
    EXPECT_TRUE(bot.waitForLine("left", 10000));
    EXPECT_EQ(0, bot.wait(10000));
  }

  RoomHarness h{onRealTime()};
  ChildProcess low, high;
};

TEST_F(AudioBots, OneBotHearsTheOthersTone) {
  ASSERT_TRUE(startBot(low, h, "low", "440"));
  ASSERT_TRUE(startBot(high, h, "high", "660"));
  // The later one subscribes to what the first published before it came.
  ASSERT_TRUE(subscribe(high, "low"));
  EXPECT_TRUE(hears(high, 440));
  ASSERT_TRUE(subscribe(low, "high"));
  EXPECT_TRUE(hears(low, 660));
  ASSERT_TRUE(low.writeLine("mute"));
  EXPECT_TRUE(hears(high, 0));
  for (ChildProcess* bot : {&low, &high}) ASSERT_NO_FATAL_FAILURE(leave(*bot));
}

// A bot's ordinary meeting (join, publish, hear another, leave) writes no
// warning or error to its log: they mean that something went wrong.
TEST_F(AudioBots, AnOrdinaryMeetingLogsNoWarningOrError) {
  ASSERT_TRUE(startBot(low, h, "low", "440", true));
  ASSERT_TRUE(startBot(high, h, "high", "660", true));
  // Every line is kept (waitForLine records what it reads).
  bool heard = false;
  for (int attempt = 0; attempt < 100 && !heard; ++attempt) {
    std::string line;
    ASSERT_TRUE(high.writeLine("hear low"));
    ASSERT_TRUE(high.waitForLine("hear ", 10000, &line));
    heard = line == "hear 0 low";
  }
  ASSERT_TRUE(heard);
  for (ChildProcess* bot : {&low, &high}) {
    ASSERT_NO_FATAL_FAILURE(leave(*bot));
    bot->waitForLine("\n", 2000);  // the rest of its output, to its end
    for (const std::string& line : bot->seenLines()) {
      EXPECT_EQ(std::string::npos, line.find("zmt WARNING")) << line;
      EXPECT_EQ(std::string::npos, line.find("zmt ERROR")) << line;
    }
  }
}

// "mic off" and "mic on" in one write, as a user who clicks twice: the close
// and the open are each reported once, in that order, and the microphone
// ends open; another bot hears its tone.
TEST_F(AudioBots, MicOffAndOnInOneWriteEndsOpen) {
  ASSERT_TRUE(startBot(low, h, "low", "440"));
  ASSERT_TRUE(low.writeLine("mic off\nmic on"));
  std::string line;
  ASSERT_TRUE(low.waitForLine("mic-close ", 10000, &line));
  EXPECT_EQ("mic-close 0", line);
  ASSERT_TRUE(low.waitForLine("mic-open ", 10000, &line));
  EXPECT_EQ("mic-open 0", line);
  ASSERT_TRUE(startBot(high, h, "high", "660"));
  ASSERT_TRUE(subscribe(high, "low"));
  EXPECT_TRUE(hears(high, 440));
  for (ChildProcess* bot : {&low, &high}) ASSERT_NO_FATAL_FAILURE(leave(*bot));
  for (const std::string& seen : low.seenLines()) EXPECT_EQ(std::string::npos, seen.find("error mic")) << seen;
}

// Mutes made at once behind "mic off" and "mic on" act on the microphone
// the open publishes: "mic off", "mic on", "mute", "unmute" in one write end
// open and heard, and the next "mute" silences it; "mic off", "mic on",
// "mute" end open and silent, and the next "unmute" is heard again. Every
// call answers 0 (no error line).
TEST_F(AudioBots, MutesInOneWriteWithMicOffAndOnActAndSoDoesTheNextCall) {
  ASSERT_TRUE(startBot(low, h, "low", "440"));
  ASSERT_TRUE(startBot(high, h, "high", "660"));
  struct Row {
    const char* write;
    int heardAfter;  // Hz at high's speaker once both reports came
    const char* next;
    int heardNext;
  };
  const Row rows[] = {{"mic off\nmic on\nmute\nunmute", 440, "mute", 0},
                      {"mic off\nmic on\nmute", 0, "unmute", 440}};
  for (int round = 0; round < 3; ++round) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.write) + ", round " + std::to_string(round));
      ASSERT_TRUE(low.writeLine(r.write));
      std::string line;
      ASSERT_TRUE(low.waitForLine("mic-close ", 10000, &line));
      EXPECT_EQ("mic-close 0", line);
      ASSERT_TRUE(low.waitForLine("mic-open ", 10000, &line));
      EXPECT_EQ("mic-open 0", line);
      // The close ended high's subscription: it subscribes again, once it
      // has heard of the close (before, it would subscribe to the
      // publication that is ending).
      ASSERT_TRUE(high.waitForLine("mic 1 low", 10000));
      ASSERT_TRUE(subscribe(high, "low"));
      EXPECT_TRUE(hears(high, r.heardAfter));
      ASSERT_TRUE(low.writeLine(r.next));
      EXPECT_TRUE(hears(high, r.heardNext));
      if (r.heardNext == 0) {
        ASSERT_TRUE(low.writeLine("unmute"));
        EXPECT_TRUE(hears(high, 440));
      }
    }
  }
  for (ChildProcess* bot : {&low, &high}) ASSERT_NO_FATAL_FAILURE(leave(*bot));
  for (const std::string& seen : low.seenLines()) EXPECT_EQ(std::string::npos, seen.find("error ")) << seen;
}

}  // namespace
