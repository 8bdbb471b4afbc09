/*
 * Sends REST requests to one server and reads their JSON answers, and in the authenticating client
 * obtains the access token. initRestFul splits the server URL into host, port and scheme;
 * createRequest copies these into a request and lists it, and startRequest sends it. An answer
 * handler claims its request with takeRequest, which fails once endRequests has emptied the list.
 * A client with a parent takes token and authentication state from it. Completions run through a
 * gate that destructors close before members go away. Paths and answer bodies are redacted before
 * they are logged.
 */
#include "zmtrecord/restfulclient.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <thread>

#include "zmtbase/rtcrypto.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtstring.h"
#include "zmtbase/threadwait.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

namespace rtcimp {

namespace {

// Limits only bodies that do not parse as a JSON object or array; parsed ones are logged at full
// length after redaction.
constexpr size_t kLoggedBodyChars = 256;

// Shared by all clients of the process, so ids of different clients do not collide until the
// counter wraps. It is incremented before use: the first id handed out is 2.
std::atomic<unsigned int> g_callId{1};

std::string lower(std::string text) {
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char can have.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Only text is lowered, so prefix must be given in lower case.
bool startsWithNoCase(const std::string& text, const char* prefix) {
  size_t n = std::char_traits<char>::length(prefix);
  return text.size() >= n && lower(text.substr(0, n)) == prefix;
}

bool isSecretKey(const std::string& key) {
  static const char* const kParts[] = {"token", "tocken", "digest", "client_info", "clientinfo", "password",
                                       "passwd", "secret", "credential", "signature"};
  std::string k = lower(key);
  // A part may stand anywhere in the key, so "accessToken" and "token_type" both match. New parts
  // must be in lower case, since they are compared with the lowered key.
  for (const char* part : kParts)
    if (k.find(part) != std::string::npos) return true;
  return false;
}

bool isSecretValue(const std::string& value) {
  // The value is decoded first, so a percent-encoded spelling such as "p%61ssword" is found as
  // well.
  std::string v = lower(rtcbase::s_transform(value, rtcbase::url_decode));
  return v.find("password") != std::string::npos || v.find("secret") != std::string::npos;
}

void redactJson(Json::Value& value) {
  if (value.isObject()) {
    // getMemberNames returns a list of its own, so members can be replaced while the loop runs.
    for (const std::string& name : value.getMemberNames()) {
      Json::Value& member = value[name];
      if (isSecretKey(name) && !member.isObject() && !member.isArray()) {
        member = RestFulClient::kRedacted;
      } else {
        redactJson(member);
      }
    }
  } else if (value.isArray()) {
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) redactJson(value[i]);
  }
}

}  // namespace

// ---------------------------------------------------------------- RestPath

void RestPath::appendKey(const char* key) {
  // The first key opens the query and later ones extend it: adding a=1 and b=2 to "/p" gives
  // "/p?a=1&b=2". Keys are appended as they are and must need no encoding; only text values are
  // encoded.
  text_ += has_query_ ? '&' : '?';
  has_query_ = true;
  text_ += key;
  text_ += '=';
}

RestPath& RestPath::add(const char* key, const std::string& value) {
  appendKey(key);
  text_ += RestFulClient::urlEncode(value);
  return *this;
}

RestPath& RestPath::add(const char* key, int64_t value) {
  appendKey(key);
  // Digits and a minus sign need no URL encoding.
  text_ += std::to_string(value);
  return *this;
}

// ---------------------------------------------------------- CompletionGate

// Lets completions run while the client lives; its destructor closes the gate
// and waits for completions running on other threads.
struct RestFulClient::CompletionGate {
  std::mutex mutex;
  std::condition_variable cv;
  // Goes from true to false once and is never set back, so a client whose gate is closed runs no
  // further completions.
  bool open = true;
  // Holds one entry for each completion under way. A thread that runs a nested completion is
  // listed twice, and leave removes one entry at a time.
  std::vector<std::thread::id> running;

