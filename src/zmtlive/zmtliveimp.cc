/*
 * Turns calls on the live service into REST requests and their answers into listener callbacks. An
 * operation goes through inTurn or idOperation together with its argument check and a failure
 * callback that carries an empty value. The request is started with one of the _Response handlers,
 * which read the answer through takeAnswer and post the matching listener method through
 * postCallback. The handlers hold m_lock over both steps, because m_listener is guarded by it. One
 * holder for the whole process serves getLive and release.
 */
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

// The holder is created on first use and never deleted, so a release during static destruction
// still finds it.
ServiceHolder<ZMTLiveImp>& liveHolder() {
  static auto* holder = new ServiceHolder<ZMTLiveImp>();
  return *holder;
}

// "scheme://host[:port]" of an address, without user, path, query or stream key.
std::string addressHost(const std::string& url) {
  if (url.empty()) return url;
  size_t start = url.find("://");
  start = (start == std::string::npos) ? 0 : start + 3;
  // The search begins after the scheme, otherwise the slashes of "://" would end the host at once.
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // The last '@' counts, so a user part that itself holds an '@' is cut off whole:
  // "u:p@q@host:1935" leaves "host:1935".
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  return url.substr(0, start) + authority;
}

}  // namespace

// Does not touch publishurl, which keeps the value it had in info. The reader collects type
// errors, so some members may already be filled when the reading as a whole fails; the answer
// handlers therefore reset the live on a failed result.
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

// The media addresses go through addressHost because their path or query can hold a stream key,
// which must not reach a log line. Keep that when adding another address.
std::string LiveInfoToString(const LiveInfo& info) {
  return "Live: [" + info.id + ", " + info.name + ", " + LiveStatusToString(info.status) + ", " +
         RecordAudioTypeToString(info.audioType) + ", " + RecordVideoTypeToString(info.videoType) + ", " +
         info.createTime + ", " + addressHost(info.publishurl) + " , " + addressHost(info.rtmpurl) + " , " +
         addressHost(info.hlsurl) + ", from: " + info.roomId + ", " + info.userId + "]";
}

}  // namespace rtcimp

// ------------------------------------------------------------ singleton

namespace qorin {
namespace zmt {

IZMTLive* IZMTLive::getLive(IZMTEngine* engine) {
  return rtcimp::liveHolder().obtain(engine, "qorin::zmt::IZMTLive::getLive", "IZMTLive",
                                     &rtcimp::ZMTLiveImp::initLive, "initLive");
}

void IZMTLive::release() { rtcimp::liveHolder().release(rtcimp::ListenerEnd::kAsSetListener); }

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

namespace {
constexpr const char* kLogScope = "rtcimp::ZMTLiveImp";
}  // namespace

ZMTLiveImp::ZMTLiveImp() : RestService(kLogScope) {}

// The service ends here and not in the base destructor, because m_listener and the overrides of
// this class exist only until this body has finished.
ZMTLiveImp::~ZMTLiveImp() { uninitService(); }

int ZMTLiveImp::setListener(IListener* listener) {
  return setServiceListener("rtcimp::ZMTLiveImp::setListener: live", m_listener, listener);
}

void ZMTLiveImp::endListener(bool mayWait) {
  endServiceListener("rtcimp::ZMTLiveImp::release: live", m_listener, mayWait);
}

// ------------------------------------------------------- not offered

int ZMTLiveImp::getWorkingRooms(unsigned int& callId, unsigned int begindex, unsigned int ncount) {
  return workingRoomsNotOffered("getWorkingRooms", callId, begindex, ncount);
}

int ZMTLiveImp::getPublishedVideos(unsigned int& callId, const std::string& roomId) {
  return publishedVideosNotOffered("getPublishedVideos", callId, roomId);
}

int ZMTLiveImp::createLive(unsigned int& callId, const LiveInfo& info) {
  return notOffered("rtcimp::ZMTLiveImp::createLive", callId, LiveInfoToString(info));
}

int ZMTLiveImp::selectMedia4Live(unsigned int& callId, const std::string& liveId, const std::string& media,
                                 const std::string& options) {
  // Only the live id goes into the text; media and options are not passed on.
  return notOffered("rtcimp::ZMTLiveImp::selectMedia4Live", callId, ",liveId=" + liveId);
}

// ------------------------------------------------------- REST operations

int ZMTLiveImp::createUserLive(unsigned int& callId, const LiveInfo& info) {
  static const char* const kName = "rtcimp::ZMTLiveImp::createUserLive";
  // Both lambdas hold their own copy of info, so they do not depend on the caller's object. The
  // operation works on the id it is handed as a parameter and not on callId, which is a reference
  // into the caller's frame.
  return inTurn(
      kName, callId, true, [this, info](unsigned int& id) { return createUserLiveNow(id, info); },
      [info] {
        // The first code that is not 0 wins, so with both ids unusable the caller gets the one for
        // userId.
        if (const int rv = InputStringArgValid(info.userId)) return rv;
        return InputStringArgValid(info.roomId);
      },
      failureTo(kName, m_listener, &IListener::onCreateUserLive, LiveInfo()));
}

// The sending half of createUserLive, run by inTurn. A call id of 0 is replaced before the request
// is built, because the request carries the id, and the new id goes back through the reference.
int ZMTLiveImp::createUserLiveNow(unsigned int& callId, const LiveInfo& info) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << LiveInfoToString(info) << " this=" << this;
  ZMT_RETURN_IF_FAILED(checkWorking("rtcimp::ZMTLiveImp::createUserLive"));
  if (callId == 0) callId = generateCallId();

