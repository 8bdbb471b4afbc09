#include "zmtlive/zmtliveimp.h"

#include <cstring>

#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtcommon/zmttostring.h"
#include "zmtengine/zmtengineimp.h"

#define LIVE_LOG(sev) ZMT_LOG(sev) << "rtcimp::ZMTLiveImp::" << __func__ << ": "

// The failure line naming the qualified operation.
#define LIVE_FAILED(name, condText) \
  ZMT_LOG(::rtcbase::LS_ERROR) << __FILE__ << ":" << __LINE__ << ", " << (name) << " Failed: " << (condText)

namespace rtcimp {

using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;

namespace {

constexpr int kBadArgument = 1008;
constexpr int kNotOffered = 1004;
constexpr int kWrongStatus = 1015;

ZMTLiveImp* g_live = nullptr;

const Json::Value* member(const Json::Value& object, const char* key) {
  if (!object.isObject()) return nullptr;
  const Json::Value* v = object.find(key, key + std::strlen(key));
  if (!v || v->isNull()) return nullptr;
  return v;
}

// A text member; an integer reads as its decimal text.
bool readText(const Json::Value& object, const char* key, std::string* out) {
  out->clear();
  const Json::Value* v = member(object, key);
  if (!v) return true;
  if (v->isString()) {
    *out = v->asString();
    return true;
  }
  if (v->isBool() || !v->isIntegral()) return false;
  *out = v->isInt64() ? std::to_string(v->asInt64()) : std::to_string(v->asUInt64());
  return true;
}

bool readUInt(const Json::Value& object, const char* key, unsigned int* out) {
  *out = 0;
  const Json::Value* v = member(object, key);
  if (!v) return true;
  if (v->isBool() || !v->isUInt()) return false;
  *out = v->asUInt();
  return true;
}

bool readInt64(const Json::Value& object, const char* key, int64_t* out) {
  *out = 0;
  const Json::Value* v = member(object, key);
  if (!v) return true;
  if (v->isBool() || !v->isInt64()) return false;
  *out = v->asInt64();
  return true;
}

// "scheme://host[:port]" of an address, without user, path, query or stream key.
std::string addressHost(const std::string& url) {
  if (url.empty()) return url;
  size_t start = url.find("://");
  start = (start == std::string::npos) ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  return url.substr(0, start) + authority;
}


}  // namespace

bool LiveInfoFromJson(const Json::Value& json, LiveInfo* info) {
  if (!json.isNull() && !json.isObject()) return false;
  bool ok = true;
  ok = readText(json, "id", &info->id) && ok;
  ok = readText(json, "roomId", &info->roomId) && ok;
  ok = readText(json, "name", &info->name) && ok;
  ok = readText(json, "description", &info->description) && ok;
  ok = readText(json, "tags", &info->tags) && ok;
  ok = readText(json, "userId", &info->userId) && ok;
  ok = readText(json, "createTime", &info->createTime) && ok;
  int64_t duration = 0;
  ok = readInt64(json, "duration", &duration) && ok;
  info->duration = static_cast<int>(duration);
  unsigned int number = 0;
  ok = readUInt(json, "audioType", &number) && ok;
  info->audioType = static_cast<int>(number);
  ok = readUInt(json, "videoType", &number) && ok;
  info->videoType = static_cast<int>(number);
  ok = readUInt(json, "status", &number) && ok;
  info->status = static_cast<int>(number);
  ok = readText(json, "rtmpurl", &info->rtmpurl) && ok;
  ok = readText(json, "hlsurl", &info->hlsurl) && ok;
  return ok;
}

std::string LiveInfoToString(const LiveInfo& info) {
  return "Live: [" + info.id + ", " + info.name + ", " + LiveStatusToString(info.status) + ", " +
         RecordAudioTypeToString(info.audioType) + ", " + RecordVideoTypeToString(info.videoType) + ", " +
         info.createTime + ", " + addressHost(info.publishurl) + " , " + addressHost(info.rtmpurl) + " , " +
         addressHost(info.hlsurl) + ", from: " + info.roomId + ", " + info.userId + "]";
}

// ------------------------------------------------------------ singleton

}  // namespace rtcimp

