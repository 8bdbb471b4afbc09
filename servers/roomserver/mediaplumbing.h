#pragma once
// The room server's media connections: sockets that opened with the media
// magic, spread over one I/O thread per shard, fed to the MediaRelay and
// written in batches (everything due for a connection goes in one gathered
// write). A connection starts on the next shard in turn; once welcomed into a
// room it moves to that room's shard (the least busy one when the room's
// first connection came), so a frame goes from its publisher to the room's
// subscribers on one thread, without waking another. Past the room's first 64
// connections the others stay where they came in: a large room's fan-out is
// spread over the threads. A connection that is not welcomed within the admission time is
// closed; a connection the relay lets go writes what it still has, then
// lingers a moment taking what its peer still sends.
// Standard headers come before asio's: asio reads the standard library's
// configuration (aligned allocation) when it is first included, and every
// file must see the same.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "roomserver/mediarelay.h"

namespace zmtserver {

class MediaPlumbing : public MediaRelay::Listener {
 public:
  struct Options {
    int shards = 1;
    int admissionTimeoutMs = 0;  // Hello within this time (0: no limit)
    int lingerMs = 2000;         // a closed connection still takes what its peer sends
    size_t maxBatchBytes = 256 * 1024;
  };
  // Called on a shard thread when a media connection has closed.
  using Closed = std::function<void(int mediaConnId, const MediaRelay::Counters& last)>;
  using Log = std::function<void(const std::string&)>;

  MediaPlumbing(Options options, MediaRelay::TokenCheck tokenCheck, MediaRelayLimits limits,
                MediaRelay::Hooks* hooks, Closed closed, Log log);
  ~MediaPlumbing() override;

  void start();
  // Closes every media connection and joins the shard threads.
  void stop();

  // Takes a socket whose first bytes (read already) were the magic; the id
  // of its media connection (0 when the plumbing is stopped).
  int adopt(asio::ip::tcp::socket socket, const uint8_t* first, size_t size);
  // The member left: its media connections close.
  void release(const std::string& room, int node) { relay_->release(room, node); }
  // Closes a media connection at once.
  bool drop(int mediaConnId);

  MediaRelay& relay() { return *relay_; }
  std::vector<int> connections() const;
  // The shard (I/O thread) of an open media connection, -1 when unknown.
  int shardOf(int mediaConnId) const;
  size_t openCount() const { return open_.load(); }

  // MediaRelay::Listener
  void onReady(int shard) override;
  void onClose(int mediaConnId) override;

 private:
  struct Conn;
  struct Shard;
  struct RoomPlace {
    Shard* shard = nullptr;
    size_t conns = 0;
  };

  std::shared_ptr<Conn> find(int id) const;
  void read(const std::shared_ptr<Conn>& c);
  void pump(const std::shared_ptr<Conn>& c);
  void drain(Shard& shard);
  void close(const std::shared_ptr<Conn>& c, bool linger);
  void closeSocket(const std::shared_ptr<Conn>& c);
  // Once welcomed: the shard of its room. True when c moved (or will, once
  // its write is done) and reads no more.
  bool place(const std::shared_ptr<Conn>& c);
  void move(const std::shared_ptr<Conn>& c);
  void unplace(Conn& c);

  Options options_;
  Closed closed_;
  Log log_;
  std::unique_ptr<MediaRelay> relay_;
  std::vector<std::unique_ptr<Shard>> shards_;
  std::atomic<int> nextShard_{0};
  std::atomic<size_t> open_{0};
  mutable std::mutex mutex_;
  std::map<int, std::shared_ptr<Conn>> conns_;  // open, by media connection id
  std::map<std::string, RoomPlace> rooms_;       // the shard of each room with placed connections
  bool running_ = false;
};

}  // namespace zmtserver
