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

ZMTRecordImp* g_record = nullptr;

// userId's cameras that are published (or muted) in the room this client
// holds as roomId; none when it holds no such room or has not joined it.
std::vector<Camera> PublishedCamerasOf(const std::string& roomId, const std::string& userId) {
  std::vector<Camera> published;
  // Looked up, never created: a room obtained here would stay unjoined in
  // the registry until the engine's uninit.
  scoped_refptr<RoomImp> room = RoomManager::instance()->findRoomRef(rtcbase::TrimString(roomId), std::string());
  if (!room) {
    ZMT_LOG(LS_INFO) << "rtcimp::ZMTRecordImp::createUserRecord: no room " << roomId
                     << " here, the file type follows the preferred codec";
    return published;
  }
  if (!room->isJoined()) return published;
  for (const Camera& camera : room->getCameraDevice()->GetUserCameras(userId)) {
    if (camera.status == qorin::zmt::ds_published || camera.status == qorin::zmt::ds_muted)
      published.push_back(camera);
  }
  return published;
}

}  // namespace

// --------------------------------------------------------- value helpers

void RecordInfoFromJson(const JsonReader& json, RecordInfo* record) {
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
  Json::Value body(Json::objectValue);
  body["roomId"] = record.roomId;
  body["userId"] = record.userId;
  body["name"] = record.name;
  body["tag"] = record.tags;
  body["fileType"] = record.fileType;
  body["audioType"] = record.audioType;
  body["videoType"] = record.videoType;
  return RestFulClient::styledJson(body);
}

std::string RecordInfoToString(const RecordInfo& record) {
  return "Record: [" + record.id + ", " + record.name + ", " + RecordStatusToString(record.status) + ", " +
         RecordAudioTypeToString(record.audioType) + ", " + RecordVideoTypeToString(record.videoType) + ", " +
         RecordFileTypeToString(record.fileType) + ", " + record.createTime + ", from: " + record.roomId + ", " +
         record.userId + "]";
}

VideoCodec RecordVideoCodec(int videoType, VideoCodec preferred, const std::string& userId,
                            const std::vector<Camera>& published) {
  // Video types 1, 2 and 3 record the main, first and second assist stream.
  const int index = videoType < 1 ? 0 : videoType - 1;
  const auto stream = static_cast<qorin::zmt::StreamType>(index);
  for (const Camera& camera : published) {
    if (roommodule::ownerIdOf(camera.id) == userId) return camera.publishOptions.getStreamCodec(stream);
  }
  return preferred;
}

int RecordFileTypeOf(VideoCodec codec) { return codec == qorin::zmt::h264 ? 0 : 1; }

}  // namespace rtcimp

// ------------------------------------------------------------ singleton

namespace qorin {
namespace zmt {

IZMTRecord* IZMTRecord::getRecord(IZMTEngine* engine) {
  if (!engine || !engine->isWorking()) {
    ZMT_LOG_FOR(rtcbase::LS_ERROR, "qorin::zmt::IZMTRecord::getRecord") << "IZMTEngine not working.";
    return nullptr;
  }
  if (!rtcimp::g_record) {
    auto* record = new rtcimp::ZMTRecordImp();
    const int rv = record->initRecord(engine);
    if (rv != 0) {
      ZMT_LOG_FOR(rtcbase::LS_ERROR, "qorin::zmt::IZMTRecord::getRecord")
          << "It's a invalid IZMTRecord object. initRecord failed. ret=" << rv;
    }
    rtcimp::g_record = record;
  }
  return rtcimp::g_record;
}

void IZMTRecord::release() {
  rtcimp::ZMTRecordImp* record = rtcimp::g_record;
  if (!record) return;
  rtcimp::g_record = nullptr;
  record->uninitRecord();
  delete record;
}

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

ZMTRecordImp::ZMTRecordImp() : m_listener(nullptr), m_zmtengine(nullptr) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "this=" << this;
}

ZMTRecordImp::~ZMTRecordImp() {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "this=" << this;
  uninitRecord();
}

int ZMTRecordImp::initRecord(IZMTEngine* engine) {
  if (InputPointArgValid(engine) != 0) {
    ZMT_LOG_FAILED_AS("rtcimp::ZMTRecordImp::initRecord", "(RT_FAILED(rv))");
    return kIllegalArgument;
  }
  m_zmtengine = static_cast<ZMTEngineImp*>(engine);
  return initRestFul(m_zmtengine->getServerConfig().restUri, m_zmtengine);
}

int ZMTRecordImp::uninitRecord() {
  // First no completion may start any more, and one under way has ended: it
  // uses this object and may post to the listener.
  stopCompletions();
  uninitRestFul();
  {
    CritScope scope(m_lock);
    const void* owner = m_invoker->owner();
    if (m_workThread) m_workThread->ClearInvoke(owner);
    if (m_mainThread) m_mainThread->ClearInvoke(owner);
    if (m_signalThread) m_signalThread->ClearInvoke(owner);
    m_listenerCalls.reset();
  }
  // Outside the lock: it waits for a closure of this object under way, which may take it.
  uninitModule();
  return 0;
}

int ZMTRecordImp::setListener(IListener* listener) {
  {
    CritScope scope(m_lock);
    ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "record m_listener=" << static_cast<const void*>(m_listener)
                                       << ",listener=" << static_cast<const void*>(listener) << " this=" << this;
    // Answers queued for a listener that is replaced never reach it.
    if (listener != m_listener) m_listenerCalls.reset();
    m_listener = listener;
    if (listener) {
      if (!isModuleInited()) initModule(RtThread::sdkThread(), RtThread::mainThread());
      return 0;
    }
  }
  // Drops answers posted and not yet delivered; outside the lock, since it
  // waits for a closure under way, which may take it.
  uninitModule();
  return 0;
}

int ZMTRecordImp::checkWorking(const char* name) { return checkWorkingFor(m_zmtengine, name); }

// ------------------------------------------------------- not offered

int ZMTRecordImp::getWorkingRooms(unsigned int& callId, unsigned int begindex, unsigned int ncount) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << ",begindex = " << begindex << ",ncount = " << ncount
                                     << " this=" << this;
  return kNotImplemented;
}

