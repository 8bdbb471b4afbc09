// Random schedules of calls through the C interface's handles: the engine,
// a room and its modules (participants, chat, audio, video, local recording),
// the cloud recording and outgoing-user services and an importer, made at
// once from the application's threads, from every C callback (on the
// library's own main thread, as a program that attaches none gets them) and
// from a stream recorder's packet callbacks (on the recorder's thread). The
// inits and uninits of every family are among the calls, and so are calls
// on handles an uninit ended (answered 1008).
//
// Checks: every call returns within the bound; no call made inside a render
// call reached a cross-thread wait; every request that answered 0 with a
// call id, and every room join or reJoin that answered 0, is answered once
// (by call id, by room handle), unless an uninit or init that ends its
// family came meanwhile (OutcomeLedger); afterwards the application's thread
// uninitialises and initialises the engine, joins, publishes a camera,
// leaves and uninitialises.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "confservice/confservice.h"
#include "mediatest.h"
#include "outcomeledger.h"
#include "roomserver/roomserver.h"
#include "roomworld.h"
#include "zmtbase/waithooks.h"
#include "zmtcapi.h"

namespace capi_stress_test {

namespace {

using namespace stress;

constexpr const char* kAccessKey = "5E1D0C3B2A49586776A5B4C3D2E1F001";
constexpr const char* kSecretKey = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
constexpr int kCallbackPercent = 35;
constexpr int kPacketPercent = 4;
constexpr int kWidth = 160;
constexpr int kHeight = 120;

// What the C callbacks reach: the schedule, what the application does in
// them whatever the schedule draws, and what the checks read.
std::atomic<Schedule*> g_schedule{nullptr};
std::function<void()> g_started;  // once the engine works
std::function<void()> g_joined;   // once the room is joined
std::atomic<int> g_inits{0};
std::atomic<int> g_lastInit{-1};
std::atomic<int> g_joins{0};
std::atomic<int> g_lastJoin{-1};
// The outcomes the tables' callbacks heard (OutcomeLedger): a request's
// answer by its call id on the road of its family, a room's join result
// by the room's handle.
std::atomic<OutcomeLedger*> g_ledger{nullptr};

void heardId(const char* road, const char* what, unsigned int callId) {
  if (OutcomeLedger* ledger = g_ledger.load()) ledger->heardId(road, what, callId);
}
std::string handleId(const void* handle) { return std::to_string(reinterpret_cast<uintptr_t>(handle)); }

void on(const char* where) {
  if (Schedule* s = g_schedule.load()) s->callback(From::kListener, where, kCallbackPercent);
}
void onPacket(const char* where) {
  if (Schedule* s = g_schedule.load()) s->callback(From::kRender, where, kPacketPercent);
}

ZMTEngineCallbacks engineTable() {
  ZMTEngineCallbacks t = ZMT_ENGINECALLBACKS_INITIALIZER;
  t.onInit = [](int result) {
    g_lastInit = result;
    ++g_inits;
    Schedule* s = g_schedule.load();
    if (result == 0 && s && g_started) s->habit("a room with its modules, joined", "engine.onInit", g_started);
    on("engine.onInit");
  };
  t.onRoomInfo = [](unsigned int callId, int, const ZMTRoomInfo*) {
    heardId("engine", "onRoomInfo", callId);
    on("engine.onRoomInfo");
  };
  t.onScheduleRoom = [](unsigned int callId, int, const char*) {
    heardId("engine", "onScheduleRoom", callId);
    on("engine.onScheduleRoom");
  };
  t.onCancelRoom = [](unsigned int callId, int, const char*) {
    heardId("engine", "onCancelRoom", callId);
    on("engine.onCancelRoom");
  };
  t.onGetUsersCount = [](unsigned int callId, int, unsigned int, const char*) {
    heardId("engine", "onGetUsersCount", callId);
    on("engine.onGetUsersCount");
  };
  return t;
}
ZMTRoomCallbacks roomTable() {
  ZMTRoomCallbacks t = ZMT_ROOMCALLBACKS_INITIALIZER;
  t.onJoinResult = [](ZMTRoom* room, int result) {
    if (OutcomeLedger* ledger = g_ledger.load()) ledger->heard("room", "onJoinResult", handleId(room));
    g_lastJoin = result;
    ++g_joins;
    Schedule* s = g_schedule.load();
    if (result == 0 && s && g_joined) s->habit("preview, publish and record", "room.onJoinResult", g_joined);
    on("room.onJoinResult");
  };
  t.onLeaveIndication = [](ZMTRoom*, int, const char*) { on("room.onLeaveIndication"); };
  t.onPublicData = [](ZMTRoom*, const char*, unsigned int, const char*) { on("room.onPublicData"); };
  t.onPrivateData = [](ZMTRoom*, const char*, unsigned int, const char*) { on("room.onPrivateData"); };
  t.onAppDataNotify = [](ZMTRoom*, const char*, const char*) { on("room.onAppDataNotify"); };
  t.onConnectionStatus = [](ZMTRoom*, int) { on("room.onConnectionStatus"); };
  return t;
}
ZMTUserManagerCallbacks usersTable() {
  ZMTUserManagerCallbacks t = ZMT_USERMANAGERCALLBACKS_INITIALIZER;
  t.onUserJoinNotify = [](ZMTUserManager*, const ZMTUser*) { on("users.onUserJoinNotify"); };
  t.onUserLeaveNotify = [](ZMTUserManager*, const ZMTUser*) { on("users.onUserLeaveNotify"); };
  t.onUserUpdateNotify = [](ZMTUserManager*, const ZMTUser*) { on("users.onUserUpdateNotify"); };
  t.onUserStatusNotify = [](ZMTUserManager*, int, const char*) { on("users.onUserStatusNotify"); };
  t.onUserDataNotify = [](ZMTUserManager*, const char*, unsigned int, const char*) { on("users.onUserDataNotify"); };
  return t;
}
ZMTChatCallbacks chatTable() {
  ZMTChatCallbacks t = ZMT_CHATCALLBACKS_INITIALIZER;
  t.onPublicMessage = [](ZMTChat*, const ZMTMessage*) { on("chat.onPublicMessage"); };
  t.onPrivateMessage = [](ZMTChat*, const ZMTMessage*) { on("chat.onPrivateMessage"); };
  return t;
}
ZMTAudioCallbacks audioTable() {
  ZMTAudioCallbacks t = ZMT_AUDIOCALLBACKS_INITIALIZER;
  t.onMicrophoneStatusNotify = [](ZMTAudio*, int, const char*) { on("audio.onMicrophoneStatusNotify"); };
  t.onAudioLevelMonitorNotify = [](ZMTAudio*, const ZMTAudioInfo*) { on("audio.onAudioLevelMonitorNotify"); };
  t.onOpenMicrophoneResult = [](ZMTAudio*, int) { on("audio.onOpenMicrophoneResult"); };
  t.onCloseMicrophoneResult = [](ZMTAudio*, int) { on("audio.onCloseMicrophoneResult"); };
  t.onSubscribeResult = [](ZMTAudio*, int, const char*) { on("audio.onSubscribeResult"); };
  t.onUnsubscribeResult = [](ZMTAudio*, int, const char*) { on("audio.onUnsubscribeResult"); };
  return t;
}
ZMTVideoCallbacks videoTable() {
  ZMTVideoCallbacks t = ZMT_VIDEOCALLBACKS_INITIALIZER;
  t.onCameraStatusNotify = [](ZMTVideo*, int, const char*) { on("video.onCameraStatusNotify"); };
  t.onCameraDataNotify = [](ZMTVideo*, int, const char*, const char*) { on("video.onCameraDataNotify"); };
  t.onPublishCameraNotify = [](ZMTVideo*, const ZMTCamera*) { on("video.onPublishCameraNotify"); };
  t.onUnpublishCameraNotify = [](ZMTVideo*, const ZMTCamera*) { on("video.onUnpublishCameraNotify"); };
  t.onSubscribeResult = [](ZMTVideo*, int, const char*) { on("video.onSubscribeResult"); };
  t.onUnsubscribeResult = [](ZMTVideo*, int, const char*) { on("video.onUnsubscribeResult"); };
  t.onPublishLocalResult = [](ZMTVideo*, int, const char*) { on("video.onPublishLocalResult"); };
  t.onUnpublishLocalResult = [](ZMTVideo*, int, const char*) { on("video.onUnpublishLocalResult"); };
  return t;
}
ZMTRecordCallbacks recordTable() {
  ZMTRecordCallbacks t = ZMT_RECORDCALLBACKS_INITIALIZER;
  t.onCreateUserRecord = [](unsigned int callId, int, const ZMTRecordInfo*) {
    heardId("record", "onCreateUserRecord", callId);
    on("record.onCreateUserRecord");
  };
  t.onStopRecord = [](unsigned int callId, int, const char*) {
    heardId("record", "onStopRecord", callId);
    on("record.onStopRecord");
  };
  t.onRecordInfo = [](unsigned int callId, int, const ZMTRecordInfo*) {
    heardId("record", "onRecordInfo", callId);
    on("record.onRecordInfo");
  };
  t.onRecordInfos = [](unsigned int callId, int, unsigned int, unsigned int, ZMTRecordInfo**, unsigned int) {
    heardId("record", "onRecordInfos", callId);
    on("record.onRecordInfos");
  };
  t.onDeleteRecord = [](unsigned int callId, int, const char*) {
    heardId("record", "onDeleteRecord", callId);
    on("record.onDeleteRecord");
  };
  return t;
}
ZMTOutgoingCallbacks outgoingTable() {
  ZMTOutgoingCallbacks t = ZMT_OUTGOINGCALLBACKS_INITIALIZER;
  t.onCreateOutgoingUser = [](unsigned int* callId, int, const char*, const char*, const char*) {
    heardId("outgoing", "onCreateOutgoingUser", callId ? *callId : 0);
    on("outgoing.onCreateOutgoingUser");
  };
  t.onDestoryOutgoingUser = [](unsigned int* callId, int, const char*, const char*, const char*) {
    heardId("outgoing", "onDestoryOutgoingUser", callId ? *callId : 0);
    on("outgoing.onDestoryOutgoingUser");
  };
  t.onGetOutgoingUsers = [](unsigned int* callId, int, const char*, ZMTUser**, unsigned int) {
    heardId("outgoing", "onGetOutgoingUsers", callId ? *callId : 0);
    on("outgoing.onGetOutgoingUsers");
  };
  return t;
}
ZMTImporterCallbacks importerTable() {
  ZMTImporterCallbacks t = ZMT_IMPORTERCALLBACKS_INITIALIZER;
  t.onStatus = [](ZMTImporter*, int) { on("importer.onStatus"); };
  t.onError = [](ZMTImporter*, int) { on("importer.onError"); };
  return t;
}
ZMTStreamOutCallbacks streamOutTable() {
  ZMTStreamOutCallbacks t = ZMT_STREAMOUTCALLBACKS_INITIALIZER;
  t.onVideoPacket = [](const char*, const uint8_t*, int64_t, int64_t, int, bool, int, int) {
    onPacket("stream recorder's video packet");
  };
  t.onAudioPacket = [](const char*, const uint8_t*, int64_t, int64_t, int, int, int) {
    onPacket("stream recorder's audio packet");
  };
  return t;
}
void joinAnswered(const char*, int) { on("room join callback"); }
void importerJoinAnswered(const char*, int) { on("importer join callback"); }
void importerInitAnswered(int) { on("importer engine init callback"); }

ZMTUser user(const char* id) {
  ZMTUser u = ZMT_USER_INITIALIZER;
  std::strncpy(u.userId, id, sizeof(u.userId) - 1);
  std::strncpy(u.userName, id, sizeof(u.userName) - 1);
  return u;
}

// The handles the schedule made, the current ones and (for calls after an
// uninit) those made before; a handle an uninit ended answers 1008.
template <class T>
class Handles {
 public:
  T* current() const { return current_.load(); }
  void made(T* handle) {
    if (!handle) return;
    current_.store(handle);
    std::lock_guard<std::mutex> g(mutex_);
    all_.push_back(handle);
  }
  // The current one most of the time, else any made before.
  T* any(StressRandom& rng) const {
    if (rng.chance(80)) return current();
    std::lock_guard<std::mutex> g(mutex_);
    return all_.empty() ? nullptr : all_[static_cast<size_t>(rng.below(static_cast<int>(all_.size())))];
  }

