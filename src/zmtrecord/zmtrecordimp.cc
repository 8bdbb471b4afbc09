/*
 * Starts, stops, looks up, deletes and lists cloud recordings through REST requests, for the
 * process's one service object. An operation goes through inTurn or idOperation, which refuse bad
 * arguments first and run the rest in the service's sequence. Starting a user's recording also
 * works out the file type from the codec that user publishes, as far as this client can see it.
 * What was sent or asked travels as the request's context, and the answer handlers fall back on it
 * when the answer fails or lacks data. They hold m_lock while they read, drop answers once the
 * engine is not working, and post the result to m_listener.
 */
#include "zmtrecord/zmtrecordimp.h"

#include <memory>
#include <utility>

#include "room/roomimp.h"
#include "room/roommanager.h"
#include "video/cameradeviceimp.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtstring.h"
#include "zmtbase/rtthread.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtcommon/roommoduleinternal.h"
#include "zmtcommon/zmttostring.h"
#include "zmtengine/zmtengineimp.h"
#include "zmtrecord/requestcontext.h"

namespace rtcimp {

using qorin::zmt::RecordAudioType;
using qorin::zmt::RecordVideoType;
using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;

namespace {

ServiceHolder<ZMTRecordImp>& recordHolder() {
  // Kept for the life of the process: the holder is on the list ReleaseCloudServices walks, and a
  // teardown queued from a render call uses it later.
  static auto* holder = new ServiceHolder<ZMTRecordImp>();
  return *holder;
}

// userId's cameras that are published (or muted) in the room this client
// holds as roomId; none when it holds no such room or has not joined it.
std::vector<Camera> PublishedCamerasOf(const std::string& roomId, const std::string& userId) {
  std::vector<Camera> published;
  // Looked up, never created: a room obtained here would stay unjoined in
  // the registry until the engine's uninit.
  scoped_refptr<RoomImp> room = RoomManager::instance()->findRoomRef(rtcbase::TrimString(roomId), std::string());
  // The lookup trims the id, so " 42 " finds room "42", while the request still carries roomId as
  // given. The reference held in room keeps the object alive during the reads below, even if the
  // room leaves the registry meanwhile.
  if (!room) {
    ZMT_LOG(LS_INFO) << "rtcimp::ZMTRecordImp::createUserRecord: no room " << roomId
                     << " here, the file type follows the preferred codec";
    return published;
  }
  if (!room->isJoined()) return published;
  for (const Camera& camera : room->getCameraDevice()->GetUserCameras(userId)) {
    // A muted camera still has its stream and codec, so it counts like a published one.
    if (camera.status == qorin::zmt::ds_published || camera.status == qorin::zmt::ds_muted)
      published.push_back(camera);
  }
  return published;
}

}  // namespace

// --------------------------------------------------------- value helpers

void RecordInfoFromJson(const JsonReader& json, RecordInfo* record) {
  // A member of the wrong type does not stop the reading here; it makes takeAnswer's result 1014,
  // and the handlers then replace the half-filled record.
  record->id = json.text("id");
  record->roomId = json.text("roomId");
  record->name = json.text("name");
  record->description = json.text("description");
  record->tags = json.text("tags");
  record->userId = json.text("userId");
  record->url = json.text("url");
  record->createTime = json.text("createTime");
  record->size = json.int64("size");
  record->duration = json.int64("duration");
  record->fileType = static_cast<int>(json.uint32("fileType"));
  record->audioType = static_cast<int>(json.uint32("audioType"));
  record->videoType = static_cast<int>(json.uint32("videoType"));
  record->status = static_cast<int>(json.uint32("status"));
}

std::string RecordInfoToBody(const RecordInfo& record) {
  // Carries only what describes the recording to make. The id, url, description, times, size,
  // duration and status of record are not sent.
  Json::Value body(Json::objectValue);
  body["roomId"] = record.roomId;
  body["userId"] = record.userId;
  body["name"] = record.name;
  // The request spells this key tag, while RecordInfoFromJson reads tags from an answer.
  body["tag"] = record.tags;
  body["fileType"] = record.fileType;
  body["audioType"] = record.audioType;
  body["videoType"] = record.videoType;
  return RestFulClient::styledJson(body);
}

std::string RecordInfoToString(const RecordInfo& record) {
  // Meant for log lines; the three types and the status appear as text, and the url is left out.
  return "Record: [" + record.id + ", " + record.name + ", " + RecordStatusToString(record.status) + ", " +
         RecordAudioTypeToString(record.audioType) + ", " + RecordVideoTypeToString(record.videoType) + ", " +
         RecordFileTypeToString(record.fileType) + ", " + record.createTime + ", from: " + record.roomId + ", " +
         record.userId + "]";
}

VideoCodec RecordVideoCodec(int videoType, VideoCodec preferred, const std::string& userId,
                            const std::vector<Camera>& published) {
  // Video types 1, 2 and 3 record the main, first and second assist stream.
  const int index = videoType < 1 ? 0 : videoType - 1;
  // Types 1, 2 and 3 become indexes 0, 1 and 2, and anything below 1 also gives 0, the main
  // stream. So a recording without video still gets a codec, and with it a file type.
  const auto stream = static_cast<qorin::zmt::StreamType>(index);
  for (const Camera& camera : published) {
    // The first camera of userId in the list decides, even when the user publishes several. The
    // owner is compared because the function takes any list, not just one filtered by user.
    if (roommodule::ownerIdOf(camera.id) == userId) return camera.publishOptions.getStreamCodec(stream);
  }
  // Reached when the user has no published camera in the list, which includes a room this client
  // has not joined.
  return preferred;
}

// H.264 alone gives 0; each other codec gives 1.
int RecordFileTypeOf(VideoCodec codec) { return codec == qorin::zmt::h264 ? 0 : 1; }

}  // namespace rtcimp

