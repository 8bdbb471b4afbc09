// Public and private data and room data between rooms of different users.
#include <gtest/gtest.h>

#include "imchat.h"
#include "imusermanager.h"
#include "roomharness.h"
#include "zmtbase/threadcopy.h"

namespace room_data_test {

namespace {

using zmttest::RoomHarness;
using zmttest::waitUntil;

// Three users of one room, alice, bob and carol, are joined before a test body starts. A test
// sends from one of them and reads what the others' listeners recorded: waitCall(n, name) waits
// until n such calls have come, count and calls look at what is there already. Delivery is
// asynchronous, so a test that claims something did not arrive first waits for a later packet or
// drains the main thread.
class RoomDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, h.join(a));
    ASSERT_EQ(0, h.join(b));
    ASSERT_EQ(0, h.join(c));
    // A join result does not yet mean that the others are listed. The count leaves out the own
    // user, so with three joined each room has to show 2.
    ASSERT_TRUE(waitUntil([&] { return listed(a, 2) && listed(b, 2) && listed(c, 2); }));
  }
  static bool listed(RoomHarness::Client& x, uint32_t n) {
    return qorin::zmt::IMUserManager::getUserManager(x.room)->getParticipantsCount() == n;
  }

  // Stays above the three references: members are initialised in the order of their declaration,
  // and addClient runs on this harness.
  RoomHarness h;
  RoomHarness::Client& a = h.addClient("r1", "alice");
  RoomHarness::Client& b = h.addClient("r1", "bob");
  RoomHarness::Client& c = h.addClient("r1", "carol");
};

TEST_F(RoomDataTest, PublicDataReachesTheOthersWithTheSender) {
  // The length 7 is given because of the zero byte in the middle. Built from the literal alone the
  // string would end at "pub", and nothing after a zero would be tested.
  const std::string bytes("pub\0lic", 7);
  EXPECT_EQ(0, a.room->sendPublicData(bytes.data(), static_cast<uint32_t>(bytes.size())));
  const auto atB = b.listener.waitCall(1, "onPublicData");
  const auto atC = c.listener.waitCall(1, "onPublicData");
  EXPECT_EQ(bytes, atB.data);
  EXPECT_EQ("alice", atB.fromId);
  EXPECT_EQ(bytes, atC.data);
  // Drained before the count, so a call waiting on the main thread for alice herself would be
  // seen.
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, a.listener.count("onPublicData"));
}

TEST_F(RoomDataTest, PrivateDataReachesOnlyItsReceiver) {
  EXPECT_EQ(0, a.room->sendPrivateData("secret", 6, "bob"));
  const auto atB = b.listener.waitCall(1, "onPrivateData");
  EXPECT_EQ("secret", atB.data);
  EXPECT_EQ("alice", atB.fromId);
  // A public marker sent afterwards arrives after the private data would have.
  EXPECT_EQ(0, a.room->sendPublicData("m", 1));
  c.listener.waitCall(1, "onPublicData");
  EXPECT_EQ(0u, c.listener.count("onPrivateData"));
}

TEST_F(RoomDataTest, DataSendsCheckTheirArguments) {
  EXPECT_EQ(1008, a.room->sendPublicData(nullptr, 3));
  EXPECT_EQ(1008, a.room->sendPublicData("x", 0));
  EXPECT_EQ(1008, a.room->sendPrivateData("x", 0, "bob"));
  EXPECT_EQ(1008, a.room->sendPrivateData("x", 1, ""));
  // The own id is answered like an unknown one: both give 1011, while an empty receiver gives
  // 1008.
  EXPECT_EQ(1011, a.room->sendPrivateData("x", 1, "nobody"));
  EXPECT_EQ(1011, a.room->sendPrivateData("x", 1, "alice"));
  // The codes alone would not show that the refused sends stayed local, so the server's record is
  // asked as well.
  const int conn = h.connOf(a);
  EXPECT_TRUE(h.server.packetsOfType(conn, room_pdu::PRIVATE_DATA).empty());
  // dave has a room but never joins it. His arguments are good, so the 1015 comes from the room's
  // state.
  auto& d = h.addClient("r1", "dave");
  EXPECT_EQ(1015, d.room->sendPublicData("x", 1));
  EXPECT_EQ(1015, d.room->updateAppData("k", "v"));
  EXPECT_EQ(1015, d.room->kickoutUser(0, "bob"));
}

