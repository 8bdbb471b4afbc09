#pragma once
// Test hooks of the stream session. A hooks object scripts only the sessions
// of the managers made with it (CreateStreamSessionManager(hooks)); every
// other session, so shipping code, never consults one. Each test keeps its
// own object, and tests running side by side do not see each other's. Only
// this tree's tests see these (libzmtbase_internal.so; never installed,
// never exported by the shipped library).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "zmtbase/refcount.h"
#include "zmtbase/streamsession.h"

namespace rtcimp {

class StreamSession;

class StreamSessionTestHooks {
 public:
  enum ConnectMode : int {
    cm_normal = 0,  // connect, rejoin and reconnect report 1, then 2
    cm_fail = 1,    // they report 1, then 4
    cm_never = 2,   // they report 1 only; state() stays 1
  };

  static std::shared_ptr<StreamSessionTestHooks> Create();

  // All calls are thread-safe and apply from the next operation on.
  // A scripted result for one operation, named as in StreamSession
  // ("publishCamera", "subscribeVideo", "sendMessage", ...). An operation that
  // reports (the publish, unpublish, subscribe and unsubscribe operations)
  // returns 0 and reports code; any other returns code and does nothing.
  void setResult(const std::string& operation, int code);
  void clearResult(const std::string& operation);
  // fn runs on the calling thread each time the operation (named as above;
  // also "ownStanding") has done its work, before it returns to its caller:
  // a test holds the caller there (a report's thread between what it read
  // and what it writes), or notes who called. Null takes it off.
  void setAfter(const std::string& operation, std::function<void()> fn);
  // How the media connection of connect, rejoin and reconnect ends.
  void setConnectMode(int mode);
  // Makes state() answer state and reports it through the session's
  // connection sink on the session's thread. False for a session not made by
  // a manager of these hooks.
  bool forceState(StreamSession* session, int state);
  // Every hook off.
  void reset();

  // For the session: the scripted result of an operation, if any.
  bool scriptedResult(const std::string& operation, int* code) const;
  int connectMode() const;
  // For the session: runs what setAfter gave for the operation, if anything.
  void after(const std::string& operation) const;

 private:
  StreamSessionTestHooks() = default;

  mutable std::mutex mu_;
  std::map<std::string, int> results_;
  std::map<std::string, std::shared_ptr<const std::function<void()>>> after_;
  int connect_mode_ = cm_normal;
};

// A manager whose sessions follow hooks (scripted results, connection
// outcomes); null hooks make a plain manager.
rtcbase::scoped_refptr<StreamSessionManager> CreateStreamSessionManager(std::shared_ptr<StreamSessionTestHooks> hooks);

// What a room makes its managers with to follow hooks
// (RoomImp::useStreamSessionManagers).
inline std::function<rtcbase::scoped_refptr<StreamSessionManager>()> ScriptedManagers(
    std::shared_ptr<StreamSessionTestHooks> hooks) {
  return [hooks] { return CreateStreamSessionManager(hooks); };
}

}  // namespace rtcimp