  Json::Value body(Json::objectValue);
  // Only these members are sent; id, description, createTime, duration and status of info are left
  // out.
  body["roomId"] = info.roomId;
  body["userId"] = info.userId;
  body["name"] = info.name;
  body["tag"] = info.tags;
  body["audioType"] = info.audioType;
  body["videoType"] = info.videoType;
  body["publishurl"] = info.publishurl;
  body["rtmpurl"] = info.rtmpurl;
  body["hlsurl"] = info.hlsurl;
  scoped_refptr<RtHttpRequest> request =
      createRequest(tokenPath("/zmt/api/live/createUserLive"), callId, "application/json", styledJson(body));
  return startFor(request, &ZMTLiveImp::onCreateUserLive_Response);
}

// Stop and look-up send a call id of 0 as it is; delete asks for a new one.
int ZMTLiveImp::stopLive(unsigned int& callId, const std::string& liveId) {
  static const char* const kName = "rtcimp::ZMTLiveImp::stopLive";
  return idOperation(kName, "/zmt/api/live/stop", callId, false, "liveId", liveId, &ZMTLiveImp::onStopLive_Response,
                     failureTo(kName, m_listener, &IListener::onStopLive, std::string()));
}

int ZMTLiveImp::getLiveInfo(unsigned int& callId, const std::string& liveId) {
  static const char* const kName = "rtcimp::ZMTLiveImp::getLiveInfo";
  // A look-up reports a whole live, so its failure value is an empty LiveInfo, where stop and
  // delete report an empty id.
  return idOperation(kName, "/zmt/api/live/getLive", callId, false, "liveId", liveId,
                     &ZMTLiveImp::onLiveInfo_Response, failureTo(kName, m_listener, &IListener::onLiveInfo, LiveInfo()));
}

int ZMTLiveImp::deleteLive(unsigned int& callId, const std::string& liveId) {
  static const char* const kName = "rtcimp::ZMTLiveImp::deleteLive";
  return idOperation(kName, "/zmt/api/live/delete", callId, true, "liveId", liveId,
                     &ZMTLiveImp::onDeleteLive_Response,
                     failureTo(kName, m_listener, &IListener::onDeleteLive, std::string()));
}

int ZMTLiveImp::findLiveInfos(unsigned int& callId, unsigned int begin, unsigned int count,
                              const std::string& filter) {
  // Being static, the name can be used inside the lambdas below without a capture, and the pointer
  // stays valid however late they run.
  static const char* const kName = "rtcimp::ZMTLiveImp::findLiveInfos";
  return inTurn(
      kName, callId, true,
      [this, begin, count, filter](unsigned int& id) {
        // The page check comes before an id is generated, so a refused call uses up no id.
        ZMT_RETURN_IF_FAILED_AS(kName, checkPageRequest(kName, id, begin, count, filter));
        if (id == 0) id = generateCallId();
        scoped_refptr<RtHttpRequest> request =
            createRequest(pagePath("/zmt/api/live/findLives", begin, count, filter), id);
        return startFor(request, &ZMTLiveImp::onLiveInfos_Response);
      },
      [count]() -> int {
        // A page of 0 entries is refused; count is unsigned, so 0 is the only value that the
        // logged "<= 0" can mean.
        if (count != 0) return kOk;
        ZMT_LOG_FAILED_AS(kName, "ncount <= 0");
        return kIllegalArgument;
      },
      failureTo(kName, m_listener, &IListener::onLiveInfos, 0u, 0u, std::vector<LiveInfo>()));
}

// ------------------------------------------------------------ answers

void ZMTLiveImp::answerLive(const char* name, RtHttpRequest* request, LiveMethod method) {
  // The lock is held from taking the answer to posting the callback, so the listener slot cannot
  // be changed under m_lock between the two.
  CritScope scope(m_lock);
  unsigned int callId = 0;
  int result = 0;
  LiveInfo info;
  // Fills the local live by reference, so info must be declared before the lambda and outlive
  // takeAnswer.
  auto read = [&info](const JsonReader& data) { LiveInfoFromJson(data, &info); };
  // When takeAnswer returns false nothing is posted, and the listener hears nothing from this
  // handler.
  if (!takeAnswer(name, request, true, read, &callId, &result)) return;
  // A member of the wrong type can fail the answer after others were read; the reset keeps a
  // half-filled live from the listener.
  if (result != 0) info = LiveInfo();
  postCallback(name, m_listener, method, callId, result, info);
}

void ZMTLiveImp::answerLiveId(const char* name, RtHttpRequest* request, LiveIdMethod method) {
  CritScope scope(m_lock);
  unsigned int callId = 0;
  int result = 0;
  std::string liveId;
  // Only the id is read from the answer; other members are ignored.
  auto read = [&liveId](const JsonReader& data) { liveId = data.textOrNumber("id"); };
  if (!takeAnswer(name, request, true, read, &callId, &result)) return;
  // A failed answer reports an empty id, even if one was read before the failure.
  if (result != 0) liveId.clear();
  postCallback(name, m_listener, method, callId, result, liveId);
}

void ZMTLiveImp::onCreateUserLive_Response(RtHttpRequest* request) {
  answerLive("rtcimp::ZMTLiveImp::onCreateUserLive_Response", request, &IListener::onCreateUserLive);
}

void ZMTLiveImp::onLiveInfo_Response(RtHttpRequest* request) {
  answerLive("rtcimp::ZMTLiveImp::onLiveInfo_Response", request, &IListener::onLiveInfo);
}

void ZMTLiveImp::onStopLive_Response(RtHttpRequest* request) {
  answerLiveId("rtcimp::ZMTLiveImp::onStopLive_Response", request, &IListener::onStopLive);
}

void ZMTLiveImp::onDeleteLive_Response(RtHttpRequest* request) {
  answerLiveId("rtcimp::ZMTLiveImp::onDeleteLive_Response", request, &IListener::onDeleteLive);
}

// Works like answerLive, but for a page: pageReader applies LiveInfoFromJson to the entries, and
// the callback gets the total, the begin index and the entries as separate arguments.
void ZMTLiveImp::onLiveInfos_Response(RtHttpRequest* request) {
  static const char* const kName = "rtcimp::ZMTLiveImp::onLiveInfos_Response";
  CritScope scope(m_lock);
  unsigned int callId = 0;
  int result = 0;
  Page<LiveInfo> page;
  if (!takeAnswer(kName, request, true, pageReader(&page, &LiveInfoFromJson), &callId, &result)) return;
  // Clears total, begin and items together, so a failed search does not report a count without its
  // entries.
  if (result != 0) page = Page<LiveInfo>();
  postCallback(kName, m_listener, &IListener::onLiveInfos, callId, result, page.total, page.begin, page.items);
}

}  // namespace rtcimp
