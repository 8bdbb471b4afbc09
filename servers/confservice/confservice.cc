/*
 * Runs an HTTP or HTTPS service whose answers can be scripted per path. RequestIntake gathers a
 * whole request and passes it to a WorkerPool task, where the HTTP library parses it and calls the
 * handler set up in serve. That handler records the request, picks an answer through dispatch,
 * sits out any delay or hold and returns the answer to the library. mutex_ guards the routes,
 * scripted answers, records and counters; cv_ wakes held answers and callers waiting for requests
 * alike. Routes are installed before serving starts, and held answers are freed before the server
 * is torn down.
 */
#include "confservice/confservice.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/listensocket.h"
#include "confservice/requestintake.h"
#include "confservice/selfsigned.h"
#include "confservice/workerpool.h"

namespace zmtserver {

namespace {

// The HTTP library's server, used for what it does with one request: parse
// it, route it to the handlers and write the answer. The service takes the
// connections itself (RequestIntake), so the library never gives a
// connection a worker before its request is there.
class Router : public httplib::Server {
 public:
  // Answers the request on stream and says the connection closes after it.
  void answer(httplib::Stream& stream) {
    // The true asks the library to close after this answer, so a stream carries one request;
    // closed is only an output the call requires.
    bool closed = false;
    process_request(stream, true, closed, nullptr);
  }
};

// A request that has wholly arrived, as the library reads and answers it.
class ArrivedStream : public httplib::Stream {
 public:
  // How long a client may take nothing of its answer (the library's own limit).
  static constexpr int kWriteTimeoutMs = 5000;

  // Keeps a reference, so the request must outlive the stream; the task in serve holds it for that
  // long.
  explicit ArrivedStream(ArrivedRequest& request) : request_(request) {}
  bool is_readable() const override { return read_ < request_.bytes().size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    // Never reads past the bytes that arrived: 100 bytes read in chunks of 64 give 64, then 36,
    // then 0, the end of the stream.
    const size_t n = std::min(size, request_.bytes().size() - read_);
    std::memcpy(ptr, request_.bytes().data() + read_, n);
    read_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    // The library answers "Expect: 100-continue" before it reads the body;
    // here the body is in already, and the intake said "100 Continue" if the
    // client waited for it: the library's would be a second one.
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    // Reported as written although nothing is sent. Only the first write can match, so an answer
    // that later contains the same bytes is not swallowed.
    if (!wrote_ && size == sizeof kContinue - 1 && std::memcmp(ptr, kContinue, size) == 0)
      return static_cast<ssize_t>(size);
    wrote_ = true;
    // A client that fails or stalls gives -1, which the library takes as a failed write.
    return request_.write(ptr, size, kWriteTimeoutMs) ? static_cast<ssize_t>(size) : -1;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = request_.peerAddress();
    port = request_.peerPort();
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    ip = "127.0.0.1";
    port = 0;
    if (getsockname(request_.socket(), reinterpret_cast<sockaddr*>(&addr), &length) == 0 &&
        addr.ss_family == AF_INET)
      port = ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
  }
  socket_t socket() const override { return request_.socket(); }

 private:
  ArrivedRequest& request_;
  size_t read_ = 0;
  bool wrote_ = false;
};

}  // namespace

// Torn down in this order: no connection is taken, the requests taken are
// answered, then what answers them goes.
struct ConfService::Server {
  // The null tests cover a Server dropped half built, as when serve cannot open its port.
  // SSL_CTX_free accepts null, the case for plain HTTP.
  ~Server() {
    if (intake) intake->stop();
    if (pool) pool->shutdown();
    SSL_CTX_free(tls);
  }
  SSL_CTX* tls = nullptr;
  // Declared before the pool and the intake, so it is destroyed after them; queued tasks hold a
  // raw pointer to it.
  std::unique_ptr<Router> router;
  std::unique_ptr<WorkerPool> pool;
  std::unique_ptr<RequestIntake> intake;
};

// ------------------------------------------------------------- ConfRequest

std::string ConfRequest::param(const std::string& key) const {
  // An absent parameter reads as empty; hasParam tells it from one that was sent empty.
  auto it = query.find(key);
  return it == query.end() ? std::string() : it->second;
}

bool ConfRequest::hasParam(const std::string& key) const { return query.count(key) > 0; }

// -------------------------------------------------------------- ConfAnswer

Json::Value ConfAnswer::retBody(int ret, const std::string& msg) {
  Json::Value v;
  v["ret"] = ret;
  v["msg"] = msg;
  return v;
}

Json::Value ConfAnswer::resultBody(int result, const std::string& err) {
  Json::Value v;
  v["result"] = result;
  v["err"] = err;
  return v;
}

ConfAnswer ConfAnswer::json(const Json::Value& value, int status) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  ConfAnswer a;
  a.status = status;
  a.body = Json::writeString(writer, value);
  return a;
}

