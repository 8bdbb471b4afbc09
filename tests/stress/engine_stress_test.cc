// Random schedules of calls into the engine and into the cloud services
// (live, recording, outgoing users), made at once from the application's
// threads, from renders of the objects the engine frees (a room's camera
// preview and mixed picture, an easy room's mixed picture) and from every
// listener call (the engine's, its request callbacks', the room's, the easy
// room's and the services'). The engine's init, uninit and release, the
// services' release and the getters after them are among the calls.
//
// Checks: every call returns within the bound; no call made inside a render
// call reached a cross-thread wait; afterwards the application's thread
// uninitialises and initialises the engine, has a request answered, joins a
// room, publishes a camera, leaves and uninitialises (the engine's kind);
// obtains each service, has a request of each answered, releases them and
// uninitialises (the services' kind).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ieasyroom.h"
#include "imvideo.h"
#include "izmtlive.h"
#include "izmtoutgoing.h"
#include "izmtrecord.h"
#include "mediatest.h"
#include "roomworld.h"
#include "witness.h"
#include "zmtbase/threadwait.h"

namespace {

using namespace stress;
using qorin::zmt::IEasyRoom;
using qorin::zmt::IMVideo;
using qorin::zmt::IRoom;
using qorin::zmt::IZMTEngine;
using qorin::zmt::IZMTLive;
using qorin::zmt::IZMTOutgoing;
using qorin::zmt::IZMTRecord;
using qorin::zmt::LiveInfo;
using qorin::zmt::RecordInfo;
using qorin::zmt::RoomInfo;
using qorin::zmt::User;
using zmttest::Held;
using zmttest::RoomHarness;

constexpr int kListenerPercent = 35;
constexpr int kRenderPercent = 30;

// The schedule the engine's request callbacks act in (plain functions).
std::atomic<Schedule*> g_callbackSchedule{nullptr};
void roomInfoAnswered(unsigned int, int, const RoomInfo&) {
  if (Schedule* s = g_callbackSchedule.load()) s->callback(From::kListener, "room lookup callback", kListenerPercent);
}
void scheduleAnswered(unsigned int, int, const std::string&) {
  if (Schedule* s = g_callbackSchedule.load()) s->callback(From::kListener, "room scheduling callback", kListenerPercent);
}

class EngineCalls : public IZMTEngine::IListener {
 public:
  explicit EngineCalls(Schedule& s) : s_(s) {}
  void onInitResult(int result) override {
    lastInit = result;
    ++inits;
    if (result == 0 && started) s_.habit("bring the objects back", "engine.onInitResult", started);
    on("engine.onInitResult");
  }
  void onUninitResult(int) override { on("engine.onUninitResult"); }
  void onRoomInfo(unsigned int callId, int, const RoomInfo&) override {
    lastRoomInfo = callId;
    on("engine.onRoomInfo");
  }
  void onRoomInfos(unsigned int, int, const std::vector<RoomInfo>&) override { on("engine.onRoomInfos"); }
  void onScheduleRoom(unsigned int, int, const std::string&) override { on("engine.onScheduleRoom"); }
  void onCancelRoom(unsigned int, int, const std::string&) override { on("engine.onCancelRoom"); }
  void onGetUsersCount(unsigned int, int, unsigned int, const std::string&) override { on("engine.onGetUsersCount"); }
  std::atomic<int> lastInit{-1};
  std::atomic<int> inits{0};
  std::atomic<unsigned int> lastRoomInfo{0};
  // What the application does once the engine works (set before the
  // schedule).
  std::function<void()> started;

