#pragma once
// The REST client base of the engine and the cloud services, and the
// authenticating client that turns an application key into an access token.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zmtbase/criticalsection.h"
#include "zmtbase/refcount.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rthttprequest.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/jsonread.h"

namespace rtcimp {

using rtcbase::RtHttpRequest;
using rtcbase::scoped_refptr;

// Builds a request path with its query. Every text value is URL-encoded;
// numbers are written in decimal. There is no length limit.
class RestPath {
 public:
  explicit RestPath(std::string path) : text_(std::move(path)) {}
  RestPath& add(const char* key, const std::string& value);
  RestPath& add(const char* key, int64_t value);
  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; }

 private:
  void appendKey(const char* key);
  std::string text_;
  bool has_query_ = false;
};

// A parsed REST answer (see RestFulClient::readAnswer).
struct RestAnswer {
  int result = rtcbase::kFailed;
  Json::Value root;     // the answer object
  std::string message;  // the message member, read when result is not 0
};

class RestFulClient {
 public:
  enum Status { Status_idle = 0, Status_initing = 1, Status_working = 2 };
  static constexpr int kRequestTimeoutMs = 5000;

  RestFulClient();
  // Unbinds (cancelling every listed request) and waits for completions of
  // this client that are running on other threads.
  virtual ~RestFulClient();
  RestFulClient(const RestFulClient&) = delete;
  RestFulClient& operator=(const RestFulClient&) = delete;

  // Binds to "http://host[:port]", "https://host[:port]" or "host[:port]"; a
  // path after the host is ignored. 0, or 1008 for an empty URL, an empty host
  // or a port outside 1..65535 (nothing is bound then).
  virtual int initRestFul(const std::string& serverUrl, RestFulClient* parent);
  // Cancels every listed request (each once), empties the list and unbinds.
  // Never waits for a completion that is running; once it returned no
  // completion of a listed request starts, and one that had started finds
  // its request unlisted (takeRequest). Always 0.
  virtual int uninitRestFul();
  // The parent's token, or empty without a parent.
  virtual std::string getAccessToken();
  // Working: the parent's answer, or the status is Status_working.
  virtual bool isAuthing();

  // The next call id of the process-wide counter (the first one is 2).
  static unsigned int generateCallId();
  // Whether initRestFul would bind to url (checked on a client of its own).
  static bool isUsableServerUrl(const std::string& url);
  // 0 when this client works for an engine (authing, and engine given), else
  // 1015 with the failure line of name.
  int checkWorkingFor(const void* engine, const char* name);

  // A GET request on the binding with a 5000 ms timeout and the call id,
  // listed until removeRequest or uninitRestFul. Not started.
  scoped_refptr<RtHttpRequest> createRequest(const std::string& path, unsigned int callId);
  // The same as a POST with the body as its content.
  scoped_refptr<RtHttpRequest> createRequest(const std::string& path, unsigned int callId,
                                             const std::string& contentType, const std::string& body);
  // Unlists a request without cancelling it. Null or unknown: nothing.
  void removeRequest(RtHttpRequest* request);
  // Unlists request and answers whether it was listed. An answer handler
  // takes its answer only when it was: a request that uninitRestFul (or
  // endRequests) ended belongs to an init or a service that is over, and
  // its late answer is dropped, never taken for the current one.
  bool takeRequest(RtHttpRequest* request);
  // Starts a created request. The completion runs on an HTTP thread unless this
  // client is being destroyed. A request that fails to start is unlisted.
  int startRequest(RtHttpRequest* request, RtHttpRequest::Completion completion);

  // Reads a finished request's answer: a JSON object whose integer member
  // resultKey is the result. 1014 (kTimeout) when the transfer failed
  // (refused, reset, timed out, answer too large: the cause is logged), the
  // HTTP status failed, the body is not a JSON object (or too large a tree,
  // see parseJson), or resultKey is missing or not an integer. When the
  // result is not 0 the text member messageKey is read. Failures are logged
  // with the redacted path.
  static int readAnswer(RtHttpRequest* request, const char* resultKey, const char* messageKey, RestAnswer* answer);
  // Logs an answer whose members had the wrong type and returns 1014.
  static int answerTypeFailed(RtHttpRequest* request, const JsonReader& reader);

