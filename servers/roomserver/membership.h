#pragma once
// Who is in which room, and every road in and out of one. Admission (join,
// rejoin, a second invitation, switching rooms, a duplicate login) and every
// road out (leave, drop and grace, kick, switch, duplicate, server close)
// run through this one class; leaving by any road is the one step leave():
// the member is erased, its room token forgotten, its media let go at the
// relay, and the room told once.
//
// No sockets: each step writes what the server has to do into an Outbox
// (packets to send, connections to close, media to let go, grace periods to
// begin, log lines), which the server carries out. Not thread-safe; the
// server calls it under its lock.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/roomticket.h"
#include "room_cmd.pb.h"
#include "roomserver/roomstate.h"

namespace zmtserver {

// A packet of the room protocol: type and body, from node src to node dst
// (0: the server, or every member), at the one priority the server uses.
room_pdu::Packet makePacket(room_pdu::RoomPduType type, const std::string& body, int src, int dst);

// The ways out of a room.
enum class Road {
  kLeave,        // the member said it leaves (or acknowledged a kick)
  kGraceEnded,   // its connection dropped and it did not come back in time
  kKick,         // a host or owner removed it
  kServerKick,   // the server removed it (an operator's order)
  kSwitchRoom,   // its connection joined another room
  kDuplicate,    // a newer session of the same user id replaced it
  kServerClose,  // the server closed the room
  kRemoved,      // a member without a connection was taken out
};
// "leave", "grace", "kick", "server-kick", "switch", "duplicate", "close", "removed".
const char* roadName(Road road);

// What a step of the membership asks of the server.
struct Outbox {
  struct Send {
    int connId;
    room_pdu::Packet packet;
  };
  struct Grace {
    std::string room;
    int node;
    uint64_t serial;
  };
  std::vector<Send> sends;
  // Connections to close once what is queued for them is written (the peer
  // may still say goodbye meanwhile; the server bounds the wait).
  std::vector<int> closes;
  // Connections that stay open without a member (it left): they must join
  // again within the admission time.
  std::vector<int> unseated;
  // Members whose media connections the relay lets go.
  std::vector<std::pair<std::string, int>> releases;
  // Members whose connection dropped: their grace period begins.
  std::vector<Grace> graces;
  std::vector<std::string> logs;
  bool changed = false;  // membership or room state changed
};

// An invitation that passed the access check.
struct Invitation {
  int requestId = 0;
  std::string roomId;
  std::string userId;
  std::string userName;
  std::string userData;
  int nodeId = 0;            // a rejoin names the node it had (0: none)
  std::string accessToken;   // as presented: the ticket
  Role role = Role::kAttendee;
  bool userVouched = false;  // the access check vouched for the user id (not only chosen by the client)
  int64_t credentialExpiresAt = 0;  // seconds since the epoch; 0: does not expire
  bool credentialRevocable = true;  // a kick refuses the token with any user id (AccessCheck::revocable)
};

class Membership {
 public:
  // Refusal codes of admit (service codes the SDK passes on).
  static constexpr int kUnauthorized = 401;
  static constexpr int kRejoinRefused = 402;
  static constexpr int kRoomFull = 507;
  static constexpr int kBadInvitation = 1008;
  // The kick-out reason a replaced older session hears.
  static constexpr int kDuplicateLogin = 804;

  // newToken: a fresh room token; nowSeconds: the wall clock (expiries).
  Membership(RoomLimits limits, std::function<std::string()> newToken, std::function<int64_t()> nowSeconds);
  ~Membership();

  // Host and owner ids of a room: named in its room info, and given those
  // rights when the access check vouched for the user id (members present
  // too, from now on).
  void setRoomHosts(const std::string& roomId, const std::string& hostId, const std::string& ownerId);

  struct Admitted {
    int code = 0;  // 0: admitted; otherwise the refusal sent
    std::string reason;
    int node = 0;
  };
  // Admits the invitation on connId or refuses it; either way the answer is
  // in the outbox. A refusal changes nothing.
  Admitted admit(int connId, const Invitation& inv, Outbox* out);
  // Refuses an invitation before admission (the access check failed).
  void refuse(int connId, int requestId, const std::string& roomId, const std::string& userId, int code,
              const std::string& reason, Outbox* out);

  // The connection is gone: its member stays, offline, and its grace begins.
  void connectionClosed(int connId, Outbox* out);
  // The grace of that drop is over: the member leaves unless it came back.
  bool graceEnded(const std::string& roomId, int node, uint64_t serial, Outbox* out);

