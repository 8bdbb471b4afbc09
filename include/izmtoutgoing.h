#pragma once
// The outgoing-user service: ask the conference service to bring an outside
// endpoint (a device at a user address) into a room as a user, to remove such
// a user, and to list the outgoing users of a room.
//
// Every operation returns at once: 1008 for a bad argument, 1015 while the
// engine is not working (or the service could not bind to it), else the
// result of starting the request. The answer then reaches the listener on the
// service's signal thread (the library's main thread), carrying the call id:
// the server's "result", or 1014 when the request failed or its answer could
// not be read.
//
// Call ids: callId is in/out; 0 asks for a fresh id, written back before the
// call returns; any other value is kept.
//
// Threads: the operations may be called from any thread. Once a listener has
// been set they run synchronously on the engine's work thread; before that
// they run on the caller's thread and their answers are not reported.
#include <string>
#include <vector>

#include "zmttypes.h"

namespace qorin {
namespace zmt {

class IZMTEngine;

class IZMTOutgoing {
 public:
  // Listener calls (zmtcallbacks.h); a listener may call the service again,
  // release included. Answers that arrive after
  // the engine stopped working are still reported while a listener is set.
  class IListener {
   public:
    // The room id, user id and user address that were sent.
    virtual void onCreateOutgoingUser(unsigned int callId, int result, const std::string& roomId,
                                      const std::string& userId, const std::string& userAddress) = 0;
    // The room id, user id and user address that were sent.
    virtual void onDestoryOutgoingUser(unsigned int callId, int result, const std::string& roomId,
                                       const std::string& userId, const std::string& userAddress) = 0;
    // The listed users in the server's order, each with its user address in
    // userData; roomId is the room of the last one (empty without users or
    // when result is not 0).
    virtual void onGetOutgoingUsers(unsigned int callId, int result, const std::string& roomId,
                                    const std::vector<User>& users) = 0;

   protected:
    virtual ~IListener() = default;
  };

  // The service of a working engine, created and bound on the first call;
  // null while the engine is missing or not working (also once its uninit or
  // release was decided, from inside a render call too). Thread-safe: a
  // getter and a release on two threads hand out either the old object
  // before the release or a new one after it, never an object the release
  // took. A service whose binding failed is kept and answers every
  // operation with 1015.
  static IZMTOutgoing* getOutgoing(IZMTEngine* engine);
  // Ends the service when it exists. Decided at once, from any thread and
  // from inside any callback: the getter then answers a new object (or
  // null), and the old object's later calls answer 1015 until it is freed;
  // its listener ends as with setListener(nullptr). The old object is then
  // torn down before this returns, and freed once every callback under way
  // then has returned (from inside a listener call: once that call has
  // returned); from inside a render call the
  // teardown is queued behind the engine's calls (zmtcallbacks.h), and the
  // old object stays (answering 1015) until a release, uninit or engine
  // release made outside render calls: keep no pointer to it beyond that.
  // Its requests are cancelled, answers not yet delivered dropped, and one
  // being handled is waited for; nothing reaches the listener afterwards.
  // The engine's uninit and release end the service the same way, at their
  // decision.
  static void release();

  // A non-null listener starts the service's threads; null stops reporting
  // and drops answers not yet delivered. 0. When it returns, and what may be
  // freed then: zmtcallbacks.h.
  virtual int setListener(IListener* listener) = 0;
  // Brings the endpoint at userAddress into roomId as user.userId (with
  // user.userName and user.userData). A non-empty loginName sends the login
  // name, password and (when not empty) assistant address as options for the
  // endpoint. 1008 for an empty room id, user id or user address.
  virtual int createOutgoingUser(unsigned int& callId, const std::string& roomId, const User& user,
                                 const std::string& userAddress, const std::string& loginName,
                                 const std::string& loginPassword, const std::string& assistAddress) = 0;
  // 1008 for an empty room id or user id; the user address may be empty.
  virtual int destoryOutgoingUser(unsigned int& callId, const std::string& roomId, const std::string& userId,
                                  const std::string& userAddress) = 0;
  // The outgoing users of roomId; an empty room id is sent as it is.
  virtual int getOutgoingUsers(unsigned int& callId, const std::string& roomId) = 0;

 protected:
  virtual ~IZMTOutgoing() = default;
};

}  // namespace zmt
}  // namespace qorin
