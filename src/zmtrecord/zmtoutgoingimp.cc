/*
 * Creates, removes and lists the outgoing users of a room through REST requests, for the process's
 * one service object. Each public operation hands inTurn the work, a failure report and, where
 * arguments are checked, a check that can refuse before the work is queued. The work builds a path
 * with the access token and starts the request; create and destroy also attach the caller's ids to
 * it, since their answers are not read for any. A handler on the completion thread turns the
 * answer into a call posted to m_listener. The engine must be working when an operation's turn
 * comes, but need not be when its answer arrives.
 */
#include "zmtrecord/zmtoutgoingimp.h"

#include <memory>
#include <utility>

#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtengine/zmtengineimp.h"
#include "zmtrecord/requestcontext.h"

namespace rtcimp {

using rtcbase::LS_INFO;

namespace {

ServiceHolder<ZMTOutgoingImp>& outgoingHolder() {
  // Made on first use; the language lets one thread construct it while others wait. It is never
  // deleted because the constructor enlists it for ReleaseCloudServices and a queued teardown
  // still calls into it.
  static auto* holder = new ServiceHolder<ZMTOutgoingImp>();
  return *holder;
}

// text as one JSON string, quotes included; UTF-8 is kept as it is.
std::string quoted(const std::string& text) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, Json::Value(text));
}

}  // namespace

// Without a login name the password and the assist address are dropped too. With name bob,
// password p"1 and no assist address the result is {"login_name":"bob","login_password":"p\"1"}.
std::string OutgoingOptions(const std::string& loginName, const std::string& loginPassword,
                            const std::string& assistAddress) {
  // A Json::Value object would write its members sorted by key, which puts assist_address first;
  // hence the text is joined by hand below.
  if (loginName.empty()) return std::string();
  // Written by hand for the member order the service reads; the JSON
  // library escapes every text.
  std::string options = "{\"login_name\":" + quoted(loginName) + ",\"login_password\":" + quoted(loginPassword);
  // Left out altogether when empty, so the service sees no member rather than an empty one.
  if (!assistAddress.empty()) options += ",\"assist_address\":" + quoted(assistAddress);
  options += "}";
  return options;
}

}  // namespace rtcimp

// ------------------------------------------------------------ singleton

