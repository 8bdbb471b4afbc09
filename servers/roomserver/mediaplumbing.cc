/*
 * Runs the sockets behind a MediaRelay. adopt hands a socket to a shard, read feeds its bytes to
 * the relay, and the relay's onReady and onClose come back as work posted to a shard, where pump
 * writes what the relay has queued. A Conn's state is changed on its shard's thread without a
 * lock; mutex_ guards the maps, the placement counts and running_, which threads share. A
 * connection leaves through close, which takes it out of the relay, and closeSocket, which ends
 * the socket at once or after a linger. start has to come before adopt, which refuses sockets
 * until then.
 */
#include "roomserver/mediaplumbing.h"

#include <unistd.h>

#include <chrono>
#include <set>

namespace zmtserver {

namespace {

using asio::ip::tcp;

constexpr size_t kFirstReadBuffer = 4 * 1024;
// A room's first connections share its thread; beyond them a large room's
// fan-out stays spread over the threads its connections came in on.
constexpr size_t kSharedRoomConnections = 64;
constexpr size_t kMaxReadBuffer = 64 * 1024;

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct MediaPlumbing::Shard {
  int index = 0;
  asio::io_context io{1};
  // Keeps run() from returning while the shard has no connection yet; stop resets it so that the
  // thread can end.
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  // True from the posting of a drain until that drain starts, so a burst of onReady calls costs
  // one post.
  std::atomic<bool> drainPosted{false};
  size_t placed = 0;                          // connections of rooms here (under the plumbing's mutex)
  std::vector<int> ready;                     // shard thread only
  std::set<std::shared_ptr<Conn>> lingering;  // shard thread only
};

// One media connection; touched on its shard's thread only.
struct MediaPlumbing::Conn {
  Conn(Shard* s) : shard(s), socket(s->io), timer(s->io), deadline(s->io) {}
  int id = 0;
  Shard* shard;
  tcp::socket socket;
  asio::steady_timer timer;     // delayed frames; after closing, the linger limit
  asio::steady_timer deadline;  // the Hello must come before it
  // Grows while reads fill it (a publisher's), up to kMaxReadBuffer; a
  // subscriber that sends little keeps a small one.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kFirstReadBuffer);
  std::vector<FrameRef> batch;  // the frames being written
  std::vector<asio::const_buffer> buffers;
  bool reading = false;
  bool writing = false;
  bool closing = false;  // closes once nothing more is due
  bool closed = false;   // the relay has forgotten it; the socket may linger
  // Makes closeSocket count open_ down once: the linger timer, a failed read and stop can all
  // reach it for the same connection.
  bool socketClosed = false;
  bool placed = false;          // counted in its room's place
  std::string room;
  Shard* moveTo = nullptr;      // moves there once its write is done
};

MediaPlumbing::MediaPlumbing(Options options, MediaRelay::TokenCheck tokenCheck, MediaRelayLimits limits,
                             MediaRelay::Hooks* hooks, Closed closed, Log log)
    : options_(options), closed_(std::move(closed)), log_(std::move(log)) {
  relay_ = std::make_unique<MediaRelay>(std::move(tokenCheck), this, limits, nullptr, hooks);
  // The relay marks ready shards as bits of a 64-bit mask, hence the upper bound: 0 becomes 1, 100
  // becomes 64.
  const int n = options_.shards < 1 ? 1 : options_.shards > 64 ? 64 : options_.shards;
  for (int i = 0; i < n; ++i) {
    shards_.push_back(std::make_unique<Shard>());
    shards_.back()->index = i;
  }
}

MediaPlumbing::~MediaPlumbing() { stop(); }

void MediaPlumbing::start() {
  std::lock_guard<std::mutex> g(mutex_);
  if (running_) return;
  running_ = true;
  for (auto& s : shards_) {
    s->work.reset(new asio::executor_work_guard<asio::io_context::executor_type>(s->io.get_executor()));
    Shard* shard = s.get();
    s->thread = std::thread([shard] { shard->io.run(); });
  }
}

void MediaPlumbing::stop() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (!running_) return;
    running_ = false;
  }
  // The closing is posted because a Conn is touched on its shard's thread only. Since the threads
  // are joined below, stop must not be called on a shard thread.
  for (auto& s : shards_) {
    Shard* shard = s.get();
    asio::post(shard->io, [this, shard] {
      std::vector<std::shared_ptr<Conn>> mine;
      {
        std::lock_guard<std::mutex> g(mutex_);
        for (auto& e : conns_)
          if (e.second->shard == shard) mine.push_back(e.second);
      }
      for (auto& c : mine) close(c, false);
      // closeSocket erases from the set, so the loop walks a copy.
      auto lingering = shard->lingering;
      for (auto& c : lingering) closeSocket(c);
      shard->work.reset();
    });
  }
  for (auto& s : shards_)
    if (s->thread.joinable()) s->thread.join();
  // A context whose run() has returned stays stopped; without this, threads of a later start would
  // end at once.
  for (auto& s : shards_) s->io.restart();
}

