/*
 * Runs the room server's signalling on one asio thread: it accepts TCP connections, reads
 * length-prefixed packets and turns them into calls on Membership. Each such call is made under mu
 * and fills an Outbox, which carryOut then performs with the lock released: log lines, packets,
 * timers, closings. The first four bytes of a connection decide whether it stays here or its
 * socket moves to the media side or to the count queries. Sends, closings and member changes asked
 * for by other threads are posted to the signalling thread and waited for, while settings and
 * getters work from the calling thread. A server object starts once; stop closes everything on the
 * signalling thread, joins it and stops the media last.
 */
#include "roomserver/roomservercore.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <asio.hpp>

#include "common/countquery.h"
#include "common/listensocket.h"
#include "common/textfield.h"
#include "roomserver/countqueries.h"
#include "roomserver/mediaplumbing.h"
#include "zmtbase/mediaframe.h"

namespace zmtserver {

namespace {

using asio::ip::tcp;
namespace mf = rtcbase::mediaframe;

// 128 random bits in hexadecimal; empty when the generator fails.
std::string newRoomToken() { return randomHex(16); }

// The length goes first, high byte first, and does not count its own four bytes: a body of 300
// bytes gets the header 00 00 01 2C, which readHeader turns back into 300.
std::string frameOf(const std::string& body) {
  std::string out(4, '\0');
  const uint32_t n = static_cast<uint32_t>(body.size());
  out[0] = static_cast<char>((n >> 24) & 0xFF);
  out[1] = static_cast<char>((n >> 16) & 0xFF);
  out[2] = static_cast<char>((n >> 8) & 0xFF);
  out[3] = static_cast<char>(n & 0xFF);
  return out + body;
}

// CRYPTO_memcmp takes equally long wherever the texts differ, so the time of a refusal does not
// show how much of a password was right. The sizes must be compared first, because it reads
// a.size() bytes from both.
bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// Handlers capture self, so the Impl outlives any wait or transfer under way. mu is not recursive:
// conn, seated, armGrace, graceOver, dropConn and carryOut take it themselves and must be called
// without it.
struct RoomServerCore::Impl : std::enable_shared_from_this<Impl> {
  // One accepted connection until it closes or is handed over. The fields have no lock because the
  // signalling thread alone works on them; other threads look only at the conns map, under mu.
  struct Conn {
    Conn(asio::io_context& io, tcp::socket s) : socket(std::move(s)), timer(io), keepalive(io) {}
    int id = 0;
    tcp::socket socket;
    asio::steady_timer timer;  // the admission time, then the goodbye time of a closing connection
    asio::steady_timer keepalive;  // pings a silent member, and ends its connection when it stays silent
    std::chrono::steady_clock::time_point lastHeard;  // its last frame (or its admission)
    // Goes false once, when the connection is dropped or handed over. Handlers that were already
    // queued by then check it and do nothing.
    bool open = true;
    bool decided = false;   // its first four bytes were read
    bool closing = false;   // closes once its queue is written and the peer is done
    bool openRepSent = false;
    // Headers count too. Admission sets it back to 0, so a connection that loses its seat later
    // starts with a full allowance.
    size_t bytesBeforeAdmission = 0;
    unsigned char header[4] = {0, 0, 0, 0};
    std::string body;
    std::deque<std::string> pending;    // queued, not yet written
    std::vector<std::string> inflight;  // being written
    // Bytes of pending and inflight together; a frame's bytes leave the sum when its write
    // completes.
    size_t queued = 0;
    // At most one async_write may be under way on a socket, or the bytes of two frames could mix.
    bool writing = false;
  };

  // The serial arrives with the Outbox entry of a drop and goes back to the membership when the
  // time is over, so that the end of a grace names the drop it belongs to.
  struct GraceTimer {
    std::shared_ptr<asio::steady_timer> timer;
    uint64_t serial = 0;
  };

  // Members are initialised in the order of their declaration: config is filled before membership
  // reads config.rooms, and io exists before the timers and queries that use it. media stays empty
  // here; the constructor of RoomServerCore sets it.
  Impl(RoomServerConfig c, std::shared_ptr<const Admission> a, RoomServerHooks* h, Logger l)
      : config(std::move(c)),
        admission(std::move(a)),
        hooks(h),
        logger(std::move(l)),
        acceptRetry(io),
        membership(config.rooms, newRoomToken, unixSeconds),
        queries(io, admission,
                [this](const std::string& room) {
                  std::lock_guard<std::mutex> g(mu);
                  return membership.memberCount(room);
                },
                [this](const std::string& line) { log(line); }),
        graceMs(config.graceMs),
        nextConnId(config.firstConnId) {}

  void log(const std::string& line) {
    if (logger) logger(line);
  }

  // ---- the signalling thread ----

  bool onSignalThread() { return io.get_executor().running_in_this_thread(); }

