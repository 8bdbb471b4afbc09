// confservice_bench: HTTPS clients of the conference service beside the HTTP
// library's own server with 32 workers, the way the service served before
// it read requests itself (each worker took a connection as it was accepted
// and ran its TLS handshake; one request per connection). Both serve in this
// process on 127.0.0.1 with a fresh self-signed certificate, and take turns
// (each first every other round, after a burst on each that is not timed),
// so that the machine's other load falls on both alike:
//  - a burst: N clients (1000) start at once, each with its own connection,
//    handshake and request; how many are answered, and when the last is;
//  - a rate: 32 clients for S seconds, each asking again on a new
//    connection once answered; answers per second and their median time.
// Goal: every client of the burst answered (but those whose own request left
// 1 s or more after their handshake, which the service's request deadline
// cuts by design; they are counted), the last no later than the library
// server's (ratio at most 1.0), and the rate at least the library server's
// (ratio at least 1.0).
// Usage: confservice_bench [burst clients (1000)] [rate seconds (3)] [rounds (3)]
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchargs.h"
#include "proctasks.h"
#include "common/listensocket.h"
#include "confservice/confservice.h"
#include "confservice/selfsigned.h"

namespace {

using Clock = std::chrono::steady_clock;

// The HTTP library's server as the service was: its own listening socket
// (backlog 4096), 32 workers, one request per connection, every path
// answered 404 as the service answers a path it does not know.
class LibraryServer : public httplib::SSLServer {
 public:
  static constexpr size_t kWorkers = 32;

  explicit LibraryServer(const zmtserver::SelfSignedCertificate& cert)
      : httplib::SSLServer(cert.certificate(), cert.key()) {
    new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    set_keep_alive_max_count(1);
    Get(".*", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("{\"msg\":\"no such path\",\"ret\":404}", "application/json");
    });
    std::string error;
    const int fd = zmtserver::openListeningSocket("127.0.0.1", 0, &error);
    if (fd < 0) throw std::runtime_error(error);
    port_ = zmtserver::boundPort(fd);
    svr_sock_ = fd;
    thread_ = std::thread([this] { listen_after_bind(); });
    while (!is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LibraryServer() override {
    stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
  std::thread thread_;
};

// A client context that trusts only pem.
SSL_CTX* trusting(const std::string& pem) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), cert);
  X509_free(cert);
  BIO_free(bio);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return ctx;
}

// The service's request deadline (its default, --request-ms): a client whose
// request leaves later than this after its handshake is one the service
// closes by design.
constexpr auto kRequestDeadline = std::chrono::milliseconds(1000);

struct Asked {
  bool answered = false;  // the 404 both servers give
  bool late = false;      // the request left kRequestDeadline after the handshake or later
};

