// The listener rule every module's setListener keeps: a listener replaced by
// another one or cleared hears nothing once setListener has returned, even
// what was already queued for it; the same listener set again loses nothing.
// One table over the modules; each row makes a real report queue up on the
// main thread (not pumped meanwhile) before the listener changes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "imchat.h"
#include "imusermanager.h"
#include "roomharness.h"

namespace room_listener_rule_test {

namespace {

using qorin::zmt::IMChat;
using qorin::zmt::IMUserManager;
using qorin::zmt::IRoom;
using zmttest::RoomHarness;
using zmttest::waitUntil;

// How many reports a listener of any module heard.
struct Counting {
  int heard = 0;
};

struct ChatCounter : IMChat::IListener, Counting {
  void onPublicMessage(const qorin::zmt::Message&) override { ++heard; }
  void onPrivateMessage(const qorin::zmt::Message&) override { ++heard; }
};

struct UsersCounter : IMUserManager::IListener, Counting {
  void onUserJoinNotify(const qorin::zmt::User&) override { ++heard; }
  void onUserLeaveNotify(const qorin::zmt::User&) override {}
  void onUserUpdateNotify(const qorin::zmt::User&) override {}
  void onUserStatusNotify(qorin::zmt::UserStatus, const std::string&) override {}
  void onUserDataNotify(const std::string&, const std::string&) override {}
};

struct RoomCounter : IRoom::IListener, Counting {
  void onJoinResult(int) override {}
  void onLeaveIndication(int, const std::string&) override {}
  void onPublicData(const char*, uint32_t, const std::string&) override {}
  void onPrivateData(const char*, uint32_t, const std::string&) override {}
  void onAppDataNotify(const std::string&, const std::string&) override { ++heard; }
  void onRoomStatusNotify(qorin::zmt::RoomStatus) override {}
  void onConnectionStatus(qorin::zmt::ConnectionStatus) override {}
};

// One module of the listening room: its two listeners, how to set one of them
// (0: null, 1: first, 2: second) and how to queue one report for it. queue
// returns once the report waits on the main thread.
struct Module {
  const char* name;
  Counting* first;
  Counting* second;
  std::function<void(int)> set;
  std::function<void()> queue;
};

class ListenerRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, h.join(a));
    ASSERT_EQ(0, h.join(b));
    ASSERT_TRUE(waitUntil([&] { return users()->hasUser("bob"); }));
    zmttest::drainMainThread();
    a.room->setListener(nullptr);
  }
  IMUserManager* users() { return IMUserManager::getUserManager(a.room); }
  IMChat* chat() { return IMChat::getChat(a.room); }
  uint32_t chatHistory() {
    uint32_t count = 1000;
    std::vector<qorin::zmt::Message> messages;
    chat()->getPublicHistoryMessage(false, 0, count, messages);
    return count;
  }
  // The report is queued by the work-thread step that changed what pred
  // sees: once pred holds, a round trip through the work thread has it queued.
  void queuedWhen(const std::function<bool()>& pred) {
    ASSERT_TRUE(zmttest::waitUntil(pred, 10000, zmttest::sleepStep));
    h.settle();
  }

  std::vector<Module> modules() {
    return {
        {"chat", &chat1, &chat2,
         [this](int which) { chat()->setListener(which == 0 ? nullptr : which == 1 ? &chat1 : &chat2); },
         [this] {
           const uint32_t before = chatHistory();
           ASSERT_EQ(0, IMChat::getChat(b.room)->sendPublicMessage("m" + std::to_string(++sent)));
           queuedWhen([&] { return chatHistory() > before; });
         }},
        {"participant list", &users1, &users2,
         [this](int which) { users()->setListener(which == 0 ? nullptr : which == 1 ? &users1 : &users2); },
         [this] {
           RoomHarness::Client& c = h.addClient("r1", "carol" + std::to_string(++sent));
           ASSERT_EQ(0, h.startJoin(c));
           queuedWhen([&] { return users()->hasUser(c.userId); });
         }},
        {"room", &room1, &room2,
         [this](int which) { a.room->setListener(which == 0 ? nullptr : which == 1 ? &room1 : &room2); },
         [this] {
           const std::string value = "v" + std::to_string(++sent);
           ASSERT_EQ(0, b.room->updateAppData("key", value));
           queuedWhen([&] { return a.room->getAppData("key") == value; });
         }},
    };
  }

  RoomHarness h;
  RoomHarness::Client& a = h.addClient("r1", "alice");
  RoomHarness::Client& b = h.addClient("r1", "bob");
  ChatCounter chat1, chat2;
  UsersCounter users1, users2;
  RoomCounter room1, room2;
  int sent = 0;
};

TEST_F(ListenerRuleTest, ReplacedOrClearedListenersHearNothingQueuedAndTheSameListenerLosesNothing) {
  struct Case {
    const char* name;
    int then;  // the listener set while a report waits: 0 null, 1 the same, 2 another
    int firstHears;
    int secondHears;
  };
  const Case cases[] = {
      {"replaced by another", 2, 0, 1},
      {"cleared", 0, 0, 0},
      {"set again to the same", 1, 2, 0},
  };
  for (const Module& m : modules()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(m.name) + ", " + c.name);
      m.first->heard = 0;
      m.second->heard = 0;
      m.set(1);
      ASSERT_NO_FATAL_FAILURE(m.queue());  // waits on the main thread
      m.set(c.then);
      ASSERT_NO_FATAL_FAILURE(m.queue());
      zmttest::drainMainThread();
      EXPECT_EQ(c.firstHears, m.first->heard);
      EXPECT_EQ(c.secondHears, m.second->heard);
      m.set(0);
    }
  }
}

}  // namespace
}  // namespace room_listener_rule_test