  // Runs f on the signalling thread and waits for it; false when the server
  // does not run.
  bool runOnSignal(const std::function<void()>& f) {
    // The signalling thread must not wait for a task that only it can run, so a call from a hook
    // or handler runs f directly.
    if (onSignalThread()) {
      f();
      return true;
    }
    std::promise<void> done;
    {
      // stop clears running and posts its closing task under this same lock. A task posted here is
      // therefore queued ahead of that one and still runs, so the wait below ends. f and done can
      // be captured by reference because the caller stays until then.
      std::lock_guard<std::mutex> g(lifeMu);
      if (!running) return false;
      asio::post(io, [&f, &done] {
        f();
        done.set_value();
      });
    }
    done.get_future().wait();
    return true;
  }

  // Runs on the signalling thread without mu. A send can overflow a connection's queue and drop
  // it, which enters carryOut again with an Outbox of its own; that is why each step looks its
  // connection up afresh and skips one that is gone.
  void carryOut(Outbox& out) {
    for (const std::string& line : out.logs) log(line);
    // The media side is told before the packets go out, so no member reads of a change that the
    // relay has not yet been given.
    for (auto& r : out.releases) media->release(r.first, r.second);
    for (auto& s : out.sends) {
      if (auto c = conn(s.connId)) writePacket(c, s.packet);
    }
    // A timer armed while stopping would be missed by stop's cancelling and would hold up io.run,
    // and with it the join, until it expired.
    if (!stopping) {
      for (auto& g : out.graces) armGrace(g);
      for (int id : out.unseated)
        if (auto c = conn(id)) armAdmission(c);
    }
    for (int id : out.closes)
      if (auto c = conn(id)) closeAfterFlush(c);
    if (out.changed && hooks) hooks->onChanged();
  }

  // Null once the connection was dropped or handed over. The returned pointer keeps the Conn alive
  // after the lock is released, but not open.
  std::shared_ptr<Conn> conn(int id) const {
    std::lock_guard<std::mutex> g(mu);
    auto it = conns.find(id);
    return it == conns.end() ? nullptr : it->second;
  }

  bool seated(const Conn& c) const {
    std::lock_guard<std::mutex> g(mu);
    return membership.seatOf(c.id, nullptr, nullptr);
  }

  // One accept is outstanding at a time, and its handler starts the next. After an error the chain
  // goes on through the acceptRetry timer instead.
  void accept() {
    auto self = shared_from_this();
    acceptor->async_accept([self](const asio::error_code& ec, tcp::socket s) {
      if (ec) {
        // A closed acceptor ends the chain here; another accept or retry would keep the loop busy
        // during stop.
        if (ec == asio::error::operation_aborted || !self->acceptor->is_open()) return;
        // Out of descriptors or the like: try again in a moment, not in a loop.
        if (!self->acceptFailLogged) {
          self->log("limit-reached what=accept error=\"" + ec.message() + "\" limit=" +
                    std::to_string(self->config.maxConnections));
          self->acceptFailLogged = true;
        }
        self->acceptRetry.expires_after(std::chrono::milliseconds(100));
        self->acceptRetry.async_wait([self](const asio::error_code& e) {
          if (!e && self->acceptor->is_open()) self->accept();
        });
        return;
      }
      // A success ends the run of failures, so the next failure is logged again; within one run
      // only the first is.
      self->acceptFailLogged = false;
      self->accepted(std::move(s));
      self->accept();
    });
  }

  void accepted(tcp::socket s) {
    const size_t open = openSignal.load() + media->openCount() + queries.openCount();
    // The newcomer is not counted yet: with a limit of 100 and 99 open it becomes the hundredth,
    // and the next is closed without an id and without a hook call. All three kinds of connection
    // share the one limit.
    if (open >= config.maxConnections) {
      if (!limitLogged) {
        log("limit-reached what=connections limit=" + std::to_string(config.maxConnections));
        limitLogged = true;
      }
      asio::error_code ignored;
      s.close(ignored);
      return;
    }
    limitLogged = false;
    asio::error_code ignored;
    s.set_option(tcp::no_delay(true), ignored);
    auto c = std::make_shared<Conn>(io, std::move(s));
    {
      // The id is given out and entered in one locked step, since other threads list and look up
      // conns.
      std::lock_guard<std::mutex> g(mu);
      c->id = nextConnId++;
      conns[c->id] = c;
    }
    ++openSignal;
    if (hooks) hooks->onAccepted(c->id);
    c->lastHeard = std::chrono::steady_clock::now();
    armAdmission(c);
    armKeepalive(c);
    readHeader(c);
  }