 private:
  std::atomic<T*> current_{nullptr};
  mutable std::mutex mutex_;
  std::vector<T*> all_;
};

class CApiStress {
 public:
  explicit CApiStress(uint64_t seed)
      : s_("C handles", seed),
        env_("camera:Front:front,color=#FF0000;mic:Mic:tone=440;speaker:Out"),
        picture_(mediatest::SolidPicture(0x30323449u, kWidth, kHeight, 255, 0, 255)),
        tone_(mediatest::Sine(48000, 1, 700, 8000, 960)) {
    g_schedule = &s_;
    g_ledger = &outcomes_;
    g_inits = 0;
    g_joins = 0;
    const int port = server_.start();
    EXPECT_NE(0, port);
    zmtserver::ConfService::ServerInfo info;
    info.roomServerUri = "127.0.0.1:" + std::to_string(port);
    service_.setServerInfo(info);
    service_.addKey(kAccessKey, kSecretKey);
    addActions();
    // Set once, before any callback can come, and cleared after the last.
    g_started = [this] {
      ZMTRoom* room = nullptr;
      if (zmt_room_initWithUserId("r1", "alice", &roomCallbacks_, &room) != 0) return;
      rooms_.made(room);
      initModules(room);
      join(room, nullptr);
    };
    g_joined = [this] { showAndRecord(); };
  }
  ~CApiStress() {
    s_.stop();
    quiesce();
    zmt_engine_uninit();
    g_started = nullptr;
    g_joined = nullptr;
    if (render_) zmt_render_destory(render_);
    g_schedule = nullptr;
    g_ledger = nullptr;
    server_.stop();
  }

