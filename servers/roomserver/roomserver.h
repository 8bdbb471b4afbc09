#pragma once
// The room server as a test fixture: a RoomServerCore (roomservercore.h) on
// 127.0.0.1 with hooks that record every packet per connection, keep what
// the tests ask about after a connection closed, and script invitations and
// media (refusals, delays, drops). The recording and the scripting live here
// only; the shipped program has none of it.
//
// Unlike the program it admits any access token unless setTicketSecret asks
// for tickets, keeps a dropped member until it leaves unless setDropGrace
// sets a grace period, and closes no connection for being slow to join.
// Scripted members have no connection: tests add, change and remove them,
// and the real members learn of it from src 0.
//
// Every admitted member (scripted ones too) gets a random room token of its
// own, which it loses when it leaves by any road. Media connections come to
// the same port: a connection whose first four bytes are the media magic of
// zmtbase/mediaframe.h goes to the MediaRelay, which admits the token the
// server gave that member while the member is in the room. A member that
// loses its token loses its media connection too.
//
// start after stop serves again (on the port given), with empty rooms; the
// records of earlier connections stay. Every method is thread-safe.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/roomticket.h"
#include "room_cmd.pb.h"
#include "roomserver/mediarelay.h"
#include "roomserver/roomstate.h"

namespace zmtserver {

class RoomServer {
 public:
  // A member of a room as the server keeps it (roomstate.h).
  using Member = zmtserver::Member;

  // Largest frame body the server accepts; a bigger one drops the connection.
  static constexpr uint32_t kMaxFrameBytes = 1024 * 1024;

  RoomServer();
  ~RoomServer();
  RoomServer(const RoomServer&) = delete;
  RoomServer& operator=(const RoomServer&) = delete;

  // Listens on 127.0.0.1 (port 0: an ephemeral one). The bound port, 0 on failure.
  int start(int port = 0);
  // Closes every connection and the listener; joins the server threads.
  void stop();
  int port() const;

  // ---- as the program runs ----
  // Invitations must present a valid ticket signed with this secret (as
  // zmt_roomserver checks them); empty: any access token. From the next start.
  void setTicketSecret(const std::string& secret);
  // A ticket signed with the secret of setTicketSecret.
  std::string issueTicket(const std::string& roomId, const std::string& userId, Role role = Role::kAttendee,
                          int ttlSeconds = 3600) const;
  // Connections not admitted within ms are closed (0, the default: never). From the next start.
  void setAdmissionTimeout(int ms);
  // The server's log lines so far.
  std::vector<std::string> logLines() const;
  // Sends CLOSE_ROOM_MSG to every member of the room and removes them.
  void closeRoom(const std::string& roomId);

  // ---- admission ----
  // An invitation must present this access token (empty: any token; the
  // ticket check, when set, comes after it).
  void setAccessToken(const std::string& token, int refusalCode = 401);
  // An invitation to roomId must present this password (empty: none).
  void setRoomPassword(const std::string& roomId, const std::string& password, int refusalCode = 1008);
  // The next count invitations are refused with code.
  void refuseNextInvites(int count, int code);
  // Answers wait this long (real time).
  void setInviteDelay(int delayMs);
  // Invitations recorded from now on are never answered (those recorded
  // before are answered).
  void setIgnoreInvites(bool ignore);
  // Invitations that carry a node id (rejoins) are refused with code (0: allowed).
  // A rejoin keeps its node id when that node is a member with the same user
  // id and the rejoin presents the access token that node was admitted with
  // or its room token (otherwise it is refused with 402); a node id of
  // another user or of no member is admitted with a new one.
  void setRejoinRefusal(int code);
  // Sends an OPEN_REP with result before answering the first invitation of
  // each connection (-1: none).
  void setOpenRepBeforeInvite(int result);
  // The host and owner ids the room info of roomId's invitation answers names.
  void setRoomHosts(const std::string& roomId, const std::string& hostId, const std::string& ownerId);

  // ---- dropped members ----
  // How long (real time) a member whose connection dropped stays in its room
  // before the others get its leave (USER_MSG leave, src 0). Negative (the
  // default): it stays until it leaves. Applies to drops from now on.
  void setDropGrace(int graceMs);
  // Ends the grace period of a dropped member now (its leave goes out). False
  // when the member is not waiting out a grace period.
  bool endGrace(const std::string& roomId, int nodeId);
  // Members of a room whose connection is gone and who have not left.
  std::vector<int> droppedMembers(const std::string& roomId) const;