int MediaPlumbing::adopt(tcp::socket socket, const uint8_t* first, size_t size) {
  // Goes round the shards: with 4 of them, counts 0 to 5 give shards 0, 1, 2, 3, 0, 1.
  Shard* shard = shards_[static_cast<size_t>(nextShard_.fetch_add(1)) % shards_.size()].get();
  asio::error_code ec;
  const tcp::endpoint local = socket.local_endpoint(ec);
  if (ec) return 0;
  auto c = std::make_shared<Conn>(shard);
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (!running_) return 0;
    // An asio socket stays tied to the io_context it was made with, so the descriptor is taken out
    // and assigned to a socket of the shard's context.
    const int fd = socket.release(ec);
    if (ec) return 0;
    c->socket.assign(local.protocol(), fd, ec);
    if (ec) return 0;
    // This takes the relay's lock while mutex_ is held. The relay therefore must not call onReady
    // or onClose under its own lock, as onClose takes mutex_.
    c->id = relay_->addConnection(shard->index);
    conns_[c->id] = c;
  }
  ++open_;
  std::string bytes(reinterpret_cast<const char*>(first), size);
  asio::post(shard->io, [this, c, bytes] {
    // A drop or stop can close c between its entry in conns_ and this handler.
    if (c->closed) return;
    if (options_.admissionTimeoutMs > 0) {
      c->deadline.expires_after(std::chrono::milliseconds(options_.admissionTimeoutMs));
      c->deadline.async_wait([this, c](const asio::error_code& ec) {
        // A node other than 0 means welcomed. The check matters for connections that place leaves
        // uncounted, because their timer is not cancelled.
        if (ec || c->closed || relay_->nodeOf(c->id) != 0) return;
        if (log_)
          log_("closed media=" + std::to_string(c->id) + " reason=\"no Hello within " +
               std::to_string(options_.admissionTimeoutMs) + " ms\"");
        close(c, false);
      });
    }
    if (!bytes.empty() &&
        !relay_->receive(c->id, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
      // The relay may have queued a last answer, such as a refused Welcome; pump writes it before
      // it closes.
      c->closing = true;
      pump(c);
      return;
    }
    if (!c->placed && place(c)) return;
    read(c);
  });
  return c->id;
}

std::shared_ptr<MediaPlumbing::Conn> MediaPlumbing::find(int id) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = conns_.find(id);
  return it == conns_.end() ? nullptr : it->second;
}

std::vector<int> MediaPlumbing::connections() const {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<int> out;
  for (auto& e : conns_) out.push_back(e.first);
  return out;
}

int MediaPlumbing::shardOf(int mediaConnId) const {
  auto c = find(mediaConnId);
  return c ? c->shard->index : -1;
}

bool MediaPlumbing::drop(int mediaConnId) {
  auto c = find(mediaConnId);
  if (!c) return false;
  asio::post(c->shard->io, [this, c] { close(c, false); });
  return true;
}