 private:
  void on(const char* where) { s_.callback(From::kListener, where, kListenerPercent); }
  Schedule& s_;
};

class RoomCalls : public IRoom::IListener {
 public:
  explicit RoomCalls(Schedule& s) : s_(s) {}
  void onJoinResult(int result) override {
    if (result == 0 && joined) s_.habit("show the room's views", "room.onJoinResult", joined);
    on("room.onJoinResult");
  }
  std::function<void()> joined;
  void onLeaveIndication(int, const std::string&) override { on("room.onLeaveIndication"); }
  void onPublicData(const char*, uint32_t, const std::string&) override { on("room.onPublicData"); }
  void onPrivateData(const char*, uint32_t, const std::string&) override { on("room.onPrivateData"); }
  void onAppDataNotify(const std::string&, const std::string&) override { on("room.onAppDataNotify"); }
  void onRoomStatusNotify(qorin::zmt::RoomStatus) override { on("room.onRoomStatusNotify"); }
  void onConnectionStatus(qorin::zmt::ConnectionStatus) override { on("room.onConnectionStatus"); }

 private:
  void on(const char* where) { s_.callback(From::kListener, where, kListenerPercent); }
  Schedule& s_;
};

class EasyCalls : public IEasyRoom::IListener {
 public:
  explicit EasyCalls(Schedule& s) : s_(s) {}
  void onJoinResult(int result) override {
    if (result == 0 && joined) s_.habit("show the easy room's picture", "easy.onJoinResult", joined);
    on("easy.onJoinResult");
  }
  std::function<void()> joined;
  void onLeaveIndication(int, const std::string&) override { on("easy.onLeaveIndication"); }
  void onPublicData(const char*, uint32_t, const std::string&) override { on("easy.onPublicData"); }
  void onPrivateData(const char*, uint32_t, const std::string&) override { on("easy.onPrivateData"); }
  void onConnectionStatus(qorin::zmt::ConnectionStatus) override { on("easy.onConnectionStatus"); }
  void onUserJoinNotify(const User&) override { on("easy.onUserJoinNotify"); }
  void onUserLeaveNotify(const User&) override { on("easy.onUserLeaveNotify"); }
  void onMicrophoneStatusNotify(qorin::zmt::DeviceStatus, const std::string&) override {
    on("easy.onMicrophoneStatusNotify");
  }
  void onCameraStatusNotify(qorin::zmt::DeviceStatus, const std::string&) override { on("easy.onCameraStatusNotify"); }
  void onOperationResult(int, int) override { on("easy.onOperationResult"); }

 private:
  void on(const char* where) { s_.callback(From::kListener, where, kListenerPercent); }
  Schedule& s_;
};

// The services' listeners: every answer may act; the call ids answered.
class Answers {
 public:
  explicit Answers(Schedule& s) : s_(s) {}
  bool answered(unsigned int callId) const {
    std::lock_guard<std::mutex> g(mutex_);
    for (unsigned int id : ids_)
      if (id == callId) return true;
    return false;
  }

 protected:
  void on(const char* where, unsigned int callId) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      ids_.push_back(callId);
    }
    s_.callback(From::kListener, where, kListenerPercent);
  }

 private:
  Schedule& s_;
  mutable std::mutex mutex_;
  std::vector<unsigned int> ids_;
};

class LiveCalls : public IZMTLive::IListener, public Answers {
 public:
  using Answers::Answers;
  void onWorkingRooms(unsigned int id, int, unsigned int, unsigned int, const std::vector<std::string>&) override {
    on("live.onWorkingRooms", id);
  }
  void onPublishedVideos(unsigned int id, int, const std::string&, const std::vector<std::string>&) override {
    on("live.onPublishedVideos", id);
  }
  void onCreateLive(unsigned int id, int, const LiveInfo&) override { on("live.onCreateLive", id); }
  void onSelectMedia4Live(unsigned int id, int, const std::string&, const std::string&) override {
    on("live.onSelectMedia4Live", id);
  }
  void onCreateUserLive(unsigned int id, int, const LiveInfo&) override { on("live.onCreateUserLive", id); }
  void onStopLive(unsigned int id, int, const std::string&) override { on("live.onStopLive", id); }
  void onLiveInfo(unsigned int id, int, const LiveInfo&) override { on("live.onLiveInfo", id); }
  void onLiveInfos(unsigned int id, int, unsigned int, unsigned int, const std::vector<LiveInfo>&) override {
    on("live.onLiveInfos", id);
  }
  void onDeleteLive(unsigned int id, int, const std::string&) override { on("live.onDeleteLive", id); }
};