  // The test of open and the new entry share one lock. A completion is thus either listed before
  // close looks, or turned away.
  bool enter() {
    std::lock_guard<std::mutex> g(mutex);
    if (!open) return false;
    running.push_back(std::this_thread::get_id());
    return true;
  }

  void leave() {
    std::lock_guard<std::mutex> g(mutex);
    auto it = std::find(running.begin(), running.end(), std::this_thread::get_id());
    if (it != running.end()) running.erase(it);
    // Wakes a close that waits for the list to hold no thread but its own.
    cv.notify_all();
  }

  void close() {
    std::unique_lock<std::mutex> lk(mutex);
    // Must come before the wait: with the gate still open, new completions could keep joining and
    // the wait might not end.
    open = false;
    const std::thread::id me = std::this_thread::get_id();
    // A completion that destroys its own client is not waited for.
    auto othersDone = [&] {
      return std::all_of(running.begin(), running.end(), [&](std::thread::id t) { return t == me; });
    };
    // Only a wait asks the guard: with no completion under way elsewhere
    // there is nothing to wait for, inside a render call too.
    if (othersDone()) return;
    // If the guard refuses the wait, close returns at once; the gate stays shut for completions
    // that have not entered yet.
    if (!rtcbase::MayWaitForOtherThread("RestFulClient: a completion under way")) return;
    cv.wait(lk, othersDone);
  }
};

// ------------------------------------------------------------ RestFulClient

RestFulClient::RestFulClient()
    : m_parent(nullptr),
      m_status(Status_idle),
      m_secure(false),
      m_port(0),
      m_gate(std::make_shared<CompletionGate>()) {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::RestFulClient::RestFulClient this=" << this;
}

RestFulClient::~RestFulClient() {
  // Comes first because completions use this client's members, which must still exist while one
  // runs.
  stopCompletions();
  // The class name is spelled out because the derived part is already gone here, so only this
  // class's own cleanup can run.
  if (m_status.load() != Status_idle) RestFulClient::uninitRestFul();
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::RestFulClient::~RestFulClient this=" << this;
}

// A derived class whose completions use its own members must call this in its own destructor.
// Closing again is harmless, so the base destructor repeats it.
void RestFulClient::stopCompletions() { m_gate->close(); }

int RestFulClient::checkWorkingFor(const void* engine, const char* name) {
  // Both failures return the same code; only the log text tells them apart, and a missing
  // authentication is named first.
  if (!isAuthing()) {
    ZMT_LOG_FAILED_AS(name, "!isAuthing()");
    return rtcbase::kWrongState;
  }
  if (!engine) {
    ZMT_LOG_FAILED_AS(name, "!m_zmtengine");
    return rtcbase::kWrongState;
  }
  return 0;
}

bool RestFulClient::isUsableServerUrl(const std::string& url) {
  if (url.empty()) return false;
  // Runs the real parser on a throwaway client, so this test accepts exactly what initRestFul
  // accepts. Nothing is sent, because initRestFul of this class only stores the address.
  RestFulClient probe;
  return probe.initRestFul(url, nullptr) == 0;
}

int RestFulClient::initRestFul(const std::string& serverUrl, RestFulClient* parent) {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::RestFulClient::initRestFul severurl=" << redactPath(serverUrl)
                            << " this=" << this;
  ZMT_RETURN_IF_FAILED(InputStringArgValid(serverUrl));
  // This happens before the new URL is parsed, so a working client that is given an unusable URL
  // ends up idle and does not keep its old server.
  if (m_status.load() > Status_initing) uninitRestFul();

  // A URL without a scheme keeps the current setting, which is false on a new client and after an
  // uninit.
  bool secure = m_secure;
  std::string rest = serverUrl;
  if (startsWithNoCase(rest, "https://")) {
    rest.erase(0, 8);
    secure = true;
  } else if (startsWithNoCase(rest, "http://")) {
    rest.erase(0, 7);
    secure = false;
  }
  // The host part ends at the first "/", "?" or "#".
  size_t end = rest.find_first_of("/?#");
  if (end != std::string::npos) {
    // Trailing slashes alone pass silently: "host/" gives no warning, "host/api" does. In both
    // cases only the host part is used.
    if (rest.find_first_not_of('/', end) != std::string::npos) {
      ZMT_LOG(rtcbase::LS_WARNING) << "rtcimp::RestFulClient::initRestFul url path is ignored, path="
                                   << redactPath(rest.substr(end)) << " this=" << this;
    }
    rest.erase(end);
  }

  std::string host;
  std::string portText;
  bool hasPort = false;
  bool malformed = false;
  // Brackets enclose an address that contains colons itself, which would otherwise be taken for
  // the start of the port. After the closing bracket only nothing or ":port" is accepted.
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) {
      malformed = true;
    } else {
      host = rest.substr(1, close - 1);
      std::string after = rest.substr(close + 1);
      if (!after.empty()) {
        if (after[0] == ':') {
          hasPort = true;
          portText = after.substr(1);
        } else {
          malformed = true;
        }
      }
    }
  } else {
    size_t colon = rest.find(':');
    // Without a colon find returns npos, and substr then takes the whole text as the host.
    host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      hasPort = true;
      portText = rest.substr(colon + 1);
    }
  }

  uint16_t port = secure ? 443 : 80;
  if (hasPort) {
    // The port's leading decimal digits; it must lie in 1..65535.
    long value = 0;
    // "8080x" gives 8080, while an empty text or "x" leaves 0 and is refused below.
    for (char c : portText) {
      if (c < '0' || c > '9') break;
      value = value * 10 + (c - '0');
      // Stops as soon as the range is left, so a very long row of digits cannot overflow value;
      // "99999999" stops at 99999.
      if (value > 65535) break;
    }
    if (value < 1 || value > 65535) {
      malformed = true;
    } else {
      port = static_cast<uint16_t>(value);
    }
  }
  // A host name or address: letters, digits, '.', '-' (and ':' inside brackets).
  const bool bracketed = !rest.empty() && rest[0] == '[';
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || (bracketed && c == ':');
    if (!ok) malformed = true;
  }
  // Refuses an empty host too, as in ":80". The new address is not stored before this point, so a
  // refused URL never reaches the members.
  if (host.empty() || malformed) {
    ZMT_LOG(rtcbase::LS_ERROR) << "rtcimp::RestFulClient::initRestFul url is invalid, addr = " << host
                               << ",port = " << (hasPort ? portText : std::to_string(port)) << " this=" << this;
    return kIllegalArgument;
  }

  {
    // The three values change under one lock, so createRequest cannot pair the host of one server
    // with the port of another.
    CritScope scope(&m_requestLock);
    m_host = host;
    m_port = port;
    m_secure = secure;
  }
  m_parent = parent;
  // With a parent the client works at once, since isAuthing asks the parent. Without one it has an
  // address but does not count as authenticated yet.
  m_status = parent ? Status_working : Status_initing;
  return 0;
}