  // Every ping interval (a third of the silence time unless set): a member
  // not heard from since is pinged; one silent for the whole silence time is
  // disconnected (its grace begins).
  void armKeepalive(const std::shared_ptr<Conn>& c) {
    if (config.silenceMs <= 0) return;
    // With silenceMs 30000 and no pingMs the interval is 10000; a pingMs of 50000 is cut to 30000.
    // The floor of 1 matters for a silenceMs below 3, where the division gives 0 and the timer
    // would fire without pause.
    const int interval =
        config.pingMs > 0 ? std::min(config.pingMs, config.silenceMs) : std::max(1, config.silenceMs / 3);
    auto self = shared_from_this();
    c->keepalive.expires_after(std::chrono::milliseconds(interval));
    c->keepalive.async_wait([self, c, interval](const asio::error_code& ec) {
      if (ec || !c->open || c->closing) return;
      int node = 0;
      {
        std::lock_guard<std::mutex> g(self->mu);
        self->membership.seatOf(c->id, nullptr, &node);
      }
      const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                c->lastHeard)
                              .count();
      // Node 0 means no seat, which is the admission timer's business. Silence is checked once per
      // interval, so the end can come later than silenceMs: with 30 s and 10 s, a member last
      // heard at 10.1 s has been silent 29.9 s at the 40 s check and is dropped at 50 s.
      if (node != 0 && silent >= self->config.silenceMs) {
        self->log("closed conn=" + std::to_string(c->id) + " node=" + std::to_string(node) + " reason=\"silent for " +
                  std::to_string(silent) + " ms\"");
        self->dropConn(c);
        return;
      }
      if (node != 0 && silent >= interval) {
        room_pdu::Packet ping;
        ping.set_type(room_pdu::PING);
        ping.set_priority(0);
        ping.set_src(0);
        ping.set_dst(node);
        self->writePacket(c, ping);
      }
      // If the ping overflowed the queue and dropped the connection, the new wait finds open false
      // and ends the chain.
      self->armKeepalive(c);
    });
  }

  // Started at acceptance and again when a connection loses its seat but stays open. A closing
  // connection is left alone because the same timer then holds its goodbye time, and setting it
  // anew would cancel that wait.
  void armAdmission(const std::shared_ptr<Conn>& c) {
    if (config.admissionTimeoutMs <= 0 || c->closing) return;
    auto self = shared_from_this();
    c->timer.expires_after(std::chrono::milliseconds(config.admissionTimeoutMs));
    c->timer.async_wait([self, c](const asio::error_code& ec) {
      // Admission does not cancel this timer; it fires all the same and finds the connection
      // seated.
      if (ec || !c->open || c->closing || self->seated(*c)) return;
      self->log("closed conn=" + std::to_string(c->id) + " reason=\"not admitted within " +
                std::to_string(self->config.admissionTimeoutMs) + " ms\"");
      self->dropConn(c);
    });
  }

  // Header, body and handling follow one another, and the next read starts only when the frame is
  // done, so header and body have one user at a time and packets are handled in the order they
  // came.
  void readHeader(const std::shared_ptr<Conn>& c) {
    auto self = shared_from_this();
    asio::async_read(c->socket, asio::buffer(c->header), [self, c](const asio::error_code& ec, size_t) {
      if (ec) {
        self->dropConn(c);
        return;
      }
      // Only the first four bytes can be a magic; in every later header the same bytes are a
      // length.
      if (!c->decided) {
        c->decided = true;
        if (std::memcmp(c->header, mf::kMagic, mf::kMagicBytes) == 0) {
          self->becomeMedia(c);
          return;
        }
        if (std::memcmp(c->header, kCountQueryMagic, kCountQueryMagicBytes) == 0) {
          self->becomeQuery(c);
          return;
        }
      }
      // Each byte is widened to unsigned before the shift, since a byte of 128 or more shifted by
      // 24 would not fit a signed int.
      const uint32_t n = (uint32_t(c->header[0]) << 24) | (uint32_t(c->header[1]) << 16) |
                         (uint32_t(c->header[2]) << 8) | uint32_t(c->header[3]);
      // The seat is looked up for each frame, because it can be gained or lost between two. The
      // length is checked before the body is resized, so a header alone cannot make the server
      // allocate more than the limit.
      const bool admitted = self->seated(*c);
      const size_t limit = admitted ? self->config.maxFrameBytes : self->config.maxInvitationBytes;
      if (n > limit) {
        self->log("closed conn=" + std::to_string(c->id) + " reason=\"a frame of " + std::to_string(n) +
                  " bytes, over " + std::to_string(limit) + (admitted ? "\"" : " before admission\""));
        self->dropConn(c);
        return;
      }
      if (!admitted) {
        // The four header bytes are included so that empty frames use up the allowance too: with
        // an allowance of 4096, 1024 empty frames pass and the next one closes the connection.
        c->bytesBeforeAdmission += 4 + n;
        if (c->bytesBeforeAdmission > self->config.maxBytesBeforeAdmission) {
          self->log("closed conn=" + std::to_string(c->id) + " reason=\"over " +
                    std::to_string(self->config.maxBytesBeforeAdmission) + " bytes before admission\"");
          self->dropConn(c);
          return;
        }
      }
      // Set when the header arrives, so an empty frame is enough to show that the peer is alive.
      // Such a frame reaches neither the hooks nor the membership.
      c->lastHeard = std::chrono::steady_clock::now();
      if (n == 0) {
        self->readHeader(c);
        return;
      }
      c->body.resize(n);
      asio::async_read(c->socket, asio::buffer(&c->body[0], n), [self, c](const asio::error_code& ec2, size_t) {
        if (ec2) {
          self->dropConn(c);
          return;
        }
        room_pdu::Packet p;
        // False for malformed bytes and also when a required field is missing. The hook gets
        // whatever was parsed in both cases.
        const bool whole = p.ParseFromString(c->body);
        if (self->hooks) self->hooks->onReceived(c->id, p);
        if (!c->closing) self->handle(c, p, whole);
        // Handling may have dropped the connection. A closing one is still read, because the read
        // error is how the peer's own close is noticed.
        if (c->open) self->readHeader(c);
      });
    });
  }

