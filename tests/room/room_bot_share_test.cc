// zmt_bot's share turned off and on twice in one write, as a user who
// clicks the share button many times: the share ends on, and the next
// unshare stops it at the other bot and at the server; and fifty shares in a
// row, each published. What is shared is on an Xvfb of the test's own: a
// window, or a whole screen of a server whose only client is the sharer.
// Another bot watches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "childprocess.h"
#include "roomharness.h"
#include "xvfb/xvfb.h"

namespace room_bot_share_test {

namespace {

using zmttest::ChildProcess;
using zmttest::RoomHarness;

struct Shared {
  const char* what;
  std::vector<std::string> screens;  // of the Xvfb
  std::vector<std::string> options;  // more of the Xvfb's own
  bool window;                       // a window "bot-window" is made on screen 0
  const char* name;                  // what the bot shares
};

void PrintTo(const Shared& s, std::ostream* os) { *os << s.what; }

class BotShare : public ::testing::TestWithParam<Shared> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    if (GetParam().window)
      window = std::make_unique<zmttest::TestWindow>(xvfb.display(), 0, 0, 240, 180, 0xF08010, "bot-window");
  }

  static RoomHarness::Options onRealTime() {
    RoomHarness::Options options;
    options.manualClock = false;
    return options;
  }

  ::testing::AssertionResult startBot(ChildProcess& bot, const std::string& user) {
    if (!bot.start({"/usr/bin/env", "DISPLAY=" + xvfb.display(), ZMT_BOT_PROGRAM, "--service", h.service.url(),
                    "--room", "r1", "--user", user, "--name", "Bot " + user, "--key", RoomHarness::kAccessKey,
                    "--secret", RoomHarness::kSecretKey}))
      return ::testing::AssertionFailure() << "zmt_bot did not start";
    return bot.waitForLine("joined 0", zmttest::kProgramJoinMs);
  }

  // What the server received from the sharer's media connection so far.
  uint64_t sharerMediaIn() {
    for (const auto& m : h.server.members("r1"))
      if (m.userId == "sharer") return h.server.mediaCounters(h.server.mediaConnectionOf("r1", m.nodeId)).mediaIn;
    return 0;
  }