int ZMTRecordImp::getPublishedVideos(unsigned int& callId, const std::string& roomId) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << ",roomId=" << roomId << " this=" << this;
  return kNotImplemented;
}

int ZMTRecordImp::createRecord(unsigned int& callId, const RecordInfo& record) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << "," << RecordInfoToString(record) << " this=" << this;
  return kNotImplemented;
}

int ZMTRecordImp::selectMedia4Record(unsigned int& callId, const std::string& recordId, const std::string& media,
                                     const std::string& options) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << ",recordId=" << recordId << ",media=" << media
                                     << " this=" << this;
  return kNotImplemented;
}

// ------------------------------------------------------- REST operations

int ZMTRecordImp::computeFileType(const RecordInfo& record) {
  int preferred = qorin::zmt::h264;
  if (m_zmtengine->getOption(qorin::zmt::eo_video_codec_priority, &preferred) != 0) preferred = qorin::zmt::h264;
  const std::vector<Camera> published = PublishedCamerasOf(record.roomId, record.userId);
  return RecordFileTypeOf(
      RecordVideoCodec(record.videoType, static_cast<VideoCodec>(preferred), record.userId, published));
}

int ZMTRecordImp::createUserRecord(unsigned int& callId, const RecordInfo& record) {
  int rv = 0;
  if (sendToWork([&]() { return createUserRecord(callId, record); }, &rv)) return rv;
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << "," << RecordInfoToString(record) << " this=" << this;
  ZMT_RETURN_IF_FAILED(InputStringArgValid(record.userId));
  ZMT_RETURN_IF_FAILED(InputStringArgValid(record.roomId));
  if (record.videoType == qorin::zmt::rv_none && record.audioType == qorin::zmt::ra_none) {
    ZMT_LOG_FAILED_AS("rtcimp::ZMTRecordImp::createUserRecord",
                      "arecord.videoType == RecordVideoType::rv_none && arecord.audioType == "
                      "RecordAudioType::ra_none");
    return kIllegalArgument;
  }
  ZMT_RETURN_IF_FAILED(checkWorking("rtcimp::ZMTRecordImp::createUserRecord"));
  if (callId == 0) callId = generateCallId();

  RecordInfo sent = record;
  sent.fileType = computeFileType(sent);
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << "," << RecordInfoToString(sent) << " this=" << this;
  RestPath path("/zmt/api/record/createUserRecord");
  path.add("accessToken", getAccessToken());
  scoped_refptr<RtHttpRequest> request = createRequest(path, callId, "application/json", RecordInfoToBody(sent));
  AttachRequestContext(request.get(), std::move(sent));
  return startRequest(request, [this](RtHttpRequest* r) { onCreateUserRecord_Response(r); });
}

int ZMTRecordImp::checkIdRequest(const char* name, unsigned int callId, const std::string& recordId) {
  ZMT_LOG_FOR(LS_INFO, name) << "callId=" << callId << ",recordId=" << recordId << " this=" << this;
  if (InputStringArgValid(recordId) != 0) {
    ZMT_LOG_FAILED_AS(name, "(RT_FAILED(rv))");
    return kIllegalArgument;
  }
  return checkWorking(name);
}

