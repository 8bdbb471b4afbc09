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

ZMTOutgoingImp* g_outgoing = nullptr;

// text as one JSON string, quotes included; UTF-8 is kept as it is.
std::string quoted(const std::string& text) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, Json::Value(text));
}

}  // namespace

std::string OutgoingOptions(const std::string& loginName, const std::string& loginPassword,
                            const std::string& assistAddress) {
  if (loginName.empty()) return std::string();
  // Written by hand for the member order the service reads; the JSON
  // library escapes every text.
  std::string options = "{\"login_name\":" + quoted(loginName) + ",\"login_password\":" + quoted(loginPassword);
  if (!assistAddress.empty()) options += ",\"assist_address\":" + quoted(assistAddress);
  options += "}";
  return options;
}

}  // namespace rtcimp

// ------------------------------------------------------------ singleton

namespace qorin {
namespace zmt {

IZMTOutgoing* IZMTOutgoing::getOutgoing(IZMTEngine* engine) {
  if (!engine || !engine->isWorking()) {
    ZMT_LOG_FOR(rtcbase::LS_ERROR, "qorin::zmt::IZMTOutgoing::getOutgoing") << "IZMTEngine not working.";
    return nullptr;
  }
  if (!rtcimp::g_outgoing) {
    auto* outgoing = new rtcimp::ZMTOutgoingImp();
    const int rv = outgoing->initImp(engine);
    if (rv != 0) {
      ZMT_LOG_FOR(rtcbase::LS_ERROR, "qorin::zmt::IZMTOutgoing::getOutgoing")
          << "It's a invalid IZMTOutgoing object. initImp failed. ret=" << rv;
    }
    rtcimp::g_outgoing = outgoing;
  }
  return rtcimp::g_outgoing;
}

void IZMTOutgoing::release() {
  rtcimp::ZMTOutgoingImp* outgoing = rtcimp::g_outgoing;
  if (!outgoing) return;
  rtcimp::g_outgoing = nullptr;
  outgoing->uninitImp();
  delete outgoing;
}

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

ZMTOutgoingImp::ZMTOutgoingImp() : m_listener(nullptr), m_zmtengine(nullptr) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "this=" << this;
}

ZMTOutgoingImp::~ZMTOutgoingImp() {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "this=" << this;
  uninitImp();
}

int ZMTOutgoingImp::initImp(IZMTEngine* engine) {
  if (InputPointArgValid(engine) != 0) {
    ZMT_LOG_FAILED_AS("rtcimp::ZMTOutgoingImp::initImp", "(RT_FAILED(rv))");
    return kIllegalArgument;
  }
  m_zmtengine = static_cast<ZMTEngineImp*>(engine);
  return initRestFul(m_zmtengine->getServerConfig().restUri, m_zmtengine);
}

int ZMTOutgoingImp::uninitImp() {
  // The handlers never ask whether the engine works: only the closed gate
  // keeps a late completion away from a service that is going.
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

int ZMTOutgoingImp::setListener(IListener* listener) {
  {
    CritScope scope(m_lock);
    ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "outgoing m_listener=" << static_cast<const void*>(m_listener)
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

// ------------------------------------------------------- REST operations

int ZMTOutgoingImp::createOutgoingUser(unsigned int& callId, const std::string& roomId, const User& user,
                                       const std::string& userAddress, const std::string& loginName,
                                       const std::string& loginPassword, const std::string& assistAddress) {
  int rv = 0;
  if (sendToWork(
          [&]() {
            return createOutgoingUser(callId, roomId, user, userAddress, loginName, loginPassword, assistAddress);
          },
          &rv))
    return rv;
  // The password is never logged.
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << ",roomId=" << roomId << ",userId=" << user.userId
                                     << ",user_address=" << userAddress << ",login_name=" << loginName
                                     << ",assist_address=" << assistAddress << " this=" << this;
  ZMT_RETURN_IF_FAILED(InputStringArgValid(roomId));
  ZMT_RETURN_IF_FAILED(InputStringArgValid(user.userId));
  ZMT_RETURN_IF_FAILED(InputStringArgValid(userAddress));
  if (!isAuthing()) {
    ZMT_LOG_FAILED_AS("rtcimp::ZMTOutgoingImp::createOutgoingUser", "!isAuthing()");
    return kWrongState;
  }
  if (callId == 0) callId = generateCallId();

  RestPath path("/zmt/api/outgoing/createOutgoingUser");
  path.add("accessToken", getAccessToken())
      .add("roomId", roomId)
      .add("userId", user.userId)
      .add("userName", user.userName)
      .add("userData", user.userData)
      .add("userAddress", userAddress)
      .add("options", OutgoingOptions(loginName, loginPassword, assistAddress));
  scoped_refptr<RtHttpRequest> request = createRequest(path, callId);
  AttachRequestContext(request.get(), CallContext{roomId, user.userId, userAddress});
  return startRequest(request, [this](RtHttpRequest* r) { onCreateOutgoingUser_Response(r); });
}

int ZMTOutgoingImp::destoryOutgoingUser(unsigned int& callId, const std::string& roomId, const std::string& userId,
                                        const std::string& userAddress) {
  int rv = 0;
  if (sendToWork([&]() { return destoryOutgoingUser(callId, roomId, userId, userAddress); }, &rv)) return rv;
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << ",roomId=" << roomId << ",userId=" << userId
                                     << ",user_address=" << userAddress << " this=" << this;
  ZMT_RETURN_IF_FAILED(InputStringArgValid(roomId));
  ZMT_RETURN_IF_FAILED(InputStringArgValid(userId));
  if (!isAuthing()) {
    ZMT_LOG_FAILED_AS("rtcimp::ZMTOutgoingImp::destoryOutgoingUser", "!isAuthing()");
    return kWrongState;
  }
  if (callId == 0) callId = generateCallId();

  RestPath path("/zmt/api/outgoing/destroyOutgoingUser");
  path.add("accessToken", getAccessToken()).add("roomId", roomId).add("userId", userId).add("userAddress", userAddress);
  scoped_refptr<RtHttpRequest> request = createRequest(path, callId);
  AttachRequestContext(request.get(), CallContext{roomId, userId, userAddress});
  return startRequest(request, [this](RtHttpRequest* r) { onDestoryOutgoingUser_Response(r); });
}

int ZMTOutgoingImp::getOutgoingUsers(unsigned int& callId, const std::string& roomId) {
  int rv = 0;
  if (sendToWork([&]() { return getOutgoingUsers(callId, roomId); }, &rv)) return rv;
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << ",roomId=" << roomId << " this=" << this;
  if (!isAuthing()) {
    ZMT_LOG_FAILED_AS("rtcimp::ZMTOutgoingImp::getOutgoingUsers", "!isAuthing()");
    return kWrongState;
  }
  if (callId == 0) callId = generateCallId();

  RestPath path("/zmt/api/outgoing/getOutgoingUsers");
  path.add("accessToken", getAccessToken()).add("roomId", roomId);
  scoped_refptr<RtHttpRequest> request = createRequest(path, callId);
  return startRequest(request, [this](RtHttpRequest* r) { onGetOutgoingUsers_Response(r); });
}

// ------------------------------------------------------------ answers

void ZMTOutgoingImp::takeAnswer(RtHttpRequest* request, const std::function<void(const JsonReader&)>& readData,
                                unsigned int* callId, int* result) {
  *callId = static_cast<unsigned int>(request->callID());
  RestAnswer answer;
  *result = readAnswer(request, "result", "err", &answer);
  if (*result == 0 && readData) {
    JsonReader root(answer.root);
    readData(root.object("data"));
    if (!root.ok()) *result = answerTypeFailed(request, root);
  }
  removeRequest(request);
}

void ZMTOutgoingImp::answerUser(const char* name, RtHttpRequest* request, UserPoster post) {
  if (!request) {
    ZMT_LOG_ASSERT_FAILED(name, "request");
    return;
  }
  std::unique_ptr<CallContext> context = TakeRequestContext<CallContext>(request);
  if (!context) context = std::make_unique<CallContext>();
  unsigned int callId = 0;
  int result = 0;
  takeAnswer(request, nullptr, &callId, &result);
  CritScope scope(m_lock);
  ZMT_LOG_FOR(LS_INFO, name) << "listener=" << static_cast<const void*>(m_listener) << ",result=" << result
                             << ",roomId=" << context->roomId << ",userId=" << context->userId;
  (this->*post)(callId, result, context->roomId, context->userId, context->userAddress);
}

void ZMTOutgoingImp::onCreateOutgoingUser_Response(RtHttpRequest* request) {
  answerUser("rtcimp::ZMTOutgoingImp::onCreateOutgoingUser_Response", request,
             &ZMTOutgoingImp::CallBack_onCreateOutgoingUser);
}

void ZMTOutgoingImp::onDestoryOutgoingUser_Response(RtHttpRequest* request) {
  answerUser("rtcimp::ZMTOutgoingImp::onDestoryOutgoingUser_Response", request,
             &ZMTOutgoingImp::CallBack_onDestoryOutgoingUser);
}

void ZMTOutgoingImp::onGetOutgoingUsers_Response(RtHttpRequest* request) {
  static const char* const kName = "rtcimp::ZMTOutgoingImp::onGetOutgoingUsers_Response";
  if (!request) {
    ZMT_LOG_ASSERT_FAILED(kName, "request");
    return;
  }
  unsigned int callId = 0;
  int result = 0;
  std::string roomId;
  std::vector<User> users;
  auto read = [&](const JsonReader& data) {
    for (const JsonReader& item : data.objects("items")) {
      User user;
      user.userId = item.text("user_id");
      user.userName = item.text("user_name");
      user.userData = item.text("user_address");
      users.push_back(user);
      // The room of the last user is reported.
      roomId = item.text("room_id");
    }
  };
  takeAnswer(request, read, &callId, &result);
  if (result != 0) {
    roomId.clear();
    users.clear();
  }
  CritScope scope(m_lock);
  ZMT_LOG_FOR(LS_INFO, kName) << "listener=" << static_cast<const void*>(m_listener) << ",result=" << result
                              << ",roomId=" << roomId << ",users=" << users.size();
  CallBack_onGetOutgoingUsers(callId, result, roomId, users);
}

// ------------------------------------------------------------ listener

void ZMTOutgoingImp::CallBack_onCreateOutgoingUser(unsigned int callId, int result, const std::string& roomId,
                                                   const std::string& userId, const std::string& userAddress) {
  postCallback("rtcimp::ZMTOutgoingImp::CallBack_onCreateOutgoingUser", m_listener,
               &IListener::onCreateOutgoingUser, callId, result, roomId, userId, userAddress);
}

void ZMTOutgoingImp::CallBack_onDestoryOutgoingUser(unsigned int callId, int result, const std::string& roomId,
                                                    const std::string& userId, const std::string& userAddress) {
  postCallback("rtcimp::ZMTOutgoingImp::CallBack_onDestoryOutgoingUser", m_listener,
               &IListener::onDestoryOutgoingUser, callId, result, roomId, userId, userAddress);
}

void ZMTOutgoingImp::CallBack_onGetOutgoingUsers(unsigned int callId, int result, const std::string& roomId,
                                                 const std::vector<User>& users) {
  postCallback("rtcimp::ZMTOutgoingImp::CallBack_onGetOutgoingUsers", m_listener, &IListener::onGetOutgoingUsers,
               callId, result, roomId, users);
}

}  // namespace rtcimp
