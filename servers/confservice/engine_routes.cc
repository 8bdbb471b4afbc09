// The engine's endpoints: /sdk/config/serverinfo (server information for a
// valid token), the room services under /rtc/room/ and /sdk/get_mcu.
#include <map>

#include "common/textfield.h"
#include "confservice/confservice.h"

namespace zmtserver {

// Answers the engine's requests for server information, scheduled rooms, member counts and the
// room server's address. installEngineRoutes creates the state below and registers the handlers,
// so it has to run before the setters and finders, which use engine_ unchecked. A handler passes
// the request's token to acceptsToken and then reads or changes the state under mutex_. That mutex
// is not recursive, and acceptsToken, addRoom and serverInfo lock it themselves, so handlers call
// them before taking it. Refusals here travel as HTTP 200 with the reason in "ret".
struct ConfService::EngineState {
  ServerInfo info;
  std::set<std::string> tokens;
  std::map<std::string, RoomRecord> rooms;  // by room id
  uint64_t nextRoom = 0;
};

namespace {

// The answer's "ret" when the room server gave no member count.
constexpr int kRoomServerUnavailable = 503;

// Strict standard Base64; false for anything else.
bool decodeBase64(const std::string& text, std::string* out) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Unpadded text is refused here, which also keeps text[i + j] in range. Empty text passes and
  // decodes to nothing.
  if (text.size() % 4 != 0) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t bits = 0;
    int pad = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      uint32_t v = 0;
      if (c == '=') {
        // Padding may only fill the last one or two places of the last group.
        if (i + 4 != text.size() || j < 2) return false;
        ++pad;
      } else {
        // Once padding has begun nothing else may follow, so "AB=C" is refused.
        if (pad) return false;
        const size_t pos = kAlphabet.find(c);
        if (pos == std::string::npos) return false;
        v = static_cast<uint32_t>(pos);
      }
      bits = (bits << 6) | v;
    }
    // Four characters give 24 bits, and each '=' drops one byte from the end: "TWE=" gives
    // 0x4D6100 with pad 1, so the two bytes "Ma" come out.
    out->push_back(static_cast<char>((bits >> 16) & 0xFF));
    if (pad < 2) out->push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (pad < 1) out->push_back(static_cast<char>(bits & 0xFF));
  }
  return true;
}

// Missing, unreadable or out-of-range numbers become 0, so a bad optional field does not refuse
// the room. Trailing text is ignored: "12abc" gives 12.
int64_t toInt(const std::string& text) {
  try {
    return std::stoll(text);
  } catch (...) {
    return 0;
  }
}

// Includes "ret" 0, so the result is a whole successful answer. It takes no lock; lookup calls it
// with mutex_ held.
Json::Value roomJson(const ConfService::RoomRecord& room) {
  Json::Value v;
  v["ret"] = 0;
  v["room_id"] = room.roomId;
  v["topic"] = room.topic;
  v["room_extend_id"] = room.appRoomId;
  v["owner_id"] = room.ownerId;
  v["host_id"] = room.hostId;
  v["host_password"] = room.hostPassword;
  v["attendee_max"] = room.maxAttendee;
  v["max_audio"] = room.maxAudio;
  v["max_video"] = room.maxVideo;
  v["room_mode"] = room.roomMode;
  v["start_time"] = static_cast<Json::Int64>(room.startTime);
  v["end_time"] = static_cast<Json::Int64>(room.endTime);
  return v;
}

}  // namespace