  // The membership need not be told: the magic was the first thing read, so the connection never
  // had a seat. Cancelling does not recall a timer handler that is already queued; open being
  // false stops that one.
  void becomeMedia(const std::shared_ptr<Conn>& c) {
    {
      std::lock_guard<std::mutex> g(mu);
      conns.erase(c->id);
    }
    --openSignal;
    c->open = false;
    c->timer.cancel();
    c->keepalive.cancel();
    // async_read took exactly the four header bytes, so whatever follows the magic is still in the
    // socket for its new owner.
    const int mediaId = media->adopt(std::move(c->socket), nullptr, 0);
    if (hooks) {
      hooks->onMediaConnection(c->id, mediaId);
      hooks->onChanged();
    }
  }

  // Leaves the signalling side the same way as a media connection, but keeps its signalling id
  // with the queries.
  void becomeQuery(const std::shared_ptr<Conn>& c) {
    {
      std::lock_guard<std::mutex> g(mu);
      conns.erase(c->id);
    }
    --openSignal;
    c->open = false;
    c->timer.cancel();
    c->keepalive.cancel();
    queries.adopt(std::move(c->socket), c->id);
    if (hooks) {
      hooks->onQueryConnection(c->id);
      hooks->onChanged();
    }
  }

  // whole: the frame parsed as a packet with every field it must have.
  void handle(const std::shared_ptr<Conn>& c, const room_pdu::Packet& p, bool whole) {
    // Invitations take their own road because they need the hook's script, perhaps a delay, and
    // the admission check before the membership sees them. An invitation packet lacking a required
    // field counts as unreadable instead.
    if (whole && p.type() == room_pdu::INVITE_ROOM_REQ1) {
      invite(c, p);
      return;
    }
    Outbox out;
    {
      std::lock_guard<std::mutex> g(mu);
      if (whole) {
        membership.packet(c->id, p, &out);
      } else {
        membership.unreadable(c->id, &out);
      }
    }
    carryOut(out);
  }

  void invite(const std::shared_ptr<Conn>& c, const room_pdu::Packet& p) {
    room_pdu::InviteRoomReq1 req;
    // The partial parse accepts a body without its required fields; these then read as their
    // defaults, and the checks in answerInvite judge them as such.
    req.ParsePartialFromString(p.body());
    RoomServerHooks::InviteScript script;
    if (hooks) script = hooks->scriptInvite(c->id, req);
    // An ignored invitation gets no OPEN_REP either, and leaves that one still to be sent with a
    // later invitation.
    if (script.ignore) return;
    if (script.openRep >= 0 && !c->openRepSent) {
      // Once per connection: the room answers every OPEN_REP with another invitation.
      c->openRepSent = true;
      room_pdu::OpenRep rep;
      rep.set_id(0);
      rep.set_result(script.openRep);
      rep.set_version("roomserver");
      room_pdu::Packet open;
      open.set_type(room_pdu::OPEN_REP);
      open.set_priority(0);
      open.set_src(0);
      open.set_dst(0);
      open.set_body(rep.SerializePartialAsString());
      writePacket(c, open);
    }
    if (script.delayMs <= 0) {
      answerInvite(c, req, script.refuse);
      return;
    }
    auto self = shared_from_this();
    auto timer = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(script.delayMs));
    const int refuse = script.refuse;
    // The handler holds the timer itself, as destroying it would cancel the wait. Frames are still
    // read meanwhile, so a later invitation with a shorter delay can be answered first.
    timer->async_wait([self, c, req, timer, refuse](const asio::error_code& ec) {
      if (!ec) self->answerInvite(c, req, refuse);
    });
  }

  // The first reason found decides the answer: a scripted refusal, then the credential, then the
  // room password. The open and closing checks are needed here because a delayed answer may find
  // the connection gone.
  void answerInvite(const std::shared_ptr<Conn>& c, const room_pdu::InviteRoomReq1& req, int scriptedRefusal) {
    if (!c->open || c->closing) return;
    AccessCheck check;
    // Done before mu is taken, so the getters of other threads do not wait for the credential
    // check.
    if (scriptedRefusal == 0) check = admission->check(req.access_tocken(), req.room_id(), req.user_id(), unixSeconds());
    Outbox out;
    {
      std::lock_guard<std::mutex> g(mu);
      auto pw = passwords.find(req.room_id());
      if (scriptedRefusal != 0) {
        membership.refuse(c->id, req.id(), req.room_id(), req.user_id(), scriptedRefusal, "refused", &out);
      } else if (check.code != 0) {
        membership.refuse(c->id, req.id(), req.room_id(), req.user_id(), check.code, check.reason, &out);
      } else if (pw != passwords.end() && !sameText(req.password(), pw->second.first)) {
        membership.refuse(c->id, req.id(), req.room_id(), req.user_id(), pw->second.second, "wrong room password",
                          &out);
      } else {
        Invitation inv;
        inv.requestId = req.id();
        inv.roomId = req.room_id();
        inv.userId = req.user_id();
        inv.userName = req.user_name();
        inv.userData = req.user_data();
        // 0 stands for an invitation that names no node, as opposed to a rejoin.
        inv.nodeId = req.has_node_id() ? req.node_id() : 0;
        inv.accessToken = req.access_tocken();
        inv.role = check.role;
        inv.userVouched = check.userVouched;
        inv.credentialExpiresAt = check.expiresAt;
        inv.credentialRevocable = check.revocable;
        // Silence is counted from the admission, so a long invite delay does not make a new member
        // look silent at once.
        if (membership.admit(c->id, inv, &out).code == 0) {
          c->bytesBeforeAdmission = 0;
          c->lastHeard = std::chrono::steady_clock::now();
        }
      }
    }
    carryOut(out);
  }