ConfAnswer ConfAnswer::text(int status, const std::string& body, const std::string& contentType) {
  ConfAnswer a;
  a.status = status;
  a.body = body;
  a.contentType = contentType;
  return a;
}

// The 503 is sent only once waitForAnswer lets go, after releaseHeld or at shutdown.
ConfAnswer ConfAnswer::hang() {
  ConfAnswer a;
  a.status = 503;
  a.body = "{}";
  a.hold = true;
  return a;
}

// ------------------------------------------------------------- ConfService

ConfService::ConfService() : ConfService(Options()) {}

ConfService::ConfService(Options options) : options_(options) {
  tls_ = options.tls;
  record_ = options.recordRequests;
  // The install calls come before serve, so no request can meet a path that is not set up yet.
  // Each reaches route, which takes mutex_, so they must not run under that lock.
  installAuthRoutes();
  installEngineRoutes();
  installLiveRoutes();
  installRecordRoutes();
  installOutgoingRoutes();
  if (options.serveAtOnce) serve();
}

void ConfService::serve() {
  // A second call does nothing while the service is up.
  if (server_) return;
  const Options& options = options_;
  auto server = std::make_unique<Server>();
  if (tls_) {
    // The certificate object ends with this block; its PEM text is kept in cert_pem_, and ~Server
    // frees the context.
    const SelfSignedCertificate cert;
    cert_pem_ = cert.pem();
    server->tls = cert.serverContext();
  }
  server->router = std::make_unique<Router>();
  Router& http = *server->router;
  // Runs on a worker thread, possibly several at once, so shared state is touched only under
  // mutex_, and the lock is dropped before dispatch takes it again.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    ConfRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& p : req.params) r.query.emplace(p.first, p.second);
    r.body = req.body;
    r.contentType = req.get_header_value("Content-Type");
    r.userAgent = req.get_header_value("User-Agent");
    uint64_t generation = 0;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (record_) requests_.push_back(r);
      // Read under the same lock that records the request. A caller that sees the request through
      // waitForRequests and then calls releaseHeld therefore raises the number after it was read
      // here, and the release is not missed even if the wait has not begun.
      generation = hold_generation_;
    }
    // Wakes waitForRequests; the later call wakes waitForAnswered.
    cv_.notify_all();
    ConfAnswer answer = dispatch(r);
    waitForAnswer(answer, generation);
    res.status = answer.status;
    res.set_content(answer.body, answer.contentType.c_str());
    {
      std::lock_guard<std::mutex> g(mutex_);
      // Counted when the answer is ready; the library writes it to the client after this handler
      // returns.
      ++answered_[r.path];
    }
    cv_.notify_all();
  };
  // The same handler takes every path for these methods, and dispatch does the matching, so routes
  // can change while the service runs.
  http.Get(".*", handler);
  http.Post(".*", handler);
  http.Put(".*", handler);
  http.Delete(".*", handler);
  // Every worker runs before the port is bound, so nothing that connects
  // waits for one to start.
  server->pool = std::make_unique<WorkerPool>(kWorkerThreads, "conf worker");
  std::string error;
  const int fd = openListeningSocket(options.address, options.port, &error);
  // The local server is destroyed on the way out, which shuts its pool down; server_ stays empty,
  // so serve can be tried again.
  if (fd < 0) throw std::runtime_error(error);
  // Asked of the socket because options.port may be 0; url uses this number.
  port_ = boundPort(fd);
  RequestIntake::Options intake;
  intake.deadlineMs = options.requestDeadlineMs;
  intake.maxWaiting = options.maxWaitingConnections;
  intake.handshakeDeadlineMs = options.handshakeDeadlineMs;
  intake.maxHeldBytes = options.maxHeldRequestBytes;
  // Raw pointers are enough because Server stops the intake and the pool before either object
  // goes. They also keep handOver independent of server_, which is set last.
  WorkerPool* pool = server->pool.get();
  Router* router = server->router.get();
  auto handOver = [pool, router](std::unique_ptr<ArrivedRequest> request) {
    // A shared_ptr makes the task copyable, which a captured unique_ptr would not. The request
    // lives until the last copy of the task is gone.
    std::shared_ptr<ArrivedRequest> taken(std::move(request));
    pool->enqueue([router, taken] {
      ArrivedStream stream(*taken);
      router->answer(stream);
    });
  };
  server->intake = std::make_unique<RequestIntake>(fd, server->tls, intake, handOver,
                                                   [this](const std::string& line) { log(line); });
  server_ = std::move(server);
}

