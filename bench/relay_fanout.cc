// relay_fanout: one publisher at 720p25 through zmt_roomserver to N light
// subscribers (they read and count, so the server is what is measured), for
// N = 1, 10, 50, 100, 200 and 499 (a room holds 500 members, the publisher
// among them). Prints, beside each goal, the server's CPU per forwarded
// frame, the subscribers one core carries at that cost, the latency at the
// last subscriber and the server's memory per subscriber: what the server's
// resident memory grew by once the subscribers came, from its level after
// the publisher's first second (pools and buffers of the stream are warm).
//
//   relay_fanout [--seconds S] [--counts 1,10,50] [--media-threads N] [--server PATH]
//
// The video is synthetic: a 40 KB key frame every 2 s and 6 KB between
// (about 1.3 Mbit/s, a typical 720p25 stream); the payload is opaque to the
// server. The server runs as its own process with a ticket secret of this run.
#include <dirent.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchargs.h"
#include "childprocess.h"
#include "deployment.h"
#include "mediapeer.h"
#include "room_cmd.pb.h"
#include "zmtbase/mediaframe.h"

namespace {

namespace mf = rtcbase::mediaframe;
using Clock = std::chrono::steady_clock;

constexpr int kFps = 25;
constexpr size_t kKeyBytes = 40 * 1024;
constexpr size_t kDeltaBytes = 6 * 1024;
constexpr int kKeyEvery = 50;
// Goals.
constexpr double kGoalSubscribersPerCore = 1000;
// With 1000 subscribers at 25 fps one core has 1e6 / 25000 = 40 microseconds for each forwarded
// frame.
constexpr double kGoalUsPerFrame = 1e6 / (kGoalSubscribersPerCore * kFps);
constexpr double kGoalLatencyMs = 40;  // within one frame time
constexpr double kGoalKbPerSubscriber = 256;
// A room holds 500 members; the publisher is one of them.
constexpr int kMaxSubscribers = 499;

// Send and arrival times both come from this steady clock in the same process, so their difference
// is a true latency and a change of the wall clock cannot disturb it.
int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// CPU time of a process, in microseconds: the time each of its threads ran
// (scheduler statistics, nanosecond resolution).
int64_t cpuUs(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  int64_t ns = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      // The first number in schedstat is the thread's time on a CPU in nanoseconds. A thread that
      // ends between listing and opening fails to parse and adds nothing.
      std::ifstream in(dir + "/" + e->d_name + "/schedstat");
      long long onCpu = 0;
      if (in >> onCpu) ns += onCpu;
    }
    closedir(d);
  }
  return ns / 1000;
}

// Takes the number after the "VmRSS:" label; stoul skips the blanks before it and stops at the
// unit. The answer is 0 when the process is gone or the line is absent.
size_t rssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stoul(line.substr(6));
  return 0;
}

// Returns a blocking loopback TCP socket that the caller must close, or -1 when the connection is
// refused.
int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool writeAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return; without it SIGPIPE would end the whole benchmark.
    const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Blocks until exactly n bytes are in. A peer that closes midway gives false, and out then holds
