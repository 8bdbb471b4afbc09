/*
 * Runs HTTP requests on two threads. submit and abort only queue a reference under mutex_ and wake
 * the transfer thread, which alone adds, drives and removes the libcurl transfers. finish stores
 * an outcome in the request and queues it for the delivery thread, which runs the completion. The
 * engine's lock and a request's lock are not taken one inside the other, so either side may call
 * the other. The request's own state settles a race between cancelling and finishing, and
 * shutdown, run at process exit, ends both loops.
 */
#include "httpengine.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "zmtbase/rtlog.h"

namespace rtcbase {

namespace {

// Answers larger than this end the transfer with a failure.
constexpr size_t kMaxResponseBytes = 16u * 1024u * 1024u;

CURLM* asMulti(void* p) { return static_cast<CURLM*>(p); }

// The cause of a failed transfer in a word or two, first in its error text.
const char* failureCause(CURLcode result, bool tooLarge) {
  // Checked first because an answer cut off by onWrite ends with libcurl's write error, which the
  // switch would only call "failed".
  if (tooLarge) return "too large";
  switch (result) {
    case CURLE_COULDNT_CONNECT:
      return "refused";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "no such host";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return "reset";
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return "TLS failed";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "bad address";
    default:
      return "failed";
  }
}

// libcurl's sockets, opened close-on-exec: a program the application starts
// must not hold a connection of the engine (libcurl opens them without).
curl_socket_t openCloseOnExec(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The descriptors this process holds open, in order.
std::vector<int> openDescriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return fds;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Takes only names that are wholly a number, which skips "." and "..", and leaves out the
    // descriptor of this listing itself, since it is closed below.
    if (end != e->d_name && *end == '\0' && fd != dirfd(dir)) fds.push_back(static_cast<int>(fd));
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

// A pipe, or a local socket (one end of a socket pair).
bool isPipeOrLocalSocket(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (S_ISFIFO(st.st_mode)) return true;
  int domain = 0;
  socklen_t length = sizeof domain;
  // The address family tells a local socket from a network connection, which passes S_ISSOCK too.
  return S_ISSOCK(st.st_mode) && getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX;
}

// curl_multi_init opens the socket pair (or pipe) of curl_multi_wakeup,
// offering no way to ask for it close-on-exec: those that appeared meanwhile
// are marked so at once. Only those kinds: a file or a connection another
// thread opened meanwhile for its children is left as it is.
CURLM* multiInitCloseOnExec() {
  const std::vector<int> before = openDescriptors();
  CURLM* multi = curl_multi_init();
  for (int fd : openDescriptors()) {
    if (std::binary_search(before.begin(), before.end(), fd) || !isPipeOrLocalSocket(fd)) continue;
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  return multi;
}

}  // namespace

// What one libcurl transfer needs while it runs. libcurl keeps plain pointers to content, error
// and the object itself, so it stays at one heap address, owned by active_, until its handle has
// left the multi handle.
struct HttpEngine::Transfer {
  scoped_refptr<RtHttpRequest> request;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string url;
  std::string agent;
  std::string content;
  std::string body;
  bool too_large = false;
  char error[CURL_ERROR_SIZE] = {0};

  ~Transfer() {
    // The easy handle goes first, as it still refers to the header list.
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }

  static size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // Returning less than n makes libcurl end the transfer with a write error. With 16,777,000
    // bytes held, a block of 216 just fits the limit of 16,777,216 and one of 217 is refused.
    if (t->body.size() + n > kMaxResponseBytes) {
      t->too_large = true;
      return 0;
    }
    t->body.append(data, n);
    return n;
  }
};

HttpEngine& HttpEngine::Instance() {
  static HttpEngine* engine = new HttpEngine();  // never destroyed: threads may outlive statics
  return *engine;
}

HttpEngine::HttpEngine() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    ZMT_LOG(LS_ERROR) << "HttpEngine: curl_global_init failed";
    return;
  }
  multi_ = multiInitCloseOnExec();
  if (!multi_) {
    ZMT_LOG(LS_ERROR) << "HttpEngine: curl_multi_init failed";
    return;
  }
  // Set before the threads start: each loop ends at once when it finds running_ false, and each
  // thread counts itself out of threads_alive_.
  running_ = true;
  threads_alive_ = 2;
  transfer_thread_ = std::thread(&HttpEngine::transferLoop, this);
  delivery_thread_ = std::thread(&HttpEngine::deliveryLoop, this);
  // Exit handlers run in reverse order of registration, so registering after libcurl's start puts
  // shutdown ahead of the handlers set up before it.
  std::atexit([] { HttpEngine::Instance().shutdown(); });
}

