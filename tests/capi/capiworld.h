#pragma once
// The C interface's tests in process: the conference service and a room
// server, the engine initialised through zmt_engine_init, and one recorder of
// every C callback. The process never attaches a main thread, so callbacks
// arrive on the library's own main loop; tests wait for them.
//
// Link: zmtengine zmt_confservice zmt_roomserver zmt_testsupport.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calllog.h"
#include "confservice/confservice.h"
#include "roomserver/roomserver.h"
#include "wait.h"
#include "zmtcapi.h"

namespace capitest {

constexpr const char* kAccessKey = "5E1D0C3B2A49586776A5B4C3D2E1F001";
constexpr const char* kSecretKey = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";

// One C callback as it arrived.
struct CCall {
  std::string method;  // "<family>.<callback>", "join" for a join callback
  unsigned int callId = 0;
  int result = 0;  // result, reason, status or count
  std::thread::id thread;
  const void* handle = nullptr;
  std::string text;  // room id, user id, data, key
  std::string text2;
  ZMTUser user = ZMT_USER_INITIALIZER;
  ZMTMessage message = ZMT_MESSAGE_INITIALIZER;
  ZMTRoomInfo room = ZMT_ROOMINFO_INITIALIZER;
  ZMTCamera camera = ZMT_CAMERA_INITIALIZER;
  ZMTScreenWindow window = ZMT_SCREENWINDOW_INITIALIZER;
  ZMTDevice device = ZMT_DEVICE_INITIALIZER;
  // A level report: its two numbers, its entries, and whether its arrays were null.
  int info1 = 0;
  int info2 = 0;
  std::vector<std::string> ids;
  std::vector<uint32_t> levels;
  bool arraysNull = false;
};

class CallbackLog : public zmttest::CallLog<CCall> {
 public:
  // Runs on the callback's thread after each call is recorded (a test sets
  // it to act from inside a callback); null for none.
  void setOnCall(std::function<void(const CCall&)> onCall) {
    std::lock_guard<std::mutex> g(mutex_);
    onCall_ = std::move(onCall);
  }

  void record(const CCall& c) {
    add(c);
    std::function<void(const CCall&)> onCall;
    {
      std::lock_guard<std::mutex> g(mutex_);
      onCall = onCall_;
    }
    if (onCall) onCall(c);
  }
  static CCall make(const char* method, unsigned int callId, int result) {
    return zmttest::CallLog<CCall>::make(method, callId, result);
  }

 private:
  std::mutex mutex_;
  std::function<void(const CCall&)> onCall_;
};

// The process's one log of C callbacks.
CallbackLog& calls();

// How many calls of method the log holds for handle.
inline int ownCalls(const std::string& method, const void* handle) {
  int n = 0;
  for (const CCall& c : calls().calls(method))
    if (c.handle == handle) ++n;
  return n;
}

// Tables that record into calls().
ZMTEngineCallbacks engineTable();
ZMTRoomCallbacks roomTable();
ZMTUserManagerCallbacks usersTable();
ZMTChatCallbacks chatTable();
void recordJoin(const char* roomId, int result);
// Tables of the media families: "video.<callback>", "videodevice.<callback>".
ZMTVideoCallbacks videoTable();
ZMTVideoDeviceCallbacks videoDeviceTable();
// "screen.<callback>".
ZMTScreenCallbacks screenTable();
// "audio.<callback>" (result: the count of a level report), "audiodevice.<callback>".
ZMTAudioCallbacks audioTable();
ZMTAudioDeviceCallbacks audioDeviceTable();
// The importer's: "importer.onStatus" and "importer.onError" (result: the
// value), its join callback "importer.join" (text: the room id) and its
// engine's start callback "importer.onInitResult".
ZMTImporterCallbacks importerTable();
void recordImporterJoin(const char* roomId, int result);
void recordImporterInit(int result);

// The deployment for one test; the engine is uninitialised when it ends.
class CApiWorld {
 public:
  CApiWorld();
  ~CApiWorld();

  // zmt_engine_init with the recording table; waits for onInit. Its result.
  int initEngine();
  // zmt_avimporter_initEngine with recordImporterInit; waits for it. Its result.
  int initImporterEngine();
  // A room of user userId with the recording tables of the room, its
  // participants and its chat (null for those not wanted).
  ZMTRoom* addRoom(const std::string& roomId, const std::string& userId, ZMTUserManager** users = nullptr,
                   ZMTChat** chat = nullptr);
  // zmt_room_join as userId, waiting for the room's join result (its result).
  int join(ZMTRoom* room, const std::string& userId, const std::string& userName = "");

  // What the fixtures received, for "nothing sent" checks.
  size_t requestCount() const { return service.requests().size(); }
  // Packets the room server received, but those of type except.
  size_t packetCount(int except = -1) const;

  zmtserver::RoomServer server;
  zmtserver::ConfService service;
};

// A user struct from the initialiser with id and name.
ZMTUser makeUser(const std::string& userId, const std::string& userName);

}  // namespace capitest
