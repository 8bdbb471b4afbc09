/*
 * Holds one HTTP request from its setup to its outcome and steers it by a state guarded by mutex_:
 * idle, running in the engine, queued for delivery, delivering, done or cancelled. What is to be
 * sent can be set only while idle; start submits the request, finishTransfer records the outcome
 * and deliver runs the completion. cancel may step in at any point, and whichever of it and the
 * engine changes the state first wins.
 */
#include "zmtbase/rthttprequest.h"

#include <utility>

#include "httpengine.h"
#include "zmtbase/rtlog.h"

namespace rtcbase {

RtHttpRequest::RtHttpRequest(const std::string& agent) : agent_(agent) {}

RtHttpRequest::~RtHttpRequest() {
  if (user_data_ && user_data_release_) user_data_release_(user_data_);
}

// A change after start is dropped silently, since the engine reads these fields without the lock.
#define RT_HTTP_SETTER(field, value)          \
  do {                                        \
    std::lock_guard<std::mutex> g(mutex_);    \
    if (state_ != State::kIdle) return;       \
    field = value;                            \
  } while (0)

void RtHttpRequest::set_secure(bool secure) { RT_HTTP_SETTER(secure_, secure); }
void RtHttpRequest::set_host(const std::string& host) { RT_HTTP_SETTER(host_, host); }
void RtHttpRequest::set_port(uint16_t port) { RT_HTTP_SETTER(port_, port); }
void RtHttpRequest::set_timeout(int ms) { RT_HTTP_SETTER(timeout_ms_, ms); }
void RtHttpRequest::set_path(const std::string& path) { RT_HTTP_SETTER(path_, path); }
// Any number other than kPost counts as kGet.
void RtHttpRequest::set_verb(int verb) { RT_HTTP_SETTER(verb_, verb == kPost ? kPost : kGet); }
void RtHttpRequest::set_callID(int callId) { RT_HTTP_SETTER(call_id_, callId); }

void RtHttpRequest::set_content(const std::string& contentType, const std::string& body) {
  std::lock_guard<std::mutex> g(mutex_);
  if (state_ != State::kIdle) return;
  content_type_ = contentType;
  body_ = body;
}

#undef RT_HTTP_SETTER

int RtHttpRequest::callID() const {
  std::lock_guard<std::mutex> g(mutex_);
  return call_id_;
}

namespace {
std::mutex& trustLock() {
  static std::mutex lock;
  return lock;
}
std::string& trustFile() {
  static std::string* file = new std::string();  // read by HTTP threads until the process ends
  return *file;
}
}  // namespace

void RtHttpRequest::setTrustedCertificates(const std::string& pemFile) {
  std::lock_guard<std::mutex> g(trustLock());
  trustFile() = pemFile;
}

// Returns a copy, as the string may be replaced once the lock is gone. A transfer reads it when it
// is added, so a new file affects later transfers only.
std::string RtHttpRequest::trustedCertificates() {
  std::lock_guard<std::mutex> g(trustLock());
  return trustFile();
}

// Works in any state. Null data also clears release, so the destructor then calls nothing.
void RtHttpRequest::set_userData(void* data, void (*release)(void*)) {
  std::lock_guard<std::mutex> g(mutex_);
  user_data_ = data;
  user_data_release_ = data ? release : nullptr;
}

void* RtHttpRequest::userData() const {
  std::lock_guard<std::mutex> g(mutex_);
  return user_data_;
}

int RtHttpRequest::start(Completion completion) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (state_ != State::kIdle) return kWrongState;
    if (host_.empty()) return kIllegalArgument;
    // "a/b" becomes "/a/b" and an empty path "/", so url can append it directly to the host and
    // port.
    if (path_.empty() || path_[0] != '/') path_.insert(path_.begin(), '/');
    state_ = State::kRunning;
    started_ = true;
    completion_ = std::move(completion);
  }
  if (!HttpEngine::Instance().submit(this)) {
    // Declared outside the lock so that the completion, with what it captured, is destroyed after
    // mutex_ is released.
    Completion dropped;
    {
      std::lock_guard<std::mutex> g(mutex_);
      state_ = State::kDone;
      started_ = false;
      dropped = std::move(completion_);
    }
    ZMT_LOG(LS_ERROR) << "RtHttpRequest::start the HTTP layer is not available, host=" << host_;
    return kFailed;
  }
  return kOk;
}