void HttpEngine::shutdown() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    running_ = false;
  }
  delivery_cv_.notify_all();
  if (multi_) curl_multi_wakeup(asMulti(multi_));
  // A completion still running keeps its thread; do not hang the exit for it.
  bool exited;
  {
    std::unique_lock<std::mutex> lk(mutex_);
    // When a completion itself calls exit, this runs on the delivery thread, which cannot count
    // itself out; the wait then lasts the full two seconds and the threads are detached.
    exited = exited_cv_.wait_for(lk, std::chrono::seconds(2), [this] { return threads_alive_ == 0; });
  }
  // Joining waits for the threads' own thread-local cleanup (curl, OpenSSL),
  // which must be over before the process's exit handlers free what it uses.
  for (std::thread* t : {&transfer_thread_, &delivery_thread_}) {
    if (!t->joinable()) continue;
    if (exited && t->get_id() != std::this_thread::get_id()) {
      t->join();
    } else {
      t->detach();
    }
  }
}

void HttpEngine::threadExited() {
  std::lock_guard<std::mutex> g(mutex_);
  --threads_alive_;
  exited_cv_.notify_all();
}

bool HttpEngine::submit(RtHttpRequest* request) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (!running_) return false;
    to_add_.emplace_back(request);
  }
  // libcurl remembers the wakeup: sent while the transfer thread is not polling, it ends the next
  // poll at once, so the request does not wait out the poll time.
  curl_multi_wakeup(asMulti(multi_));
  return true;
}

void HttpEngine::abort(RtHttpRequest* request) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (!running_) return;
    to_remove_.emplace_back(request);
  }
  curl_multi_wakeup(asMulti(multi_));
}

void HttpEngine::addTransfer(const scoped_refptr<RtHttpRequest>& request) {
  RtHttpRequest* r = request.get();
  // A cancel can come before the request gets here; its abort then finds no transfer to remove, so
  // this test is what drops the request.
  if (r->isCancelled()) {
    r->takeCompletion();
    return;
  }
  auto t = std::make_unique<Transfer>();
  t->request = request;
  t->url = r->url();
  t->agent = r->agent_;
  t->easy = curl_easy_init();
  if (!t->easy) {
    finish(request, CURLE_FAILED_INIT, 0, std::string(), "failed: curl_easy_init failed");
    return;
  }
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
  curl_easy_setopt(e, CURLOPT_USERAGENT, t->agent.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &openCloseOnExec);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is handed back as the answer: a 302 arrives with transport error 0, and
  // isSuccessful says false.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string trusted = RtHttpRequest::trustedCertificates();
  if (!trusted.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, trusted.c_str());  // libcurl copies it
  if (r->timeout_ms_ > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r->timeout_ms_));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  // A header without a value is removed: libcurl then does not ask for a 100-continue before
  // sending a larger body.
  t->headers = curl_slist_append(t->headers, "Expect:");
  if (r->verb_ == RtHttpRequest::kPost) {
    t->content = r->body_;
    if (!r->content_type_.empty())
      t->headers = curl_slist_append(t->headers, ("Content-Type: " + r->content_type_).c_str());
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // libcurl does not copy this buffer, so it points into the Transfer. The size is given apart,
    // so the body may contain null bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->content.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->content.size()));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  if (curl_multi_add_handle(asMulti(multi_), e) != CURLM_OK) {
    finish(request, CURLE_FAILED_INIT, 0, std::string(), "failed: curl_multi_add_handle failed");
    return;
  }
  // Moving the pointer leaves the Transfer at the address libcurl was given above.
  active_[r] = std::move(t);
}

