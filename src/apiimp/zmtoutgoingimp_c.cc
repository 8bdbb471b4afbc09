// The outgoing-user family of the C interface: zmt_outgoing_* and the
// outgoing adapter.
#include "apiimp/zmtoutgoingimp_c.h"

#include <memory>
#include <vector>

#include "izmtengine.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/capiconvert.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtrecord/zmtoutgoingimp.h"

using rtcbase::result::kOk;
using rtcimp::BindCloudService;
using rtcimp::CloudServiceFor;
using rtcimp::EngineWorkingStep;
using rtcimp::InitCloudFamily;
using rtcimp::InputPointArgValid;
using rtcimp::UninitCloudFamily;
using rtcimp::UserC2Cpp;
using rtcimp::ZMTOutgoingListener;
using qorin::zmt::IZMTEngine;
using qorin::zmt::IZMTOutgoing;
using qorin::zmt::User;

namespace rtcimp {

// The pointer must stay the same for the whole process, because binding, init, uninit and each
// request name the adapter by calling this.
ZMTOutgoingListener* ZMTOutgoingListener::instance() {
  static auto* adapter = new ZMTOutgoingListener();  // the service may hold it until the process ends
  return adapter;
}

// The callback receives the address of this method's own callId parameter, and strings owned by
// the caller of this method. All of them are good only until the callback returns, so an
// application that matches answers later must copy the number, not keep the pointer.
void ZMTOutgoingListener::onCreateOutgoingUser(unsigned int callId, int result, const std::string& roomId,
                                               const std::string& userId, const std::string& userAddress) {
  ZMTOutgoingCallbacks t;
  if (table_.snapshot(&t) && t.onCreateOutgoingUser)
    t.onCreateOutgoingUser(&callId, result, roomId.c_str(), userId.c_str(), userAddress.c_str());
}

void ZMTOutgoingListener::onDestoryOutgoingUser(unsigned int callId, int result, const std::string& roomId,
                                                const std::string& userId, const std::string& userAddress) {
  ZMTOutgoingCallbacks t;
  if (table_.snapshot(&t) && t.onDestoryOutgoingUser)
    t.onDestoryOutgoingUser(&callId, result, roomId.c_str(), userId.c_str(), userAddress.c_str());
}

void ZMTOutgoingListener::onGetOutgoingUsers(unsigned int callId, int result, const std::string& roomId,
                                             const std::vector<User>& users) {
  ZMTOutgoingCallbacks t;
  if (!table_.snapshot(&t) || !t.onGetOutgoingUsers) return;
  std::vector<ZMTUser> array(users.size());
  for (size_t i = 0; i < users.size(); ++i) UserCpp2C(users[i], array[i]);
  // The callback expects a pointer to the array pointer, so a named variable is needed to take its
  // address. For no users it is called with count 0, and the array must not be read.
  ZMTUser* first = array.data();
  t.onGetOutgoingUsers(&callId, result, roomId.c_str(), &first, static_cast<unsigned int>(array.size()));
}

}  // namespace rtcimp

namespace {

int bindOutgoingService() {
  return BindCloudService(ZMTOutgoingListener::instance(), &rtcimp::SharedOutgoingService);
}

// This object is built during static initialisation and hands over the binding as a step to run
// when the engine works. The binding's result is dropped, as nobody is there to receive it; each
// request asks for the service again through outgoingService().
const EngineWorkingStep kBindOnEngineWorking([] { bindOutgoingService(); });

// Requests get the service as a shared_ptr held in a local variable, so it cannot be destroyed in
// the middle of a call, even if the family is ended on another thread.
int outgoingService(std::shared_ptr<IZMTOutgoing>* service) {
  return CloudServiceFor(ZMTOutgoingListener::instance(), &rtcimp::SharedOutgoingService, service);
}

// Turns a null C string into an empty one, because building a std::string from a null pointer is
// undefined behaviour. Use it only for arguments the interface lets callers leave out.
std::string optional(const char* text) { return text ? text : ""; }

}  // namespace

int zmt_outgoingCallbacks_init(ZMTOutgoingCallbacks* callbacks) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callbacks));
  *callbacks = ZMTOutgoingCallbacks ZMT_OUTGOINGCALLBACKS_INITIALIZER;
  return kOk;
}

// Only the address of the table is logged. Unlike the requests below, this function does not
// refuse a null table itself but passes it to InitCloudFamily.
int zmt_outgoing_init(const ZMTOutgoingCallbacks* callbacks) {
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": cb:" << static_cast<const void*>(callbacks);
  return InitCloudFamily(ZMTOutgoingListener::instance(), &rtcimp::SharedOutgoingService, callbacks);
}

int zmt_outgoing_uninit(void) {
  return UninitCloudFamily(ZMTOutgoingListener::instance(), &rtcimp::SharedOutgoingService);
}

// The login name, password and assist address may be null and then travel as empty strings; the
// other pointers are required. The argument checks come before the service is looked up, so a bad
// argument is reported as such even when no service is available.
int zmt_outgoing_createOutgoingUser(unsigned int* callId, const char* roomId, const ZMTUser* user,
                                    const char* userAddress, const char* loginName, const char* loginPassword,
                                    const char* assistAddress) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(roomId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(user));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(userAddress));
  std::shared_ptr<IZMTOutgoing> service;
  ZMT_RETURN_IF_FAILED(outgoingService(&service));
  User u;
  UserC2Cpp(*user, u);
  return service->createOutgoingUser(*callId, roomId, u, userAddress, optional(loginName), optional(loginPassword),
                                     optional(assistAddress));
}

// Here userAddress may be null, whereas createOutgoingUser requires it. roomId and userId remain
// mandatory.
int zmt_outgoing_destoryOutgoingUser(unsigned int* callId, const char* roomId, const char* userId,
                                     const char* userAddress) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(roomId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(userId));
  std::shared_ptr<IZMTOutgoing> service;
  ZMT_RETURN_IF_FAILED(outgoingService(&service));
  return service->destoryOutgoingUser(*callId, roomId, userId, optional(userAddress));
}

int zmt_outgoing_getOutgoingUsers(unsigned int* callId, const char* roomId) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(roomId));
  std::shared_ptr<IZMTOutgoing> service;
  ZMT_RETURN_IF_FAILED(outgoingService(&service));
  return service->getOutgoingUsers(*callId, roomId);
}
