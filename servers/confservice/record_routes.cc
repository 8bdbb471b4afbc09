// The cloud recording service under /zmt/api/record/: record a user of a room,
// stop, look up, list and delete recordings, for a valid access token. Every
// answer carries "result", "err" and "data".
#include <map>

#include "common/cliflags.h"
#include "confservice/confservice.h"

namespace zmtserver {

// Guarded by mutex_. Both containers hold the same ids; order is needed because the map sorts them
// as text, putting "rec-10" before "rec-2".
struct ConfService::RecordState {
  std::map<std::string, CloudRecord> records;  // by record id
  std::vector<std::string> order;              // record ids in creation order
  uint64_t nextRecord = 0;
};

namespace {

constexpr int kRecording = 1;
constexpr int kStopped = 2;
// Deletion is only a status: the record stays in both containers, and code that must not show it
// has to test for this value.
constexpr int kDeleted = 3;

Json::Value recordJson(const ConfService::CloudRecord& record) {
  Json::Value v;
  v["id"] = record.id;
  v["name"] = record.name;
  v["description"] = record.description;
  v["tags"] = record.tags;
  v["userId"] = record.userId;
  v["roomId"] = record.roomId;
  v["url"] = record.url;
  v["createTime"] = record.createTime;
  v["fileType"] = record.fileType;
  v["audioType"] = record.audioType;
  v["videoType"] = record.videoType;
  v["status"] = record.status;
  v["size"] = static_cast<Json::Int64>(record.size);
  v["duration"] = static_cast<Json::Int64>(record.duration);
  return v;
}

ConfAnswer answer(int result, const std::string& err, const Json::Value& data = Json::Value(Json::objectValue)) {
  Json::Value v = ConfAnswer::resultBody(result, err);
  v["data"] = data;
  return ConfAnswer::json(v);
}

ConfAnswer refused(int result, const std::string& err) { return answer(result, err); }

// A text member of a request body; anything else reads as "".
std::string textOf(const Json::Value& body, const char* key) {
  const Json::Value& v = body[key];
  return v.isString() ? v.asString() : std::string();
}

// Gives def for a missing key, for text such as "2", for a fraction such as 2.5 and for a number
// outside the range of int.
int intOf(const Json::Value& body, const char* key, int def) {
  const Json::Value& v = body[key];
  return v.isInt() ? v.asInt() : def;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// Creates the state that addRecord() and findRecord() dereference unchecked, so it must run before
// either.
void ConfService::installRecordRoutes() {
  cloudRecords_ = std::make_shared<RecordState>();
  route("/zmt/api/record/createUserRecord", [this](const ConfRequest& r) {
    if (!acceptsToken(r.param("accessToken"))) return refused(401, "invalid token");
    if (r.method != "POST") return refused(408, "POST expected");
    Json::Value body;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errs;
    if (!reader->parse(r.body.data(), r.body.data() + r.body.size(), &body, &errs) || !body.isObject())
      return refused(407, "body is not a JSON object");
    CloudRecord record;
    record.roomId = textOf(body, "roomId");
    record.userId = textOf(body, "userId");
    record.name = textOf(body, "name");
    record.tags = textOf(body, "tag");
    record.fileType = intOf(body, "fileType", 0);
    record.audioType = intOf(body, "audioType", 1);
    record.videoType = intOf(body, "videoType", 1);
    record.status = kRecording;
    record.createTime = "2024-01-01 00:00:00";
    if (record.roomId.empty() || record.userId.empty()) return refused(407, "roomId and userId are required");
    // addRecord() fills in the id on its own copy, so the stored record is read back for the
    // answer. Both calls lock mutex_ themselves; holding it here would deadlock.
    const std::string id = addRecord(record);
    CloudRecord stored;
    findRecord(id, &stored);
    return answer(0, "", recordJson(stored));
  });
  // stop and delete answer the id and the new status.
  auto setStatus = [this](const ConfRequest& r, int status) {
    if (!acceptsToken(r.param("accessToken"))) return refused(401, "invalid token");
    std::lock_guard<std::mutex> g(mutex_);
    auto it = cloudRecords_->records.find(r.param("id"));
    // Deleted is final for these two routes: stopping or deleting such a record again answers 404.
    // Stopping one already stopped succeeds and changes nothing.
    if (it == cloudRecords_->records.end() || it->second.status == kDeleted) return refused(404, "record not found");
    it->second.status = status;
    Json::Value data;
    data["id"] = it->first;
    data["status"] = status;
    return answer(0, "", data);
  };
  // Captured by value, because the local setStatus is gone once installation returns while the
  // route lives on.
  route("/zmt/api/record/stop", [setStatus](const ConfRequest& r) { return setStatus(r, kStopped); });
  route("/zmt/api/record/delete", [setStatus](const ConfRequest& r) { return setStatus(r, kDeleted); });
  route("/zmt/api/record/getRecord", [this](const ConfRequest& r) {
    if (!acceptsToken(r.param("accessToken"))) return refused(401, "invalid token");
    std::lock_guard<std::mutex> g(mutex_);
    auto it = cloudRecords_->records.find(r.param("id"));
    // Deleted records are still found here and answered with status 3, unlike in findRecords.
    if (it == cloudRecords_->records.end()) return refused(404, "record not found");
    return answer(0, "", recordJson(it->second));
  });
  route("/zmt/api/record/findRecords", [this](const ConfRequest& r) {
    if (!acceptsToken(r.param("accessToken"))) return refused(401, "invalid token");
    const int64_t begin = parseDigits(r.param("begin"));
    const int64_t count = parseDigits(r.param("count"));
    // begin is a zero-based index into the matches, so 0 is valid, while a page of 0 records is
    // refused.
    if (begin < 0 || count <= 0) return refused(407, "bad page");
    // A JSON object's "roomId" names the room (as the client asks); any
    // other filter matches inside the room id, the user id or the name.
    const std::string filter = r.param("filter");
    Json::Value object;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errs;
    // Text that starts with '{' but does not parse, or has no text "roomId", falls back to the
    // substring match. So {"roomId":"r1"} finds room r1 alone, while the plain filter r1 also
    // finds r12.
    const bool byRoom = !filter.empty() && filter[0] == '{' &&
                        reader->parse(filter.data(), filter.data() + filter.size(), &object, &errs) &&
                        object.isObject() && object["roomId"].isString();
    const std::string roomId = byRoom ? object["roomId"].asString() : std::string();
    std::lock_guard<std::mutex> g(mutex_);
    // These point into the map and stay valid only because the lock is held until the answer is
    // built.
    std::vector<const CloudRecord*> matching;
    for (const std::string& id : cloudRecords_->order) {
      const CloudRecord& record = cloudRecords_->records[id];
      if (record.status == kDeleted) continue;
      const bool match = byRoom ? record.roomId == roomId
                                : filter.empty() || contains(record.roomId, filter) ||
                                      contains(record.userId, filter) || contains(record.name, filter);
      if (match) matching.push_back(&record);
    }
    Json::Value data;
    // Counts the matches before paging, so a client can tell how many pages remain.
    data["total"] = static_cast<Json::UInt64>(matching.size());
    data["begin"] = static_cast<Json::UInt64>(begin);
    data["count"] = static_cast<Json::UInt64>(count);
    data["items"] = Json::Value(Json::arrayValue);
    // With 5 matches, begin 2 and count 2 give indexes 2 and 3; a begin of 5 or more gives no
    // items. Comparing i - begin with count avoids the overflow that begin + count could reach
    // with huge values.
    for (int64_t i = begin; i < static_cast<int64_t>(matching.size()) && i - begin < count; ++i)
      data["items"].append(recordJson(*matching[static_cast<size_t>(i)]));
    return answer(0, "", data);
  });
}

// An empty id gets the next generated one, starting at "rec-1". A record whose id is already
// stored replaces the old one and keeps its place in the creation order.
std::string ConfService::addRecord(CloudRecord record) {
  std::lock_guard<std::mutex> g(mutex_);
  if (record.id.empty()) record.id = "rec-" + std::to_string(++cloudRecords_->nextRecord);
  // Must come before the assignment below, which inserts the id: tested afterwards, a new id would
  // look known and never reach order, hiding it from findRecords.
  if (cloudRecords_->records.count(record.id) == 0) cloudRecords_->order.push_back(record.id);
  cloudRecords_->records[record.id] = record;
  return record.id;
}

// Copies the record out under the lock, whatever its status; out is left untouched when the id is
// unknown.
bool ConfService::findRecord(const std::string& recordId, CloudRecord* out) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = cloudRecords_->records.find(recordId);
  if (it == cloudRecords_->records.end()) return false;
  *out = it->second;
  return true;
}

}  // namespace zmtserver
