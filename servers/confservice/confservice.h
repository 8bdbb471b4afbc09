#pragma once
// The conference service of the local deployment: an HTTP server on 127.0.0.1
// or the address its options name (an ephemeral port unless one is given).
// It serves the service's own endpoints (authentication of application keys,
// server information, rooms, lives, recordings, outgoing users), records
// requests, and can answer scripted JSON per path or delay or hold an
// answer, which tests use in process; zmt_confservice runs it alone.
//
// Adding an endpoint: write `void ConfService::install<Area>Routes()` in its
// own source file, calling route(path, handler) for each path, declare it
// below and call it from the constructor.
#include <json/json.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/roomticket.h"

namespace zmtserver {

// One request as the service received it.
struct ConfRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query as sent (not decoded)
  std::multimap<std::string, std::string> query;  // decoded
  std::string body;
  std::string contentType;
  std::string userAgent;

  // The first value of a query member, or "".
  std::string param(const std::string& key) const;
  bool hasParam(const std::string& key) const;
};

// What the service sends back.
struct ConfAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  int delayMs = 0;     // answer after this delay
  bool hold = false;   // answer only when released (releaseHeld) or stopped

  static ConfAnswer json(const Json::Value& value, int status = 200);
  // The engine's own answers carry "ret"/"msg"; the cloud services' "result"/"err".
  static Json::Value retBody(int ret, const std::string& msg);
  static Json::Value resultBody(int result, const std::string& err);
  static ConfAnswer text(int status, const std::string& body, const std::string& contentType = "text/plain");
  // Held until releaseHeld, then answered as 503 with "{}".
  static ConfAnswer hang();
  ConfAnswer& after(int ms) {
    delayMs = ms;
    return *this;
  }
};

class ConfService {
 public:
  struct Options {
    // HTTPS with a freshly made self-signed certificate for 127.0.0.1.
    bool tls = false;
    // The address to listen on, an IPv4 or IPv6 literal ("::1").
    std::string address = "127.0.0.1";
    // 0: an ephemeral port.
    int port = 0;
    // Requests kept for requests()/count(); a long-running service keeps none.
    bool recordRequests = true;
    // false: nothing is bound or served until serve(), so that what the
    // first request needs (keys, tokens, the ticket secret) is set first.
    bool serveAtOnce = true;
    // A connection whose whole request (head and body) has not arrived this
    // long after it was accepted (with tls: after its TLS handshake ended)
    // is answered 408 and closed; 0: no limit. Until its request is there a
    // connection holds no worker, so a slow or silent one never delays
    // another's request.
    int requestDeadlineMs = 1000;
    // With tls: a connection whose TLS handshake has not ended this long
    // after it was accepted is closed; 0: no limit. Handshakes run on
    // threads of their own, one per core, each step at once, so a slow one
    // delays no other.
    int handshakeDeadlineMs = 10000;
    // Connections waiting for their request at most; past it, the one
    // waiting longest is answered 503 and closed.
    size_t maxWaitingConnections = 1000;
    // The bytes those connections' requests hold together at most, a
    // request counting its whole length once its head is in; past it, the
    // one holding the most is answered 503 and closed (the newcomer, before
    // its body, when no other holds more). The memory freed is given back to
    // the system once the bytes held have fallen back.
    size_t maxHeldRequestBytes = 16 * 1024 * 1024;
  };
  // Threads answering requests whose whole request has arrived, every one
  // started before serving begins.
  static constexpr size_t kWorkerThreads = 32;
  using Handler = std::function<ConfAnswer(const ConfRequest&)>;

  ConfService();
  explicit ConfService(Options options);
  // Releases held answers and stops the server.
  ~ConfService();
  ConfService(const ConfService&) = delete;
  ConfService& operator=(const ConfService&) = delete;

  // Binds the port, starts the workers and serves; returns once a request
  // sent now is answered without waiting for a thread to start. Throws
  // std::runtime_error saying why when the port cannot be bound ("the port
  // is in use": never shared with another listener). Once; the constructor
  // calls it unless Options::serveAtOnce is false.
  void serve();
  // Workers started and waiting for requests (kWorkerThreads once serving).
  size_t workersStarted() const;
  // The bytes the requests not wholly in hold now (see
  // Options::maxHeldRequestBytes).
  size_t heldRequestBytes() const;