// ------------------------------------------------------------ singleton

namespace qorin {
namespace zmt {

IZMTRecord* IZMTRecord::getRecord(IZMTEngine* engine) {
  // initRecord runs only when a new object is made. If it fails the object is returned all the
  // same, and its operations then answer 1015 because it is not bound.
  return rtcimp::recordHolder().obtain(engine, "qorin::zmt::IZMTRecord::getRecord", "IZMTRecord",
                                       &rtcimp::ZMTRecordImp::initRecord, "initRecord");
}

void IZMTRecord::release() { rtcimp::recordHolder().release(rtcimp::ListenerEnd::kAsSetListener); }

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

std::shared_ptr<IZMTRecord> SharedRecordService(IZMTEngine* engine) {
  // For callers that must survive a release on another thread: their reference keeps the object,
  // whose calls then answer 1015.
  return recordHolder().obtainShared(engine, "rtcimp::SharedRecordService", "IZMTRecord", &ZMTRecordImp::initRecord, "initRecord");
}

}  // namespace rtcimp

namespace rtcimp {

namespace {
constexpr const char* kLogScope = "rtcimp::ZMTRecordImp";
}  // namespace

ZMTRecordImp::ZMTRecordImp() : RestService(kLogScope) {}

// Ends completions while m_listener and the handlers of this class still exist; in the base
// destructor it would be too late. After a release this is a second run.
ZMTRecordImp::~ZMTRecordImp() { uninitService(); }

int ZMTRecordImp::setListener(IListener* listener) {
  return setServiceListener("rtcimp::ZMTRecordImp::setListener: record", m_listener, listener);
}

void ZMTRecordImp::endListener(bool mayWait) {
  endServiceListener("rtcimp::ZMTRecordImp::release: record", m_listener, mayWait);
}

// ------------------------------------------------------- not offered

int ZMTRecordImp::getWorkingRooms(unsigned int& callId, unsigned int begindex, unsigned int ncount) {
  // Only logs and refuses. The call id is passed on by value, so the caller's variable is not
  // changed, and no listener call follows; the same goes for the next three methods.
  return workingRoomsNotOffered("getWorkingRooms", callId, begindex, ncount);
}

int ZMTRecordImp::getPublishedVideos(unsigned int& callId, const std::string& roomId) {
  return publishedVideosNotOffered("getPublishedVideos", callId, roomId);
}

int ZMTRecordImp::createRecord(unsigned int& callId, const RecordInfo& record) {
  return notOffered("rtcimp::ZMTRecordImp::createRecord", callId, "," + RecordInfoToString(record));
}

int ZMTRecordImp::selectMedia4Record(unsigned int& callId, const std::string& recordId, const std::string& media,
                                     const std::string& options) {
  return notOffered("rtcimp::ZMTRecordImp::selectMedia4Record", callId, ",recordId=" + recordId + ",media=" + media);
}

// ------------------------------------------------------- REST operations

int ZMTRecordImp::computeFileType(const RecordInfo& record) {
  // H.264 is both the starting value and the fallback. It is set again on failure, so that the
  // result does not depend on what a failed getOption left in preferred.
  int preferred = qorin::zmt::h264;
  if (m_zmtengine->getOption(qorin::zmt::eo_video_codec_priority, &preferred) != 0) preferred = qorin::zmt::h264;
  // Needs a bound service, since m_zmtengine is used unchecked above; createUserRecordNow calls
  // this only after checkWorking. Example: with H.264 preferred, a user whose camera publishes its
  // first assist stream in another codec and a videoType of 2, index 1 is looked up and the file
  // type is 1. Were this client not in the room, the preferred codec would give 0.
  const std::vector<Camera> published = PublishedCamerasOf(record.roomId, record.userId);
  return RecordFileTypeOf(
      RecordVideoCodec(record.videoType, static_cast<VideoCodec>(preferred), record.userId, published));
}

int ZMTRecordImp::createUserRecord(unsigned int& callId, const RecordInfo& record) {
  static const char* const kName = "rtcimp::ZMTRecordImp::createUserRecord";
  // The record is copied into both closures, as the turn may come after the caller's record is
  // gone.
  return inTurn(
      kName, callId, true, [this, record](unsigned int& id) { return createUserRecordNow(id, record); },
      [record]() -> int {
        if (const int rv = InputStringArgValid(record.userId)) return rv;
        if (const int rv = InputStringArgValid(record.roomId)) return rv;
        // One of the two may be none, for an audio-only or a video-only recording; both none would
        // record nothing.
        if (record.videoType == qorin::zmt::rv_none && record.audioType == qorin::zmt::ra_none) {
          ZMT_LOG_FAILED_AS(kName,
                            "arecord.videoType == RecordVideoType::rv_none && arecord.audioType == "
                            "RecordAudioType::ra_none");
          return kIllegalArgument;
        }
        return kOk;
      },
      failureTo(kName, m_listener, &IListener::onCreateUserRecord, RecordInfo()));
}

int ZMTRecordImp::createUserRecordNow(unsigned int& callId, const RecordInfo& record) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << "," << RecordInfoToString(record) << " this=" << this;
  ZMT_RETURN_IF_FAILED(checkWorking("rtcimp::ZMTRecordImp::createUserRecord"));
  // After checkWorking, so a refused call does not use up an id.
  if (callId == 0) callId = generateCallId();

