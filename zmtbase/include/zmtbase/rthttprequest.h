#pragma once
// For applications: RtHttpRequest::setTrustedCertificates only (the
// certificates HTTPS peers are checked against); the rest is the engine's own.
//
// Asynchronous HTTP(S) requests with one completion per started request.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "zmtbase/refcount.h"
#include "zmtbase/resultcode.h"

namespace rtcbase {

template <class A>
using Callback1 = std::function<void(A)>;

// A reference-counted request. Fill it in, then start it; the completion runs
// once on a thread of the HTTP layer (never the caller's, never the main or SDK
// thread). While it is in flight the layer holds its own reference, so the
// caller may drop its reference at any time.
class RtHttpRequest : public CRtReferenceControlT<int> {
 public:
  enum Verb { kGet = 0, kPost = 1 };
  using Completion = Callback1<RtHttpRequest*>;

  // agent: the User-Agent text.
  explicit RtHttpRequest(const std::string& agent);
  RtHttpRequest(const RtHttpRequest&) = delete;
  RtHttpRequest& operator=(const RtHttpRequest&) = delete;

  // Setters are ignored once the request was started.
  void set_secure(bool secure);
  void set_host(const std::string& host);
  void set_port(uint16_t port);  // 0: the scheme's default
  void set_timeout(int ms);      // whole request; <= 0: no limit
  void set_path(const std::string& path);  // path with its query
  void set_verb(int verb);
  void set_content(const std::string& contentType, const std::string& body);
  void set_callID(int callId);
  int callID() const;

  // An opaque context for the completion handler. When the request is
  // destroyed still holding data and a release function, the data is released.
  // The handler detaches it with set_userData(nullptr).
  void set_userData(void* data, void (*release)(void*) = nullptr);
  void* userData() const;

  // kOk when under way; otherwise no completion will follow and the result is
  // kWrongState (already started or cancelled), kIllegalArgument (no host) or
  // kFailed (the HTTP layer could not take it).
  int start(Completion completion);
  // Stops the request. Never waits for a completion that is already running;
  // once cancel returns, no completion of this request starts. Idempotent.
  // True when no completion runs for this request at all; false when its
  // completion had already started.
  bool cancel();

  // Valid in the completion (and after it).
  bool isSuccessful() const;  // the transfer succeeded with an HTTP status 2xx
  int getSCode() const;       // HTTP status, 0 without an answer
  int transportError() const;  // 0 when the transfer itself succeeded
  // Why the transfer failed: its cause first ("refused", "reset", "timed
  // out", "too large", "no such host", "TLS failed", "bad address" or
  // "failed"), then ": " and the details; empty when it succeeded.
  const std::string& errorText() const;
  const std::string& response() const;
  const std::string& path() const;
  const std::string& host() const;
  uint16_t port() const;
  bool secure() const;
  int timeout() const;
  int verb() const;

  // Process-wide: HTTPS peers of requests started from now on are verified
  // against the certificates of this PEM file instead of the system's store;
  // "" goes back to the system's store. Verification itself is never off.
  static void setTrustedCertificates(const std::string& pemFile);
  static std::string trustedCertificates();

  // start succeeded once.
  bool isStarted() const;
  // The completion has started (it runs or has run).
  bool completionStarted() const;
  bool isCancelled() const;
  // How often cancel was called (diagnostics).
  int cancelCount() const;

 protected:
  ~RtHttpRequest() override;

 private:
  friend class HttpEngine;
  enum class State { kIdle, kRunning, kQueued, kDelivering, kDone, kCancelled };

  // Called by the HTTP layer.
  std::string url() const;
  bool finishTransfer(int transportError, int status, std::string body, std::string errorText);
  void deliver();
  Completion takeCompletion();

  mutable std::mutex mutex_;
  State state_ = State::kIdle;
  std::string agent_;
  bool secure_ = false;
  std::string host_;
  uint16_t port_ = 0;
  int timeout_ms_ = 30000;
  std::string path_ = "/";
  int verb_ = kGet;
  std::string content_type_;
  std::string body_;
  int call_id_ = 0;
  void* user_data_ = nullptr;
  void (*user_data_release_)(void*) = nullptr;
  Completion completion_;
  int status_ = 0;
  int transport_error_ = -1;
  std::string response_;
  std::string error_text_;
  int cancel_count_ = 0;
  bool started_ = false;
  bool delivered_ = false;
};

}  // namespace rtcbase
