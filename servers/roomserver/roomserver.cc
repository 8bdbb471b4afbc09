#include "roomserver/roomserver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <asio.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "zmtbase/mediaframe.h"

namespace zmtserver {

namespace {

using asio::ip::tcp;
namespace mf = rtcbase::mediaframe;

// How long a closed media connection still takes (and drops) what its peer
// sends, so that its last frames are not lost to a reset.
constexpr int kMediaLingerMs = 2000;

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// 128 random bits in hexadecimal; empty when the generator fails.
std::string newRoomToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

std::string frameOf(const std::string& body) {
  std::string out(4, '\0');
  uint32_t n = static_cast<uint32_t>(body.size());
  out[0] = static_cast<char>((n >> 24) & 0xFF);
  out[1] = static_cast<char>((n >> 16) & 0xFF);
  out[2] = static_cast<char>((n >> 8) & 0xFF);
  out[3] = static_cast<char>(n & 0xFF);
  return out + body;
}

room_pdu::Packet makePacket(room_pdu::RoomPduType type, const std::string& body, int src, int dst) {
  room_pdu::Packet p;
  p.set_type(type);
  p.set_priority(0);
  p.set_src(src);
  p.set_dst(dst);
  p.set_body(body);
  return p;
}

// The body of a packet read as Msg (fields the parse missed keep their defaults).
template <class Msg>
Msg bodyOf(const room_pdu::Packet& p) {
  Msg msg;
  msg.ParsePartialFromString(p.body());
  return msg;
}

int countOfType(const std::vector<room_pdu::Packet>& list, int type) {
  int n = 0;
  for (auto& p : list)
    if (p.type() == type) ++n;
  return n;
}

template <class T>
void eraseById(std::vector<T>& list, const std::string& id) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](const T& d) { return d.id() == id; }), list.end());
}

template <class T>
void putById(std::vector<T>& list, const T& item) {
  for (auto& d : list) {
    if (d.id() == item.id()) {
      d = item;
      return;
    }
  }
  list.push_back(item);
}

}  // namespace

struct RoomServer::Impl : MediaRelay::Listener {
  struct Conn {
    int id = 0;
    tcp::socket socket;
    bool open = true;
    bool decided = false;  // its first four bytes were read
    std::string roomId;
    int node = 0;
    std::vector<room_pdu::Packet> received;
    std::vector<room_pdu::Packet> sent;
    std::deque<std::shared_ptr<std::string>> queue;
    bool writing = false;
    bool openRepSent = false;
    unsigned char header[4] = {0, 0, 0, 0};
    std::string body;
    explicit Conn(asio::io_context& io) : socket(io) {}
  };

  // A media connection; touched on the server thread only.
  struct MediaConn {
    int id = 0;  // the relay's
    tcp::socket socket;
    asio::steady_timer timer;  // delayed frames; after closing, the linger limit
    std::vector<uint8_t> buffer = std::vector<uint8_t>(64 * 1024);
    std::string out;  // the frame being written
    bool reading = false;
    bool writing = false;
    bool closing = false;  // closes once nothing more is due
    bool closed = false;   // the relay has forgotten it; the socket lingers
    MediaConn(tcp::socket s, asio::io_context& io) : socket(std::move(s)), timer(io) {}
  };

  struct Room {
    int nextNode = 1;
    std::map<int, Member> members;
    std::map<std::string, std::string> data;
  };

  asio::io_context io;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  int port = 0;
  int nextConnId = 1;
  std::map<int, std::shared_ptr<Conn>> conns;
  std::map<std::string, Room> rooms;
  std::map<std::string, std::pair<std::string, int>> passwords;
  std::string token;
  int tokenCode = 401;
  int refuseCount = 0;
  int refuseCode = 0;
  int delayMs = 0;
  bool ignoreInvites = false;
  int rejoinRefusal = 0;
  int openRepResult = -1;
  int spoofed = 0;
  std::map<std::string, std::pair<std::string, std::string>> hosts;  // room -> host id, owner id
  int graceMs = -1;
  // Grace timers of dropped members, by room and node.
  std::map<std::pair<std::string, int>, std::shared_ptr<asio::steady_timer>> graces;
  // Room tokens given, by room and node.
  std::map<std::pair<std::string, int>, std::string> tokens;
  std::map<int, std::shared_ptr<MediaConn>> media;  // open media connections
  std::set<std::shared_ptr<MediaConn>> lingering;   // server thread only
  std::unique_ptr<MediaRelay> mediaRelay;
  bool started = false;

  Impl() { makeRelay(MediaRelayLimits()); }

  void makeRelay(const MediaRelayLimits& limits) {
    mediaRelay.reset(new MediaRelay([this](const std::string& room, int node,
                                      const std::string& given) { return tokenMatches(room, node, given); },
                               this, limits, steadyMs));
  }

  // Called by the relay under its lock: takes mu only.
  bool tokenMatches(const std::string& roomId, int node, const std::string& given) {
    std::lock_guard<std::mutex> g(mu);
    auto r = rooms.find(roomId);
    if (r == rooms.end() || r->second.members.count(node) == 0) return false;
    auto t = tokens.find({roomId, node});
    if (t == tokens.end() || t->second.empty() || t->second.size() != given.size()) return false;
    return CRYPTO_memcmp(t->second.data(), given.data(), given.size()) == 0;
  }

