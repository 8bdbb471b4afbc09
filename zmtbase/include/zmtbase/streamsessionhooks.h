#pragma once
// Test hooks of the stream session, compiled into the library and off until a
// test turns one on. They apply to every stream session of the process.
#include <string>

namespace rtcimp {

class StreamSession;

class StreamSessionTestHooks {
 public:
  enum ConnectMode : int {
    cm_normal = 0,  // connect, rejoin and reconnect report 1, then 2
    cm_fail = 1,    // they report 1, then 4
    cm_never = 2,   // they report 1 only; state() stays 1
  };

  // A scripted result for one operation, named as in StreamSession
  // ("publishCamera", "subscribeVideo", "sendMessage", ...). An operation that
  // reports (the publish, unpublish, subscribe and unsubscribe operations)
  // returns 0 and reports code; any other returns code and does nothing.
  static void setResult(const std::string& operation, int code);
  static void clearResult(const std::string& operation);
  static void setConnectMode(int mode);
  // Makes state() answer state and reports it through the session's
  // connection sink on the session's thread. False for a session not made by
  // StreamSessionManager.
  static bool forceState(StreamSession* session, int state);
  // Every hook off.
  static void reset();

  // For the session: the scripted result of an operation, if any.
  static bool scriptedResult(const std::string& operation, int* code);
  static int connectMode();
};

}  // namespace rtcimp