  // ---- scripted members (no connection; announced from src 0) ----
  // Adds m (its nodeId and connId are assigned) and announces it to the
  // room's connected members with USER_INFO_MSG. The new node id.
  int addScriptedMember(const std::string& roomId, const Member& m);
  // Announces the member's record again (USER_INFO_MSG, as an update).
  bool announceMember(const std::string& roomId, int nodeId);
  // Stores the member's user data and sends UPDATE_USER_DATA_MSG.
  bool updateScriptedUserData(const std::string& roomId, int nodeId, const std::string& userData);
  // Removes the member; with withLeave the others get USER_MSG leave.
  bool removeScriptedMember(const std::string& roomId, int nodeId, bool withLeave);
  // Sends packet (src and dst as given) to every connected member of the room.
  int sendToRoom(const std::string& roomId, const room_pdu::Packet& packet);

  // ---- scripted sends (to one connection; src 0, dst the member's node) ----
  bool sendPacket(int connId, const room_pdu::Packet& packet);
  bool sendPacket(int connId, room_pdu::RoomPduType type, const std::string& body, int src = 0, int dst = -1);
  // Bytes as they are, without framing (for framing tests).
  bool sendRaw(int connId, const std::string& bytes);
  bool sendRejoin(int connId);
  bool sendCloseRoom(int connId, const std::string& roomId);
  // The server removes the connection's member: USER_MSG with opt
  // server_kickoff to it, its leave to the others, its connection closed.
  bool sendKick(int connId, int reason);
  bool sendOpenRep(int connId, int result);
  bool sendCandidate(int connId, const std::string& candidate, int mlineIndex, const std::string& mid);
  // Closes the connection at once (without a leave).
  bool dropConnection(int connId);

  // ---- media connections (ids are the relay's, apart from the signalling ones) ----
  // Bounds of the media relay. Before start only; false after.
  bool setMediaLimits(const MediaRelayLimits& limits);
  // The room token the server gave the member (empty: none, or it left).
  std::string roomToken(const std::string& roomId, int nodeId) const;
  // Open media connections, welcomed or not.
  std::vector<int> mediaConnections() const;
  // The open media connection welcomed as the member (0 when none).
  int mediaConnectionOf(const std::string& roomId, int nodeId) const;
  // The media I/O thread serving an open media connection (0 or 1: the
  // fixture runs two), -1 when unknown.
  int mediaThreadOf(int mediaConnId) const;
  // Counters of a media connection, also after it closed (as they were then).
  MediaRelay::Counters mediaCounters(int mediaConnId) const;
  MediaRelay::Totals mediaTotals() const;
  // The next count Media frames the node publishes vanish (0 ends the script).
  void scriptMediaDrops(int nodeId, int count);
  // Media for the connection waits this long before it is written.
  void scriptMediaDelay(int mediaConnId, int delayMs);
  // Closes the media connection at once.
  bool dropMediaConnection(int mediaConnId);

  // ---- observation ----
  // Signalling connection ids, open or closed, from 1 in the order of
  // acceptance (a media or member-count connection leaves its id unused; it
  // counts here until its first four bytes have told it apart).
  std::vector<int> connections() const;
  int connectionCount() const;
  bool isOpen(int connId) const;
  // Every packet the connection sent, in order.
  std::vector<room_pdu::Packet> packets(int connId) const;
  // The packets of one type the connection sent.
  std::vector<room_pdu::Packet> packetsOfType(int connId, int type) const;
  // Packets the server sent to the connection.
  std::vector<room_pdu::Packet> sentTo(int connId) const;
  // The member's node id of a connection (0 before admission and after its
  // leave; a closed connection keeps the node it had).
  int nodeOf(int connId) const;
  // The live connection of a room member (0 when none).
  int connectionOf(const std::string& roomId, int nodeId) const;
  std::vector<Member> members(const std::string& roomId) const;
  std::map<std::string, std::string> roomData(const std::string& roomId) const;
  // Number of frames dropped because src did not match the sender's node.
  int spoofedDrops() const;

  // Waits (real time) until pred holds; pred runs under the fixture's lock
  // and must not call the fixture.
  bool waitFor(const std::function<bool()>& pred, int timeoutMs = 5000) const;
  bool waitForConnections(int count, int timeoutMs = 5000) const;
  // Until count media connections are open.
  bool waitForMediaConnections(int count, int timeoutMs = 5000) const;
  // Until the media connection is gone (closed by either side).
  bool waitForMediaClosed(int mediaConnId, int timeoutMs = 5000) const;
  // Until the connection has sent count packets of that type.
  bool waitForPacket(int connId, int type, int count = 1, int timeoutMs = 5000) const;
  // Until the connection has been sent count packets of that type.
  bool waitForSentTo(int connId, int type, int count = 1, int timeoutMs = 5000) const;
  bool waitForClosed(int connId, int timeoutMs = 5000) const;
  // Until the room has count members (online or not).
  bool waitForMembers(const std::string& roomId, int count, int timeoutMs = 5000) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zmtserver