  // The member is gone from the room: its token goes, and its media connection
  // closes. Not under mu.
  void forgetMember(const std::string& roomId, int node) {
    {
      std::lock_guard<std::mutex> g(mu);
      tokens.erase({roomId, node});
    }
    mediaRelay->release(roomId, node);
  }

  // ---- media connections (server thread) ----

  template <class F>
  void onServerThread(F f) {
    if (io.get_executor().running_in_this_thread()) {
      f();
    } else {
      asio::post(io, std::move(f));
    }
  }

  std::shared_ptr<MediaConn> mediaById(int id) {
    std::lock_guard<std::mutex> g(mu);
    auto it = media.find(id);
    return it == media.end() ? nullptr : it->second;
  }

  void onOutbound(int id) override {
    onServerThread([this, id] {
      if (auto mc = mediaById(id)) pump(mc);
    });
  }

  void onClose(int id) override {
    onServerThread([this, id] {
      if (auto mc = mediaById(id)) {
        mc->closing = true;
        pump(mc);
      }
    });
  }

  // The connection began with the media magic: it leaves the signalling ones.
  void becomeMedia(const std::shared_ptr<Conn>& c) {
    {
      std::lock_guard<std::mutex> g(mu);
      conns.erase(c->id);
      c->open = false;
    }
    auto mc = std::make_shared<MediaConn>(std::move(c->socket), io);
    mc->id = mediaRelay->addConnection();
    {
      std::lock_guard<std::mutex> g(mu);
      media[mc->id] = mc;
    }
    cv.notify_all();
    readMedia(mc);
  }

  void readMedia(const std::shared_ptr<MediaConn>& mc) {
    mc->reading = true;
    mc->socket.async_read_some(asio::buffer(mc->buffer), [this, mc](const asio::error_code& ec, size_t n) {
      mc->reading = false;
      if (mc->closed) {
        // Lingering: what still comes is dropped.
        if (ec) {
          closeSocket(mc);
        } else {
          readMedia(mc);
        }
        return;
      }
      if (ec) {
        closeMedia(mc, false);
        return;
      }
      if (mc->closing) return;
      if (!mediaRelay->receive(mc->id, mc->buffer.data(), n)) {
        mc->closing = true;
        pump(mc);
        return;
      }
      readMedia(mc);
    });
  }

  // One write in flight per connection; the next frame is taken once it is done.
  void pump(const std::shared_ptr<MediaConn>& mc) {
    if (mc->closed || mc->writing) return;
    std::string frame;
    if (mediaRelay->nextFrame(mc->id, &frame)) {
      mc->out = std::move(frame);
      mc->writing = true;
      asio::async_write(mc->socket, asio::buffer(mc->out), [this, mc](const asio::error_code& ec, size_t) {
        mc->writing = false;
        mc->out.clear();
        if (ec) {
          closeMedia(mc, false);
          return;
        }
        pump(mc);
      });
      return;
    }
    if (mc->closing) {
      closeMedia(mc, true);
      return;
    }
    const int64_t due = mediaRelay->nextDueMs(mc->id);
    if (due < 0) return;
    mc->timer.expires_after(std::chrono::milliseconds(std::max<int64_t>(1, due - steadyMs())));
    mc->timer.async_wait([this, mc](const asio::error_code& ec) {
      if (!ec) pump(mc);
    });
  }

  // The relay forgets the connection; with linger, the socket stays to take
  // what the peer still sends until it closes or the limit passes.
  void closeMedia(const std::shared_ptr<MediaConn>& mc, bool linger) {
    if (mc->closed) return;
    mc->closed = true;
    mediaRelay->removeConnection(mc->id);
    {
      std::lock_guard<std::mutex> g(mu);
      media.erase(mc->id);
    }
    cv.notify_all();
    mc->timer.cancel();
    if (!linger) {
      closeSocket(mc);
      return;
    }
    lingering.insert(mc);
    asio::error_code ignored;
    mc->socket.shutdown(tcp::socket::shutdown_send, ignored);
    mc->timer.expires_after(std::chrono::milliseconds(kMediaLingerMs));
    mc->timer.async_wait([this, mc](const asio::error_code& ec) {
      if (!ec) closeSocket(mc);
    });
    if (!mc->reading) readMedia(mc);
  }

  void closeSocket(const std::shared_ptr<MediaConn>& mc) {
    asio::error_code ignored;
    mc->timer.cancel();
    mc->socket.close(ignored);
    lingering.erase(mc);
  }

  // ---- server thread ----

  void accept() {
    auto conn = std::make_shared<Conn>(io);
    acceptor->async_accept(conn->socket, [this, conn](const asio::error_code& ec) {
      if (ec) return;  // acceptor closed
      asio::error_code ignored;
      conn->socket.set_option(tcp::no_delay(true), ignored);
      {
        std::lock_guard<std::mutex> g(mu);
        conn->id = nextConnId++;
        conns[conn->id] = conn;
      }
      cv.notify_all();
      readHeader(conn);
      accept();
    });
  }

