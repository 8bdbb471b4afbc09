// A camera that is on already, watched by bots (zmt_bot) in processes of
// their own through the in-process room server and conference service. What
// the server did is read from its media counters: a watcher whose session
// lost the start of its stream (its key frame) asks the server for a key
// frame (keyRequestsIn), and a key-frame request of the publisher's
// publication that had to wait out the server's interval is counted at the
// publisher (keyRequestsHeld): a watcher waited for it. Neither may happen.
// One request is right: after the server cut a watcher's stream itself
// because its queue for that watcher was full (videoDropped, a slow reader
// on a busy machine), the watcher's receiver sees the gap and asks for the
// key frame that mends it. Without such a cut, a request means the watcher
// lost the start of its stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "botmeeting.h"
#include "confservice/confservice.h"
#include "roomserver/roomserver.h"
#include "wait.h"

namespace firstpicture_test {

namespace {

using zmttest::MeetingBot;
using zmtserver::MediaRelay;

constexpr const char* kAccessKey = "firstpicture-access-key";
constexpr const char* kSecretKey = "firstpicture-secret-key-0123456789";
constexpr const char* kRoom = "firstpicture";
constexpr const char* kRed = "#F03030";

class FirstPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    const int port = server.start();
    ASSERT_NE(0, port);
    zmtserver::ConfService::ServerInfo info;
    info.roomServerUri = "127.0.0.1:" + std::to_string(port);
    service.setServerInfo(info);
    service.addKey(kAccessKey, kSecretKey);
  }

  // Bot i (from 0) of the room, its camera in colour.
  std::unique_ptr<MeetingBot> startBot(int i, const std::string& colour) {
    MeetingBot::Options o = MeetingBot::Options::Numbered(i, ZMT_BOT_PROGRAM, service.url(), kRoom, kAccessKey,
                                                          kSecretKey);
    o.colour = colour;
    auto bot = std::make_unique<MeetingBot>();
    EXPECT_TRUE(bot->start(o)) << o.user;
    return bot;
  }

  // The open media connection of a member (0 when none).
  int mediaConnectionOf(const std::string& user) const {
    for (const auto& m : server.members(kRoom))
      if (m.userId == user) return server.mediaConnectionOf(kRoom, m.nodeId);
    return 0;
  }
  MediaRelay::Counters countersOf(const std::string& user) const {
    const int conn = mediaConnectionOf(user);
    return conn != 0 ? server.mediaCounters(conn) : MediaRelay::Counters();
  }

  // The publisher's camera published and its media flowing through the server.
  void startPublisher() {
    publisher = startBot(0, kRed);
    ASSERT_TRUE(publisher->awaitPublished()) << publisher->user;
    ASSERT_TRUE(zmttest::waitUntil([&] { return countersOf(publisher->user).mediaIn >= 30; }, 10000))
        << "the publisher's media did not reach the server";
  }