class RecordCalls : public IZMTRecord::IListener, public Answers {
 public:
  using Answers::Answers;
  void onWorkingRooms(unsigned int id, int, unsigned int, unsigned int, const std::vector<std::string>&) override {
    on("record.onWorkingRooms", id);
  }
  void onPublishedVideos(unsigned int id, int, const std::string&, const std::vector<std::string>&) override {
    on("record.onPublishedVideos", id);
  }
  void onCreateRecord(unsigned int id, int, const RecordInfo&) override { on("record.onCreateRecord", id); }
  void onSelectMedia4Record(unsigned int id, int, const std::string&, const std::string&) override {
    on("record.onSelectMedia4Record", id);
  }
  void onCreateUserRecord(unsigned int id, int, const RecordInfo&) override { on("record.onCreateUserRecord", id); }
  void onStopRecord(unsigned int id, int, const std::string&) override { on("record.onStopRecord", id); }
  void onRecordInfo(unsigned int id, int, const RecordInfo&) override { on("record.onRecordInfo", id); }
  void onRecordInfos(unsigned int id, int, unsigned int, unsigned int, const std::vector<RecordInfo>&) override {
    on("record.onRecordInfos", id);
  }
  void onDeleteRecord(unsigned int id, int, const std::string&) override { on("record.onDeleteRecord", id); }
};

class OutgoingCalls : public IZMTOutgoing::IListener, public Answers {
 public:
  using Answers::Answers;
  void onCreateOutgoingUser(unsigned int id, int, const std::string&, const std::string&, const std::string&) override {
    on("outgoing.onCreateOutgoingUser", id);
  }
  void onDestoryOutgoingUser(unsigned int id, int, const std::string&, const std::string&,
                             const std::string&) override {
    on("outgoing.onDestoryOutgoingUser", id);
  }
  void onGetOutgoingUsers(unsigned int id, int, const std::string&, const std::vector<User>&) override {
    on("outgoing.onGetOutgoingUsers", id);
  }
};

// The engine with what it frees: a room and an easy room with renders, and
// the three services, each held by the test.
class EngineWorld {
 protected:
  EngineWorld(const char* kind, uint64_t seed)
      : s_(kind, seed),
        env_("camera:Front:front,color=#FF0000;mic:Mic:tone=440;speaker:Out"),
        engineCalls_(s_), roomCalls_(s_), easyCalls_(s_), liveCalls_(s_), recordCalls_(s_), outgoingCalls_(s_),
        previewRender_(s_, "room's camera preview", kRenderPercent),
        mixRender_(s_, "room's mixed picture", kRenderPercent),
        easyMixRender_(s_, "easy room's mixed picture", kRenderPercent) {
    g_callbackSchedule = &s_;
    h_ = std::make_unique<RoomHarness>();
    engine_.fill([this] { return h_->engine; });
    h_->engine = nullptr;  // the schedule's from now on
    pacer_ = std::make_unique<zmttest::ClockPacer>(h_->clock());
    addActions();
    addHabits();
  }
  ~EngineWorld() {
    s_.stop();
    quiesce();
    if (IZMTEngine* e = engine_.get()) e->release();
    forgetAll();
    engine_.forget();
    pacer_.reset();
    h_.reset();
    g_callbackSchedule = nullptr;
    talker_.stop();
  }

  RoomHarness& h() { return *h_; }

  void forgetAll() {
    room_.forget();
    easy_.forget();
    live_.forget();
    record_.forget();
    outgoing_.forget();
  }

  IRoom* obtainRoom() {
    IRoom* room = IRoom::obtain("r1", "alice");
    if (room) room->setListener(&roomCalls_);
    return room;
  }
  IEasyRoom* obtainEasy() {
    IEasyRoom* room = IEasyRoom::obtain("r2");
    if (room) room->setListener(&easyCalls_);
    return room;
  }
  template <class F>
  void onEngine(F&& f) {
    engine_.use([&](IZMTEngine* e, uint64_t) { f(e); });
  }
  template <class F>
  void onRoom(F&& f) {
    room_.use([&](IRoom* r, uint64_t) { f(r); });
  }
  template <class F>
  void onEasy(F&& f) {
    easy_.use([&](IEasyRoom* r, uint64_t) { f(r); });
  }

