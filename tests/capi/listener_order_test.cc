// The C interface's calls into the C++ layer's setListener: never made under
// the interface's lock (a running callback takes it), and made in the order
// the application's inits and uninits were, whatever thread each comes from.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "capiworld.h"
#include "imchat.h"
#include "iroom.h"
#include "wait.h"
#include "zmtcapi.h"

using namespace capitest;

namespace {

// Waits, without pumping, until flag is set; then a moment more, so that the
// thread that set it is inside the call it was about to make.
void waitForThenSettle(const std::atomic<bool>& flag) {
  ASSERT_TRUE(zmttest::waitUntil([&] { return flag.load(); }, 10000, zmttest::sleepStep));
  zmttest::letRealTimePass(300);
}

// A C++ listener of a room's chat whose call blocks until released and then
// uses the C interface (which takes the interface's lock).
class BlockingChatListener : public qorin::zmt::IMChat::IListener {
 public:
  void onPublicMessage(const qorin::zmt::Message&) override {
    entered = true;
    if (inCall) inCall();
  }
  void onPrivateMessage(const qorin::zmt::Message&) override {}

  std::atomic<bool> entered{false};
  std::function<void()> inCall;
};

// zmt_chat_init replaces a listener whose call is running on the main thread,
// and that call then uses the C interface: the init must wait for the call
// without holding the interface's lock.
TEST(CApiListenerOrder, AnInitReplacingARunningListenerDoesNotHoldTheInterfaceLock) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTChat* peerChat = nullptr;
  ZMTRoom* r1 = w.addRoom("lockfree", "u1");
  ZMTRoom* r2 = w.addRoom("lockfree", "u2", nullptr, &peerChat);
  ASSERT_EQ(w.join(r1, "u1"), 0);
  ASSERT_EQ(w.join(r2, "u2"), 0);

  qorin::zmt::IMChat* cppChat = qorin::zmt::IMChat::getChat(reinterpret_cast<qorin::zmt::IRoom*>(r1));
  ASSERT_NE(cppChat, nullptr);
  BlockingChatListener cppListener;
  std::atomic<bool> initStarted{false};
  std::atomic<int> initResult{-1};
  std::atomic<int> insideResult{-1};
  ZMTChat* chat = nullptr;
  std::thread initer;
  cppListener.inCall = [&] {
    initer = std::thread([&] {
      initStarted = true;
      const ZMTChatCallbacks table = chatTable();
      initResult = zmt_chat_init(r1, &table, &chat);
    });
    waitForThenSettle(initStarted);
    // Takes the interface's lock.
    char id[64];
    unsigned int size = sizeof id;
    insideResult = zmt_room_getRoomId(r1, id, &size);
  };
  ASSERT_EQ(cppChat->setListener(&cppListener), 0);

  zmttest::Watchdog watchdog(60, "zmt_chat_init while a running listener call takes the interface's lock");
  ASSERT_EQ(zmt_chat_sendPublicMessage(peerChat, "one", 3), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return initResult.load() != -1; }, 30000));
  initer.join();
  EXPECT_EQ(initResult.load(), 0);
  EXPECT_EQ(insideResult.load(), 0);
  // The C table is the chat's listener now.
  ASSERT_EQ(zmt_chat_sendPublicMessage(peerChat, "two", 3), 0);
  EXPECT_TRUE(zmttest::waitUntil([&] { return ownCalls("chat.onPublicMessage", chat) >= 1; }));
}

// A room's uninit on one thread is held up by a running callback of its chat;
// meanwhile another thread initialises the same room id for the same user.
// The later init wins: its room is a fresh one that joins and reports to its
// table, not the room the earlier uninit releases.
TEST(CApiListenerOrder, AnInitAfterAnUninitOnAnotherThreadKeepsItsRoomAndCallbacks) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTChat* chat1 = nullptr;
  ZMTChat* chat2 = nullptr;
  ZMTRoom* r1 = w.addRoom("again", "u1", nullptr, &chat1);
  ZMTRoom* r2 = w.addRoom("again", "u2", nullptr, &chat2);
  ASSERT_EQ(w.join(r1, "u1"), 0);
  ASSERT_EQ(w.join(r2, "u2"), 0);

  std::atomic<bool> uninitStarted{false};
  std::atomic<bool> initStarted{false};
  std::atomic<int> uninitResult{-1};
  std::atomic<int> initResult{-1};
  std::atomic<ZMTRoom*> again{nullptr};
  std::thread uninitter;
  std::thread initer;
  calls().setOnCall([&](const CCall& c) {
    if (c.method != "chat.onPublicMessage" || c.handle != chat1) return;
    uninitter = std::thread([&] {
      uninitStarted = true;
      uninitResult = zmt_room_uninit(r1);
    });
    // The uninit has forgotten r1's handles (and waits for this call).
    ASSERT_TRUE(zmttest::waitUntil(
        [&] {
          char id[64];
          unsigned int size = sizeof id;
          return uninitStarted.load() && zmt_room_getRoomId(r1, id, &size) == 1008;
        },
        10000, zmttest::sleepStep));
    initer = std::thread([&] {
      initStarted = true;
      ZMTRoom* room = nullptr;
      const ZMTRoomCallbacks table = roomTable();
      initResult = zmt_room_initWithUserId("again", "u1", &table, &room);
      again = room;
    });
    waitForThenSettle(initStarted);
  });

  zmttest::Watchdog watchdog(90, "a room uninit and init on two threads");
  ASSERT_EQ(zmt_chat_sendPublicMessage(chat2, "one", 3), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return initResult.load() != -1 && uninitResult.load() != -1; }, 30000));
  calls().setOnCall(nullptr);
  uninitter.join();
  initer.join();
  EXPECT_EQ(uninitResult.load(), 0);
  ASSERT_EQ(initResult.load(), 0);
  ZMTRoom* room = again.load();
  ASSERT_NE(room, nullptr);

  // The new room joins and its table hears it.
  const int before = ownCalls("room.onJoinResult", room);
  ZMTUser user = makeUser("u1", "u1");
  ASSERT_EQ(zmt_room_join(room, &user, "", nullptr), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return ownCalls("room.onJoinResult", room) > before; }, 30000));
  EXPECT_EQ(zmt_room_isWorking(room), 1);
  EXPECT_TRUE(w.server.waitForMembers("again", 2));
}

}  // namespace

