#pragma once
// A room client of the harness with its participant-list and chat listeners.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat/chatimp.h"
#include "chatlistener.h"
#include "imchat.h"
#include "imusermanager.h"
#include "room/roomimp.h"
#include "roomharness.h"
#include "usermanager/usermanagerimp.h"
#include "userlisttestutil.h"

namespace userlisttest {

using qorin::zmt::IMChat;
using zmttest::RoomHarness;

struct Member {
  Member(RoomHarness& h, const std::string& roomId, const std::string& userId, const std::string& userName,
         const std::string& userData)
      : harness(h), client(h.addClient(roomId, userId, userName, userData)) {
    users = IMUserManager::getUserManager(client.room);
    chat = IMChat::getChat(client.room);
    users->setListener(&userEvents);
    chat->setListener(&chatEvents);
  }
  // Gives the room back first: its leave drops the listener calls still queued.
  ~Member() {
    if (client.room) {
      users->setListener(nullptr);
      chat->setListener(nullptr);
    }
    harness.release(client);
  }
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;

  int join() { return harness.join(client); }
  rtcimp::RoomImp* room() const { return static_cast<rtcimp::RoomImp*>(client.room); }
  rtcimp::UserManagerImp* list() const { return static_cast<rtcimp::UserManagerImp*>(users); }
  const std::string& id() const { return client.userId; }
  // The node the room server gave this member (0 when not connected).
  int node() const {
    int conn = harness.connOf(client);
    return conn ? harness.server.nodeOf(conn) : 0;
  }
  int conn() const { return harness.connOf(client); }
  zmttest::RoomListener& listener() { return client.listener; }
  std::vector<std::string> participantIds() const {
    std::vector<User> all;
    uint32_t count = 1000;
    users->getParticipants(0, count, all);
    std::vector<std::string> ids;
    for (auto& u : all) ids.push_back(u.userId);
    return ids;
  }
  bool lists(const std::string& userId) const { return users->hasUser(userId); }

  RoomHarness& harness;
  RoomHarness::Client& client;
  IMUserManager* users = nullptr;
  IMChat* chat = nullptr;
  UserEventListener userEvents;
  chattest::ChatListener chatEvents;
};

// A scripted member of the room server with the devices of spec.
inline zmtserver::RoomServer::Member scriptedMember(const UserSpec& spec) {
  const room_pdu::UserInfo info = userInfoOf(spec);
  zmtserver::RoomServer::Member m;
  m.userId = spec.id;
  m.userName = spec.name;
  m.userData = spec.data;
  m.webcams.assign(info.webcams().begin(), info.webcams().end());
  m.speakers.assign(info.speakers().begin(), info.speakers().end());
  m.desktops.assign(info.desktops().begin(), info.desktops().end());
  return m;
}

// alice, bob and carol joined to room r1 (in that order), each listing the
// other two.
class ThreeMembers : public ::testing::Test {
 protected:
  void SetUp() override {
    beforeJoin();
    ASSERT_EQ(0, a.join());
    ASSERT_EQ(0, b.join());
    ASSERT_EQ(0, c.join());
    ASSERT_TRUE(zmttest::waitUntil([&] {
      return a.users->getParticipantsCount() == 2 && b.users->getParticipantsCount() == 2 &&
             c.users->getParticipantsCount() == 2;
    }));
    nodeA = a.node();
    nodeB = b.node();
    nodeC = c.node();
    zmttest::drainMainThread();
  }
  // Fixture settings of the room server that the joins need.
  virtual void beforeJoin() {}

  RoomHarness h;
  Member a{h, "r1", "alice", "Alice", "data-a"};
  Member b{h, "r1", "bob", "Bob", "data-b"};
  Member c{h, "r1", "carol", "Carol", "data-c"};
  int nodeA = 0, nodeB = 0, nodeC = 0;
};

}  // namespace userlisttest