  void run() {
    ASSERT_EQ(0, zmt_render_create(&render_, reinterpret_cast<void*>(0x5157), 0, 0));
    ASSERT_EQ(0, initEngine());
    ASSERT_TRUE(pumpUntil([&] { return g_inits.load() > 0; }, zmttest::kOutlastRequestMs));
    ASSERT_EQ(0, g_lastInit.load());
    ASSERT_NO_FATAL_FAILURE(roomWithModules());
    ZMTRoom* room = rooms_.current();
    ASSERT_NE(nullptr, room);
    ASSERT_EQ(0, join(room, nullptr));
    ASSERT_TRUE(pumpUntil([&] { return zmt_room_isWorking(room) == 1; }, zmttest::kOutlastJoinMs));
    showAndRecord();
    zmt_record_init(&recordCallbacks_);
    zmt_outgoing_init(&outgoingCallbacks_);

    const int refusedBefore = rtcbase::RefusedRenderWaits();
    s_.start();
    s_.runApp(3, kScheduleMs, 100, pumpMain);
    s_.stop();
    ASSERT_TRUE(quiesce());
    std::fprintf(stderr, "stress C handles: %d calls, %d bursts in callbacks\n", s_.performed(), s_.bursts());
    s_.printCounts();
    EXPECT_EQ(refusedBefore, rtcbase::RefusedRenderWaits()) << "a call made inside a render call reached a wait";
    // The outcomes still on their way arrive meanwhile.
    pumpUntil([&] { return outcomes_.check().empty(); }, zmttest::kOutlastJoinMs);
    std::fprintf(stderr, "stress C handles: outcomes owed/heard: %s\n", outcomes_.summary().c_str());
    EXPECT_EQ("", outcomes_.check()) << "a call that answered 0 was not answered once";
    finalCycle();
  }