// Cancels and unlists all requests in one step and hands the references to the caller. The caller
// should let them go after its own locks are released, so that no request is destroyed under a
// lock.
std::vector<scoped_refptr<RtHttpRequest>> RestFulClient::endRequests() {
  std::vector<scoped_refptr<RtHttpRequest>> ended;
  CritScope scope(&m_requestLock);
  for (auto& request : m_requests) request->cancel();
  ended.swap(m_requests);
  return ended;
}

int RestFulClient::uninitRestFul() {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::RestFulClient::uninitRestFul m_status=" << m_status.load()
                            << " this=" << this;
  // Lives until the function returns, so the requests are released after the lock scope below.
  std::vector<scoped_refptr<RtHttpRequest>> dropped = endRequests();
  {
    CritScope scope(&m_requestLock);
    m_host.clear();
    m_port = 0;
    m_secure = false;
  }
  m_status = Status_idle;
  return 0;
}

std::string RestFulClient::getAccessToken() {
  // The question climbs to the topmost client; a plain client without a parent has no token and
  // answers with an empty text.
  RestFulClient* parent = m_parent.load();
  return parent ? parent->getAccessToken() : std::string();
}

bool RestFulClient::isAuthing() {
  RestFulClient* parent = m_parent.load();
  return parent ? parent->isAuthing() : m_status.load() == Status_working;
}

