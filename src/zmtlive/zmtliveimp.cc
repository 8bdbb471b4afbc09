#include "zmtlive/zmtliveimp.h"

#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtcommon/zmttostring.h"
#include "zmtengine/zmtengineimp.h"

namespace rtcimp {

using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;

namespace {

ZMTLiveImp* g_live = nullptr;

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

void LiveInfoFromJson(const JsonReader& json, LiveInfo* info) {
  info->id = json.textOrNumber("id");
  info->roomId = json.textOrNumber("roomId");
  info->name = json.textOrNumber("name");
  info->description = json.textOrNumber("description");
  info->tags = json.textOrNumber("tags");
  info->userId = json.textOrNumber("userId");
  info->createTime = json.textOrNumber("createTime");
  info->duration = static_cast<int>(json.int64("duration"));
  info->audioType = static_cast<int>(json.uint32("audioType"));
  info->videoType = static_cast<int>(json.uint32("videoType"));
  info->status = static_cast<int>(json.uint32("status"));
  info->rtmpurl = json.textOrNumber("rtmpurl");
  info->hlsurl = json.textOrNumber("hlsurl");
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
    ZMT_LOG_FOR(rtcbase::LS_ERROR, "qorin::zmt::IZMTLive::getLive") << "IZMTEngine not working.";
    return nullptr;
  }
  if (!rtcimp::g_live) {
    auto* live = new rtcimp::ZMTLiveImp();
    const int rv = live->initLive(engine);
    if (rv != 0) {
      ZMT_LOG_FOR(rtcbase::LS_ERROR, "qorin::zmt::IZMTLive::getLive")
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

ZMTLiveImp::ZMTLiveImp() : m_listener(nullptr), m_zmtengine(nullptr) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "this=" << this;
}

ZMTLiveImp::~ZMTLiveImp() {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "this=" << this;
  // No completion may run on a half-destroyed service.
  stopCompletions();
  uninitLive();
}

int ZMTLiveImp::initLive(IZMTEngine* engine) {
  if (InputPointArgValid(engine) != 0) {
    ZMT_LOG_FAILED_AS("rtcimp::ZMTLiveImp::initLive", "(RT_FAILED(rv))");
    return kIllegalArgument;
  }
  m_zmtengine = static_cast<ZMTEngineImp*>(engine);
  return initRestFul(m_zmtengine->getServerConfig().restUri, m_zmtengine);
}

int ZMTLiveImp::uninitLive() {
  uninitRestFul();
  {
    CritScope scope(m_lock);
    const void* owner = m_invoker->owner();
    if (m_workThread) m_workThread->ClearInvoke(owner);
    if (m_mainThread) m_mainThread->ClearInvoke(owner);
    if (m_signalThread) m_signalThread->ClearInvoke(owner);
  }
  // Outside the lock: it waits for a listener call under way, which may take it.
  uninitModule();
  return 0;
}

int ZMTLiveImp::setListener(IListener* listener) {
  {
    CritScope scope(m_lock);
    ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "live m_listener=" << static_cast<const void*>(m_listener)
                                       << ",listener=" << static_cast<const void*>(listener) << " this=" << this;
    m_listener = listener;
    if (listener) {
      if (!isModuleInited()) initModule(RtThread::sdkThread(), RtThread::mainThread());
      return 0;
    }
  }
  // Drops answers posted and not yet delivered; outside the lock, since it
  // waits for a listener call under way, which may take it.
  uninitModule();
  return 0;
}

int ZMTLiveImp::checkWorking(const char* name) { return checkWorkingFor(m_zmtengine, name); }

// ------------------------------------------------------- not offered

int ZMTLiveImp::getWorkingRooms(unsigned int& callId, unsigned int begindex, unsigned int ncount) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << ",begindex = " << begindex << ",ncount = " << ncount
                                     << " this=" << this;
  return kNotImplemented;
}

int ZMTLiveImp::getPublishedVideos(unsigned int& callId, const std::string& roomId) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << ",roomId=" << roomId << " this=" << this;
  return kNotImplemented;
}

int ZMTLiveImp::createLive(unsigned int& callId, const LiveInfo& info) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << LiveInfoToString(info) << " this=" << this;
  return kNotImplemented;
}

int ZMTLiveImp::selectMedia4Live(unsigned int& callId, const std::string& liveId, const std::string& media,
                                 const std::string& options) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << ",liveId=" << liveId << " this=" << this;
  return kNotImplemented;
}

// ------------------------------------------------------- REST operations

int ZMTLiveImp::createUserLive(unsigned int& callId, const LiveInfo& info) {
  int rv = 0;
  if (sendToWork([&]() { return createUserLive(callId, info); }, &rv)) return rv;
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << LiveInfoToString(info) << " this=" << this;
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
  ZMT_LOG_FOR(LS_INFO, name) << "callId=" << callId << ",liveId=" << liveId << " this=" << this;
  if (InputStringArgValid(liveId) != 0) {
    ZMT_LOG_FAILED_AS(name, "(RT_FAILED(rv))");
    return kIllegalArgument;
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
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << ",begindex=" << begin << ",ncount=" << count
                                     << ",filter=" << filter << " this=" << this;
  if (count == 0) {
    ZMT_LOG_FAILED_AS("rtcimp::ZMTLiveImp::findLiveInfos", "ncount <= 0");
    return kIllegalArgument;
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
                            const std::function<void(const JsonReader& data)>& readData, unsigned int* callId,
                            int* result) {
  if (!isAuthing()) {
    ZMT_LOG_FAILED_AS(name, "!isAuthing()");
    return false;
  }
  if (!m_zmtengine) {
    ZMT_LOG_FAILED_AS(name, "!m_zmtengine");
    return false;
  }
  ZMT_LOG_FOR(LS_INFO, name);
  if (!request) {
    ZMT_LOG_ASSERT_FAILED(name, "request");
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

void ZMTLiveImp::answerLive(const char* name, RtHttpRequest* request, LivePoster post) {
  CritScope scope(m_lock);
  unsigned int callId = 0;
  int result = 0;
  LiveInfo info;
  auto read = [&info](const JsonReader& data) { LiveInfoFromJson(data, &info); };
  if (!takeAnswer(name, request, read, &callId, &result)) return;
  if (result != 0) info = LiveInfo();
  if (m_listener) (this->*post)(callId, result, info);
}

void ZMTLiveImp::answerLiveId(const char* name, RtHttpRequest* request, LiveIdPoster post) {
  CritScope scope(m_lock);
  unsigned int callId = 0;
  int result = 0;
  std::string liveId;
  auto read = [&liveId](const JsonReader& data) { liveId = data.textOrNumber("id"); };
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
  auto read = [&](const JsonReader& data) {
    total = data.uint32("total");
    begin = data.uint32("begin");
    for (const JsonReader& item : data.objects("items")) {
      LiveInfo info;
      LiveInfoFromJson(item, &info);
      infos.push_back(info);
    }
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