 private:
  // The engine's init and uninit (and the importer's engine, which is the
  // same engine) end every room and service of the interface: their
  // callbacks owe nothing made before, nor beside them.
  int initEngine() {
    letGoAll();
    const int rv = zmt_engine_init(&engineCallbacks_, service_.url().c_str(), kAccessKey, kSecretKey);
    letGoAll();
    return rv;
  }
  int uninitEngine() {
    letGoAll();
    const int rv = zmt_engine_uninit();
    letGoAll();
    return rv;
  }
  void letGoAll() {
    for (const char* road : {"engine", "room"}) outcomes_.letGo(road);
    outcomes_.letGo("record", !recordToggled_.load());
    outcomes_.letGo("outgoing", !outgoingToggled_.load());
  }
  // A service's table put in force or taken out (zmt_record_init, _uninit):
  // what reaches it from then on depends on the order the SDK ran the
  // schedule's inits and uninits in, so its answers are checked only for
  // ids given out (none heard twice), not for every request made.
  void toggleService(const char* road, std::atomic<bool>& toggled, const std::function<void()>& toggle) {
    toggled = true;
    outcomes_.letGo(road, false);
    toggle();
    outcomes_.letGo(road, false);
  }
  // A join of room: owes the table's onJoinResult when it answers 0 (the
  // callback, when given, fires before it, at most once).
  int join(ZMTRoom* room, ZMTRoomJoinCallback callback) {
    const ZMTUser alice = user("alice");
    const uint64_t token = outcomes_.begin("room");
    const int rv = zmt_room_join(room, &alice, "", callback);
    if (rv == 0) outcomes_.owed("room", token, "onJoinResult", handleId(room));
    return rv;
  }