void ConfService::installEngineRoutes() {
  engine_ = std::make_shared<EngineState>();
  route("/sdk/config/serverinfo", [this](const ConfRequest& r) { return answerServerInfo(r); });
  route("/rtc/room/create", [this](const ConfRequest& r) {
    // This route reads the token as "access_tocken", while /sdk/get_mcu reads "access_token".
    // Clients must send the spelling of the route they call.
    if (!acceptsToken(r.param("access_tocken"))) return ConfAnswer::json(ConfAnswer::retBody(401, "invalid token"));
    // A room is scheduled for an application room id.
    if (r.param("room_extend_id").empty()) return ConfAnswer::json(ConfAnswer::retBody(407, "room_extend_id missing"));
    // roomId stays empty, so addRoom picks the id and a client cannot overwrite an existing room.
    RoomRecord room;
    room.topic = r.param("topic");
    room.appRoomId = r.param("room_extend_id");
    room.password = r.param("password");
    room.ownerId = r.param("owner_id");
    room.hostId = r.param("host_id");
    room.hostPassword = r.param("host_password");
    room.startTime = toInt(r.param("start_time"));
    room.endTime = toInt(r.param("end_time"));
    room.roomMode = static_cast<int>(toInt(r.param("room_mode")));
    room.maxAudio = static_cast<int>(toInt(r.param("max_audio")));
    room.maxVideo = static_cast<int>(toInt(r.param("max_video")));
    room.maxAttendee = static_cast<int>(toInt(r.param("attendee_max")));
    Json::Value v = ConfAnswer::retBody(0, "");
    // A success carries just "ret" and "room_id".
    v.removeMember("msg");
    v["room_id"] = addRoom(room);
    return ConfAnswer::json(v);
  });
  // Shared by the two lookup routes, each of which keeps its own copy, so it may outlive this
  // method.
  auto lookup = [this](const ConfRequest& r, const char* key, bool byAppId) {
    if (!acceptsToken(r.param("access_tocken"))) return ConfAnswer::json(ConfAnswer::retBody(401, "invalid token"));
    const std::string id = r.param(key);
    std::lock_guard<std::mutex> g(mutex_);
    // The scan follows the text order of room ids. If two rooms share an application id, the first
    // in that order wins: "room-10" comes before "room-2".
    for (const auto& entry : engine_->rooms) {
      if ((byAppId ? entry.second.appRoomId : entry.second.roomId) == id) return ConfAnswer::json(roomJson(entry.second));
    }
    return ConfAnswer::json(ConfAnswer::retBody(404, "room not found"));
  };
  route("/rtc/room/get", [lookup](const ConfRequest& r) { return lookup(r, "room_id", false); });
  route("/rtc/room/get_by_room_extend_id",
        [lookup](const ConfRequest& r) { return lookup(r, "room_extend_id", true); });
  route("/rtc/room/del", [this](const ConfRequest& r) {
    if (!acceptsToken(r.param("access_tocken"))) return ConfAnswer::json(ConfAnswer::retBody(401, "invalid token"));
    const std::string id = r.param("room_id");
    std::lock_guard<std::mutex> g(mutex_);
    // The count erase returns tells a missing room from a deleted one, with lookup and removal in
    // one step under the lock.
    if (engine_->rooms.erase(id) == 0) return ConfAnswer::json(ConfAnswer::retBody(404, "room not found"));
    Json::Value v;
    v["ret"] = 0;
    v["room_id"] = id;
    return ConfAnswer::json(v);
  });
  // The members the room server has in the room, listed for a room the
  // service scheduled or the room server has; a room of neither is not
  // listed. Without the room server's count the answer is an error, never 0.
  route("/rtc/room/get_user_number", [this](const ConfRequest& r) {
    if (!acceptsToken(r.param("access_tocken"))) return ConfAnswer::json(ConfAnswer::retBody(401, "invalid token"));
    const std::string id = r.param("room_id");
    uint64_t members = 0;
    std::string why;
    // Asked before mutex_ is taken, because waiting for the room server under the lock would stall
    // other requests. An empty id skips the question and ends in an empty list with "ret" 0.
    if (!id.empty() && !countMembers(id, &members, &why)) {
      log("no-member-count room=" + quoteField(id) + " reason=" + quoteField(why));
      return ConfAnswer::json(
          ConfAnswer::retBody(kRoomServerUnavailable, "no member count from the room server: " + why));
    }
    Json::Value v;
    v["ret"] = 0;
    v["user_count_list"] = Json::Value(Json::arrayValue);
    std::lock_guard<std::mutex> g(mutex_);
    // An unscheduled room with 3 members is listed with 3, a scheduled empty one with 0, and an
    // unscheduled empty one not at all.
    if (members > 0 || engine_->rooms.count(id) > 0) {
      Json::Value entry;
      entry["room_id"] = id;
      entry["user_count"] = static_cast<Json::UInt64>(members);
      v["user_count_list"].append(entry);
    }
    return ConfAnswer::json(v);
  });
  route("/sdk/get_mcu", [this](const ConfRequest& r) {
    if (!acceptsToken(r.param("access_token"))) return ConfAnswer::json(ConfAnswer::retBody(401, "invalid token"));
    // Must stay ahead of ticketFor, where an empty room id means a ticket for any room.
    if (r.param("room_id").empty()) return ConfAnswer::json(ConfAnswer::retBody(407, "no room id"));
    Json::Value v;
    v["ret"] = 0;
    // The room server admits the holder of this room's ticket.
    const std::string ticket = ticketFor(r.param("access_token"), r.param("room_id"));
    // The answer's "access_token" is the room ticket, not the token the request came with. Without
    // a ticket secret the member is left out.
    if (!ticket.empty()) v["access_token"] = ticket;
    std::lock_guard<std::mutex> g(mutex_);
    v["addr"] = engine_->info.roomServerUri;
    return ConfAnswer::json(v);
  });
}