  // ---- writes ----

  void writePacket(const std::shared_ptr<Conn>& c, const room_pdu::Packet& p) {
    if (!c->open) return;
    // The hook sees the packet before it is queued, even when the queue then overflows and the
    // connection is dropped.
    if (hooks) hooks->onSent(c->id, p);
    writeBytes(c, frameOf(p.SerializePartialAsString()));
  }

  void writeBytes(const std::shared_ptr<Conn>& c, std::string bytes) {
    if (!c->open) return;
    // A frame of any size may enter an empty queue; only one that adds to a backlog is measured.
    // With a limit of 1000 and 600 queued, 400 more bytes fit and 500 more drop the connection.
    if (c->queued > 0 && c->queued + bytes.size() > config.maxQueuedBytes) {
      log("limit-reached what=\"unread signalling\" conn=" + std::to_string(c->id) +
          " queued=" + std::to_string(c->queued));
      dropConn(c);
      return;
    }
    c->queued += bytes.size();
    c->pending.push_back(std::move(bytes));
    if (!c->writing) flush(c);
  }

  // One frame per write, in order (signalling is light; media is batched).
  void flush(const std::shared_ptr<Conn>& c) {
    if (!c->open || c->pending.empty()) return;
    // The frame moves to inflight because async_write reads it until the handler runs; it must not
    // sit in pending, which dropConn clears.
    c->inflight.clear();
    c->inflight.push_back(std::move(c->pending.front()));
    c->pending.pop_front();
    c->writing = true;
    auto self = shared_from_this();
    asio::async_write(c->socket, asio::buffer(c->inflight.front()), [self, c](const asio::error_code& ec, size_t n) {
      c->writing = false;
      // n is what was really written, less than the frame on an error. The min keeps the unsigned
      // sum from wrapping below zero.
      c->queued -= std::min(c->queued, n);
      c->inflight.clear();
      if (ec) {
        self->dropConn(c);
        return;
      }
      self->flush(c);
    });
  }

  // The member is gone: what is queued is written, and the peer may still
  // say goodbye (acknowledge a kick, send its leave) until it closes or the
  // goodbye time is over; nothing it sends is acted on.
  void closeAfterFlush(const std::shared_ptr<Conn>& c) {
    if (!c->open || c->closing) return;
    // Set before anything else can run, it stops pings, admission timing and the handling of
    // packets, while reading and writing go on.
    c->closing = true;
    auto self = shared_from_this();
    // This replaces the admission wait on the same timer, whose handler then returns on its error
    // code. If the peer has not closed when the time is over, the connection is dropped with
    // whatever is still queued.
    c->timer.expires_after(std::chrono::milliseconds(config.closeLingerMs));
    c->timer.async_wait([self, c](const asio::error_code& ec) {
      if (!ec) self->dropConn(c);
    });
  }

