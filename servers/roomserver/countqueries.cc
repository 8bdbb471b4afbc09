/*
 * Serves each query connection as a chain of asynchronous steps: write a challenge, read one line,
 * check its proof, write one answer, close. Each handler holds a shared pointer to its query, so
 * the socket and buffers outlive the pending operation. The query's open flag tells late handlers
 * that it has ended, and every ending goes through close, which keeps the set and the open count
 * in step.
 */
#include "roomserver/countqueries.h"

#include <chrono>
#include <vector>

#include "common/countquery.h"
#include "common/textfield.h"

namespace zmtserver {

using asio::ip::tcp;

// One query connection; touched on the signalling thread only.
struct CountQueries::Query {
  Query(asio::io_context& io, tcp::socket s) : socket(std::move(s)), deadline(io), in(kCountQueryMaxLineBytes) {}
  int id = 0;
  tcp::socket socket;
  asio::steady_timer deadline;
  asio::streambuf in;  // bounded: a longer line is refused, never read to its end
  std::string challenge;
  std::string out;  // the line being written
  bool open = true;
};

CountQueries::CountQueries(asio::io_context& io, std::shared_ptr<const Admission> admission, Count count, Log log)
    : io_(io), admission_(std::move(admission)), count_(std::move(count)), log_(std::move(log)) {}

void CountQueries::adopt(tcp::socket socket, int connId) {
  auto q = std::make_shared<Query>(io_, std::move(socket));
  q->id = connId;
  queries_.insert(q);
  ++open_;
  // Handlers hold the query; the server stops (closeAll) and joins this
  // thread before it frees this object.
  q->deadline.expires_after(std::chrono::milliseconds(kCountQueryDeadlineMs));
  q->deadline.async_wait([this, q](const asio::error_code& ec) {
    // Cancelling normally arrives as an error, but a timer that expired just before it was
    // cancelled can still report success, so the flag is tested too.
    if (ec || !q->open) return;
    if (log_)
      log_("closed conn=" + std::to_string(q->id) + " reason=\"no request answered within " +
           std::to_string(kCountQueryDeadlineMs) + " ms\"");
    close(q);
  });
  q->out = countChallengeLine(&q->challenge);
  if (q->out.empty()) {
    close(q);
    return;
  }
  q->out += '\n';
  // The write only points at the bytes, which is why they live in the query and not in a local
  // string.
  asio::async_write(q->socket, asio::buffer(q->out), [this, q](const asio::error_code& ec, size_t) {
    if (ec) {
      close(q);
      return;
    }
    readRequest(q);
  });
}

void CountQueries::readRequest(const std::shared_ptr<Query>& q) {
  if (!q->open) return;
  asio::async_read_until(q->socket, q->in, '\n', [this, q](const asio::error_code& ec, size_t n) {
    if (!q->open) return;
    if (ec) {
      // asio reports not_found when the buffer is full and holds no newline; other errors mean the
      // peer is gone or the socket was closed, so nothing is answered.
      if (ec == asio::error::not_found) {
        refuse(q, "a line over " + std::to_string(kCountQueryMaxLineBytes) + " bytes");
      } else {
        close(q);
      }
      return;
    }
    // n counts through the newline, so n - 1 drops it: "abc\n" gives n = 4 and a line of 3. Bytes
    // after the newline are ignored.
    const auto begin = asio::buffers_begin(q->in.data());
    const std::string line(begin, begin + static_cast<std::ptrdiff_t>(n - 1));
    std::string room, proof;
    if (!readCountRequest(line, &room, &proof)) {
      refuse(q, "not a count request");
    } else if (!admission_->provesQuery(proof, q->challenge, room)) {
      refuse(q, "no proof of the deployment's secret");
    } else {
      answer(q, countAnswerLine(count_(room)));
    }
  });
}

void CountQueries::answer(const std::shared_ptr<Query>& q, const std::string& line) {
  // Reusing the buffer is possible because reading starts only after the challenge's write has
  // finished. The deadline still runs during this write.
  q->out = line + "\n";
  asio::async_write(q->socket, asio::buffer(q->out), [this, q](const asio::error_code&, size_t) { close(q); });
}

void CountQueries::refuse(const std::shared_ptr<Query>& q, const std::string& reason) {
  if (log_) log_("refused-query conn=" + std::to_string(q->id) + " reason=" + quoteField(reason));
  answer(q, kCountRefusedLine);
}

void CountQueries::close(const std::shared_ptr<Query>& q) {
  // The deadline, a failed write and a finished answer can each lead here; the first one closes,
  // so the count drops once per query.
  if (!q->open) return;
  q->open = false;
  q->deadline.cancel();
  asio::error_code ignored;
  q->socket.shutdown(tcp::socket::shutdown_both, ignored);
  q->socket.close(ignored);
  queries_.erase(q);
  --open_;
}

void CountQueries::closeAll() {
  // Works on a copy, since close erases from the set and would invalidate the iterator of a loop
  // over it.
  const std::vector<std::shared_ptr<Query>> all(queries_.begin(), queries_.end());
  for (const auto& q : all) close(q);
}

}  // namespace zmtserver
