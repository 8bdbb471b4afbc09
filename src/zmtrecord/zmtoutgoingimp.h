#pragma once
// The outgoing-user service over the engine's REST binding.
//
// Threads: the operations run on the work thread once a listener is set (sent
// there synchronously), else on the caller's; answers are handled on the HTTP
// layer's completion thread and reach the listener on the signal thread, also
// after the engine stopped working. release (the static) stops completions,
// waits for one under way, cancels the requests and drops undelivered
// listener calls before the object goes.
#include <string>
#include <vector>

#include "izmtengine.h"
#include "izmtoutgoing.h"
#include "zmtcommon/moduleinternal.h"
#include "zmtrecord/restfulclient.h"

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

class ZMTOutgoingImp : public IZMTOutgoing, public RestFulClient, public ModuleInternal {
 public:
  // The class part of the service's log lines.
  static constexpr const char* kLogScope = "rtcimp::ZMTOutgoingImp";

  ZMTOutgoingImp();
  ~ZMTOutgoingImp() override;

  // Binds the REST client to the engine's REST address, the engine's client
  // as parent. 1008 for a null engine or an unusable address.
  int initImp(IZMTEngine* engine);
  // Stops completions (waiting for one under way), cancels the requests,
  // drops queued closures and unbinds the threads. 0.
  int uninitImp();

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
  using UserPoster = void (ZMTOutgoingImp::*)(unsigned int, int, const std::string&, const std::string&,
                                              const std::string&);

  // Reads a finished request: its call id and result (1014 for an answer that
  // cannot be read), readData run on "data" of a successful answer (a member
  // of the wrong type makes the result 1014); the request is unlisted.
  void takeAnswer(RtHttpRequest* request, const std::function<void(const JsonReader&)>& readData,
                  unsigned int* callId, int* result);
  // The answer to create or destroy, reported through post with the context.
  void answerUser(const char* name, RtHttpRequest* request, UserPoster post);
  void onCreateOutgoingUser_Response(RtHttpRequest* request);
  void onDestoryOutgoingUser_Response(RtHttpRequest* request);
  void onGetOutgoingUsers_Response(RtHttpRequest* request);

  void CallBack_onCreateOutgoingUser(unsigned int callId, int result, const std::string& roomId,
                                     const std::string& userId, const std::string& userAddress);
  void CallBack_onDestoryOutgoingUser(unsigned int callId, int result, const std::string& roomId,
                                      const std::string& userId, const std::string& userAddress);
  void CallBack_onGetOutgoingUsers(unsigned int callId, int result, const std::string& roomId,
                                   const std::vector<User>& users);

  IListener* m_listener;  // guarded by m_lock
  ZMTEngineImp* m_zmtengine;
};

}  // namespace rtcimp
