#include "livecast/rtmppusher.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <ctime>
#include <thread>

extern "C" {
#include <librtmp/log.h>
#include <librtmp/rtmp.h>
}

#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/threadwait.h"
#include "zmtcommon/failcheck.h"

namespace rtcimp {

namespace {

constexpr int kVideoChannel = 4;
constexpr int kAudioChannel = 5;
constexpr size_t kSeqHeaderBuffer = 1024;
constexpr int kSendTimeoutSec = 10;
// One connection attempt: the TCP connect, then each read of the handshake.
constexpr int kConnectTimeoutMs = 3000;
constexpr int kHandshakeTimeoutSec = 3;
// How often the TCP connect looks whether it was cut.
constexpr int kCutCheckMs = 50;
// Asked of the kernel, which doubles it: about 0.4 s at 2.5 Mbit/s.
constexpr int kSendBufferBytes = 64 * 1024;
const uint8_t kStartCode[4] = {0, 0, 0, 1};

// Set on a push thread for the Run it is executing.
thread_local rtcbase::RtThread* t_pushThread = nullptr;
// The push thread ended its own connection (a reconnect from inside its report).
thread_local bool t_selfRetired = false;
// A send of this push thread failed on the socket: it sends nothing more.
thread_local bool t_sendFailed = false;

// Blocks SIGPIPE on the calling thread while librtmp writes to a socket the peer
// may have closed; a SIGPIPE raised meanwhile is consumed.
class ScopedSigpipeBlock {
 public:
  ScopedSigpipeBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~ScopedSigpipeBlock() {
    if (sigismember(&old_, SIGPIPE)) return;
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      timespec zero{0, 0};
      sigtimedwait(&set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
};

void librtmpLog(int level, const char* fmt, va_list args) {
  if (level > RTMP_LOGWARNING) return;
  char line[512];
  vsnprintf(line, sizeof(line), fmt, args);
  ZMT_LOG(level <= RTMP_LOGERROR ? rtcbase::LS_ERROR : rtcbase::LS_WARNING) << "librtmp: " << line;
}

void installLibrtmpLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    RTMP_LogSetLevel(RTMP_LOGWARNING);
    RTMP_LogSetCallback(&librtmpLog);
  });
}

// A TCP connection to host:port within timeoutMs (librtmp's own connect waits
// as long as the system does), given to onSocket as soon as it exists and
// given up when cut() turns true; -1 on failure.
int connectWithin(const std::string& host, int port, int timeoutMs, const std::function<void(int)>& onSocket,
                  const std::function<bool()>& cut) {
  addrinfo hints{};
  hints.ai_family = AF_INET;  // as librtmp
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd >= 0) {
    onSocket(fd);
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rv = connect(fd, found->ai_addr, found->ai_addrlen);
    if (rv != 0 && errno == EINPROGRESS) {
      rv = -1;
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      // In short steps, so that a stop is seen at once.
      while (!cut()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLOUT, 0};
        const int n = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), kCutCheckMs)));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) continue;
        int err = 0;
        socklen_t len = sizeof(err);
        rv = (n == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ? 0 : -1;
        break;
      }
    }
    fcntl(fd, F_SETFL, flags);
    if (rv != 0 || cut()) {
      onSocket(-1);
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

size_t startCodeAt(const uint8_t* p, size_t n, size_t i) {
  if (i + 3 <= n && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) return 3;
  return 0;
}

void putBe32(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 24));
  out->push_back(static_cast<uint8_t>(v >> 16));
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

}  // namespace

// ---------------------------------------------------------------- Buffer

int Buffer::write(const uint8_t* data, int count) {
  int n = count < 0 ? 0 : (count > m_capacity ? m_capacity : count);
  if (n > 0 && data) std::memcpy(m_data, data, static_cast<size_t>(n));
  m_length = n;
  return n;
}

int Buffer::read(uint8_t** data, int count) {
  if (data) *data = m_data;
  return count < m_length ? count : m_length;
}