unsigned int RestFulClient::generateCallId() {
  // After 4294967295 the unsigned counter wraps to 0, which the loop below skips.
  unsigned int id = ++g_callId;
  while (id == 0) id = ++g_callId;  // 0 asks for an id; never hand it out
  return id;
}

// The request is listed before it is started, so an uninit can cancel it at any time. It stays
// listed until takeRequest, removeRequest or endRequests takes it out, so each caller has to bring
// it to one of these.
scoped_refptr<RtHttpRequest> RestFulClient::createRequest(const std::string& path, unsigned int callId) {
  scoped_refptr<RtHttpRequest> request(new RtHttpRequest("SDK"));
  {
    CritScope scope(&m_requestLock);
    request->set_secure(m_secure);
    request->set_host(m_host);
    request->set_port(m_port);
  }
  request->set_timeout(kRequestTimeoutMs);
  request->set_path(path);
  request->set_verb(RtHttpRequest::kGet);
  request->set_callID(static_cast<int>(callId));
  {
    CritScope scope(&m_requestLock);
    m_requests.push_back(request);
  }
  ZMT_LOG(rtcbase::LS_VERBOSE) << "rtcimp::RestFulClient::createRequest path=" << redactPath(path)
                               << ",callId=" << callId << " this=" << this;
  return request;
}

scoped_refptr<RtHttpRequest> RestFulClient::createRequest(const std::string& path, unsigned int callId,
                                                          const std::string& contentType, const std::string& body) {
  // Starts from the listed GET request and turns it into a POST; this must be done before the
  // request is started.
  scoped_refptr<RtHttpRequest> request = createRequest(path, callId);
  request->set_verb(RtHttpRequest::kPost);
  request->set_content(contentType, body);
  return request;
}

void RestFulClient::removeRequest(RtHttpRequest* request) { takeRequest(request); }

// Returns true to one caller only, the one that finds the request still listed. A handler can thus
// tell an answer that still counts from one whose request has been ended.
bool RestFulClient::takeRequest(RtHttpRequest* request) {
  if (!request) return false;
  // Declared before the lock, so it is destroyed after the lock is released; if this is the last
  // reference, the request is freed outside the lock.
  scoped_refptr<RtHttpRequest> taken;
  CritScope scope(&m_requestLock);
  for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
    if (it->get() == request) {
      taken = std::move(*it);
      m_requests.erase(it);
      return true;
    }
  }
  return false;
}

size_t RestFulClient::liveRequestCount() {
  CritScope scope(&m_requestLock);
  return m_requests.size();
}

int RestFulClient::startRequest(RtHttpRequest* request, RtHttpRequest::Completion completion) {
  ZMT_FAIL_IF(!request, kIllegalArgument);
  // The completion shares ownership of the gate, so it can still ask the gate after the client
  // itself is gone.
  std::shared_ptr<CompletionGate> gate = m_gate;
  int rv = request->start([gate, completion = std::move(completion)](RtHttpRequest* r) {
    // Once the gate is closed the completion is skipped, and nothing it captured, such as the
    // client pointer, is touched.
    if (!gate->enter()) return;
    // Leaves the gate in a destructor, so the entry is removed even if the completion throws; a
    // forgotten entry would keep close waiting.
    struct Leave {
      CompletionGate* g;
      ~Leave() { g->leave(); }
    } leave{gate.get()};
    if (completion) completion(r);
  });
  if (rv != 0) {
    ZMT_LOG(rtcbase::LS_ERROR) << "rtcimp::RestFulClient::startRequest start failed, rv=" << rv
                               << ",path=" << redactPath(request->path()) << " this=" << this;
    // A request that did not start is unlisted here, and the caller learns of it only through the
    // returned code.
    removeRequest(request);
  }
  return rv;
}

