#pragma once
// How the conference service takes its connections: one thread accepts them
// and reads each one's request without blocking, and hands a connection on
// only once its whole request is there. A connection that sends nothing, or
// a request that never ends, so holds no worker and delays no other client:
// it waits here, costing a descriptor (and no TLS session until its first
// byte), until its deadline, and is then answered 408 (closed, before a TLS
// handshake ended) and logged.
//
// Over HTTPS the TLS handshakes run on threads of their own, beside each
// other: each step of a handshake (what the client's last flight asks) is
// done there at once, without waiting for the client, so a client that
// stops half way holds no thread either. The step that ends a handshake
// reads on, and hands a request that has come whole with it on at once.
// Until its handshake has ended a connection has a bound of its own (from
// its accept); the request deadline runs from the handshake's end.
//
// The thread watches every waiting connection at once (epoll) and keeps at
// most maxWaiting of them: past that, the one waiting longest is answered
// 503 and closed (and the limit logged), so a flood of connections ends the
// slowest rather than the newest, and a descriptor that runs out does the
// same. The bytes the waiting requests hold together are bounded too (a
// request counts what its head says it will hold once its head is in): past
// that bound, the request holding the most is answered 503 and closed, and
// when that is the newcomer it goes at once, before its body; one line is
// logged per episode. An episode ends once the bytes held fall under a
// sixteenth of the bound, and the memory freed then goes back to the system
// (the allocator would keep it). Each connection's reads in one turn are
// bounded, so that one fast sender does not keep the thread from the others.
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zmtserver {

class WorkerPool;

// A client's connection whose request has wholly arrived. One thread uses it
// at a time; it closes the connection when destroyed (over TLS, after a
// close_notify sent without waiting).
class ArrivedRequest {
 public:
  ~ArrivedRequest();
  ArrivedRequest(const ArrivedRequest&) = delete;
  ArrivedRequest& operator=(const ArrivedRequest&) = delete;

  // The request as received: its head and body, nothing after.
  const std::string& bytes() const { return bytes_; }
  // The client's address and port, and the service's end.
  const std::string& peerAddress() const { return peerAddress_; }
  int peerPort() const { return peerPort_; }
  int socket() const { return fd_; }
  // Sends all of data, waiting up to timeoutMs each time the client takes
  // nothing; false when it cannot (the connection broke, or the client took
  // nothing for that long).
  bool write(const char* data, size_t size, int timeoutMs);

 private:
  friend class RequestIntake;
  ArrivedRequest(int fd, SSL* ssl, std::string peerAddress, int peerPort);

  int fd_;
  SSL* ssl_;  // null over plain TCP
  std::string peerAddress_;
  int peerPort_;
  std::string bytes_;
};

class RequestIntake {
 public:
  struct Options {
    // From a connection's accept (over TLS, from its handshake's end) to
    // its request's last byte; 0: no limit.
    int deadlineMs = 1000;
    // Over TLS, from a connection's accept to its handshake's end; 0: no
    // limit.
    int handshakeDeadlineMs = 10000;
    // Threads that run the TLS handshakes; 0: one per core.
    size_t handshakeThreads = 0;
    // Connections whose request is not in yet.
    size_t maxWaiting = 1000;
    size_t maxHeadBytes = 16 * 1024;
    size_t maxBodyBytes = 1024 * 1024;
    // What the requests not in yet hold together.
    size_t maxHeldBytes = 16 * 1024 * 1024;
  };
  // Takes a request that has wholly arrived; called on the intake's thread
  // or a handshake thread, so it hands the request on (to a worker) and
  // returns at once.
  using HandOver = std::function<void(std::unique_ptr<ArrivedRequest>)>;
  // One line per connection closed or refused here, and per limit reached;
  // called on the intake's thread.
  using Logger = std::function<void(const std::string& line)>;

  // Serves listenFd (bound and listening; the intake owns it from now on)
  // over TLS with tls when it is not null (the intake keeps a reference).
  // Returns once the thread runs. Throws std::runtime_error when it cannot
  // start (no epoll or event descriptor).
  RequestIntake(int listenFd, SSL_CTX* tls, Options options, HandOver handOver, Logger logger);
  // stop().
  ~RequestIntake();
  RequestIntake(const RequestIntake&) = delete;
  RequestIntake& operator=(const RequestIntake&) = delete;

  // Ends the thread, then closes the waiting connections (without an
  // answer) and the listening socket. Requests handed over are left alone.
  // Again: nothing. Not from the HandOver or the Logger.
  void stop();

  // What the requests not in yet hold now, counted as for maxHeldBytes. Any
  // thread.
  size_t heldBytes() const { return heldBytes_.load(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    // Null while stepping.
    std::unique_ptr<ArrivedRequest> connection;
    Clock::time_point deadline;      // in deadlines_
    std::list<int>::iterator order;  // in byAge_
    bool handshaken = false;         // always, without TLS
    // A handshake thread has the connection for a step of its handshake:
    // the intake leaves it alone until the step is back (in stepped_).
    bool stepping = false;
    bool continued = false;  // "100 Continue" sent
    uint32_t events = 0;     // what epoll watches for it; 0: not in epoll
    size_t held = 0;         // counted in heldTotal_ (and byHeld_ when not 0)
  };
  // A handshake step done.
  struct Stepped {
    enum Outcome {
      kWaits,       // for the client; epoll watches `events` for it again
      kEnded,       // the handshake ended; what came after it is read
      kHandedOver,  // ended, and its request came whole and is handed over
      kFailed,      // closed, or broken
    };
    int fd;
    Outcome outcome;
    uint32_t events;
    bool notTls;  // kFailed: the client spoke something else than TLS
    std::unique_ptr<ArrivedRequest> connection;  // null when handed over
  };

  void run();
  void acceptAll();
  // Reads what the connection has sent and hands it over, refuses it or
  // leaves it waiting.
  void progress(int fd);
  // Frames the bytes the connection has (they grew) and hands it over,
  // refuses it or leaves it waiting; false when it is no longer waiting.
  bool absorb(int fd, Waiting& w);
  // Hands the next step of the connection's handshake to a handshake thread
  // (underWay: not its first, which goes ahead of first ones).
  void step(int fd, Waiting& w, bool underWay);
  // On a handshake thread: the step, and what came after the handshake's end.
  Stepped runStep(int fd, std::unique_ptr<ArrivedRequest> connection);
  // Takes back the connections whose step is done.
  void takeStepped();
  void watch(Waiting& w, uint32_t events);
  void setDeadline(int fd, Waiting& w, Clock::time_point deadline);
  // Counts held bytes for the connection (its bytes, or its whole request
  // once its head is in); past maxHeldBytes refuses the connections holding
  // the most, this one first when no other holds more. False when this one
  // went.
  bool hold(int fd, Waiting& w, size_t held);
  // The connection waiting longest that the intake may close now; -1: none.
  int oldestIdle() const;
  // Takes the connection out of the waiting ones.
  std::unique_ptr<ArrivedRequest> release(int fd);
  // Answers a waiting connection (status "" : none) and closes it.
  void refuse(int fd, const std::string& status, const std::string& words);
  void expire(Clock::time_point now);
  // Gives memory back to the system once held bytes that rose high have
  // fallen back.
  void trimAfterEpisode();
  int msUntilNextEvent(Clock::time_point now) const;

  const Options options_;
  const HandOver handOver_;
  const Logger logger_;
  int listenFd_;
  SSL_CTX* tls_;
  int epollFd_ = -1;
  // Wakes the thread: to stop, or to take stepped connections back.
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<WorkerPool> handshakes_;  // with TLS
  std::mutex steppedMutex_;
  std::vector<Stepped> stepped_;  // guarded by steppedMutex_
  std::atomic<size_t> heldBytes_{0};
  std::thread thread_;

  // Intake thread only.
  std::unordered_map<int, Waiting> waiting_;
  std::list<int> byAge_;                                   // oldest first
  std::set<std::pair<Clock::time_point, int>> deadlines_;  // earliest first
  std::set<std::pair<size_t, int>> byHeld_;                // least first
  size_t heldTotal_ = 0;
  bool limitLogged_ = false;
  bool heldLimitLogged_ = false;
  bool trimDue_ = false;
  // Set when no descriptor was left and none could be freed: accepting
  // waits until then.
  Clock::time_point acceptPausedUntil_{};
  bool acceptPaused_ = false;
};

}  // namespace zmtserver
