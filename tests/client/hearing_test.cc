// A participant hears the microphones that were open before it came: the
// room server and the conference service as their own processes, two bots
// whose microphones are open (each a tone of its own) before the shipped
// client (offscreen, the driver plug-in joining and reporting the levels the
// participants panel shows) joins. The client's rows show both bots' levels
// and its SDK subscribes to both microphones. The room server is then
// stopped and started again on its port after an outage (2 s, and 28 s, a
// little less than its grace for a dropped member): the rows' levels go to 0
// while nothing is heard, and within 30 s of the server's return the client's
// SDK has subscribed to both microphones again and the rows show their
// levels again.
#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "botmeeting.h"
#include "client_support.h"
#include "meeting_client.h"

namespace hearing_test {

namespace {

using Clock = std::chrono::steady_clock;
using clienttest::MeetingClient;
using zmttest::MeetingBot;

const char* const kAccess = "hearing-access-key";
const char* const kSecret = "hearing-secret-key-0123456789";
const char* const kRoom = "hearing";

class Hearing : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // ZMT_KEEP_BOT_LOGS=DIR keeps the bots' SDK logs and the client's
    // settings directory there, to follow a failure.
    if (const char* keep = std::getenv("ZMT_KEEP_BOT_LOGS")) {
      logDir = keep;
    } else {
      ASSERT_TRUE(temp.isValid());
      logDir = temp.path().toStdString();
    }
  }

  void addBot(int i, const std::string& url) {
    const char* const colours[] = {"#40C040", "#FFC020"};
    MeetingBot::Options o = MeetingBot::Options::Numbered(i, ZMT_BOT_PROGRAM, url, kRoom, kAccess, kSecret);
    o.colour = colours[i];
    o.logFile = logDir + "/" + o.user + ".log";
    bots.emplace_back(new MeetingBot());
    ASSERT_TRUE(bots.back()->start(o));
  }

  void addClient(const std::string& url) {
    const QString dir = QString::fromStdString(logDir + "/client1");
    ASSERT_TRUE(QDir().mkpath(dir));
    MeetingClient::Options o = MeetingClient::Options::First(url, kRoom, kAccess, kSecret);
    // The participants panel open, its rows' levels reported every 200 ms.
    o.driver = {{"VINDORO_DRIVER_LEVELS", "200"}};
    client.reset(new MeetingClient());
    ASSERT_TRUE(client->start(dir, o));
  }

  // How many audio subscriptions of the client's SDK succeeded, per owner
  // of the microphone (the SDK's log names the microphone "<owner>_<id>").
  std::map<std::string, int> subscribed() {
    static const std::regex line(R"(onSubscriptionAudio: result=0,nodeId=\d+,id=([^_,\s]+)_)");
    std::map<std::string, int> count;
    const std::string log = client->file("client.log");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) ++count[(*it)[1].str()];
    return count;
  }

  // Until, for every bot, the client's SDK has subscribed to its microphone
  // more often than `before` says and the client's row of it shows a level
  // above 0, after one of 0 when `fromSilence` (the rows' reports read in
  // order from the last call on); what was seen last otherwise.
  ::testing::AssertionResult hearsEveryBot(Clock::time_point deadline, const std::map<std::string, int>& before,
                                           bool fromSilence) {
    std::map<std::string, bool> silent, heard;
    std::map<std::string, int> last;
    std::map<std::string, int> now;
    while (Clock::now() < deadline) {
      for (const auto& f : client->fresh("level")) {
        if (f.size() != 3) continue;
        const int level = std::atoi(f[2].c_str());
        last[f[1]] = level;
        if (level == 0) silent[f[1]] = true;
        if (level > 0 && (silent[f[1]] || !fromSilence)) heard[f[1]] = true;
      }
      now = subscribed();
      bool all = true;
      for (auto& bot : bots) {
        const auto was = before.find(bot->user);
        all = all && heard[bot->user] && now[bot->user] > (was == before.end() ? 0 : was->second);
      }
      if (all) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    for (auto& bot : bots) {
      const auto was = before.find(bot->user);
      failure << bot->user << ": " << now[bot->user] << " subscriptions (" << (was == before.end() ? 0 : was->second)
              << " before), level " << last[bot->user] << (silent[bot->user] ? " after 0" : "") << "; ";
    }
    return failure;
  }

  QTemporaryDir temp;
  std::string logDir;
  zmttest::MeetingServers servers{ZMT_ROOMSERVER_PROGRAM, ZMT_CONFSERVICE_PROGRAM};
  std::vector<std::unique_ptr<MeetingBot>> bots;
  std::unique_ptr<MeetingClient> client;
};

TEST_P(Hearing, AClientJoiningOpenMicrophonesHearsThemAndAgainAfterARoomServerRestart) {
  const std::string url = servers.start(kAccess, kSecret);
  ASSERT_FALSE(url.empty()) << servers.failure();
  for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(addBot(i, url));
  for (auto& bot : bots) {
    ASSERT_TRUE(bot->next("joined 0", zmttest::kProgramJoinMs)) << bot->user;
    ASSERT_TRUE(bot->next("mic-open 0", 20000)) << bot->user;
  }
  ASSERT_NO_FATAL_FAILURE(addClient(url));
  ASSERT_TRUE(hearsEveryBot(zmttest::ChildDeadline(30000), {}, false));

  // The room server goes and comes back: the rows' levels go to 0 while
  // nothing is heard and come back once the client hears the bots again.
  const std::map<std::string, int> before = subscribed();
  client->fresh("level");
  ASSERT_EQ(servers.stopRoomServer(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
  ASSERT_TRUE(servers.startRoomServer(servers.roomPort)) << servers.failure();
  const auto back = Clock::now();
  EXPECT_TRUE(hearsEveryBot(back + std::chrono::milliseconds(zmttest::scaledMs(30000)), before, true));
  std::printf("[ restart ] %d ms outage: every bot heard again %lld ms after the server's return\n", GetParam(),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - back).count()));
  for (auto& bot : bots) EXPECT_FALSE(bot->gaveUp) << bot->user;
  EXPECT_TRUE(client->running());

  for (auto& bot : bots) EXPECT_EQ(0, bot->leave()) << bot->user;
  EXPECT_EQ(0, client->terminate());
}

INSTANTIATE_TEST_SUITE_P(Outages, Hearing, ::testing::Values(2000, 28000),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "ms"; });

}  // namespace
}  // namespace hearing_test
