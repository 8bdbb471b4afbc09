// A meeting of two clients and two bots that rides out restarts of its room
// server: the room server and the conference service as their own
// processes, two shipped clients (offscreen, the driver plug-in joining,
// opening the own camera and reporting the tiles shown) and two bots, each
// participant with a camera of its own colour. The room server is stopped
// (SIGTERM) and started again on its port after an outage: within 10 s of
// its return every participant sees every other camera's pictures moving
// again (a bot: frame numbers changing in the owner's colour; a client: the
// owner's tile painting new frames), no bot gave up, and everybody leaves
// cleanly afterwards (a client on SIGTERM with exit status 0).
#include <fcntl.h>
#include <signal.h>

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "botmeeting.h"
#include "client_support.h"
#include "meeting_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using clienttest::MeetingClient;
using zmttest::MeetingBot;

const char* const kAccess = "restart-access-key";
const char* const kSecret = "restart-secret-key-0123456789";
const char* const kRoom = "restart";

// One participant watching another's camera, and how far it got.
struct Sight {
  MeetingBot* bot = nullptr;        // the watcher, a bot
  MeetingClient* client = nullptr;  // or a client
  std::string camera;
  std::string colour;
  long first = -2;  // the bot's first frame number, or the client's first painted count
  bool moving = false;
  std::string last;
};

Sight SightOf(MeetingBot* bot, MeetingClient* client, const std::string& camera, const std::string& colour) {
  Sight s;
  s.bot = bot;
  s.client = client;
  s.camera = camera;
  s.colour = colour;
  return s;
}

class ClientsAndBots : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // ZMT_KEEP_BOT_LOGS=DIR keeps the bots' SDK logs and the clients'
    // settings directories there, to follow a failure.
    if (const char* keep = std::getenv("ZMT_KEEP_BOT_LOGS")) {
      logDir = keep;
    } else {
      ASSERT_TRUE(temp.isValid());
      logDir = temp.path().toStdString();
    }
  }

  void addClient(int i, const std::string& url) {
    const std::string user = "client" + std::to_string(i + 1);
    const QString dir = QString::fromStdString(logDir + "/" + user);
    ASSERT_TRUE(QDir().mkpath(dir));
    clients.emplace_back(new MeetingClient());
    const char* const colours[] = {"#E03020", "#20A0E0"};
    MeetingClient::Options o;
    o.service = url;
    o.accessKey = kAccess;
    o.secretKey = kSecret;
    o.room = kRoom;
    o.user = user;
    o.name = "Client " + std::to_string(i + 1);
    o.colour = colours[i];
    o.tone = 660 + 110 * i;
    // The own camera opened, the tiles shown reported every 200 ms.
    o.driver = {{"VINDORO_DRIVER_CAMERA", "1"}, {"VINDORO_DRIVER_TILES", "200"}};
    ASSERT_TRUE(clients.back()->start(dir, o));
  }

  void addBot(int i, const std::string& url) {
    const char* const colours[] = {"#40C040", "#FFC020"};
    MeetingBot::Options o = MeetingBot::Options::Numbered(i, ZMT_BOT_PROGRAM, url, kRoom, kAccess, kSecret);
    o.colour = colours[i];
    o.logFile = logDir + "/" + o.user + ".log";
    bots.emplace_back(new MeetingBot());
    ASSERT_TRUE(bots.back()->start(o));
  }

  // Every participant watching every other camera.
  std::vector<Sight> sights() {
    std::vector<Sight> all;
    for (auto& bot : bots) {
      for (auto& owner : bots) {
        if (owner != bot) all.push_back(SightOf(bot.get(), nullptr, owner->camera, owner->colour));
      }
      for (auto& owner : clients) all.push_back(SightOf(bot.get(), nullptr, owner->camera, owner->colour));
    }
    for (auto& client : clients) {
      for (auto& owner : bots) all.push_back(SightOf(nullptr, client.get(), owner->camera, owner->colour));
      for (auto& owner : clients) {
        if (owner != client) all.push_back(SightOf(nullptr, client.get(), owner->camera, owner->colour));
      }
    }
    return all;
  }

  // Every participant sees every other camera's pictures moving before the
  // deadline (all looked at by turns); what one saw last otherwise.
  ::testing::AssertionResult allMoving(Clock::time_point deadline) {
    std::vector<Sight> all = sights();
    for (auto& client : clients) client->fresh();
    while (Clock::now() < deadline) {
      std::map<MeetingClient*, std::map<std::string, long>> reports;
      for (auto& client : clients) reports[client.get()] = client->fresh();
      bool everyone = true;
      for (Sight& s : all) {
        if (s.moving) continue;
        if (s.bot) {
          s.moving = s.bot->lookMoving(s.camera, s.colour, &s.first, &s.last);
        } else {
          const auto& tiles = reports[s.client];
          const auto it = tiles.find(s.camera);
          if (it == tiles.end()) {
            if (s.last.empty()) s.last = s.client->user + " shows no tile of " + s.camera;
          } else {
            s.last = s.client->user + " shows " + s.camera + " with " + std::to_string(it->second) + " frames painted";
            // A tile made anew counts from 0 again.
            if (s.first < 0 || it->second < s.first) {
              s.first = it->second;
            } else if (it->second > s.first) {
              s.moving = true;
            }
          }
        }
        everyone = everyone && s.moving;
      }
      if (everyone) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    for (const Sight& s : all) {
      if (!s.moving) failure << s.last << "; ";
    }
    return failure;
  }

  QTemporaryDir temp;
  std::string logDir;
  zmttest::MeetingServers servers{ZMT_ROOMSERVER_PROGRAM, ZMT_CONFSERVICE_PROGRAM};
  std::vector<std::unique_ptr<MeetingClient>> clients;
  std::vector<std::unique_ptr<MeetingBot>> bots;
};

TEST_P(ClientsAndBots, RideOutARoomServerRestartWithEveryPictureMovingAgainWithin10s) {
  const std::string url = servers.start(kAccess, kSecret);
  ASSERT_FALSE(url.empty()) << servers.failure();
  // The clients first, their cameras published before the bots come; a bot
  // watches each camera once the room has announced it to the bot (an
  // owner announces its cameras to a newcomer when it hears of it).
  for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(addClient(i, url));
  // From each client's start: its init, its join and its camera's tile.
  for (auto& client : clients) ASSERT_TRUE(client->awaitOwnTile(zmttest::kProgramJoinMs)) << client->user;
  for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(addBot(i, url));
  for (auto& bot : bots) ASSERT_TRUE(bot->awaitPublished()) << bot->user;
  for (auto& bot : bots) {
    for (const Sight& s : sights()) {
      if (s.bot != bot.get()) continue;
      ASSERT_TRUE(bot->watch(s.camera)) << bot->user << " " << s.camera
                                        << (bot->announced.count(s.camera) ? " announced" : " never announced");
    }
  }
  ASSERT_TRUE(allMoving(zmttest::ChildDeadline(15000)));

  EXPECT_TRUE(servers.restartRoomServer(GetParam(), [&](Clock::time_point deadline) { return allMoving(deadline); }));
  for (auto& bot : bots) EXPECT_FALSE(bot->gaveUp) << bot->user;
  for (auto& client : clients) EXPECT_TRUE(client->running()) << client->user;

  for (auto& bot : bots) EXPECT_EQ(0, bot->leave()) << bot->user;
  for (auto& client : clients) EXPECT_EQ(0, client->terminate()) << client->user;
}

INSTANTIATE_TEST_SUITE_P(Outages, ClientsAndBots, ::testing::Values(2000, 20000),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "ms"; });

}  // namespace