  void readHeader(const std::shared_ptr<Conn>& c) {
    asio::async_read(c->socket, asio::buffer(c->header), [this, c](const asio::error_code& ec, size_t) {
      if (ec) {
        closeConn(c);
        return;
      }
      if (!c->decided) {
        c->decided = true;
        if (std::memcmp(c->header, mf::kMagic, mf::kMagicBytes) == 0) {
          becomeMedia(c);
          return;
        }
      }
      uint32_t n = (static_cast<uint32_t>(c->header[0]) << 24) | (static_cast<uint32_t>(c->header[1]) << 16) |
                   (static_cast<uint32_t>(c->header[2]) << 8) | static_cast<uint32_t>(c->header[3]);
      if (n > kMaxFrameBytes) {
        closeConn(c);
        return;
      }
      if (n == 0) {
        readHeader(c);
        return;
      }
      c->body.resize(n);
      asio::async_read(c->socket, asio::buffer(&c->body[0], n), [this, c](const asio::error_code& ec2, size_t) {
        if (ec2) {
          closeConn(c);
          return;
        }
        room_pdu::Packet p;
        p.ParsePartialFromString(c->body);
        bool ignored;
        {
          std::lock_guard<std::mutex> g(mu);
          c->received.push_back(p);
          // Decided as it is recorded: a test that has seen the invitation
          // and then stops ignoring does not get that one answered.
          ignored = p.type() == room_pdu::INVITE_ROOM_REQ1 && ignoreInvites;
        }
        cv.notify_all();
        if (!ignored) handle(c, p);
        if (c->open) readHeader(c);
      });
    });
  }

  // The connection no longer carries its member, which stays in the room
  // (a rejoin can take its node id again). True when the member was the
  // connection's. Under mu.
  bool leaveRoomLocked(Conn& c) {
    auto r = rooms.find(c.roomId);
    if (r == rooms.end()) return false;
    auto m = r->second.members.find(c.node);
    if (m == r->second.members.end() || m->second.connId != c.id) return false;
    m->second.connId = 0;
    return true;
  }

