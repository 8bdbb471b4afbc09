/*
 * Builds serialized room messages about participants and records the callbacks an IMUserManager
 * listener receives. UserSpec values pass through userInfoOf into a user list body, while the
 * other builders produce the bodies of single messages, some deliberately lacking a field. Bodies
 * can be nested: a kick-off is a hand-encoded user message wrapped in an indication. On the
 * receiving side, each callback becomes a UserEvent in one shared recorder, which tests query by
 * method and user id.
 */
#pragma once
// Builders of the user messages and a recording participant-list listener,
// shared by the list's unit tests and the room tests of tests/userlist.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "imusermanager.h"
#include "recorder.h"
#include "room_cmd.pb.h"

namespace userlisttest {

using qorin::zmt::IMUserManager;
using qorin::zmt::User;
using qorin::zmt::UserStatus;

// One record shape serves all five callbacks. Fields that a callback does not supply keep their
// defaults, so check the method before reading the rest.
struct UserEvent {
  std::string method;
  User user;            // join, leave, update
  // Zero also appears on events that carry no status.
  uint32_t status = 0;  // status
  std::string fromId;   // status, data
  std::string data;     // data
  std::thread::id thread;
};

class UserEventListener : public IMUserManager::IListener {
 public:
  void onUserJoinNotify(const User& user) override { add("onUserJoinNotify", user); }
  void onUserLeaveNotify(const User& user) override { add("onUserLeaveNotify", user); }
  void onUserUpdateNotify(const User& user) override { add("onUserUpdateNotify", user); }
  void onUserStatusNotify(UserStatus status, const std::string& fromId) override {
    UserEvent e = make("onUserStatusNotify");
    e.status = status.value;
    e.fromId = fromId;
    events.add(e);
  }
  void onUserDataNotify(const std::string& userData, const std::string& fromId) override {
    UserEvent e = make("onUserDataNotify");
    e.data = userData;
    e.fromId = fromId;
    events.add(e);
  }

  // Events of one method, optionally about one user id.
  std::vector<UserEvent> of(const std::string& method, const std::string& id = std::string()) const {
    // An event fills either user or fromId, so comparing the id with both covers all callbacks. An
    // empty id switches that filter off.
    return events.where([&](const UserEvent& e) {
      return e.method == method && (id.empty() || e.user.userId == id || e.fromId == id);
    });
  }

  zmttest::Recorder<UserEvent> events;

