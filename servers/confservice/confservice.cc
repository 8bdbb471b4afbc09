#include "confservice/confservice.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/listensocket.h"

namespace zmtserver {

namespace {

// A self-signed certificate for 127.0.0.1 with its key.
struct SelfSigned {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;

  SelfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    if (!key || !cert) throw std::runtime_error("cannot make a key");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    if (san) {
      X509_add_ext(cert, san, -1);
      X509_EXTENSION_free(san);
    }
    if (!X509_sign(cert, key, EVP_sha256())) throw std::runtime_error("cannot sign the certificate");
  }
  std::string pem() const {
    std::string out;
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio && PEM_write_bio_X509(bio, cert)) {
      char* data = nullptr;
      long n = BIO_get_mem_data(bio, &data);
      if (n > 0) out.assign(data, static_cast<size_t>(n));
    }
    BIO_free(bio);
    return out;
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// The server's workers, every one started and waiting before the service
// takes a request. The HTTP library would make its pool in its accept loop,
// after the socket listens: the first requests then waited for the threads
// to start, seconds on a loaded machine under a sanitizer.
class WorkerPool {
 public:
  explicit WorkerPool(size_t n) {
    try {
      for (size_t i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
      shutdown();
      throw;
    }
    std::unique_lock<std::mutex> lk(mutex_);
    startedCv_.wait(lk, [&] { return started_ == threads_.size(); });
  }
  ~WorkerPool() { shutdown(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void enqueue(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      jobs_.push_back(std::move(fn));
    }
    jobsCv_.notify_one();
  }
  // Runs the jobs queued so far, then ends the workers (again: nothing).
  void shutdown() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      stopping_ = true;
    }
    jobsCv_.notify_all();
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }
  size_t started() const {
    std::lock_guard<std::mutex> g(mutex_);
    return started_;
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lk(mutex_);
    ++started_;
    startedCv_.notify_all();
    for (;;) {
      jobsCv_.wait(lk, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      std::function<void()> fn = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      fn();
      lk.lock();
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable startedCv_;
  std::condition_variable jobsCv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t started_ = 0;
  bool stopping_ = false;
};

// The queue the HTTP library owns for one run of its accept loop: it hands
// each connection to the pool, and its shutdown (when the loop ends) waits
// for the requests being answered.
class PoolQueue : public httplib::TaskQueue {
 public:
  explicit PoolQueue(WorkerPool* pool) : pool_(pool) {}
  void enqueue(std::function<void()> fn) override { pool_->enqueue(std::move(fn)); }
  void shutdown() override { pool_->shutdown(); }

 private:
  WorkerPool* pool_;
};

// The HTTP library's server serving on a socket the service made: the
// library's own binds with SO_REUSEPORT, so that a second service on a port
// in use would share it, and listens with a backlog of 5, so that a burst of
// connections waits for retransmissions of its dropped SYNs.
template <class Http>
class OwnSocketServer : public Http {
 public:
  using Http::Http;
  // Serves on fd, bound and listening, from listen_after_bind(); the server
  // closes it when it stops.
  void adopt(int fd) { this->svr_sock_ = fd; }
};

}  // namespace

struct ConfService::Server {
  std::unique_ptr<WorkerPool> pool;  // outlives the server that uses it
  std::unique_ptr<httplib::Server> http;
  std::thread thread;
};

// ------------------------------------------------------------- ConfRequest

std::string ConfRequest::param(const std::string& key) const {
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
  installAuthRoutes();
  installEngineRoutes();
  installLiveRoutes();
  installRecordRoutes();
  installOutgoingRoutes();
  if (options.serveAtOnce) serve();
}

void ConfService::serve() {
  if (server_) return;
  const Options& options = options_;
  server_ = std::make_unique<Server>();
  std::function<void(int)> adopt;
  if (tls_) {
    SelfSigned cert;
    cert_pem_ = cert.pem();
    auto https = std::make_unique<OwnSocketServer<httplib::SSLServer>>(cert.cert, cert.key);
    adopt = [server = https.get()](int fd) { server->adopt(fd); };
    server_->http = std::move(https);
  } else {
    auto http = std::make_unique<OwnSocketServer<httplib::Server>>();
    adopt = [server = http.get()](int fd) { server->adopt(fd); };
    server_->http = std::move(http);
  }
  httplib::Server& http = *server_->http;
  // Every worker runs before the port is bound, so nothing that connects
  // waits for one to start.
  server_->pool = std::make_unique<WorkerPool>(kWorkerThreads);
  WorkerPool* pool = server_->pool.get();
  http.new_task_queue = [pool] { return new PoolQueue(pool); };
  // One request per connection: stopping never waits for idle keep-alive connections.
  http.set_keep_alive_max_count(1);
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
      generation = hold_generation_;
    }
    cv_.notify_all();
    ConfAnswer answer = dispatch(r);
    waitForAnswer(answer, generation);
    res.status = answer.status;
    res.set_content(answer.body, answer.contentType.c_str());
    {
      std::lock_guard<std::mutex> g(mutex_);
      ++answered_[r.path];
    }
    cv_.notify_all();
  };
  http.Get(".*", handler);
  http.Post(".*", handler);
  http.Put(".*", handler);
  http.Delete(".*", handler);
  std::string error;
  const int fd = openListeningSocket("127.0.0.1", options.port, &error);
  if (fd < 0) {
    server_.reset();
    throw std::runtime_error(error);
  }
  port_ = boundPort(fd);
  adopt(fd);
  server_->thread = std::thread([&http] { http.listen_after_bind(); });
  // stop() only takes effect once the server runs.
  while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ConfService::~ConfService() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (server_) {
    server_->http->stop();
    if (server_->thread.joinable()) server_->thread.join();
  }
}

size_t ConfService::workersStarted() const { return server_ ? server_->pool->started() : 0; }

std::string ConfService::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void ConfService::route(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> g(mutex_);
  routes_[path] = std::move(handler);
}

void ConfService::setAnswer(const std::string& path, const ConfAnswer& answer) {
  std::lock_guard<std::mutex> g(mutex_);
  fixed_answers_[path] = answer;
}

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
    ++hold_generation_;
  }
  cv_.notify_all();
}

ConfAnswer ConfService::dispatch(const ConfRequest& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto q = queued_answers_.find(request.path);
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
  if (handler) return handler(request);
  Json::Value body;
  body["ret"] = 404;
  body["msg"] = "no such path";
  return ConfAnswer::json(body, 404);
}

void ConfService::waitForAnswer(const ConfAnswer& answer, uint64_t generation) {
  std::unique_lock<std::mutex> lk(mutex_);
  if (answer.delayMs > 0) {
    cv_.wait_for(lk, std::chrono::milliseconds(answer.delayMs), [this] { return stopping_; });
  }
  if (answer.hold) {
    cv_.wait(lk, [&] { return stopping_ || hold_generation_ != generation; });
  }
}

std::vector<ConfRequest> ConfService::requests() const {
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
  return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
    size_t c = 0;
    for (const auto& r : requests_)
      if (r.path == path) ++c;
    return c >= n;
  });
}

bool ConfService::waitForAnswered(const std::string& path, size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lk(mutex_);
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
  std::string out(4 * ((macLen + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), mac, static_cast<int>(macLen));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace zmtserver