  void closeConn(const std::shared_ptr<Conn>& c) {
    bool dropped = false;
    {
      std::lock_guard<std::mutex> g(mu);
      if (!c->open) return;
      c->open = false;
      c->queue.clear();
      if (c->node != 0) dropped = leaveRoomLocked(*c);
    }
    asio::error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_both, ignored);
    c->socket.close(ignored);
    cv.notify_all();
    if (dropped) startGrace(c->roomId, c->node);
  }

  // ---- dropped members (server thread) ----

  void startGrace(const std::string& roomId, int node) {
    int ms;
    {
      std::lock_guard<std::mutex> g(mu);
      ms = graceMs;
    }
    if (ms < 0) return;
    auto timer = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(ms));
    {
      std::lock_guard<std::mutex> g(mu);
      graces[{roomId, node}] = timer;
    }
    timer->async_wait([this, roomId, node, timer](const asio::error_code& ec) {
      if (!ec) expireGrace(roomId, node, timer);
    });
  }

  // The member leaves unless it came back (or a later drop restarted its grace).
  void expireGrace(const std::string& roomId, int node, const std::shared_ptr<asio::steady_timer>& timer) {
    {
      std::lock_guard<std::mutex> g(mu);
      auto it = graces.find({roomId, node});
      if (it == graces.end() || it->second != timer) return;
      graces.erase(it);
      Room& room = rooms[roomId];
      auto m = room.members.find(node);
      if (m == room.members.end() || m->second.connId != 0 || m->second.scripted) return;
      room.members.erase(m);
    }
    cv.notify_all();
    forgetMember(roomId, node);
    sendLeave(roomId, node);
  }

  // ---- sends from src 0 to a room (any thread; the writes run on the server thread) ----

  static room_pdu::Packet leavePacket(int node) {
    room_pdu::UserMsg msg;
    msg.set_node_id(node);
    msg.set_opt(room_pdu::leave);
    msg.set_reason(0);
    msg.set_opt_node_id(node);
    return makePacket(room_pdu::USER_MSG, msg.SerializePartialAsString(), 0, 0);
  }

  void sendLeave(const std::string& roomId, int node) { broadcast(roomId, leavePacket(node), true); }

  // Sends packet to every connected member of the room; with toEach, dst is
  // set to each receiver's node. The number of receivers.
  int broadcast(const std::string& roomId, const room_pdu::Packet& packet, bool toEach) {
    std::vector<std::shared_ptr<Conn>> targets;
    {
      std::lock_guard<std::mutex> g(mu);
      auto r = rooms.find(roomId);
      if (r == rooms.end()) return 0;
      for (auto& e : r->second.members) {
        if (e.second.connId == 0) continue;
        auto c = conns.find(e.second.connId);
        if (c != conns.end()) targets.push_back(c->second);
      }
    }
    asio::post(io, [this, targets, packet, toEach] {
      for (auto& t : targets) {
        room_pdu::Packet p = packet;
        if (toEach) p.set_dst(t->node);
        sendTo(t, p);
      }
    });
    return static_cast<int>(targets.size());
  }

  void announce(const std::string& roomId, const Member& m) {
    room_pdu::UserInfoMsg list;
    *list.add_user() = userInfoOf(m);
    broadcast(roomId, makePacket(room_pdu::USER_INFO_MSG, list.SerializePartialAsString(), 0, 0), true);
  }

  void writeBytes(const std::shared_ptr<Conn>& c, std::string bytes) {
    if (!c->open) return;
    c->queue.push_back(std::make_shared<std::string>(std::move(bytes)));
    if (!c->writing) writeNext(c);
  }

  void writeNext(const std::shared_ptr<Conn>& c) {
    if (!c->open || c->queue.empty()) {
      c->writing = false;
      return;
    }
    c->writing = true;
    auto buf = c->queue.front();
    c->queue.pop_front();
    asio::async_write(c->socket, asio::buffer(*buf), [this, c, buf](const asio::error_code& ec, size_t) {
      if (ec) {
        closeConn(c);
        return;
      }
      writeNext(c);
    });
  }

  void sendTo(const std::shared_ptr<Conn>& c, const room_pdu::Packet& p) {
    if (!c->open) return;
    {
      std::lock_guard<std::mutex> g(mu);
      c->sent.push_back(p);
    }
    cv.notify_all();
    writeBytes(c, frameOf(p.SerializePartialAsString()));
  }

  std::shared_ptr<Conn> connOfNode(const std::string& roomId, int node) {
    std::lock_guard<std::mutex> g(mu);
    auto r = rooms.find(roomId);
    if (r == rooms.end()) return nullptr;
    auto m = r->second.members.find(node);
    if (m == r->second.members.end() || m->second.connId == 0) return nullptr;
    auto c = conns.find(m->second.connId);
    return c == conns.end() ? nullptr : c->second;
  }

  static room_pdu::UserInfo userInfoOf(const Member& m) {
    room_pdu::UserInfo u;
    u.set_user_id(m.userId);
    u.set_user_name(m.userName);
    u.set_role(room_pdu::attendee);
    u.set_privileges(0);
    u.set_status(room_pdu::online);
    u.set_node_id(m.nodeId);
    u.set_user_data(m.userData);
    for (auto& w : m.webcams) *u.add_webcams() = w;
    for (auto& s : m.speakers) *u.add_speakers() = s;
    for (auto& d : m.desktops) *u.add_desktops() = d;
    return u;
  }

  void handle(const std::shared_ptr<Conn>& c, const room_pdu::Packet& p) {
    if (p.type() == room_pdu::INVITE_ROOM_REQ1) {
      handleInvite(c, p);
      return;
    }
    std::string roomId;
    int node;
    {
      std::lock_guard<std::mutex> g(mu);
      roomId = c->roomId;
      node = c->node;
      if (node == 0) return;  // not admitted: nothing is relayed
      if (p.src() != node) {
        ++spoofed;
        return;
      }
    }
    bool leaves = keepState(roomId, node, p);
    relay(roomId, node, p);
    if (leaves) {
      {
        std::lock_guard<std::mutex> g(mu);
        rooms[roomId].members.erase(node);
        c->node = 0;
      }
      cv.notify_all();
      forgetMember(roomId, node);
    }
  }

  // Updates what the server keeps of a member or a room; true when the member leaves.
  bool keepState(const std::string& roomId, int node, const room_pdu::Packet& p) {
    std::lock_guard<std::mutex> g(mu);
    Room& room = rooms[roomId];
    auto it = room.members.find(node);
    if (it == room.members.end()) return false;
    Member& m = it->second;
    switch (p.type()) {
      case room_pdu::ADD_WEBCAM_MSG:
        putById(m.webcams, bodyOf<room_pdu::AddWebcamMsg>(p).webcam());
        break;
      case room_pdu::UPDATE_WEBCAM_MSG: {
        auto msg = bodyOf<room_pdu::UpdateWebcamMsg>(p);
        if (msg.node_id() == node) putById(m.webcams, msg.webcam());
        break;
      }
      case room_pdu::REMOVE_WEBCAM_MSG:
        eraseById(m.webcams, bodyOf<room_pdu::RemoveWebcamMsg>(p).resource_id());
        break;
      case room_pdu::ADD_SPEAKER_MSG:
        putById(m.speakers, bodyOf<room_pdu::AddSpeakerMsg>(p).speaker());
        break;
      case room_pdu::REMOVE_SPEAKER_MSG:
        eraseById(m.speakers, bodyOf<room_pdu::RemoveSpeakerMsg>(p).resource_id());
        break;
      case room_pdu::ADD_DESKTOP_MSG:
        putById(m.desktops, bodyOf<room_pdu::AddDesktopMsg>(p).desktop());
        break;
      case room_pdu::UPDATE_DESKTOP_MSG: {
        auto msg = bodyOf<room_pdu::UpdateDesktopMsg>(p);
        if (msg.node_id() == node) putById(m.desktops, msg.desktop());
        break;
      }
      case room_pdu::UPDATE_USER_DATA_MSG:
        m.userData = bodyOf<room_pdu::UpdateUserDataMsg>(p).user_data();
        break;
      case room_pdu::ROOM_DATA_INFO: {
        auto msg = bodyOf<room_pdu::RoomDataInfo>(p);
        for (auto& kv : msg.kvs()) room.data[kv.key()] = kv.value();
        break;
      }
      case room_pdu::USER_MSG: {
        auto msg = bodyOf<room_pdu::UserMsg>(p);
        // A leave, or the acknowledgement of a kick-out, of the sender itself.
        return msg.node_id() == node && (msg.opt() == room_pdu::leave || msg.opt() == room_pdu::kickoff);
      }
      default:
        break;
    }
    return false;
  }

  void relay(const std::string& roomId, int node, const room_pdu::Packet& p) {
    std::vector<std::shared_ptr<Conn>> targets;
    {
      std::lock_guard<std::mutex> g(mu);
      Room& room = rooms[roomId];
      for (auto& entry : room.members) {
        const Member& m = entry.second;
        if (m.nodeId == node || m.connId == 0) continue;
        if (p.dst() != 0 && p.dst() != m.nodeId) continue;
        auto c = conns.find(m.connId);
        if (c != conns.end()) targets.push_back(c->second);
      }
    }
    for (auto& t : targets) sendTo(t, p);
  }

  void handleInvite(const std::shared_ptr<Conn>& c, const room_pdu::Packet& p) {
    auto req = bodyOf<room_pdu::InviteRoomReq1>(p);
    int delay;
    int openRep;
    {
      std::lock_guard<std::mutex> g(mu);
      delay = delayMs;
      openRep = openRepResult;
    }
    // Once per connection: the room answers every OPEN_REP with another invitation.
    if (openRep >= 0 && !c->openRepSent) {
      c->openRepSent = true;
      room_pdu::OpenRep rep;
      rep.set_id(0);
      rep.set_result(openRep);
      rep.set_version("fixture");
      sendTo(c, makePacket(room_pdu::OPEN_REP, rep.SerializePartialAsString(), 0, 0));
    }
    if (delay <= 0) {
      answerInvite(c, req);
      return;
    }
    auto timer = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(delay));
    timer->async_wait([this, c, req, timer](const asio::error_code& ec) {
      if (!ec) answerInvite(c, req);
    });
  }

  void answerInvite(const std::shared_ptr<Conn>& c, const room_pdu::InviteRoomReq1& req) {
    if (!c->open) return;
    int code = 0;
    int node = 0;
    const std::string& roomId = req.room_id();
    Member joiner;
    std::vector<Member> others;
    std::map<std::string, std::string> data;
    std::string hostId;
    std::string ownerId;
    std::string roomToken;
    {
      std::lock_guard<std::mutex> g(mu);
      auto pw = passwords.find(roomId);
      if (refuseCount > 0) {
        --refuseCount;
        code = refuseCode;
      } else if (!token.empty() && req.access_tocken() != token) {
        code = tokenCode;
      } else if (pw != passwords.end() && req.password() != pw->second.first) {
        code = pw->second.second;
      } else if (req.has_node_id() && rejoinRefusal != 0) {
        code = rejoinRefusal;
      }
      if (code == 0) {
        Room& room = rooms[roomId];
        auto known = req.has_node_id() ? room.members.find(req.node_id()) : room.members.end();
        if (c->node != 0 && c->roomId == roomId) {
          node = c->node;  // a second invitation on the same connection
        } else if (known != room.members.end() && known->second.userId == req.user_id()) {
          node = req.node_id();  // a rejoin keeps its node id; another user's node is not taken over
        } else {
          node = room.nextNode++;
        }
        if (c->node != 0 && c->roomId != roomId) leaveRoomLocked(*c);
        Member& m = room.members[node];
        if (m.connId != 0 && m.connId != c->id) {
          auto old = conns.find(m.connId);
          if (old != conns.end()) old->second->node = 0;  // the old connection no longer speaks for it
        }
        m.nodeId = node;
        m.connId = c->id;
        m.userId = req.user_id();
        m.userName = req.user_name();
        m.userData = req.user_data();
        c->roomId = roomId;
        c->node = node;
        roomToken = newRoomToken();
        tokens[{roomId, node}] = roomToken;
        joiner = m;
        for (auto& e : room.members)
          if (e.first != node && (e.second.connId != 0 || e.second.scripted)) others.push_back(e.second);
        data = room.data;
        auto h = hosts.find(roomId);
        if (h != hosts.end()) {
          hostId = h->second.first;
          ownerId = h->second.second;
        }
      }
    }
    room_pdu::InviteRoomRep1 rep;
    rep.set_id(req.id());
    rep.set_result(code);
    if (code != 0) {
      rep.set_description("refused");
      sendTo(c, makePacket(room_pdu::INVITE_ROOM_REP1, rep.SerializePartialAsString(), 0, 0));
      return;
    }
    rep.set_room_tocken(roomToken);
    room_pdu::RoomInfo1* info = rep.mutable_room_info();
    info->set_room_id(roomId);
    info->set_topic(roomId);
    info->set_room_mode(room_pdu::free);
    if (!hostId.empty()) info->set_host_id(hostId);
    if (!ownerId.empty()) info->set_owner_id(ownerId);
    info->set_room_status(room_pdu::open_room);
    rep.set_finger_print("fixture-fingerprint");
    rep.set_node_id(node);
    rep.set_ice_ufrag("ufrag" + std::to_string(node));
    rep.set_ice_pwd("pwd" + std::to_string(node));
    sendTo(c, makePacket(room_pdu::INVITE_ROOM_REP1, rep.SerializePartialAsString(), 0, node));

    room_pdu::UserInfoMsg list;
    for (auto& o : others) *list.add_user() = userInfoOf(o);
    sendTo(c, makePacket(room_pdu::USER_INFO_MSG, list.SerializePartialAsString(), 0, node));
    if (!data.empty()) {
      room_pdu::RoomDataInfo rd;
      rd.set_room_id(roomId);
      for (auto& kv : data) {
        auto* e = rd.add_kvs();
        e->set_key(kv.first);
        e->set_value(kv.second);
      }
      sendTo(c, makePacket(room_pdu::ROOM_DATA_INFO, rd.SerializePartialAsString(), 0, node));
    }
    room_pdu::UserInfoMsg newcomer;
    *newcomer.add_user() = userInfoOf(joiner);
    std::string body = newcomer.SerializePartialAsString();
    for (auto& o : others) {
      if (o.connId == 0) continue;  // a scripted member
      std::shared_ptr<Conn> oc;
      {
        std::lock_guard<std::mutex> g(mu);
        auto it = conns.find(o.connId);
        if (it != conns.end()) oc = it->second;
      }
      if (oc) sendTo(oc, makePacket(room_pdu::USER_INFO_MSG, body, 0, o.nodeId));
    }
  }

  // ---- any thread ----

  // One of the connection's records (empty for an unknown one). Under mu.
  const std::vector<room_pdu::Packet>& recordLocked(int connId, std::vector<room_pdu::Packet> Conn::*record) const {
    static const std::vector<room_pdu::Packet> none;
    auto it = conns.find(connId);
    return it == conns.end() ? none : (*it->second).*record;
  }

  std::shared_ptr<Conn> find(int connId) const {
    std::lock_guard<std::mutex> g(mu);
    auto it = conns.find(connId);
    if (it == conns.end() || !it->second->open) return nullptr;
    return it->second;
  }

  template <class F>
  bool onConn(int connId, F f) {
    auto c = find(connId);
    if (!c) return false;
    asio::post(io, [c, f] {
      if (c->open) f(c);
    });
    return true;
  }
};