  // What the application does in its listener calls whatever else the
  // schedule draws: once the engine works it obtains and joins its room and
  // its easy room and takes the services; once joined it shows the
  // pictures.
  void addHabits() {
    engineCalls_.started = [this] {
      room_.fill([this] { return obtainRoom(); });
      onRoom([](IRoom* r) { r->join(User("alice", "name-alice"), "", nullptr); });
      easy_.fill([this] { return obtainEasy(); });
      onEasy([](IEasyRoom* r) { r->join(User("me", "name-me"), nullptr); });
      onEngine([this](IZMTEngine* e) {
        live_.fill([&] { return liveOf(e); });
        record_.fill([&] { return recordOf(e); });
        outgoing_.fill([&] { return outgoingOf(e); });
      });
    };
    roomCalls_.joined = [this] {
      onRoom([this](IRoom* r) {
        IMVideo::getVideo(r)->previewLocalCamera("alice_cam0", &previewRender_);
        IMVideo::getVideo(r)->setMixerDataListener(&mixRender_);
      });
    };
    easyCalls_.joined = [this] {
      onEasy([this](IEasyRoom* r) {
        if (r->getVideoMixer()) r->getVideoMixer()->setMixerTypeaSize(0, 640, 360);
        r->setVideoMixerDataListener(&easyMixRender_);
      });
    };
  }

  // The services as the application takes them: with its listener.
  IZMTLive* liveOf(IZMTEngine* e) {
    IZMTLive* live = IZMTLive::getLive(e);
    if (live) live->setListener(&liveCalls_);
    return live;
  }
  IZMTRecord* recordOf(IZMTEngine* e) {
    IZMTRecord* record = IZMTRecord::getRecord(e);
    if (record) record->setListener(&recordCalls_);
    return record;
  }
  IZMTOutgoing* outgoingOf(IZMTEngine* e) {
    IZMTOutgoing* outgoing = IZMTOutgoing::getOutgoing(e);
    if (outgoing) outgoing->setListener(&outgoingCalls_);
    return outgoing;
  }

  // The room and the easy room joined with their renders going, and a
  // member in the easy room's room who talks all along (its listener gets
  // calls at any moment).
  void setUpRooms() {
    ASSERT_TRUE(talker_.start(h().service.url(), "r2", "talker", RoomHarness::kAccessKey, RoomHarness::kSecretKey));
    talker_.chatter(50);
    ASSERT_TRUE(room_.fill([this] { return obtainRoom(); }));
    ASSERT_NE(nullptr, room_.get());
    ASSERT_EQ(0, room_.get()->join(User("alice", "name-alice"), "", nullptr));
    ASSERT_TRUE(pumpUntil([&] { return room_.get()->isWorking(); }, zmttest::kOutlastJoinMs)) << "alice never joined";
    IMVideo::getVideo(room_.get())->previewLocalCamera("alice_cam0", &previewRender_);
    IMVideo::getVideo(room_.get())->setMixerDataListener(&mixRender_);
    ASSERT_TRUE(easy_.fill([this] { return obtainEasy(); }));
    ASSERT_NE(nullptr, easy_.get());
    ASSERT_EQ(0, easy_.get()->join(User("me", "name-me"), nullptr));
    ASSERT_TRUE(pumpUntil([&] { return easy_.get()->isWorking(); }, zmttest::kOutlastJoinMs)) << "me never joined";
    easy_.get()->getVideoMixer()->setMixerTypeaSize(0, 640, 360);
    easy_.get()->setVideoMixerDataListener(&easyMixRender_);
    pumpUntil([&] { return previewRender_.frames() > 0 && mixRender_.frames() > 0; }, 5000);
  }