  // The connection is gone (either side): its member, if any, begins its grace.
  void dropConn(const std::shared_ptr<Conn>& c) {
    // A read error, a write error and a timer may each ask for the same connection; only the first
    // gets past this. It also ends the recursion when carryOut below comes back to this
    // connection.
    if (!c->open) return;
    c->open = false;
    c->timer.cancel();
    c->keepalive.cancel();
    asio::error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_both, ignored);
    c->socket.close(ignored);
    // inflight is left alone: a write under way may still refer to it, and its handler clears it.
    c->pending.clear();
    Outbox out;
    {
      // Connection and seat go in one locked step, so no other thread sees a member seated on a
      // connection that is no longer in conns.
      std::lock_guard<std::mutex> g(mu);
      conns.erase(c->id);
      membership.connectionClosed(c->id, &out);
    }
    --openSignal;
    carryOut(out);
    // The hooks come last, when the others have been sent what follows from the drop and isOpen is
    // already false.
    if (hooks) {
      hooks->onClosed(c->id);
      hooks->onChanged();
    }
  }

  // ---- grace ----

  void armGrace(const Outbox::Grace& grace) {
    int ms;
    {
      std::lock_guard<std::mutex> g(mu);
      ms = graceMs;
    }
    // Negative means no timer, so the member stays until something else removes it. Zero still
    // goes through a timer, which fires on the next turn of the loop.
    if (ms < 0) return;
    auto timer = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(ms));
    {
      std::lock_guard<std::mutex> g(mu);
      // A newer drop of the same member replaces the entry without cancelling the older timer.
      // With a grace of 10 s and drops at 0 s and 6 s, the first timer fires at 10 s, finds the
      // second in its place and does nothing; the second ends the grace at 16 s.
      graceTimers[{grace.room, grace.node}] = GraceTimer{timer, grace.serial};
    }
    auto self = shared_from_this();
    const std::string room = grace.room;
    const int node = grace.node;
    timer->async_wait([self, room, node, timer](const asio::error_code& ec) {
      if (!ec) self->graceOver(room, node, timer);
    });
  }

  // Reached from the timer's own handler and from endGrace. Whichever comes first erases the
  // entry, and the other finds nothing to do.
  void graceOver(const std::string& room, int node, const std::shared_ptr<asio::steady_timer>& timer) {
    Outbox out;
    {
      std::lock_guard<std::mutex> g(mu);
      auto it = graceTimers.find({room, node});
      if (it == graceTimers.end() || (timer && it->second.timer != timer)) return;
      const uint64_t serial = it->second.serial;
      graceTimers.erase(it);
      membership.graceEnded(room, node, serial, &out);
    }
    carryOut(out);
  }

  RoomServerConfig config;
  std::shared_ptr<const Admission> admission;
  RoomServerHooks* hooks;
  Logger logger;

  // The hint of 1 says that a single thread runs the loop; posting from other threads remains
  // allowed.
  asio::io_context io{1};
  // Keeps io.run from returning while nothing is pending; stop gives it up as the last step of
  // closing.
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unique_ptr<tcp::acceptor> acceptor;
  asio::steady_timer acceptRetry;
  std::thread thread;

  // Guards running and started, and sets the order between tasks posted by runOnSignal and the
  // closing task of stop.
  std::mutex lifeMu;
  bool running = false;
  // Never goes back to false, which is why a stopped or failed server cannot be started again.
  bool started = false;
  bool stopping = false;  // signalling thread
  bool limitLogged = false;  // signalling thread
  bool acceptFailLogged = false;  // signalling thread
  int boundPort = 0;

  mutable std::mutex mu;  // membership, conns, settings
  Membership membership;
  CountQueries queries;  // signalling thread
  std::map<int, std::shared_ptr<Conn>> conns;  // open signalling connections
  // Room id to its password and the code with which a wrong one is refused.
  std::map<std::string, std::pair<std::string, int>> passwords;
  std::map<std::pair<std::string, int>, GraceTimer> graceTimers;
  int graceMs;
  int nextConnId;
  // Kept beside conns so that the total can be read without mu.
  std::atomic<size_t> openSignal{0};

  // Last: it goes first (its relay asks the membership for room tokens).
  std::unique_ptr<MediaPlumbing> media;
};

RoomServerCore::RoomServerCore(RoomServerConfig config, std::shared_ptr<const Admission> admission,
                               RoomServerHooks* hooks, Logger logger)
    : impl_(std::make_shared<Impl>(std::move(config), std::move(admission), hooks, std::move(logger))) {
  // The callbacks below hold a plain pointer: the Impl owns media, so a shared one would keep both
  // alive for good.
  Impl* impl = impl_.get();
  MediaPlumbing::Options options;
  // hardware_concurrency may return 0 when the number is unknown, hence at least one shard.
  options.shards = impl->config.mediaThreads > 0 ? impl->config.mediaThreads
                                                  : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  options.admissionTimeoutMs = impl->config.admissionTimeoutMs;
  impl->media = std::make_unique<MediaPlumbing>(
      options,
      [impl](const std::string& room, int node, const std::string& token) {
        // This takes mu, so the media side must not be called with mu held wherever it may ask for
        // a token.
        std::lock_guard<std::mutex> g(impl->mu);
        return impl->membership.tokenMatches(room, node, token);
      },
      impl->config.media, hooks ? hooks->mediaHooks() : nullptr,
      [impl](int id, const MediaRelay::Counters& last) {
        if (impl->hooks) {
          impl->hooks->onMediaClosed(id, last);
          impl->hooks->onChanged();
        }
      },
      [impl](const std::string& line) { impl->log(line); });
}

RoomServerCore::~RoomServerCore() { stop(); }

int RoomServerCore::start(std::string* error) {
  Impl* impl = impl_.get();
  {
    std::lock_guard<std::mutex> g(impl->lifeMu);
    // A second call gives the bound port while the server runs, and 0 after a stop or a failed
    // start.
    if (impl->started) return impl->running ? impl->boundPort : 0;
    impl->started = true;
  }
  std::string why;
  const int fd = openListeningSocket(impl->config.address, impl->config.port, &why);
  if (fd < 0) {
    if (error) *error = why;
    return 0;
  }
  try {
    impl->acceptor.reset(new tcp::acceptor(impl->io));
    // A colon in the address marks it as IPv6; the acceptor must be told the family the descriptor
    // was opened with.
    impl->acceptor->assign(impl->config.address.find(':') == std::string::npos ? tcp::v4() : tcp::v6(), fd);
    impl->boundPort = impl->acceptor->local_endpoint().port();
  } catch (const std::exception& e) {
    // If assign took the descriptor, the acceptor closes it in the reset below; if not, it has to
    // be closed here. Doing both would close it twice.
    if (!impl->acceptor || !impl->acceptor->is_open()) ::close(fd);
    impl->acceptor.reset();
    if (error) *error = e.what();
    return 0;
  }
  // The media side must be up before the first accept, since a connection may be handed to it at
  // once.
  impl->media->start();
  impl->work.reset(new asio::executor_work_guard<asio::io_context::executor_type>(impl->io.get_executor()));
  {
    std::lock_guard<std::mutex> g(impl->lifeMu);
    impl->running = true;
  }
  // Called before the thread exists, so nothing else is using the signalling state yet. Tasks
  // posted since running was set wait in io until run begins.
  impl->accept();
  impl->thread = std::thread([impl] { impl->io.run(); });
  return impl->boundPort;
}