  // A room of alice with every module family's handle.
  void roomWithModules() {
    ZMTRoom* room = nullptr;
    ASSERT_EQ(0, zmt_room_initWithUserId("r1", "alice", &roomCallbacks_, &room));
    rooms_.made(room);
    initModules(room);
  }
  void initModules(ZMTRoom* room) {
    ZMTUserManager* users = nullptr;
    if (zmt_usermanager_init(room, &usersCallbacks_, &users) == 0) users_.made(users);
    ZMTChat* chat = nullptr;
    if (zmt_chat_init(room, &chatCallbacks_, &chat) == 0) chats_.made(chat);
    ZMTAudio* audio = nullptr;
    if (zmt_audio_init(room, &audioCallbacks_, &audio) == 0) audios_.made(audio);
    ZMTVideo* video = nullptr;
    if (zmt_video_init(room, &videoCallbacks_, &video) == 0) videos_.made(video);
    ZMTLocalRecord* record = nullptr;
    if (zmt_localrecord_init(room, &record) == 0) records_.made(record);
  }
  // The current room's camera previewed and published, its microphone open
  // and both recorded by a stream recorder.
  void showAndRecord() {
    zmt_video_previewLocalCamera(videos_.current(), render_);
    zmt_video_publishLocalCamera(videos_.current());
    zmt_audio_openMicrophone(audios_.current());
    startRecorder(records_.current());
  }
  void startRecorder(ZMTLocalRecord* record) {
    char id[64] = {0};
    int length = sizeof(id);
    if (zmt_localrecord_createRecorderWithStreamOut(record, &streamOutCallbacks_, id, &length, 0) != 0) return;
    zmt_localrecord_selectVideo4Recorder(record, id, "alice_cam0");
    zmt_localrecord_selectAllAudio4Recorder(record, id);
  }
  void feed(ZMTImporter* imp) {
    const int64_t ts = (fed_++) * 20000000LL;
    zmt_avimporter_video_inputRAWFrame(imp, ts, 0x30323449u, kWidth, kHeight, picture_.data(),
                                       static_cast<uint32_t>(picture_.size()), 0, false);
    zmt_avimporter_audio_inputPCMFrame(imp, static_cast<uint64_t>(ts), 48000, 1,
                                       reinterpret_cast<const uint8_t*>(tone_.data()),
                                       static_cast<unsigned int>(tone_.size() * 2));
  }