bool RtHttpRequest::cancel() {
  bool abort = false;
  bool prevented = false;
  {
    std::lock_guard<std::mutex> g(mutex_);
    ++cancel_count_;
    switch (state_) {
      case State::kIdle:
        state_ = State::kCancelled;
        break;
      case State::kRunning:
        abort = true;
        state_ = State::kCancelled;
        break;
      case State::kQueued:
        // The delivery thread finds it cancelled and drops it.
        state_ = State::kCancelled;
        break;
      case State::kDelivering:
      case State::kDone:
      case State::kCancelled:
        break;
    }
    // False only once the completion has begun, so a cancel from inside the completion or after it
    // returns false.
    prevented = !delivered_;
  }
  // The new state already prevents delivery; this lets the engine end the transfer early. It comes
  // after unlocking because abort takes the engine's lock.
  if (abort) HttpEngine::Instance().abort(this);
  return prevented;
}

bool RtHttpRequest::isSuccessful() const {
  std::lock_guard<std::mutex> g(mutex_);
  return transport_error_ == 0 && status_ >= 200 && status_ <= 299;
}

int RtHttpRequest::getSCode() const {
  std::lock_guard<std::mutex> g(mutex_);
  return status_;
}

int RtHttpRequest::transportError() const {
  std::lock_guard<std::mutex> g(mutex_);
  return transport_error_;
}

// The fields below do not change once the request was started, or are written
// before the completion is handed over.
const std::string& RtHttpRequest::errorText() const { return error_text_; }
const std::string& RtHttpRequest::response() const { return response_; }
const std::string& RtHttpRequest::path() const { return path_; }
const std::string& RtHttpRequest::host() const { return host_; }
uint16_t RtHttpRequest::port() const { return port_; }
bool RtHttpRequest::secure() const { return secure_; }
int RtHttpRequest::timeout() const { return timeout_ms_; }
int RtHttpRequest::verb() const { return verb_; }

bool RtHttpRequest::isStarted() const {
  std::lock_guard<std::mutex> g(mutex_);
  return started_;
}

bool RtHttpRequest::completionStarted() const {
  std::lock_guard<std::mutex> g(mutex_);
  return delivered_;
}

bool RtHttpRequest::isCancelled() const {
  std::lock_guard<std::mutex> g(mutex_);
  return cancel_count_ > 0;
}

int RtHttpRequest::cancelCount() const {
  std::lock_guard<std::mutex> g(mutex_);
  return cancel_count_;
}

std::string RtHttpRequest::url() const {
  std::string host = host_;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  std::string url = secure_ ? "https://" : "http://";
  url += host;
  if (port_ != 0) url += ":" + std::to_string(port_);
  url += path_;
  return url;
}

bool RtHttpRequest::finishTransfer(int transportError, int status, std::string body, std::string errorText) {
  std::lock_guard<std::mutex> g(mutex_);
  // A cancel came first: the outcome is discarded, and the engine's finish drops the completion.
  if (state_ != State::kRunning) return false;
  transport_error_ = transportError;
  status_ = status;
  response_ = std::move(body);
  error_text_ = std::move(errorText);
  state_ = State::kQueued;
  return true;
}

void RtHttpRequest::deliver() {
  Completion completion;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Taken out before the state is checked, so that a cancelled request lets go of its completion
    // too; the local is destroyed after unlocking.
    completion = std::move(completion_);
    completion_ = nullptr;
    if (state_ != State::kQueued) return;  // cancelled meanwhile; dropped here
    state_ = State::kDelivering;
    delivered_ = true;
  }
  if (completion) completion(this);
  // Frees what the completion captured before the request counts as done.
  completion = nullptr;
  std::lock_guard<std::mutex> g(mutex_);
  state_ = State::kDone;
}

// Clearing the member breaks a cycle in which the completion holds its own request. The caller
// destroys the result when mutex_ is free again.
RtHttpRequest::Completion RtHttpRequest::takeCompletion() {
  std::lock_guard<std::mutex> g(mutex_);
  Completion c = std::move(completion_);
  completion_ = nullptr;
  return c;
}

}  // namespace rtcbase
