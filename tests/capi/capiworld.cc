/*
 * Turns C callbacks into entries of one process-wide log and sets up the servers and engine a test
 * runs against. The table builders fill callback structs with captureless lambdas, which convert
 * to plain C function pointers and so can reach the log only through calls(). A callback's
 * arguments are copied into a CCall, which CallbackLog::record stores before running the test's
 * hook on the same thread. CApiWorld starts the room server, points the conference service at it,
 * and wraps the asynchronous engine start and room join into blocking calls. Those wrappers count
 * the matching log entries before the request and then wait for one more, so the log must not be
 * cleared while they wait.
 */
#include "capiworld.h"

#include "room_cmd.pb.h"

namespace capitest {

namespace {

void record(CCall c) { calls().record(c); }

// The handle stays null for callbacks that carry no object, such as the engine's; those entries
// are told apart by method and callId instead.
CCall call(const char* method, unsigned int callId, int result, const void* handle = nullptr) {
  CCall c = CallbackLog::make(method, callId, result);
  c.handle = handle;
  return c;
}

// Building a std::string from a null pointer is undefined, so null becomes "(null)", which also
// lets a test tell a null argument from an empty one.
std::string text(const char* s) { return s ? s : "(null)"; }

}  // namespace

// The log is allocated once and never deleted, so a callback that arrives on a library thread
// while the process exits still finds a live object. Initialising a function-local static is
// thread-safe, so the first use may come from either a test or a callback.
CallbackLog& calls() {
  static auto* log = new CallbackLog();
  return *log;
}

ZMTEngineCallbacks engineTable() {
  ZMTEngineCallbacks t = ZMT_ENGINECALLBACKS_INITIALIZER;
  t.onInit = [](int result) { record(call("engine.onInit", 0, result)); };
  t.onRoomInfo = [](unsigned int callId, int result, const ZMTRoomInfo* room) {
    CCall c = call("engine.onRoomInfo", callId, result);
    // Copies the struct rather than keeping the pointer, so the entry does not depend on the
    // library's object after the callback returns.
    c.room = *room;
    record(c);
  };
  t.onScheduleRoom = [](unsigned int callId, int result, const char* roomId) {
    CCall c = call("engine.onScheduleRoom", callId, result);
    c.text = text(roomId);
    record(c);
  };
  t.onCancelRoom = [](unsigned int callId, int result, const char* roomId) {
    CCall c = call("engine.onCancelRoom", callId, result);
    c.text = text(roomId);
    record(c);
  };
  t.onGetUsersCount = [](unsigned int callId, int result, unsigned int count, const char* roomId) {
    CCall c = call("engine.onGetUsersCount", callId, result);
    c.text = text(roomId);
    // The result field already holds the call's result, so the count goes into text2 as decimal: a
    // count of 3 is recorded as "3".
    c.text2 = std::to_string(count);
    record(c);
  };
  return t;
}

ZMTRoomCallbacks roomTable() {
  ZMTRoomCallbacks t = ZMT_ROOMCALLBACKS_INITIALIZER;
  t.onJoinResult = [](ZMTRoom* room, int result) { record(call("room.onJoinResult", 0, result, room)); };
  t.onLeaveIndication = [](ZMTRoom* room, int reason, const char* from) {
    // The leave reason takes the place of the result in the entry.
    CCall c = call("room.onLeaveIndication", 0, reason, room);
    c.text = text(from);
    record(c);
  };
  t.onPublicData = [](ZMTRoom* room, const char* data, unsigned int length, const char* from) {
    CCall c = call("room.onPublicData", 0, 0, room);
    // Data comes with a length and need not end in a zero byte, so it is copied by length. Three
    // bytes 'a', 0, 'b' stay three bytes, where text() would stop after the first.
    c.text.assign(data, length);
    c.text2 = text(from);
    record(c);
  };
  t.onPrivateData = [](ZMTRoom* room, const char* data, unsigned int length, const char* from) {
    CCall c = call("room.onPrivateData", 0, 0, room);
    c.text.assign(data, length);
    c.text2 = text(from);
    record(c);
  };
  t.onAppDataNotify = [](ZMTRoom* room, const char* key, const char* value) {
    CCall c = call("room.onAppDataNotify", 0, 0, room);
    c.text = text(key);
    c.text2 = text(value);
    record(c);
  };
  t.onConnectionStatus = [](ZMTRoom* room, int status) { record(call("room.onConnectionStatus", 0, status, room)); };
  return t;
}

ZMTUserManagerCallbacks usersTable() {
  ZMTUserManagerCallbacks t = ZMT_USERMANAGERCALLBACKS_INITIALIZER;
  t.onUserJoinNotify = [](ZMTUserManager* users, const ZMTUser* user) {
    CCall c = call("users.onUserJoinNotify", 0, 0, users);
    c.user = *user;
    record(c);
  };
  t.onUserLeaveNotify = [](ZMTUserManager* users, const ZMTUser* user) {
    CCall c = call("users.onUserLeaveNotify", 0, 0, users);
    c.user = *user;
    record(c);
  };
  t.onUserUpdateNotify = [](ZMTUserManager* users, const ZMTUser* user) {
    CCall c = call("users.onUserUpdateNotify", 0, 0, users);
    c.user = *user;
    record(c);
  };
  t.onUserStatusNotify = [](ZMTUserManager* users, int status, const char* userId) {
    // The status is stored as the result and the user id as text, so a test can match on both
    // without the user struct, which keeps its initialiser values here.
    CCall c = call("users.onUserStatusNotify", 0, status, users);
    c.text = text(userId);
    record(c);
  };
  t.onUserDataNotify = [](ZMTUserManager* users, const char* data, unsigned int length, const char* from) {
    CCall c = call("users.onUserDataNotify", 0, 0, users);
    c.text.assign(data, length);
    c.text2 = text(from);
    record(c);
  };
  return t;
}

ZMTChatCallbacks chatTable() {
  ZMTChatCallbacks t = ZMT_CHATCALLBACKS_INITIALIZER;
  t.onPublicMessage = [](ZMTChat* chat, const ZMTMessage* message) {
    CCall c = call("chat.onPublicMessage", 0, 0, chat);
    c.message = *message;
    record(c);
  };
  t.onPrivateMessage = [](ZMTChat* chat, const ZMTMessage* message) {
    CCall c = call("chat.onPrivateMessage", 0, 0, chat);
    c.message = *message;
    record(c);
  };
  return t;
}

namespace {

// The parameter text hides the helper of the same name, hence the qualified call. The two strings
// treat null differently: a null text is recorded as "(null)", while a null text2 leaves the field
// empty, as it is for callbacks that have no second string.
void recordVideo(const char* method, ZMTVideo* video, int result, const char* text, const char* text2 = nullptr) {
  CCall c = call(method, 0, result, video);
  c.text = capitest::text(text);
  if (text2) c.text2 = text2;
  record(c);
}

// Takes the handle as const void* because both the video object and the camera device report
// through it. The camera id is repeated in text, so these entries can be matched in the same way
// as the ones that carry only an id.
void recordCamera(const char* method, const void* handle, const ZMTCamera* camera) {
  CCall c = call(method, 0, 0, handle);
  c.camera = *camera;
  c.text = camera->id;
  record(c);
}

}  // namespace

ZMTVideoCallbacks videoTable() {
  ZMTVideoCallbacks t = ZMT_VIDEOCALLBACKS_INITIALIZER;
  t.onCameraStatusNotify = [](ZMTVideo* v, int status, const char* id) {
    recordVideo("video.onCameraStatusNotify", v, status, id);
  };
  t.onCameraDataNotify = [](ZMTVideo* v, int level, const char* description, const char* id) {
    // The callback passes the description before the id. They are swapped here so that text holds
    // the id, as in the other video entries, and text2 the description; the level is the result.
    recordVideo("video.onCameraDataNotify", v, level, id, description);
  };
  t.onPublishCameraNotify = [](ZMTVideo* v, const ZMTCamera* camera) {
    recordCamera("video.onPublishCameraNotify", v, camera);
  };
  t.onUnpublishCameraNotify = [](ZMTVideo* v, const ZMTCamera* camera) {
    recordCamera("video.onUnpublishCameraNotify", v, camera);
  };
  t.onSubscribeResult = [](ZMTVideo* v, int result, const char* id) {
    recordVideo("video.onSubscribeResult", v, result, id);
  };
  t.onUnsubscribeResult = [](ZMTVideo* v, int result, const char* id) {
    recordVideo("video.onUnsubscribeResult", v, result, id);
  };
  t.onPublishLocalResult = [](ZMTVideo* v, int result, const char* id) {
    recordVideo("video.onPublishLocalResult", v, result, id);
  };
  t.onUnpublishLocalResult = [](ZMTVideo* v, int result, const char* id) {
    recordVideo("video.onUnpublishLocalResult", v, result, id);
  };
  return t;
}

ZMTVideoDeviceCallbacks videoDeviceTable() {
  ZMTVideoDeviceCallbacks t = ZMT_VIDEODEVICECALLBACKS_INITIALIZER;
  t.onCameraPlugin = [](ZMTCameraDevice* d, const ZMTCamera* camera) {
    recordCamera("videodevice.onCameraPlugin", d, camera);
  };
  t.onCameraPlugout = [](ZMTCameraDevice* d, const ZMTCamera* camera) {
    recordCamera("videodevice.onCameraPlugout", d, camera);
  };
  return t;
}

namespace {

// Follows the rules of recordVideo for null strings: "(null)" in text, empty in text2.
void recordScreen(const char* method, ZMTScreen* screen, int result, const char* text, const char* text2 = nullptr) {
  CCall c = call(method, 0, result, screen);
  c.text = capitest::text(text);
  if (text2) c.text2 = text2;
  record(c);
}

void recordWindow(const char* method, ZMTScreen* screen, const ZMTScreenWindow* window) {
  // This callback has no result of its own, so the window's type is stored there.
  CCall c = call(method, 0, window->type, screen);
  c.window = *window;
  c.text = window->id;
  record(c);
}

}  // namespace

ZMTScreenCallbacks screenTable() {
  ZMTScreenCallbacks t = ZMT_SCREENCALLBACKS_INITIALIZER;
  t.onScreenStatusNotify = [](ZMTScreen* s, int status, const char* id) {
    recordScreen("screen.onScreenStatusNotify", s, status, id);
  };
  t.onScreenDataNotify = [](ZMTScreen* s, int level, const char* description, const char* id) {
    // Swapped as for the camera data: id in text, description in text2, level in result.
    recordScreen("screen.onScreenDataNotify", s, level, id, description);
  };
  t.onPublishScreenNotify = [](ZMTScreen* s, const ZMTScreenWindow* w) {
    recordWindow("screen.onPublishScreenNotify", s, w);
  };
  t.onUnpublishScreenNotify = [](ZMTScreen* s, const ZMTScreenWindow* w) {
    recordWindow("screen.onUnpublishScreenNotify", s, w);
  };
  t.onSubscribeResult = [](ZMTScreen* s, int result, const char* id) {
    recordScreen("screen.onSubscribeResult", s, result, id);
  };
  t.onUnsubscribeResult = [](ZMTScreen* s, int result, const char* id) {
    recordScreen("screen.onUnsubscribeResult", s, result, id);
  };
  t.onPublishScreenResult = [](ZMTScreen* s, int result, const char* id) {
    recordScreen("screen.onPublishScreenResult", s, result, id);
  };
  t.onUnpublishScreenResult = [](ZMTScreen* s, int result, const char* id) {
    recordScreen("screen.onUnpublishScreenResult", s, result, id);
  };
  return t;
}

ZMTAudioCallbacks audioTable() {
  ZMTAudioCallbacks t = ZMT_AUDIOCALLBACKS_INITIALIZER;
  t.onMicrophoneStatusNotify = [](ZMTAudio* a, int status, const char* from) {
    CCall c = call("audio.onMicrophoneStatusNotify", 0, status, a);
    c.text = text(from);
    record(c);
  };
  t.onAudioLevelMonitorNotify = [](ZMTAudio* a, const ZMTAudioInfo* info) {
    // The result is the count as reported, not the number of entries copied below, so a test can
    // compare the two.
    CCall c = call("audio.onAudioLevelMonitorNotify", 0, static_cast<int>(info->count), a);
    c.info1 = info->info1;
    c.info2 = info->info2;
    // True only when both arrays are null. With a count of 2, ids present and levels null, this is
    // false, the loop copies nothing, and the result is still 2.
    c.arraysNull = !info->userIds && !info->levels;
    // Both pointers are checked before an element is read, so ids and levels end up with equal
    // length and matching indexes.
    for (uint32_t i = 0; i < info->count && info->userIds && info->levels; ++i) {
      c.ids.push_back(info->userIds[i]);
      c.levels.push_back(info->levels[i]);
    }
    record(c);
  };
  t.onOpenMicrophoneResult = [](ZMTAudio* a, int result) { record(call("audio.onOpenMicrophoneResult", 0, result, a)); };
  t.onCloseMicrophoneResult = [](ZMTAudio* a, int result) {
    record(call("audio.onCloseMicrophoneResult", 0, result, a));
  };
  t.onSubscribeResult = [](ZMTAudio* a, int result, const char* user) {
    CCall c = call("audio.onSubscribeResult", 0, result, a);
    c.text = text(user);
    record(c);
  };
  t.onUnsubscribeResult = [](ZMTAudio* a, int result, const char* user) {
    CCall c = call("audio.onUnsubscribeResult", 0, result, a);
    c.text = text(user);
    record(c);
  };
  return t;
}

namespace {

void recordDevice(const char* method, ZMTAudioDevice* d, const ZMTDevice* device) {
  // The device's status is stored as the result, next to the full copy of the struct.
  CCall c = call(method, 0, device->status, d);
  c.device = *device;
  c.text = device->id;
  record(c);
}

}  // namespace

ZMTAudioDeviceCallbacks audioDeviceTable() {
  ZMTAudioDeviceCallbacks t = ZMT_AUDIODEVICECALLBACKS_INITIALIZER;
  t.onMicrophonePlugin = [](ZMTAudioDevice* d, const ZMTDevice* m) { recordDevice("audiodevice.onMicrophonePlugin", d, m); };
  t.onMicrophonePlugout = [](ZMTAudioDevice* d, const ZMTDevice* m) {
    recordDevice("audiodevice.onMicrophonePlugout", d, m);
  };
  t.onSpeakerPlugin = [](ZMTAudioDevice* d, const ZMTDevice* s) { recordDevice("audiodevice.onSpeakerPlugin", d, s); };
  t.onSpeakerPlugout = [](ZMTAudioDevice* d, const ZMTDevice* s) { recordDevice("audiodevice.onSpeakerPlugout", d, s); };
  t.onMicrophoneVolumeChanged = [](ZMTAudioDevice* d, unsigned int volume) {
    // The new volume is stored as the result.
    record(call("audiodevice.onMicrophoneVolumeChanged", 0, static_cast<int>(volume), d));
  };
  t.onSpeakerVolumeChanged = [](ZMTAudioDevice* d, unsigned int volume) {
    record(call("audiodevice.onSpeakerVolumeChanged", 0, static_cast<int>(volume), d));
  };
  return t;
}

ZMTImporterCallbacks importerTable() {
  ZMTImporterCallbacks t = ZMT_IMPORTERCALLBACKS_INITIALIZER;
  t.onStatus = [](ZMTImporter* i, int status) { record(call("importer.onStatus", 0, status, i)); };
  t.onError = [](ZMTImporter* i, int code) { record(call("importer.onError", 0, code, i)); };
  return t;
}

// This callback gets no handle, so ownCalls() cannot pick its entries out by object; match them by
// the room id in text.
void recordImporterJoin(const char* roomId, int result) {
  CCall c = call("importer.join", 0, result);
  c.text = text(roomId);
  record(c);
}

// A named function rather than a table entry, because zmt_avimporter_initEngine takes the callback
// itself.
void recordImporterInit(int result) { record(call("importer.onInitResult", 0, result)); }

// Recorded as "join", apart from the room table's "room.onJoinResult", so a test can tell the two
// reports of a join from each other.
void recordJoin(const char* roomId, int result) {
  CCall c = call("join", 0, result);
  c.text = text(roomId);
  record(c);
}

// copy() writes no terminator and stops at one byte less than the array, so the end of the string
// relies on the bytes left by the initialiser. A longer id is cut without an error: an 8-byte
// array would keep the first 7 characters.
ZMTUser makeUser(const std::string& userId, const std::string& userName) {
  ZMTUser u = ZMT_USER_INITIALIZER;
  userId.copy(u.userId, sizeof(u.userId) - 1);
  userName.copy(u.userName, sizeof(u.userName) - 1);
  return u;
}

CApiWorld::CApiWorld() {
  calls().clear();
  calls().setOnCall(nullptr);
  const int port = server.start();
  EXPECT_NE(0, port);
  zmtserver::ConfService::ServerInfo info;
  info.roomServerUri = "127.0.0.1:" + std::to_string(port);
  service.setServerInfo(info);
  service.addKey(kAccessKey, kSecretKey);
}

// The engine is shut down first, while both servers are still up. The hook is cleared as well
// because it may refer to locals of the test that is ending.
CApiWorld::~CApiWorld() {
  zmt_engine_uninit();
  // Nothing may reach the log of the next test.
  calls().setOnCall(nullptr);
  server.stop();
}

// The count taken before the call makes a repeated start wait for its own answer: with one onInit
// already logged, it waits for the second. A nonzero return from zmt_engine_init is passed on at
// once, without waiting for a callback.
int CApiWorld::initEngine() {
  const size_t before = calls().count("engine.onInit");
  const ZMTEngineCallbacks table = engineTable();
  const int rv = zmt_engine_init(&table, service.url().c_str(), kAccessKey, kSecretKey);
  if (rv != 0) return rv;
  return calls().waitCall(before + 1, "engine.onInit").result;
}

// Same pattern as initEngine, but waiting on the entry written by recordImporterInit.
int CApiWorld::initImporterEngine() {
  const size_t before = calls().count("importer.onInitResult");
  const int rv = zmt_avimporter_initEngine(recordImporterInit, service.url().c_str(), kAccessKey, kSecretKey);
  if (rv != 0) return rv;
  return calls().waitCall(before + 1, "importer.onInitResult").result;
}

// The room comes first because the participants and the chat are created on it. Failures are
// recorded by EXPECT and the function carries on, so a caller may get its return value after a
// failed step. The room is not joined yet; that is left to join().
ZMTRoom* CApiWorld::addRoom(const std::string& roomId, const std::string& userId, ZMTUserManager** users,
                            ZMTChat** chat) {
  const ZMTRoomCallbacks table = roomTable();
  ZMTRoom* room = nullptr;
  EXPECT_EQ(0, zmt_room_initWithUserId(roomId.c_str(), userId.c_str(), &table, &room));
  if (users) {
    const ZMTUserManagerCallbacks t = usersTable();
    EXPECT_EQ(0, zmt_usermanager_init(room, &t, users));
  }
  if (chat) {
    const ZMTChatCallbacks t = chatTable();
    EXPECT_EQ(0, zmt_chat_init(room, &t, chat));
  }
  return room;
}

int CApiWorld::join(ZMTRoom* room, const std::string& userId, const std::string& userName) {
  // Several rooms share the log, so only results recorded for this room's handle count. This needs
  // a room made with roomTable(), as addRoom() does.
  const auto results = [room] {
    std::vector<int> out;
    for (const CCall& c : calls().calls("room.onJoinResult"))
      if (c.handle == room) out.push_back(c.result);
    return out;
  };
  const size_t before = results().size();
  // An empty name is replaced by one derived from the id: "u1" joins as "name-u1".
  const ZMTUser user = makeUser(userId, userName.empty() ? "name-" + userId : userName);
  const int rv = zmt_room_join(room, &user, "", nullptr);
  if (rv != 0) return rv;
  // Gives up after 10 seconds with -1, the helper's own value for a missing answer.
  if (!zmttest::waitUntil([&] { return results().size() > before; }, 10000)) return -1;
  // Indexing with the earlier count picks the first result that arrived after this call, so
  // joining the same room again does not return the old result.
  return results()[before];
}

// Adds up the packets over the connections the server lists. With types 3, 3 and 7 received,
// except = 3 gives 1. The default of -1 leaves nothing out as long as no packet type has that
// number.
size_t CApiWorld::packetCount(int except) const {
  size_t n = 0;
  for (int conn : server.connections())
    for (const room_pdu::Packet& p : server.packets(conn))
      if (static_cast<int>(p.type()) != except) ++n;
  return n;
}

}  // namespace capitest