  void addActions() {
    Schedule& s = s_;
    // ------------------------------------------------------------ engine
    s.addOpener("zmt_engine_init", 3, 2, [this](Ctx&) { initEngine(); });
    s.addOpener("zmt_engine_uninit", 2, 3, [this](Ctx&) { uninitEngine(); });
    s.add("zmt_engine requests", 4, [this](Ctx& c) {
      unsigned int callId = 0;
      ZMTRoomInfo info = ZMT_ROOMINFO_INITIALIZER;
      std::strncpy(info.roomName, "stress", sizeof(info.roomName) - 1);
      auto asked = [&](auto&& f) { outcomes_.request("engine", callId, f); };
      switch (c.rng.below(4)) {
        case 0: asked([&] { return zmt_engine_getRoomByRoomId(&callId, "r1"); }); break;
        case 1: asked([&] { return zmt_engine_scheduleRoom(&callId, &info); }); break;
        case 2: asked([&] { return zmt_engine_cancelRoom(&callId, "no-such-room"); }); break;
        default: asked([&] { return zmt_engine_getUsersCount(&callId, "r1"); }); break;
      }
    });
    s.add("zmt_engine getters", 2, [](Ctx&) {
      char text[128];
      unsigned int size = sizeof(text);
      zmt_engine_isWorking();
      zmt_engine_getVersion(text, &size);
      size = sizeof(text);
      zmt_engine_getOption2(2, text, &size);
      zmt_engine_setOption2(2, "1");
    });
    // ------------------------------------------------------------ room
    s.addOpener("zmt_room_init", 4, 2, [this](Ctx& c) {
      ZMTRoom* room = nullptr;
      if (zmt_room_initWithUserId("r1", "alice", &roomCallbacks_, &room) != 0) return;
      rooms_.made(room);
      if (c.rng.chance(70)) initModules(room);
    });
    s.addOpener("zmt_room_uninit", 2, 3, [this](Ctx& c) {
      // Its table hears nothing more; a join under way beside it may have
      // answered 0 before it was decided.
      outcomes_.letGo("room");
      zmt_room_uninit(rooms_.any(c.rng));
      outcomes_.letGo("room");
    });
    s.addOpener("zmt_room_join", 6, 3, [this](Ctx& c) {
      join(rooms_.any(c.rng), c.rng.chance(30) ? &joinAnswered : nullptr);
    });
    s.addOpener("zmt_room_leave", 4, 4, [this](Ctx& c) { zmt_room_leave(rooms_.any(c.rng), 0); });
    s.add("zmt_room calls", 5, [this](Ctx& c) {
      ZMTRoom* room = rooms_.any(c.rng);
      char text[128];
      unsigned int size = sizeof(text);
      switch (c.rng.below(6)) {
        case 0: zmt_room_sendPublicData(room, "x", 1); break;
        case 1: zmt_room_updateAppData(room, "k", "v"); break;
        case 2: zmt_room_getRoomId(room, text, &size); break;
        case 3: {
          const uint64_t token = outcomes_.begin("room");
          if (zmt_room_reJoin(room) == 0) outcomes_.owed("room", token, "onJoinResult", handleId(room));
          break;
        }
        case 4: zmt_room_getAppData(room, "k", text, &size); break;
        default: zmt_room_isWorking(room); break;
      }
    });
    // ------------------------------------------------------------ modules
    s.add("zmt module inits", 3, [this](Ctx& c) {
      ZMTRoom* room = rooms_.any(c.rng);
      switch (c.rng.below(6)) {
        case 0: zmt_usermanager_uninit(users_.any(c.rng)); break;
        case 1: zmt_chat_uninit(chats_.any(c.rng)); break;
        case 2: zmt_audio_uninit(audios_.any(c.rng)); break;
        case 3: zmt_video_uninit(videos_.any(c.rng)); break;
        case 4: zmt_localrecord_uninit(records_.any(c.rng)); break;
        default: initModules(room); break;
      }
    });
    s.add("zmt_usermanager calls", 2, [this](Ctx& c) {
      ZMTUserManager* users = users_.any(c.rng);
      ZMTUser self = ZMT_USER_INITIALIZER;
      zmt_usermanager_getParticipantsCount(users);
      zmt_usermanager_getSelfUser(users, &self);
      zmt_usermanager_updateSelfUserData(users, "data");
    });
    s.add("zmt_chat calls", 3, [this](Ctx& c) { zmt_chat_sendPublicMessage(chats_.any(c.rng), "hello", 5); });
    s.add("zmt_audio calls", 3, [this](Ctx& c) {
      ZMTAudio* audio = audios_.any(c.rng);
      switch (c.rng.below(4)) {
        case 0: zmt_audio_openMicrophone(audio); break;
        case 1: zmt_audio_closeMicrophone(audio); break;
        case 2: zmt_audio_monitorAudioLevel(audio); break;
        default: zmt_audio_getMicrophoneStatus(audio); break;
      }
    });
    s.add("zmt_video calls", 5, [this](Ctx& c) {
      ZMTVideo* video = videos_.any(c.rng);
      switch (c.rng.below(5)) {
        case 0: zmt_video_previewLocalCamera(video, render_); break;
        case 1: zmt_video_unpreviewLocalCamera(video); break;
        case 2: zmt_video_unpublishLocalCamera(video); break;
        case 3: zmt_video_isCameraPublished(video, "alice_cam0"); break;
        default: zmt_video_publishLocalCamera(video); break;
      }
    });
    s.add("zmt_localrecord calls", 2, [this](Ctx& c) {
      ZMTLocalRecord* record = records_.any(c.rng);
      if (c.rng.chance(50)) {
        startRecorder(record);
      } else {
        zmt_localrecord_stopRecorderAll(record);
      }
    });
    // ------------------------------------------------------------ cloud services
    s.addOpener("zmt_record init", 2, 1, [this](Ctx& c) {
      toggleService("record", recordToggled_,
                    [&] { c.rng.chance(60) ? zmt_record_init(&recordCallbacks_) : zmt_record_uninit(); });
    });
    s.add("zmt_record requests", 3, [this](Ctx& c) {
      unsigned int callId = 0;
      ZMTRecordInfo info;
      zmt_recordInfo_init(&info);
      std::strncpy(info.roomId, "r1", sizeof(info.roomId) - 1);
      std::strncpy(info.userId, "alice", sizeof(info.userId) - 1);
      auto asked = [&](auto&& f) { outcomes_.request("record", callId, f); };
      switch (c.rng.below(3)) {
        case 0: asked([&] { return zmt_record_createUserRecord(&callId, &info); }); break;
        case 1: asked([&] { return zmt_record_getRecordInfo(&callId, "R1"); }); break;
        default: asked([&] { return zmt_record_findRecordInfos(&callId, 0, 10, ""); }); break;
      }
    });
    s.addOpener("zmt_outgoing init", 2, 1, [this](Ctx& c) {
      toggleService("outgoing", outgoingToggled_,
                    [&] { c.rng.chance(60) ? zmt_outgoing_init(&outgoingCallbacks_) : zmt_outgoing_uninit(); });
    });
    s.add("zmt_outgoing requests", 3, [this](Ctx& c) {
      unsigned int callId = 0;
      const ZMTUser gateway = user("gw1");
      outcomes_.request("outgoing", callId, [&] {
        return c.rng.chance(50)
                   ? zmt_outgoing_getOutgoingUsers(&callId, "r1")
                   : zmt_outgoing_createOutgoingUser(&callId, "r1", &gateway, "sip:gw1@127.0.0.1", "", "", "");
      });
    });
    // ------------------------------------------------------------ importer
    s.addOpener("zmt_avimporter_init", 3, 1, [this](Ctx&) {
      ZMTImporter* imp = nullptr;
      if (zmt_avimporter_init("r2", &importerCallbacks_, &imp) == 0) importers_.made(imp);
    });
    s.addOpener("zmt_avimporter_uninit", 2, 2, [this](Ctx& c) { zmt_avimporter_uninit(importers_.any(c.rng)); });
    s.addOpener("zmt_avimporter_join", 4, 2, [this](Ctx& c) {
      zmt_avimporter_join(importers_.any(c.rng), "imp", "Importer", c.rng.chance(30) ? &importerJoinAnswered : nullptr);
    });
    s.addOpener("zmt_avimporter engine", 1, 1, [this](Ctx& c) {
      letGoAll();
      if (c.rng.chance(50)) {
        zmt_avimporter_initEngine(&importerInitAnswered, service_.url().c_str(), kAccessKey, kSecretKey);
      } else {
        zmt_avimporter_uninitEngine();
      }
      letGoAll();
      // The importers' engine has a listener of its own, not the engine
      // table: the engine's requests answer there until zmt_engine_init.
      outcomes_.letGo("engine", false);
    });
    s.add("zmt_avimporter calls", 5, [this](Ctx& c) {
      ZMTImporter* imp = importers_.any(c.rng);
      char text[64];
      unsigned int size = sizeof(text);
      switch (c.rng.below(5)) {
        case 0: zmt_avimporter_enableAudio(imp, c.rng.chance(70)); break;
        case 1: zmt_avimporter_enableVideo(imp, c.rng.chance(70)); break;
        case 2: zmt_avimporter_isWorking(imp); break;
        case 3: zmt_avimporter_getRoomId(imp, text, &size); break;
        default: feed(imp); break;
      }
    });
  }