  // The engine's uninit (release, and an init, which on a working engine
  // uninitialises it first): the objects it frees are closed to the test's
  // calls first, and dead once it has returned (or once it was queued, from
  // a render call: decided at once, freed in its turn).
  void uninitEngine(bool initAgain) {
    onEngine([&](IZMTEngine* e) {
      if (!zmttest::closeAll(room_, easy_, live_, record_, outgoing_)) return;
      if (initAgain) {
        initEngine(e);
      } else {
        e->uninit();
      }
      forgetAll();
    });
  }
  void releaseEngine() {
    if (!zmttest::closeAll(room_, easy_, live_, record_, outgoing_)) return;
    if (!engine_.end([](IZMTEngine* e) { e->release(); })) {
      room_.reopen();
      easy_.reopen();
      live_.reopen();
      record_.reopen();
      outgoing_.reopen();
      return;
    }
    forgetAll();
  }
  int initEngine(IZMTEngine* e) {
    return e->init(&engineCalls_, h().service.url(), RoomHarness::kAccessKey, RoomHarness::kSecretKey);
  }

  void addActions() {
    Schedule& s = s_;
    s.addOpener("engine uninit", 2, 4, [this](Ctx&) { uninitEngine(false); });
    s.addOpener("engine init", 4, 3, [this](Ctx&) { uninitEngine(true); });
    s.addOpener("engine release", 1, 1, [this](Ctx&) { releaseEngine(); });
    s.add("engine instance", 4, [this](Ctx&) { engine_.fill([] { return IZMTEngine::Instance(); }); });
    s.add("engine request", 6, [this](Ctx& c) {
      onEngine([&](IZMTEngine* e) {
        unsigned int callId = 0;
        RoomInfo info;
        info.roomName = "stress";
        info.duration = 60;
        switch (c.rng.below(7)) {
          case 0: e->getRoomByRoomId(callId, "r1"); break;
          case 1: e->getRoomByRoomId(callId, "r1", &roomInfoAnswered); break;
          case 2: e->getRoomByAppRoomId(callId, "app-r1"); break;
          case 3: e->scheduleRoom(callId, info, &scheduleAnswered); break;
          case 4: e->cancelRoom(callId, "no-such-room"); break;
          case 5: e->findRooms(callId, ""); break;
          default: e->getUsersCount(callId, "r1"); break;
        }
      });
    });
    s.add("engine options", 2, [this](Ctx& c) {
      onEngine([&](IZMTEngine* e) {
        e->setOption(qorin::zmt::eo_video_quality_publish, c.rng.chance(50) ? "1" : "2");
        e->getOption(qorin::zmt::eo_video_quality_publish);
        e->getOption(qorin::zmt::eo_rest_server_uri);
        e->setUserInfo(User("alice", "name-alice"));
        e->getUserInfo();
        e->getTempDir();
        e->isWorking();
        IZMTEngine::getErrorMessage(1015);
      });
    });
    // The objects the engine frees: enough of their surface to make them
    // come and go and to keep their renders and listeners calling.
    s.add("room obtain", 4, [this](Ctx&) { room_.fill([this] { return obtainRoom(); }); });
    s.addOpener("room join", 4, 2, [this](Ctx&) { onRoom([](IRoom* r) { r->join(User("alice", "name-alice"), "", nullptr); }); });
    s.addOpener("room leave", 3, 3, [this](Ctx&) { onRoom([](IRoom* r) { r->leave(0); }); });
    s.addOpener("room release", 1, 1, [this](Ctx&) { room_.end([](IRoom* r) { r->release(); }); });
    s.add("room media", 3, [this](Ctx& c) {
      onRoom([&](IRoom* r) {
        IMVideo* v = IMVideo::getVideo(r);
        switch (c.rng.below(5)) {
          case 0: v->previewLocalCamera("alice_cam0", &previewRender_); break;
          case 1: v->unpreviewLocalCamera(); break;
          case 2: v->publishLocalCamera(); break;
          case 3: v->setMixerDataListener(c.rng.chance(70) ? &mixRender_ : nullptr); break;
          default: r->sendPublicData("x", 1); break;
        }
      });
    });
    s.add("easy obtain", 4, [this](Ctx&) { easy_.fill([this] { return obtainEasy(); }); });
    s.addOpener("easy join", 3, 2, [this](Ctx&) { onEasy([](IEasyRoom* r) { r->join(User("me", "name-me"), nullptr); }); });
    s.addOpener("easy leave", 3, 3, [this](Ctx&) { onEasy([](IEasyRoom* r) { r->leave(0); }); });
    s.addOpener("easy release", 1, 1, [this](Ctx&) { easy_.end([](IEasyRoom* r) { r->release(); }); });
    s.add("easy media", 2, [this](Ctx& c) {
      onEasy([&](IEasyRoom* r) {
        switch (c.rng.below(4)) {
          case 0: r->setVideoMixerDataListener(c.rng.chance(70) ? &easyMixRender_ : nullptr); break;
          case 1: r->publishCamera(); break;
          case 2: r->sendPublicData("x", 1); break;
          default: r->getVideoMixer() ? r->getVideoMixer()->setMixerTypeaSize(0, 640, 360) : 0; break;
        }
      });
    });
  }