RoomServer::RoomServer() : impl_(std::make_shared<Impl>()) {}

RoomServer::~RoomServer() { stop(); }

int RoomServer::start(int port) {
  if (impl_->thread.joinable()) return impl_->port;
  try {
    impl_->acceptor.reset(new tcp::acceptor(impl_->io));
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    impl_->acceptor->open(ep.protocol());
    impl_->acceptor->set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor->bind(ep);
    impl_->acceptor->listen();
    impl_->port = impl_->acceptor->local_endpoint().port();
  } catch (const std::exception&) {
    impl_->acceptor.reset();
    return 0;
  }
  impl_->started = true;
  impl_->work.reset(new asio::executor_work_guard<asio::io_context::executor_type>(impl_->io.get_executor()));
  impl_->accept();
  Impl* impl = impl_.get();
  impl_->thread = std::thread([impl] { impl->io.run(); });
  return impl_->port;
}

void RoomServer::stop() {
  if (!impl_->thread.joinable()) return;
  Impl* impl = impl_.get();
  asio::post(impl->io, [impl] {
    asio::error_code ignored;
    if (impl->acceptor) impl->acceptor->close(ignored);
    std::vector<std::shared_ptr<Impl::Conn>> all;
    {
      std::lock_guard<std::mutex> g(impl->mu);
      for (auto& e : impl->conns) all.push_back(e.second);
    }
    for (auto& c : all) impl->closeConn(c);
    std::vector<std::shared_ptr<Impl::MediaConn>> media;
    {
      std::lock_guard<std::mutex> g(impl->mu);
      for (auto& e : impl->media) media.push_back(e.second);
    }
    for (auto& mc : media) impl->closeMedia(mc, false);
    auto lingering = impl->lingering;
    for (auto& mc : lingering) impl->closeSocket(mc);
    std::map<std::pair<std::string, int>, std::shared_ptr<asio::steady_timer>> graces;
    {
      std::lock_guard<std::mutex> g(impl->mu);
      graces.swap(impl->graces);
    }
    for (auto& e : graces) e.second->cancel();
    impl->work.reset();
  });
  impl_->thread.join();
}