  // Until bot shows the publisher's camera in its colour; a failure saying
  // what it saw.
  ::testing::AssertionResult showsPublisher(MeetingBot& bot) {
    std::string seen;
    long frame = -1;
    if (zmttest::waitUntil(
            [&] { return bot.picture(publisher->camera, &seen, &frame) && zmttest::NearColour(seen, kRed, 60); },
            10000)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << bot.user << " shows no picture of " << publisher->camera
                                         << (seen.empty() ? "" : " (last " + seen + ")");
  }

  // What the server did for one watcher, read once it showed a picture.
  struct Watched {
    std::string user;
    MediaRelay::Counters counters;
  };
  static std::string describe(const Watched& w) {
    return w.user + ": " + std::to_string(w.counters.keyRequestsIn) + " key requests, " +
           std::to_string(w.counters.catchUpOut) + " kept frames at once, " +
           std::to_string(w.counters.waitingKeyDropped) + " frames left out before its key frame, " +
           std::to_string(w.counters.videoDropped) + " frames the server cut for a full queue";
  }
  // Whether the watcher's key requests since before (counters then) were
  // wrong: any request, unless the server cut the stream meanwhile.
  static bool askedWithoutACut(const MediaRelay::Counters& before, const MediaRelay::Counters& now) {
    return now.keyRequestsIn > before.keyRequestsIn && now.videoDropped == before.videoDropped;
  }

  zmtserver::RoomServer server;
  zmtserver::ConfService service;
  std::unique_ptr<MeetingBot> publisher;
};

// Thirty watchers, six processes at a time (each publishing its own camera
// and microphone beside): half watch as soon as they have joined (a new
// process), half once their own camera is up (a joined one). Every other
// wave starts once the server keeps nothing of the camera any more, so that
// its first watcher's subscribe asks for a key frame, which the others of
// its wave then get kept.
TEST_F(FirstPicture, NoWatcherOfACameraThatIsOnLosesItsStartOrWaitsForTheKeyRequestInterval) {
  ASSERT_NO_FATAL_FAILURE(startPublisher());
  const uint64_t heldBefore = countersOf(publisher->user).keyRequestsHeld;
  constexpr int kWaves = 5, kPerWave = 6;
  std::vector<Watched> watched;
  for (int wave = 0; wave < kWaves; ++wave) {
    if (wave % 2 == 1) {
      ASSERT_TRUE(zmttest::waitUntil([&] { return server.mediaTotals().catchUpBytes == 0; }, 10000))
          << "the server still keeps " << server.mediaTotals().catchUpBytes << " bytes for new subscribers";
    }
    std::vector<std::unique_ptr<MeetingBot>> bots;
    for (int i = 0; i < kPerWave; ++i) bots.push_back(startBot(1 + wave * kPerWave + i, "#3040F0"));
    for (int i = 0; i < kPerWave; ++i) {
      MeetingBot& bot = *bots[static_cast<size_t>(i)];
      if (i % 2 == 0) {
        ASSERT_TRUE(bot.next("joined 0", zmttest::kProgramJoinMs)) << bot.user;
      } else {
        ASSERT_TRUE(bot.awaitPublished()) << bot.user;
      }
      ASSERT_TRUE(bot.watch(publisher->camera)) << bot.user;
    }
    for (auto& bot : bots) {
      ASSERT_TRUE(showsPublisher(*bot));
      watched.push_back({bot->user, countersOf(bot->user)});
    }
    for (auto& bot : bots) EXPECT_EQ(0, bot->leave()) << bot->user;
  }
  ASSERT_EQ(static_cast<size_t>(kWaves * kPerWave), watched.size());
  int fromKept = 0, mended = 0;
  for (const Watched& w : watched) {
    EXPECT_FALSE(askedWithoutACut(MediaRelay::Counters(), w.counters)) << "lost its start: " << describe(w);
    fromKept += w.counters.catchUpOut > 0;
    mended += w.counters.keyRequestsIn > 0 && w.counters.videoDropped > 0;
  }
  std::printf("[ watchers ] %d of %zu started from the frames the server kept, the others from a key frame asked for;"
              " %d asked for a key frame after the server cut their stream for a full queue\n",
              fromKept, watched.size(), mended);
  EXPECT_EQ(heldBefore, countersOf(publisher->user).keyRequestsHeld)
      << "a key-frame request of the publication waited out the interval";
  EXPECT_EQ(0, publisher->leave());
}

// Two watchers subscribe within moments of each other: together, and the
// second as soon as the server sent the first its first frame (the key
// frame the first one's subscribe got, or one kept). Neither waits for a key
// frame the interval holds back.
TEST_F(FirstPicture, TwoWatchersAMomentApartBothStartAtOnce) {
  ASSERT_NO_FATAL_FAILURE(startPublisher());
  auto first = startBot(1, "#30F030");
  auto second = startBot(2, "#3040F0");
  ASSERT_TRUE(first->awaitPublished()) << first->user;
  ASSERT_TRUE(second->awaitPublished()) << second->user;
  // The announcement the watch waits for, before the watches are timed together.
  for (MeetingBot* bot : {first.get(), second.get()}) {
    if (!bot->announced.count(publisher->camera)) {
      ASSERT_TRUE(bot->next("camera-published " + publisher->camera, 10000)) << bot->user;
    }
  }
  struct Row {
    const char* how;
    bool afterFirstFrame;
  };
  const Row rows[] = {{"together", false}, {"on the first one's first frame", true}, {"together again", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.how);
    const MediaRelay::Counters firstBefore = countersOf(first->user), secondBefore = countersOf(second->user);
    const uint64_t heldBefore = countersOf(publisher->user).keyRequestsHeld;
    ASSERT_TRUE(first->child.writeLine("watch " + publisher->camera));
    if (r.afterFirstFrame) {
      ASSERT_TRUE(zmttest::waitUntil([&] { return countersOf(first->user).mediaOut > firstBefore.mediaOut; }, 10000))
          << "the server sent " << first->user << " nothing";
    }
    ASSERT_TRUE(second->child.writeLine("watch " + publisher->camera));
    for (MeetingBot* bot : {first.get(), second.get()}) {
      ASSERT_TRUE(bot->next("watch 0 " + publisher->camera, 10000)) << bot->user;
      ASSERT_TRUE(showsPublisher(*bot));
    }
    const Watched seen[] = {{first->user, countersOf(first->user)}, {second->user, countersOf(second->user)}};
    EXPECT_FALSE(askedWithoutACut(firstBefore, seen[0].counters)) << "lost its start: " << describe(seen[0]);
    EXPECT_FALSE(askedWithoutACut(secondBefore, seen[1].counters)) << "lost its start: " << describe(seen[1]);
    EXPECT_EQ(heldBefore, countersOf(publisher->user).keyRequestsHeld)
        << "a key-frame request waited out the interval; " << describe(seen[0]) << "; " << describe(seen[1]);
    for (MeetingBot* bot : {first.get(), second.get()}) {
      ASSERT_TRUE(bot->child.writeLine("unwatch " + publisher->camera));
    }
  }
  EXPECT_EQ(0, first->leave());
  EXPECT_EQ(0, second->leave());
  EXPECT_EQ(0, publisher->leave());
}

}  // namespace

}  // namespace firstpicture_test