  // The services' surface: getters (after a release too), release,
  // setListener and every request.
  void addServiceActions(int weight) {
    Schedule& s = s_;
    s.add("live get", weight * 2, [this](Ctx&) {
      onEngine([this](IZMTEngine* e) { live_.fill([&] { return liveOf(e); }); });
    });
    s.addOpener("live release", weight, weight, [this](Ctx&) { live_.end([](IZMTLive*) { IZMTLive::release(); }); });
    s.add("live call", weight * 2, [this](Ctx& c) {
      live_.use([&](IZMTLive* l, uint64_t) {
        unsigned int callId = 0;
        LiveInfo info;
        info.name = "stress";
        info.roomId = "r1";
        info.userId = "alice";
        switch (c.rng.below(8)) {
          case 0: l->createUserLive(callId, info); break;
          case 1: l->stopLive(callId, "L1"); break;
          case 2: l->getLiveInfo(callId, "L1"); break;
          case 3: l->findLiveInfos(callId, 0, 10, ""); break;
          case 4: l->deleteLive(callId, "L1"); break;
          case 5: l->createLive(callId, info); break;
          case 6: l->setListener(c.rng.chance(30) ? nullptr : &liveCalls_); break;
          default: l->getWorkingRooms(callId, 0, 10); break;
        }
      });
    });
    s.add("record get", weight * 2, [this](Ctx&) {
      onEngine([this](IZMTEngine* e) { record_.fill([&] { return recordOf(e); }); });
    });
    s.addOpener("record release", weight, weight, [this](Ctx&) { record_.end([](IZMTRecord*) { IZMTRecord::release(); }); });
    s.add("record call", weight * 2, [this](Ctx& c) {
      record_.use([&](IZMTRecord* r, uint64_t) {
        unsigned int callId = 0;
        RecordInfo info;
        info.name = "stress";
        info.roomId = "r1";
        info.userId = "alice";
        switch (c.rng.below(7)) {
          case 0: r->createUserRecord(callId, info); break;
          case 1: r->stopRecord(callId, "R1"); break;
          case 2: r->getRecordInfo(callId, "R1"); break;
          case 3: r->findRecordInfos(callId, 0, 10, ""); break;
          case 4: r->deleteRecord(callId, "R1"); break;
          case 5: r->setListener(c.rng.chance(30) ? nullptr : &recordCalls_); break;
          default: r->getPublishedVideos(callId, "r1"); break;
        }
      });
    });
    s.add("outgoing get", weight * 2, [this](Ctx&) {
      onEngine([this](IZMTEngine* e) { outgoing_.fill([&] { return outgoingOf(e); }); });
    });
    s.addOpener("outgoing release", weight, weight,
                [this](Ctx&) { outgoing_.end([](IZMTOutgoing*) { IZMTOutgoing::release(); }); });
    s.add("outgoing call", weight * 2, [this](Ctx& c) {
      outgoing_.use([&](IZMTOutgoing* o, uint64_t) {
        unsigned int callId = 0;
        switch (c.rng.below(4)) {
          case 0: o->createOutgoingUser(callId, "r1", User("gw1", "Gateway"), "sip:gw1@127.0.0.1", "", "", ""); break;
          case 1: o->destoryOutgoingUser(callId, "r1", "gw1", ""); break;
          case 2: o->setListener(c.rng.chance(30) ? nullptr : &outgoingCalls_); break;
          default: o->getOutgoingUsers(callId, "r1"); break;
        }
      });
    });
  }

