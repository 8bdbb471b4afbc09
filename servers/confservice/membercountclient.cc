/*
 * Asks a room server for a member count over a short-lived TCP connection: ask() sends the magic
 * bytes, reads a challenge line, replies with the room id and a proof computed over both, and
 * reads the count line. Exchange owns the socket and any bytes received beyond the last line
 * handed out. Its steps must run with connect first, since write and readLine use the descriptor
 * it opens. A step that fails records a reason and returns false, so ask() can chain them with &&
 * and copy out one reason at the end.
 */
#include "confservice/membercountclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/listensocket.h"

namespace zmtserver {

namespace {

using Clock = std::chrono::steady_clock;

// One exchange on a non-blocking socket against one deadline; the first
// failure is kept in error.
class Exchange {
 public:
  // The deadline is fixed here, so time spent in one step is lost to the later ones: of 2000 ms, a
  // connect taking 1500 leaves 500 for the rest.
  Exchange(std::string where, int deadlineMs)
      : where_(std::move(where)),
        deadlineMs_(deadlineMs),
        deadline_(Clock::now() + std::chrono::milliseconds(deadlineMs)) {}
  ~Exchange() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  bool connect(const std::string& host, int port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // Only numeric addresses parse here; no name is looked up, which could block past the
    // deadline.
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(static_cast<uint16_t>(port));
      length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(static_cast<uint16_t>(port));
      length = sizeof(sockaddr_in6);
    } else {
      return fail("the room server's address " + host + " is not an IPv4 or IPv6 address");
    }
    fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return fail(std::string("socket: ") + std::strerror(errno));
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&storage), length) == 0) return true;
    if (errno != EINPROGRESS) return fail("cannot connect to " + where_ + ": " + std::strerror(errno));
    if (!ready(POLLOUT)) return false;
    // Becoming writable only means the attempt has ended. SO_ERROR tells whether it succeeded, or
    // holds the reason, such as ECONNREFUSED.
    int result = 0;
    socklen_t size = sizeof(result);
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &result, &size) != 0) result = errno;
    if (result != 0) return fail("cannot connect to " + where_ + ": " + std::strerror(result));
    return true;
  }

  bool write(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
      // that could end the process.
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (!ready(POLLOUT)) return false;
      } else {
        return fail("the connection to " + where_ + " failed: " + std::strerror(errno));
      }
    }
    return true;
  }

  // The next line, without its '\n'.
  bool readLine(std::string* line) {
    for (;;) {
      // Look in the buffer before receiving: one recv may bring more than a line, and the
      // remainder waits here for the next call.
      const size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        *line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return true;
      }
      if (buffered_.size() >= kCountQueryMaxLineBytes)
        return fail(where_ + " sent a line over " + std::to_string(kCountQueryMaxLineBytes) + " bytes");
      char chunk[1024];
      // At least 1, because a full buffer was refused above, so a recv result of 0 can only mean
      // the peer closed.
      const size_t room = std::min(sizeof(chunk), kCountQueryMaxLineBytes - buffered_.size());
      const ssize_t n = ::recv(fd_, chunk, room, 0);
      if (n > 0) {
        buffered_.append(chunk, static_cast<size_t>(n));
      } else if (n == 0) {
        return fail(where_ + " closed the connection without an answer");
      } else if (errno == EAGAIN || errno == EINTR) {
        if (!ready(POLLIN)) return false;
      } else {
        return fail("the connection to " + where_ + " failed: " + std::strerror(errno));
      }
    }
  }

  bool fail(const std::string& why) {
    if (error.empty()) error = why;
    return false;
  }

  std::string error;

 private:
  // Until the socket is ready for events; false (and failed) at the deadline.
  bool ready(short events) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      // A remainder under one millisecond truncates to 0 and counts as expired. This also keeps a
      // negative timeout, which waits forever, away from poll.
      if (left <= 0) return fail("no answer from " + where_ + " within " + std::to_string(deadlineMs_) + " ms");
      pollfd p{fd_, events, 0};
      const int n = ::poll(&p, 1, static_cast<int>(left));
      // Error and hang-up events also end the wait with true; the caller's next socket call then
      // reports the cause.
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return fail(std::string("poll: ") + std::strerror(errno));
    }
  }

  std::string where_;
  int deadlineMs_;
  Clock::time_point deadline_;
  int fd_ = -1;
  std::string buffered_;
};

}  // namespace

MemberCountClient::MemberCountClient(std::string host, int port, TicketKey key, int deadlineMs)
    : host_(std::move(host)), port_(port), key_(std::move(key)), deadlineMs_(deadlineMs) {}

bool MemberCountClient::ask(const std::string& roomId, uint64_t* members, std::string* why) const {
  const std::string where = hostPort(host_, port_);
  Exchange x(where, deadlineMs_);
  std::string line, challenge;
  // An over-long room id is refused before any connection is opened.
  if (roomId.size() > kCountQueryMaxRoomBytes) {
    x.fail("a room id over " + std::to_string(kCountQueryMaxRoomBytes) + " bytes");
  } else if (x.connect(host_, port_) && x.write(std::string(kCountQueryMagic, kCountQueryMagicBytes)) &&
             x.readLine(&line)) {
    if (!readCountChallenge(line, &challenge)) {
      x.fail(where + " sent no challenge: not a room server of this deployment");
    } else if (x.write(countRequestLine(roomId, key_.queryProof(challenge, roomId)) + "\n") && x.readLine(&line)) {
      const int64_t n = readCountAnswer(line);
      if (n >= 0) {
        *members = static_cast<uint64_t>(n);
        return true;
      }
      x.fail(line == kCountRefusedLine
                 ? "the room server at " + where + " refused the query: its ticket secret is not this service's"
                 : where + " answered with no count");
    }
  }
  *why = x.error;
  return false;
}

}  // namespace zmtserver
