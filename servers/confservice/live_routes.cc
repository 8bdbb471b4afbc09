// The cloud live service under /zmt/api/live/: create a user's live, stop,
// look up, list and delete lives, for a valid access token.
#include <algorithm>
#include <map>

#include "confservice/confservice.h"

namespace zmtserver {

// Keeps the cloud lives in memory and answers requests to create, stop, fetch, page through and
// delete them. The map holds the records and the order list gives findLives its stable paging, so
// both must name the same ids, each once; addLive and the delete route change the two together
// under mutex_. Handlers check the token before locking, because acceptsToken takes the same
// non-recursive mutex. installLiveRoutes creates the state and must run before addLive or
// findLive.
struct ConfService::LiveState {
  std::map<std::string, LiveRecord> lives;  // by live id
  std::vector<std::string> order;           // live ids in creation order
  uint64_t nextLive = 0;
};

namespace {

// publishurl is stored but not part of the answer. Takes no lock, so a caller passing a stored
// record must hold mutex_.
Json::Value liveJson(const ConfService::LiveRecord& live) {
  Json::Value v;
  v["id"] = live.id;
  v["name"] = live.name;
  v["description"] = live.description;
  v["tags"] = live.tags;
  v["userId"] = live.userId;
  v["roomId"] = live.roomId;
  v["audioType"] = live.audioType;
  v["videoType"] = live.videoType;
  v["status"] = live.status;
  v["createTime"] = live.createTime;
  v["duration"] = static_cast<Json::Int64>(live.duration);
  v["rtmpurl"] = live.rtmpurl;
  v["hlsurl"] = live.hlsurl;
  return v;
}

Json::Value ok(const Json::Value& data) {
  Json::Value v;
  v["result"] = 0;
  v["data"] = data;
  return v;
}

// Unlike the engine routes' version, failure gives -1, so that findLives refuses a missing or
// unreadable begin or count instead of taking it for 0.
int64_t toInt(const std::string& text) {
  try {
    return std::stoll(text);
  } catch (...) {
    return -1;
  }
}

}  // namespace

void ConfService::installLiveRoutes() {
  live_ = std::make_shared<LiveState>();
  route("/zmt/api/live/createUserLive", [this](const ConfRequest& r) {
    if (!acceptsToken(r.param("accessToken"))) return ConfAnswer::json(ConfAnswer::resultBody(401, "invalid token"));
    if (r.method != "POST") return ConfAnswer::json(ConfAnswer::resultBody(408, "POST expected"));
    Json::Value body;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errs;
    // The object test comes before the member reads below, which JsonCpp does not allow on an
    // array or a number.
    if (!reader->parse(r.body.data(), r.body.data() + r.body.size(), &body, &errs) || !body.isObject())
      return ConfAnswer::json(ConfAnswer::resultBody(407, "body is not a JSON object"));
    LiveRecord live;
    live.roomId = body["roomId"].asString();
    live.userId = body["userId"].asString();
    live.name = body["name"].asString();
    live.tags = body["tag"].asString();
    // A member missing from the body reads as 0 or "", so an omitted audioType is stored as 0, not
    // as the record's default of 1.
    live.audioType = body["audioType"].asInt();
    live.videoType = body["videoType"].asInt();
    live.publishurl = body["publishurl"].asString();
    live.rtmpurl = body["rtmpurl"].asString();
    live.hlsurl = body["hlsurl"].asString();
    // The same text for every live created here, so it cannot serve for sorting; creation order is
    // in LiveState::order.
    live.createTime = "2024-01-01 00:00:00";
    const std::string id = addLive(live);
    // Read back because addLive sets the new id on its own copy; the local live still has an empty
    // one.
    LiveRecord stored;
    findLive(id, &stored);
    return ConfAnswer::json(ok(liveJson(stored)));
  });
  route("/zmt/api/live/stop", [this](const ConfRequest& r) {
    if (!acceptsToken(r.param("accessToken"))) return ConfAnswer::json(ConfAnswer::resultBody(401, "invalid token"));
    std::lock_guard<std::mutex> g(mutex_);
    auto it = live_->lives.find(r.param("id"));
    if (it == live_->lives.end()) return ConfAnswer::json(ConfAnswer::resultBody(404, "live not found"));
    // A stopped live stays stored and listed, and stopping it again succeeds too.
    it->second.status = 2;
    Json::Value data;
    data["id"] = it->first;
    return ConfAnswer::json(ok(data));
  });
  route("/zmt/api/live/getLive", [this](const ConfRequest& r) {
    if (!acceptsToken(r.param("accessToken"))) return ConfAnswer::json(ConfAnswer::resultBody(401, "invalid token"));
    std::lock_guard<std::mutex> g(mutex_);
    auto it = live_->lives.find(r.param("id"));
    if (it == live_->lives.end()) return ConfAnswer::json(ConfAnswer::resultBody(404, "live not found"));
    return ConfAnswer::json(ok(liveJson(it->second)));
  });
  route("/zmt/api/live/findLives", [this](const ConfRequest& r) {
    if (!acceptsToken(r.param("accessToken"))) return ConfAnswer::json(ConfAnswer::resultBody(401, "invalid token"));
    const int64_t begin = toInt(r.param("begin"));
    const int64_t count = toInt(r.param("count"));
    if (begin < 0 || count <= 0) return ConfAnswer::json(ConfAnswer::resultBody(407, "bad page"));
    Json::Value filter;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errs;
    const std::string text = r.param("filter");
    // Without a filter the value stays null and roomId below becomes "", which matches every live.
    // A roomId that is not a string does the same.
    if (!text.empty() &&
        (!reader->parse(text.data(), text.data() + text.size(), &filter, &errs) || !filter.isObject()))
      return ConfAnswer::json(ConfAnswer::resultBody(407, "filter is not a JSON object"));
    const std::string roomId = filter.isObject() && filter["roomId"].isString() ? filter["roomId"].asString() : "";
    std::lock_guard<std::mutex> g(mutex_);
    // The pointers refer to records in the map and hold only while mutex_ is held, so the answer
    // is built before it is released.
    std::vector<const LiveRecord*> matching;
    for (const std::string& id : live_->order) {
      const LiveRecord& live = live_->lives[id];
      if (roomId.empty() || live.roomId == roomId) matching.push_back(&live);
    }
    Json::Value data;
    // The total counts all matches, not just this page, so a client can tell whether more follow.
    data["total"] = static_cast<Json::UInt>(matching.size());
    data["begin"] = static_cast<Json::UInt>(begin);
    data["items"] = Json::Value(Json::arrayValue);
    // begin counts from 0 within the matches. With 5 matches, begin 3 and count 10 give the items
    // at 3 and 4; a begin of 5 or more gives an empty list.
    for (int64_t i = begin; i < static_cast<int64_t>(matching.size()) && i < begin + count; ++i)
      data["items"].append(liveJson(*matching[static_cast<size_t>(i)]));
    return ConfAnswer::json(ok(data));
  });
  route("/zmt/api/live/delete", [this](const ConfRequest& r) {
    if (!acceptsToken(r.param("accessToken"))) return ConfAnswer::json(ConfAnswer::resultBody(401, "invalid token"));
    const std::string id = r.param("id");
    std::lock_guard<std::mutex> g(mutex_);
    if (live_->lives.erase(id) == 0) return ConfAnswer::json(ConfAnswer::resultBody(404, "live not found"));
    // The id must leave the order list too, or the next findLives would recreate it as an empty
    // live through lives[id].
    live_->order.erase(std::remove(live_->order.begin(), live_->order.end(), id), live_->order.end());
    Json::Value data;
    data["id"] = id;
    return ConfAnswer::json(ok(data));
  });
}

std::string ConfService::addLive(LiveRecord live) {
  std::lock_guard<std::mutex> g(mutex_);
  if (live.id.empty()) live.id = "live-" + std::to_string(++live_->nextLive);
  // Tested before the map is written, since afterwards the id would always be found. Replacing a
  // live keeps its old place in the order.
  if (live_->lives.count(live.id) == 0) live_->order.push_back(live.id);
  live_->lives[live.id] = live;
  return live.id;
}

// Gives a copy made under the lock; on false, out is left untouched.
bool ConfService::findLive(const std::string& liveId, LiveRecord* out) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = live_->lives.find(liveId);
  if (it == live_->lives.end()) return false;
  *out = it->second;
  return true;
}

}  // namespace zmtserver