int ZMTRecordImp::startIdRequest(const std::string& path, unsigned int callId, const std::string& recordId,
                                 void (ZMTRecordImp::*handler)(RtHttpRequest*)) {
  RestPath full(path);
  full.add("accessToken", getAccessToken()).add("id", recordId);
  scoped_refptr<RtHttpRequest> request = createRequest(full, callId);
  AttachRequestContext(request.get(), recordId);
  return startRequest(request, [this, handler](RtHttpRequest* r) { (this->*handler)(r); });
}

int ZMTRecordImp::stopRecord(unsigned int& callId, const std::string& recordId) {
  int rv = 0;
  if (sendToWork([&]() { return stopRecord(callId, recordId); }, &rv)) return rv;
  ZMT_RETURN_IF_FAILED(checkIdRequest("rtcimp::ZMTRecordImp::stopRecord", callId, recordId));
  if (callId == 0) callId = generateCallId();
  return startIdRequest("/zmt/api/record/stop", callId, recordId, &ZMTRecordImp::onStopRecord_Response);
}

int ZMTRecordImp::getRecordInfo(unsigned int& callId, const std::string& recordId) {
  int rv = 0;
  if (sendToWork([&]() { return getRecordInfo(callId, recordId); }, &rv)) return rv;
  ZMT_RETURN_IF_FAILED(checkIdRequest("rtcimp::ZMTRecordImp::getRecordInfo", callId, recordId));
  if (callId == 0) callId = generateCallId();
  return startIdRequest("/zmt/api/record/getRecord", callId, recordId, &ZMTRecordImp::onRecordInfo_Response);
}

int ZMTRecordImp::deleteRecord(unsigned int& callId, const std::string& recordId) {
  int rv = 0;
  if (sendToWork([&]() { return deleteRecord(callId, recordId); }, &rv)) return rv;
  ZMT_RETURN_IF_FAILED(checkIdRequest("rtcimp::ZMTRecordImp::deleteRecord", callId, recordId));
  if (callId == 0) callId = generateCallId();
  return startIdRequest("/zmt/api/record/delete", callId, recordId, &ZMTRecordImp::onDeleteRecord_Response);
}

int ZMTRecordImp::findRecordInfos(unsigned int& callId, unsigned int begin, unsigned int count,
                                  const std::string& filter) {
  int rv = 0;
  if (sendToWork([&]() { return findRecordInfos(callId, begin, count, filter); }, &rv)) return rv;
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << ",begindex=" << begin << ",ncount=" << count
                                     << ",filter=" << filter << " this=" << this;
  if (count == 0) {
    ZMT_LOG_FAILED_AS("rtcimp::ZMTRecordImp::findRecordInfos", "ncount <= 0");
    return kIllegalArgument;
  }
  ZMT_RETURN_IF_FAILED(checkWorking("rtcimp::ZMTRecordImp::findRecordInfos"));
  if (callId == 0) callId = generateCallId();
  RestPath path("/zmt/api/record/findRecords");
  path.add("accessToken", getAccessToken())
      .add("begin", static_cast<int64_t>(begin))
      .add("count", static_cast<int64_t>(count))
      .add("filter", filter);
  scoped_refptr<RtHttpRequest> request = createRequest(path, callId);
  return startRequest(request, [this](RtHttpRequest* r) { onRecordInfos_Response(r); });
}

// ------------------------------------------------------------ answers

bool ZMTRecordImp::takeAnswer(const char* name, RtHttpRequest* request,
                              const std::function<void(const JsonReader&)>& readData, unsigned int* callId,
                              int* result) {
  if (!request) {
    ZMT_LOG_ASSERT_FAILED(name, "request");
    return false;
  }
  if (!isAuthing()) {
    // The engine stopped working, or the service was unbound.
    ZMT_LOG_FAILED_AS(name, "!isAuthing()");
    removeRequest(request);
    return false;
  }
  *callId = static_cast<unsigned int>(request->callID());
  RestAnswer answer;
  *result = readAnswer(request, "result", "err", &answer);
  if (*result == 0) {
    JsonReader root(answer.root);
    readData(root.object("data"));
    if (!root.ok()) *result = answerTypeFailed(request, root);
  }
  removeRequest(request);
  return true;
}

void ZMTRecordImp::onCreateUserRecord_Response(RtHttpRequest* request) {
  static const char* const kName = "rtcimp::ZMTRecordImp::onCreateUserRecord_Response";
  CritScope scope(m_lock);
  std::unique_ptr<RecordInfo> sent = request ? TakeRequestContext<RecordInfo>(request) : nullptr;
  unsigned int callId = 0;
  int result = 0;
  RecordInfo record;
  auto read = [&record](const JsonReader& data) { RecordInfoFromJson(data, &record); };
  if (!takeAnswer(kName, request, read, &callId, &result)) return;
  // A failure, or an answer without the new id, reports the record as sent.
  if ((result != 0 || record.id.empty()) && sent) record = *sent;
  ZMT_LOG_FOR(LS_INFO, kName) << "listener=" << static_cast<const void*>(m_listener) << ",result=" << result;
  CallBack_onCreateUserRecord(callId, result, record);
}