 private:
  // Must run on the thread that delivers the callback, since the thread id is taken here.
  static UserEvent make(const char* method) {
    UserEvent e;
    e.method = method;
    e.thread = std::this_thread::get_id();
    return e;
  }
  void add(const char* method, const User& user) {
    UserEvent e = make(method);
    e.user = user;
    events.add(e);
  }
};

// One announced user with counts of its devices (ids "cam<i>", "mic<i>", "desk<i>").
struct UserSpec {
  std::string id;
  std::string name;
  int node;
  std::string data;
  int webcams;
  int speakers;
  int desktops;
};

inline room_pdu::UserInfo userInfoOf(const UserSpec& s) {
  room_pdu::UserInfo u;
  u.set_user_id(s.id);
  u.set_user_name(s.name);
  u.set_role(room_pdu::attendee);
  u.set_privileges(0);
  u.set_status(room_pdu::online);
  u.set_node_id(s.node);
  u.set_user_data(s.data);
  // Ids and levels follow the index: two webcams give cam0 at level 0 and cam1 at level 1. Webcams
  // are announced as published, speakers and desktops as init.
  for (int i = 0; i < s.webcams; ++i) {
    room_pdu::Webcam* w = u.add_webcams();
    w->set_id("cam" + std::to_string(i));
    w->set_name("Camera " + std::to_string(i));
    w->set_status(room_pdu::published);
    w->set_type(room_pdu::Video);
    w->set_level(i);
    w->set_description("desc" + std::to_string(i));
  }
  for (int i = 0; i < s.speakers; ++i) {
    room_pdu::Speaker* m = u.add_speakers();
    m->set_id("mic" + std::to_string(i));
    m->set_name("Mic " + std::to_string(i));
    m->set_status(room_pdu::init);
    m->set_type(room_pdu::Audio);
  }
  for (int i = 0; i < s.desktops; ++i) {
    room_pdu::Desktop* d = u.add_desktops();
    d->set_id("desk" + std::to_string(i));
    d->set_name("Screen " + std::to_string(i));
    d->set_status(room_pdu::init);
    d->set_type(room_pdu::ShareScreen);
  }
  return u;
}

// Users keep the order of the specs, and duplicates are not merged. An empty vector gives a
// message without users.
inline std::string userInfoBody(const std::vector<UserSpec>& specs) {
  room_pdu::UserInfoMsg msg;
  for (const UserSpec& s : specs) *msg.add_user() = userInfoOf(s);
  return msg.SerializePartialAsString();
}

// A list entry that lacks its required user name.
inline std::string userInfoWithoutName(const std::string& id, int node) {
  room_pdu::UserInfoMsg msg;
  room_pdu::UserInfo* u = msg.add_user();
  *u = userInfoOf({id, "x", node, "", 0, 0, 0});
  // Cleared after the full build, so the name is the only thing missing. Partial serialization is
  // needed because it does not insist on required fields.
  u->clear_user_name();
  return msg.SerializePartialAsString();
}

// Protobuf base-128 encoding: seven bits per byte, lowest group first, with the high bit set on
// all but the last byte. For example, 300 becomes 0xAC 0x02.
inline void putVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// UserMsg written by hand, so opt may be absent (0) or outside the enumeration.
inline std::string userMsgBody(int nodeId, int opt, int reason = 0, int optNodeId = -1) {
  std::string out;
  // A tag byte is the field number shifted left by three plus the wire type, so 0x08 is field 1 as
  // a varint.
  out.push_back(0x08);
  // Widening through int64_t sign-extends a negative id, which then takes ten bytes, as protobuf
  // encodes a negative int32.
  putVarint(out, static_cast<uint64_t>(static_cast<int64_t>(nodeId)));
  if (opt != 0) {
    out.push_back(0x10);
    putVarint(out, static_cast<uint64_t>(opt));
  }
  if (reason != 0) {
    out.push_back(0x18);
    putVarint(out, static_cast<uint64_t>(static_cast<int64_t>(reason)));
  }
  // Absence is marked by a negative value here, so node 0 can be written, unlike a zero opt or
  // reason.
  if (optNodeId >= 0) {
    out.push_back(0x20);
    putVarint(out, static_cast<uint64_t>(optNodeId));
  }
  return out;
}

inline std::string indictionBody(int operatorId, room_pdu::RoomPduType type, const std::string& body) {
  room_pdu::UserIndiction ind;
  ind.set_operator_id(operatorId);
  ind.set_type(type);
  ind.set_body(body);
  return ind.SerializePartialAsString();
}

// A kick-off as another participant's kickoutUser builds it.
inline std::string kickBody(int operatorId, int reason) {
  // The operator's id goes in three places: the envelope, nodeId and optNodeId. A reason of 0
  // leaves the reason field out.
  return indictionBody(operatorId, room_pdu::USER_MSG, userMsgBody(operatorId, room_pdu::kickoff, reason, operatorId));
}

inline std::string userDataBody(int nodeId, const std::string& data) {
  room_pdu::UpdateUserDataMsg msg;
  msg.set_node_id(nodeId);
  msg.set_user_data(data);
  return msg.SerializePartialAsString();
}

// Leaves the data field unset, which differs from userDataBody with an empty string, where the
// field is present but empty.
inline std::string userDataWithoutData(int nodeId) {
  room_pdu::UpdateUserDataMsg msg;
  msg.set_node_id(nodeId);
  return msg.SerializePartialAsString();
}

inline std::string textBody(const std::string& content, int timestamp, bool withTimestamp = true) {
  room_pdu::TextMsg msg;
  msg.set_content(content);
  // Without the flag the field is absent rather than zero, and the timestamp argument is ignored.
  if (withTimestamp) msg.set_timestamp(timestamp);
  return msg.SerializePartialAsString();
}

}  // namespace userlisttest
