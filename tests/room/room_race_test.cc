// Teardown under traffic: release racing the room's own leave (a close order)
// and a flood of incoming packets, and a leave racing incoming packets.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "imchat.h"
#include "room/roommanager.h"
#include "roomharness.h"

namespace room_race_test {

namespace {

using zmttest::RoomHarness;
using zmttest::waitUntil;

std::string dataBody(const std::string& content) {
  room_pdu::DATA d;
  d.set_content(content);
  return d.SerializeAsString();
}

// Sends public data, chat and room data to a's connection as b until stopped.
class Flood {
 public:
  // The thread starts in the constructor body, when stop_ is already initialised, and captures
  // this and the harness by reference. The harness must therefore outlive the Flood, while conn
  // and src are copied.
  Flood(RoomHarness& h, int conn, int src) {
    thread_ = std::thread([&h, conn, src, this] {
      room_pdu::TextMsg text;
      text.set_content("hello");
      room_pdu::RoomDataInfo info;
      info.set_room_id("r1");
      auto* kv = info.add_kvs();
      kv->set_key("k");
      kv->set_value("v");
      // The result of each send is ignored, so the loop goes on after the room has closed the
      // connection and only the destructor ends it. The counter gives every data packet its own
      // content: d0, d1, d2.
      for (int i = 0; !stop_.load(); ++i) {
        h.server.sendPacket(conn, room_pdu::PUBLIC_DATA, dataBody("d" + std::to_string(i)), src, 0);
        h.server.sendPacket(conn, room_pdu::PUBLIC_TEXT_MSG, text.SerializeAsString(), src, 0);
        h.server.sendPacket(conn, room_pdu::ROOM_DATA_INFO, info.SerializeAsString(), src, 0);
        if (i % 16 == 0) std::this_thread::yield();
      }
    });
  }
  // The flag is set before the join, or the join would wait forever. Joining is required because
  // destroying a joinable std::thread terminates the process.
  ~Flood() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(RoomRace, ReleaseRacesACloseOrderAndIncomingPackets) {
  RoomHarness h;
  auto& b = h.addClient("r1", "bob");
  ASSERT_EQ(0, h.join(b));
  for (int round = 0; round < 15; ++round) {
    // Each round uses a new user, so a released room is not joined again, while bob's room lives
    // through all 15 rounds.
    auto& a = h.addClient("r1", "alice" + std::to_string(round));
    qorin::zmt::IMChat::getChat(a.room);
    ASSERT_EQ(0, h.join(a)) << round;
    const int conn = h.connOf(a);
    const int bobNode = h.server.nodeOf(h.connOf(b));
    {
      // The flood ends with this scope, after the release has returned, so packets keep coming
      // before, during and after the teardown.
      Flood flood(h, conn, bobNode);
      std::thread bobSends([&] {
        for (int i = 0; i < 50; ++i) b.room->sendPublicData("x", 1);
      });
      // At least one delivery has been seen before the teardown begins, so the release meets a
      // room that is already handling traffic.
      ASSERT_TRUE(waitUntil([&] { return a.listener.count("onPublicData") > 0; }));
      // Even rounds add a close order just ahead of the release. Every third round also sleeps,
      // 600 microseconds in round 3 and 2400 in round 12, which shifts the moment the release
      // hits. Round 6 has both, round 1 neither.
      if (round % 2 == 0) h.server.sendCloseRoom(conn, "r1");
      if (round % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
      h.release(a);
      bobSends.join();
    }
    EXPECT_TRUE(h.server.waitForClosed(conn)) << round;
  }
  // Only bob's room may remain. A higher count would mean that one of the released rooms stayed
  // registered.
  EXPECT_EQ(1u, rtcimp::RoomManager::instance()->roomCount());
  EXPECT_TRUE(b.room->isWorking());
}

TEST(RoomRace, LeaveRacesIncomingPacketsAndTheRoomCanJoinAgain) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  auto& b = h.addClient("r1", "bob");
  ASSERT_EQ(0, h.join(b));
  for (int round = 0; round < 15; ++round) {
    ASSERT_EQ(0, h.join(a)) << round;
    const int conn = h.connOf(a);
    {
      Flood flood(h, conn, h.server.nodeOf(h.connOf(b)));
      std::thread leaver([&] { a.room->leave(0); });
      leaver.join();
    }
    EXPECT_FALSE(a.room->isWorking());
    EXPECT_TRUE(h.server.waitForClosed(conn)) << round;
  }
  // After the leave nothing more is delivered.
  EXPECT_TRUE(zmttest::drainMainThread());
  // The total is read after a drain, so calls queued before the leave are already counted and only
  // a delivery of the late packet could change it.
  const size_t calls = a.listener.total();
  EXPECT_EQ(0, b.room->sendPublicData("late", 4));
  h.settle();
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(calls, a.listener.total());
}

}  // namespace

namespace {

// A listener that gives the room up from inside its own calls.
class ReleasingListener : public zmttest::RoomListener {
 public:
  void onPublicData(const char* data, uint32_t len, const std::string& fromId) override {
    RoomListener::onPublicData(data, len, fromId);
    if (room && std::string(data, len) == "leave now") room->leave(0);
  }
  void onLeaveIndication(int reason, const std::string& fromId) override {
    RoomListener::onLeaveIndication(reason, fromId);
    // The pointer is cleared after release() returns, because the test waits for null as its sign
    // that the release is done.
    if (room) room->release();
    room = nullptr;
  }
  qorin::zmt::IRoom* room = nullptr;
};

TEST(RoomReentry, AListenerMayLeaveOrReleaseFromInsideItsCalls) {
  RoomHarness h;
  auto& b = h.addClient("r1", "bob");
  ASSERT_EQ(0, h.join(b));
  zmttest::Watchdog dog(30, "a listener leaving or releasing from its own call");
  for (int round = 0; round < 5; ++round) {
    auto& a = h.addClient("r1", "alice" + std::to_string(round));
    ReleasingListener listener;
    listener.room = a.room;
    // This listener replaces the harness client's own, so the join is made by hand and its result
    // is awaited on this object.
    a.room->setListener(&listener);
    ASSERT_EQ(0, a.room->join(h.userOf(a), "", nullptr));
    ASSERT_TRUE(waitUntil([&] { return listener.count("onJoinResult") == 1; }));
    const int conn = h.connOf(a);
    // Leave from inside onPublicData.
    ASSERT_EQ(0, b.room->sendPublicData("leave now", 9));
    ASSERT_TRUE(waitUntil([&] { return listener.count("onPublicData") == 1; })) << listener.total();
    ASSERT_TRUE(h.server.waitForClosed(conn));
    ASSERT_EQ(0, a.room->join(h.userOf(a), "", nullptr));
    // The listener's counts run on across both joins of a round, hence 2 here.
    ASSERT_TRUE(waitUntil([&] { return listener.count("onJoinResult") == 2; }));
    // Release from inside onLeaveIndication (a close order).
    ASSERT_TRUE(h.server.sendCloseRoom(h.connOf(a), "r1"));
    ASSERT_TRUE(waitUntil([&] { return listener.room == nullptr; }));
    a.room = nullptr;  // given back by the listener
  }
  EXPECT_EQ(1u, rtcimp::RoomManager::instance()->roomCount());
}

}  // namespace
}  // namespace room_race_test