  enum class Relay { kRelayed, kNotSeated, kSpoofed, kDropped, kConsumed };
  // A packet read from a connection: kept, relayed, acted on (leave, kick),
  // consumed (keepalive) or dropped with a log line. What a member may send
  // is checked here: only the types members send to each other, parsed, its
  // announcements about its own node only, orders to others (camera,
  // microphone, kick) only from a host or owner, for a member present that
  // does not outrank it (orderRefusal).
  Relay packet(int connId, const room_pdu::Packet& p, Outbox* out);
  // A frame of the connection that is not a packet: dropped (and logged).
  void unreadable(int connId, Outbox* out);
  // Drop lines logged per member at most; the rest are only counted.
  static constexpr int kLoggedDropsPerMember = 16;

  // The one road out of a room. reason goes with a kick-out.
  bool leave(const std::string& roomId, int node, Road road, int reason, Outbox* out);
  // The server removes the connection's member and tells it (server kick-out).
  bool serverKick(int connId, int reason, Outbox* out);
  // Every member gets CLOSE_ROOM_MSG and goes.
  void closeRoom(const std::string& roomId, Outbox* out);

  // ---- members without a connection (announced from node 0) ----
  int addScripted(const std::string& roomId, Member m, Outbox* out);
  bool announce(const std::string& roomId, int node, Outbox* out);
  bool updateScriptedUserData(const std::string& roomId, int node, const std::string& userData, Outbox* out);
  bool removeScripted(const std::string& roomId, int node, bool withLeave, Outbox* out);
  // Sends packet to every connected member (dst set to each with toEach); the count.
  int sendToRoom(const std::string& roomId, const room_pdu::Packet& packet, bool toEach, Outbox* out);

  // ---- queries ----
  bool seatOf(int connId, std::string* roomId, int* node) const;
  int connectionOf(const std::string& roomId, int node) const;
  std::vector<Member> members(const std::string& roomId) const;
  // Members of the room, those waiting out their grace included (0: no such room).
  size_t memberCount(const std::string& roomId) const;
  std::vector<int> droppedMembers(const std::string& roomId) const;
  std::map<std::string, std::string> roomData(const std::string& roomId) const;
  std::string roomToken(const std::string& roomId, int node) const;
  // Whether room gave node this room token (constant time in the token).
  bool tokenMatches(const std::string& roomId, int node, const std::string& token) const;
  bool hasRoom(const std::string& roomId) const;
  size_t roomCount() const;
  int spoofedDrops() const { return spoofed_; }

 private:
  struct Seat {
    std::string room;
    int node = 0;
  };

  RoomState* room(const std::string& roomId);
  const RoomState* room(const std::string& roomId) const;
  void forgetIfEmpty(const std::string& roomId);
  void unseat(int connId);
  // leave() with the room told (a leave from node 0) or not.
  bool depart(const std::string& roomId, int node, Road road, int reason, bool tell, Outbox* out);
  bool proves(const Member& m, const std::string& accessToken) const;
  // The role of userId in the room: its ticket's, or the host's or owner's
  // when the room names that user and the access check vouched for it.
  Role roleOf(const std::string& roomId, const std::string& userId, bool userVouched, Role ticketRole) const;
  void hostsOf(const RoomState& r, std::string* hostId, std::string* ownerId) const;
  void answer(int connId, const Invitation& inv, RoomState& r, Member& m, Outbox* out);
  void kick(const Seat& by, const room_pdu::Packet& p, int reason, Outbox* out);
  // Why a member's packet is not relayed (empty: it is).
  std::string refusalOf(const RoomState& r, const Member& m, const room_pdu::Packet& p) const;
  // Why giver's order to node target is not carried out (empty: it is). The
  // one check of every order a member gives another (a kick, a camera or
  // microphone opened or closed): a host or owner gives it, as itself, to
  // another member (not one added through the server's API) that does not
  // outrank it.
  std::string orderRefusal(const RoomState& r, const Member& giver, int operatorId, int target) const;
  void logDrop(const std::string& roomId, Member& m, const room_pdu::Packet& p, const std::string& why, Outbox* out);
  void relayTo(const RoomState& r, int from, const room_pdu::Packet& p, Outbox* out) const;
  void broadcast(const RoomState& r, const room_pdu::Packet& p, Outbox* out) const;

  RoomLimits limits_;
  std::function<std::string()> newToken_;
  std::function<int64_t()> nowSeconds_;
  std::map<std::string, std::unique_ptr<RoomState>> rooms_;
  std::map<int, Seat> seats_;  // connection -> its member
  std::map<std::string, std::pair<std::string, std::string>> hosts_;  // room -> host id, owner id
  int spoofed_ = 0;
};

}  // namespace zmtserver