void ZMTRecordImp::onRecordInfo_Response(RtHttpRequest* request) {
  static const char* const kName = "rtcimp::ZMTRecordImp::onRecordInfo_Response";
  CritScope scope(m_lock);
  std::unique_ptr<std::string> asked = request ? TakeRequestContext<std::string>(request) : nullptr;
  unsigned int callId = 0;
  int result = 0;
  RecordInfo record;
  auto read = [&record](const JsonReader& data) { RecordInfoFromJson(data, &record); };
  if (!takeAnswer(kName, request, read, &callId, &result)) return;
  if (result != 0) record = RecordInfo();
  if (record.id.empty() && asked) record.id = *asked;
  ZMT_LOG_FOR(LS_INFO, kName) << "listener=" << static_cast<const void*>(m_listener) << ",result=" << result;
  CallBack_onRecordInfo(callId, result, record);
}

void ZMTRecordImp::answerRecordId(const char* name, RtHttpRequest* request, IdPoster post) {
  CritScope scope(m_lock);
  std::unique_ptr<std::string> asked = request ? TakeRequestContext<std::string>(request) : nullptr;
  unsigned int callId = 0;
  int result = 0;
  std::string recordId;
  auto read = [&recordId](const JsonReader& data) { recordId = data.text("id"); };
  if (!takeAnswer(name, request, read, &callId, &result)) return;
  if (result != 0) recordId = asked ? *asked : std::string();
  ZMT_LOG_FOR(LS_INFO, name) << "listener=" << static_cast<const void*>(m_listener) << ",result=" << result;
  (this->*post)(callId, result, recordId);
}

void ZMTRecordImp::onStopRecord_Response(RtHttpRequest* request) {
  answerRecordId("rtcimp::ZMTRecordImp::onStopRecord_Response", request, &ZMTRecordImp::CallBack_onStopRecord);
}

void ZMTRecordImp::onDeleteRecord_Response(RtHttpRequest* request) {
  answerRecordId("rtcimp::ZMTRecordImp::onDeleteRecord_Response", request, &ZMTRecordImp::CallBack_onDeleteRecord);
}

void ZMTRecordImp::onRecordInfos_Response(RtHttpRequest* request) {
  static const char* const kName = "rtcimp::ZMTRecordImp::onRecordInfos_Response";
  CritScope scope(m_lock);
  unsigned int callId = 0;
  int result = 0;
  unsigned int total = 0;
  unsigned int begin = 0;
  std::vector<RecordInfo> records;
  auto read = [&](const JsonReader& data) {
    total = data.uint32("total");
    begin = data.uint32("begin");
    for (const JsonReader& item : data.objects("items")) {
      RecordInfo record;
      RecordInfoFromJson(item, &record);
      records.push_back(record);
    }
  };
  if (!takeAnswer(kName, request, read, &callId, &result)) return;
  if (result != 0) {
    total = 0;
    begin = 0;
    records.clear();
  }
  ZMT_LOG_FOR(LS_INFO, kName) << "listener=" << static_cast<const void*>(m_listener) << ",result=" << result
                              << ",records=" << records.size();
  CallBack_onRecordInfos(callId, result, total, begin, records);
}

// ------------------------------------------------------------ listener

void ZMTRecordImp::CallBack_onCreateUserRecord(unsigned int callId, int result, const RecordInfo& record) {
  postCallback("rtcimp::ZMTRecordImp::CallBack_onCreateUserRecord", m_listener, &IListener::onCreateUserRecord,
               callId, result, record);
}

void ZMTRecordImp::CallBack_onStopRecord(unsigned int callId, int result, const std::string& recordId) {
  postCallback("rtcimp::ZMTRecordImp::CallBack_onStopRecord", m_listener, &IListener::onStopRecord, callId, result,
               recordId);
}

void ZMTRecordImp::CallBack_onRecordInfo(unsigned int callId, int result, const RecordInfo& record) {
  postCallback("rtcimp::ZMTRecordImp::CallBack_onRecordInfo", m_listener, &IListener::onRecordInfo, callId, result,
               record);
}

void ZMTRecordImp::CallBack_onRecordInfos(unsigned int callId, int result, unsigned int total, unsigned int begin,
                                          const std::vector<RecordInfo>& records) {
  postCallback("rtcimp::ZMTRecordImp::CallBack_onRecordInfos", m_listener, &IListener::onRecordInfos, callId,
               result, total, begin, records);
}

void ZMTRecordImp::CallBack_onDeleteRecord(unsigned int callId, int result, const std::string& recordId) {
  postCallback("rtcimp::ZMTRecordImp::CallBack_onDeleteRecord", m_listener, &IListener::onDeleteRecord, callId,
               result, recordId);
}

}  // namespace rtcimp