  static std::string urlEncode(const std::string& text);
  static std::string base64Encode(const std::string& data);
  // jsoncpp's styled form (StyledWriter): indented by three blanks, members in
  // key order, non-ASCII text escaped as \uXXXX, a final line break.
  static std::string styledJson(const Json::Value& value);
  // Base64 of the styled JSON object {key: value}.
  static std::string buildClientInfo(const std::string& key, const std::string& value);

  // The path with the values of secret query members (tokens, digests,
  // client information, passwords) replaced by kRedacted.
  static std::string redactPath(const std::string& path);
  // A body for the log: in a JSON object the values of secret members are
  // replaced; other text is cut to a short prefix.
  static std::string redactBody(const std::string& body);
  static constexpr const char* kRedacted = "***";

  int status() const { return m_status.load(); }
  const std::string& host() const { return m_host; }
  uint16_t port() const { return m_port; }
  bool secure() const { return m_secure; }
  RestFulClient* parent() const { return m_parent.load(); }
  size_t liveRequestCount();

 protected:
  // For destructors of derived classes whose completions use their members:
  // stops new completions of this client and waits for the running ones on
  // other threads. Idempotent.
  void stopCompletions();
  // Cancels every listed request and empties the list; answers the
  // requests it ended. Never waits.
  std::vector<scoped_refptr<RtHttpRequest>> endRequests();

  // Set by each init, read by other threads' calls (isAuthing, the token).
  std::atomic<RestFulClient*> m_parent;
  std::atomic<int32_t> m_status;
  std::string m_host;
  bool m_secure;
  uint16_t m_port;
  std::vector<scoped_refptr<RtHttpRequest>> m_requests;
  CriticalSection m_requestLock;

 private:
  struct CompletionGate;
  std::shared_ptr<CompletionGate> m_gate;
};

// A REST client bound with an application key. authenticate proves the key to
// the server and derives the access token from its answer.
class AuthRestFulClient : public RestFulClient {
 public:
  AuthRestFulClient();
  ~AuthRestFulClient() override;

  using RestFulClient::initRestFul;
  // Checks the keys, binds without a parent, stores the texts, clears the
  // token and returns the result of authenticate.
  int initRestFul(const std::string& serverUrl, const std::string& accessKey, const std::string& secretKey);
  // Ends the listed requests and clears the keys and the token (under
  // answerLock()), then unbinds.
  int uninitRestFul() override;
  std::string getAccessToken() override;
  // Replaces the token (the token road and refreshes supplied by the application).
  void setAccessToken(const std::string& token);
  const std::string& serverUrl() const { return m_serverUrl; }

  // Starts the digest request; the result of starting it.
  int authenticate();
  // Completion of that request. Under answerLock(): the answer of a request
  // that is no longer listed (an uninit, or a later init, ended it) is
  // dropped; otherwise the token is derived (on success) and onAuthenticate
  // told.
  void onAuthenticateResponse(RtHttpRequest* request);
  // Once per authentication answer of a listed request, after it was
  // unlisted, under answerLock(): 0 on success, the server's "ret", or 1014.
  virtual void onAuthenticate(int result) = 0;

  static std::string computeDigest(const std::string& secretKey, const std::string& accessKey);
  static std::string computeToken(const std::string& secretKey, const std::string& random, const std::string& key);

 protected:
  // The lock an authentication answer is taken under, from the listed check
  // to the end of onAuthenticate. An owner whose uninit ends the requests
  // under its own lock gives that lock, so that no answer is checked before
  // an uninit and taken after it. By default one of this client's own.
  virtual CriticalSection* answerLock() { return &m_answerLock; }

  std::string m_serverUrl;

 private:
  CriticalSection m_answerLock;
  // Guards the token and the keys.
  mutable std::mutex m_credentialLock;
  std::string m_token;
  std::string m_accessKey;
  std::string m_secretKey;
};

}  // namespace rtcimp
