// Chat between rooms of three users: public and private both ways, senders
// resolved through the list, history paging, and the reads after leaving.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "logcapture.h"
#include "userlistroom.h"
#include "zmtbase/rttime.h"

namespace userlist_chat_test {
namespace {

using namespace userlisttest;
using chattest::ChatEvent;
using qorin::zmt::Message;
using zmttest::waitUntil;

// Wall clock in whole seconds, to compare with message timestamps. A message sent in the same
// second as the call has an equal value, hence the inclusive comparisons in the tests.
int now() { return static_cast<int>(CRtTimeValue::GetTimeOfDay().GetSec()); }

class ChatRoom : public ThreeMembers {
 protected:
  // Keeps the order of the list, so comparing the result also checks the order of the history.
  static std::vector<std::string> texts(const std::vector<Message>& list) {
    std::vector<std::string> out;
    for (auto& m : list) out.push_back(m.message);
    return out;
  }
  static bool isPublic(const ChatEvent& e) { return e.isPublic; }
  static bool isPrivate(const ChatEvent& e) { return !e.isPublic; }
};

TEST_F(ChatRoom, PublicAndPrivateBothWays) {
  // Taken before the first send, as the lower bound for the timestamps checked below.
  const int before = now();
  ASSERT_EQ(0, a.chat->sendPublicMessage("hello all"));
  ASSERT_EQ(0, b.chat->sendPublicMessage("hi alice"));
  ASSERT_EQ(0, a.chat->sendPrivateMessage("just bob", "bob"));
  ASSERT_EQ(0, b.chat->sendPrivateMessage("just alice", "alice"));

  // The checks below index the first matching event directly, so every expected event has to be
  // there before they run.
  ASSERT_TRUE(b.chatEvents.events.waitCount(1, isPublic));
  ASSERT_TRUE(b.chatEvents.events.waitCount(1, isPrivate));
  ASSERT_TRUE(a.chatEvents.events.waitCount(1, isPublic));
  ASSERT_TRUE(a.chatEvents.events.waitCount(1, isPrivate));
  ASSERT_TRUE(c.chatEvents.events.waitCount(2, isPublic));

  const Message atB = b.chatEvents.events.where(isPublic)[0].message;
  EXPECT_EQ("hello all", atB.message);
  EXPECT_EQ("alice", atB.fromId);
  EXPECT_EQ("Alice", atB.fromName);
  EXPECT_GE(atB.timestamp, before);
  EXPECT_LE(atB.timestamp, now());
  const Message privateAtB = b.chatEvents.events.where(isPrivate)[0].message;
  EXPECT_EQ("just bob", privateAtB.message);
  EXPECT_EQ("alice", privateAtB.fromId);
  const Message privateAtA = a.chatEvents.events.where(isPrivate)[0].message;
  EXPECT_EQ("just alice", privateAtA.message);
  EXPECT_EQ("Bob", privateAtA.fromName);
  EXPECT_EQ("hi alice", a.chatEvents.events.where(isPublic)[0].message.message);

  // That something does not arrive cannot be waited for. Draining first lets a private message
  // wrongly delivered to carol show up before the count.
  zmttest::drainMainThread();
  EXPECT_EQ(0u, c.chatEvents.events.count(isPrivate));
  EXPECT_EQ(2u, c.chatEvents.events.size());
  // Listener calls are expected on the thread that runs the test, not on a network thread.
  for (const ChatEvent& e : c.chatEvents.events.all()) EXPECT_EQ(std::this_thread::get_id(), e.thread);

  // The sender's history holds what it sent and received, in order.
  std::vector<Message> list;
  uint32_t count = 10;
  ASSERT_TRUE(waitUntil([&] {
    // count is the limit on the way in and the number found on the way out, so it must be set
    // again for each attempt.
    count = 10;
    a.chat->getPublicHistoryMessage(false, 0, count, list);
    // Two sent and two received: the public history also holds the private messages.
    return count == 4;
  }));
  EXPECT_EQ("alice", list[0].fromId);
  EXPECT_EQ("Alice", list[0].fromName);
  EXPECT_EQ("hello all", list[0].message);
}

TEST_F(ChatRoom, AZeroTimestampIsReplacedByTheReceiveTime) {
  const int before = now();
  room_pdu::Packet p;
  p.set_type(room_pdu::PUBLIC_TEXT_MSG);
  p.set_priority(0);
  p.set_src(a.node());  // as if from alice, through the server
  p.set_dst(0);
  p.set_body(textBody("no time", 0, false));
  ASSERT_TRUE(h.server.sendPacket(b.conn(), p));
  // Reuses the packet with only the body changed, so the timestamp is what separates the two
  // cases.
  p.set_body(textBody("stamped", 1234));
  ASSERT_TRUE(h.server.sendPacket(b.conn(), p));
  ASSERT_TRUE(b.chatEvents.events.waitCount(2));
  auto events = b.chatEvents.events.all();
  EXPECT_EQ("alice", events[0].message.fromId);
  EXPECT_GE(events[0].message.timestamp, before);
  EXPECT_LE(events[0].message.timestamp, now());
  // A non-zero timestamp is kept as it is, however far it lies from the present.
  EXPECT_EQ(1234, events[1].message.timestamp);
  std::vector<Message> list;
  uint32_t count = 10;
  ASSERT_EQ(0, b.chat->getPublicHistoryMessage(false, 0, count, list));
  ASSERT_EQ(2u, count);
  // The history must hold the same replaced time that the listener saw, not the 0 from the packet.
  EXPECT_EQ(events[0].message.timestamp, list[0].timestamp);
}

TEST_F(ChatRoom, PrivateToANonParticipantIsRefusedAndNotKept) {
  ASSERT_EQ(0, a.chat->sendPublicMessage("one"));
  // 1011 answers a recipient who is not in the room, 1008 an empty text or an empty recipient.
  EXPECT_EQ(1011, a.chat->sendPrivateMessage("lost", "nobody"));
  EXPECT_EQ(1008, a.chat->sendPrivateMessage("", "bob"));
  EXPECT_EQ(1008, a.chat->sendPrivateMessage("x", ""));
  EXPECT_EQ(1008, a.chat->sendPublicMessage(""));
  std::vector<Message> list;
  uint32_t count = 10;
  ASSERT_EQ(0, a.chat->getPublicHistoryMessage(false, 0, count, list));
  // An accepted message is in the sender's history as soon as the send returns, so no wait is
  // needed; the four refused ones leave no trace.
  EXPECT_EQ((std::vector<std::string>{"one"}), texts(list));
  // To the own user: sent to the own node, which the server does not echo.
  EXPECT_EQ(0, a.chat->sendPrivateMessage("note to self", "alice"));
  EXPECT_TRUE(h.server.waitForPacket(a.conn(), room_pdu::PRIVATE_TEXT_MSG));
  EXPECT_EQ(a.node(), h.server.packetsOfType(a.conn(), room_pdu::PRIVATE_TEXT_MSG)[0].dst());
}

TEST_F(ChatRoom, HistoryPagesInBothDirections) {
  ASSERT_EQ(0, a.chat->sendPublicMessage("m1"));
  ASSERT_TRUE(b.chatEvents.events.waitCount(1));
  ASSERT_EQ(0, b.chat->sendPrivateMessage("m2", "alice"));
  // Fixes the order of alice's history. Without this wait m3 could be recorded before m2 arrives,
  // and the rows below would fail at random.
  ASSERT_TRUE(a.chatEvents.events.waitCount(1));
  ASSERT_EQ(0, a.chat->sendPublicMessage("m3"));

  struct Row {
    bool newestFirst;
    uint32_t begin, count;
    std::vector<std::string> texts;
  };
  // begin counts from the end that newestFirst selects: {true, 1, 10} skips m3 and yields m2, m1.
  // A begin of 3, just past the last message, is an empty page and not an error.
  const Row rows[] = {{false, 0, 10, {"m1", "m2", "m3"}}, {true, 1, 10, {"m2", "m1"}}, {true, 0, 1, {"m3"}},
                      {false, 3, 10, {}},                 {true, 3, 10, {}},          {false, 0, 0, {}}};
  for (const Row& r : rows) {
    // The public read, the read for bob and even the one for carol, who wrote nothing, must return
    // the same pages: the id does not filter the list.
    for (const char* id : {"", "bob", "carol"}) {
      std::vector<Message> list;
      uint32_t count = r.count;
      int rv = *id ? a.chat->getPrivateHistoryMessage(id, r.newestFirst, r.begin, count, list)
                   : a.chat->getPublicHistoryMessage(r.newestFirst, r.begin, count, list);
      ASSERT_EQ(0, rv);
      EXPECT_EQ(r.texts, texts(list)) << r.newestFirst << " " << r.begin << " " << r.count << " " << id;
      EXPECT_EQ(r.texts.size(), count);
    }
  }
}

TEST_F(ChatRoom, AfterLeavingReadsAnswer1011AndSendsAreRefused) {
  ASSERT_EQ(0, a.chat->sendPublicMessage("m1"));
  a.client.room->leave(0);
  std::vector<Message> list;
  uint32_t count = 10;
  EXPECT_EQ(1011, a.chat->getPublicHistoryMessage(false, 0, count, list));
  EXPECT_EQ(1011, a.chat->getPrivateHistoryMessage("bob", true, 0, count, list));
  EXPECT_EQ(1015, a.chat->sendPublicMessage("gone"));
  // A new join starts with an empty history.
  ASSERT_EQ(0, a.join());
  // Set again because the earlier reads take count by reference and may have changed it.
  count = 10;
  ASSERT_EQ(0, a.chat->getPublicHistoryMessage(false, 0, count, list));
  EXPECT_EQ(0u, count);
}

using namespace userlisttest;
using qorin::zmt::IRoom;
using qorin::zmt::Message;

// Listeners that leave their room from inside their own call: the leave runs on
// the work thread and tears the modules down while the call runs.
struct LeavingChatListener : qorin::zmt::IMChat::IListener {
  void onPublicMessage(const Message&) override { leave(); }
  void onPrivateMessage(const Message&) override { leave(); }
  void leave() {
    // The result is stored before done, so the waiting test thread finds the final answer once it
    // sees done.
    result = room->leave(0);
    done = true;
  }
  IRoom* room = nullptr;
  // Starts at -1 so that a leave which never ran cannot pass for the success value 0.
  std::atomic<int> result{-1};
  std::atomic<bool> done{false};
};

struct LeavingUserListener : UserEventListener {
  void onUserLeaveNotify(const User& user) override {
    // Records the event first, while the room is still joined.
    UserEventListener::onUserLeaveNotify(user);
    result = room->leave(0);
    done = true;
  }
  IRoom* room = nullptr;
  std::atomic<int> result{-1};
  std::atomic<bool> done{false};
};

TEST_F(ChatRoom, ListenersMayLeaveTheirRoomFromInsideTheirCalls) {
  // A leave that waited for the very listener call it was made from would never return; the time
  // limit is there for such a hang.
  zmttest::Watchdog dog(30, "leave inside a listener call");
  LeavingChatListener chatLeaver;
  // Set before the listener is registered, because the first call already uses the pointer.
  chatLeaver.room = b.client.room;
  b.chat->setListener(&chatLeaver);
  ASSERT_EQ(0, a.chat->sendPublicMessage("bye"));
  ASSERT_TRUE(waitUntil([&] { return chatLeaver.done.load(); }));
  EXPECT_EQ(0, chatLeaver.result.load());
  EXPECT_EQ(rtcimp::cs_leave, b.room()->clientState());

  LeavingUserListener listLeaver;
  listLeaver.room = a.client.room;
  a.users->setListener(&listLeaver);
  // Gives alice's list a departure to report, and alice leaves from inside that report.
  ASSERT_EQ(0, c.client.room->leave(0));
  ASSERT_TRUE(waitUntil([&] { return listLeaver.done.load(); }));
  EXPECT_EQ(0, listLeaver.result.load());
  EXPECT_EQ(rtcimp::cs_leave, a.room()->clientState());
}

}  // namespace
}  // namespace userlist_chat_test