// One client: a connection, its handshake (the certificate checked), one
// request and its answer until the server closes; every read waits 30 s at
// most.
Asked askOnce(int port, SSL_CTX* ctx) {
  Asked out;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  timeval limit{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_set1_host(ssl, "127.0.0.1");
    static const char kRequest[] = "GET /no/such/path HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    bool sent = SSL_connect(ssl) == 1;
    const Clock::time_point handshaken = Clock::now();
    sent = sent && SSL_write(ssl, kRequest, sizeof kRequest - 1) == sizeof kRequest - 1;
    out.late = Clock::now() - handshaken >= kRequestDeadline;
    if (sent) {
      char chunk[4096];
      int n;
      while ((n = SSL_read(ssl, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<size_t>(n));
    }
    SSL_free(ssl);
  }
  close(fd);
  out.answered = got.compare(0, 13, "HTTP/1.1 404 ") == 0;
  return out;
}

// CPU seconds the threads of this process named name have used so far.
double cpuSecondsOf(const std::string& name) {
  double ticks = 0;
  for (const std::string& tid : zmttest::ThreadIdsOf()) {
    std::string comm, stat;
    if (!zmttest::ThreadFileLine("self", tid, "comm", &comm) || comm != name ||
        !zmttest::ThreadFileLine("self", tid, "stat", &stat))
      continue;
    // After the name in parentheses: the state is field 3, utime 14, stime 15.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 15 && rest >> field; ++i)
      if (i >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

struct Burst {
  int answered = 0;
  int late = 0;  // of those not answered
  double lastS = 0;    // from the start to the last answer
  double medianS = 0;  // of the answered clients
};

// clients threads, each asking once, all started at the same moment.
Burst burst(int port, SSL_CTX* ctx, int clients) {
  std::mutex mutex;
  std::condition_variable cv;
  bool go = false;
  Clock::time_point start;
  std::vector<double> seconds(static_cast<size_t>(clients), -1);
  std::atomic<int> late{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lk(mutex);
        cv.wait(lk, [&] { return go; });
      }
      const Asked a = askOnce(port, ctx);
      if (a.answered) {
        seconds[static_cast<size_t>(i)] = std::chrono::duration<double>(Clock::now() - start).count();
      } else if (a.late) {
        ++late;
      }
    });
  }
  {
    std::lock_guard<std::mutex> g(mutex);
    go = true;
    start = Clock::now();
  }
  cv.notify_all();
  for (std::thread& t : threads) t.join();
  Burst out;
  std::vector<double> answered;
  for (double s : seconds)
    if (s >= 0) answered.push_back(s);
  out.answered = static_cast<int>(answered.size());
  out.late = late;
  out.lastS = answered.empty() ? 0 : *std::max_element(answered.begin(), answered.end());
  out.medianS = quantile(answered, 0.5);
  return out;
}

struct Rate {
  double perSecond = 0;
  double medianMs = 0;
  int failed = 0;
  int late = 0;  // of those failed
};

// 32 clients asking one after another for seconds.
Rate rate(int port, SSL_CTX* ctx, int seconds) {
  constexpr int kClients = 32;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::vector<double>> ms(kClients);
  std::atomic<int> failed{0}, late{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      while (Clock::now() < end) {
        const Clock::time_point t0 = Clock::now();
        const Asked a = askOnce(port, ctx);
        if (a.answered) {
          ms[static_cast<size_t>(i)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        } else {
          ++failed;
          late += a.late;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<double> all;
  for (const auto& v : ms) all.insert(all.end(), v.begin(), v.end());
  Rate out;
  out.perSecond = static_cast<double>(all.size()) / seconds;
  out.medianMs = quantile(all, 0.5);
  out.failed = failed;
  out.late = late;
  return out;
}

struct Figures {
  std::vector<double> burstLastS, burstMedianS, perSecond, rateMedianMs;
  int answered = 0, asked = 0, late = 0, rateFailed = 0;
};

// The service's threads by name.
const char* const kServiceThreads[] = {"conf intake", "conf handshake", "conf worker"};

void runRound(const char* name, int port, SSL_CTX* ctx, int clients, int seconds, FILE* servers, Figures* f) {
  std::fprintf(servers, "begin\n");
  std::fflush(servers);
  const Burst b = burst(port, ctx, clients);
  const Rate r = rate(port, ctx, seconds);
  f->burstLastS.push_back(b.lastS);
  f->burstMedianS.push_back(b.medianS);
  f->perSecond.push_back(r.perSecond);
  f->rateMedianMs.push_back(r.medianMs);
  f->answered += b.answered;
  f->asked += clients;
  f->late += b.late + r.late;
  f->rateFailed += r.failed - r.late;
  auto late = [](int n) { return n ? " (" + std::to_string(n) + " late)" : std::string(); };
  std::printf("  %-15s burst: %4d of %d answered%s, median %.3f s, last %.3f s; rate: %6.0f/s, median %.1f ms%s\n",
              name, b.answered, clients, late(b.late).c_str(), b.medianS, b.lastS, r.perSecond, r.medianMs,
              r.failed ? (", " + std::to_string(r.failed) + " not answered" + late(r.late)).c_str() : "");
  std::fflush(stdout);
  std::fprintf(servers, "end\n");
  std::fflush(servers);
}

// The clients' process: reads the two ports and certificates from setup,
// runs the rounds and prints them and the outcome; says on servers when
// each turn begins and ends. 0 when the goal is met, 1 otherwise.
int runClients(FILE* setup, FILE* servers, int clients, int seconds, int rounds) {
  int servicePort = 0, libraryPort = 0;
  size_t serviceLength = 0, libraryLength = 0;
  if (std::fscanf(setup, "%d %d %zu %zu\n", &servicePort, &libraryPort, &serviceLength, &libraryLength) != 4)
    return 1;
  std::string servicePem(serviceLength, '\0'), libraryPem(libraryLength, '\0');
  if (std::fread(&servicePem[0], 1, serviceLength, setup) != serviceLength ||
      std::fread(&libraryPem[0], 1, libraryLength, setup) != libraryLength)
    return 1;
  SSL_CTX* serviceTrust = trusting(servicePem);
  SSL_CTX* libraryTrust = trusting(libraryPem);

  // Untimed: the first burst of the process pays for its threads' stacks
  // and the allocator's arenas.
  burst(servicePort, serviceTrust, clients);
  burst(libraryPort, libraryTrust, clients);
  Figures s, l;
  for (int i = 0; i < rounds; ++i) {
    std::printf("round %d\n", i + 1);
    // Each goes first every other round.
    std::fprintf(servers, "service\n");
    if (i % 2 == 0) runRound("service", servicePort, serviceTrust, clients, seconds, servers, &s);
    std::fprintf(servers, "library\n");
    runRound("library server", libraryPort, libraryTrust, clients, seconds, servers, &l);
    std::fprintf(servers, "service\n");
    if (i % 2 == 1) runRound("service", servicePort, serviceTrust, clients, seconds, servers, &s);
  }
  SSL_CTX_free(serviceTrust);
  SSL_CTX_free(libraryTrust);

  const double lastRatio = quantile(s.burstLastS, 0.5) / std::max(quantile(l.burstLastS, 0.5), 1e-6);
  const double rateRatio = quantile(s.perSecond, 0.5) / std::max(quantile(l.perSecond, 0.5), 1e-6);
  std::printf("median of %d rounds:\n", rounds);
  std::printf("  service         burst: %d of %d answered, last %.3f s, median %.3f s; rate %.0f/s, median %.1f ms\n",
              s.answered, s.asked, quantile(s.burstLastS, 0.5), quantile(s.burstMedianS, 0.5),
              quantile(s.perSecond, 0.5), quantile(s.rateMedianMs, 0.5));
  std::printf("  library server  burst: %d of %d answered, last %.3f s, median %.3f s; rate %.0f/s, median %.1f ms\n",
              l.answered, l.asked, quantile(l.burstLastS, 0.5), quantile(l.burstMedianS, 0.5),
              quantile(l.perSecond, 0.5), quantile(l.rateMedianMs, 0.5));
  std::printf("ratio service/library server: burst's last answer %.2f, rate %.2f, rate's median time %.2f\n",
              lastRatio, rateRatio,
              quantile(s.rateMedianMs, 0.5) / std::max(quantile(l.rateMedianMs, 0.5), 1e-6));
  std::printf("late clients (their request left 1 s or more after their handshake, which the service's\n"
              "request deadline cuts by design): %d of the service's, %d of the library server's\n",
              s.late, l.late);
  std::fflush(stdout);
  return s.answered + s.late == s.asked && s.rateFailed == 0 && lastRatio <= 1.0 && rateRatio >= 1.0 ? 0 : 1;
}

// The servers' side: serves until the clients' process has ended, printing
// after each of the service's turns what share of a core its threads used;
// then what the service logged, and the outcome.
int runServers(pid_t clientsPid, FILE* setup, FILE* clients) {
  zmtserver::ConfService::Options options;
  options.tls = true;
  options.recordRequests = false;
  options.serveAtOnce = false;
  zmtserver::ConfService service(options);
  // What the service closed or refused, by reason.
  std::mutex logMutex;
  std::map<std::string, int> closed;
  service.setLogger([&](const std::string& line) {
    const size_t reason = line.find("reason=");
    std::lock_guard<std::mutex> g(logMutex);
    ++closed[line.substr(0, line.find(' ')) + (reason == std::string::npos ? "" : " " + line.substr(reason))];
  });
  service.serve();
  const zmtserver::SelfSignedCertificate cert;
  LibraryServer library(cert);
  const std::string servicePem = service.certificatePem(), libraryPem = cert.pem();
  std::fprintf(setup, "%d %d %zu %zu\n", service.port(), library.port(), servicePem.size(), libraryPem.size());
  std::fwrite(servicePem.data(), 1, servicePem.size(), setup);
  std::fwrite(libraryPem.data(), 1, libraryPem.size(), setup);
  std::fflush(setup);

  char line[64];
  bool serviceTurn = false;
  std::vector<double> cpu;
  Clock::time_point start;
  while (std::fgets(line, sizeof line, clients)) {
    const std::string word(line);
    if (word == "service\n" || word == "library\n") {
      serviceTurn = word == "service\n";
    } else if (word == "begin\n" && serviceTurn) {
      cpu.clear();
      for (const char* thread : kServiceThreads) cpu.push_back(cpuSecondsOf(thread));
      start = Clock::now();
    } else if (word == "end\n" && serviceTurn) {
      const double wall = std::chrono::duration<double>(Clock::now() - start).count();
      std::string shares;
      for (size_t i = 0; i < cpu.size(); ++i)
        shares += std::string(i ? ", " : "") + kServiceThreads[i] + " " +
                  std::to_string(static_cast<int>(100 * (cpuSecondsOf(kServiceThreads[i]) - cpu[i]) / wall + 0.5)) +
                  " %";
      std::printf("  %-15s its threads' share of a core: %s\n", "", shares.c_str());
      std::fflush(stdout);
    }
  }
  int status = 1;
  if (waitpid(clientsPid, &status, 0) != clientsPid || !WIFEXITED(status)) {
    std::fprintf(stderr, "confservice_bench: the clients' process ended by signal %d\n",
                 WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return 1;
  }
  for (const auto& c : closed) std::printf("service log: %d x %s\n", c.second, c.first.c_str());
  std::printf("goal %s\n", WEXITSTATUS(status) == 0 ? "met" : "missed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: confservice_bench [burst clients [rate seconds [rounds]]]\n"
      "  burst clients  HTTPS clients that start at once, 1..5000 (default 1000)\n"
      "  rate seconds   how long 32 clients ask one after another, 1..600 (default 3)\n"
      "  rounds         how many times each server takes its turn, 1..100 (default 3)\n";
  int clients = 1000;
  int seconds = 3;
  int rounds = 3;
  if (argc > 1 && benchargs::IsHelp(argv[1])) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (argc > 4) return benchargs::Refuse("confservice_bench: three arguments at most", kUsage);
  if (argc >= 2 && !benchargs::ParseInt(argv[1], 1, 5000, &clients))
    return benchargs::Refuse(std::string("confservice_bench: bad burst clients \"") + argv[1] + "\"", kUsage);
  if (argc >= 3 && !benchargs::ParseInt(argv[2], 1, 600, &seconds))
    return benchargs::Refuse(std::string("confservice_bench: bad rate seconds \"") + argv[2] + "\"", kUsage);
  if (argc >= 4 && !benchargs::ParseInt(argv[3], 1, 100, &rounds))
    return benchargs::Refuse(std::string("confservice_bench: bad rounds \"") + argv[3] + "\"", kUsage);

  std::printf("HTTPS clients of the conference service beside the HTTP library's own server with 32 workers\n"
              "(how the service served before it read requests itself); a burst of %d clients, then 32\n"
              "clients for %d s, each on a new connection per request; %d rounds, the servers alternating;\n"
              "the clients in a process of their own\n"
              "goal: every client of the burst answered (but late ones, see below), its last answer no later\n"
              "than the library server's (ratio <= 1.0), and the rate at least the library server's (ratio >= 1.0)\n",
              clients, seconds, rounds);
  std::fflush(stdout);
  // The clients' process is made before any thread, and leads a session of
  // its own, so that the scheduler shares the machine between it and the
  // servers as between two programs (within one, its 1000 threads would
  // share it with the servers' threads one for one).
  int toClients[2], fromClients[2];
  if (pipe(toClients) != 0 || pipe(fromClients) != 0) return 1;
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    setsid();
    // A server that closes a connection before its request is written is
    // a client not answered, not the end of the clients.
    std::signal(SIGPIPE, SIG_IGN);
    close(toClients[1]);
    close(fromClients[0]);
    return runClients(fdopen(toClients[0], "r"), fdopen(fromClients[1], "w"), clients, seconds, rounds);
  }
  close(toClients[0]);
  close(fromClients[1]);
  FILE* setup = fdopen(toClients[1], "w");
  FILE* fromClientsFile = fdopen(fromClients[0], "r");
  const int result = runServers(pid, setup, fromClientsFile);
  std::fclose(setup);
  std::fclose(fromClientsFile);
  return result;
}