  int port() const { return port_; }  // 0 until serving
  // "http://127.0.0.1:<port>" ("https://..." with tls; an IPv6 address in
  // brackets, "http://[::1]:<port>").
  std::string url() const;
  // The self-signed certificate of the HTTPS mode in PEM ("" without tls),
  // for clients to trust.
  const std::string& certificatePem() const { return cert_pem_; }

  // Serves path with handler (replacing an earlier one).
  void route(const std::string& path, Handler handler);
  // Every request to path gets answer, ahead of its route.
  void setAnswer(const std::string& path, const ConfAnswer& answer);
  // The next request to path gets answer, ahead of setAnswer and the route.
  void queueAnswer(const std::string& path, const ConfAnswer& answer);
  // Drops the scripted answers of path.
  void clearAnswers(const std::string& path);
  // Sends the held answers of the requests received so far.
  void releaseHeld();

  std::vector<ConfRequest> requests() const;
  std::vector<ConfRequest> requests(const std::string& path) const;
  size_t count(const std::string& path) const;
  // Requests to path whose answer has been handed to the server for sending.
  size_t answered(const std::string& path) const;
  // Waits (real time) until count(path) >= n.
  bool waitForRequests(const std::string& path, size_t n, int timeoutMs = 5000) const;
  bool waitForAnswered(const std::string& path, size_t n, int timeoutMs = 5000) const;

  // ---- /rtc/auth/valid
  // A known application key pair; the room tickets of its tokens carry role.
  void addKey(const std::string& accessKey, const std::string& secretKey, Role role = Role::kAttendee);
  // Fixed "random" and "key" for the following successful answers.
  void setAuthNonce(const std::string& random, const std::string& key);
  // The token of the latest accepted authentication, or "".
  std::string lastToken() const;
  // A token that an accepted authentication produced.
  bool isValidToken(const std::string& token) const;

  // ---- /sdk/config/serverinfo, /rtc/room/..., /sdk/get_mcu (engine_routes.cc)
  struct IceServerEntry {
    std::string url;
    std::string username;
    std::string credential;
  };
  // What /sdk/config/serverinfo answers to a valid token.
  struct ServerInfo {
    // Handed out to clients; the service asks this room server its member
    // counts too (countMembers: an IP address and port).
    std::string roomServerUri = "127.0.0.1:7000";
    std::string roomServerProtocol = "tcp";
    bool isCluster = false;
    std::vector<IceServerEntry> iceServers;  // none: the member is left out
    bool restUriIsSelf = true;               // "rest_uri" is url()
    std::string restUri;                     // else this text
  };
  void setServerInfo(const ServerInfo& info);
  ServerInfo serverInfo() const;
  // A token accepted as if an authentication had produced it.
  void addToken(const std::string& token);
  // Accepted: produced by an authentication or added.
  bool acceptsToken(const std::string& token) const;
  // A room of the room service, as scheduled or added.
  struct RoomRecord {
    std::string roomId;  // empty: a new "room-<n>"
    std::string topic;
    std::string appRoomId;
    std::string ownerId;
    std::string hostId;
    std::string hostPassword;
    std::string password;
    int64_t startTime = 0;
    int64_t endTime = 0;
    int roomMode = 0;
    int maxAudio = 0;
    int maxVideo = 0;
    int maxAttendee = 0;
  };
  // Stores a room and returns its id.
  std::string addRoom(RoomRecord room);
  bool findRoom(const std::string& roomId, RoomRecord* out) const;

  // ---- /zmt/api/live/... (live_routes.cc)
  struct LiveRecord {
    std::string id;  // empty: a new "live-<n>"
    std::string name;
    std::string description;
    std::string tags;
    std::string userId;
    std::string roomId;
    std::string publishurl;
    std::string rtmpurl;
    std::string hlsurl;
    std::string createTime;
    int audioType = 1;
    int videoType = 1;
    int status = 0;
    int64_t duration = 0;
  };
  std::string addLive(LiveRecord live);
  bool findLive(const std::string& liveId, LiveRecord* out) const;