// only a part.
bool readAll(int fd, void* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, static_cast<char*>(out) + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// A member's signalling: joined, then only drained.
struct Member {
  int fd = -1;
  int node = 0;
  std::string roomToken;
};

// Signs a user into the room over a new signalling connection and fills m with the node id and
// room token. Both are needed afterwards to open the media connection, so this must come first for
// the publisher and for each subscriber.
bool join(int port, const std::string& user, const std::string& ticket, Member* m) {
  m->fd = connectTo(port);
  if (m->fd < 0) return false;
  room_pdu::InviteRoomReq1 req;
  req.set_id(0);
  req.set_room_id("fanout");
  req.set_version("bench");
  req.set_access_tocken(ticket);
  req.set_user_id(user);
  req.set_user_name(user);
  room_pdu::Packet p;
  p.set_type(room_pdu::INVITE_ROOM_REQ1);
  p.set_priority(0);
  p.set_src(0);
  p.set_dst(0);
  p.set_body(req.SerializeAsString());
  const std::string body = p.SerializeAsString();
  std::string frame(4, '\0');
  // The length prefix is four bytes, highest first, and does not count itself: a body of 300 bytes
  // (0x012C) is sent as 00 00 01 2C.
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((body.size() >> (24 - 8 * i)) & 0xFF);
  if (!writeAll(m->fd, frame + body)) return false;
  for (;;) {
    unsigned char h[4];
    if (!readAll(m->fd, h, 4)) return false;
    std::string in((uint32_t(h[0]) << 24) | (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3], '\0');
    if (!readAll(m->fd, &in[0], in.size())) return false;
    room_pdu::Packet got;
    got.ParseFromString(in);
    // Other packets may come ahead of the reply, so they are read whole and dropped to keep the
    // stream aligned on the next length prefix.
    if (got.type() != room_pdu::INVITE_ROOM_REP1) continue;
    room_pdu::InviteRoomRep1 rep;
    rep.ParseFromString(got.body());
    if (rep.result() != 0) return false;
    m->node = rep.node_id();
    m->roomToken = rep.room_tocken();
    return true;
  }
}

// The subscribers' reading side: epoll over every socket, frames counted and
// their arrival times kept per sequence.
class Readers {
 public:
  // frames_ is declared before the two arrays and so is initialised first; their sizes depend on
  // that order.
  Readers(int subscribers, int frames)
      : frames_(static_cast<size_t>(frames)),
        arrivals_(new std::atomic<int>[frames_]),
        lastArrival_(new std::atomic<int64_t>[frames_]),
        expected_(subscribers),
        epoll_(epoll_create1(0)) {
    // new[] without an initialiser may leave the atomics without a value, so each one is set to
    // zero before a thread can count in it.
    for (size_t i = 0; i < frames_; ++i) {
      arrivals_[i].store(0);
      lastArrival_[i].store(0);
    }
  }
  ~Readers() {
    // The threads must have left epoll_wait before the descriptor they wait on is closed.
    stop();
    ::close(epoll_);
  }
  // Media sockets are parsed; others only drained.
  void add(int fd, bool media) {
    auto s = std::make_unique<Sock>();
    s->fd = fd;
    s->media = media;
    // The reading loop in run() ends when recv finds nothing more, which needs a non-blocking
    // socket; a blocking one would hold the thread on a single subscriber.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    // epoll keeps the plain pointer. Each Sock has its own heap allocation, so it stays where it
    // is when socks_ grows, and it lives as long as this object. The descriptor remains the
    // caller's to close.
    ev.data.ptr = s.get();
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    socks_.push_back(std::move(s));
  }
  void start(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
  }
  // May be called twice, as measure() and then the destructor do: the second call finds no threads
  // left to join. running_ is not set again, so threads started after this would leave at once.
  void stop() {
    running_ = false;
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  // Every subscriber has frame seq.
  bool complete(int seq) const { return arrivals_[static_cast<size_t>(seq)].load() >= expected_; }
  // Zero until the first copy arrives. It is the last subscriber's time only once complete(seq)
  // holds.
  int64_t lastArrivalNs(int seq) const { return lastArrival_[static_cast<size_t>(seq)].load(); }
  // Counts every Media frame read on all media sockets, one for each copy, including those whose
  // sequence lies outside the table.
  int64_t received() const { return received_.load(); }

 private:
  struct Sock {
    int fd = -1;
    bool media = false;
    std::mutex mutex;  // one reader at a time (level-triggered epoll)
    std::vector<uint8_t> buf;
    // Number of unparsed bytes at the front of buf. Between calls of take() it equals buf.size()
    // and covers at most one unfinished frame.
    size_t have = 0;
  };

  void run() {
    epoll_event events[64];
    std::vector<uint8_t> chunk(256 * 1024);
    while (running_) {
      // The 50 ms timeout bounds how long a thread with no traffic takes to notice that stop()
      // cleared running_.
      const int n = epoll_wait(epoll_, events, 64, 50);
      for (int i = 0; i < n; ++i) {
        Sock* s = static_cast<Sock*>(events[i].data.ptr);
        // Several threads can be told of the same socket. Whoever fails to get the lock moves on,
        // and nothing is lost: the holder is draining it, and level-triggered epoll reports it
        // again while bytes remain. The lock also keeps the chunks of one stream in order.
        std::unique_lock<std::mutex> lock(s->mutex, std::try_to_lock);
        if (!lock) continue;
        for (;;) {
          const ssize_t r = ::recv(s->fd, chunk.data(), chunk.size(), 0);
          if (r <= 0) break;
          if (s->media) take(*s, chunk.data(), static_cast<size_t>(r));
        }
      }
    }
  }

  // Only the length and the Media header are read.
  void take(Sock& s, const uint8_t* data, size_t n) {
    // A TCP chunk can end anywhere, so it is joined to the remainder of the previous one before
    // parsing.
    s.buf.insert(s.buf.begin() + static_cast<std::ptrdiff_t>(s.have), data, data + n);
    s.have += n;
    size_t at = 0;
    // One time stands for every frame completed by this chunk, as they all became readable with
    // it.
    const int64_t now = nowNs();
    while (s.have - at >= 4) {
      const uint8_t* p = s.buf.data() + at;
      const uint32_t len = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
      // The frame is not complete yet; its bytes stay in buf until a later chunk brings the rest.
      if (s.have - at < 4 + len) break;
      // The type follows the 4 length bytes, then 9 bytes are skipped, and the sequence is at
      // offset 14 of the frame. A length of at least 14 guarantees that its four bytes are
      // present.
      if (len >= 1 + 4 + 4 + 1 + 4 && p[4] == mf::kMedia) {
        const uint8_t* f = p + 5 + 4 + 4 + 1;
        const uint32_t seq = (uint32_t(f[0]) << 24) | (uint32_t(f[1]) << 16) | (uint32_t(f[2]) << 8) | f[3];
        // Guards the array index. The warm-up frames are numbered from 0x80000000, far above any
        // measured sequence, so a late one cannot be taken for a measured frame.
        if (seq < frames_) {
          arrivals_[seq].fetch_add(1);
          int64_t prev = lastArrival_[seq].load();
          // Keeps the maximum without a lock. If another thread stores first, the failed exchange
          // reloads prev: with 100 stored, a thread holding 120 writes it, and one holding 110
          // then sees 120 and stops.
          while (now > prev && !lastArrival_[seq].compare_exchange_weak(prev, now)) {
          }
        }
        received_.fetch_add(1);
      }
      at += 4 + len;
    }
    // The parsed frames are removed together after the loop, so the remainder is moved once per
    // chunk and not once per frame.
    s.buf.erase(s.buf.begin(), s.buf.begin() + static_cast<std::ptrdiff_t>(at));
    s.have -= at;
  }

  size_t frames_;
  std::unique_ptr<std::atomic<int>[]> arrivals_;
  std::unique_ptr<std::atomic<int64_t>[]> lastArrival_;
  std::atomic<int64_t> received_{0};
  int expected_ = 0;
  int epoll_;
  std::vector<std::unique_ptr<Sock>> socks_;
  std::vector<std::thread> threads_;
  std::atomic<bool> running_{true};
};

struct Result {
  int subscribers = 0;
  // Server CPU for one copy of a frame to one subscriber, not for one frame of the publisher.
  double usPerFrame = 0;
  double subscribersPerCore = 0;
  double coresUsed = 0;
  double latencyP50Ms = 0;
  double latencyP99Ms = 0;
  double kbPerSubscriber = 0;
  double delivered = 0;  // share of the frames every subscriber got
};

// Runs one count against a server process of its own, so that no memory or CPU time carries over
// from the previous count. The order matters: warm up the stream, read the idle memory, bring in
// the subscribers, read the CPU, stream, read both again. False means that no figures were
// obtained.
bool measure(const std::string& serverPath, int mediaThreads, int subscribers, int seconds, Result* out) {
  zmttest::TicketSecretFile secret;
  zmttest::ChildProcess server;
  // Its log (a line per member) goes nowhere.
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>/dev/null", "sh", serverPath, "--port", "0",
                                   "--ticket-secret-file", secret.path(), "--max-connections", "5000",
                                   "--admission-ms", "60000"};
  // At 0 the option is left out and the server chooses its own number of threads.
  if (mediaThreads > 0) {
    argv.push_back("--media-threads");
    argv.push_back(std::to_string(mediaThreads));
  }
  const int port = zmttest::startListening(server, argv);
  if (port == 0) {
    std::fprintf(stderr, "relay_fanout: %s did not start\n", serverPath.c_str());
    return false;
  }
  const std::string ticket = secret.issue("fanout", "");

  Member publisher;
  if (!join(port, "publisher", ticket, &publisher)) return false;
  zmttest::MediaPeer pub;
  // The media connection identifies itself with the node and token that the signalling join
  // returned.
  if (!pub.connect(port) || pub.join("fanout", publisher.node, publisher.roomToken) != 0) return false;
  mf::Frame f;
  f.type = mf::kPublish;
  f.request = 1;
  f.node = publisher.node;
  f.stream = 1;
  // The subscribers repeat kind, streamType and deviceId to name this stream; change them in both
  // places together.
  f.kind = 2;
  f.streamType = 0;
  f.deviceId = "camera";
  if (!pub.send(f) || pub.answer(1) != 0) return false;
  // A second of the stream before anyone subscribes: the server's pools and
  // buffers for it are warm, and its memory then is the baseline.
  {
    std::vector<uint8_t> warm(kDeltaBytes, 0x41);
    for (int i = 0; i < kFps; ++i) {
      if (!pub.sendBytes(mf::encodeMedia(publisher.node, 1, i == 0, 0x80000000u + static_cast<uint32_t>(i), nowNs(),
                                         warm.data(), warm.size())))
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps));
    }
  }
  // Taken after the warm-up and before the first subscriber, so the later growth can be put down
  // to the subscribers.
  const size_t idleRss = rssKb(server.pid());

  const int frames = seconds * kFps;
  Readers readers(subscribers, frames);
  std::vector<Member> members(static_cast<size_t>(subscribers));
  std::vector<int> mediaFds;
  for (int i = 0; i < subscribers; ++i) {
    Member& m = members[static_cast<size_t>(i)];
    if (!join(port, "sub" + std::to_string(i), ticket, &m)) return false;
    const int fd = connectTo(port);
    mf::Frame hello;
    hello.type = mf::kHello;
    hello.room = "fanout";
    hello.node = m.node;
    hello.token = m.roomToken;
    mf::Frame sub;
    sub.type = mf::kSubscribe;
    sub.request = 1;
    sub.node = publisher.node;
    sub.kind = 2;
    sub.streamType = 0;
    sub.deviceId = "camera";
    // Magic, hello and subscribe go out in one write without waiting for answers. The answers come
    // back on the same socket, where take() steps over whatever is not Media.
    if (!writeAll(fd, std::string(mf::kMagic, mf::kMagicBytes) + mf::encode(hello) + mf::encode(sub))) return false;
    mediaFds.push_back(fd);
    readers.add(m.fd, false);
    readers.add(fd, true);
  }
  // The publisher's signalling socket is drained too, so that what the server sends there does not
  // pile up unread.
  readers.add(publisher.fd, false);
  readers.start(subscribers >= 50 ? 4 : 2);
  // The publisher's own control frames (key requests) are read and dropped.
  std::thread pubDrain([&pub, frames] {
    zmttest::MediaPeer::Got got;
    for (int i = 0; i < frames * 4 && pub.read(&got, 200); ++i) {
    }
  });
  // Nobody waited for the subscribe answers, so this pause gives the server time to handle them
  // before the CPU is first read and frame 0 is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const pid_t pid = server.pid();
  const int64_t cpuBefore = cpuUs(pid);
  const auto start = Clock::now();
  std::vector<int64_t> sentNs(static_cast<size_t>(frames));
  std::vector<uint8_t> key(kKeyBytes, 0x65), delta(kDeltaBytes, 0x41);
  size_t peakRss = 0;
  for (int seq = 0; seq < frames; ++seq) {
    // Each frame is due at a fixed offset from start (frame 25 at 1,000,000 microseconds), so a
    // late wake-up does not shift the frames after it.
    std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(seq) * 1000000 / kFps));
    const bool isKey = seq % kKeyEvery == 0;
    const std::vector<uint8_t>& payload = isKey ? key : delta;
    // Stamped before encoding and sending, so the latency includes the publisher's own work on the
    // frame.
    sentNs[static_cast<size_t>(seq)] = nowNs();
    if (!pub.sendBytes(mf::encodeMedia(publisher.node, 1, isKey, static_cast<uint32_t>(seq),
                                       sentNs[static_cast<size_t>(seq)], payload.data(), payload.size())))
      return false;
    // Memory is sampled once a second, on the first frame of each second, to catch a peak that is
    // gone by the end.
    if (seq % kFps == 0) peakRss = std::max(peakRss, rssKb(pid));
  }
  // The last frames arrive, then the CPU is read.
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (!readers.complete(frames - 1) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Read after the wait above, so that the work on the last frames is counted. The wait is limited
  // to two seconds because a dropped frame would never complete.
  const int64_t cpuAfter = cpuUs(pid);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  peakRss = std::max(peakRss, rssKb(pid));

  std::vector<double> latencies;
  int complete = 0;
  for (int seq = 0; seq < frames; ++seq) {
    // A frame that some subscriber missed has no last arrival. It lowers the delivered share and
    // stays out of the latencies.
    if (!readers.complete(seq)) continue;
    ++complete;
    latencies.push_back((readers.lastArrivalNs(seq) - sentNs[static_cast<size_t>(seq)]) / 1e6);
  }
  std::sort(latencies.begin(), latencies.end());
  const double forwarded = static_cast<double>(readers.received());
  out->subscribers = subscribers;
  // For example 400,000 microseconds of CPU for 200 frames to 100 subscribers is 400,000 / 20,000
  // = 20 per frame, and the next line makes that 1e6 / (20 * 25) = 2000 subscribers per core.
  out->usPerFrame = forwarded > 0 ? (cpuAfter - cpuBefore) / forwarded : 0;
  out->subscribersPerCore = out->usPerFrame > 0 ? 1e6 / (out->usPerFrame * kFps) : 0;
  out->coresUsed = (cpuAfter - cpuBefore) / 1e6 / elapsed;
  out->latencyP50Ms = latencies.empty() ? 0 : latencies[latencies.size() / 2];
  // With 200 complete frames the index is 198, the second highest latency. Integer division keeps
  // it below the size for any non-empty list.
  out->latencyP99Ms = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
  // The sizes are unsigned, so a peak below the idle level is taken as no growth; the subtraction
  // would wrap to a huge number.
  out->kbPerSubscriber = subscribers > 0 ? double(peakRss > idleRss ? peakRss - idleRss : 0) / subscribers : 0;
  out->delivered = double(complete) / frames;

  // The reading threads end before their sockets are closed below, since a closed descriptor
  // number can be given out again while a thread still uses it.
  readers.stop();
  pubDrain.join();
  pub.close();
  for (int fd : mediaFds) ::close(fd);
  for (Member& m : members) ::close(m.fd);
  ::close(publisher.fd);
  server.stop();
  return true;
}