// Joins the signalling thread, so it must not be called from there, for example from a hook. The
// membership is kept, and the getters still answer from it afterwards.
void RoomServerCore::stop() {
  Impl* impl = impl_.get();
  {
    std::lock_guard<std::mutex> g(impl->lifeMu);
    if (!impl->running) return;
    impl->running = false;
    asio::post(impl->io, [impl] {
      // Comes first, so that the drops below arm no new grace or admission timers.
      impl->stopping = true;
      asio::error_code ignored;
      impl->acceptor->close(ignored);
      impl->acceptRetry.cancel();
      std::vector<std::shared_ptr<Impl::Conn>> all;
      std::map<std::pair<std::string, int>, Impl::GraceTimer> graces;
      {
        std::lock_guard<std::mutex> g(impl->mu);
        // Copied because dropConn erases from conns and takes mu itself. The grace timers are
        // swapped out for cancelling, so their members are not announced as having left.
        for (auto& e : impl->conns) all.push_back(e.second);
        graces.swap(impl->graceTimers);
      }
      for (auto& c : all) impl->dropConn(c);
      impl->queries.closeAll();
      for (auto& e : graces) e.second.timer->cancel();
      impl->work.reset();
    });
  }
  if (impl->thread.joinable()) impl->thread.join();
  // Only after the join, because the drops on the signalling thread still call media to release
  // members.
  impl->media->stop();
}

int RoomServerCore::port() const {
  std::lock_guard<std::mutex> g(impl_->lifeMu);
  return impl_->running ? impl_->boundPort : 0;
}

// Looked up when an invitation is answered, so a change also reaches invitations waiting out a
// delay; members already in the room are not affected.
void RoomServerCore::setRoomPassword(const std::string& roomId, const std::string& password, int refusalCode) {
  std::lock_guard<std::mutex> g(impl_->mu);
  if (password.empty()) {
    impl_->passwords.erase(roomId);
  } else {
    impl_->passwords[roomId] = {password, refusalCode};
  }
}

void RoomServerCore::setRoomHosts(const std::string& roomId, const std::string& hostId, const std::string& ownerId) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->membership.setRoomHosts(roomId, hostId, ownerId);
}

// Read when a grace begins: timers already running keep the time they were given.
void RoomServerCore::setGraceMs(int graceMs) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->graceMs = graceMs;
}

// True means the connection was known and the packet was given to its queue, not that it arrived.
// A server that is not running gives false.
bool RoomServerCore::send(int connId, const room_pdu::Packet& packet) {
  Impl* impl = impl_.get();
  bool ok = false;
  impl->runOnSignal([&] {
    auto c = impl->conn(connId);
    if (!c) return;
    impl->writePacket(c, packet);
    ok = true;
  });
  return ok;
}

// Goes around the framing and the onSent hook, but the limit on queued bytes still holds.
bool RoomServerCore::sendRaw(int connId, const std::string& bytes) {
  Impl* impl = impl_.get();
  bool ok = false;
  impl->runOnSignal([&] {
    auto c = impl->conn(connId);
    if (!c) return;
    impl->writeBytes(c, bytes);
    ok = true;
  });
  return ok;
}

// Closes without writing what is queued. A member on the connection is treated as dropped, not as
// having left.
bool RoomServerCore::closeConnection(int connId) {
  Impl* impl = impl_.get();
  bool ok = false;
  impl->runOnSignal([&] {
    auto c = impl->conn(connId);
    if (!c) return;
    impl->dropConn(c);
    ok = true;
  });
  return ok;
}

// Also the pattern of the calls below: the membership fills the Outbox under mu, and carryOut runs
// once the inner block has released it. When the server is not running, the membership stays
// untouched and the result is false.
bool RoomServerCore::serverKick(int connId, int reason) {
  Impl* impl = impl_.get();
  bool ok = false;
  impl->runOnSignal([&] {
    Outbox out;
    {
      std::lock_guard<std::mutex> g(impl->mu);
      ok = impl->membership.serverKick(connId, reason, &out);
    }
    impl->carryOut(out);
  });
  return ok;
}

void RoomServerCore::closeRoom(const std::string& roomId) {
  Impl* impl = impl_.get();
  impl->runOnSignal([&] {
    Outbox out;
    {
      std::lock_guard<std::mutex> g(impl->mu);
      impl->membership.closeRoom(roomId, &out);
    }
    impl->carryOut(out);
  });
}