void MediaPlumbing::onReady(int shardIndex) {
  if (shardIndex < 0 || static_cast<size_t>(shardIndex) >= shards_.size()) return;
  Shard& shard = *shards_[static_cast<size_t>(shardIndex)];
  if (shard.drainPosted.exchange(true)) return;
  asio::post(shard.io, [this, &shard] {
    // Cleared before the drain, not after: a connection that becomes ready while drain runs then
    // posts another one instead of being missed.
    shard.drainPosted = false;
    drain(shard);
  });
}

void MediaPlumbing::onClose(int mediaConnId) {
  auto c = find(mediaConnId);
  if (!c) return;
  asio::post(c->shard->io, [this, c] {
    c->closing = true;
    pump(c);
  });
}

void MediaPlumbing::drain(Shard& shard) {
  relay_->takeReady(shard.index, &shard.ready);
  for (int id : shard.ready) {
    auto c = find(id);
    if (!c) continue;
    if (c->shard == &shard) {
      pump(c);
    } else {
      // It moved after the relay listed it here.
      asio::post(c->shard->io, [this, c] { pump(c); });
    }
  }
}

void MediaPlumbing::read(const std::shared_ptr<Conn>& c) {
  c->reading = true;
  c->socket.async_read_some(asio::buffer(c->buffer), [this, c](const asio::error_code& ec, size_t n) {
    c->reading = false;
    if (c->closed) {
      // Lingering: what still comes is dropped.
      if (ec) {
        closeSocket(c);
      } else {
        read(c);
      }
      return;
    }
    if (ec) {
      close(c, false);
      return;
    }
    if (c->closing) return;
    if (!relay_->receive(c->id, c->buffer.data(), n)) {
      c->closing = true;
      pump(c);
      return;
    }
    // A read that fills the buffer suggests more is waiting, so it doubles: 4, 8, 16, 32, then 64
    // KB.
    if (n == c->buffer.size() && c->buffer.size() < kMaxReadBuffer) c->buffer.resize(c->buffer.size() * 2);
    if (!c->placed && place(c)) return;
    read(c);
  });
}

// Tried again after each read while c is unplaced, so a connection that found its room full can
// still be placed once another leaves.
bool MediaPlumbing::place(const std::shared_ptr<Conn>& c) {
  if (relay_->nodeOf(c->id) == 0) return false;
  const std::string room = relay_->roomOf(c->id);
  Shard* target;
  {
    std::lock_guard<std::mutex> g(mutex_);
    RoomPlace& place = rooms_[room];
    if (place.conns >= kSharedRoomConnections) return false;
    if (!place.shard) {
      place.shard = c->shard;
      // Ties keep the earlier choice, first of all c's own shard: with 3, 1 and 1 placed, a c on
      // the third shard stays there, and one on the first goes to the second.
      for (auto& s : shards_)
        if (s->placed < place.shard->placed) place.shard = s.get();
    }
    ++place.conns;
    ++place.shard->placed;
    target = place.shard;
  }
  c->placed = true;
  c->room = room;
  c->deadline.cancel();
  if (target == c->shard) return false;
  c->moveTo = target;
  // A write under way still uses the socket; its handler makes the move instead.
  if (!c->writing) move(c);
  return true;
}

// On c's shard, with no read or write of c under way: the socket goes to a
// new connection object of the target shard, which takes c's place.
void MediaPlumbing::move(const std::shared_ptr<Conn>& c) {
  Shard* target = c->moveTo;
  c->moveTo = nullptr;
  c->timer.cancel();
  asio::error_code ec;
  const tcp::endpoint local = c->socket.local_endpoint(ec);
  const int fd = ec ? -1 : c->socket.release(ec);
  auto moved = std::make_shared<Conn>(target);
  moved->id = c->id;
  moved->placed = true;
  moved->room = c->room;
  moved->closing = c->closing;
  moved->buffer.resize(c->buffer.size());
  if (fd < 0 || ec || (moved->socket.assign(local.protocol(), fd, ec), ec)) {
    if (fd >= 0 && !moved->socket.is_open()) ::close(fd);
    close(c, false);
    return;
  }
  // c is done with: what was posted for it finds it closed, and it no longer counts as open.
  c->closed = true;
  c->socketClosed = true;
  {
    std::lock_guard<std::mutex> g(mutex_);
    conns_[moved->id] = moved;
  }
  relay_->moveConnection(moved->id, target->index);
  asio::post(target->io, [this, moved] {
    if (moved->closed) return;
    read(moved);
    // Frames may have been queued during the move with their wake-up going to c, which ignores it;
    // this pump picks them up.
    pump(moved);
  });
}