namespace qorin {
namespace zmt {

IZMTLive* IZMTLive::getLive(IZMTEngine* engine) {
  if (!engine || !engine->isWorking()) {
    ZMT_LOG(rtcbase::LS_ERROR) << "qorin::zmt::IZMTLive::getLive: " << "IZMTEngine not working.";
    return nullptr;
  }
  if (!rtcimp::g_live) {
    auto* live = new rtcimp::ZMTLiveImp();
    const int rv = live->initLive(engine);
    if (rv != 0) {
      ZMT_LOG(rtcbase::LS_ERROR) << "qorin::zmt::IZMTLive::getLive: "
                                 << "It's a invalid IZMTLive object. initLive failed. ret=" << rv;
    }
    rtcimp::g_live = live;
  }
  return rtcimp::g_live;
}

void IZMTLive::release() {
  rtcimp::ZMTLiveImp* live = rtcimp::g_live;
  if (!live) return;
  rtcimp::g_live = nullptr;
  live->uninitLive();
  delete live;
}

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

ZMTLiveImp::ZMTLiveImp() : m_listener(nullptr), m_zmtengine(nullptr) { LIVE_LOG(LS_INFO) << "this=" << this; }

ZMTLiveImp::~ZMTLiveImp() {
  LIVE_LOG(LS_INFO) << "this=" << this;
  // No completion may run on a half-destroyed service.
  stopCompletions();
  uninitLive();
}

int ZMTLiveImp::initLive(IZMTEngine* engine) {
  if (InputPointArgValid(engine) != 0) {
    LIVE_FAILED("rtcimp::ZMTLiveImp::initLive", "(RT_FAILED(rv))");
    return kBadArgument;
  }
  m_zmtengine = static_cast<ZMTEngineImp*>(engine);
  return initRestFul(m_zmtengine->getServerConfig().restUri, m_zmtengine);
}

int ZMTLiveImp::uninitLive() {
  uninitRestFul();
  CritScope scope(m_lock);
  const void* owner = m_invoker->owner();
  if (m_workThread) m_workThread->ClearInvoke(owner);
  if (m_mainThread) m_mainThread->ClearInvoke(owner);
  if (m_signalThread) m_signalThread->ClearInvoke(owner);
  uninitModule();
  return 0;
}

int ZMTLiveImp::setListener(IListener* listener) {
  CritScope scope(m_lock);
  LIVE_LOG(LS_INFO) << "live m_listener=" << static_cast<const void*>(m_listener)
                    << ",listener=" << static_cast<const void*>(listener) << " this=" << this;
  m_listener = listener;
  if (listener) {
    if (!isModuleInited()) initModule(RtThread::sdkThread(), RtThread::mainThread());
  } else {
    // Drops answers posted and not yet delivered.
    uninitModule();
  }
  return 0;
}

int ZMTLiveImp::checkWorking(const char* name) {
  if (!isAuthing()) {
    LIVE_FAILED(name, "!isAuthing()");
    return kWrongStatus;
  }
  if (!m_zmtengine) {
    LIVE_FAILED(name, "!m_zmtengine");
    return kWrongStatus;
  }
  return 0;
}

// ------------------------------------------------------- not offered

int ZMTLiveImp::getWorkingRooms(unsigned int& callId, unsigned int begindex, unsigned int ncount) {
  LIVE_LOG(LS_INFO) << "callId=" << callId << ",begindex = " << begindex << ",ncount = " << ncount
                    << " this=" << this;
  return kNotOffered;
}

int ZMTLiveImp::getPublishedVideos(unsigned int& callId, const std::string& roomId) {
  LIVE_LOG(LS_INFO) << "callId=" << callId << ",roomId=" << roomId << " this=" << this;
  return kNotOffered;
}

int ZMTLiveImp::createLive(unsigned int& callId, const LiveInfo& info) {
  LIVE_LOG(LS_INFO) << "callId=" << callId << LiveInfoToString(info) << " this=" << this;
  return kNotOffered;
}

int ZMTLiveImp::selectMedia4Live(unsigned int& callId, const std::string& liveId, const std::string& media,
                                 const std::string& options) {
  LIVE_LOG(LS_INFO) << "callId=" << callId << ",liveId=" << liveId << " this=" << this;
  return kNotOffered;
}

// ------------------------------------------------------- REST operations

int ZMTLiveImp::createUserLive(unsigned int& callId, const LiveInfo& info) {
  int rv = 0;
  if (sendToWork([&]() { return createUserLive(callId, info); }, &rv)) return rv;
  LIVE_LOG(LS_INFO) << "callId=" << callId << LiveInfoToString(info) << " this=" << this;
  ZMT_RETURN_IF_FAILED(InputStringArgValid(info.userId));
  ZMT_RETURN_IF_FAILED(InputStringArgValid(info.roomId));
  ZMT_RETURN_IF_FAILED(checkWorking("rtcimp::ZMTLiveImp::createUserLive"));
  if (callId == 0) callId = generateCallId();

  Json::Value body(Json::objectValue);
  body["roomId"] = info.roomId;
  body["userId"] = info.userId;
  body["name"] = info.name;
  body["tag"] = info.tags;
  body["audioType"] = info.audioType;
  body["videoType"] = info.videoType;
  body["publishurl"] = info.publishurl;
  body["rtmpurl"] = info.rtmpurl;
  body["hlsurl"] = info.hlsurl;
  RestPath path("/zmt/api/live/createUserLive");
  path.add("accessToken", getAccessToken());
  scoped_refptr<RtHttpRequest> request = createRequest(path, callId, "application/json", styledJson(body));
  return startRequest(request, [this](RtHttpRequest* r) { onCreateUserLive_Response(r); });
}

int ZMTLiveImp::checkIdRequest(const char* name, unsigned int callId, const std::string& liveId) {
  ZMT_LOG(LS_INFO) << name << ": callId=" << callId << ",liveId=" << liveId << " this=" << this;
  if (InputStringArgValid(liveId) != 0) {
    LIVE_FAILED(name, "(RT_FAILED(rv))");
    return kBadArgument;
  }
  ZMT_RETURN_IF_FAILED(checkWorking(name));
  return 0;
}

int ZMTLiveImp::stopLive(unsigned int& callId, const std::string& liveId) {
  int rv = 0;
  if (sendToWork([&]() { return stopLive(callId, liveId); }, &rv)) return rv;
  ZMT_RETURN_IF_FAILED(checkIdRequest("rtcimp::ZMTLiveImp::stopLive", callId, liveId));
  RestPath path("/zmt/api/live/stop");
  path.add("accessToken", getAccessToken()).add("id", liveId);
  scoped_refptr<RtHttpRequest> request = createRequest(path, callId);
  return startRequest(request, [this](RtHttpRequest* r) { onStopLive_Response(r); });
}

int ZMTLiveImp::getLiveInfo(unsigned int& callId, const std::string& liveId) {
  int rv = 0;
  if (sendToWork([&]() { return getLiveInfo(callId, liveId); }, &rv)) return rv;
  ZMT_RETURN_IF_FAILED(checkIdRequest("rtcimp::ZMTLiveImp::getLiveInfo", callId, liveId));
  RestPath path("/zmt/api/live/getLive");
  path.add("accessToken", getAccessToken()).add("id", liveId);
  scoped_refptr<RtHttpRequest> request = createRequest(path, callId);
  return startRequest(request, [this](RtHttpRequest* r) { onLiveInfo_Response(r); });
}

int ZMTLiveImp::deleteLive(unsigned int& callId, const std::string& liveId) {
  int rv = 0;
  if (sendToWork([&]() { return deleteLive(callId, liveId); }, &rv)) return rv;
  ZMT_RETURN_IF_FAILED(checkIdRequest("rtcimp::ZMTLiveImp::deleteLive", callId, liveId));
  if (callId == 0) callId = generateCallId();
  RestPath path("/zmt/api/live/delete");
  path.add("accessToken", getAccessToken()).add("id", liveId);
  scoped_refptr<RtHttpRequest> request = createRequest(path, callId);
  return startRequest(request, [this](RtHttpRequest* r) { onDeleteLive_Response(r); });
}

int ZMTLiveImp::findLiveInfos(unsigned int& callId, unsigned int begin, unsigned int count,
                              const std::string& filter) {
  int rv = 0;
  if (sendToWork([&]() { return findLiveInfos(callId, begin, count, filter); }, &rv)) return rv;
  LIVE_LOG(LS_INFO) << "callId=" << callId << ",begindex=" << begin << ",ncount=" << count << ",filter=" << filter
                    << " this=" << this;
  if (count == 0) {
    LIVE_FAILED("rtcimp::ZMTLiveImp::findLiveInfos", "ncount <= 0");
    return kBadArgument;
  }
  ZMT_RETURN_IF_FAILED(checkWorking("rtcimp::ZMTLiveImp::findLiveInfos"));
  if (callId == 0) callId = generateCallId();
  RestPath path("/zmt/api/live/findLives");
  path.add("accessToken", getAccessToken())
      .add("begin", static_cast<int64_t>(begin))
      .add("count", static_cast<int64_t>(count))
      .add("filter", filter);
  scoped_refptr<RtHttpRequest> request = createRequest(path, callId);
  return startRequest(request, [this](RtHttpRequest* r) { onLiveInfos_Response(r); });
}

// ------------------------------------------------------------ answers

bool ZMTLiveImp::takeAnswer(const char* name, RtHttpRequest* request,
                            const std::function<bool(const Json::Value& data)>& readData, unsigned int* callId,
                            int* result) {
  if (!isAuthing()) {
    LIVE_FAILED(name, "!isAuthing()");
    return false;
  }
  if (!m_zmtengine) {
    LIVE_FAILED(name, "!m_zmtengine");
    return false;
  }
  ZMT_LOG(LS_INFO) << name << ": ";
  if (!request) {
    ZMT_LOG_REQUEST_ASSERT(name);
    return false;
  }
  *callId = static_cast<unsigned int>(request->callID());
  RestAnswer answer;
  *result = readAnswer(request, "result", "err", &answer);
  const Json::Value& root = answer.root;
  if (*result == 0 && !readData(root["data"])) *result = answerTypeFailed(request, JsonReader(root));
  removeRequest(request);
  return true;
}

void ZMTLiveImp::answerLive(const char* name, RtHttpRequest* request, LivePoster post) {
  CritScope scope(m_lock);
  unsigned int callId = 0;
  int result = 0;
  LiveInfo info;
  auto read = [&info](const Json::Value& data) { return LiveInfoFromJson(data, &info); };
  if (!takeAnswer(name, request, read, &callId, &result)) return;
  if (result != 0) info = LiveInfo();
  if (m_listener) (this->*post)(callId, result, info);
}

void ZMTLiveImp::answerLiveId(const char* name, RtHttpRequest* request, LiveIdPoster post) {
  CritScope scope(m_lock);
  unsigned int callId = 0;
  int result = 0;
  std::string liveId;
  auto read = [&liveId](const Json::Value& data) {
    return (data.isNull() || data.isObject()) && readText(data, "id", &liveId);
  };
  if (!takeAnswer(name, request, read, &callId, &result)) return;
  if (result != 0) liveId.clear();
  if (m_listener) (this->*post)(callId, result, liveId);
}

void ZMTLiveImp::onCreateUserLive_Response(RtHttpRequest* request) {
  answerLive("rtcimp::ZMTLiveImp::onCreateUserLive_Response", request, &ZMTLiveImp::CallBack_onCreateUserLive);
}

void ZMTLiveImp::onLiveInfo_Response(RtHttpRequest* request) {
  answerLive("rtcimp::ZMTLiveImp::onLiveInfo_Response", request, &ZMTLiveImp::CallBack_onLiveInfo);
}

void ZMTLiveImp::onStopLive_Response(RtHttpRequest* request) {
  answerLiveId("rtcimp::ZMTLiveImp::onStopLive_Response", request, &ZMTLiveImp::CallBack_onStopLive);
}

void ZMTLiveImp::onDeleteLive_Response(RtHttpRequest* request) {
  answerLiveId("rtcimp::ZMTLiveImp::onDeleteLive_Response", request, &ZMTLiveImp::CallBack_onDeleteLive);
}

void ZMTLiveImp::onLiveInfos_Response(RtHttpRequest* request) {
  CritScope scope(m_lock);
  unsigned int callId = 0;
  int result = 0;
  unsigned int total = 0;
  unsigned int begin = 0;
  std::vector<LiveInfo> infos;
  auto read = [&](const Json::Value& data) {
    if (!data.isNull() && !data.isObject()) return false;
    if (!readUInt(data, "total", &total) || !readUInt(data, "begin", &begin)) return false;
    const Json::Value* items = member(data, "items");
    if (!items) return true;
    if (!items->isArray()) return false;
    for (Json::ArrayIndex i = 0; i < items->size(); ++i) {
      LiveInfo info;
      if (!(*items)[i].isObject() || !LiveInfoFromJson((*items)[i], &info)) return false;
      infos.push_back(info);
    }
    return true;
  };
  if (!takeAnswer("rtcimp::ZMTLiveImp::onLiveInfos_Response", request, read, &callId, &result)) return;
  if (result != 0) {
    total = 0;
    begin = 0;
    infos.clear();
  }
  if (m_listener) CallBack_onLiveInfos(callId, result, total, begin, infos);
}

// ------------------------------------------------------------ listener

void ZMTLiveImp::CallBack_onCreateUserLive(unsigned int callId, int result, const LiveInfo& info) {
  postCallback("rtcimp::ZMTLiveImp::CallBack_onCreateUserLive", m_listener, &IListener::onCreateUserLive, callId,
               result, info);
}

void ZMTLiveImp::CallBack_onStopLive(unsigned int callId, int result, const std::string& liveId) {
  postCallback("rtcimp::ZMTLiveImp::CallBack_onStopLive", m_listener, &IListener::onStopLive, callId, result,
               liveId);
}

void ZMTLiveImp::CallBack_onLiveInfo(unsigned int callId, int result, const LiveInfo& info) {
  postCallback("rtcimp::ZMTLiveImp::CallBack_onLiveInfo", m_listener, &IListener::onLiveInfo, callId, result,
               info);
}

void ZMTLiveImp::CallBack_onLiveInfos(unsigned int callId, int result, unsigned int total, unsigned int begin,
                                      const std::vector<LiveInfo>& infos) {
  postCallback("rtcimp::ZMTLiveImp::CallBack_onLiveInfos", m_listener, &IListener::onLiveInfos, callId, result,
               total, begin, infos);
}

void ZMTLiveImp::CallBack_onDeleteLive(unsigned int callId, int result, const std::string& liveId) {
  postCallback("rtcimp::ZMTLiveImp::CallBack_onDeleteLive", m_listener, &IListener::onDeleteLive, callId, result,
               liveId);
}

}  // namespace rtcimp