TEST_F(RoomDataTest, RoomDataIsKeptAtOnceAndReachesTheOthersAndLateJoiners) {
  EXPECT_EQ("", a.room->getAppData("topic"));
  EXPECT_EQ(1008, a.room->updateAppData("topic", ""));
  EXPECT_EQ(1008, a.room->updateAppData("", "x"));
  // The key is stored without the blanks around it, and getAppData strips its argument too: "
  // topic " and " topic" both mean "topic".
  EXPECT_EQ(0, a.room->updateAppData(" topic ", "news"));
  // The local value, before any echo could have come back.
  EXPECT_EQ("news", a.room->getAppData("topic"));
  EXPECT_EQ("news", a.room->getAppData(" topic"));
  const auto atB = b.listener.waitCall(1, "onAppDataNotify");
  EXPECT_EQ("topic", atB.key);
  EXPECT_EQ("news", atB.value);
  EXPECT_EQ("news", b.room->getAppData("topic"));
  // The server must hold the pair before dave joins, as he is to receive it as a late joiner and
  // not as an ordinary update.
  ASSERT_TRUE(zmttest::waitUntil([&] { return h.server.roomData("r1").count("topic") == 1; }));

  auto& d = h.addClient("r1", "dave");
  ASSERT_EQ(0, h.join(d));
  const auto atD = d.listener.waitCall(1, "onAppDataNotify");
  EXPECT_EQ("topic", atD.key);
  EXPECT_EQ("news", atD.value);
  EXPECT_EQ("news", d.room->getAppData("topic"));
  EXPECT_TRUE(zmttest::drainMainThread());
  // The user who set the value is not notified of it.
  EXPECT_EQ(0u, a.listener.count("onAppDataNotify"));
}

TEST_F(RoomDataTest, ThreePairsOfOneMessageArriveInOrder) {
  room_pdu::RoomDataInfo info;
  info.set_room_id("r1");
  // The keys are deliberately not in sorted order: a receiver that went through a sorted map would
  // report k1, k2, k3 and fail.
  for (const char* k : {"k3", "k1", "k2"}) {
    auto* kv = info.add_kvs();
    kv->set_key(k);
    kv->set_value(std::string("v") + k);
  }
  ASSERT_TRUE(h.server.sendPacket(h.connOf(b), room_pdu::ROOM_DATA_INFO, info.SerializeAsString()));
  b.listener.waitCall(3, "onAppDataNotify");
  const auto calls = b.listener.calls("onAppDataNotify");
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ("k3", calls[0].key);
  EXPECT_EQ("k1", calls[1].key);
  EXPECT_EQ("k2", calls[2].key);
  EXPECT_EQ("vk2", b.room->getAppData("k2"));
}

}  // namespace

namespace {

// The references the list's getters answer are per-thread copies, eight per
// thread and type for the application's own look-ups: the engine's calls on
// the application's thread (a chat send looks up the own user) take none.
TEST_F(RoomDataTest, TheEnginesOwnLookUpsLeaveTheApplicationsReferencesAlone) {
  qorin::zmt::IMUserManager* users = qorin::zmt::IMUserManager::getUserManager(a.room);
  qorin::zmt::IMChat* chat = qorin::zmt::IMChat::getChat(a.room);
  // Held as references and not as copies, since a copy would keep its value whatever happened to
  // the slot behind it.
  const qorin::zmt::User& bob = users->getUser("bob");
  const qorin::zmt::User& self = users->getSelfUser();
  const std::string& selfId = users->getSelfUserId();
  ASSERT_EQ("bob", bob.userId);
  // Twice the ring's size: with eight slots that is 16 rounds, so an engine that took even one
  // slot a round would have gone round the ring and overwritten the references held above.
  for (size_t i = 0; i < 2 * rtcimp::kThreadCopyRing; ++i) {
    ASSERT_EQ(0, chat->sendPublicMessage("to all " + std::to_string(i)));
    ASSERT_EQ(0, chat->sendPrivateMessage("to bob " + std::to_string(i), "bob"));
    ASSERT_EQ(0, a.room->sendPrivateData("x", 1, "carol"));
  }
  EXPECT_EQ("bob", bob.userId);
  EXPECT_EQ("alice", self.userId);
  EXPECT_EQ("alice", selfId);
}

}  // namespace
}  // namespace room_data_test
