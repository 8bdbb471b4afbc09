// The outgoing-user service under /zmt/api/outgoing/: bring an outside
// endpoint into a room, remove it, list a room's outgoing users, for a valid
// access token. Every answer carries "result", "err" and "data".
#include "confservice/confservice.h"

namespace zmtserver {

// Guarded by mutex_. installOutgoingRoutes() creates it, and must run before addOutgoingUser() or
// outgoingUsers(), which dereference outgoing_ unchecked.
struct ConfService::OutgoingState {
  std::vector<OutgoingUser> users;  // in creation order
};

namespace {

ConfAnswer answer(int result, const std::string& err, const Json::Value& data = Json::Value(Json::objectValue)) {
  Json::Value v = ConfAnswer::resultBody(result, err);
  v["data"] = data;
  return ConfAnswer::json(v);
}

// A missing key reads as null and so as "", like a value of another type. The caller must have
// checked that object is a JSON object.
std::string textOf(const Json::Value& object, const char* key) {
  const Json::Value& v = object[key];
  return v.isString() ? v.asString() : std::string();
}

}  // namespace

void ConfService::installOutgoingRoutes() {
  outgoing_ = std::make_shared<OutgoingState>();
  route("/zmt/api/outgoing/createOutgoingUser", [this](const ConfRequest& r) {
    if (!acceptsToken(r.param("accessToken"))) return answer(401, "invalid token");
    OutgoingUser user;
    user.roomId = r.param("roomId");
    user.userId = r.param("userId");
    user.userName = r.param("userName");
    user.userData = r.param("userData");
    user.userAddress = r.param("userAddress");
    user.options = r.param("options");
    // Options may be left out, which leaves the three login and assist fields empty. When given,
    // they are checked before the required fields, so a request wrong in both ways gets the
    // options error.
    if (!user.options.empty()) {
      // Strict: one JSON object and nothing after it.
      Json::Value options;
      Json::CharReaderBuilder builder;
      Json::CharReaderBuilder::strictMode(&builder.settings_);
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      std::string errs;
      const std::string& text = user.options;
      if (!reader->parse(text.data(), text.data() + text.size(), &options, &errs) || !options.isObject())
        return answer(407, "options is not a JSON object");
      user.loginName = textOf(options, "login_name");
      user.loginPassword = textOf(options, "login_password");
      user.assistAddress = textOf(options, "assist_address");
    }
    if (user.roomId.empty() || user.userId.empty() || user.userAddress.empty())
      return answer(407, "roomId, userId and userAddress are required");
    // Takes mutex_ itself, so this handler must not hold it: std::mutex cannot be locked twice by
    // one thread.
    addOutgoingUser(user);
    Json::Value data;
    data["room_id"] = user.roomId;
    data["user_id"] = user.userId;
    return answer(0, "", data);
  });
  route("/zmt/api/outgoing/destroyOutgoingUser", [this](const ConfRequest& r) {
    if (!acceptsToken(r.param("accessToken"))) return answer(401, "invalid token");
    const std::string roomId = r.param("roomId");
    const std::string userId = r.param("userId");
    std::lock_guard<std::mutex> g(mutex_);
    // Removes the oldest match only. Creation does not refuse duplicates, so a room and user pair
    // created twice needs two calls to disappear. The return right after erase matters, as erase
    // invalidates the iterator.
    for (auto it = outgoing_->users.begin(); it != outgoing_->users.end(); ++it) {
      if (it->roomId != roomId || it->userId != userId) continue;
      outgoing_->users.erase(it);
      return answer(0, "");
    }
    return answer(404, "outgoing user not found");
  });
  route("/zmt/api/outgoing/getOutgoingUsers", [this](const ConfRequest& r) {
    if (!acceptsToken(r.param("accessToken"))) return answer(401, "invalid token");
    // Works on a copy, so the JSON is built with mutex_ already released. An empty roomId lists
    // the users of all rooms.
    const std::vector<OutgoingUser> users = outgoingUsers(r.param("roomId"));
    Json::Value data;
    data["total"] = static_cast<Json::UInt64>(users.size());
    data["items"] = Json::Value(Json::arrayValue);
    for (const OutgoingUser& user : users) {
      Json::Value item;
      // The items leave out the user data, the raw options and the login fields taken from them,
      // password included.
      item["room_id"] = user.roomId;
      item["user_id"] = user.userId;
      item["user_name"] = user.userName;
      item["user_address"] = user.userAddress;
      data["items"].append(item);
    }
    return answer(0, "", data);
  });
}

void ConfService::addOutgoingUser(const OutgoingUser& user) {
  std::lock_guard<std::mutex> g(mutex_);
  outgoing_->users.push_back(user);
}

// Returns copies in creation order, so no caller keeps a reference into the vector that another
// thread may change.
std::vector<ConfService::OutgoingUser> ConfService::outgoingUsers(const std::string& roomId) const {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<OutgoingUser> out;
  for (const OutgoingUser& user : outgoing_->users)
    if (roomId.empty() || user.roomId == roomId) out.push_back(user);
  return out;
}

}  // namespace zmtserver
