#pragma once
// The outgoing-user service over the engine's REST binding.
//
// Threads and lifetime: see RestService; answers reach the listener also
// after the engine stopped working.
#include <memory>
#include <string>
#include <vector>

#include "izmtengine.h"
#include "izmtoutgoing.h"
#include "zmtrecord/restservice.h"

namespace rtcimp {

using qorin::zmt::IZMTEngine;
using qorin::zmt::IZMTOutgoing;
using qorin::zmt::User;

class ZMTEngineImp;

// The options value of createOutgoingUser: empty without a login name, else
// the compact JSON object {"login_name":..,"login_password":..} with
// "assist_address" last when assistAddress is not empty; every text escaped
// as JSON text.
std::string OutgoingOptions(const std::string& loginName, const std::string& loginPassword,
                            const std::string& assistAddress);

// The process's service with a reference (see ServiceHolder::obtainShared):
// the C interface's road to it. Null while the engine is not working.
std::shared_ptr<IZMTOutgoing> SharedOutgoingService(IZMTEngine* engine);

class ZMTOutgoingImp : public IZMTOutgoing, public RestService {
 public:
  ZMTOutgoingImp();
  ~ZMTOutgoingImp() override;

  // Binds the service to the engine's REST address (see RestService). 1008
  // for a null engine or an unusable address.
  int initImp(IZMTEngine* engine) { return initService(engine, "rtcimp::ZMTOutgoingImp::initImp"); }

  int setListener(IListener* listener) override;
  int createOutgoingUser(unsigned int& callId, const std::string& roomId, const User& user,
                         const std::string& userAddress, const std::string& loginName,
                         const std::string& loginPassword, const std::string& assistAddress) override;
  int destoryOutgoingUser(unsigned int& callId, const std::string& roomId, const std::string& userId,
                          const std::string& userAddress) override;
  int getOutgoingUsers(unsigned int& callId, const std::string& roomId) override;

 private:
  // What create and destroy keep with their request.
  struct CallContext {
    std::string roomId;
    std::string userId;
    std::string userAddress;
  };
  using UserMethod = void (IListener::*)(unsigned int, int, const std::string&, const std::string&,
                                         const std::string&);

  void endListener(bool mayWait) override;
  int createOutgoingUserNow(unsigned int& callId, const std::string& roomId, const User& user,
                            const std::string& userAddress, const std::string& loginName,
                            const std::string& loginPassword, const std::string& assistAddress);
  int destoryOutgoingUserNow(unsigned int& callId, const std::string& roomId, const std::string& userId,
                             const std::string& userAddress);
  // Starts the GET of path, its answer reported through method with context.
  int startUserRequest(const RestPath& path, unsigned int& callId, CallContext context,
                       void (ZMTOutgoingImp::*handler)(RtHttpRequest*));
  // The answer to create or destroy, reported through method with the context.
  void answerUser(const char* name, RtHttpRequest* request, UserMethod method);
  void onCreateOutgoingUser_Response(RtHttpRequest* request);
  void onDestoryOutgoingUser_Response(RtHttpRequest* request);
  void onGetOutgoingUsers_Response(RtHttpRequest* request);

  ListenerSlot<IListener> m_listener;  // guarded by m_lock
};

}  // namespace rtcimp