void MediaPlumbing::unplace(Conn& c) {
  if (!c.placed) return;
  c.placed = false;
  std::lock_guard<std::mutex> g(mutex_);
  auto it = rooms_.find(c.room);
  if (it == rooms_.end()) return;
  --it->second.shard->placed;
  // The entry goes with the last placed connection, so a room that fills again chooses its shard
  // anew.
  if (--it->second.conns == 0) rooms_.erase(it);
}

void MediaPlumbing::pump(const std::shared_ptr<Conn>& c) {
  // One write runs at a time. Its handler pumps again, so frames that become ready meanwhile need
  // no wake-up of their own.
  if (c->closed || c->writing) return;
  c->batch.clear();
  int64_t due = 0;
  const MediaRelay::Take take = relay_->takeFrames(c->id, &c->batch, options_.maxBatchBytes, &due);
  if (!c->batch.empty()) {
    // buffers holds pointers only; batch keeps the frames they point into.
    c->buffers.clear();
    for (const FrameRef& f : c->batch) c->buffers.emplace_back(f.data(), f.size());
    c->writing = true;
    asio::async_write(c->socket, c->buffers, [this, c](const asio::error_code& ec, size_t) {
      c->writing = false;
      c->batch.clear();
      if (ec) {
        close(c, false);
        return;
      }
      if (c->moveTo && !c->closed) {
        move(c);
        return;
      }
      pump(c);
    });
    return;
  }
  if (take == MediaRelay::Take::kLater) {
    // The relay was given no clock and uses its own steady one, so due compares with steadyMs().
    // The minimum of 1 ms keeps an already passed time from giving a zero or negative wait.
    c->timer.expires_after(std::chrono::milliseconds(std::max<int64_t>(1, due - steadyMs())));
    c->timer.async_wait([this, c](const asio::error_code& ec) {
      if (!ec) pump(c);
    });
    return;
  }
  if (c->closing) close(c, true);
}

// closed is set first, so a second call does nothing and closed_ runs once per connection id.
// closed_ is called without mutex_ held, after the id has left both the relay and conns_.
void MediaPlumbing::close(const std::shared_ptr<Conn>& c, bool linger) {
  if (c->closed) return;
  c->closed = true;
  c->moveTo = nullptr;
  unplace(*c);
  const MediaRelay::Counters last = relay_->removeConnection(c->id);
  {
    std::lock_guard<std::mutex> g(mutex_);
    conns_.erase(c->id);
  }
  c->timer.cancel();
  c->deadline.cancel();
  c->batch.clear();
  if (closed_) closed_(c->id, last);
  if (!linger) {
    closeSocket(c);
    return;
  }
  c->shard->lingering.insert(c);
  asio::error_code ignored;
  // Closing a TCP socket with unread input can reset the connection and cost the peer the last
  // frames written. So only sending ends here, and reading goes on until the peer closes or
  // lingerMs runs out.
  c->socket.shutdown(tcp::socket::shutdown_send, ignored);
  c->timer.expires_after(std::chrono::milliseconds(options_.lingerMs));
  c->timer.async_wait([this, c](const asio::error_code& ec) {
    if (!ec) closeSocket(c);
  });
  // A read already under way carries on the lingering by itself; a second one would share its
  // buffer.
  if (!c->reading) read(c);
}

void MediaPlumbing::closeSocket(const std::shared_ptr<Conn>& c) {
  asio::error_code ignored;
  c->timer.cancel();
  c->socket.close(ignored);
  c->shard->lingering.erase(c);
  if (!c->socketClosed) {
    c->socketClosed = true;
    --open_;
  }
}

}  // namespace zmtserver
