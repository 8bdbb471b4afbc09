#include "roomserver/roomserver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "roomserver/roomservercore.h"

namespace zmtserver {

namespace {

int countOfType(const std::vector<room_pdu::Packet>& list, int type) {
  int n = 0;
  for (auto& p : list)
    if (p.type() == type) ++n;
  return n;
}

// Admits every access token: the fixture's default.
class AnyToken : public Admission {
 public:
  AccessCheck check(const std::string&, const std::string&, const std::string&, int64_t) const override {
    AccessCheck c;
    c.userVouched = true;  // the test chose every user id
    c.revocable = false;   // members may share a token: a kick refuses only its user
    return c;
  }
};

}  // namespace

struct RoomServer::Impl : RoomServerHooks, MediaRelay::Hooks {
  // What the fixture keeps of one signalling connection.
  struct Record {
    bool open = true;
    int node = 0;  // of its latest admission; 0 after its own leave
    bool ignoreNext = false;
    std::vector<room_pdu::Packet> received;
    std::vector<room_pdu::Packet> sent;
  };

  // ---- hooks (server threads) ----

  void onAccepted(int connId) override {
    {
      std::lock_guard<std::mutex> g(mu);
      records[connId];
      ++changes;
    }
    cv.notify_all();
  }

  void onMediaConnection(int connId, int) override { forget(connId); }
  void onQueryConnection(int connId) override { forget(connId); }

  // A connection that turned out to be no signalling connection.
  void forget(int connId) {
    {
      std::lock_guard<std::mutex> g(mu);
      records.erase(connId);
      ++changes;
    }
    cv.notify_all();
  }

  void onReceived(int connId, const room_pdu::Packet& p) override {
    {
      std::lock_guard<std::mutex> g(mu);
      Record& r = records[connId];
      r.received.push_back(p);
      // Decided as it is recorded: a test that has seen the invitation and
      // then stops ignoring does not get that one answered.
      if (p.type() == room_pdu::INVITE_ROOM_REQ1) r.ignoreNext = ignoreInvites;
      if (p.type() == room_pdu::USER_MSG) {
        room_pdu::UserMsg msg;
        msg.ParsePartialFromString(p.body());
        if (msg.opt() == room_pdu::leave && msg.node_id() == r.node && p.src() == r.node) r.node = 0;
      }
      ++changes;
    }
    cv.notify_all();
  }

  void onSent(int connId, const room_pdu::Packet& p) override {
    {
      std::lock_guard<std::mutex> g(mu);
      Record& r = records[connId];
      r.sent.push_back(p);
      if (p.type() == room_pdu::INVITE_ROOM_REP1) {
        room_pdu::InviteRoomRep1 rep;
        rep.ParsePartialFromString(p.body());
        if (rep.result() == 0) r.node = rep.node_id();
      }
      ++changes;
    }
    cv.notify_all();
  }

  void onClosed(int connId) override {
    {
      std::lock_guard<std::mutex> g(mu);
      records[connId].open = false;
      ++changes;
    }
    cv.notify_all();
  }

  void onMediaClosed(int mediaConnId, const MediaRelay::Counters& last) override {
    {
      std::lock_guard<std::mutex> g(mu);
      closedMedia[mediaConnId] = last;
      ++changes;
    }
    cv.notify_all();
  }

  void onChanged() override {
    {
      std::lock_guard<std::mutex> g(mu);
      ++changes;
    }
    cv.notify_all();
  }

  InviteScript scriptInvite(int connId, const room_pdu::InviteRoomReq1& req) override {
    std::lock_guard<std::mutex> g(mu);
    InviteScript s;
    Record& r = records[connId];
    s.ignore = r.ignoreNext;
    r.ignoreNext = false;
    s.openRep = openRepResult;
    s.delayMs = inviteDelayMs;
    if (refuseCount > 0) {
      --refuseCount;
      s.refuse = refuseCode;
    } else if (!token.empty() && req.access_tocken() != token) {
      s.refuse = tokenCode;
    } else if (req.has_node_id() && rejoinRefusal != 0) {
      s.refuse = rejoinRefusal;
    }
    return s;
  }

  MediaRelay::Hooks* mediaHooks() override { return this; }