// The floor of one forwarded frame on this machine: a bare relay thread
// (blocking recv into one buffer, send to one peer, no framing, no queue) in
// this process carries the same stream on loopback TCP from a sender thread
// to a reader thread, each frame sent whole at 25 fps; its CPU time per frame.
double bareRelayUsPerFrame(int seconds) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  // The port in the address is still 0, so the system picks a free one and getsockname reads it
  // back.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(listener);
    return 0;
  }
  const int port = ntohs(a.sin_port);
  const int senderFd = connectTo(port);
  // Each connection is accepted before the next is opened, which fixes the pairs: senderFd with
  // relayIn, relayOut with readerFd. One thread can do both ends because connect completes against
  // the listen backlog.
  const int relayIn = ::accept(listener, nullptr, nullptr);
  const int relayOut = connectTo(port);
  const int readerFd = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  std::atomic<int64_t> relayCpuNs{0};
  std::thread relay([&] {
    std::vector<uint8_t> buf(64 * 1024);
    for (;;) {
      const ssize_t n = ::recv(relayIn, buf.data(), buf.size(), 0);
      if (n <= 0 || !writeAll(relayOut, std::string(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n))))
        break;
    }
    timespec ts;
    // This clock measures the calling thread, so it has to be read here, inside the relay, once
    // its loop has ended.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    relayCpuNs = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    ::shutdown(relayOut, SHUT_WR);
  });
  std::thread reader([&] {
    std::vector<uint8_t> buf(256 * 1024);
    // Reads and discards until the relay shuts down its sending side; without a reader the socket
    // buffers would fill and block the relay.
    while (::recv(readerFd, buf.data(), buf.size(), 0) > 0) {
    }
  });
  const int frames = seconds * kFps;
  const std::string key(kKeyBytes, 'k'), delta(kDeltaBytes, 'd');
  const auto start = Clock::now();
  for (int seq = 0; seq < frames; ++seq) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(seq) * 1000000 / kFps));
    if (!writeAll(senderFd, seq % kKeyEvery == 0 ? key : delta)) break;
  }
  ::shutdown(senderFd, SHUT_WR);
  // The end travels down the chain: the sender's shutdown ends the relay's recv, and the relay's
  // shutdown ends the reader. Only then are the descriptors closed.
  relay.join();
  reader.join();
  for (int fd : {senderFd, relayIn, relayOut, readerFd}) ::close(fd);
  return relayCpuNs.load() / 1e3 / frames;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 8;
  int mediaThreads = 0;
  std::vector<int> counts = {1, 10, 50, 100, 200, kMaxSubscribers};
  std::string serverPath = ZMT_ROOMSERVER_PROGRAM;
  static const char kUsage[] =
      "usage: relay_fanout [--seconds S (1..600, default 8)] [--counts N,N,... (each 1..499: the room's\n"
      "                    500 members count the publisher; default 1,10,50,100,200,499)]\n"
      "                    [--media-threads N (0..64, 0: one per core)] [--server PATH]\n";
  // Arguments come in pairs of flag and value, hence the step of two. Help is checked first
  // because it stands without a value.
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (benchargs::IsHelp(argv[i])) {
      std::printf("%s", kUsage);
      return 0;
    }
    if (i + 1 >= argc) return benchargs::Refuse(flag + " wants a value", kUsage);
    const std::string value = argv[i + 1];
    if (flag == "--seconds") {
      if (!benchargs::ParseInt(value, 1, 600, &seconds)) return benchargs::Refuse("bad --seconds " + value, kUsage);
    } else if (flag == "--media-threads") {
      if (!benchargs::ParseInt(value, 0, 64, &mediaThreads))
        return benchargs::Refuse("bad --media-threads " + value, kUsage);
    } else if (flag == "--server") {
      serverPath = value;
    } else if (flag == "--counts") {
      counts.clear();
      std::stringstream list(value);
      std::string n;
      while (std::getline(list, n, ',')) {
        int count = 0;
        if (!benchargs::ParseInt(n, 1, kMaxSubscribers, &count))
          return benchargs::Refuse("bad --counts " + value + " (1.." + std::to_string(kMaxSubscribers) + ")", kUsage);
        counts.push_back(count);
      }
      // An empty list value yields no items at all, so the loop above never had a chance to refuse
      // it.
      if (counts.empty()) return benchargs::Refuse("bad --counts " + value, kUsage);
    } else {
      return benchargs::Refuse("unknown argument " + flag, kUsage);
    }
  }
  std::printf("relay_fanout: one 720p25 publisher (40 KB key frame every 2 s, 6 KB deltas), %d s per run, "
              "server media threads: %s, %u cores\n",
              seconds, mediaThreads > 0 ? std::to_string(mediaThreads).c_str() : "one per core",
              std::thread::hardware_concurrency());
  std::printf("%5s  %14s  %14s  %10s  %22s  %16s  %9s\n", "N", "us/frame", "subs/core", "cores", "last-sub latency ms",
              "RSS kB/sub", "delivered");
  // The goals in this heading are plain text and do not follow the kGoal constants; change both
  // together.
  std::printf("%5s  %14s  %14s  %10s  %22s  %16s  %9s\n", "", "(goal <=40)", "(goal >=1000)", "", "p50/p99 (goal p99<=40)",
              "(goal <=256)", "");
  for (int n : counts) {
    Result r;
    // A count that fails gets its own row and the remaining counts still run.
    if (!measure(serverPath, mediaThreads, n, seconds, &r)) {
      std::printf("%5d  failed\n", n);
      continue;
    }
    std::printf("%5d  %14.1f  %14.0f  %10.2f  %12.1f / %-7.1f  %16.1f  %8.1f%%\n", r.subscribers, r.usPerFrame,
                r.subscribersPerCore, r.coresUsed, r.latencyP50Ms, r.latencyP99Ms, r.kbPerSubscriber,
                r.delivered * 100);
    std::fflush(stdout);
  }
  // The floor is measured after the table, when no server of a run is left to compete for the CPU,
  // and for at most 4 seconds.
  std::printf("floor: a bare relay thread (blocking recv and send, one subscriber, no framing or queue) spends "
              "%.1f us per frame of the same stream on this machine\n",
              bareRelayUsPerFrame(std::min(seconds, 4)));
  std::printf("goals: %.0f subscribers per core (%.0f us of server CPU per forwarded frame at %d fps), "
              "the last subscriber within %.0f ms, %.0f kB of server memory per subscriber\n",
              kGoalSubscribersPerCore, kGoalUsPerFrame, kFps, kGoalLatencyMs, kGoalKbPerSubscriber);
  return 0;
}