  void finalCycle() {
    EXPECT_EQ(0, s_.watched("final zmt_engine_uninit", [] { return zmt_engine_uninit(); }));
    EXPECT_EQ(0, zmt_engine_isWorking());
    const int inits = g_inits.load();
    ASSERT_EQ(0, s_.watched("final zmt_engine_init", [&] { return initEngine(); }));
    ASSERT_TRUE(pumpUntil([&] { return g_inits.load() > inits; }, zmttest::kOutlastRequestMs));
    ASSERT_EQ(0, g_lastInit.load());
    ZMTRoom* room = nullptr;
    ASSERT_EQ(0, s_.watched("final zmt_room_init", [&] {
      return zmt_room_initWithUserId("r1", "alice", &roomCallbacks_, &room);
    }));
    ZMTVideo* video = nullptr;
    ASSERT_EQ(0, s_.watched("final zmt_video_init", [&] { return zmt_video_init(room, &videoCallbacks_, &video); }));
    const int joins = g_joins.load();
    const ZMTUser alice = user("alice");
    ASSERT_EQ(0, s_.watched("final zmt_room_join", [&] { return zmt_room_join(room, &alice, "", nullptr); }));
    ASSERT_TRUE(pumpUntil([&] { return g_joins.load() > joins; }, zmttest::kOutlastJoinMs));
    EXPECT_EQ(0, g_lastJoin.load());
    EXPECT_TRUE(pumpUntil([&] { return zmt_room_isWorking(room) == 1; }, zmttest::kOutlastJoinMs));
    ASSERT_EQ(0, s_.watched("final zmt_video_publishLocalCamera", [&] { return zmt_video_publishLocalCamera(video); }));
    EXPECT_TRUE(pumpUntil([&] { return zmt_video_isCameraPublished(video, "alice_cam0") == 1; }, 10000))
        << "the final publication never came";
    EXPECT_EQ(0, s_.watched("final zmt_room_leave", [&] { return zmt_room_leave(room, 0); }));
    EXPECT_EQ(0, zmt_room_isWorking(room));
    EXPECT_EQ(0, s_.watched("final zmt_engine_uninit again", [] { return zmt_engine_uninit(); }));
  }