int RoomServer::port() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->port;
}

void RoomServer::setAccessToken(const std::string& token, int refusalCode) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->token = token;
  impl_->tokenCode = refusalCode;
}

void RoomServer::setRoomPassword(const std::string& roomId, const std::string& password, int refusalCode) {
  std::lock_guard<std::mutex> g(impl_->mu);
  if (password.empty()) {
    impl_->passwords.erase(roomId);
  } else {
    impl_->passwords[roomId] = {password, refusalCode};
  }
}

void RoomServer::refuseNextInvites(int count, int code) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->refuseCount = count;
  impl_->refuseCode = code;
}

void RoomServer::setInviteDelay(int delayMs) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->delayMs = delayMs;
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
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->hosts[roomId] = {hostId, ownerId};
}

void RoomServer::setDropGrace(int graceMs) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->graceMs = graceMs;
}

bool RoomServer::endGrace(const std::string& roomId, int nodeId) {
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    if (impl_->graces.find({roomId, nodeId}) == impl_->graces.end()) return false;
  }
  Impl* impl = impl_.get();
  asio::post(impl->io, [impl, roomId, nodeId] {
    std::shared_ptr<asio::steady_timer> timer;
    {
      std::lock_guard<std::mutex> g(impl->mu);
      auto it = impl->graces.find({roomId, nodeId});
      if (it == impl->graces.end()) return;
      timer = it->second;
    }
    timer->cancel();
    impl->expireGrace(roomId, nodeId, timer);
  });
  return true;
}

