// Alice's connection is dropped 100 times in a row while alice and bob chat
// (public and private) and alice sends public data, each from a thread of its
// own. Alice rejoins each time with the same node; nobody is reported gone;
// nothing arrives twice or altered; a send answers 0, 1015 or 1016. Messages
// written in the instant of a drop may be lost: their number is printed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "userlistroom.h"

namespace {

using namespace userlisttest;
using zmttest::waitUntil;

constexpr int kDrops = 100;

// What one sender sent, by the answer of its send.
struct SendLog {
  std::mutex mutex;
  std::set<std::string> accepted;  // answered 0
  std::map<int, int> answers;      // answer -> count

  void add(const std::string& text, int rv) {
    std::lock_guard<std::mutex> g(mutex);
    ++answers[rv];
    if (rv == 0) accepted.insert(text);
  }
};

// Texts as received, with the checks they must pass.
struct Received {
  std::multiset<std::string> texts;
  int wrongSender = 0;
};

Received collect(const std::vector<chattest::ChatEvent>& events, bool isPublic, const std::string& fromId,
                 const std::string& prefix) {
  Received r;
  for (const auto& e : events) {
    if (e.isPublic != isPublic) continue;
    if (e.message.message.rfind(prefix, 0) != 0) continue;
    r.texts.insert(e.message.message);
    if (e.message.fromId != fromId) ++r.wrongSender;
  }
  return r;
}

// Received texts must be unique and among the accepted ones; the accepted
// ones never received are counted as lost.
void check(const char* what, const Received& got, SendLog& sent, int* lost) {
  std::lock_guard<std::mutex> g(sent.mutex);
  std::set<std::string> unique(got.texts.begin(), got.texts.end());
  EXPECT_EQ(unique.size(), got.texts.size()) << what << ": a message arrived twice";
  EXPECT_EQ(0, got.wrongSender) << what;
  int foreign = 0;
  for (const std::string& t : unique)
    if (!sent.accepted.count(t)) ++foreign;
  EXPECT_EQ(0, foreign) << what << ": a message arrived that was never accepted (altered?)";
  *lost = 0;
  for (const std::string& t : sent.accepted)
    if (!unique.count(t)) ++*lost;
  std::string answers;
  for (auto& e : sent.answers) {
    answers += " " + std::to_string(e.first) + "x" + std::to_string(e.second);
    EXPECT_TRUE(e.first == 0 || e.first == 1015 || e.first == 1016) << what << " answered " << e.first;
  }
  std::printf("[reliability] %s: accepted %zu, received %zu, lost %d, answers:%s\n", what, sent.accepted.size(),
              unique.size(), *lost, answers.c_str());
}

TEST(Reliability, HundredDropsWhileChatting) {
  RoomHarness h;
  Member a{h, "r1", "alice", "Alice", ""};
  Member b{h, "r1", "bob", "Bob", ""};
  ASSERT_EQ(0, a.join());
  ASSERT_EQ(0, b.join());
  ASSERT_TRUE(waitUntil([&] { return a.lists("bob") && b.lists("alice"); }));
  const int nodeA = a.node();
  const std::vector<std::string> listA = a.participantIds();
  const std::vector<std::string> listB = b.participantIds();

  SendLog aPublic, aPrivate, aData, bPublic, bPrivate;
  std::atomic<bool> stop{false};
  std::thread aliceSends([&] {
    for (int i = 0; !stop.load(); ++i) {
      std::string pub = "A-pub-" + std::to_string(i);
      aPublic.add(pub, a.chat->sendPublicMessage(pub));
      std::string prv = "A-prv-" + std::to_string(i);
      aPrivate.add(prv, a.chat->sendPrivateMessage(prv, "bob"));
      std::string data = "A-data-" + std::to_string(i);
      aData.add(data, a.client.room->sendPublicData(data.data(), static_cast<uint32_t>(data.size())));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  std::thread bobSends([&] {
    for (int i = 0; !stop.load(); ++i) {
      std::string pub = "B-pub-" + std::to_string(i);
      bPublic.add(pub, b.chat->sendPublicMessage(pub));
      std::string prv = "B-prv-" + std::to_string(i);
      bPrivate.add(prv, b.chat->sendPrivateMessage(prv, "alice"));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });

  int rejoined = 0;
  for (int drop = 0; drop < kDrops; ++drop) {
    const int conn = a.conn();
    if (conn == 0 || !h.server.dropConnection(conn)) {
      ADD_FAILURE() << "drop " << drop << ": alice has no connection, state " << a.room()->clientState();
      break;
    }
    // Computed once per look: the connection may close between two looks.
    // The rejoin counts as done once its media flows (the count is back to
    // 0); dropping before that would use up the room's rejoin attempts.
    auto readmitted = [&] {
      const int now = a.conn();
      return now != 0 && now != conn && a.room()->isWorking() && a.room()->rejoinCount() == 0;
    };
    if (!waitUntil(readmitted, 10000)) {
      std::string server;
      for (auto& m : h.server.members("r1"))
        server += " " + m.userId + "@" + std::to_string(m.nodeId) + "/conn" + std::to_string(m.connId);
      ADD_FAILURE() << "drop " << drop << ": not readmitted, state " << a.room()->clientState() << ", connection "
                    << a.room()->connectionState() << ", rejoins " << a.room()->rejoinCount() << ", server:" << server;
      break;
    }
    ++rejoined;
    // Let traffic flow before the next drop.
    const size_t atBob = b.chatEvents.events.size();
    waitUntil([&] { return b.chatEvents.events.size() > atBob + 1; }, 2000);
  }
  stop = true;
  aliceSends.join();
  bobSends.join();
  ASSERT_EQ(kDrops, rejoined);

  // A last message each way: what was sent before it has been handled once it arrives.
  ASSERT_EQ(0, a.chat->sendPublicMessage("A-last"));
  ASSERT_EQ(0, b.chat->sendPublicMessage("B-last"));
  ASSERT_TRUE(waitUntil([&] {
    return b.chatEvents.events.count([](const chattest::ChatEvent& e) { return e.message.message == "A-last"; }) &&
           a.chatEvents.events.count([](const chattest::ChatEvent& e) { return e.message.message == "B-last"; });
  }));
  zmttest::drainMainThread();

  EXPECT_TRUE(a.room()->isWorking());
  EXPECT_EQ(nodeA, a.node());
  EXPECT_EQ(nodeA, a.users->getSelfUser().nodeId);
  EXPECT_EQ(listA, a.participantIds());
  EXPECT_EQ(listB, b.participantIds());
  EXPECT_EQ(0u, b.userEvents.of("onUserLeaveNotify", "alice").size());
  EXPECT_EQ(0u, b.userEvents.of("onUserStatusNotify", "alice").size());
  EXPECT_EQ(0u, a.userEvents.of("onUserLeaveNotify").size());

  const auto atB = b.chatEvents.events.all();
  const auto atA = a.chatEvents.events.all();
  int lost = 0, totalLost = 0;
  check("alice public", collect(atB, true, "alice", "A-pub-"), aPublic, &lost);
  totalLost += lost;
  check("alice private", collect(atB, false, "alice", "A-prv-"), aPrivate, &lost);
  totalLost += lost;
  check("bob public", collect(atA, true, "bob", "B-pub-"), bPublic, &lost);
  totalLost += lost;
  check("bob private", collect(atA, false, "bob", "B-prv-"), bPrivate, &lost);
  totalLost += lost;
  Received data;
  for (const auto& call : b.listener().calls("onPublicData")) {
    data.texts.insert(call.data);
    if (call.fromId != "alice") ++data.wrongSender;
  }
  check("alice data", data, aData, &lost);
  totalLost += lost;
  std::printf("[reliability] %d drops, %d accepted messages lost in all\n", kDrops, totalLost);
}

}  // namespace