  // Under the relay's lock: only the script's own lock is taken.
  bool dropPublished(int node) override {
    std::lock_guard<std::mutex> g(scriptMu);
    auto it = mediaDrops.find(node);
    if (it == mediaDrops.end() || it->second <= 0) return false;
    if (--it->second == 0) mediaDrops.erase(it);
    return true;
  }

  int delayMs(int connId) override {
    std::lock_guard<std::mutex> g(scriptMu);
    auto it = mediaDelays.find(connId);
    return it == mediaDelays.end() ? 0 : it->second;
  }

  // ---- the fixture ----

  std::shared_ptr<RoomServerCore> server() const {
    std::lock_guard<std::mutex> g(mu);
    return core;
  }

  const std::vector<room_pdu::Packet>& recordLocked(int connId, std::vector<room_pdu::Packet> Record::*list) const {
    static const std::vector<room_pdu::Packet> none;
    auto it = records.find(connId);
    return it == records.end() ? none : it->second.*list;
  }

  void log(const std::string& line) {
    std::lock_guard<std::mutex> g(mu);
    logs.push_back(line);
  }

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::shared_ptr<RoomServerCore> core;
  RoomServerConfig config;
  std::string ticketSecret;
  std::map<std::string, std::pair<std::string, int>> passwords;
  std::map<std::string, std::pair<std::string, std::string>> hosts;
  int graceMs = -1;
  int nextConnId = 1;
  int lastPort = 0;

  // Scripts of invitations.
  std::string token;
  int tokenCode = 401;
  int refuseCount = 0;
  int refuseCode = 0;
  int inviteDelayMs = 0;
  bool ignoreInvites = false;
  int rejoinRefusal = 0;
  int openRepResult = -1;

  std::map<int, Record> records;
  std::map<int, MediaRelay::Counters> closedMedia;
  std::vector<std::string> logs;

  uint64_t changes = 0;  // counts the reports of the server

  std::mutex scriptMu;
  std::map<int, int> mediaDrops;   // node -> frames
  std::map<int, int> mediaDelays;  // media connection -> ms

  // Waits for a condition that asks the server itself: checked outside the
  // fixture's lock, again each time the server reports something.
  bool waitUntil(const std::function<bool()>& pred, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      uint64_t seen;
      {
        std::lock_guard<std::mutex> g(mu);
        seen = changes;
      }
      if (pred()) return true;
      std::unique_lock<std::mutex> lk(mu);
      if (!cv.wait_until(lk, deadline, [&] { return changes != seen; })) return pred();
    }
  }
};

RoomServer::RoomServer() : impl_(std::make_shared<Impl>()) {
  RoomServerConfig& c = impl_->config;
  c.graceMs = -1;
  c.admissionTimeoutMs = 0;
  c.maxConnections = 100000;
  c.mediaThreads = 2;
}

RoomServer::~RoomServer() { stop(); }

int RoomServer::start(int port) {
  std::shared_ptr<RoomServerCore> core;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    if (impl_->core) return impl_->lastPort;
    RoomServerConfig config = impl_->config;
    config.port = port;
    config.graceMs = impl_->graceMs;
    config.firstConnId = impl_->nextConnId;
    std::shared_ptr<const Admission> admission;
    if (impl_->ticketSecret.empty()) {
      admission = std::make_shared<AnyToken>();
    } else {
      admission = std::make_shared<TicketAdmission>(impl_->ticketSecret);
    }
    Impl* impl = impl_.get();
    core = std::make_shared<RoomServerCore>(config, admission, impl, [impl](const std::string& line) { impl->log(line); });
    for (auto& e : impl_->passwords) core->setRoomPassword(e.first, e.second.first, e.second.second);
    for (auto& e : impl_->hosts) core->setRoomHosts(e.first, e.second.first, e.second.second);
  }
  const int bound = core->start();
  if (bound == 0) return 0;
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->core = core;
  impl_->lastPort = bound;
  return bound;
}

void RoomServer::stop() {
  std::shared_ptr<RoomServerCore> core = impl_->server();
  if (!core) return;
  core->stop();
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->core.reset();
  for (auto& e : impl_->records) {
    e.second.open = false;
    impl_->nextConnId = std::max(impl_->nextConnId, e.first + 1);
  }
  // Connections that became media connections left no record: count past them too.
  impl_->nextConnId += 1000;
  ++impl_->changes;
  impl_->cv.notify_all();
}