namespace {

// Inside a callback the room's uninit on another thread waits for, that
// thread's uninit has been decided (the room's handles answer 1008).
void uninitOnAnotherThreadWaitingForThisCallback(ZMTRoom* room, std::thread* uninitter,
                                                 std::atomic<int>* uninitResult) {
  std::atomic<bool> started{false};
  *uninitter = std::thread([room, uninitResult, &started] {
    started = true;
    *uninitResult = zmt_room_uninit(room);
  });
  ASSERT_TRUE(zmttest::waitUntil(
      [&] {
        char id[64];
        unsigned int size = sizeof id;
        return started.load() && zmt_room_getRoomId(room, id, &size) == 1008;
      },
      10000, zmttest::sleepStep));
  // The uninit's step is under way and waits for this callback.
  zmttest::letRealTimePass(300);
}

}  // namespace

// Inside a callback that another thread's uninit of its room waits for, the
// callback initialises the same room id for the same user: it gets a fresh
// room (not the one whose release is queued), which joins.
TEST(CApiListenerOrder, AnInitInsideACallbackAnUninitWaitsForGetsAFreshRoom) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTChat* chat1 = nullptr;
  ZMTChat* chat2 = nullptr;
  ZMTRoom* r1 = w.addRoom("inside", "u1", nullptr, &chat1);
  ZMTRoom* r2 = w.addRoom("inside", "u2", nullptr, &chat2);
  ASSERT_EQ(w.join(r1, "u1"), 0);
  ASSERT_EQ(w.join(r2, "u2"), 0);

  std::thread uninitter;
  std::atomic<int> uninitResult{-1};
  std::atomic<int> initResult{-1};
  std::atomic<ZMTRoom*> again{nullptr};
  calls().setOnCall([&](const CCall& c) {
    if (c.method != "chat.onPublicMessage" || c.handle != chat1 || initResult.load() != -1) return;
    uninitOnAnotherThreadWaitingForThisCallback(r1, &uninitter, &uninitResult);
    ZMTRoom* room = nullptr;
    const ZMTRoomCallbacks table = roomTable();
    initResult = zmt_room_initWithUserId("inside", "u1", &table, &room);
    again = room;
  });

  zmttest::Watchdog watchdog(90, "an init inside a callback an uninit waits for");
  ASSERT_EQ(zmt_chat_sendPublicMessage(chat2, "one", 3), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return initResult.load() != -1 && uninitResult.load() != -1; }, 30000));
  calls().setOnCall(nullptr);
  uninitter.join();
  EXPECT_EQ(uninitResult.load(), 0);
  ASSERT_EQ(initResult.load(), 0);
  ZMTRoom* room = again.load();
  ASSERT_NE(room, nullptr);
  EXPECT_NE(room, r1) << "the init got the room whose release was queued";

  const int before = ownCalls("room.onJoinResult", room);
  ZMTUser user = makeUser("u1", "u1");
  ASSERT_EQ(zmt_room_join(room, &user, "", nullptr), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return ownCalls("room.onJoinResult", room) > before; }, 30000));
  EXPECT_EQ(zmt_room_isWorking(room), 1);
  EXPECT_TRUE(w.server.waitForMembers("inside", 2));
}

// Inside a callback that another thread's uninit of its room waits for, the
// callback ends the engine: the engine's end is queued behind that uninit
// (which then clears and releases a room still alive) and answers 0 at once.
TEST(CApiListenerOrder, AnEngineUninitInsideACallbackAnUninitWaitsForRunsAfterIt) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTChat* chat1 = nullptr;
  ZMTChat* chat2 = nullptr;
  ZMTRoom* r1 = w.addRoom("inside", "u1", nullptr, &chat1);
  ZMTRoom* r2 = w.addRoom("inside", "u2", nullptr, &chat2);
  ASSERT_EQ(w.join(r1, "u1"), 0);
  ASSERT_EQ(w.join(r2, "u2"), 0);

  std::thread uninitter;
  std::atomic<int> uninitResult{-1};
  std::atomic<int> engineResult{-1};
  calls().setOnCall([&](const CCall& c) {
    if (c.method != "chat.onPublicMessage" || c.handle != chat1 || engineResult.load() != -1) return;
    uninitOnAnotherThreadWaitingForThisCallback(r1, &uninitter, &uninitResult);
    engineResult = zmt_engine_uninit();
  });

  zmttest::Watchdog watchdog(90, "an engine uninit inside a callback an uninit waits for");
  ASSERT_EQ(zmt_chat_sendPublicMessage(chat2, "one", 3), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return engineResult.load() != -1 && uninitResult.load() != -1; }, 30000));
  calls().setOnCall(nullptr);
  uninitter.join();
  EXPECT_EQ(engineResult.load(), 0);
  EXPECT_EQ(uninitResult.load(), 0);
  EXPECT_TRUE(zmttest::waitUntil([] { return zmt_engine_isWorking() == 0; }, 10000)) << "the engine ended after it";
  char id[64];
  unsigned int size = sizeof id;
  EXPECT_EQ(zmt_room_getRoomId(r2, id, &size), 1008) << "the engine's end released the other room too";
}