  // The next own report of the share: "screen-publish RESULT ID" or
  // "screen-unpublish RESULT ID" (an error line instead fails).
  ::testing::AssertionResult nextReport(const char* kind, std::string* result) {
    std::string line;
    while (sharer.readLine(&line, 10000)) {
      if (line.rfind("error ", 0) == 0) return ::testing::AssertionFailure() << line;
      if (line.rfind("screen-publish ", 0) != 0 && line.rfind("screen-unpublish ", 0) != 0) continue;
      const size_t at = line.find(' ');
      if (line.substr(0, at) != kind) return ::testing::AssertionFailure() << "heard " << line << ", not " << kind;
      *result = line.substr(at + 1, line.find(' ', at + 1) - at - 1);
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no " << kind << " report";
  }

  // Shares what the row names; the next own report is its publish.
  ::testing::AssertionResult share() {
    return sharer.writeLine(std::string("share ") + GetParam().name)
               ? ::testing::AssertionSuccess()
               : ::testing::AssertionFailure() << "zmt_bot took no input";
  }

  zmttest::Xvfb xvfb{GetParam().screens, GetParam().options};
  std::unique_ptr<zmttest::TestWindow> window;
  RoomHarness h{onRealTime()};
  ChildProcess sharer, watcher;
};

TEST_P(BotShare, UnshareShareTwiceInOneWriteEndsSharedAndTheNextUnshareStopsIt) {
  const std::string shareLine = std::string("share ") + GetParam().name;
  ASSERT_TRUE(startBot(sharer, "sharer"));
  ASSERT_TRUE(startBot(watcher, "watcher"));
  ASSERT_TRUE(share());
  std::string result;
  ASSERT_TRUE(nextReport("screen-publish", &result));
  ASSERT_EQ("0", result) << xvfb.describe();
  ASSERT_TRUE(watcher.waitForLine("screen-published ", 10000));

  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(sharer.writeLine("unshare\n" + shareLine + "\nunshare\n" + shareLine));
    // Each call reported once, in order; the publish between the unpublishes
    // is cancelled (1015) or was done before the second one (0).
    const std::vector<std::pair<const char*, std::vector<std::string>>> reports = {
        {"screen-unpublish", {"0"}},
        {"screen-publish", {"0", "1015"}},
        {"screen-unpublish", {"0"}},
        {"screen-publish", {"0"}}};
    for (const auto& r : reports) {
      ASSERT_TRUE(nextReport(r.first, &result));
      EXPECT_NE(r.second.end(), std::find(r.second.begin(), r.second.end(), result))
          << r.first << " " << result << "; " << xvfb.describe();
    }
    // The share is on: the server receives it.
    uint64_t in = sharerMediaIn();
    EXPECT_TRUE(zmttest::waitUntil([&] { return sharerMediaIn() > in + 5; }, 10000)) << "the server receives nothing";

    // The next unshare acts: reported 0, the watcher hears the end, and the
    // server receives nothing more.
    ASSERT_TRUE(sharer.writeLine("unshare"));
    ASSERT_TRUE(nextReport("screen-unpublish", &result));
    ASSERT_EQ("0", result);
    ASSERT_TRUE(watcher.waitForLine("screen-unpublished ", 10000));
    zmttest::waitUntil([] { return false; }, 300);
    in = sharerMediaIn();
    zmttest::waitUntil([] { return false; }, 1000);
    EXPECT_LE(sharerMediaIn(), in + 2) << "the server still receives the share";

    // And on again for the next round.
    ASSERT_TRUE(share());
    ASSERT_TRUE(nextReport("screen-publish", &result));
    ASSERT_EQ("0", result) << xvfb.describe();
    ASSERT_TRUE(watcher.waitForLine("screen-published ", 10000));
  }
  for (ChildProcess* bot : {&sharer, &watcher}) {
    ASSERT_TRUE(bot->writeLine("leave"));
    EXPECT_TRUE(bot->waitForLine("left", 10000));
    EXPECT_EQ(0, bot->wait(10000));
  }
}

// Each share looks the screens up, measures what it shares and starts its
// capture: fifty in a row are each published, and the watcher hears each.
TEST_P(BotShare, FiftySharesInARowAreEachPublished) {
  ASSERT_TRUE(startBot(sharer, "sharer"));
  ASSERT_TRUE(startBot(watcher, "watcher"));
  std::string result;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("share " + std::to_string(round));
    ASSERT_TRUE(share());
    ASSERT_TRUE(nextReport("screen-publish", &result));
    ASSERT_EQ("0", result) << xvfb.describe();
    ASSERT_TRUE(watcher.waitForLine("screen-published ", 10000));
    ASSERT_TRUE(sharer.writeLine("unshare"));
    ASSERT_TRUE(nextReport("screen-unpublish", &result));
    ASSERT_EQ("0", result);
    ASSERT_TRUE(watcher.waitForLine("screen-unpublished ", 10000));
  }
  for (ChildProcess* bot : {&sharer, &watcher}) {
    ASSERT_TRUE(bot->writeLine("leave"));
    EXPECT_TRUE(bot->waitForLine("left", 10000));
    EXPECT_EQ(0, bot->wait(10000));
  }
}

// A window beside other clients of the server; a whole screen of a server
// whose only client is the sharer (-terminate ends it once its last client
// has left, where another server resets and drops a connection being set up).
INSTANTIATE_TEST_SUITE_P(What, BotShare,
                         ::testing::Values(Shared{"window", {"1280x720x24", "640x480x24"}, {}, true, "bot-window"},
                                           Shared{"wholeScreenAlone", {"640x480x24"}, {"-terminate"}, false,
                                                  "Screen 0 (640x480)"}),
                         [](const ::testing::TestParamInfo<Shared>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace room_bot_share_test
