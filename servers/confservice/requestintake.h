#pragma once
// How the conference service takes its connections: one thread accepts them
// and reads each one's request (after the TLS handshake, over HTTPS) without
// blocking, and hands a connection on only once its whole request is there.
// A connection that sends nothing, or a request that never ends, so holds no
// worker and delays no other client: it waits here, costing a descriptor
// (and no TLS session until its first byte), until its deadline, and is then
// answered 408 (closed, before a TLS handshake ended) and logged.
//
// The thread watches every waiting connection at once (epoll) and keeps at
// most maxWaiting of them: past that, the one waiting longest is answered
// 503 and closed (and the limit logged), so a flood of connections ends the
// slowest rather than the newest, and a descriptor that runs out does the
// same.
#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

namespace zmtserver {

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
    // From a connection's accept to its request's last byte; 0: no limit.
    int deadlineMs = 1000;
    // Connections whose request is not in yet.
    size_t maxWaiting = 1000;
    size_t maxHeadBytes = 16 * 1024;
    size_t maxBodyBytes = 1024 * 1024;
  };
  // Takes a request that has wholly arrived; called on the intake's thread,
  // so it hands the request on (to a worker) and returns at once.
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

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    std::unique_ptr<ArrivedRequest> connection;
    Clock::time_point deadline;
    std::list<int>::iterator order;  // in byAge_
    bool handshaken = false;         // always, without TLS
    bool continued = false;          // "100 Continue" sent
    uint32_t events = 0;             // what epoll watches for it
  };

  void run();
  void acceptAll();
  // Reads what the connection has sent and hands it over, refuses it or
  // leaves it waiting.
  void progress(int fd);
  void watch(Waiting& w, uint32_t events);
  // Takes the connection out of the waiting ones.
  std::unique_ptr<ArrivedRequest> release(int fd);
  // Answers a waiting connection (status "" : none) and closes it.
  void refuse(int fd, const std::string& status, const std::string& words);
  void expire(Clock::time_point now);
  int msUntilNextEvent(Clock::time_point now) const;

  const Options options_;
  const HandOver handOver_;
  const Logger logger_;
  int listenFd_;
  SSL_CTX* tls_;
  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;

  // Intake thread only.
  std::unordered_map<int, Waiting> waiting_;
  std::list<int> byAge_;  // oldest first: deadlines in the same order
  bool limitLogged_ = false;
  // Set when no descriptor was left and none could be freed: accepting
  // waits until then.
  Clock::time_point acceptPausedUntil_{};
  bool acceptPaused_ = false;
};

}  // namespace zmtserver