  // ---- room tickets (roomtickets.cc)
  // Signs room tickets with this secret, shared with the room server: the
  // server information then names one ("room_server"."ticket": any room, no
  // user) and the cluster lookup hands out one for the room as its
  // "access_token". Without a secret neither carries any.
  void setTicketSecret(const std::string& secret);
  // How long a ticket is valid (default 86400 s).
  void setTicketTtl(int seconds);
  // The ticket for the holder of an accepted token, for roomId ("": any
  // room); "" without a secret or for a token not accepted.
  std::string ticketFor(const std::string& token, const std::string& roomId) const;
  // The members the room server of the server information has in roomId,
  // asked with the ticket secret (common/countquery.h); what
  // /rtc/room/get_user_number answers. False with *why when there is no
  // secret, the address is no IP address and port, or the room server does
  // not answer the count within kCountQueryDeadlineMs.
  bool countMembers(const std::string& roomId, uint64_t* members, std::string* why) const;

  // One line per authentication (accepted, or refused with its reason), per
  // ticket handed out, per request refused for its token, per member count
  // the room server did not give, per connection closed without its whole
  // request (late, too large) and per limit reached; never a secret key,
  // token or ticket (an access key is named).
  // Set before serving.
  using Logger = std::function<void(const std::string& line)>;
  void setLogger(Logger logger);

  // ---- /zmt/api/record/... (record_routes.cc)
  struct CloudRecord {
    std::string id;  // empty: a new "rec-<n>"
    std::string name;
    std::string description;
    std::string tags;
    std::string userId;
    std::string roomId;
    std::string url;
    std::string createTime;
    int fileType = 0;
    int audioType = 1;
    int videoType = 1;
    int status = 0;  // 1 recording, 2 stopped, 3 deleted (no longer listed)
    int64_t size = 0;
    int64_t duration = 0;
  };
  std::string addRecord(CloudRecord record);
  bool findRecord(const std::string& recordId, CloudRecord* out) const;

  // ---- /zmt/api/outgoing/... (outgoing_routes.cc)
  struct OutgoingUser {
    std::string roomId;
    std::string userId;
    std::string userName;
    std::string userData;
    std::string userAddress;
    std::string options;  // as sent
    std::string loginName;
    std::string loginPassword;
    std::string assistAddress;
  };
  void addOutgoingUser(const OutgoingUser& user);
  // The outgoing users of roomId in creation order ("": of every room).
  std::vector<OutgoingUser> outgoingUsers(const std::string& roomId) const;

  // Base64 of HMAC-SHA1(key, message), computed with OpenSSL.
  static std::string hmacSha1Base64(const std::string& key, const std::string& message);

 private:
  struct Server;

  ConfAnswer dispatch(const ConfRequest& request);
  // Waits out a delay, or a hold that began in the given hold generation.
  void waitForAnswer(const ConfAnswer& answer, uint64_t generation);

  // Endpoint groups.
  void installAuthRoutes();
  ConfAnswer answerAuth(const ConfRequest& request);
  void installEngineRoutes();
  ConfAnswer answerServerInfo(const ConfRequest& request);
  void installLiveRoutes();
  void installRecordRoutes();
  void installOutgoingRoutes();

  Options options_;
  std::unique_ptr<Server> server_;
  int port_ = 0;
  bool tls_ = false;
  std::string cert_pem_;
  bool record_ = true;

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  uint64_t hold_generation_ = 0;
  std::map<std::string, Handler> routes_;
  std::map<std::string, ConfAnswer> fixed_answers_;
  std::map<std::string, std::vector<ConfAnswer>> queued_answers_;
  std::vector<ConfRequest> requests_;
  std::map<std::string, size_t> answered_;

  // Authentication state.
  std::map<std::string, std::string> keys_;
  std::map<std::string, Role> keyRoles_;  // access key -> role of its tickets
  std::string nonce_random_;
  std::string nonce_key_;
  uint64_t nonce_counter_ = 0;
  std::string last_token_;
  // Tokens of accepted authentications, with their access key; the oldest go
  // beyond kMaxTokens.
  static constexpr size_t kMaxTokens = 100000;
  std::map<std::string, std::string> tokens_;
  std::deque<std::string> tokenOrder_;

  struct TicketState;
  std::shared_ptr<TicketState> tickets_;
  Logger logger_;
  void log(const std::string& line) const;

  // Engine and live service state (engine_routes.cc, live_routes.cc).
  struct EngineState;
  std::shared_ptr<EngineState> engine_;
  struct LiveState;
  std::shared_ptr<LiveState> live_;
  struct RecordState;
  std::shared_ptr<RecordState> cloudRecords_;
  struct OutgoingState;
  std::shared_ptr<OutgoingState> outgoing_;
};

}  // namespace zmtserver