  // The schedule, then the checks every kind makes.
  void runSchedule() {
    const int refusedBefore = rtcbase::RefusedRenderWaits();
    s_.start();
    s_.runApp(3, kScheduleMs, 300, pumpMain);
    s_.stop();
    ASSERT_TRUE(quiesce());
    std::fprintf(stderr, "stress %s: %d calls, %d bursts in callbacks; frames: preview %d, mix %d, easy mix %d\n",
                 s_.kind(), s_.performed(), s_.bursts(), previewRender_.frames(), mixRender_.frames(),
                 easyMixRender_.frames());
    s_.printCounts();
    EXPECT_EQ(refusedBefore, rtcbase::RefusedRenderWaits()) << "a call made inside a render call reached a wait";
  }

  // From the application's thread: the engine uninitialised and working
  // again (onInitResult(0)), with nothing else held.
  IZMTEngine* freshEngine() {
    if (!engine_.get()) engine_.fill([] { return IZMTEngine::Instance(); });
    IZMTEngine* e = engine_.get();
    EXPECT_NE(nullptr, e) << "no engine after the schedule";
    if (!e) return nullptr;
    EXPECT_EQ(0, s_.watched("final uninit", [&] { return e->uninit(); }));
    forgetAll();
    EXPECT_FALSE(e->isWorking());
    const int before = engineCalls_.inits.load();
    EXPECT_EQ(0, s_.watched("final init", [&] { return initEngine(e); }));
    EXPECT_TRUE(pumpUntil([&] { return engineCalls_.inits.load() > before; }, zmttest::kOutlastRequestMs))
        << "the final init was not answered";
    EXPECT_EQ(0, engineCalls_.lastInit.load());
    return e;
  }

  Schedule s_;
  mediatest::DeviceEnv env_;
  EngineCalls engineCalls_;
  RoomCalls roomCalls_;
  EasyCalls easyCalls_;
  LiveCalls liveCalls_;
  RecordCalls recordCalls_;
  OutgoingCalls outgoingCalls_;
  StressRender previewRender_, mixRender_, easyMixRender_;
  std::unique_ptr<RoomHarness> h_;
  std::unique_ptr<zmttest::ClockPacer> pacer_;
  Witness talker_;
  Held<IZMTEngine> engine_;
  Held<IRoom> room_;
  Held<IEasyRoom> easy_;
  Held<IZMTLive> live_;
  Held<IZMTRecord> record_;
  Held<IZMTOutgoing> outgoing_;
};

class EngineStress : public EngineWorld {
 public:
  explicit EngineStress(uint64_t seed) : EngineWorld("engine", seed) { addServiceActions(1); }

  void run() {
    ASSERT_NO_FATAL_FAILURE(setUpRooms());
    ASSERT_NO_FATAL_FAILURE(runSchedule());
    IZMTEngine* e = freshEngine();
    ASSERT_NE(nullptr, e);
    ASSERT_FALSE(::testing::Test::HasFailure());
    unsigned int callId = 0;
    ASSERT_EQ(0, s_.watched("final request", [&] { return e->getRoomByRoomId(callId, "r1"); }));
    EXPECT_TRUE(pumpUntil([&] { return engineCalls_.lastRoomInfo.load() == callId; }, zmttest::kOutlastRequestMs))
        << "the final request was not answered";
    ASSERT_TRUE(room_.fill([this] { return obtainRoom(); }));
    IRoom* room = room_.get();
    ASSERT_NE(nullptr, room);
    ASSERT_EQ(0, s_.watched("final join", [&] { return room->join(User("alice", "name-alice"), "", nullptr); }));
    ASSERT_TRUE(pumpUntil([&] { return room->isWorking(); }, zmttest::kOutlastJoinMs)) << "the final join did not end joined";
    ASSERT_EQ(0, s_.watched("final publish", [&] { return IMVideo::getVideo(room)->publishLocalCamera(); }));
    EXPECT_TRUE(pumpUntil([&] { return IMVideo::getVideo(room)->isCameraPublished("alice_cam0"); }, 10000))
        << "the final publication never came";
    EXPECT_EQ(0, s_.watched("final leave", [&] { return room->leave(0); }));
    EXPECT_EQ(0, s_.watched("final uninit again", [&] { return e->uninit(); }));
    forgetAll();
  }
};