  Schedule s_;
  OutcomeLedger outcomes_;
  std::atomic<bool> recordToggled_{false};
  std::atomic<bool> outgoingToggled_{false};
  mediatest::DeviceEnv env_;
  zmtserver::RoomServer server_;
  zmtserver::ConfService service_;
  const ZMTEngineCallbacks engineCallbacks_ = engineTable();
  const ZMTRoomCallbacks roomCallbacks_ = roomTable();
  const ZMTUserManagerCallbacks usersCallbacks_ = usersTable();
  const ZMTChatCallbacks chatCallbacks_ = chatTable();
  const ZMTAudioCallbacks audioCallbacks_ = audioTable();
  const ZMTVideoCallbacks videoCallbacks_ = videoTable();
  const ZMTRecordCallbacks recordCallbacks_ = recordTable();
  const ZMTOutgoingCallbacks outgoingCallbacks_ = outgoingTable();
  const ZMTImporterCallbacks importerCallbacks_ = importerTable();
  const ZMTStreamOutCallbacks streamOutCallbacks_ = streamOutTable();
  const std::vector<uint8_t> picture_;
  const std::vector<int16_t> tone_;
  std::atomic<int64_t> fed_{0};
  ZMTRender* render_ = nullptr;
  Handles<ZMTRoom> rooms_;
  Handles<ZMTUserManager> users_;
  Handles<ZMTChat> chats_;
  Handles<ZMTAudio> audios_;
  Handles<ZMTVideo> videos_;
  Handles<ZMTLocalRecord> records_;
  Handles<ZMTImporter> importers_;
};

// Seeds 4 and 14 of 20 once crashed, under load, in a room handle's uninit
// reaching the modules of its room freed beside it: the handle did not hold
// its room, which another holder (an importer of the same room id, the
// engine's end) could release. Seed 3 under AddressSanitizer found a room
// init, made inside a listener call that a queued engine uninit delivered,
// spinning on its own thread's calls while holding the interface's sequence.
TEST(Stress, CHandles) {
  for (uint64_t seed : zmttest::stressSeeds({1, 2})) {
    CApiStress(seed).run();
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace capi_stress_test