void HttpEngine::finish(const scoped_refptr<RtHttpRequest>& request, int transportError, int status,
                        std::string body, std::string error) {
  if (!request->finishTransfer(transportError, status, std::move(body), std::move(error))) {
    request->takeCompletion();  // cancelled meanwhile
    return;
  }
  std::lock_guard<std::mutex> g(mutex_);
  to_deliver_.push_back(request);
  delivery_cv_.notify_one();
}

void HttpEngine::removeTransfer(RtHttpRequest* request) {
  auto it = active_.find(request);
  if (it == active_.end()) return;  // already finished; the delivery thread drops it
  // The handle must leave the multi handle before erase destroys the Transfer, which cleans the
  // handle up.
  curl_multi_remove_handle(asMulti(multi_), it->second->easy);
  request->takeCompletion();
  active_.erase(it);
}

void HttpEngine::readFinished() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(asMulti(multi_), &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    Transfer* raw = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
    if (!raw) continue;
    CURLcode result = msg->data.result;
    long status = 0;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &status);
    // Result and status are read before this call, as removing the handle invalidates msg.
    curl_multi_remove_handle(asMulti(multi_), msg->easy_handle);
    auto it = active_.find(raw->request.get());
    if (it == active_.end()) continue;
    std::unique_ptr<Transfer> t = std::move(it->second);
    active_.erase(it);
    std::string error;
    // An HTTP error status is no failure here: a 404 comes with CURLE_OK and reaches finish with
    // an empty error text.
    if (result != CURLE_OK) {
      error = std::string(failureCause(result, t->too_large)) + ": " +
              (t->too_large ? std::string("answer over ") + std::to_string(kMaxResponseBytes) + " bytes"
                            : std::string(t->error[0] ? t->error : curl_easy_strerror(result)));
      ZMT_LOG(LS_WARNING) << "RtHttpRequest failed, host=" << t->request->host() << " port=" << t->request->port()
                          << " error=" << static_cast<int>(result) << " " << error;
    }
    finish(t->request, static_cast<int>(result), static_cast<int>(status), std::move(t->body), std::move(error));
  }
}

void HttpEngine::transferLoop() {
  pthread_setname_np(pthread_self(), "zmt-http");
  for (;;) {
    std::deque<scoped_refptr<RtHttpRequest>> adds;
    std::deque<scoped_refptr<RtHttpRequest>> removes;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (!running_) break;
      adds.swap(to_add_);
      removes.swap(to_remove_);
    }
    for (auto& r : adds) addTransfer(r);
    for (auto& r : removes) removeTransfer(r.get());
    int still = 0;
    curl_multi_perform(asMulti(multi_), &still);
    readFinished();
    // Sleeps until a socket is ready, a libcurl timer is due, a wakeup arrives or a second has
    // passed; the loop then looks at running_ and the queues again.
    curl_multi_poll(asMulti(multi_), nullptr, 0, 1000, nullptr);
  }
  threadExited();
}

void HttpEngine::deliveryLoop() {
  pthread_setname_np(pthread_self(), "zmt-http-done");
  for (;;) {
    scoped_refptr<RtHttpRequest> request;
    {
      std::unique_lock<std::mutex> lk(mutex_);
      delivery_cv_.wait(lk, [this] { return !running_ || !to_deliver_.empty(); });
      // Stopping wins over a filled queue: requests still waiting at shutdown are not delivered.
      if (!running_) break;
      request = std::move(to_deliver_.front());
      to_deliver_.pop_front();
    }
    // Runs without the engine's lock, so the completion may itself start or cancel requests.
    request->deliver();
  }
  threadExited();
}

}  // namespace rtcbase