std::vector<int> RoomServer::droppedMembers(const std::string& roomId) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  std::vector<int> out;
  auto r = impl_->rooms.find(roomId);
  if (r == impl_->rooms.end()) return out;
  for (auto& e : r->second.members)
    if (e.second.connId == 0 && !e.second.scripted) out.push_back(e.first);
  return out;
}

int RoomServer::addScriptedMember(const std::string& roomId, const Member& m) {
  Member added = m;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    Impl::Room& room = impl_->rooms[roomId];
    added.nodeId = room.nextNode++;
    added.connId = 0;
    added.scripted = true;
    room.members[added.nodeId] = added;
    impl_->tokens[{roomId, added.nodeId}] = newRoomToken();
  }
  impl_->cv.notify_all();
  impl_->announce(roomId, added);
  return added.nodeId;
}

bool RoomServer::announceMember(const std::string& roomId, int nodeId) {
  Member m;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto r = impl_->rooms.find(roomId);
    if (r == impl_->rooms.end()) return false;
    auto it = r->second.members.find(nodeId);
    if (it == r->second.members.end()) return false;
    m = it->second;
  }
  impl_->announce(roomId, m);
  return true;
}

bool RoomServer::updateScriptedUserData(const std::string& roomId, int nodeId, const std::string& userData) {
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto r = impl_->rooms.find(roomId);
    if (r == impl_->rooms.end()) return false;
    auto it = r->second.members.find(nodeId);
    if (it == r->second.members.end() || !it->second.scripted) return false;
    it->second.userData = userData;
  }
  room_pdu::UpdateUserDataMsg msg;
  msg.set_node_id(nodeId);
  msg.set_user_data(userData);
  impl_->broadcast(roomId, makePacket(room_pdu::UPDATE_USER_DATA_MSG, msg.SerializePartialAsString(), 0, 0), true);
  return true;
}

bool RoomServer::removeScriptedMember(const std::string& roomId, int nodeId, bool withLeave) {
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto r = impl_->rooms.find(roomId);
    if (r == impl_->rooms.end()) return false;
    auto it = r->second.members.find(nodeId);
    if (it == r->second.members.end() || !it->second.scripted) return false;
    r->second.members.erase(it);
  }
  impl_->cv.notify_all();
  impl_->forgetMember(roomId, nodeId);
  if (withLeave) impl_->sendLeave(roomId, nodeId);
  return true;
}

int RoomServer::sendToRoom(const std::string& roomId, const room_pdu::Packet& packet) {
  return impl_->broadcast(roomId, packet, false);
}

bool RoomServer::sendPacket(int connId, const room_pdu::Packet& packet) {
  Impl* impl = impl_.get();
  return impl_->onConn(connId, [impl, packet](const std::shared_ptr<Impl::Conn>& c) { impl->sendTo(c, packet); });
}

bool RoomServer::sendPacket(int connId, room_pdu::RoomPduType type, const std::string& body, int src, int dst) {
  int to = dst >= 0 ? dst : nodeOf(connId);
  return sendPacket(connId, makePacket(type, body, src, to));
}

bool RoomServer::sendRaw(int connId, const std::string& bytes) {
  Impl* impl = impl_.get();
  return impl_->onConn(connId, [impl, bytes](const std::shared_ptr<Impl::Conn>& c) { impl->writeBytes(c, bytes); });
}

bool RoomServer::sendRejoin(int connId) {
  room_pdu::RejoinRoomMsg msg;
  std::string roomId;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->conns.find(connId);
    if (it != impl_->conns.end()) roomId = it->second->roomId;
  }
  msg.set_room_id(roomId);
  return sendPacket(connId, room_pdu::REJOIN_ROOM_MSG, msg.SerializePartialAsString());
}

bool RoomServer::sendCloseRoom(int connId, const std::string& roomId) {
  room_pdu::CloseRoomMsg msg;
  msg.set_room_id(roomId);
  return sendPacket(connId, room_pdu::CLOSE_ROOM_MSG, msg.SerializePartialAsString());
}

bool RoomServer::sendKick(int connId, int reason) {
  std::string roomId;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->conns.find(connId);
    if (it != impl_->conns.end()) roomId = it->second->roomId;
  }
  const int node = nodeOf(connId);
  if (node != 0) impl_->forgetMember(roomId, node);
  room_pdu::UserMsg msg;
  msg.set_node_id(node);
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
  Impl* impl = impl_.get();
  return impl_->onConn(connId, [impl](const std::shared_ptr<Impl::Conn>& c) { impl->closeConn(c); });
}

bool RoomServer::setMediaLimits(const MediaRelayLimits& limits) {
  if (impl_->started) return false;
  impl_->makeRelay(limits);
  return true;
}

std::string RoomServer::roomToken(const std::string& roomId, int nodeId) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  auto it = impl_->tokens.find({roomId, nodeId});
  return it == impl_->tokens.end() ? std::string() : it->second;
}