namespace qorin {
namespace zmt {

IZMTOutgoing* IZMTOutgoing::getOutgoing(IZMTEngine* engine) {
  // initImp runs only when the holder makes a new object; later calls return the existing one,
  // whichever engine they pass. The pointer carries no reference, so it is good only until a
  // release.
  return rtcimp::outgoingHolder().obtain(engine, "qorin::zmt::IZMTOutgoing::getOutgoing", "IZMTOutgoing",
                                         &rtcimp::ZMTOutgoingImp::initImp, "initImp");
}

void IZMTOutgoing::release() { rtcimp::outgoingHolder().release(rtcimp::ListenerEnd::kAsSetListener); }

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

std::shared_ptr<IZMTOutgoing> SharedOutgoingService(IZMTEngine* engine) {
  // The returned pointer shares its count with the holder's, so the object outlives a release for
  // as long as the caller keeps it.
  return outgoingHolder().obtainShared(engine, "rtcimp::SharedOutgoingService", "IZMTOutgoing", &ZMTOutgoingImp::initImp, "initImp");
}

}  // namespace rtcimp

namespace rtcimp {

namespace {
// RestService stores the pointer, not a copy of the text, so this has to be a string that lives as
// long as the process.
constexpr const char* kLogScope = "rtcimp::ZMTOutgoingImp";
}  // namespace

ZMTOutgoingImp::ZMTOutgoingImp() : RestService(kLogScope) {}

// Has to run here and not only in the base: answers are handled by methods of this class and use
// m_listener, which is gone by the time the base destructor starts. A released object has been
// through uninitService before, so the call must bear repeating.
ZMTOutgoingImp::~ZMTOutgoingImp() { uninitService(); }

int ZMTOutgoingImp::setListener(IListener* listener) {
  return setServiceListener("rtcimp::ZMTOutgoingImp::setListener: outgoing", m_listener, listener);
}

void ZMTOutgoingImp::endListener(bool mayWait) {
  endServiceListener("rtcimp::ZMTOutgoingImp::release: outgoing", m_listener, mayWait);
}

// ------------------------------------------------------- REST operations

int ZMTOutgoingImp::startUserRequest(const RestPath& path, unsigned int& callId, CallContext context,
                                     void (ZMTOutgoingImp::*handler)(RtHttpRequest*)) {
  // An id the caller chose, or one inTurn gave out inside a render call, is kept; only 0 gets a
  // new one. It is written through the reference, which is how the caller learns it.
  if (callId == 0) callId = generateCallId();
  scoped_refptr<RtHttpRequest> request = createRequest(path, callId);
  // Attached before the start, because the answer may be handled on another thread as soon as the
  // request runs.
  AttachRequestContext(request.get(), std::move(context));
  return startFor(request, handler);
}

int ZMTOutgoingImp::createOutgoingUser(unsigned int& callId, const std::string& roomId, const User& user,
                                       const std::string& userAddress, const std::string& loginName,
                                       const std::string& loginPassword, const std::string& assistAddress) {
  // Static, so that the pointer stays good for the closures that run after this method has
  // returned.
  static const char* const kName = "rtcimp::ZMTOutgoingImp::createOutgoingUser";
  // Everything is captured by value: inside a render call the work runs after the caller's strings
  // may be gone. A failure in that later turn is reported with the room, user and address given
  // here.
  return inTurn(
      kName, callId, true,
      [this, roomId, user, userAddress, loginName, loginPassword, assistAddress](unsigned int& id) {
        return createOutgoingUserNow(id, roomId, user, userAddress, loginName, loginPassword, assistAddress);
      },
      [roomId, user, userAddress] {
        // The first refusal wins, in the order room, user, address. The login values are not
        // checked, as they are optional.
        if (const int rv = InputStringArgValid(roomId)) return rv;
        if (const int rv = InputStringArgValid(user.userId)) return rv;
        return InputStringArgValid(userAddress);
      },
      failureTo(kName, m_listener, &IListener::onCreateOutgoingUser, roomId, user.userId, userAddress));
}

int ZMTOutgoingImp::createOutgoingUserNow(unsigned int& callId, const std::string& roomId, const User& user,
                                          const std::string& userAddress, const std::string& loginName,
                                          const std::string& loginPassword, const std::string& assistAddress) {
  // The password is never logged.
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << ",roomId=" << roomId << ",userId=" << user.userId
                                     << ",user_address=" << userAddress << ",login_name=" << loginName
                                     << ",assist_address=" << assistAddress << " this=" << this;
  // Checked in the turn and not with the arguments, since the engine may stop while the call is
  // queued. It comes before the id is given out, so a refused call with id 0 keeps 0.
  ZMT_RETURN_IF_FAILED(checkWorking("rtcimp::ZMTOutgoingImp::createOutgoingUser"));
  RestPath path = tokenPath("/zmt/api/outgoing/createOutgoingUser");
  path.add("roomId", roomId)
      .add("userId", user.userId)
      .add("userName", user.userName)
      .add("userData", user.userData)
      .add("userAddress", userAddress)
      .add("options", OutgoingOptions(loginName, loginPassword, assistAddress));
  // The context repeats what was sent, because the answer handler reports these three values
  // without reading any from the answer.
  return startUserRequest(path, callId, CallContext{roomId, user.userId, userAddress},
                          &ZMTOutgoingImp::onCreateOutgoingUser_Response);
}

int ZMTOutgoingImp::destoryOutgoingUser(unsigned int& callId, const std::string& roomId, const std::string& userId,
                                        const std::string& userAddress) {
  static const char* const kName = "rtcimp::ZMTOutgoingImp::destoryOutgoingUser";
  return inTurn(
      kName, callId, true,
      [this, roomId, userId, userAddress](unsigned int& id) {
        return destoryOutgoingUserNow(id, roomId, userId, userAddress);
      },
      [roomId, userId] {
        // Unlike in create, an empty userAddress is let through and sent as it is.
        if (const int rv = InputStringArgValid(roomId)) return rv;
        return InputStringArgValid(userId);
      },
      failureTo(kName, m_listener, &IListener::onDestoryOutgoingUser, roomId, userId, userAddress));
}

int ZMTOutgoingImp::destoryOutgoingUserNow(unsigned int& callId, const std::string& roomId, const std::string& userId,
                                           const std::string& userAddress) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << ",roomId=" << roomId << ",userId=" << userId
                                     << ",user_address=" << userAddress << " this=" << this;
  ZMT_RETURN_IF_FAILED(checkWorking("rtcimp::ZMTOutgoingImp::destoryOutgoingUser"));
  // The service's path is spelled destroy while the methods here say destory; both spellings are
  // fixed by their callers, so neither can be aligned alone.
  RestPath path = tokenPath("/zmt/api/outgoing/destroyOutgoingUser");
  path.add("roomId", roomId).add("userId", userId).add("userAddress", userAddress);
  return startUserRequest(path, callId, CallContext{roomId, userId, userAddress},
                          &ZMTOutgoingImp::onDestoryOutgoingUser_Response);
}

int ZMTOutgoingImp::getOutgoingUsers(unsigned int& callId, const std::string& roomId) {
  static const char* const kName = "rtcimp::ZMTOutgoingImp::getOutgoingUsers";
  // No argument check is passed, so an empty roomId is not refused here. A failure in the turn
  // reports an empty room and no users, not the room asked for.
  return inTurn(
      kName, callId, true,
      [this, roomId](unsigned int& id) {
        ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << id << ",roomId=" << roomId << " this=" << this;
        ZMT_RETURN_IF_FAILED(checkWorking(kName));
        if (id == 0) id = generateCallId();
        RestPath path = tokenPath("/zmt/api/outgoing/getOutgoingUsers");
        path.add("roomId", roomId);
        // No context is attached: the room reported later comes from the answer's items.
        return startFor(createRequest(path, id), &ZMTOutgoingImp::onGetOutgoingUsers_Response);
      },
      nullptr, failureTo(kName, m_listener, &IListener::onGetOutgoingUsers, std::string(), std::vector<User>()));
}

// ------------------------------------------------------------ answers

void ZMTOutgoingImp::answerUser(const char* name, RtHttpRequest* request, UserMethod method) {
  // Takes ownership from the request first, so the context is freed on every way out, also when
  // takeAnswer drops the answer.
  std::unique_ptr<CallContext> context = request ? TakeRequestContext<CallContext>(request) : nullptr;
  // Empty ids stand in for a missing context, so the report below needs no null check.
  if (!context) context = std::make_unique<CallContext>();
  unsigned int callId = 0;
  int result = 0;
  // The null reader leaves "data" unread: only the call id and the result matter here.
  if (!takeAnswer(name, request, false, nullptr, &callId, &result)) return;
  postCallback(name, m_listener, method, callId, result, context->roomId, context->userId, context->userAddress);
}

void ZMTOutgoingImp::onCreateOutgoingUser_Response(RtHttpRequest* request) {
  answerUser("rtcimp::ZMTOutgoingImp::onCreateOutgoingUser_Response", request, &IListener::onCreateOutgoingUser);
}

void ZMTOutgoingImp::onDestoryOutgoingUser_Response(RtHttpRequest* request) {
  answerUser("rtcimp::ZMTOutgoingImp::onDestoryOutgoingUser_Response", request, &IListener::onDestoryOutgoingUser);
}

void ZMTOutgoingImp::onGetOutgoingUsers_Response(RtHttpRequest* request) {
  static const char* const kName = "rtcimp::ZMTOutgoingImp::onGetOutgoingUsers_Response";
  unsigned int callId = 0;
  int result = 0;
  // Set only by the items, so a successful answer without users reports an empty room.
  std::string roomId;
  std::vector<User> users;
  auto read = [&](const JsonReader& data) {
    // Of 1200 items the first 1000 are kept, and the reported room is then that of item 1000.
    for (const JsonReader& item : data.objects("items", kMaxAnswerItems)) {
      User user;
      user.userId = item.text("user_id");
      user.userName = item.text("user_name");
      user.userData = item.text("user_address");
      users.push_back(user);
      // The room of the last user is reported.
      roomId = item.text("room_id");
    }
  };
  if (!takeAnswer(kName, request, false, read, &callId, &result)) return;
  // The reader may have stored some users before a member of the wrong type made the result 1014,
  // so a failure must not pass on a partial list.
  if (result != 0) {
    roomId.clear();
    users.clear();
  }
  postCallback(kName, m_listener, &IListener::onGetOutgoingUsers, callId, result, roomId, users);
}

}  // namespace rtcimp