// Returns the same code it stores in answer->result. A result other than 0 sent by the server is
// passed on unchanged together with its message, while failures of the transfer or of the format
// become kTimeout.
int RestFulClient::readAnswer(RtHttpRequest* request, const char* resultKey, const char* messageKey,
                              RestAnswer* answer) {
  answer->result = kFailed;
  answer->root = Json::Value();
  answer->message.clear();
  if (request->transportError() != 0) {
    // Refused, reset, timed out, too large: 1014 whatever the cause, which
    // the error text names first.
    answer->result = kTimeout;
    ZMT_LOG(rtcbase::LS_ERROR) << "request.path=" << redactPath(request->path()) << ", the transfer failed ("
                               << request->errorText() << "), result=" << answer->result;
    return answer->result;
  }
  // An unsuccessful HTTP status and a body that is not a JSON object are treated alike, so a
  // server's error page does not reach the reader.
  if (!request->isSuccessful() || !parseJsonObject(request->response(), &answer->root)) {
    ZMT_LOG(rtcbase::LS_ERROR) << "request.path=" << redactPath(request->path())
                               << ", request failed or response parse failed. scode=" << request->getSCode()
                               << ",respcontent = " << redactBody(request->response());
    answer->result = kTimeout;
    return answer->result;
  }
  JsonReader reader(answer->root);
  int32_t result = 0;
  // Without this test an answer that lacks the result member could pass for a success, because 0
  // means success.
  if (!reader.requiredInt32(resultKey, &result)) {
    ZMT_LOG(rtcbase::LS_ERROR) << "request.path=" << redactPath(request->path()) << ", answer without an integer \""
                               << resultKey << "\" (" << reader.error()
                               << "),respcontent = " << redactBody(request->response());
    answer->result = kTimeout;
    return answer->result;
  }
  answer->result = result;
  if (result != 0) {
    answer->message = reader.text(messageKey);
    ZMT_LOG(rtcbase::LS_ERROR) << "request.path=" << redactPath(request->path()) << ", errMsg=" << answer->message;
  }
  return result;
}

int RestFulClient::answerTypeFailed(RtHttpRequest* request, const JsonReader& reader) {
  ZMT_LOG(rtcbase::LS_ERROR) << "request.path=" << redactPath(request->path())
                             << ", answer has a member of the wrong type: " << reader.error();
  // The same code that readAnswer gives for an unreadable body, so callers need no separate case.
  return kTimeout;
}

std::string RestFulClient::urlEncode(const std::string& text) {
  return rtcbase::s_transform(text, rtcbase::url_encode);
}

std::string RestFulClient::base64Encode(const std::string& data) { return rtcbase::RtBase64::encode(data); }

std::string RestFulClient::styledJson(const Json::Value& value) {
  Json::StyledWriter writer;
  return writer.write(value);
}

// Wraps one pair into a JSON object and encodes its styled text. The writer's line breaks and
// indentation are part of the encoded bytes, so another writer would change the result.
std::string RestFulClient::buildClientInfo(const std::string& key, const std::string& value) {
  Json::Value object(Json::objectValue);
  object[key] = value;
  return base64Encode(styledJson(object));
}

