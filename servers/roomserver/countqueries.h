#pragma once
// The room server's side of the member-count query (common/countquery.h):
// connections that opened with the query's magic, served on the signalling
// thread. Each gets a challenge of its own and is read up to one request
// line; a request whose proof the admission does not take
// (Admission::provesQuery) is answered "refused" and logged, and learns
// nothing of any room. Each connection closes after its answer, or at its
// deadline (kCountQueryDeadlineMs after the magic) with none.
// Standard headers come before asio's (mediaplumbing.h says why).
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <asio.hpp>

#include "roomserver/admission.h"

namespace zmtserver {

class CountQueries {
 public:
  // The members the server keeps in a room now (signalling thread).
  using Count = std::function<size_t(const std::string& roomId)>;
  using Log = std::function<void(const std::string& line)>;

  // io: the signalling thread's; every call below runs on it.
  CountQueries(asio::io_context& io, std::shared_ptr<const Admission> admission, Count count, Log log);
  CountQueries(const CountQueries&) = delete;
  CountQueries& operator=(const CountQueries&) = delete;

  // Takes the socket of connection connId, whose first four bytes (read
  // already) were the magic.
  void adopt(asio::ip::tcp::socket socket, int connId);
  // Closes every query connection (the server stops).
  void closeAll();
  // Open query connections (any thread).
  size_t openCount() const { return open_.load(); }

 private:
  struct Query;
  void readRequest(const std::shared_ptr<Query>& q);
  void answer(const std::shared_ptr<Query>& q, const std::string& line);
  void refuse(const std::shared_ptr<Query>& q, const std::string& reason);
  void close(const std::shared_ptr<Query>& q);

  asio::io_context& io_;
  std::shared_ptr<const Admission> admission_;
  Count count_;
  Log log_;
  std::set<std::shared_ptr<Query>> queries_;  // open ones
  std::atomic<size_t> open_{0};
};

}  // namespace zmtserver