ConfService::~ConfService() {
  {
    // stopping_ is set and announced before the server goes: a worker parked in waitForAnswer
    // would otherwise never finish the request that the teardown waits for.
    std::lock_guard<std::mutex> g(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  server_.reset();
}

// Zero before serve has succeeded, as is the next count.
size_t ConfService::workersStarted() const { return server_ ? server_->pool->started() : 0; }

size_t ConfService::heldRequestBytes() const { return server_ ? server_->intake->heldBytes() : 0; }

std::string ConfService::url() const {
  return std::string(tls_ ? "https" : "http") + "://" + hostPort(options_.address, port_);
}

void ConfService::route(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> g(mutex_);
  // A later handler for the same path replaces the earlier one.
  routes_[path] = std::move(handler);
}

// Stays in force for each request to the path until cleared or replaced, and goes before the
// path's own handler.
void ConfService::setAnswer(const std::string& path, const ConfAnswer& answer) {
  std::lock_guard<std::mutex> g(mutex_);
  fixed_answers_[path] = answer;
}

// Each queued answer serves one request, in the order queued, ahead of a fixed one.
void ConfService::queueAnswer(const std::string& path, const ConfAnswer& answer) {
  std::lock_guard<std::mutex> g(mutex_);
  queued_answers_[path].push_back(answer);
}

void ConfService::clearAnswers(const std::string& path) {
  std::lock_guard<std::mutex> g(mutex_);
  fixed_answers_.erase(path);
  queued_answers_.erase(path);
}

void ConfService::releaseHeld() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Frees the answers held now. A request arriving later reads the new number and is held until
    // the next call.
    ++hold_generation_;
  }
  cv_.notify_all();
}

// Looks in a set order: queued answers, the fixed answer, the route's handler, then a 404. With
// one queued answer and a fixed one, the first request gets the queued answer and the second the
// fixed one.
ConfAnswer ConfService::dispatch(const ConfRequest& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto q = queued_answers_.find(request.path);
    // A used-up queue stays in the map as an empty list, so being found is not enough.
    if (q != queued_answers_.end() && !q->second.empty()) {
      ConfAnswer a = q->second.front();
      q->second.erase(q->second.begin());
      return a;
    }
    auto f = fixed_answers_.find(request.path);
    if (f != fixed_answers_.end()) return f->second;
    auto r = routes_.find(request.path);
    if (r != routes_.end()) handler = r->second;
  }
  // Called on a copy after the lock is released: handlers such as answerAuth lock mutex_
  // themselves and would deadlock under it.
  if (handler) return handler(request);
  Json::Value body;
  body["ret"] = 404;
  body["msg"] = "no such path";
  return ConfAnswer::json(body, 404);
}

void ConfService::waitForAnswer(const ConfAnswer& answer, uint64_t generation) {
  std::unique_lock<std::mutex> lk(mutex_);
  if (answer.delayMs > 0) {
    // Only shutdown cuts a delay short; releaseHeld does not. The lock is given up while waiting,
    // so other requests go on.
    cv_.wait_for(lk, std::chrono::milliseconds(answer.delayMs), [this] { return stopping_; });
  }
  if (answer.hold) {
    // Comparing with the number read at arrival, rather than waiting for a signal, also covers a
    // release that came during the delay above.
    cv_.wait(lk, [&] { return stopping_ || hold_generation_ != generation; });
  }
}

std::vector<ConfRequest> ConfService::requests() const {
  // Returns a copy, so the caller can read it while new requests come in.
  std::lock_guard<std::mutex> g(mutex_);
  return requests_;
}

std::vector<ConfRequest> ConfService::requests(const std::string& path) const {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<ConfRequest> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

size_t ConfService::count(const std::string& path) const { return requests(path).size(); }

size_t ConfService::answered(const std::string& path) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = answered_.find(path);
  return it == answered_.end() ? 0 : it->second;
}

bool ConfService::waitForRequests(const std::string& path, size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lk(mutex_);
  // Counts anew at each wake-up, from requests_, which the handler fills only while record_ is on.
  // False means the time ran out first.
  return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
    size_t c = 0;
    for (const auto& r : requests_)
      if (r.path == path) ++c;
    return c >= n;
  });
}

bool ConfService::waitForAnswered(const std::string& path, size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lk(mutex_);
  // Uses the answered_ counters, so unlike waitForRequests it works without recording.
  return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
    auto it = answered_.find(path);
    return it != answered_.end() && it->second >= n;
  });
}

std::string ConfService::hmacSha1Base64(const std::string& key, const std::string& message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac, &macLen);
  // Room for the base64 text and the NUL that EVP_EncodeBlock adds: 20 bytes of SHA-1 need 4 * 7 +
  // 1 = 29. The call returns 28, and the resize drops the NUL.
  std::string out(4 * ((macLen + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), mac, static_cast<int>(macLen));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace zmtserver
