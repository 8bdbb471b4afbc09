// The conference service reads each connection's request before a worker
// takes it: connections that send nothing, or a request that does not end,
// hold no worker, so everyone else's requests are answered at once, over
// HTTP and HTTPS; a request not in by the service's deadline is answered
// 408 (or, before a TLS handshake ended, its connection closed) and logged.
// A TLS handshake under way has a bound of its own, and stalls no other;
// the bytes unfinished requests hold together are bounded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "confservice/confservice.h"
#include "confservice/requestframe.h"
#include "recorder.h"
#include "waitlimits.h"

namespace {

using zmtserver::ConfService;
using Clock = std::chrono::steady_clock;

// What a client trusts: the service's own certificate.
struct TrustedContext {
  SSL_CTX* ctx = nullptr;
  explicit TrustedContext(const std::string& pem) {
    ctx = SSL_CTX_new(TLS_client_method());
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), cert);
    X509_free(cert);
    BIO_free(bio);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  }
  ~TrustedContext() { SSL_CTX_free(ctx); }
};

// The first flight of a TLS client: its ClientHello.
std::string clientHello() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, BIO_new(BIO_s_mem()), out);
  SSL_connect(ssl);  // waits for the server's answer: the hello is out
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  std::string hello(data, n > 0 ? static_cast<size_t>(n) : 0);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return hello;
}

// A client connection to the service on 127.0.0.1, over TLS when given a
// context. Blocking; every read waits at most its limit.
class Peer {
 public:
  Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) close(fd_);
  }

  bool connectTo(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // The TLS handshake, the service's certificate checked.
  bool handshake(SSL_CTX* ctx) {
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    SSL_set1_host(ssl_, "127.0.0.1");
    return SSL_connect(ssl_) == 1;
  }
  // The handshake's first flight, the ClientHello, and no more until
  // finishHandshake.
  bool beginHandshake(SSL_CTX* ctx) {
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    SSL_set1_host(ssl_, "127.0.0.1");
    const int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    const int r = SSL_connect(ssl_);
    const bool waits = r < 0 && SSL_get_error(ssl_, r) == SSL_ERROR_WANT_READ;
    fcntl(fd_, F_SETFL, flags);
    return waits;
  }
  bool finishHandshake() { return SSL_connect(ssl_) == 1; }
  bool send(const std::string& bytes) {
    if (ssl_) return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Whether the service has sent something or closed within waitMs.
  bool heard(int waitMs) {
    if (ssl_ && SSL_pending(ssl_) > 0) return true;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, waitMs) == 1;
  }
  // What the service sends until it closes the connection (closed is set
  // then), or until timeoutMs passed.
  std::string readAll(int timeoutMs, bool* closed = nullptr) {
    std::string got;
    if (closed) *closed = false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || !heard(static_cast<int>(left))) return got;
      char chunk[4096];
      const int n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : static_cast<int>(recv(fd_, chunk, sizeof chunk, 0));
      if (n <= 0) {
        if (closed) *closed = true;
        return got;
      }
      got.append(chunk, static_cast<size_t>(n));
    }
  }
  // Open, and nothing received: the service neither answered nor closed it
  // (over TLS, what the handshake sends after it ended is no answer).
  bool untouched() {
    char byte;
    if (!ssl_) return recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    const int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    ERR_clear_error();
    const int n = SSL_peek(ssl_, &byte, 1);
    const bool nothing = n <= 0 && SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ;
    fcntl(fd_, F_SETFL, flags);
    return nothing;
  }

 private:
  int fd_ = -1;
  SSL* ssl_ = nullptr;
};

