/*
 * Connects a socket to the first resolved endpoint that accepts, trying them in order, one at a
 * time. Each try opens a fresh descriptor that a program started by exec does not inherit. The
 * pending handler keeps the attempt alive, and the answer comes once: connected, aborted, or the
 * last failure.
 */
#include "transport/closeonexecconnect.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

namespace rtcimp {

namespace {

using asio::ip::tcp;

// One connect: the endpoints left and the last failure.
class CloseOnExecAttempts : public std::enable_shared_from_this<CloseOnExecAttempts> {
 public:
  CloseOnExecAttempts(tcp::socket& socket, tcp::resolver::results_type endpoints, ConnectAnswer answer)
      : socket_(socket), endpoints_(std::move(endpoints)), next_(endpoints_.begin()), answer_(std::move(answer)) {}

  void tryNext() {
    while (next_ != endpoints_.end()) {
      const tcp::endpoint endpoint = next_->endpoint();
      ++next_;
      last_ = OpenCloseOnExec(socket_, endpoint.protocol());
      if (last_) continue;
      auto self = shared_from_this();
      socket_.async_connect(endpoint, [self, endpoint](const asio::error_code& ec) {
        if (!ec) {
          self->answer_(ec, endpoint);
          return;
        }
        // Closed or cancelled by its owner: no further endpoint.
        if (ec == asio::error::operation_aborted || !self->socket_.is_open()) {
          self->answer_(asio::error::operation_aborted, tcp::endpoint());
          return;
        }
        self->last_ = ec;
        self->tryNext();
      });
      return;
    }
    // An empty list ends as not_found. The failure is posted, so the answer never runs inside the
    // caller's own call.
    const asio::error_code failure = last_ ? last_ : asio::error_code(asio::error::not_found);
    asio::post(socket_.get_executor(),
               [self = shared_from_this(), failure] { self->answer_(failure, tcp::endpoint()); });
  }

 private:
  // The caller's own socket, held by reference: it must outlive the attempt.
  tcp::socket& socket_;
  const tcp::resolver::results_type endpoints_;
  tcp::resolver::results_type::const_iterator next_;
  ConnectAnswer answer_;
  asio::error_code last_;
};

}  // namespace

asio::error_code OpenCloseOnExec(tcp::socket& socket, const tcp& protocol) {
  asio::error_code ec;
  socket.close(ec);
  // Setting the flag at creation leaves no moment in which another thread's fork and exec could
  // carry the descriptor over.
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) return asio::error_code(errno, asio::error::get_system_category());
  socket.assign(protocol, fd, ec);
  // The socket takes over the descriptor only when assign succeeds; otherwise it would leak here.
  if (ec) ::close(fd);
  return ec;
}

void AsyncConnectCloseOnExec(tcp::socket& socket, const tcp::resolver::results_type& endpoints,
                             ConnectAnswer answer) {
  std::make_shared<CloseOnExecAttempts>(socket, endpoints, std::move(answer))->tryNext();
}

}  // namespace rtcimp