// Keeps the path and the parameter names and replaces only secret values: in "/a?token=x&n=1" the
// x is replaced and "n=1" stays. A path without a query comes back unchanged.
std::string RestFulClient::redactPath(const std::string& path) {
  size_t q = path.find('?');
  if (q == std::string::npos) return path;
  std::string out = path.substr(0, q + 1);
  size_t pos = q + 1;
  bool first = true;
  // The bound includes the end of the path, so the empty part after a trailing '&' is visited and
  // "/a?n=1&" keeps its last character.
  while (pos <= path.size()) {
    size_t amp = path.find('&', pos);
    if (amp == std::string::npos) amp = path.size();
    std::string part = path.substr(pos, amp - pos);
    if (!first) out += '&';
    first = false;
    size_t eq = part.find('=');
    if (eq != std::string::npos && (isSecretKey(part.substr(0, eq)) || isSecretValue(part.substr(eq + 1)))) {
      out += part.substr(0, eq + 1) + kRedacted;
    } else {
      out += part;
    }
    pos = amp + 1;
  }
  return out;
}

std::string RestFulClient::redactBody(const std::string& body) {
  Json::Value root;
  if (parseJson(body, &root, false) && (root.isObject() || root.isArray())) {
    redactJson(root);
    Json::StreamWriterBuilder writer;
    // An empty indentation puts the whole document on one line, which suits a log entry.
    writer["indentation"] = "";
    return Json::writeString(writer, root);
  }
  // A text of 300 characters is cut to its first 256 plus "...".
  if (body.size() <= kLoggedBodyChars) return body;
  return body.substr(0, kLoggedBodyChars) + "...";
}

// -------------------------------------------------------- AuthRestFulClient

AuthRestFulClient::AuthRestFulClient() = default;

// Must happen here already: a running completion calls onAuthenticateResponse, which uses the keys
// and the token of this class, and these are gone before the base destructor starts.
AuthRestFulClient::~AuthRestFulClient() { stopCompletions(); }

// Stores the keys and starts an authentication. A return of 0 means that the request was started;
// the outcome arrives later through onAuthenticate.
int AuthRestFulClient::initRestFul(const std::string& serverUrl, const std::string& accessKey,
                                   const std::string& secretKey) {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::AuthRestFulClient::initRestFul severurl=" << redactPath(serverUrl)
                            << ", accesskey=" << accessKey << " this=" << this;
  // The keys are checked before the base class is touched, so a call with an empty key leaves the
  // present address and requests as they are.
  if (accessKey.empty()) {
    ZMT_LOG(rtcbase::LS_ERROR) << "accessKey is empty." << " this=" << this;
    return kIllegalArgument;
  }
  if (secretKey.empty()) {
    ZMT_LOG(rtcbase::LS_ERROR) << "secretKey is empty." << " this=" << this;
    return kIllegalArgument;
  }
  ZMT_RETURN_IF_FAILED(RestFulClient::initRestFul(serverUrl, nullptr));
  m_serverUrl = serverUrl;
  // Declared outside the block, so the ended requests are released after both locks.
  std::vector<scoped_refptr<RtHttpRequest>> ended;
  {
    // An authentication still under way belongs to the keys replaced here:
    // its answer is dropped (it finds its request ended).
    CritScope scope(answerLock());
    ended = endRequests();
    std::lock_guard<std::mutex> g(m_credentialLock);
    m_accessKey = accessKey;
    m_secretKey = secretKey;
    // Until the new answer arrives getAccessToken returns an empty text and not a token made with
    // the old keys.
    m_token.clear();
  }
  return authenticate();
}

int AuthRestFulClient::uninitRestFul() {
  std::vector<scoped_refptr<RtHttpRequest>> ended;
  {
    // The requests end before the keys go, under the answers' lock: an
    // answer taken before this finds its keys, one after it finds its
    // request unlisted.
    CritScope scope(answerLock());
    ended = endRequests();
    std::lock_guard<std::mutex> g(m_credentialLock);
    m_accessKey.clear();
    m_secretKey.clear();
    m_token.clear();
  }
  // Runs after the answer lock is released and resets the address and the status; it ends requests
  // once more, which catches any listed in between.
  return RestFulClient::uninitRestFul();
}

std::string AuthRestFulClient::getAccessToken() {
  std::lock_guard<std::mutex> g(m_credentialLock);
  return m_token;
}