void Buffer::resize(int capacity) {
  delete[] m_data;
  m_capacity = capacity > 0 ? capacity : 0;
  m_data = m_capacity > 0 ? new uint8_t[m_capacity] : nullptr;
  m_length = 0;
}

// ---------------------------------------------------------------- FLV bodies

namespace flv {

std::vector<uint8_t> AvcSequenceHeader(const uint8_t* sps, size_t spsLen, const uint8_t* pps, size_t ppsLen) {
  std::vector<uint8_t> body;
  if (!sps || !pps || spsLen < 4 || ppsLen == 0 || 16 + spsLen + ppsLen > kSeqHeaderBuffer) return body;
  body.reserve(16 + spsLen + ppsLen);
  const uint8_t head[] = {0x17, 0x00, 0x00, 0x00, 0x00, 0x01, sps[1], sps[2], sps[3], 0xFF, 0xE1};
  body.insert(body.end(), head, head + sizeof(head));
  body.push_back(static_cast<uint8_t>(spsLen >> 8));
  body.push_back(static_cast<uint8_t>(spsLen));
  body.insert(body.end(), sps, sps + spsLen);
  body.push_back(0x01);
  body.push_back(static_cast<uint8_t>(ppsLen >> 8));
  body.push_back(static_cast<uint8_t>(ppsLen));
  body.insert(body.end(), pps, pps + ppsLen);
  return body;
}

bool AvcNaluBody(const uint8_t* au, size_t length, bool keyFrame, std::vector<uint8_t>* body) {
  if (!au || length < 4 || std::memcmp(au, kStartCode, 4) != 0) return false;
  body->clear();
  body->reserve(length + 16);
  const uint8_t head[] = {static_cast<uint8_t>(keyFrame ? 0x17 : 0x27), 0x01, 0x00, 0x00, 0x00};
  body->insert(body->end(), head, head + sizeof(head));
  size_t begin = 4;
  while (begin < length) {
    // The unit runs to the next start code; zero bytes before it are padding.
    size_t next = begin;
    size_t sc = 0;
    while (next < length && (sc = startCodeAt(au, length, next)) == 0) ++next;
    size_t end = next;
    while (end > begin && au[end - 1] == 0) --end;
    if (end > begin) {
      putBe32(body, static_cast<uint32_t>(end - begin));
      body->insert(body->end(), au + begin, au + end);
    }
    begin = next + sc;
    if (sc == 0) break;
  }
  return true;
}

size_t AdtsHeaderLength(const uint8_t* data, size_t length) {
  if (!data || length < 7 || data[0] != 0xFF || (data[1] & 0xF0) != 0xF0) return 0;
  size_t header = (data[1] & 0x01) ? 7 : 9;  // protection_absent clear: 2 CRC bytes follow
  return length >= header ? header : 0;
}

bool AudioSpecificConfigFromAdts(const uint8_t* h, size_t length, uint8_t config[2]) {
  if (AdtsHeaderLength(h, length) == 0) return false;
  int objectType = (h[2] >> 6) + 1;
  int index = (h[2] >> 2) & 0x0F;
  int channels = ((h[2] & 1) << 2) | (h[3] >> 6);
  config[0] = static_cast<uint8_t>((objectType << 3) | (index >> 1));
  config[1] = static_cast<uint8_t>(((index & 1) << 7) | (channels << 3));
  return true;
}

std::string RedactRtmpUrl(const std::string& url) {
  std::string text = url.substr(0, url.find_first_of(" \t"));
  size_t scheme = text.find("://");
  size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  size_t pathStart = text.find('/', hostStart);
  std::string host = text.substr(hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
  size_t at = host.rfind('@');
  if (at != std::string::npos) host = host.substr(at + 1);  // no user or password
  std::string out = (scheme == std::string::npos ? std::string() : text.substr(0, hostStart)) + host;
  if (pathStart != std::string::npos) {
    size_t appEnd = text.find_first_of("/?", pathStart + 1);
    out += text.substr(pathStart, appEnd == std::string::npos ? std::string::npos : appEnd - pathStart);
  }
  return out;
}

}  // namespace flv

// ---------------------------------------------------------------- RtmpPusher

IRtmpPusher* IRtmpPusher::Create(Listener* listener) { return new RtmpPusher(listener); }

RtmpPusher::RtmpPusher(Listener* listener) : m_listener(listener) { installLibrtmpLog(); }

RtmpPusher::~RtmpPusher() {
  disconnect();
  reapRetiredThreads();
  delete m_queue.exchange(nullptr);
}

void RtmpPusher::closeLink(RtmpLink* link, bool goodbye) {
  if (!link) return;
  if (link->rtmp) {
    ScopedSigpipeBlock noSigpipe;
    if (!goodbye && link->rtmp->m_sb.sb_socket >= 0) {
      // librtmp sends its goodbye only to a socket it still has.
      ::close(link->rtmp->m_sb.sb_socket);
      link->rtmp->m_sb.sb_socket = -1;
    }
    RTMP_Close(link->rtmp);
    RTMP_Free(link->rtmp);
  }
  delete link;
}

// ---------------------------------------------------------------- the connect watch

void RtmpPusher::requestStop(bool forGood) {
  std::lock_guard<std::mutex> g(m_watchMutex);
  m_stopRequests.fetch_add(1);
  if (forGood) m_closed = true;
  if (m_connecting && !m_connectCut) {
    m_connectCut = true;
    // The handshake's or the commands' read returns at once.
    if (m_connectFd >= 0) shutdown(m_connectFd, SHUT_RDWR);
    m_watchCv.notify_all();
  }
}

// m_connectFd is the watch's own descriptor of the attempt's socket (a
// duplicate): librtmp closes its descriptor inside a failing call (the
// handshake's, a read's or a write's), and its number may be reused at once by
// another connection of the process. The duplicate's number stays the watch's
// until endConnect closes it, so a cut only ever shuts down this attempt's
// socket.
bool RtmpPusher::beginConnect(uint64_t stopsSeen) {
  std::lock_guard<std::mutex> g(m_watchMutex);
  if (m_closed || m_stopRequests.load() != stopsSeen) return false;
  m_connecting = true;
  m_connectCut = false;
  m_connectTimedOut = false;
  if (m_connectFd >= 0) ::close(m_connectFd);
  m_connectFd = -1;
  return true;
}

void RtmpPusher::watchConnect(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lk(m_watchMutex);
  // Refused (never on the watch's own thread): the attempt is cut at once.
  if (!rtcbase::MayWaitForOtherThread("RtmpPusher: the connect attempt")) deadline = std::chrono::steady_clock::now();
  if (m_watchCv.wait_until(lk, deadline, [this] { return !m_connecting || m_connectCut; })) return;
  // Out of time: a server that trickles its answer keeps every single read
  // within its own limit, so the socket is cut under the attempt.
  m_connectCut = true;
  m_connectTimedOut = true;
  if (m_connectFd >= 0) shutdown(m_connectFd, SHUT_RDWR);
}

void RtmpPusher::setConnectSocket(int fd) {
  std::lock_guard<std::mutex> g(m_watchMutex);
  if (m_connectFd >= 0) ::close(m_connectFd);
  m_connectFd = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (m_connectFd >= 0 && m_connectCut) shutdown(m_connectFd, SHUT_RDWR);
}

bool RtmpPusher::endConnect(bool* timedOut) {
  std::lock_guard<std::mutex> g(m_watchMutex);
  m_connecting = false;
  if (m_connectFd >= 0) ::close(m_connectFd);
  m_connectFd = -1;
  *timedOut = m_connectTimedOut;
  m_watchCv.notify_all();
  return m_connectCut;
}

bool RtmpPusher::connectCut() {
  std::lock_guard<std::mutex> g(m_watchMutex);
  return m_connectCut;
}

bool RtmpPusher::connectLink(RtmpLink* link) {
  RTMP* r = link->rtmp;
  // The connection and the handshake.
  bool connected = false;
  if (r->Link.socksport) {
    // Through a proxy librtmp connects by itself; the deadline still cuts
    // the commands that follow.
    connected = RTMP_Connect(r, nullptr);
    if (connected) setConnectSocket(RTMP_Socket(r));
  } else if (r->Link.hostname.av_val && r->Link.hostname.av_len > 0) {
    const std::string host(r->Link.hostname.av_val, static_cast<size_t>(r->Link.hostname.av_len));
    const int fd = connectWithin(
        host, r->Link.port, kConnectTimeoutMs, [this](int s) { setConnectSocket(s); }, [this] { return connectCut(); });
    if (fd >= 0) {
      timeval tv{r->Link.timeout, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
      r->m_sb.sb_socket = fd;
      r->m_bSendCounter = TRUE;
      connected = RTMP_Connect1(r, nullptr);
    }
  }
  if (!connected) {
    ZMT_LOG_FOR(rtcbase::LS_WARNING, "rtcimp::RtmpPusher::connectUrl") << "RTMP_Connect failed!" << " this=" << this;
    return false;
  }
  if (!RTMP_ConnectStream(r, 0)) {
    ZMT_LOG_FOR(rtcbase::LS_WARNING, "rtcimp::RtmpPusher::connectUrl") << "RTMP_ConnectStream failed!" << " this=" << this;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- connect, disconnect

int RtmpPusher::connectUrl(const std::string strRtmpUrl) {
  const uint64_t stops = m_stopRequests.load();
  // The stream name is a publishing secret: only the server and application are logged.
  ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::RtmpPusher::connectUrl")
      << "strRtmpUrl=" << flv::RedactRtmpUrl(strRtmpUrl)
      << " this=" << this;
  disconnectInternal();

  std::lock_guard<std::mutex> g(m_connMutex);
  // A push thread reconnecting from its report gives way to a disconnect asked for
  // by another thread meanwhile; so does any connect that such a disconnect
  // (or a close) came before.
  if ((t_pushThread && !t_selfRetired) || !beginConnect(stops)) {
    ZMT_LOG_FOR(rtcbase::LS_WARNING, "rtcimp::RtmpPusher::connectUrl")
        << "disconnected meanwhile, not reconnecting" << " this=" << this;
    return kFailed;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, m_connectDeadlineMs.load()));
  std::thread watcher([this, deadline] {
    pthread_setname_np(pthread_self(), "zmt rtmp watch");
    watchConnect(deadline);
  });
  auto* link = new RtmpLink();
  link->url.assign(strRtmpUrl.begin(), strRtmpUrl.end());
  link->url.push_back('\0');
  link->rtmp = RTMP_Alloc();
  bool connected = false;
  if (!link->rtmp) {
    ZMT_LOG_FOR(rtcbase::LS_WARNING, "rtcimp::RtmpPusher::connectUrl") << "RTMP_Alloc failed!" << " this=" << this;
  } else {
    RTMP_Init(link->rtmp);
    // Bounded reads while connecting; a " timeout=N" option in the URL overrides it.
    link->rtmp->Link.timeout = kHandshakeTimeoutSec;
    if (!RTMP_SetupURL(link->rtmp, link->url.data())) {
      ZMT_LOG_FOR(rtcbase::LS_WARNING, "rtcimp::RtmpPusher::connectUrl") << "RTMP_SetupURL failed!" << " this=" << this;
    } else {
      RTMP_EnableWrite(link->rtmp);
      ScopedSigpipeBlock noSigpipe;
      connected = connectLink(link);
    }
  }
  bool timedOut = false;
  const bool cut = endConnect(&timedOut);
  watcher.join();
  if (!connected || cut) {
    if (timedOut) {
      ZMT_LOG_FOR(rtcbase::LS_WARNING, "rtcimp::RtmpPusher::connectUrl")
          << "not connected within " << m_connectDeadlineMs.load() << " ms" << " this=" << this;
    } else if (cut) {
      ZMT_LOG_FOR(rtcbase::LS_WARNING, "rtcimp::RtmpPusher::connectUrl")
          << "connect cut short by a disconnect" << " this=" << this;
    }
    closeLink(link, !cut);
    return kFailed;
  }
  // A stalled server must not hold a send (and so disconnect) forever.
  timeval tv{kSendTimeoutSec, 0};
  setsockopt(RTMP_Socket(link->rtmp), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  // A slow link must show in the send queue, whose rules thin it and lower
  // the bitrate: the system's own buffer grows to megabytes, seconds of
  // backlog nobody sees.
  int sendBuffer = kSendBufferBytes;
  setsockopt(RTMP_Socket(link->rtmp), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
  m_pstRtmp.store(link);

  m_running.store(true);
  ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::RtmpPusher::connectUrl")
      << "use rtmp queue: drop blocked frame, calc bitrate." << " this=" << this;
  if (!m_queue.load()) m_queue.store(new RtmpQueue());

  auto* thread = new rtcbase::RtThread();
  thread->SetName("push rtmp stream");
  m_thread.store(thread);
  thread->Start(this);
  return 0;
}

int RtmpPusher::disconnect() {
  if (!t_pushThread) requestStop(false);
  return disconnectInternal();
}

int RtmpPusher::close() {
  if (!t_pushThread) {
    requestStop(true);
  } else {
    std::lock_guard<std::mutex> g(m_watchMutex);
    m_closed = true;
  }
  return disconnectInternal();
}

int RtmpPusher::disconnectInternal() {
  rtcbase::RtThread* thread = nullptr;
  RtmpLink* link = nullptr;
  bool wasRunning = false;
  {
    // Waits for a connect under way (cut short by requestStop), so that it
    // cannot outlive this call.
    std::lock_guard<std::mutex> g(m_connMutex);
    wasRunning = m_running.load();
    if (wasRunning) {
      ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::RtmpPusher::disconnect") << "begin ..." << " this=" << this;
      m_running.store(false);
      if (RtmpQueue* q = m_queue.load()) q->CleanQueue();
      thread = m_thread.exchange(nullptr);
      link = m_pstRtmp.exchange(nullptr);
      if (thread && thread->isCurrent()) {
        // Called from the push thread itself (a reconnect from onDisconnect): it leaves
        // its loop when this call returns and is joined later from another thread.
        m_retired.push_back(thread);
        t_selfRetired = true;
        thread = nullptr;
      }
    }
  }
  if (wasRunning) {
    // A send blocked on a stalled server returns at once: the thread is
    // joined without waiting out the send's time-out, and the goodbye
    // commands are not sent into a socket nobody reads.
    if (link && link->rtmp && RTMP_Socket(link->rtmp) >= 0) shutdown(RTMP_Socket(link->rtmp), SHUT_RDWR);
    if (thread) {
      thread->Stop();
      delete thread;
    }
    closeLink(link, false);
    forgetSequenceHeaders();
  }
  reapRetiredThreads();
  if (wasRunning) {
    ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::RtmpPusher::disconnect") << "end." << " this=" << this;
  }
  return 0;
}

void RtmpPusher::forgetSequenceHeaders() {
  {
    std::lock_guard<std::mutex> g(m_seqMutex);
    m_sps.clear();
    m_pps.clear();
    m_hasSpsPps.store(false);
  }
  // The push thread has ended (or is the caller), so it no longer reads this.
  m_aacConfig.clear();
  m_hasAacConfig.store(false);
}

void RtmpPusher::reapRetiredThreads() {
  std::vector<rtcbase::RtThread*> done;
  {
    std::lock_guard<std::mutex> g(m_connMutex);
    for (auto it = m_retired.begin(); it != m_retired.end();) {
      if ((*it)->isCurrent()) {
        ++it;
      } else {
        done.push_back(*it);
        it = m_retired.erase(it);
      }
    }
  }
  for (rtcbase::RtThread* t : done) {
    t->Stop();
    delete t;
  }
}

int RtmpPusher::queuePacket(int type, int64_t timestamp, const uint8_t* data, int length, bool isKey) {
  RtmpQueue* queue = m_queue.load();
  if (!queue || length < 0) return 0;
  Buffer copy(length);
  copy.write(data, length);
  int rv = queue->Push(type, static_cast<uint64_t>(copy.length()), static_cast<int>(static_cast<uint32_t>(timestamp)),
                       copy.data(), isKey);
  if (rv == 1 && queue->waitKeyFrame()) {
    // The clean-up may have taken an unsent sequence header with it: the parameter
    // sets that come with the awaited key frame are queued again.
    std::lock_guard<std::mutex> g(m_seqMutex);
    m_sps.clear();
    m_pps.clear();
  }
  return rv;
}

int RtmpPusher::send264spspps(int64_t timestamp, const uint8_t* sps, int spsLen, const uint8_t* pps, int ppsLen) {
  // Without a queue (never connected) nothing is remembered, so the first
  // connection still gets its sequence header.
  if (!m_queue.load() || !sps || !pps || spsLen <= 0 || ppsLen <= 0) return 0;
  std::vector<uint8_t> body;
  {
    std::lock_guard<std::mutex> g(m_seqMutex);
    bool needed = m_sps.empty() || m_pps.empty() || m_sps.size() != static_cast<size_t>(spsLen) ||
                  m_pps.size() != static_cast<size_t>(ppsLen) || std::memcmp(m_sps.data(), sps, spsLen) != 0 ||
                  std::memcmp(m_pps.data(), pps, ppsLen) != 0;
    if (!needed) {
      ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::RtmpPusher::send264spspps") << "bNeedSend" << " this=" << this;
      return 0;
    }
    body = flv::AvcSequenceHeader(sps, static_cast<size_t>(spsLen), pps, static_cast<size_t>(ppsLen));
    if (body.empty()) {
      ZMT_LOG_FOR(rtcbase::LS_WARNING, "rtcimp::RtmpPusher::send264spspps")
          << "parameter sets do not fit the sequence header, spsLen=" << spsLen << ",ppsLen=" << ppsLen
          << " this=" << this;
      return kFailed;
    }
    m_sps.assign(reinterpret_cast<const char*>(sps), static_cast<size_t>(spsLen));
    m_pps.assign(reinterpret_cast<const char*>(pps), static_cast<size_t>(ppsLen));
    m_hasSpsPps.store(true);
  }
  return queuePacket(kRtmpAvcSeqHeader, timestamp, body.data(), static_cast<int>(body.size()), true);
}

int RtmpPusher::send264Frame(int64_t timestamp, const uint8_t* data, int length, bool keyFrame) {
  if (!m_hasSpsPps.load() || !data || length <= 0) return 0;
  return queuePacket(kRtmpH264Frame, timestamp, data, length, keyFrame);
}

int RtmpPusher::sendAacFrame(int64_t timestamp, const uint8_t* data, int length) {
  if (!data || length <= 0) return 0;
  return queuePacket(kRtmpAacAdts, timestamp, data, length, false);
}

int RtmpPusher::sendAacRawFrame(int64_t timestamp, const uint8_t* data, int length) {
  if (!data || length <= 0) return 0;
  return queuePacket(kRtmpAacRaw, timestamp, data, length, false);
}

int RtmpPusher::setBitrateListener(IBitrateListener* listener) {
  if (RtmpQueue* q = m_queue.load()) q->SetBitrateListener(listener);
  return 0;
}

size_t RtmpPusher::queueLength() const {
  RtmpQueue* q = m_queue.load();
  return q ? q->size() : 0;
}

void RtmpPusher::Run(rtcbase::RtThread* thread) {
  // A peer that closed the socket must give an error, not kill the process.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  t_pushThread = thread;
  t_selfRetired = false;
  std::string name = thread->name();
  ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::RtmpPusher::Run") << "Thread: " << name << " begin run..." << " this=" << this;

  t_sendFailed = false;
  auto current = [this, thread] { return m_running.load() && m_thread.load() == thread; };
  while (current()) {
    RtmpQueue* queue = m_queue.load();
    RtmpPacket* packet = queue ? queue->Pop() : nullptr;
    if (!packet) {
      rtcbase::RtThread::sleepMs(10);
      continue;
    }
    RtmpLink* link = m_pstRtmp.load();
    int rv = sendQueued(link ? link->rtmp : nullptr, *packet);
    RtmpQueue::FreePacket(packet);
    m_sentPackets.fetch_add(1);
    if (rv != 0) m_failedPackets.fetch_add(1);
    if (!current()) break;
    if (rv != 0 && m_listener) m_listener->onDisconnect(rv);
    if (t_sendFailed) {
      // The connection is broken: what is queued waits for the next one
      // instead of failing on this socket packet after packet.
      ZMT_LOG_FOR(rtcbase::LS_WARNING, "rtcimp::RtmpPusher::Run")
          << "a send failed, nothing more is sent on this connection" << " this=" << this;
      break;
    }
  }
  ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::RtmpPusher::Run") << "Thread: " << name << " exit" << " this=" << this;
  t_pushThread = nullptr;
}

int RtmpPusher::sendQueued(RTMP* rtmp, const RtmpPacket& packet) {
  size_t size = packet.data ? static_cast<size_t>(packet.size) : 0;
  switch (packet.type) {
    case kRtmpH264Frame:
      return send264FrameEx(rtmp, packet.timestamp, packet.data, size, packet.isKey);
    case kRtmpAvcSeqHeader:
      return send264spsppsEx(rtmp, packet.timestamp, packet.data, size);
    case kRtmpAacAdts:
      return sendAacFrameEx(rtmp, packet.timestamp, packet.data, size);
    case kRtmpAacRaw:
      return sendAacRawFrameEx(rtmp, packet.timestamp, packet.data, size);
    default:
      return 0;
  }
}

int RtmpPusher::send264FrameEx(RTMP* rtmp, int timestamp, const uint8_t* data, size_t length, bool key) {
  if (!data || length < 4 || std::memcmp(data, kStartCode, 4) != 0) {
    ZMT_LOG_FOR(rtcbase::LS_WARNING, "rtcimp::RtmpPusher::send264FrameEx")
        << "ERROR: not h264 frame" << " this=" << this;
    return kFailed;
  }
  if (!m_hasSpsPps.load() || length == 4) return 0;
  std::vector<uint8_t> body;
  flv::AvcNaluBody(data, length, key, &body);
  if (sendPacket(rtmp, RTMP_PACKET_TYPE_VIDEO, body.data(), body.size(), nullptr, 0, timestamp) != 0) {
    ZMT_LOG_FOR(rtcbase::LS_ERROR, "rtcimp::RtmpPusher::send264FrameEx") << "sendPacket failed\n" << " this=" << this;
    return kFailed;
  }
  return 0;
}

int RtmpPusher::send264spsppsEx(RTMP* rtmp, int timestamp, const uint8_t* data, size_t length) {
  return sendPacket(rtmp, RTMP_PACKET_TYPE_VIDEO, data, length, nullptr, 0, timestamp);
}

int RtmpPusher::sendAacSequenceHeader(RTMP* rtmp, int timestamp, const uint8_t* config, size_t length) {
  if (!m_aacConfig.empty() && m_aacConfig.size() == length && std::memcmp(m_aacConfig.data(), config, length) == 0)
    return 0;
  m_aacConfig.assign(reinterpret_cast<const char*>(config), length);
  m_hasAacConfig.store(true);
  const uint8_t head[2] = {0xAF, 0x00};
  return sendPacket(rtmp, RTMP_PACKET_TYPE_AUDIO, head, 2, config, length, timestamp);
}

int RtmpPusher::sendAacFrameEx(RTMP* rtmp, int timestamp, const uint8_t* data, size_t length) {
  size_t header = flv::AdtsHeaderLength(data, length);
  uint8_t config[2];
  if (header == 0 || !flv::AudioSpecificConfigFromAdts(data, length, config)) {
    ZMT_LOG_FOR(rtcbase::LS_WARNING, "rtcimp::RtmpPusher::sendAacFrameEx")
        << "ERROR: not adts frame" << " this=" << this;
    return kFailed;
  }
  if (sendAacSequenceHeader(rtmp, timestamp, config, 2) != 0) {
    ZMT_LOG_FOR(rtcbase::LS_ERROR, "rtcimp::RtmpPusher::sendAacFrameEx") << "sendPacket failed" << " this=" << this;
    return kFailed;
  }
  if (!m_hasAacConfig.load()) return 0;
  const uint8_t head[2] = {0xAF, 0x01};
  if (sendPacket(rtmp, RTMP_PACKET_TYPE_AUDIO, head, 2, data + header, length - header, timestamp) != 0) {
    ZMT_LOG_FOR(rtcbase::LS_ERROR, "rtcimp::RtmpPusher::sendAacFrameEx") << "sendPacket failed" << " this=" << this;
    return kFailed;
  }
  return 0;
}

int RtmpPusher::sendAacRawFrameEx(RTMP* rtmp, int timestamp, const uint8_t* data, size_t length) {
  if (length == 2) {
    if (sendAacSequenceHeader(rtmp, timestamp, data, 2) != 0) {
      ZMT_LOG_FOR(rtcbase::LS_ERROR, "rtcimp::RtmpPusher::sendAacRawFrameEx")
          << "sendPacket failed" << " this=" << this;
      return kFailed;
    }
    return 0;
  }
  if (!m_hasAacConfig.load()) return 0;
  const uint8_t head[2] = {0xAF, 0x01};
  if (sendPacket(rtmp, RTMP_PACKET_TYPE_AUDIO, head, 2, data, length, timestamp) != 0) {
    ZMT_LOG_FOR(rtcbase::LS_ERROR, "rtcimp::RtmpPusher::sendAacRawFrameEx") << "sendPacket failed" << " this=" << this;
    return kFailed;
  }
  return 0;
}

int RtmpPusher::sendPacket(RTMP* rtmp, int type, const uint8_t* header, size_t headerLen, const uint8_t* data,
                           size_t dataLen, int timestamp) {
  if (NULL == rtmp) {
    ZMT_LOG_FAILED("NULL == m_pstRtmp");
    t_sendFailed = true;
    return kFailed;
  }
  RTMPPacket packet;
  RTMPPacket_Reset(&packet);
  if (!RTMPPacket_Alloc(&packet, static_cast<uint32_t>(headerLen + dataLen))) return kFailed;
  packet.m_headerType = RTMP_PACKET_SIZE_LARGE;
  packet.m_packetType = static_cast<uint8_t>(type);
  packet.m_nChannel = type == RTMP_PACKET_TYPE_VIDEO ? kVideoChannel : kAudioChannel;
  packet.m_nTimeStamp = static_cast<uint32_t>(timestamp);
  packet.m_nInfoField2 = rtmp->m_stream_id;
  packet.m_nBodySize = static_cast<uint32_t>(headerLen + dataLen);
  packet.m_hasAbsTimestamp = 0;
  if (headerLen) std::memcpy(packet.m_body, header, headerLen);
  if (dataLen) std::memcpy(packet.m_body + headerLen, data, dataLen);
  int rv = 0;
  if (!RTMP_SendPacket(rtmp, &packet, FALSE)) {
    ZMT_LOG_FOR(rtcbase::LS_WARNING, "rtcimp::RtmpPusher::sendPacket") << "RTMP_SendPacket failed" << " this=" << this;
    t_sendFailed = true;
    rv = kFailed;
  } else {
    m_sentBytes.fetch_add(headerLen + dataLen);
  }
  RTMPPacket_Free(&packet);
  return rv;
}

}  // namespace rtcimp
