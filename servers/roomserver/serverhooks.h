#pragma once
// What an embedder of the room server may observe and script. The shipped
// program installs none; the test fixture (roomserver.h) records packets and
// scripts invitations through these. Observation calls come on the server's
// threads and never under its lock; they must not block for long.
#include <string>

#include "room_cmd.pb.h"
#include "roomserver/mediarelay.h"

namespace zmtserver {

class RoomServerHooks {
 public:
  virtual ~RoomServerHooks() = default;

  // ---- observation ----
  // A connection was accepted (its id; media connections get one too until
  // their first bytes tell them apart).
  virtual void onAccepted(int connId) {}
  // The connection opened with the media magic: it is the relay's mediaConnId now.
  virtual void onMediaConnection(int connId, int mediaConnId) {}
  // The connection opened with the member-count query's magic
  // (common/countquery.h): no signalling connection; it ends after its answer.
  virtual void onQueryConnection(int connId) {}
  // A packet read from a signalling connection, before the server acts on it.
  virtual void onReceived(int connId, const room_pdu::Packet& packet) {}
  // A packet queued for a signalling connection.
  virtual void onSent(int connId, const room_pdu::Packet& packet) {}
  // A signalling connection closed (by either side).
  virtual void onClosed(int connId) {}
  // A media connection closed; its last counters.
  virtual void onMediaClosed(int mediaConnId, const MediaRelay::Counters& last) {}
  // Members, rooms or media connections changed.
  virtual void onChanged() {}

  // ---- scripting ----
  struct InviteScript {
    bool ignore = false;  // never answer it
    int refuse = 0;       // answer with this code (0: go on)
    int delayMs = 0;      // answer after this long (real time)
    int openRep = -1;     // send OPEN_REP with this result first, once per connection (-1: none)
  };
  // Asked for each invitation as it is read.
  virtual InviteScript scriptInvite(int connId, const room_pdu::InviteRoomReq1& request) { return InviteScript(); }
  // Scripting of the media relay (drops and delays), or null.
  virtual MediaRelay::Hooks* mediaHooks() { return nullptr; }
};

}  // namespace zmtserver