bool RoomServerCore::endGrace(const std::string& roomId, int node) {
  Impl* impl = impl_.get();
  bool ok = false;
  impl->runOnSignal([&] {
    std::shared_ptr<asio::steady_timer> timer;
    {
      std::lock_guard<std::mutex> g(impl->mu);
      auto it = impl->graceTimers.find({roomId, node});
      if (it == impl->graceTimers.end()) return;
      timer = it->second.timer;
    }
    // The handler may already be queued and beyond cancelling; it then finds the entry erased by
    // graceOver and returns.
    timer->cancel();
    impl->graceOver(roomId, node, timer);
    ok = true;
  });
  return ok;
}

// The new node id, or 0 when the server is not running.
int RoomServerCore::addDetachedMember(const std::string& roomId, const Member& member) {
  Impl* impl = impl_.get();
  int node = 0;
  impl->runOnSignal([&] {
    Outbox out;
    {
      std::lock_guard<std::mutex> g(impl->mu);
      node = impl->membership.addScripted(roomId, member, &out);
    }
    impl->carryOut(out);
  });
  return node;
}

bool RoomServerCore::announceMember(const std::string& roomId, int node) {
  Impl* impl = impl_.get();
  bool ok = false;
  impl->runOnSignal([&] {
    Outbox out;
    {
      std::lock_guard<std::mutex> g(impl->mu);
      ok = impl->membership.announce(roomId, node, &out);
    }
    impl->carryOut(out);
  });
  return ok;
}

bool RoomServerCore::updateDetachedUserData(const std::string& roomId, int node, const std::string& userData) {
  Impl* impl = impl_.get();
  bool ok = false;
  impl->runOnSignal([&] {
    Outbox out;
    {
      std::lock_guard<std::mutex> g(impl->mu);
      ok = impl->membership.updateScriptedUserData(roomId, node, userData, &out);
    }
    impl->carryOut(out);
  });
  return ok;
}

bool RoomServerCore::removeDetachedMember(const std::string& roomId, int node, bool withLeave) {
  Impl* impl = impl_.get();
  bool ok = false;
  impl->runOnSignal([&] {
    Outbox out;
    {
      std::lock_guard<std::mutex> g(impl->mu);
      ok = impl->membership.removeScripted(roomId, node, withLeave, &out);
    }
    impl->carryOut(out);
  });
  return ok;
}

int RoomServerCore::sendToRoom(const std::string& roomId, const room_pdu::Packet& packet, bool toEach) {
  Impl* impl = impl_.get();
  int n = 0;
  impl->runOnSignal([&] {
    Outbox out;
    {
      std::lock_guard<std::mutex> g(impl->mu);
      n = impl->membership.sendToRoom(roomId, packet, toEach, &out);
    }
    impl->carryOut(out);
  });
  return n;
}

bool RoomServerCore::dropMediaConnection(int mediaConnId) { return impl_->media->drop(mediaConnId); }

// In ascending order of id. Connections whose first bytes have not come yet and those in their
// goodbye time are included.
std::vector<int> RoomServerCore::connections() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  std::vector<int> out;
  for (auto& e : impl_->conns) out.push_back(e.first);
  return out;
}

// A kicked connection counts as open until its peer closes or the goodbye time is over.
bool RoomServerCore::isOpen(int connId) const { return impl_->conn(connId) != nullptr; }

int RoomServerCore::nodeOf(int connId) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  int node = 0;
  impl_->membership.seatOf(connId, nullptr, &node);
  return node;
}

std::string RoomServerCore::roomOf(int connId) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  std::string room;
  impl_->membership.seatOf(connId, &room, nullptr);
  return room;
}

int RoomServerCore::connectionOf(const std::string& roomId, int node) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->membership.connectionOf(roomId, node);
}

std::vector<Member> RoomServerCore::members(const std::string& roomId) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->membership.members(roomId);
}

std::vector<int> RoomServerCore::droppedMembers(const std::string& roomId) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->membership.droppedMembers(roomId);
}

std::map<std::string, std::string> RoomServerCore::roomData(const std::string& roomId) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->membership.roomData(roomId);
}

std::string RoomServerCore::roomToken(const std::string& roomId, int node) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->membership.roomToken(roomId, node);
}

bool RoomServerCore::hasRoom(const std::string& roomId) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->membership.hasRoom(roomId);
}

size_t RoomServerCore::roomCount() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->membership.roomCount();
}

int RoomServerCore::spoofedDrops() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->membership.spoofedDrops();
}

// The same sum that accepted holds against the limit. The three counts are read one after another,
// so it can be briefly off while a connection moves from one kind to another.
size_t RoomServerCore::openConnections() const {
  return impl_->openSignal.load() + impl_->media->openCount() + impl_->queries.openCount();
}

std::vector<int> RoomServerCore::mediaConnections() const { return impl_->media->connections(); }

// Answered by the relay, without mu and without the signalling thread.
int RoomServerCore::mediaConnectionOf(const std::string& roomId, int node) const {
  return impl_->media->relay().connectionOf(roomId, node);
}

int RoomServerCore::mediaThreadOf(int mediaConnId) const { return impl_->media->shardOf(mediaConnId); }

MediaRelay::Counters RoomServerCore::mediaCounters(int mediaConnId) const {
  return impl_->media->relay().counters(mediaConnId);
}

MediaRelay::Totals RoomServerCore::mediaTotals() const { return impl_->media->relay().totals(); }

}  // namespace zmtserver