std::vector<int> RoomServer::mediaConnections() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  std::vector<int> out;
  for (auto& e : impl_->media) out.push_back(e.first);
  return out;
}

int RoomServer::mediaConnectionOf(const std::string& roomId, int nodeId) const {
  return impl_->mediaRelay->connectionOf(roomId, nodeId);
}

MediaRelay::Counters RoomServer::mediaCounters(int mediaConnId) const { return impl_->mediaRelay->counters(mediaConnId); }

MediaRelay::Totals RoomServer::mediaTotals() const { return impl_->mediaRelay->totals(); }

void RoomServer::scriptMediaDrops(int nodeId, int count) { impl_->mediaRelay->scriptDrops(nodeId, count); }

void RoomServer::scriptMediaDelay(int mediaConnId, int delayMs) { impl_->mediaRelay->scriptDelay(mediaConnId, delayMs); }

bool RoomServer::dropMediaConnection(int mediaConnId) {
  if (!impl_->mediaById(mediaConnId)) return false;
  Impl* impl = impl_.get();
  asio::post(impl->io, [impl, mediaConnId] {
    if (auto mc = impl->mediaById(mediaConnId)) impl->closeMedia(mc, false);
  });
  return true;
}

std::vector<int> RoomServer::connections() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  std::vector<int> out;
  for (auto& e : impl_->conns) out.push_back(e.first);
  return out;
}

int RoomServer::connectionCount() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return static_cast<int>(impl_->conns.size());
}

bool RoomServer::isOpen(int connId) const { return impl_->find(connId) != nullptr; }

std::vector<room_pdu::Packet> RoomServer::packets(int connId) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->recordLocked(connId, &Impl::Conn::received);
}

std::vector<room_pdu::Packet> RoomServer::packetsOfType(int connId, int type) const {
  std::vector<room_pdu::Packet> out;
  for (auto& p : packets(connId))
    if (p.type() == type) out.push_back(p);
  return out;
}

std::vector<room_pdu::Packet> RoomServer::sentTo(int connId) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->recordLocked(connId, &Impl::Conn::sent);
}

int RoomServer::nodeOf(int connId) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  auto it = impl_->conns.find(connId);
  return it == impl_->conns.end() ? 0 : it->second->node;
}

int RoomServer::connectionOf(const std::string& roomId, int nodeId) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  auto r = impl_->rooms.find(roomId);
  if (r == impl_->rooms.end()) return 0;
  auto m = r->second.members.find(nodeId);
  return m == r->second.members.end() ? 0 : m->second.connId;
}

std::vector<RoomServer::Member> RoomServer::members(const std::string& roomId) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  std::vector<Member> out;
  auto r = impl_->rooms.find(roomId);
  if (r != impl_->rooms.end())
    for (auto& e : r->second.members) out.push_back(e.second);
  return out;
}

std::map<std::string, std::string> RoomServer::roomData(const std::string& roomId) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  auto r = impl_->rooms.find(roomId);
  return r == impl_->rooms.end() ? std::map<std::string, std::string>() : r->second.data;
}

int RoomServer::spoofedDrops() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->spoofed;
}

bool RoomServer::waitFor(const std::function<bool()>& pred, int timeoutMs) const {
  std::unique_lock<std::mutex> lk(impl_->mu);
  return impl_->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), pred);
}

bool RoomServer::waitForConnections(int count, int timeoutMs) const {
  Impl* impl = impl_.get();
  return waitFor([impl, count] { return static_cast<int>(impl->conns.size()) >= count; }, timeoutMs);
}

bool RoomServer::waitForMediaConnections(int count, int timeoutMs) const {
  Impl* impl = impl_.get();
  return waitFor([impl, count] { return static_cast<int>(impl->media.size()) >= count; }, timeoutMs);
}

bool RoomServer::waitForMediaClosed(int mediaConnId, int timeoutMs) const {
  Impl* impl = impl_.get();
  return waitFor([impl, mediaConnId] { return impl->media.count(mediaConnId) == 0; }, timeoutMs);
}

bool RoomServer::waitForPacket(int connId, int type, int count, int timeoutMs) const {
  Impl* impl = impl_.get();
  return waitFor(
      [impl, connId, type, count] { return countOfType(impl->recordLocked(connId, &Impl::Conn::received), type) >= count; },
      timeoutMs);
}

bool RoomServer::waitForSentTo(int connId, int type, int count, int timeoutMs) const {
  Impl* impl = impl_.get();
  return waitFor(
      [impl, connId, type, count] { return countOfType(impl->recordLocked(connId, &Impl::Conn::sent), type) >= count; },
      timeoutMs);
}

bool RoomServer::waitForClosed(int connId, int timeoutMs) const {
  Impl* impl = impl_.get();
  return waitFor(
      [impl, connId] {
        auto it = impl->conns.find(connId);
        return it != impl->conns.end() && !it->second->open;
      },
      timeoutMs);
}

bool RoomServer::waitForMembers(const std::string& roomId, int count, int timeoutMs) const {
  Impl* impl = impl_.get();
  return waitFor(
      [impl, roomId, count] {
        auto r = impl->rooms.find(roomId);
        int n = r == impl->rooms.end() ? 0 : static_cast<int>(r->second.members.size());
        return n == count;
      },
      timeoutMs);
}

}  // namespace zmtserver