int RoomServer::port() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->core ? impl_->lastPort : 0;
}

void RoomServer::setTicketSecret(const std::string& secret) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->ticketSecret = secret;
}

std::string RoomServer::issueTicket(const std::string& roomId, const std::string& userId, Role role,
                                    int ttlSeconds) const {
  std::string secret;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    secret = impl_->ticketSecret;
  }
  RoomTicket t;
  t.room = roomId;
  t.user = userId;
  t.role = role;
  t.expiresAt = unixSeconds() + ttlSeconds;
  return TicketKey(secret).issue(t);
}

void RoomServer::setAdmissionTimeout(int ms) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->config.admissionTimeoutMs = ms;
}

std::vector<std::string> RoomServer::logLines() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->logs;
}

void RoomServer::closeRoom(const std::string& roomId) {
  if (auto core = impl_->server()) core->closeRoom(roomId);
}

void RoomServer::setAccessToken(const std::string& token, int refusalCode) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->token = token;
  impl_->tokenCode = refusalCode;
}

void RoomServer::setRoomPassword(const std::string& roomId, const std::string& password, int refusalCode) {
  std::shared_ptr<RoomServerCore> core;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    if (password.empty()) {
      impl_->passwords.erase(roomId);
    } else {
      impl_->passwords[roomId] = {password, refusalCode};
    }
    core = impl_->core;
  }
  if (core) core->setRoomPassword(roomId, password, refusalCode);
}

void RoomServer::refuseNextInvites(int count, int code) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->refuseCount = count;
  impl_->refuseCode = code;
}

void RoomServer::setInviteDelay(int delayMs) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->inviteDelayMs = delayMs;
}

void RoomServer::setIgnoreInvites(bool ignore) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->ignoreInvites = ignore;
}

void RoomServer::setRejoinRefusal(int code) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->rejoinRefusal = code;
}

void RoomServer::setOpenRepBeforeInvite(int result) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->openRepResult = result;
}

void RoomServer::setRoomHosts(const std::string& roomId, const std::string& hostId, const std::string& ownerId) {
  std::shared_ptr<RoomServerCore> core;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->hosts[roomId] = {hostId, ownerId};
    core = impl_->core;
  }
  if (core) core->setRoomHosts(roomId, hostId, ownerId);
}

void RoomServer::setDropGrace(int graceMs) {
  std::shared_ptr<RoomServerCore> core;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->graceMs = graceMs;
    core = impl_->core;
  }
  if (core) core->setGraceMs(graceMs);
}

bool RoomServer::endGrace(const std::string& roomId, int nodeId) {
  auto core = impl_->server();
  return core && core->endGrace(roomId, nodeId);
}

std::vector<int> RoomServer::droppedMembers(const std::string& roomId) const {
  auto core = impl_->server();
  return core ? core->droppedMembers(roomId) : std::vector<int>();
}

int RoomServer::addScriptedMember(const std::string& roomId, const Member& m) {
  auto core = impl_->server();
  return core ? core->addDetachedMember(roomId, m) : 0;
}

bool RoomServer::announceMember(const std::string& roomId, int nodeId) {
  auto core = impl_->server();
  return core && core->announceMember(roomId, nodeId);
}

bool RoomServer::updateScriptedUserData(const std::string& roomId, int nodeId, const std::string& userData) {
  auto core = impl_->server();
  return core && core->updateDetachedUserData(roomId, nodeId, userData);
}

bool RoomServer::removeScriptedMember(const std::string& roomId, int nodeId, bool withLeave) {
  auto core = impl_->server();
  return core && core->removeDetachedMember(roomId, nodeId, withLeave);
}

int RoomServer::sendToRoom(const std::string& roomId, const room_pdu::Packet& packet) {
  auto core = impl_->server();
  return core ? core->sendToRoom(roomId, packet, false) : 0;
}

bool RoomServer::sendPacket(int connId, const room_pdu::Packet& packet) {
  auto core = impl_->server();
  return core && core->send(connId, packet);
}

bool RoomServer::sendPacket(int connId, room_pdu::RoomPduType type, const std::string& body, int src, int dst) {
  const int to = dst >= 0 ? dst : nodeOf(connId);
  return sendPacket(connId, makePacket(type, body, src, to));
}