class CloudStress : public EngineWorld {
 public:
  explicit CloudStress(uint64_t seed) : EngineWorld("cloud services", seed) { addServiceActions(6); }

  void run() {
    ASSERT_NO_FATAL_FAILURE(setUpRooms());
    ASSERT_NO_FATAL_FAILURE(runSchedule());
    IZMTEngine* e = freshEngine();
    ASSERT_NE(nullptr, e);
    ASSERT_FALSE(::testing::Test::HasFailure());
    // Each service obtained, asked and released from the application's
    // thread, then once more after the engine's uninit and init.
    for (int round = 0; round < 2; ++round) {
      ASSERT_NO_FATAL_FAILURE(askEach(e));
      if (round == 0) {
        e = freshEngine();
        ASSERT_NE(nullptr, e);
      }
    }
    EXPECT_EQ(0, s_.watched("final uninit again", [&] { return e->uninit(); }));
    forgetAll();
  }

 private:
  void askEach(IZMTEngine* e) {
    IZMTLive* live = s_.watched("final getLive", [&] { return IZMTLive::getLive(e); });
    ASSERT_NE(nullptr, live);
    ASSERT_EQ(0, live->setListener(&liveCalls_));
    unsigned int liveId = 0;
    ASSERT_EQ(0, s_.watched("final live request", [&] { return live->findLiveInfos(liveId, 0, 10, ""); }));
    EXPECT_TRUE(pumpUntil([&] { return liveCalls_.answered(liveId); }, zmttest::kOutlastRequestMs));
    IZMTRecord* record = s_.watched("final getRecord", [&] { return IZMTRecord::getRecord(e); });
    ASSERT_NE(nullptr, record);
    ASSERT_EQ(0, record->setListener(&recordCalls_));
    unsigned int recordId = 0;
    ASSERT_EQ(0, s_.watched("final record request", [&] { return record->findRecordInfos(recordId, 0, 10, ""); }));
    EXPECT_TRUE(pumpUntil([&] { return recordCalls_.answered(recordId); }, zmttest::kOutlastRequestMs));
    IZMTOutgoing* outgoing = s_.watched("final getOutgoing", [&] { return IZMTOutgoing::getOutgoing(e); });
    ASSERT_NE(nullptr, outgoing);
    ASSERT_EQ(0, outgoing->setListener(&outgoingCalls_));
    unsigned int outgoingId = 0;
    ASSERT_EQ(0, s_.watched("final outgoing request", [&] { return outgoing->getOutgoingUsers(outgoingId, "r1"); }));
    EXPECT_TRUE(pumpUntil([&] { return outgoingCalls_.answered(outgoingId); }, zmttest::kOutlastRequestMs));
    s_.watched("final live release", [] { IZMTLive::release(); });
    s_.watched("final record release", [] { IZMTRecord::release(); });
    s_.watched("final outgoing release", [] { IZMTOutgoing::release(); });
  }
};

// Seeds 10-13 found, under load, a room or an easy room obtained after an
// init was made and before its turn ran (the engine still answered working),
// which that turn then freed under the application's join.
TEST(Stress, Engine) {
  for (uint64_t seed : zmttest::stressSeeds({10, 13, 11, 12})) {
    EngineStress(seed).run();
    if (HasFailure()) break;
  }
}

// Its listener calls bring the room back on the engine's road (onInitResult),
// where seed 4 met the same freed room under load.
TEST(Stress, CloudServices) {
  for (uint64_t seed : zmttest::stressSeeds({7, 4})) {
    CloudStress(seed).run();
    if (HasFailure()) break;
  }
}

}  // namespace