// The token arrives inside client_info, which is Base64 of a JSON object, rather than as a query
// parameter of its own.
ConfAnswer ConfService::answerServerInfo(const ConfRequest& request) {
  std::string decoded;
  Json::Value clientInfo;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errs;
  // The order of the tests matters: each relies on the one before, and isObject must precede the
  // member access, which JsonCpp does not allow on an array or a number. A missing token reads as
  // null and gives 407, not 401.
  if (!request.hasParam("client_info") || !decodeBase64(request.param("client_info"), &decoded) ||
      !reader->parse(decoded.data(), decoded.data() + decoded.size(), &clientInfo, &errs) || !clientInfo.isObject() ||
      !clientInfo["access_tocken"].isString()) {
    return ConfAnswer::json(ConfAnswer::retBody(407, "client_info invalid"));
  }
  if (!acceptsToken(clientInfo["access_tocken"].asString())) return ConfAnswer::json(ConfAnswer::retBody(401, "invalid token"));
  // Works on a copy, so the lock is not held while the ticket and the answer are made.
  ServerInfo info = serverInfo();
  Json::Value v;
  v["ret"] = 0;
  v["room_server"]["uri"] = info.roomServerUri;
  v["room_server"]["protocol"] = info.roomServerProtocol;
  // A ticket for any room and no user: the room server binds each member it
  // admits to the user id and the ticket it came with.
  const std::string ticket = ticketFor(clientInfo["access_tocken"].asString(), "");
  if (!ticket.empty()) v["room_server"]["ticket"] = ticket;
  v["is_cluster"] = info.isCluster;
  if (!info.iceServers.empty()) {
    Json::Value ice(Json::arrayValue);
    for (const IceServerEntry& e : info.iceServers) {
      Json::Value s;
      s["url"] = e.url;
      s["username"] = e.username;
      s["credential"] = e.credential;
      ice.append(s);
    }
    v["ice_servers"] = ice;
  }
  v["rest_uri"] = info.restUriIsSelf ? url() : info.restUri;
  return ConfAnswer::json(v);
}

// Replaces the whole record: a member the caller leaves alone goes back to its default, not to its
// earlier value.
void ConfService::setServerInfo(const ServerInfo& info) {
  std::lock_guard<std::mutex> g(mutex_);
  engine_->info = info;
}

ConfService::ServerInfo ConfService::serverInfo() const {
  std::lock_guard<std::mutex> g(mutex_);
  return engine_->info;
}

// These tokens are kept apart from those of authentications, so the kMaxTokens limit does not
// apply to them. Adding one twice changes nothing.
void ConfService::addToken(const std::string& token) {
  std::lock_guard<std::mutex> g(mutex_);
  engine_->tokens.insert(token);
}

// Call without holding mutex_, which is locked here. Tokens from authentications are tried first,
// then the added ones; an empty token is refused without a lookup.
bool ConfService::acceptsToken(const std::string& token) const {
  if (!token.empty() && isValidToken(token)) return true;
  bool added = false;
  if (!token.empty()) {
    std::lock_guard<std::mutex> g(mutex_);
    added = engine_->tokens.count(token) > 0;
  }
  // Logged after the lock is released, so a logger that calls back into the service does not
  // deadlock. The line leaves the token out.
  if (!added) log("refused reason=\"no valid access token\"");
  return added;
}

// The counter is raised before use, so the first generated id is "room-1", and deleting a room
// does not free its number. A room given with an existing id replaces the stored one.
std::string ConfService::addRoom(RoomRecord room) {
  std::lock_guard<std::mutex> g(mutex_);
  if (room.roomId.empty()) room.roomId = "room-" + std::to_string(++engine_->nextRoom);
  engine_->rooms[room.roomId] = room;
  return room.roomId;
}

// Copies the room while the lock is held, so the caller's record is unaffected by later changes.
// On false, out is left untouched.
bool ConfService::findRoom(const std::string& roomId, RoomRecord* out) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = engine_->rooms.find(roomId);
  if (it == engine_->rooms.end()) return false;
  *out = it->second;
  return true;
}

}  // namespace zmtserver