bool RoomServer::sendRaw(int connId, const std::string& bytes) {
  auto core = impl_->server();
  return core && core->sendRaw(connId, bytes);
}

bool RoomServer::sendRejoin(int connId) {
  auto core = impl_->server();
  room_pdu::RejoinRoomMsg msg;
  msg.set_room_id(core ? core->roomOf(connId) : std::string());
  return sendPacket(connId, room_pdu::REJOIN_ROOM_MSG, msg.SerializePartialAsString());
}

bool RoomServer::sendCloseRoom(int connId, const std::string& roomId) {
  room_pdu::CloseRoomMsg msg;
  msg.set_room_id(roomId);
  return sendPacket(connId, room_pdu::CLOSE_ROOM_MSG, msg.SerializePartialAsString());
}

bool RoomServer::sendKick(int connId, int reason) {
  auto core = impl_->server();
  if (!core || !core->isOpen(connId)) return false;
  if (core->serverKick(connId, reason)) return true;
  // Not admitted: the kick-out goes out all the same.
  room_pdu::UserMsg msg;
  msg.set_node_id(0);
  msg.set_opt(room_pdu::server_kickoff);
  msg.set_reason(reason);
  return sendPacket(connId, room_pdu::USER_MSG, msg.SerializePartialAsString());
}

bool RoomServer::sendOpenRep(int connId, int result) {
  room_pdu::OpenRep msg;
  msg.set_id(0);
  msg.set_result(result);
  msg.set_version("fixture");
  return sendPacket(connId, room_pdu::OPEN_REP, msg.SerializePartialAsString());
}

bool RoomServer::sendCandidate(int connId, const std::string& candidate, int mlineIndex, const std::string& mid) {
  room_pdu::CandidateMsg1 msg;
  msg.set_candidate(candidate);
  msg.set_sdp_mline_index(mlineIndex);
  msg.set_sdp_mid(mid);
  msg.set_room_tocken("roomtoken");
  return sendPacket(connId, room_pdu::CANDIDATE_MSG1, msg.SerializePartialAsString());
}

bool RoomServer::dropConnection(int connId) {
  auto core = impl_->server();
  return core && core->closeConnection(connId);
}

bool RoomServer::setMediaLimits(const MediaRelayLimits& limits) {
  std::lock_guard<std::mutex> g(impl_->mu);
  if (impl_->core) return false;
  impl_->config.media = limits;
  return true;
}

std::string RoomServer::roomToken(const std::string& roomId, int nodeId) const {
  auto core = impl_->server();
  return core ? core->roomToken(roomId, nodeId) : std::string();
}

std::vector<int> RoomServer::mediaConnections() const {
  auto core = impl_->server();
  return core ? core->mediaConnections() : std::vector<int>();
}

int RoomServer::mediaConnectionOf(const std::string& roomId, int nodeId) const {
  auto core = impl_->server();
  return core ? core->mediaConnectionOf(roomId, nodeId) : 0;
}

int RoomServer::mediaThreadOf(int mediaConnId) const {
  auto core = impl_->server();
  return core ? core->mediaThreadOf(mediaConnId) : -1;
}

MediaRelay::Counters RoomServer::mediaCounters(int mediaConnId) const {
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->closedMedia.find(mediaConnId);
    if (it != impl_->closedMedia.end()) return it->second;
  }
  auto core = impl_->server();
  return core ? core->mediaCounters(mediaConnId) : MediaRelay::Counters();
}

MediaRelay::Totals RoomServer::mediaTotals() const {
  auto core = impl_->server();
  return core ? core->mediaTotals() : MediaRelay::Totals();
}

void RoomServer::scriptMediaDrops(int nodeId, int count) {
  std::lock_guard<std::mutex> g(impl_->scriptMu);
  if (count > 0) {
    impl_->mediaDrops[nodeId] = count;
  } else {
    impl_->mediaDrops.erase(nodeId);
  }
}

void RoomServer::scriptMediaDelay(int mediaConnId, int delayMs) {
  std::lock_guard<std::mutex> g(impl_->scriptMu);
  if (delayMs > 0) {
    impl_->mediaDelays[mediaConnId] = delayMs;
  } else {
    impl_->mediaDelays.erase(mediaConnId);
  }
}