std::string request(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// An ordinary request on a new connection: its answer and how long it took
// from the connect to the answer's end.
struct Asked {
  std::string answer;
  double seconds = 0;
};

Asked ask(int port, SSL_CTX* tls, const std::string& target) {
  Asked out;
  const auto start = Clock::now();
  Peer peer;
  // The read's limit is a deadline: a stalled service answers after tens of seconds.
  if (peer.connectTo(port) && (!tls || peer.handshake(tls)) && peer.send(request(target)))
    out.answer = peer.readAll(120000);
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return out;
}

bool answered(const std::string& answer, const std::string& status) {
  return answer.compare(0, 9 + status.size(), "HTTP/1.1 " + status) == 0;
}

// The bound the service promises a request beside slow connections (a
// plain build's: a sanitizer's service runs its steps several times slower).
constexpr double kAnswerBoundSeconds = 1.0 * zmttest::kWaitScale;

// 200 connections that send nothing and 50 whose request head stops half way
// stay open (the service's deadlines are set past the test) while ordinary
// requests, one after another and 8 at once, are each answered within 1 s.
// The service had 32 workers and gave each connection one as it came: each
// silent connection held it for the HTTP library's 5 s, and a request behind
// 250 of them waited about 40 s. Every slow connection is still open and
// unanswered when the ordinary requests are done: none was closed to make
// room. Then the unfinished heads end, and each is answered.
TEST(ConfServiceIntake, SilentConnectionsAndUnfinishedRequestsDelayNoOtherRequest) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "HTTPS" : "HTTP");
    ConfService::Options options;
    options.tls = tls;
    options.requestDeadlineMs = 600000;
    options.handshakeDeadlineMs = 600000;
    ConfService service(options);
    std::unique_ptr<TrustedContext> trust;
    if (tls) trust = std::make_unique<TrustedContext>(service.certificatePem());
    SSL_CTX* ctx = trust ? trust->ctx : nullptr;

    std::vector<std::unique_ptr<Peer>> silent, unfinished;
    for (int i = 0; i < 50; ++i) {
      unfinished.push_back(std::make_unique<Peer>());
      Peer& p = *unfinished.back();
      ASSERT_TRUE(p.connectTo(service.port()));
      if (ctx) {
        ASSERT_TRUE(p.handshake(ctx));
      }
      ASSERT_TRUE(p.send("GET /sdk/config/serverinfo HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }
    for (int i = 0; i < 200; ++i) {
      silent.push_back(std::make_unique<Peer>());
      ASSERT_TRUE(silent.back()->connectTo(service.port()));
    }

    double slowest = 0;
    for (int i = 0; i < 10; ++i) {
      const Asked a = ask(service.port(), ctx, "/no/such/path");
      EXPECT_TRUE(answered(a.answer, "404")) << "request " << i << ": " << a.answer.substr(0, 80);
      EXPECT_LE(a.seconds, kAnswerBoundSeconds) << "request " << i;
      slowest = std::max(slowest, a.seconds);
    }
    std::vector<Asked> burst(8);
    {
      std::vector<std::thread> threads;
      for (Asked& a : burst) threads.emplace_back([&] { a = ask(service.port(), ctx, "/no/such/path"); });
      for (std::thread& t : threads) t.join();
    }
    for (const Asked& a : burst) {
      EXPECT_TRUE(answered(a.answer, "404")) << a.answer.substr(0, 80);
      EXPECT_LE(a.seconds, kAnswerBoundSeconds);
      slowest = std::max(slowest, a.seconds);
    }
    std::printf("%s: the slowest of 18 requests beside 250 slow connections took %.3f s\n", tls ? "HTTPS" : "HTTP",
                slowest);

    int open = 0;
    for (auto& p : silent) open += p->untouched();
    for (auto& p : unfinished) open += p->untouched();
    EXPECT_EQ(250, open) << "slow connections were answered or closed";
    int done = 0;
    for (auto& p : unfinished) {
      ASSERT_TRUE(p->send("Connection: close\r\n\r\n"));
      done += answered(p->readAll(30000), "");
    }
    EXPECT_EQ(50, done) << "requests that ended late (within the deadline) were not answered";
  }
}

// Each way a request can be late: the connection is answered 408 (closed,
// before a TLS handshake ended) once the deadline from its connect has
// passed, never before, and however its bytes trickle in; one log line says
// so per connection. Over TLS, the handshake has a bound of its own
// instead, from the connect, and the request's deadline runs from the
// handshake's end.
TEST(ConfServiceIntake, ARequestNotInByTheDeadlineIsRefusedAndLogged) {
  // Short, so that the rows take little time; the handshake's bound long
  // enough that a client's whole handshake (on a loaded machine under a
  // sanitizer) ends within it, and longer than the request's, so that a
  // row ended by the request's would be seen.
  constexpr int kDeadlineMs = zmttest::scaledMs(300), kHandshakeDeadlineMs = zmttest::scaledMs(2000);
  const struct {
    const char* what;
    bool tls;
    bool handshake;  // the client's whole handshake first
    std::string sent;  // at once
    std::string trickled;  // a byte at a time, each after 20 ms of silence (100 ms in a handshake)
    const char* answer;    // "": closed without an answer
    bool handshakeBound;   // ended by the handshake's bound, not the request's
  } rows[] = {
      {"nothing", false, false, "", "", "HTTP/1.1 408 ", false},
      {"half a head", false, false, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", "", "HTTP/1.1 408 ", false},
      {"a head a byte at a time", false, false, "", request("/sdk/config/serverinfo") + std::string(4000, ' '),
       "HTTP/1.1 408 ", false},
      {"half a body", false, false,
       "POST /rtc/room/create HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"topic\":", "",
       "HTTP/1.1 408 ", false},
      {"no TLS handshake", true, false, "", "", "", true},
      {"half a ClientHello", true, false, std::string("\x16\x03\x01\x01\x00\x01", 6), "", "", true},
      {"a ClientHello, then nothing", true, false, clientHello(), "", "", true},
      {"a ClientHello a byte at a time", true, false, "", clientHello(), "", true},
      {"half a head over TLS", true, true, "GET / HTTP/1.1\r\n", "", "HTTP/1.1 408 ", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ConfService::Options options;
    options.tls = r.tls;
    options.requestDeadlineMs = kDeadlineMs;
    options.handshakeDeadlineMs = kHandshakeDeadlineMs;
    options.serveAtOnce = false;
    ConfService service(options);
    zmttest::Recorder<std::string> logged;
    service.setLogger([&](const std::string& line) { logged.add(line); });
    service.serve();
    std::unique_ptr<TrustedContext> trust;
    if (r.tls) trust = std::make_unique<TrustedContext>(service.certificatePem());
    const auto start = Clock::now();
    Peer peer;
    ASSERT_TRUE(peer.connectTo(service.port()));
    if (r.handshake) {
      ASSERT_TRUE(peer.handshake(trust->ctx));
    }
    if (!r.sent.empty()) {
      ASSERT_TRUE(peer.send(r.sent));
    }
    size_t next = 0;
    // The trickle goes on until the service speaks (a deadline ends a
    // trickle the service never stops); a ClientHello's takes 30 s.
    const int paceMs = r.handshakeBound ? 100 : 20;
    while (next < r.trickled.size() && !peer.heard(paceMs) && Clock::now() - start < std::chrono::seconds(60))
      if (!peer.send(r.trickled.substr(next++, 1))) break;
    bool closed = false;
    const std::string got = peer.readAll(30000, &closed);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_TRUE(closed);
    if (*r.answer) {
      EXPECT_EQ(0u, got.find(r.answer)) << got.substr(0, 80);
    } else {
      // Nothing, or the service's part of the handshake: no answer.
      EXPECT_EQ(std::string::npos, got.find("HTTP/")) << got.substr(0, 80);
    }
    const int deadlineMs = r.handshakeBound ? kHandshakeDeadlineMs : kDeadlineMs;
    EXPECT_GE(took, deadlineMs) << "closed before its deadline";
    EXPECT_LT(next, r.trickled.size() == 0 ? 1 : r.trickled.size()) << "the whole trickle was taken";
    const std::vector<std::string> logs = logged.all();
    ASSERT_EQ(1u, logs.size());
    EXPECT_EQ(0u, logs[0].find("closed peer=127.0.0.1:")) << logs[0];
    EXPECT_NE(std::string::npos, logs[0].find(std::string("reason=\"no ") +
                                              (r.handshakeBound ? "TLS handshake" : "whole request") + " within " +
                                              std::to_string(deadlineMs) + " ms\""))
        << logs[0];
  }
}

// Over HTTPS the request deadline bounds a silent or slow request, not a
// handshake under way: a client that takes longer than that deadline
// between its ClientHello and the end of its handshake is answered. Beside
// it, 40 clients stop after their ClientHello (more than there are
// handshake threads), and other clients' handshakes and requests are
// answered still. (The service ran every handshake on its one intake
// thread, counted against the request deadline: the slow client was closed
// at 300 ms.)
TEST(ConfServiceIntake, AHandshakeUnderWayOutlastsTheRequestDeadline) {
  ConfService::Options options;
  options.tls = true;
  options.requestDeadlineMs = zmttest::scaledMs(300);
  options.handshakeDeadlineMs = 600000;
  ConfService service(options);
  TrustedContext trust(service.certificatePem());

  const std::string hello = clientHello();
  std::vector<std::unique_ptr<Peer>> stalled;
  for (int i = 0; i < 40; ++i) {
    stalled.push_back(std::make_unique<Peer>());
    ASSERT_TRUE(stalled.back()->connectTo(service.port()));
    ASSERT_TRUE(stalled.back()->send(hello));
  }
  Peer slow;
  ASSERT_TRUE(slow.connectTo(service.port()));
  ASSERT_TRUE(slow.beginHandshake(trust.ctx));
  // A connection accepted after the slow one that sends no request after
  // its handshake is answered 408 at the request deadline: that deadline
  // has passed for the slow one too, counted from its connect.
  Peer silent;
  ASSERT_TRUE(silent.connectTo(service.port()));
  ASSERT_TRUE(silent.handshake(trust.ctx));
  const std::string late = silent.readAll(30000);
  ASSERT_TRUE(answered(late, "408")) << late.substr(0, 80);

  std::vector<Asked> others(8);
  {
    std::vector<std::thread> threads;
    for (Asked& a : others) threads.emplace_back([&] { a = ask(service.port(), trust.ctx, "/no/such/path"); });
    for (std::thread& t : threads) t.join();
  }
  for (const Asked& a : others) EXPECT_TRUE(answered(a.answer, "404")) << a.answer.substr(0, 80);

  ASSERT_TRUE(slow.finishHandshake()) << "the handshake was cut";
  ASSERT_TRUE(slow.send(request("/no/such/path")));
  const std::string got = slow.readAll(30000);
  EXPECT_TRUE(answered(got, "404")) << got.substr(0, 80);
}

// The bytes that requests not wholly in hold are bounded together, a
// request counting its whole length once its head is in. When unfinished
// bodies fill the bound, a request that would hold as much is answered 503
// at once, before its body; a request that comes whole is answered; a slow
// one that needs room takes it from one holding more, which is answered
// 503. One line is logged for the episode, and the bytes held fall to
// nothing once those requests end. (The service held every unfinished body,
// up to 1000 x 1 MiB, and read them all on its one thread.)
TEST(ConfServiceIntake, UnfinishedRequestsHoldNoMoreThanTheBoundTogether) {
  constexpr size_t kBound = 1024 * 1024;
  ConfService::Options options;
  options.requestDeadlineMs = 600000;
  options.maxHeldRequestBytes = kBound;
  options.serveAtOnce = false;
  ConfService service(options);
  zmttest::Recorder<std::string> logged;
  service.setLogger([&](const std::string& line) { logged.add(line); });
  service.serve();

  // A head whose request is a quarter of the bound.
  std::string head;
  size_t body = kBound / 4;
  for (;; --body) {
    head = "POST /no/such/path HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body) + "\r\n\r\n";
    if (head.size() + body == kBound / 4) break;
  }
  constexpr size_t kSent = 1000;  // of each body, at first
  std::vector<std::unique_ptr<Peer>> big;
  for (int i = 0; i < 4; ++i) {
    big.push_back(std::make_unique<Peer>());
    ASSERT_TRUE(big.back()->connectTo(service.port()));
    ASSERT_TRUE(big.back()->send(head + std::string(kSent, 'x')));
  }
  ASSERT_TRUE(zmttest::waitUntil([&] { return service.heldRequestBytes() == kBound; }, 30000))
      << service.heldRequestBytes();

  Peer fifth;
  ASSERT_TRUE(fifth.connectTo(service.port()));
  ASSERT_TRUE(fifth.send(head));
  std::string got = fifth.readAll(30000);
  EXPECT_TRUE(answered(got, "503")) << got.substr(0, 80);

  const Asked whole = ask(service.port(), nullptr, "/no/such/path");
  EXPECT_TRUE(answered(whole.answer, "404")) << whole.answer.substr(0, 80);

  Peer slow;
  ASSERT_TRUE(slow.connectTo(service.port()));
  ASSERT_TRUE(slow.send("GET /no/such/path HTTP/1.1\r\n"));
  auto spoken = [&] {
    std::vector<Peer*> out;
    for (auto& p : big)
      if (!p->untouched()) out.push_back(p.get());
    return out;
  };
  ASSERT_TRUE(zmttest::waitUntil([&] { return !spoken().empty(); }, 30000));
  const std::vector<Peer*> gone = spoken();
  ASSERT_EQ(1u, gone.size());
  got = gone[0]->readAll(30000);
  EXPECT_TRUE(answered(got, "503")) << got.substr(0, 80);
  EXPECT_LE(service.heldRequestBytes(), kBound);
  ASSERT_TRUE(slow.send("Host: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  got = slow.readAll(30000);
  EXPECT_TRUE(answered(got, "404")) << got.substr(0, 80);

  // The others' bodies end, and each is answered.
  for (auto& p : big) {
    if (p.get() == gone[0]) continue;
    ASSERT_TRUE(p->send(std::string(body - kSent, 'x')));
    got = p->readAll(30000);
    EXPECT_TRUE(answered(got, "404")) << got.substr(0, 80);
  }
  EXPECT_TRUE(zmttest::waitUntil([&] { return service.heldRequestBytes() == 0; }, 30000))
      << service.heldRequestBytes();
  const std::vector<std::string> logs = logged.all();
  ASSERT_EQ(1u, logs.size());
  EXPECT_EQ("limit-reached what=\"held request bytes\" limit=1048576", logs[0]);
}

// Past the limit of waiting connections, the one waiting longest is
// answered 503 and closed, never the newest: a request that comes while
// the limit is reached is answered, and the limit is logged once.
TEST(ConfServiceIntake, PastTheLimitOfWaitingConnectionsTheOldestGoes) {
  ConfService::Options options;
  options.requestDeadlineMs = 600000;
  options.maxWaitingConnections = 20;
  options.serveAtOnce = false;
  ConfService service(options);
  zmttest::Recorder<std::string> logged;
  service.setLogger([&](const std::string& line) { logged.add(line); });
  service.serve();
  std::vector<std::unique_ptr<Peer>> silent;
  for (int i = 0; i < 60; ++i) {
    silent.push_back(std::make_unique<Peer>());
    ASSERT_TRUE(silent.back()->connectTo(service.port()));
  }
  const Asked a = ask(service.port(), nullptr, "/no/such/path");
  EXPECT_TRUE(answered(a.answer, "404")) << a.answer.substr(0, 80);
  // The request took the place of the oldest of the 20 then waiting.
  for (int i = 0; i < 41; ++i) EXPECT_TRUE(answered(silent[i]->readAll(30000), "503")) << "connection " << i;
  for (int i = 41; i < 60; ++i) EXPECT_TRUE(silent[i]->untouched()) << "connection " << i;
  const std::vector<std::string> logs = logged.all();
  ASSERT_EQ(1u, logs.size());
  EXPECT_EQ("limit-reached what=\"waiting connections\" limit=20", logs[0]);
}

// A request the service can never take is answered at once with why, and
// logged; a client that asks to hear "100 Continue" before its body hears it
// once (the HTTP library said it a second time, after the service had), and
// one that sent its body with its head at most once.
TEST(ConfServiceIntake, ARequestItCannotTakeIsAnsweredAtOnce) {
  const std::string head = "POST /no/such/path HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  const struct {
    const char* what;
    std::string sent;
    const char* answer;
    const char* logged;  // "": nothing
    bool waitsToContinue;  // the body goes once the service spoke
  } rows[] = {
      {"a head over 16 KiB", "GET /" + std::string(17000, 'a') + " HTTP/1.1\r\n", "HTTP/1.1 431 ",
       "status=431 reason=\"a request head over the limit\"", false},
      {"a body over 1 MiB", head + "Content-Length: 1048577\r\n\r\n", "HTTP/1.1 413 ",
       "status=413 reason=\"a request body over the limit\"", false},
      {"a chunked body", head + "Transfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 411 ",
       "status=411 reason=\"a body without Content-Length\"", false},
      {"two lengths", head + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n", "HTTP/1.1 400 ",
       "status=400 reason=\"a bad Content-Length\"", false},
      {"a body after 100 Continue", head + "Content-Length: 2\r\nExpect: 100-continue\r\n\r\n",
       "HTTP/1.1 100 Continue\r\n\r\n", "", true},
      {"a body with its head", head + "Content-Length: 2\r\nExpect: 100-continue\r\n\r\n{}", "", "", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ConfService::Options options;
    options.requestDeadlineMs = 600000;
    options.serveAtOnce = false;
    ConfService service(options);
    zmttest::Recorder<std::string> logged;
    service.setLogger([&](const std::string& line) { logged.add(line); });
    service.serve();
    Peer peer;
    ASSERT_TRUE(peer.connectTo(service.port()));
    ASSERT_TRUE(peer.send(r.sent));
    if (r.waitsToContinue) {
      // The body goes once the service asked for it.
      ASSERT_TRUE(peer.heard(30000));
      ASSERT_TRUE(peer.send("{}"));
    }
    const std::string got = peer.readAll(30000);
    EXPECT_EQ(0u, got.find(r.answer)) << got.substr(0, 80);
    const std::vector<std::string> logs = logged.all();
    if (*r.logged) {
      ASSERT_EQ(1u, logs.size());
      EXPECT_EQ(0u, logs[0].find("refused peer=127.0.0.1:")) << logs[0];
      EXPECT_NE(std::string::npos, logs[0].find(r.logged)) << logs[0];
    } else {
      EXPECT_NE(std::string::npos, got.find("HTTP/1.1 404 ")) << got.substr(0, 200);
      EXPECT_TRUE(logs.empty());
      size_t continues = 0;
      for (size_t at = got.find("100 Continue"); at != std::string::npos; at = got.find("100 Continue", at + 1))
        ++continues;
      EXPECT_EQ(r.waitsToContinue ? 1u : 0u, continues) << got.substr(0, 200);
    }
  }
}

// Where a request ends, from the bytes received so far: a table of heads and
// bodies, whole, cut short (with the length it will have once its head is
// in) and refused.
TEST(RequestFrame, ARequestEndsWhereItsHeadAndLengthSay) {
  using zmtserver::RequestFrame;
  const std::string get = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string post = "POST /a HTTP/1.1\r\ncontent-length:  5 \r\n\r\n";
  const struct {
    std::string bytes;
    RequestFrame::Kind kind;
    size_t length;
    int status;
    bool wantsContinue;
  } rows[] = {
      {"", RequestFrame::kIncomplete, 0, 0, false},
      {get.substr(0, get.size() - 1), RequestFrame::kIncomplete, 0, 0, false},
      {get, RequestFrame::kComplete, get.size(), 0, false},
      {get + "GET /b", RequestFrame::kComplete, get.size(), 0, false},
      {post, RequestFrame::kIncomplete, post.size() + 5, 0, false},
      {post + "1234", RequestFrame::kIncomplete, post.size() + 5, 0, false},
      {post + "12345", RequestFrame::kComplete, post.size() + 5, 0, false},
      {post + "123456", RequestFrame::kComplete, post.size() + 5, 0, false},
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", RequestFrame::kComplete, 38, 0, false},
      {"POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 1\r\n\r\n", RequestFrame::kIncomplete, 61, 0,
       true},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n12345", RequestFrame::kComplete, 62, 0,
       false},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", RequestFrame::kRefused, 0, 400, false},
      {"POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", RequestFrame::kRefused, 0, 400, false},
      {"POST / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", RequestFrame::kRefused, 0, 400, false},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", RequestFrame::kRefused, 0, 400, false},
      {"POST / HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", RequestFrame::kRefused, 0, 413, false},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", RequestFrame::kRefused, 0, 411, false},
      // The head limit is 64 bytes here: its end, or no end in sight.
      {"GET /" + std::string(60, 'a') + " HTTP/1.1\r\n\r\n", RequestFrame::kRefused, 0, 431, false},
      {"GET /" + std::string(58, 'a'), RequestFrame::kIncomplete, 0, 0, false},
      {"GET /" + std::string(59, 'a'), RequestFrame::kRefused, 0, 431, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.bytes.substr(0, 60));
    const RequestFrame f = zmtserver::frameRequest(r.bytes, 64, 1000);
    EXPECT_EQ(r.kind, f.kind);
    EXPECT_EQ(r.length, f.length);
    EXPECT_EQ(r.status, f.status);
    EXPECT_EQ(r.wantsContinue, f.wantsContinue);
  }
}

}  // namespace
