#pragma once
// A room client of the harness with its participant-list and chat listeners.
#include <string>
#include <vector>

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

}  // namespace userlisttest
