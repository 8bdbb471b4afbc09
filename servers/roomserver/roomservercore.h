#pragma once
// The room server: TCP on one address and port, one serialised
// room_pdu::Packet per signalling frame (4-byte big-endian length, then the
// bytes). Signalling connections live on one thread of their own, where the
// Membership admits, relays and removes members; connections that open with
// the media magic (zmtbase/mediaframe.h) go to the MediaPlumbing's shards,
// and those that open with the member-count query's (common/countquery.h) to
// the CountQueries, on the signalling thread.
//
// It keeps nothing it does not need: no packet is recorded (an embedder
// observes through RoomServerHooks), closed connections are freed, an empty
// room is forgotten, and everything an outsider can grow is bounded: open
// connections (beyond the limit new ones are closed, with a log line), the
// bytes and time before admission, a member's silence (kDefaultSilenceMs), each connection's write queue (a
// signalling reader that falls that far behind is disconnected), the room
// and member data (RoomLimits) and the media queues (MediaRelayLimits).
//
// Every method is thread-safe. Control methods run their work on the
// signalling thread and return once it is done.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "room_cmd.pb.h"
#include "roomserver/admission.h"
#include "roomserver/membership.h"
#include "roomserver/mediarelay.h"
#include "roomserver/serverhooks.h"

namespace zmtserver {

// How long a member whose connection dropped stays in its room before the
// others hear it leave. The room's rejoin (src/room) tries at once, then
// after 2 s and 4 s more (three attempts by default), each attempt ending
// within the room's 10 s rejoin timeout: about 7 s when the server refuses
// at once, 17 s when one attempt runs into the timeout. 30 s outlasts both,
// and matches the time the room keeps its participant list while rejoining.
constexpr int kDefaultGraceMs = 30000;

// How long a member's signalling connection may stay silent before the
// server takes it for gone (its grace then begins). The server pings a member
// it has not heard from for a third of this (the SDK answers every ping), so
// only a peer that vanished or stopped reading stays silent: it is taken out
// between this and 4/3 of it after the last thing it sent. A ping interval
// of its own (RoomServerConfig::pingMs) gives the member the rest of the
// silence time to answer, and takes a silent one out within one interval.
constexpr int kDefaultSilenceMs = 30000;

struct RoomServerConfig {
  std::string address = "127.0.0.1";
  int port = 0;            // 0: an ephemeral port
  int mediaThreads = 0;    // I/O threads of the media connections; 0: one per core
  int graceMs = kDefaultGraceMs;  // negative: a dropped member stays until it leaves
  size_t maxConnections = 1024;   // open connections of every kind
  int admissionTimeoutMs = 5000;  // a connection not admitted by then is closed; 0: no limit
  int silenceMs = kDefaultSilenceMs;  // a member silent this long is disconnected; 0: never
  int pingMs = 0;  // a member not heard from this long is pinged; 0: a third of silenceMs
  // Largest frame before admission: the largest invitation the server takes.
  size_t maxInvitationBytes = 16 * 1024;
  size_t maxBytesBeforeAdmission = 64 * 1024;
  size_t maxFrameBytes = 1024 * 1024;       // largest signalling frame of a member
  size_t maxQueuedBytes = 4 * 1024 * 1024;  // unwritten bytes of one signalling connection
  int closeLingerMs = 2000;  // a removed member's connection may still say goodbye this long
  RoomLimits rooms;
  MediaRelayLimits media;
  int firstConnId = 1;  // signalling connection ids count from here
};

class RoomServerCore {
 public:
  using Logger = std::function<void(const std::string& line)>;

  // admission checks every invitation's access token; hooks may be null.
  RoomServerCore(RoomServerConfig config, std::shared_ptr<const Admission> admission,
                 RoomServerHooks* hooks = nullptr, Logger logger = nullptr);
  ~RoomServerCore();
  RoomServerCore(const RoomServerCore&) = delete;
  RoomServerCore& operator=(const RoomServerCore&) = delete;

  // Listens (common/listensocket.h) and starts the threads: the bound port,
  // 0 on failure, with *error (when given) saying why. Once.
  int start(std::string* error = nullptr);
  // Closes every connection and the listener; joins the threads.
  void stop();
  int port() const;

  // ---- settings ----
  // An invitation to roomId must present this password (empty: none).
  void setRoomPassword(const std::string& roomId, const std::string& password, int refusalCode);
  void setRoomHosts(const std::string& roomId, const std::string& hostId, const std::string& ownerId);
  // Applies to drops from now on.
  void setGraceMs(int graceMs);

  // ---- control ----
  bool send(int connId, const room_pdu::Packet& packet);
  // Bytes as they are, without framing.
  bool sendRaw(int connId, const std::string& bytes);
  // Closes at once, without a leave: the member stays for its grace.
  bool closeConnection(int connId);
  // Removes the connection's member and tells it with the server's kick-out.
  bool serverKick(int connId, int reason);
  // Sends CLOSE_ROOM_MSG to every member and removes them.
  void closeRoom(const std::string& roomId);
  // Ends a dropped member's grace now. False when it is not waiting one out.
  bool endGrace(const std::string& roomId, int node);
  int addDetachedMember(const std::string& roomId, const Member& member);
  bool announceMember(const std::string& roomId, int node);
  bool updateDetachedUserData(const std::string& roomId, int node, const std::string& userData);
  bool removeDetachedMember(const std::string& roomId, int node, bool withLeave);
  int sendToRoom(const std::string& roomId, const room_pdu::Packet& packet, bool toEach);
  bool dropMediaConnection(int mediaConnId);

  // ---- queries ----
  std::vector<int> connections() const;  // open signalling connections
  bool isOpen(int connId) const;
  int nodeOf(int connId) const;
  std::string roomOf(int connId) const;
  int connectionOf(const std::string& roomId, int node) const;
  std::vector<Member> members(const std::string& roomId) const;
  std::vector<int> droppedMembers(const std::string& roomId) const;
  std::map<std::string, std::string> roomData(const std::string& roomId) const;
  std::string roomToken(const std::string& roomId, int node) const;
  bool hasRoom(const std::string& roomId) const;
  size_t roomCount() const;
  int spoofedDrops() const;
  size_t openConnections() const;
  std::vector<int> mediaConnections() const;
  int mediaConnectionOf(const std::string& roomId, int node) const;
  // The media thread of an open media connection (0-based), -1 when unknown.
  int mediaThreadOf(int mediaConnId) const;
  MediaRelay::Counters mediaCounters(int mediaConnId) const;
  MediaRelay::Totals mediaTotals() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zmtserver
