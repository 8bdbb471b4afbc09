/*
 * Keeps the members of each room and decides who gets in, what a member may send, and how a member
 * goes. Nothing here does I/O: the methods append packets to send, connections to close, grace
 * periods to run and log lines to the caller's Outbox, which the caller carries out. A connection
 * enters through admit, which gives it a seat (room and node); packet then checks each packet
 * against that seat before it changes the room or reaches others. A lost connection leaves its
 * member in place until a rejoin or graceEnded, and the ways out all end in depart. The seat map
 * and the connId in each member mirror each other, so code that changes one must keep the other in
 * step.
 */
#include "roomserver/membership.h"

#include <openssl/crypto.h>

#include <utility>

#include "common/textfield.h"

namespace zmtserver {

// A src of 0 stands for the server itself, as no member has node 0. A dst of 0 is read by relayTo
// as the whole room.
room_pdu::Packet makePacket(room_pdu::RoomPduType type, const std::string& body, int src, int dst) {
  room_pdu::Packet p;
  p.set_type(type);
  p.set_priority(0);
  p.set_src(src);
  p.set_dst(dst);
  p.set_body(body);
  return p;
}

namespace {

template <class Msg>
bool parseBody(const std::string& bytes, Msg* msg) {
  return msg->ParsePartialFromString(bytes);
}

// Carries the devices the member has announced so far, so that someone who joins later learns of
// them without a new announcement.
room_pdu::UserInfo userInfoOf(const Member& m) {
  room_pdu::UserInfo u;
  u.set_user_id(m.userId);
  u.set_user_name(m.userName);
  // Hosts and owners are named so: the SDK takes orders from them.
  u.set_role(m.role == Role::kAttendee ? room_pdu::attendee : room_pdu::host);
  u.set_privileges(0);
  u.set_status(room_pdu::online);
  u.set_node_id(m.nodeId);
  u.set_user_data(m.userData);
  for (auto& w : m.webcams) *u.add_webcams() = w;
  for (auto& s : m.speakers) *u.add_speakers() = s;
  for (auto& d : m.desktops) *u.add_desktops() = d;
  return u;
}

// The node is both the subject and the opt node: the message tells what became of that node, with
// no other member named as the cause.
room_pdu::Packet userMsgPacket(int node, room_pdu::UserMsgOpt opt, int reason, int dst) {
  room_pdu::UserMsg msg;
  msg.set_node_id(node);
  msg.set_opt(opt);
  msg.set_reason(reason);
  msg.set_opt_node_id(node);
  return makePacket(room_pdu::USER_MSG, msg.SerializePartialAsString(), 0, dst);
}

// Empty never matches, not even empty, so a member without a token or credential cannot be matched
// by sending nothing. The sizes are compared first because CRYPTO_memcmp reads the same length
// from both sides; its time does not depend on where the bytes differ.
bool sameBytes(const std::string& a, const std::string& b) {
  return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// "event key=value ..." with each value quoted when it needs it.
std::string logLine(const char* event, std::initializer_list<std::pair<const char*, std::string>> fields) {
  std::string line = event;
  for (auto& f : fields) line += std::string(" ") + f.first + "=" + quoteField(f.second);
  return line;
}

std::string num(int64_t v) { return std::to_string(v); }

}  // namespace

const char* roadName(Road road) {
  switch (road) {
    case Road::kLeave: return "leave";
    case Road::kGraceEnded: return "grace";
    case Road::kKick: return "kick";
    case Road::kServerKick: return "server-kick";
    case Road::kSwitchRoom: return "switch";
    case Road::kDuplicate: return "duplicate";
    case Road::kServerClose: return "close";
    case Road::kRemoved: return "removed";
  }
  return "?";
}

// Both functions must be set, as they are called without a check: newToken at each admission and
// for scripted members, nowSeconds when an existing room is asked about revoked credentials.
Membership::Membership(RoomLimits limits, std::function<std::string()> newToken,
                       std::function<int64_t()> nowSeconds)
    : limits_(limits), newToken_(std::move(newToken)), nowSeconds_(std::move(nowSeconds)) {}

Membership::~Membership() = default;

// The ids are kept even when the room does not exist yet, so admit finds them for the first
// member. Roles of members already there are worked out again from the role their ticket gave, not
// from their present one: a user made host by an earlier call falls back to the ticket's role when
// another id is named. Scripted members keep the role they were added with.
void Membership::setRoomHosts(const std::string& roomId, const std::string& hostId, const std::string& ownerId) {
  hosts_[roomId] = {hostId, ownerId};
  if (RoomState* r = room(roomId))
    for (auto& e : r->members())
      if (!e.second.scripted) e.second.role = roleOf(roomId, e.second.userId, e.second.userVouched, e.second.ticketRole);
}

RoomState* Membership::room(const std::string& roomId) {
  auto it = rooms_.find(roomId);
  return it == rooms_.end() ? nullptr : it->second.get();
}

const RoomState* Membership::room(const std::string& roomId) const {
  auto it = rooms_.find(roomId);
  return it == rooms_.end() ? nullptr : it->second.get();
}

// Erasing the room frees its RoomState, with its data and its revoked credentials. Pointers and
// references to the room or its members are dead after this call. The entry in hosts_ stays, so a
// room made again under the same id has the same host and owner.
void Membership::forgetIfEmpty(const std::string& roomId) {
  auto it = rooms_.find(roomId);
  if (it != rooms_.end() && it->second->empty()) rooms_.erase(it);
}

// Clears the connection's side only. The caller must also erase the member or give it another
// connId, or the two sides disagree.
void Membership::unseat(int connId) { seats_.erase(connId); }

// Either proof will do: the access token the member was admitted with, kept only as its hash, or
// the room token handed out in the last answer.
bool Membership::proves(const Member& m, const std::string& accessToken) const {
  return sameBytes(sha256(accessToken), m.credential) || sameBytes(accessToken, m.roomToken);
}

// The ids set for the room count only for a vouched user id; anyone else has the ticket's role.
// The owner is looked at first, so an id named as both becomes owner. Being named host never
// lowers an owner: a user named host whose ticket says owner falls through and stays owner, while
// one whose ticket says attendee becomes host.
Role Membership::roleOf(const std::string& roomId, const std::string& userId, bool userVouched,
                        Role ticketRole) const {
  auto h = hosts_.find(roomId);
  if (userVouched && h != hosts_.end()) {
    if (!h->second.second.empty() && h->second.second == userId) return Role::kOwner;
    if (!h->second.first.empty() && h->second.first == userId && ticketRole != Role::kOwner) return Role::kHost;
  }
  return ticketRole;
}

// The ids set for the room come first; each one that is empty is filled from a member who holds
// that role now, and may stay empty.
void Membership::hostsOf(const RoomState& r, std::string* hostId, std::string* ownerId) const {
  auto h = hosts_.find(r.id());
  *hostId = h != hosts_.end() ? h->second.first : std::string();
  *ownerId = h != hosts_.end() ? h->second.second : std::string();
  if (hostId->empty()) *hostId = r.userWithRole(Role::kHost);
  if (ownerId->empty()) *ownerId = r.userWithRole(Role::kOwner);
}

// Answers and logs but does not close the connection or touch its seat: a member refused a switch
// to another room stays where it is.
void Membership::refuse(int connId, int requestId, const std::string& roomId, const std::string& userId, int code,
                        const std::string& reason, Outbox* out) {
  room_pdu::InviteRoomRep1 rep;
  rep.set_id(requestId);
  rep.set_result(code);
  rep.set_description(reason);
  out->sends.push_back({connId, makePacket(room_pdu::INVITE_ROOM_REP1, rep.SerializePartialAsString(), 0, 0)});
  out->logs.push_back(logLine("refused", {{"conn", num(connId)},
                                          {"room", roomId},
                                          {"user", userId},
                                          {"code", num(code)},
                                          {"reason", reason}}));
}

// Works in two halves. The first only reads and may refuse at any point, so a refusal leaves rooms
// and seats as they were. The second makes the changes: it ends the stays this one supersedes,
// then fills the member in and answers. A new check belongs in the first half.
Membership::Admitted Membership::admit(int connId, const Invitation& inv, Outbox* out) {
  auto refused = [&](int code, const std::string& reason) {
    refuse(connId, inv.requestId, inv.roomId, inv.userId, code, reason, out);
    return Admitted{code, reason, 0};
  };
  // The reference captures are fine because the lambda is used only within this call; it queues
  // the refusal and builds the result in one step.
  if (inv.roomId.empty() || inv.userId.empty()) return refused(kBadInvitation, "no room id or no user id");
  const std::string credential = sha256(inv.accessToken);
  // Null when nobody is in the room; then there is nothing to be revoked from, to rejoin or to
  // replace.
  RoomState* existing = room(inv.roomId);
  if (existing && existing->revoked(credential, inv.userId, nowSeconds_()))
    return refused(kUnauthorized, "kicked out of this room");
  const Role role = roleOf(inv.roomId, inv.userId, inv.userVouched, inv.role);

  auto seat = seats_.find(connId);
  // The node this connection holds in the invited room, or 0 when it has no seat or sits in
  // another room.
  const int seatedHere = seat != seats_.end() && seat->second.room == inv.roomId ? seat->second.node : 0;
  int node = 0;
  bool rejoin = false;
  int staleConn = 0;
  if (seatedHere && existing) {
    // A second invitation on the same connection keeps its node.
    const Member* m = existing->member(seatedHere);
    if (m && m->userId == inv.userId) node = seatedHere;
  }
  // A node that is gone, scripted or held under another user id is not refused here: node stays 0
  // and the invitation goes on as an ordinary join with a new node.
  if (node == 0 && inv.nodeId > 0 && existing) {
    const Member* m = existing->member(inv.nodeId);
    if (m && !m->scripted && m->userId == inv.userId) {
      // Node and user id are known to every member: a rejoin must show what
      // that node was given.
      if (!proves(*m, inv.accessToken))
        return refused(kRejoinRefused, "rejoin of node " + num(inv.nodeId) + " without what that node was given");
      node = inv.nodeId;
      rejoin = true;
      // The member still has another connection, for instance one whose loss has not been noticed
      // yet. It is only remembered here, and let go once the admission is certain.
      if (m->connId != 0 && m->connId != connId) staleConn = m->connId;
    }
  }
  int replaced = 0;
  // Only a join that needs a new node comes here. One that keeps its node is already counted in
  // the room, so neither the room limit nor the role comparison applies to it.
  if (node == 0 && existing) {
    replaced = existing->nodeOfUser(inv.userId);
    // A login of the same user id replaces a session of its own role or a
    // lower one, never a host's or owner's with less.
    const Member* older = replaced ? existing->member(replaced) : nullptr;
    if (older && outranks(older->role, role))
      return refused(kUnauthorized, "user id held by a member of a higher role");
    // Counts who would remain once the sessions this join ends are gone. With a limit of 3 and
    // members A, B and C, user D on A's connection leaves 2 staying and gets in; D on a new
    // connection finds 3 and is refused. The second test avoids taking the same node off twice.
    size_t staying = existing->members().size();
    if (replaced) --staying;
    if (seatedHere && seatedHere != replaced) --staying;
    if (staying >= limits_.membersPerRoom) return refused(kRoomFull, "room full");
  }

  // Admitted: from here on nothing refuses.
  if (seat != seats_.end()) {
    // A copy, because leave erases the seat this iterator points to.
    const Seat old = seat->second;
    // For a new join node is still 0 here, so the old stay ends even when it was in the same room
    // under another user id. If that was the room's last member, the room is erased and existing
    // dangles; this is why the lines below look the room up again.
    if (!(old.room == inv.roomId && old.node == node)) leave(old.room, old.node, Road::kSwitchRoom, 0, out);
  }
  if (replaced && room(inv.roomId) && room(inv.roomId)->member(replaced))
    leave(inv.roomId, replaced, Road::kDuplicate, kDuplicateLogin, out);
  std::unique_ptr<RoomState>& slot = rooms_[inv.roomId];
  if (!slot) slot = std::make_unique<RoomState>(inv.roomId);
  RoomState& r = *slot;
  if (node == 0) node = r.takeNode();
  // The seat goes before the close is asked for, so when the old connection is reported closed,
  // connectionClosed finds no seat and does not start a grace for the member that has just come
  // back.
  if (staleConn) {
    unseat(staleConn);
    out->closes.push_back(staleConn);
  }
  // Creates the member for a new node and finds the old one for a rejoin. Fields not set below,
  // such as the announced devices, therefore survive a rejoin.
  Member& m = r.members()[node];
  m.nodeId = node;
  m.connId = connId;
  m.userId = inv.userId;
  m.userName = inv.userName;
  // User data above the limit does not refuse the member; it joins with none.
  m.userData = inv.userData.size() <= limits_.userDataBytes ? inv.userData : std::string();
  m.scripted = false;
  m.role = role;
  m.ticketRole = inv.role;
  m.userVouched = inv.userVouched;
  m.credential = credential;
  m.credentialExpiresAt = inv.credentialExpiresAt;
  m.credentialRevocable = inv.credentialRevocable;
  // Starts the count afresh, so a member whose drops had stopped being logged is logged again
  // after it rejoins.
  m.refusedPackets = 0;
  // Each admission gives a new token and the former one stops matching. This has to come after
  // proves, which compares with the old one.
  m.roomToken = newToken_();
  ++m.dropSerial;  // a grace that is running no longer ends this stay
  seats_[connId] = Seat{inv.roomId, node};
  answer(connId, inv, r, m, out);
  out->logs.push_back(logLine("admitted", {{"conn", num(connId)},
                                           {"room", inv.roomId},
                                           {"node", num(node)},
                                           {"user", inv.userId},
                                           {"role", roleName(m.role)},
                                           {"as", rejoin ? "rejoin" : "join"}}));
  out->changed = true;
  return Admitted{0, std::string(), node};
}

// Queues, in this order, the invitation answer, the list of the others, the room data if there is
// any, and last the newcomer's entry for everybody else. The member must already be in the room
// with its role and token set, as they are read from it.
void Membership::answer(int connId, const Invitation& inv, RoomState& r, Member& m, Outbox* out) {
  std::string hostId;
  std::string ownerId;
  hostsOf(r, &hostId, &ownerId);
  room_pdu::InviteRoomRep1 rep;
  rep.set_id(inv.requestId);
  rep.set_result(0);
  rep.set_room_tocken(m.roomToken);
  room_pdu::RoomInfo1* info = rep.mutable_room_info();
  info->set_room_id(r.id());
  info->set_topic(r.id());
  info->set_room_mode(room_pdu::free);
  if (!hostId.empty()) info->set_host_id(hostId);
  if (!ownerId.empty()) info->set_owner_id(ownerId);
  info->set_room_status(room_pdu::open_room);
  rep.set_finger_print("roomserver");
  rep.set_node_id(m.nodeId);
  rep.set_ice_ufrag("ufrag" + num(m.nodeId));
  rep.set_ice_pwd("pwd" + num(m.nodeId));
  out->sends.push_back({connId, makePacket(room_pdu::INVITE_ROOM_REP1, rep.SerializePartialAsString(), 0, m.nodeId)});

  // Members in their grace are left out, since they have no connection; scripted ones never have
  // one and are listed all the same. The list is sent even when it is empty.
  room_pdu::UserInfoMsg list;
  for (auto& e : r.members())
    if (e.first != m.nodeId && (e.second.connId != 0 || e.second.scripted)) *list.add_user() = userInfoOf(e.second);
  out->sends.push_back({connId, makePacket(room_pdu::USER_INFO_MSG, list.SerializePartialAsString(), 0, m.nodeId)});
  if (!r.data().empty()) {
    room_pdu::RoomDataInfo rd;
    rd.set_room_id(r.id());
    for (auto& kv : r.data()) {
      auto* e = rd.add_kvs();
      e->set_key(kv.first);
      e->set_value(kv.second);
    }
    out->sends.push_back({connId, makePacket(room_pdu::ROOM_DATA_INFO, rd.SerializePartialAsString(), 0, m.nodeId)});
  }
  // Goes out for a rejoin too. The others were not told of the drop, so for them it refreshes a
  // member they already have.
  room_pdu::UserInfoMsg newcomer;
  *newcomer.add_user() = userInfoOf(m);
  const std::string body = newcomer.SerializePartialAsString();
  for (auto& e : r.members())
    if (e.first != m.nodeId && e.second.connId != 0)
      out->sends.push_back({e.second.connId, makePacket(room_pdu::USER_INFO_MSG, body, 0, e.first)});
}

// The member keeps its node, and the room is not told; only a grace is asked for. A rejoin within
// it takes the same node again.
void Membership::connectionClosed(int connId, Outbox* out) {
  auto seat = seats_.find(connId);
  if (seat == seats_.end()) return;
  const Seat s = seat->second;
  seats_.erase(seat);
  RoomState* r = room(s.room);
  Member* m = r ? r->member(s.node) : nullptr;
  // A member that has since moved to another connection is not dropped by the end of this one.
  if (!m || m->connId != connId) return;
  m->connId = 0;
  // The serial ties the grace to this very drop. Dropped at serial 6, the grace carries 6; a
  // rejoin makes it 7 and another drop 8, so the first grace ending with 6 does nothing and only
  // the one with 8 removes the member.
  ++m->dropSerial;
  out->graces.push_back(Outbox::Grace{s.room, s.node, m->dropSerial});
  out->logs.push_back(
      logLine("dropped", {{"conn", num(connId)}, {"room", s.room}, {"node", num(s.node)}, {"user", m->userId}}));
  out->changed = true;
}

// Returns false, with nothing changed, when the member is gone, is connected again or has dropped
// anew since this grace began.
bool Membership::graceEnded(const std::string& roomId, int node, uint64_t serial, Outbox* out) {
  RoomState* r = room(roomId);
  Member* m = r ? r->member(node) : nullptr;
  if (!m || m->connId != 0 || m->scripted || m->dropSerial != serial) return false;
  return leave(roomId, node, Road::kGraceEnded, 0, out);
}

bool Membership::leave(const std::string& roomId, int node, Road road, int reason, Outbox* out) {
  // A member's own leave told the room itself; a closed room has nobody left to tell.
  const bool tell = road != Road::kLeave && road != Road::kServerClose && road != Road::kRemoved;
  return depart(roomId, node, road, reason, tell, out);
}

// The one place where a member is taken out of a room. The road decides what its connection gets;
// tell decides whether the others hear of it.
bool Membership::depart(const std::string& roomId, int node, Road road, int reason, bool tell, Outbox* out) {
  RoomState* r = room(roomId);
  Member* found = r ? r->member(node) : nullptr;
  if (!found) return false;
  // Copied because the erase below destroys the member, and its connection and user id are needed
  // after it.
  const Member m = *found;
  // Erased before the broadcast, so the one who leaves is not among those told of it.
  r->members().erase(node);
  // Room and node are the pair that the media relay's release takes to end a node's connections.
  out->releases.push_back({roomId, node});
  if (m.connId != 0) {
    unseat(m.connId);
    switch (road) {
      case Road::kServerKick:
      case Road::kDuplicate:
        out->sends.push_back({m.connId, userMsgPacket(node, room_pdu::server_kickoff, reason, node)});
        out->closes.push_back(m.connId);
        break;
      case Road::kKick:  // told by kick()
      case Road::kServerClose:  // told by closeRoom()
        out->closes.push_back(m.connId);
        break;
      case Road::kLeave:
        // It keeps its connection, which may join again.
        out->unseated.push_back(m.connId);
        break;
      default:
        // A switch goes on in the other room.
        break;
    }
  }
  if (tell) broadcast(*r, userMsgPacket(node, room_pdu::leave, 0, 0), out);
  out->logs.push_back(logLine("left", {{"room", roomId},
                                       {"node", num(node)},
                                       {"user", m.userId},
                                       {"road", roadName(road)},
                                       {"reason", num(reason)}}));
  out->changed = true;
  // Must stay last: it may free the room r points to.
  forgetIfEmpty(roomId);
  return true;
}

bool Membership::serverKick(int connId, int reason, Outbox* out) {
  auto seat = seats_.find(connId);
  if (seat == seats_.end()) return false;
  // Copied, since depart erases the seat while it still uses the room id.
  const Seat s = seat->second;
  return leave(s.room, s.node, Road::kServerKick, reason, out);
}

void Membership::closeRoom(const std::string& roomId, Outbox* out) {
  RoomState* r = room(roomId);
  if (!r) return;
  room_pdu::CloseRoomMsg msg;
  msg.set_room_id(roomId);
  // The nodes are collected first because leave erases from the map being walked, and the last one
  // frees the room. All members are sent the close before the first is taken out.
  std::vector<int> nodes;
  for (auto& e : r->members()) {
    nodes.push_back(e.first);
    if (e.second.connId != 0)
      out->sends.push_back(
          {e.second.connId, makePacket(room_pdu::CLOSE_ROOM_MSG, msg.SerializePartialAsString(), 0, e.first)});
  }
  for (int node : nodes) leave(roomId, node, Road::kServerClose, 0, out);
}

// Handles one packet of a connection in steps: the seat, the sender, the types acted on here, then
// the general refusal, the room's own state and the relaying. kConsumed means the packet ended
// here and was not passed on, which includes a kick that kick() then turned down.
Membership::Relay Membership::packet(int connId, const room_pdu::Packet& p, Outbox* out) {
  auto seat = seats_.find(connId);
  if (seat == seats_.end()) return Relay::kNotSeated;
  const Seat s = seat->second;
  // The sender must give its own node as src, since the others see the packet as it came. A
  // mismatch is counted but neither logged nor relayed.
  if (p.src() != s.node) {
    ++spoofed_;
    return Relay::kSpoofed;
  }
  RoomState* r = room(s.room);
  Member* m = r ? r->member(s.node) : nullptr;
  if (!m) return Relay::kNotSeated;
  switch (p.type()) {
    case room_pdu::PING:
    case room_pdu::PONG:
      return Relay::kConsumed;  // the connection is alive; the server keeps its time
    case room_pdu::USER_MSG: {
      room_pdu::UserMsg msg;
      if (!msg.ParsePartialFromString(p.body()) || !msg.has_node_id() || !msg.has_opt()) {
        logDrop(s.room, *m, p, "malformed", out);
        return Relay::kDropped;
      }
      if (msg.node_id() == s.node && (msg.opt() == room_pdu::leave || msg.opt() == room_pdu::kickoff)) {
        // Its own leave (or the acknowledgement of a kick) tells the room.
        relayTo(*r, s.node, p, out);
        // Comes after the relaying because it erases the sender and may free the room r refers to.
        leave(s.room, s.node, Road::kLeave, 0, out);
        return Relay::kRelayed;
      }
      logDrop(s.room, *m, p, "a user message naming node " + num(msg.node_id()), out);
      return Relay::kDropped;
    }
    case room_pdu::USER_INDICTION: {
      // Only a kick, parsed whole, and acted on here: never relayed as it came.
      room_pdu::UserIndiction ind;
      room_pdu::UserMsg inner;
      std::string why;
      // ParseFromString also fails when a required field is missing, unlike the partial parse used
      // for announcements. The branches below stop at the first reason, so inner is parsed only
      // from an indication that is a user message.
      if (!ind.ParseFromString(p.body())) {
        why = "malformed";
      } else if (ind.type() != room_pdu::USER_MSG) {
        why = "an order of type " + num(ind.type());
      } else if (!inner.ParseFromString(ind.body())) {
        why = "malformed user message inside";
      } else if (inner.opt() != room_pdu::kickoff) {
        why = "an order other than a kick";
      }
      if (!why.empty()) {
        logDrop(s.room, *m, p, why, out);
        return Relay::kDropped;
      }
      kick(s, p, inner.reason(), out);
      return Relay::kConsumed;
    }
    default:
      break;
  }
  const std::string why = refusalOf(*r, *m, p);
  if (!why.empty()) {
    logDrop(s.room, *m, p, why, out);
    return Relay::kDropped;
  }
  // Stores what later joiners need before anyone is sent it. An update over the limits is not
  // relayed either, so the members do not learn of data the room did not keep.
  const RoomState::Update u = r->apply(*m, p, limits_);
  if (u == RoomState::Update::kOverLimit) {
    out->logs.push_back(logLine("limit-reached", {{"room", s.room},
                                                  {"node", num(s.node)},
                                                  {"what", "room or member data"},
                                                  {"type", num(p.type())}}));
    return Relay::kDropped;
  }
  if (u == RoomState::Update::kKept) out->changed = true;
  relayTo(*r, s.node, p, out);
  return Relay::kRelayed;
}

// There is no packet to show, so an empty one stands in and the log line has dst 0. It counts
// towards the member's logged drops like any other. A connection without a seat is passed over.
void Membership::unreadable(int connId, Outbox* out) {
  auto seat = seats_.find(connId);
  if (seat == seats_.end()) return;
  RoomState* r = room(seat->second.room);
  Member* m = r ? r->member(seat->second.node) : nullptr;
  if (m) logDrop(seat->second.room, *m, room_pdu::Packet(), "a frame that is not a whole packet", out);
}

namespace {

// Empty when the announcement names the sender's own node.
template <class Msg>
std::string ownNode(const room_pdu::Packet& p, int self) {
  Msg msg;
  // A partial parse lets messages with other fields missing through; the node id is asked for
  // separately because the comparison below needs it.
  if (!msg.ParsePartialFromString(p.body()) || !msg.has_node_id()) return "malformed";
  if (msg.node_id() != self) return "an announcement naming node " + num(msg.node_id());
  return std::string();
}

}  // namespace

// Returns why the packet is turned down, or an empty string when it may pass. It is a list of what
// is allowed: a type not named here falls to the default and is refused, so a new member message
// needs a case before it reaches anyone. It changes nothing; packet does the logging.
std::string Membership::refusalOf(const RoomState& r, const Member& m, const room_pdu::Packet& p) const {
  const int self = m.nodeId;
  switch (p.type()) {
    // Its own devices and user data.
    case room_pdu::ADD_WEBCAM_MSG: return ownNode<room_pdu::AddWebcamMsg>(p, self);
    case room_pdu::REMOVE_WEBCAM_MSG: return ownNode<room_pdu::RemoveWebcamMsg>(p, self);
    case room_pdu::UPDATE_WEBCAM_MSG: return ownNode<room_pdu::UpdateWebcamMsg>(p, self);
    case room_pdu::ADD_SPEAKER_MSG: return ownNode<room_pdu::AddSpeakerMsg>(p, self);
    case room_pdu::REMOVE_SPEAKER_MSG: return ownNode<room_pdu::RemoveSpeakerMsg>(p, self);
    case room_pdu::UPDATE_SPEAKER_MSG: return ownNode<room_pdu::UpdateSpeakerMsg>(p, self);
    case room_pdu::ADD_DESKTOP_MSG: return ownNode<room_pdu::AddDesktopMsg>(p, self);
    case room_pdu::UPDATE_DESKTOP_MSG: return ownNode<room_pdu::UpdateDesktopMsg>(p, self);
    case room_pdu::ADD_DOC_MSG: return ownNode<room_pdu::AddDocFileMsg>(p, self);
    case room_pdu::REMOVE_DOC_MSG: return ownNode<room_pdu::RemoveDocFileMsg>(p, self);
    case room_pdu::UPDATE_USER_DATA_MSG: return ownNode<room_pdu::UpdateUserDataMsg>(p, self);
    // Its own publications and subscriptions (between stream sessions).
    case room_pdu::PUB_ROOM_RESOURCE_MSG:
    case room_pdu::UNPUB_ROOM_RESOURCE_MSG: {
      // Comparing the owner keeps a member from publishing in another's name: node 5 sending owner
      // 7 is turned down as "a publication of node 7".
      room_pdu::PubRoomResourceMsg msg;  // the unpublish message has the same layout
      if (!msg.ParsePartialFromString(p.body()) || !msg.info().has_owner_id()) return "malformed";
      if (msg.info().owner_id() != self) return "a publication of node " + num(msg.info().owner_id());
      return std::string();
    }
    case room_pdu::SUB_ROOM_RESOURCE_MSG:
    case room_pdu::UNSUB_ROOM_RESOURCE_MSG: {
      room_pdu::SubRoomResourceMsg msg;  // the unsubscribe message has the same layout
      if (!msg.ParsePartialFromString(p.body()) || !msg.has_sub_node_id()) return "malformed";
      if (msg.sub_node_id() != self) return "a subscription of node " + num(msg.sub_node_id());
      return std::string();
    }
    case room_pdu::ROOM_DATA_INFO: {
      room_pdu::RoomDataInfo msg;
      return msg.ParsePartialFromString(p.body()) ? std::string() : "malformed";
    }
    // Orders to another member's camera or microphone: a host's or owner's.
    case room_pdu::VIDEO_INDICTION:
    case room_pdu::AUDIO_INDICTION: {
      room_pdu::ResourceIndiction msg;
      if (!msg.ParseFromString(p.body())) return "malformed";
      // An empty answer also means that the target exists, which the lookup below relies on when
      // it uses the pointer unchecked.
      const std::string why = orderRefusal(r, m, msg.operator_id(), p.dst());
      if (!why.empty()) return why;
      if (r.member(p.dst())->connId == 0) return "an order for no member present";
      if (msg.owner_id() != p.dst()) return "an order naming another owner";
      return std::string();
    }
    // What members say to each other; the server does not read it.
    case room_pdu::PUBLIC_TEXT_MSG:
    case room_pdu::PRIVATE_TEXT_MSG:
    case room_pdu::PUBLIC_DATA:
    case room_pdu::PRIVATE_DATA:
    case room_pdu::ANNOTATION_MSG:
      return std::string();
    // The server's own (member lists, room orders, answers) and whatever
    // members never send.
    default:
      return "a type members do not send";
  }
}

// The rules shared by kicks and device orders. An empty result guarantees that target is a member
// without a script; callers use the pointer without a check on the strength of it.
std::string Membership::orderRefusal(const RoomState& r, const Member& giver, int operatorId, int target) const {
  if (giver.role == Role::kAttendee) return "not host or owner";
  if (operatorId != giver.nodeId) return "operator is not the sender";
  // An order to oneself ends as "no such member", the same as one to a node that is not there.
  const Member* t = target != giver.nodeId ? r.member(target) : nullptr;
  if (!t || t->scripted) return "no such member";
  // A host does not remove the owner, nor open or close its devices.
  if (outranks(t->role, giver.role)) return "the target outranks the giver";
  return std::string();
}

void Membership::logDrop(const std::string& roomId, Member& m, const room_pdu::Packet& p, const std::string& why,
                         Outbox* out) {
  // Counted before the limit is tested. With a limit of 3, drops 1 and 2 are logged plainly, the
  // third says that it is the last, and the fourth on are counted in silence. This keeps one
  // member from filling the log.
  ++m.refusedPackets;
  if (m.refusedPackets > kLoggedDropsPerMember) return;
  std::string what = why;
  if (m.refusedPackets == kLoggedDropsPerMember) what += " (its further drops are not logged)";
  out->logs.push_back(logLine("dropped", {{"room", roomId},
                                          {"node", num(m.nodeId)},
                                          {"user", m.userId},
                                          {"type", num(p.type())},
                                          {"dst", num(p.dst())},
                                          {"what", what}}));
}

// Carries out a kick that packet has already parsed whole. The order matters: the target is sent
// the giver's packet, its credential is revoked and the log line written while the member still
// exists, and leave comes last. A credential that is not marked revocable is revoked together with
// the target's user id.
void Membership::kick(const Seat& by, const room_pdu::Packet& p, int reason, Outbox* out) {
  RoomState* r = room(by.room);
  const Member* kicker = r ? r->member(by.node) : nullptr;
  if (!kicker) return;
  room_pdu::UserIndiction ind;
  ind.ParsePartialFromString(p.body());
  const Member* target = r->member(p.dst());
  // Tested before target is used, as target is null when the order names nobody in the room.
  const std::string why = orderRefusal(*r, *kicker, ind.operator_id(), p.dst());
  if (!why.empty()) {
    out->logs.push_back(logLine("kick-dropped", {{"room", by.room},
                                                 {"by", num(by.node)},
                                                 {"user", kicker->userId},
                                                 {"target", num(p.dst())},
                                                 {"reason", why}}));
    return;
  }
  // Its client takes the kick of a member announced to it as host (every
  // host and owner is).
  if (target->connId != 0) out->sends.push_back({target->connId, p});
  // Its credential does not bring it back into this room, under any user id.
  r->revoke(target->credential, target->credentialRevocable ? std::string() : target->userId,
            target->credentialExpiresAt, limits_.revokedPerRoom);
  out->logs.push_back(logLine("kick", {{"room", by.room},
                                       {"by", num(by.node)},
                                       {"user", kicker->userId},
                                       {"target", num(target->nodeId)},
                                       {"target-user", target->userId},
                                       {"reason", num(reason)}}));
  // After this, target is gone. The kicker is still a member, so the room and the revocation in it
  // outlive the kick.
  leave(by.room, target->nodeId, Road::kKick, reason, out);
}

// Passes the packet on as it came, with its dst unchanged: 0 reaches everyone but the sender, any
// other value that one node. A member in its grace misses it, and nothing is stored for it here.
void Membership::relayTo(const RoomState& r, int from, const room_pdu::Packet& p, Outbox* out) const {
  for (auto& e : r.members()) {
    const Member& m = e.second;
    if (m.nodeId == from || m.connId == 0) continue;
    if (p.dst() != 0 && p.dst() != m.nodeId) continue;
    out->sends.push_back({m.connId, p});
  }
}

// Unlike relayTo it leaves nobody with a connection out, and it writes each receiver's own node
// into its copy as dst.
void Membership::broadcast(const RoomState& r, const room_pdu::Packet& p, Outbox* out) const {
  for (auto& e : r.members()) {
    if (e.second.connId == 0) continue;
    room_pdu::Packet each = p;
    each.set_dst(e.first);
    out->sends.push_back({e.second.connId, each});
  }
}

// ---- members without a connection

int Membership::addScripted(const std::string& roomId, Member m, Outbox* out) {
  // Makes the room when there is none, so a scripted member can be the first one in it.
  std::unique_ptr<RoomState>& slot = rooms_[roomId];
  if (!slot) slot = std::make_unique<RoomState>(roomId);
  m.nodeId = slot->takeNode();
  m.connId = 0;
  m.scripted = true;
  m.roomToken = newToken_();
  const int node = m.nodeId;
  // Stored before announce, which looks the member up by its node.
  slot->members()[node] = m;
  announce(roomId, node, out);
  out->changed = true;
  return node;
}

// Sends the member's present entry to every connection in the room. It works for any member, and
// returns false when there is none with that node.
bool Membership::announce(const std::string& roomId, int node, Outbox* out) {
  RoomState* r = room(roomId);
  const Member* m = r ? r->member(node) : nullptr;
  if (!m) return false;
  room_pdu::UserInfoMsg list;
  *list.add_user() = userInfoOf(*m);
  broadcast(*r, makePacket(room_pdu::USER_INFO_MSG, list.SerializePartialAsString(), 0, 0), out);
  return true;
}

bool Membership::updateScriptedUserData(const std::string& roomId, int node, const std::string& userData,
                                        Outbox* out) {
  RoomState* r = room(roomId);
  Member* m = r ? r->member(node) : nullptr;
  if (!m || !m->scripted) return false;
  m->userData = userData;
  room_pdu::UpdateUserDataMsg msg;
  msg.set_node_id(node);
  msg.set_user_data(userData);
  broadcast(*r, makePacket(room_pdu::UPDATE_USER_DATA_MSG, msg.SerializePartialAsString(), 0, 0), out);
  out->changed = true;
  return true;
}

// Calls depart directly because leave is silent for kRemoved; here the caller chooses whether the
// room hears of it.
bool Membership::removeScripted(const std::string& roomId, int node, bool withLeave, Outbox* out) {
  RoomState* r = room(roomId);
  const Member* m = r ? r->member(node) : nullptr;
  if (!m || !m->scripted) return false;
  return depart(roomId, node, Road::kRemoved, 0, withLeave, out);
}

// Returns how many connections the packet was queued for; scripted and dropped members are not
// counted. With toEach each copy names its receiver as dst, without it the dst stays as the caller
// set it.
int Membership::sendToRoom(const std::string& roomId, const room_pdu::Packet& packet, bool toEach, Outbox* out) {
  RoomState* r = room(roomId);
  if (!r) return 0;
  int n = 0;
  for (auto& e : r->members()) {
    if (e.second.connId == 0) continue;
    room_pdu::Packet p = packet;
    if (toEach) p.set_dst(e.first);
    out->sends.push_back({e.second.connId, p});
    ++n;
  }
  return n;
}

// ---- queries

bool Membership::seatOf(int connId, std::string* roomId, int* node) const {
  // Either output may be null when the caller does not need it; both are left untouched when the
  // connection has no seat.
  auto it = seats_.find(connId);
  if (it == seats_.end()) return false;
  if (roomId) *roomId = it->second.room;
  if (node) *node = it->second.node;
  return true;
}

// 0 for an unknown room or node, and also for a member in its grace or a scripted one.
int Membership::connectionOf(const std::string& roomId, int node) const {
  const RoomState* r = room(roomId);
  const Member* m = r ? r->member(node) : nullptr;
  return m ? m->connId : 0;
}

// Copies, so the result stays valid when the room changes or goes. Scripted members and those in
// their grace are included.
std::vector<Member> Membership::members(const std::string& roomId) const {
  std::vector<Member> out;
  if (const RoomState* r = room(roomId))
    for (auto& e : r->members()) out.push_back(e.second);
  return out;
}

// Counts members without a connection too, as the room limit in admit does.
size_t Membership::memberCount(const std::string& roomId) const {
  const RoomState* r = room(roomId);
  return r ? r->members().size() : 0;
}

// The members whose grace is still running; scripted ones have no connection either but are not
// waiting for one.
std::vector<int> Membership::droppedMembers(const std::string& roomId) const {
  std::vector<int> out;
  if (const RoomState* r = room(roomId))
    for (auto& e : r->members())
      if (e.second.connId == 0 && !e.second.scripted) out.push_back(e.first);
  return out;
}

std::map<std::string, std::string> Membership::roomData(const std::string& roomId) const {
  const RoomState* r = room(roomId);
  return r ? r->data() : std::map<std::string, std::string>();
}

std::string Membership::roomToken(const std::string& roomId, int node) const {
  const RoomState* r = room(roomId);
  const Member* m = r ? r->member(node) : nullptr;
  return m ? m->roomToken : std::string();
}

bool Membership::tokenMatches(const std::string& roomId, int node, const std::string& token) const {
  const RoomState* r = room(roomId);
  const Member* m = r ? r->member(node) : nullptr;
  // A member in its grace still matches, since only a new admission changes the token.
  return m && sameBytes(m->roomToken, token);
}

bool Membership::hasRoom(const std::string& roomId) const { return room(roomId) != nullptr; }

size_t Membership::roomCount() const { return rooms_.size(); }

}  // namespace zmtserver