  RecordInfo sent = record;
  // Overwrites whatever file type the caller set. It is worked out on a copy, which then serves as
  // body and as context, so a fallback report shows the type really sent.
  sent.fileType = computeFileType(sent);
  // Logged again because the call id and the file type may differ from the first line.
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << "," << RecordInfoToString(sent) << " this=" << this;
  scoped_refptr<RtHttpRequest> request =
      createRequest(tokenPath("/zmt/api/record/createUserRecord"), callId, "application/json", RecordInfoToBody(sent));
  // Moves sent away, so the body must have been built before this line, and the context must be in
  // place before startFor, as the answer may come at once on another thread.
  AttachRequestContext(request.get(), std::move(sent));
  return startFor(request, &ZMTRecordImp::onCreateUserRecord_Response);
}

int ZMTRecordImp::stopRecord(unsigned int& callId, const std::string& recordId) {
  static const char* const kName = "rtcimp::ZMTRecordImp::stopRecord";
  // idOperation keeps recordId as the request's context, which answerRecordId takes back. A
  // failure in the turn instead reports an empty id, so the listener has to match it by call id.
  return idOperation(kName, "/zmt/api/record/stop", callId, true, "recordId", recordId,
                     &ZMTRecordImp::onStopRecord_Response,
                     failureTo(kName, m_listener, &IListener::onStopRecord, std::string()));
}

int ZMTRecordImp::getRecordInfo(unsigned int& callId, const std::string& recordId) {
  static const char* const kName = "rtcimp::ZMTRecordImp::getRecordInfo";
  // The context is a std::string here too, not a RecordInfo; onRecordInfo_Response must ask for
  // that same type.
  return idOperation(kName, "/zmt/api/record/getRecord", callId, true, "recordId", recordId,
                     &ZMTRecordImp::onRecordInfo_Response,
                     failureTo(kName, m_listener, &IListener::onRecordInfo, RecordInfo()));
}

int ZMTRecordImp::deleteRecord(unsigned int& callId, const std::string& recordId) {
  static const char* const kName = "rtcimp::ZMTRecordImp::deleteRecord";
  return idOperation(kName, "/zmt/api/record/delete", callId, true, "recordId", recordId,
                     &ZMTRecordImp::onDeleteRecord_Response,
                     failureTo(kName, m_listener, &IListener::onDeleteRecord, std::string()));
}

int ZMTRecordImp::findRecordInfos(unsigned int& callId, unsigned int begin, unsigned int count,
                                  const std::string& filter) {
  static const char* const kName = "rtcimp::ZMTRecordImp::findRecordInfos";
  return inTurn(
      kName, callId, true,
      [this, begin, count, filter](unsigned int& id) {
        // Repeats the check of count made before queuing, but is needed for the engine's state,
        // which may have changed by the time the turn comes.
        ZMT_RETURN_IF_FAILED_AS(kName, checkPageRequest(kName, id, begin, count, filter));
        if (id == 0) id = generateCallId();
        scoped_refptr<RtHttpRequest> request =
            createRequest(pagePath("/zmt/api/record/findRecords", begin, count, filter), id);
        return startFor(request, &ZMTRecordImp::onRecordInfos_Response);
      },
      [count]() -> int {
        // Refused at once, also inside a render call, so the caller gets the error as return value
        // and not through the listener.
        if (count != 0) return kOk;
        ZMT_LOG_FAILED_AS(kName, "ncount <= 0");
        return kIllegalArgument;
      },
      failureTo(kName, m_listener, &IListener::onRecordInfos, 0u, 0u, std::vector<RecordInfo>()));
}

// ------------------------------------------------------------ answers

void ZMTRecordImp::onCreateUserRecord_Response(RtHttpRequest* request) {
  static const char* const kName = "rtcimp::ZMTRecordImp::onCreateUserRecord_Response";
  // Held to the end, which is harmless for the listener's own code: postCallback hands the call to
  // the signal thread instead of making it here.
  CritScope scope(m_lock);
  // Taken off before takeAnswer, so that it is freed also when the answer is dropped.
  std::unique_ptr<RecordInfo> sent = request ? TakeRequestContext<RecordInfo>(request) : nullptr;
  unsigned int callId = 0;
  int result = 0;
  RecordInfo record;
  auto read = [&record](const JsonReader& data) { RecordInfoFromJson(data, &record); };
  if (!takeAnswer(kName, request, true, read, &callId, &result)) return;
  // A failure, or an answer without the new id, reports the record as sent.
  if ((result != 0 || record.id.empty()) && sent) record = *sent;
  postCallback(kName, m_listener, &IListener::onCreateUserRecord, callId, result, record);
}

void ZMTRecordImp::onRecordInfo_Response(RtHttpRequest* request) {
  static const char* const kName = "rtcimp::ZMTRecordImp::onRecordInfo_Response";
  CritScope scope(m_lock);
  std::unique_ptr<std::string> asked = request ? TakeRequestContext<std::string>(request) : nullptr;
  unsigned int callId = 0;
  int result = 0;
  RecordInfo record;
  auto read = [&record](const JsonReader& data) { RecordInfoFromJson(data, &record); };
  if (!takeAnswer(kName, request, true, read, &callId, &result)) return;
  // Clears first, then puts the asked id back, so a failure reports a record with nothing but its
  // id. A success whose data has no id gets the asked one as well.
  if (result != 0) record = RecordInfo();
  if (record.id.empty() && asked) record.id = *asked;
  postCallback(kName, m_listener, &IListener::onRecordInfo, callId, result, record);
}

void ZMTRecordImp::answerRecordId(const char* name, RtHttpRequest* request, IdMethod method) {
  CritScope scope(m_lock);
  std::unique_ptr<std::string> asked = request ? TakeRequestContext<std::string>(request) : nullptr;
  unsigned int callId = 0;
  int result = 0;
  std::string recordId;
  auto read = [&recordId](const JsonReader& data) { recordId = data.text("id"); };
  if (!takeAnswer(name, request, true, read, &callId, &result)) return;
  // Only a failure falls back on the asked id; a successful answer reports the id it carries, even
  // an empty one.
  if (result != 0) recordId = asked ? *asked : std::string();
  postCallback(name, m_listener, method, callId, result, recordId);
}

void ZMTRecordImp::onStopRecord_Response(RtHttpRequest* request) {
  answerRecordId("rtcimp::ZMTRecordImp::onStopRecord_Response", request, &IListener::onStopRecord);
}

void ZMTRecordImp::onDeleteRecord_Response(RtHttpRequest* request) {
  answerRecordId("rtcimp::ZMTRecordImp::onDeleteRecord_Response", request, &IListener::onDeleteRecord);
}

void ZMTRecordImp::onRecordInfos_Response(RtHttpRequest* request) {
  static const char* const kName = "rtcimp::ZMTRecordImp::onRecordInfos_Response";
  CritScope scope(m_lock);
  unsigned int callId = 0;
  int result = 0;
  Page<RecordInfo> page;
  // The reader writes into page through a pointer and runs inside takeAnswer, so the local
  // outlives it. total is the service's own figure and can exceed the items held: 2500 may come
  // with at most 1000 items.
  if (!takeAnswer(kName, request, true, pageReader(&page, &RecordInfoFromJson), &callId, &result)) return;
  // Resets total and begin along with the items, so a failure matches the zeros and the empty list
  // that findRecordInfos reports for a failed turn.
  if (result != 0) page = Page<RecordInfo>();
  postCallback(kName, m_listener, &IListener::onRecordInfos, callId, result, page.total, page.begin, page.items);
}

}  // namespace rtcimp