bool RoomServer::dropMediaConnection(int mediaConnId) {
  auto core = impl_->server();
  return core && core->dropMediaConnection(mediaConnId);
}

std::vector<int> RoomServer::connections() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  std::vector<int> out;
  for (auto& e : impl_->records) out.push_back(e.first);
  return out;
}

int RoomServer::connectionCount() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return static_cast<int>(impl_->records.size());
}

bool RoomServer::isOpen(int connId) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  auto it = impl_->records.find(connId);
  return it != impl_->records.end() && it->second.open;
}

std::vector<room_pdu::Packet> RoomServer::packets(int connId) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->recordLocked(connId, &Impl::Record::received);
}

std::vector<room_pdu::Packet> RoomServer::packetsOfType(int connId, int type) const {
  std::vector<room_pdu::Packet> out;
  for (auto& p : packets(connId))
    if (p.type() == type) out.push_back(p);
  return out;
}

std::vector<room_pdu::Packet> RoomServer::sentTo(int connId) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->recordLocked(connId, &Impl::Record::sent);
}

int RoomServer::nodeOf(int connId) const {
  if (auto core = impl_->server()) {
    const int node = core->nodeOf(connId);
    if (node != 0) return node;
  }
  std::lock_guard<std::mutex> g(impl_->mu);
  auto it = impl_->records.find(connId);
  if (it == impl_->records.end()) return 0;
  // An open connection without a seat has none; a closed one keeps its last.
  return it->second.open ? 0 : it->second.node;
}

int RoomServer::connectionOf(const std::string& roomId, int nodeId) const {
  auto core = impl_->server();
  return core ? core->connectionOf(roomId, nodeId) : 0;
}

std::vector<RoomServer::Member> RoomServer::members(const std::string& roomId) const {
  auto core = impl_->server();
  return core ? core->members(roomId) : std::vector<Member>();
}

std::map<std::string, std::string> RoomServer::roomData(const std::string& roomId) const {
  auto core = impl_->server();
  return core ? core->roomData(roomId) : std::map<std::string, std::string>();
}

int RoomServer::spoofedDrops() const {
  auto core = impl_->server();
  return core ? core->spoofedDrops() : 0;
}

bool RoomServer::waitFor(const std::function<bool()>& pred, int timeoutMs) const {
  std::unique_lock<std::mutex> lk(impl_->mu);
  return impl_->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), pred);
}

bool RoomServer::waitForConnections(int count, int timeoutMs) const {
  Impl* impl = impl_.get();
  return waitFor([impl, count] { return static_cast<int>(impl->records.size()) >= count; }, timeoutMs);
}

bool RoomServer::waitForMediaConnections(int count, int timeoutMs) const {
  return impl_->waitUntil([this, count] { return static_cast<int>(mediaConnections().size()) >= count; }, timeoutMs);
}

bool RoomServer::waitForMediaClosed(int mediaConnId, int timeoutMs) const {
  return impl_->waitUntil(
      [this, mediaConnId] {
        const auto open = mediaConnections();
        return std::find(open.begin(), open.end(), mediaConnId) == open.end();
      },
      timeoutMs);
}

bool RoomServer::waitForPacket(int connId, int type, int count, int timeoutMs) const {
  Impl* impl = impl_.get();
  return waitFor(
      [impl, connId, type, count] {
        return countOfType(impl->recordLocked(connId, &Impl::Record::received), type) >= count;
      },
      timeoutMs);
}

bool RoomServer::waitForSentTo(int connId, int type, int count, int timeoutMs) const {
  Impl* impl = impl_.get();
  return waitFor(
      [impl, connId, type, count] { return countOfType(impl->recordLocked(connId, &Impl::Record::sent), type) >= count; },
      timeoutMs);
}

bool RoomServer::waitForClosed(int connId, int timeoutMs) const {
  Impl* impl = impl_.get();
  return waitFor(
      [impl, connId] {
        auto it = impl->records.find(connId);
        return it != impl->records.end() && !it->second.open;
      },
      timeoutMs);
}

bool RoomServer::waitForMembers(const std::string& roomId, int count, int timeoutMs) const {
  return impl_->waitUntil([this, roomId, count] { return static_cast<int>(members(roomId).size()) == count; },
                         timeoutMs);
}

}  // namespace zmtserver