void AuthRestFulClient::setAccessToken(const std::string& token) {
  std::lock_guard<std::mutex> g(m_credentialLock);
  m_token = token;
}

std::string AuthRestFulClient::computeDigest(const std::string& secretKey, const std::string& accessKey) {
  // The secret key is the HMAC key and the access key the message, so the server can check the
  // secret without it being sent. Swapping the arguments would give another digest.
  return rtcbase::RtBase64::encode(rtcbase::ComputeHmac(rtcbase::DIGEST_SHA1, secretKey, accessKey));
}

std::string AuthRestFulClient::computeToken(const std::string& secretKey, const std::string& random,
                                            const std::string& key) {
  // The message is the two values joined by a colon: random "ab" and key "cd" sign "ab:cd".
  return rtcbase::RtBase64::encode(rtcbase::ComputeHmac(rtcbase::DIGEST_SHA1, secretKey, random + ":" + key));
}

int AuthRestFulClient::authenticate() {
  std::string accessKey;
  std::string secretKey;
  {
    // The keys are copied so that the digest and the request are made without holding the lock.
    std::lock_guard<std::mutex> g(m_credentialLock);
    accessKey = m_accessKey;
    secretKey = m_secretKey;
  }
  // This is the case after an uninit, which clears both keys.
  ZMT_FAIL_IF(accessKey.empty() || secretKey.empty(), kWrongState);
  const std::string digest = computeDigest(secretKey, accessKey);
  const unsigned int callId = generateCallId();
  RestPath path("/rtc/auth/valid");
  // A Base64 digest can hold '+', '/' and '=', which have a meaning in URLs, so it has to go
  // through the encoding add.
  path.add("access_key", accessKey).add("digest", digest);
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::AuthRestFulClient::authenticate callId=" << callId
                            << ",path=" << redactPath(path) << " this=" << this;
  scoped_refptr<RtHttpRequest> request = createRequest(path, callId);
  // The raw client pointer is enough, because the destructor closes the gate before the client
  // goes away.
  return startRequest(request, [this](RtHttpRequest* r) { onAuthenticateResponse(r); });
}

void AuthRestFulClient::onAuthenticateResponse(RtHttpRequest* request) {
  if (!request) {
    ZMT_LOG_ASSERT_FAILED(__FUNCTION__, "request");
    return;
  }
  RestAnswer answer;
  int result = readAnswer(request, "ret", "msg", &answer);
  std::string random;
  std::string key;
  if (result == 0) {
    JsonReader reader(answer.root);
    random = reader.text("random");
    key = reader.text("key");
    // Tested after both reads, since one check covers a wrong type in either member.
    if (!reader.ok()) result = answerTypeFailed(request, reader);
  }
  // Held until onAuthenticate has returned, so an init or uninit on another thread cannot replace
  // the keys halfway through an answer. The locks are taken in the order answer, request list,
  // credentials here as well as in init and uninit; keep that order to avoid a deadlock.
  CritScope scope(answerLock());
  if (!takeRequest(request)) {
    // An uninit, or a later init, ended this authentication: its answer
    // belongs to no init any more, and the keys it would use are gone.
    ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::AuthRestFulClient::onAuthenticateResponse an ended authentication's "
                                 "answer is dropped, callId="
                              << request->callID() << " this=" << this;
    return;
  }
  if (result == 0) {
    // The credential lock ends with this block. onAuthenticate below may ask for the token, and
    // getAccessToken takes the same mutex, which is not recursive.
    std::lock_guard<std::mutex> g(m_credentialLock);
    m_token = computeToken(m_secretKey, random, key);
  }
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::AuthRestFulClient::onAuthenticateResponse result=" << result
                            << ",callId=" << request->callID() << " this=" << this;
  // Comes after the token is stored, so a success is reported only when the token can be read.
  onAuthenticate(result);
}

}  // namespace rtcimp
