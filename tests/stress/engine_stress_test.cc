// Random schedules of calls into the engine and into the cloud services
// (live, recording, outgoing users), made at once from the application's
// threads, from renders of the objects the engine frees (a room's camera
// preview and mixed picture, an easy room's mixed picture) and from every
// listener call (the engine's, its request callbacks', the room's, the easy
// room's and the services'). The engine's init, uninit and release, the
// services' release and the getters after them are among the calls.
//
// The engine's uninit and release are made while other threads, the
// application's among them, are inside calls of the objects they end (a
// call under way finishes first or answers 1015), and so
// are the releases of a room, an easy room and a service
// (zmttest::stressReleasesUnderCalls). A callback under way at such a
// release, the one that released the object included, goes on calling the
// released object (stress::BurstCalls). While the engine's uninit or
// release runs, a thread of its own (and the action of the same name)
// obtains the room, the easy room, an importer and the services beside it
// (EndWindow); the test's holds are closed meanwhile, so no obtain of theirs
// overlaps an end.
//
// Checks: every call returns within the bound; no call made inside a render
// call reached a cross-thread wait; every request that answered 0 with a
// call id, and every join of the room and the easy room that answered 0, is
// answered once, unless the header exempts it (its listener was set anew,
// or its object released or the engine uninitialised, meanwhile:
// OutcomeLedger), and a request's callback always; afterwards the application's thread
// uninitialises and initialises the engine, has a request answered, joins a
// room, publishes a camera, leaves and uninitialises (the engine's kind);
// obtains each service, has a request of each answered, releases them and
// uninitialises (the services' kind).
//
// Also checked: an object released inside a callback answers that
// callback's later calls 1015 (isWorking false, a room's modules' getters
// their values before any join); a room's publish, under an end too, never
// answers as if its own camera were unknown (1008, 1011); once an uninit or release
// made outside render calls has returned no room or easy room is listed and
// an importer obtained beside it answers its join 1015; no room obtained
// beside an end is handed out after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "iavimporter.h"
#include "ieasyroom.h"
#include "imvideo.h"
#include "izmtlive.h"
#include "izmtoutgoing.h"
#include "izmtrecord.h"
#include "mediatest.h"
#include "outcomeledger.h"
#include "releasedanswers.h"
#include "roomworld.h"
#include "livecast/avimporterimp.h"
#include "livecast/easyroommanager.h"
#include "room/roomimp.h"
#include "room/roommanager.h"
#include "witness.h"
#include "zmtbase/apprendercall.h"
#include "zmtbase/waithooks.h"

namespace engine_stress_test {

namespace {

using namespace stress;
using qorin::zmt::IAVImporter;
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
std::atomic<OutcomeLedger*> g_callbackLedger{nullptr};
void answeredToCallback(const char* what, unsigned int callId) {
  if (OutcomeLedger* ledger = g_callbackLedger.load()) ledger->heardId("callback", what, callId);
  if (Schedule* s = g_callbackSchedule.load()) s->callback(From::kListener, what, kListenerPercent);
}
void roomInfoAnswered(unsigned int callId, int, const RoomInfo&) { answeredToCallback("room lookup callback", callId); }
void scheduleAnswered(unsigned int callId, int, const std::string&) {
  answeredToCallback("room scheduling callback", callId);
}

class EngineCalls : public IZMTEngine::IListener {
 public:
  EngineCalls(Schedule& s, OutcomeLedger& ledger) : s_(s), ledger_(ledger) {}
  void onInitResult(int result) override {
    lastInit = result;
    ++inits;
    if (result == 0 && started) s_.habit("bring the objects back", "engine.onInitResult", started);
    on("engine.onInitResult");
  }
  void onUninitResult(int) override { on("engine.onUninitResult"); }
  void onRoomInfo(unsigned int callId, int, const RoomInfo&) override {
    lastRoomInfo = callId;
    answer("engine.onRoomInfo", callId);
  }
  void onRoomInfos(unsigned int id, int, const std::vector<RoomInfo>&) override { answer("engine.onRoomInfos", id); }
  void onScheduleRoom(unsigned int id, int, const std::string&) override { answer("engine.onScheduleRoom", id); }
  void onCancelRoom(unsigned int id, int, const std::string&) override { answer("engine.onCancelRoom", id); }
  void onGetUsersCount(unsigned int id, int, unsigned int, const std::string&) override {
    answer("engine.onGetUsersCount", id);
  }
  std::atomic<int> lastInit{-1};
  std::atomic<int> inits{0};
  std::atomic<unsigned int> lastRoomInfo{0};
  // What the application does once the engine works (set before the
  // schedule).
  std::function<void()> started;

 private:
  void on(const char* where) { s_.callback(From::kListener, where, kListenerPercent); }
  void answer(const char* where, unsigned int callId) {
    ledger_.heardId("engine", where, callId);
    on(where);
  }
  Schedule& s_;
  OutcomeLedger& ledger_;
};

class RoomCalls : public IRoom::IListener {
 public:
  RoomCalls(Schedule& s, OutcomeLedger& ledger) : s_(s), ledger_(ledger) {}
  void onJoinResult(int result) override {
    ledger_.heard("room", "onJoinResult");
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
  OutcomeLedger& ledger_;
};

class EasyCalls : public IEasyRoom::IListener {
 public:
  EasyCalls(Schedule& s, OutcomeLedger& ledger) : s_(s), ledger_(ledger) {}
  void onJoinResult(int result) override {
    ledger_.heard("easy", "onJoinResult");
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
  OutcomeLedger& ledger_;
};

// The services' listeners: every answer may act; the call ids answered.
class Answers {
 public:
  Answers(Schedule& s, OutcomeLedger& ledger, const char* road) : s_(s), ledger_(ledger), road_(road) {}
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
    ledger_.heardId(road_, where, callId);
    s_.callback(From::kListener, where, kListenerPercent);
  }

 private:
  Schedule& s_;
  OutcomeLedger& ledger_;
  const char* const road_;
  mutable std::mutex mutex_;
  std::vector<unsigned int> ids_;
};

class LiveCalls : public IZMTLive::IListener, public Answers {
 public:
  LiveCalls(Schedule& s, OutcomeLedger& ledger) : Answers(s, ledger, "live") {}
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
  RecordCalls(Schedule& s, OutcomeLedger& ledger) : Answers(s, ledger, "record") {}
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
  OutgoingCalls(Schedule& s, OutcomeLedger& ledger) : Answers(s, ledger, "outgoing") {}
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

// The engine's uninit and release as other threads see them, for the
// obtains made beside them (zmtcallbacks.h: an obtain made while the
// engine's uninit runs on another thread answers null, or an object that
// the uninit ends; nothing obtained meanwhile outlives it, nor is it handed
// out after the next init). One end at a time runs (the holds' close is the
// test's own lock); each opens a window of its own.
//
// A room obtained beside an end that still ran once the obtain had returned
// is kept referenced (taken with IRoom::obtain's own step,
// RoomManager::obtainRoom), so that no later room takes its address: a room
// handed out after that end is never one of them. An importer obtained so
// carries the caller's reference: its join answers 1015 once the end has
// returned, and the test gives the reference back.
class EndWindow {
 public:
  // Around the end's call; ended: it answered 0 (else what was kept of its
  // window goes unchecked).
  void open() {
    std::lock_guard<std::mutex> g(mutex_);
    ++serial_;
    open_ = true;
  }
  void close(bool ended) {
    std::lock_guard<std::mutex> g(mutex_);
    open_ = false;
    if (ended) return;
    for (auto it = rooms_.begin(); it != rooms_.end();) it = it->window == serial_ ? rooms_.erase(it) : it + 1;
    for (Importer& i : importers_)
      if (i.window == serial_) i.ended = false;
  }
  // The window under way (0: none).
  uint64_t current() const {
    std::lock_guard<std::mutex> g(mutex_);
    return open_ ? serial_ : 0;
  }

  // A room obtained in window: kept when that end still runs.
  void keepRoom(uint64_t window, rtcbase::scoped_refptr<rtcimp::RoomImp> room) {
    std::lock_guard<std::mutex> g(mutex_);
    if (!stillLocked(window)) return;
    for (const Room& r : rooms_)
      if (r.room == room) return;
    rooms_.push_back({window, std::move(room)});
  }
  // Whether room is one kept (from a window closed or not).
  bool kept(const IRoom* room) const {
    std::lock_guard<std::mutex> g(mutex_);
    for (const Room& r : rooms_)
      if (static_cast<const IRoom*>(r.room.get()) == room) return true;
    return false;
  }
  size_t roomsKept() const {
    std::lock_guard<std::mutex> g(mutex_);
    return rooms_.size();
  }
  // An importer obtained in window: kept when that end still runs (true),
  // else the caller gives its reference back at once.
  bool keepImporter(uint64_t window, IAVImporter* importer) {
    std::lock_guard<std::mutex> g(mutex_);
    if (!stillLocked(window)) return false;
    importers_.push_back({window, importer, true});
    ++importersKept_;
    return true;
  }
  // The importers kept so far, each with whether its end answered 0 (the
  // caller gives their references back).
  std::vector<std::pair<IAVImporter*, bool>> takeImporters() {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<std::pair<IAVImporter*, bool>> out;
    for (const Importer& i : importers_) out.push_back({i.importer, i.ended});
    importers_.clear();
    return out;
  }
  int importersKept() const { return importersKept_.load(); }
  // Lets go of the rooms (the schedule's threads stopped).
  void clear() {
    std::vector<Room> rooms;
    std::lock_guard<std::mutex> g(mutex_);
    rooms.swap(rooms_);
  }

 private:
  struct Room {
    uint64_t window;
    rtcbase::scoped_refptr<rtcimp::RoomImp> room;
  };
  struct Importer {
    uint64_t window;
    IAVImporter* importer;
    bool ended;
  };
  bool stillLocked(uint64_t window) const { return window != 0 && open_ && serial_ == window; }

  mutable std::mutex mutex_;
  uint64_t serial_ = 0;
  bool open_ = false;
  std::vector<Room> rooms_;
  std::vector<Importer> importers_;
  std::atomic<int> importersKept_{0};
};

// The engine with what it frees: a room and an easy room with renders, and
// the three services, each held by the test.
class EngineWorld {
 protected:
  EngineWorld(const char* kind, uint64_t seed)
      : s_(kind, seed),
        env_("camera:Front:front,color=#FF0000;mic:Mic:tone=440;speaker:Out"),
        engineCalls_(s_, outcomes_), roomCalls_(s_, outcomes_), easyCalls_(s_, outcomes_), liveCalls_(s_, outcomes_),
        recordCalls_(s_, outcomes_), outgoingCalls_(s_, outcomes_),
        previewRender_(s_, "room's camera preview", kRenderPercent),
        mixRender_(s_, "room's mixed picture", kRenderPercent),
        easyMixRender_(s_, "easy room's mixed picture", kRenderPercent) {
    g_callbackSchedule = &s_;
    g_callbackLedger = &outcomes_;
    h_ = std::make_unique<RoomHarness>();
    engine_.fill([this] { return h_->engine; });
    h_->engine = nullptr;  // the schedule's from now on
    // The harness initialised the engine with a listener of its own: until
    // the schedule's first init, uninit or release (letGoAll) the engine's
    // answers go there, and a request made meanwhile owes the test nothing.
    outcomes_.letGo("engine", /*listening=*/false);
    pacer_ = std::make_unique<zmttest::ClockPacer>(h_->clock());
    addActions();
    addHabits();
  }
  ~EngineWorld() {
    s_.stop();
    quiesce();
    for (const auto& [importer, ended] : window_.takeImporters()) importer->release();
    window_.clear();
    if (IZMTEngine* e = engine_.get()) e->release();
    forgetAll();
    engine_.forget();
    pacer_.reset();
    h_.reset();
    g_callbackSchedule = nullptr;
    g_callbackLedger = nullptr;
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
    outcomes_.letGo("room");
    IRoom* room = IRoom::obtain("r1", "alice");
    checks_.expect(!room || !window_.kept(room), "a room obtained beside the engine's end was handed out after it");
    if (room) room->setListener(&roomCalls_);
    return room;
  }
  IEasyRoom* obtainEasy() {
    outcomes_.letGo("easy");
    IEasyRoom* room = IEasyRoom::obtain("r2");
    if (room) room->setListener(&easyCalls_);
    return room;
  }
  template <class F>
  void onEngine(F&& f) {
    engine_.use([&](IZMTEngine* e, uint64_t) { f(e); });
  }
  // Inside a burst: on the object it kept, released or not (BurstCalls).
  template <class F>
  void onRoom(F&& f) {
    roomUse_([&](IRoom* r, uint64_t) { f(r); });
  }
  template <class F>
  void onEasy(F&& f) {
    easyUse_([&](IEasyRoom* r, uint64_t) { f(r); });
  }
  // A release of hold (made as the schedule makes them,
  // stressReleasesUnderCalls) that lets go of road's listener: inside a
  // callback the object the burst kept is called again once released
  // (its answers checked).
  template <class T, class F>
  void releaseOf(Held<T>& hold, BurstCalls<T>& calls, const char* road, F&& releaseFn) {
    const auto kept = calls.kept();
    if (!hold.release([&](T* object) {
          outcomes_.letGo(road);
          releaseFn(object);
        }))
      return;
    // A call under way beside the release may have answered 0 before it was
    // decided: exempt as well.
    outcomes_.letGo(road);
    if (hold.wasReleased(kept)) checkReleasedObject(kept.object);
  }
  void checkReleasedObject(IRoom* r) { checkReleased(checks_, r, "r1", "alice", "alice_cam0"); }
  template <class T>
  void checkReleasedObject(T* object) {
    checkReleased(checks_, object);
  }

  // What the application does in its listener calls whatever else the
  // schedule draws: once the engine works it obtains and joins its room and
  // its easy room and takes the services; once joined it shows the
  // pictures.
  void addHabits() {
    engineCalls_.started = [this] {
      room_.fill([this] { return obtainRoom(); });
      onRoom([this](IRoom* r) { joinRoom(r); });
      easy_.fill([this] { return obtainEasy(); });
      onEasy([this](IEasyRoom* r) { joinEasy(r); });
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
  // A join of road's room: owes onJoinResult when it answers 0.
  template <class F>
  int joinOf(const char* road, F&& f) {
    const uint64_t token = outcomes_.begin(road);
    const int rv = std::forward<F>(f)();
    if (rv == 0) outcomes_.owed(road, token, "onJoinResult");
    return rv;
  }
  int joinRoom(IRoom* r) {
    return joinOf("room", [r] { return r->join(User("alice", "name-alice"), "", nullptr); });
  }
  int joinEasy(IEasyRoom* r) {
    return joinOf("easy", [r] { return r->join(User("me", "name-me"), nullptr); });
  }
  // Before a step that ends the engine's objects (its uninit, init and
  // release): every listener is let go of.
  void letGoAll() {
    for (const char* road : {"engine", "live", "record", "outgoing", "room", "easy"}) outcomes_.letGo(road);
  }

  IZMTLive* liveOf(IZMTEngine* e) {
    outcomes_.letGo("live");
    IZMTLive* live = IZMTLive::getLive(e);
    if (live) live->setListener(&liveCalls_);
    return live;
  }
  IZMTRecord* recordOf(IZMTEngine* e) {
    outcomes_.letGo("record");
    IZMTRecord* record = IZMTRecord::getRecord(e);
    if (record) record->setListener(&recordCalls_);
    return record;
  }
  IZMTOutgoing* outgoingOf(IZMTEngine* e) {
    outcomes_.letGo("outgoing");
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
    ASSERT_EQ(0, joinRoom(room_.get()));
    ASSERT_TRUE(pumpUntil([&] { return room_.get()->isWorking(); }, zmttest::kOutlastJoinMs)) << "alice never joined";
    IMVideo::getVideo(room_.get())->previewLocalCamera("alice_cam0", &previewRender_);
    IMVideo::getVideo(room_.get())->setMixerDataListener(&mixRender_);
    ASSERT_TRUE(easy_.fill([this] { return obtainEasy(); }));
    ASSERT_NE(nullptr, easy_.get());
    ASSERT_EQ(0, joinEasy(easy_.get()));
    ASSERT_TRUE(pumpUntil([&] { return easy_.get()->isWorking(); }, zmttest::kOutlastJoinMs)) << "me never joined";
    easy_.get()->getVideoMixer()->setMixerTypeaSize(0, 640, 360);
    easy_.get()->setVideoMixerDataListener(&easyMixRender_);
    pumpUntil([&] { return previewRender_.frames() > 0 && mixRender_.frames() > 0; }, 5000);
  }

  // The engine's uninit (release, and an init, which on a working engine
  // uninitialises it first): the objects it frees are closed to the test's
  // calls first (the calls under way finish: zmtcallbacks.h), and dead once
  // it has returned (or once it was queued, from a render call: decided at
  // once, freed in its turn).
  //
  // An uninit or a release opens a window for the obtains beside it
  // (EndWindow); made outside render calls, nothing obtained before or
  // during it is listed once it has returned (an init's own turn makes the
  // engine work again: not checked). A call under way beside the end may
  // have answered 0 before the end was decided: every listener is let go of
  // after the end as well.
  void uninitEngine(bool initAgain) {
    onEngine([&](IZMTEngine* e) {
      if (!zmttest::closeAllUnderCalls(room_, easy_, live_, record_, outgoing_)) return;
      letGoAll();
      if (initAgain) {
        initEngine(e);
      } else {
        openWindow();
        const int rv = e->uninit();
        window_.close(rv == 0);
        if (rv == 0 && !rtcimp::AppRenderCall::inside()) checkNothingOutlived("uninit");
      }
      letGoAll();
      forgetAll();
    });
  }
  void releaseEngine() {
    if (!zmttest::closeAllUnderCalls(room_, easy_, live_, record_, outgoing_)) return;
    // The engine is never freed: its calls under way finish, and answer 1015
    // from its release on.
    if (!engine_.endUnderCalls([this](IZMTEngine* e) {
          letGoAll();
          openWindow();
          e->release();
          window_.close(true);
        })) {
      room_.reopen();
      easy_.reopen();
      live_.reopen();
      record_.reopen();
      outgoing_.reopen();
      return;
    }
    if (!rtcimp::AppRenderCall::inside()) checkNothingOutlived("release");
    letGoAll();
    forgetAll();
  }
  // Opens the window of an end about to be made. An application thread
  // gives the thread that obtains a moment in it first: what it obtains
  // before the end is ended by it all the same.
  void openWindow() {
    window_.open();
    if (burstOnThisThread() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Once the engine's end has returned (outside render calls, no other end
  // or init possible: the holds are closed): no room or easy room listed,
  // and every importer obtained beside an end answers its join 1015.
  void checkNothingOutlived(const char* end) {
    checks_.expectEq(size_t{0}, rtcimp::RoomManager::instance()->roomCount(),
                     std::string("rooms listed once the engine's ") + end + " had returned");
    const std::shared_ptr<rtcimp::EasyRoomManager> easyRooms = rtcimp::EasyRoomManager::existingInstance();
    checks_.expectEq(size_t{0}, easyRooms ? easyRooms->size() : size_t{0},
                     std::string("easy rooms listed once the engine's ") + end + " had returned");
    giveBackImporters();
  }
  // The importers obtained beside an end: the ones its end ended (it
  // answered 0) have no room to join.
  void giveBackImporters() {
    for (const auto& [importer, ended] : window_.takeImporters()) {
      const int joined = importer->join(User("imp", "Importer"));
      if (ended) checks_.expectEq(1015, joined, "the join of an importer obtained beside the engine's end");
      importer->release();
    }
  }

  // Obtains beside the engine's end (EndWindow): an application thread
  // waits a little for one to come (a callback does not), then, while it
  // runs, obtains the room, the easy room, an importer or the services of
  // the ids the schedule uses.
  void obtainBesideEnd(Ctx& c) {
    if (c.from == From::kApp) {
      for (int i = 0; i < 40 && window_.current() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int n = 0; n < 20 && window_.current() != 0; ++n) obtainOnce(c.rng.below(4));
  }
  // One obtain of getter (0 the room, 1 the easy room, 2 an importer, 3 the
  // services). What it answered while an end ran once it had returned (the
  // obtain overlapped that end) is kept for the checks (EndWindow); an
  // importer obtained otherwise is given back at once.
  void obtainOnce(int getter) {
    if (window_.current() != 0) ++obtainsBesideEnds_;
    switch (getter) {
      case 0:
        // IRoom::obtain's own step, with a reference for the test.
        if (rtcbase::scoped_refptr<rtcimp::RoomImp> room = rtcimp::RoomManager::instance()->obtainRoom("r1", "alice"))
          window_.keepRoom(window_.current(), std::move(room));
        break;
      case 1:
        IEasyRoom::obtain("r2");
        break;
      case 2:
        if (IAVImporter* importer = IAVImporter::obtain("r4"))
          if (!window_.keepImporter(window_.current(), importer)) importer->release();
        break;
      default: {
        IZMTEngine* e = IZMTEngine::Instance();
        IZMTLive::getLive(e);
        IZMTRecord::getRecord(e);
        IZMTOutgoing::getOutgoing(e);
        break;
      }
    }
  }

  int initEngine(IZMTEngine* e) {
    return e->init(&engineCalls_, h().service.url(), RoomHarness::kAccessKey, RoomHarness::kSecretKey);
  }

  void addActions() {
    Schedule& s = s_;
    s.addOpener("engine uninit", 2, 4, [this](Ctx&) { uninitEngine(false); });
    s.addOpener("engine init", 4, 3, [this](Ctx&) { uninitEngine(true); });
    s.addOpener("engine release", 1, 1, [this](Ctx&) { releaseEngine(); });
    s.add("obtain beside the engine's end", 3, [this](Ctx& c) { obtainBesideEnd(c); });
    s.add("engine instance", 4, [this](Ctx&) { engine_.fill([] { return IZMTEngine::Instance(); }); });
    s.add("engine request", 6, [this](Ctx& c) {
      onEngine([&](IZMTEngine* e) {
        unsigned int callId = 0;
        RoomInfo info;
        info.roomName = "stress";
        info.duration = 60;
        auto asked = [&](const char* road, auto&& f) { outcomes_.request(road, callId, f); };
        switch (c.rng.below(7)) {
          case 0: asked("engine", [&] { return e->getRoomByRoomId(callId, "r1"); }); break;
          case 1: asked("callback", [&] { return e->getRoomByRoomId(callId, "r1", &roomInfoAnswered); }); break;
          case 2: asked("engine", [&] { return e->getRoomByAppRoomId(callId, "app-r1"); }); break;
          case 3: asked("callback", [&] { return e->scheduleRoom(callId, info, &scheduleAnswered); }); break;
          case 4: asked("engine", [&] { return e->cancelRoom(callId, "no-such-room"); }); break;
          case 5: asked("engine", [&] { return e->findRooms(callId, ""); }); break;
          default: asked("engine", [&] { return e->getUsersCount(callId, "r1"); }); break;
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
    s.addOpener("room join", 4, 2, [this](Ctx&) { onRoom([this](IRoom* r) { joinRoom(r); }); });
    s.addOpener("room leave", 3, 3, [this](Ctx&) { onRoom([](IRoom* r) { r->leave(0); }); });
    s.addOpener("room release", 1, 1,
                [this](Ctx&) { releaseOf(room_, roomUse_, "room", [](IRoom* r) { r->release(); }); });
    s.add("room media", 3, [this](Ctx& c) {
      onRoom([&](IRoom* r) {
        IMVideo* v = IMVideo::getVideo(r);
        switch (c.rng.below(5)) {
          case 0: v->previewLocalCamera("alice_cam0", &previewRender_); break;
          case 1: v->unpreviewLocalCamera(); break;
          case 2: {
            // The own camera is always known: under an end too the call
            // answers its own result or 1015, never as if it were unknown.
            const int rv = v->publishLocalCamera();
            checks_.expect(rv != 1008 && rv != 1011,
                           "publishLocalCamera answered " + std::to_string(rv) + " (from " + c.where + ")");
            break;
          }
          case 3: v->setMixerDataListener(c.rng.chance(70) ? &mixRender_ : nullptr); break;
          default: r->sendPublicData("x", 1); break;
        }
      });
    });
    s.add("easy obtain", 4, [this](Ctx&) { easy_.fill([this] { return obtainEasy(); }); });
    s.addOpener("easy join", 3, 2, [this](Ctx&) { onEasy([this](IEasyRoom* r) { joinEasy(r); }); });
    s.addOpener("easy leave", 3, 3, [this](Ctx&) { onEasy([](IEasyRoom* r) { r->leave(0); }); });
    s.addOpener("easy release", 1, 1,
                [this](Ctx&) { releaseOf(easy_, easyUse_, "easy", [](IEasyRoom* r) { r->release(); }); });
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
    s.addOpener("live release", weight, weight,
                [this](Ctx&) { releaseOf(live_, liveUse_, "live", [](IZMTLive*) { IZMTLive::release(); }); });
    s.add("live call", weight * 2, [this](Ctx& c) {
      liveUse_([&](IZMTLive* l, uint64_t gen) {
        unsigned int callId = 0;
        LiveInfo info;
        info.name = "stress";
        info.roomId = "r1";
        info.userId = "alice";
        auto asked = [&](auto&& f) { outcomes_.request("live", callId, f); };
        switch (c.rng.below(8)) {
          case 0: asked([&] { return l->createUserLive(callId, info); }); break;
          case 1: asked([&] { return l->stopLive(callId, "L1"); }); break;
          case 2: asked([&] { return l->getLiveInfo(callId, "L1"); }); break;
          case 3: asked([&] { return l->findLiveInfos(callId, 0, 10, ""); }); break;
          case 4: asked([&] { return l->deleteLive(callId, "L1"); }); break;
          case 5: asked([&] { return l->createLive(callId, info); }); break;
          case 6:
            // A released service's setListener changes nothing (1015).
            if (live_.released(gen)) break;
            if (c.rng.chance(30)) {
              outcomes_.letGo("live", false);
              l->setListener(nullptr);
            } else {
              outcomes_.letGo("live");
              l->setListener(&liveCalls_);
            }
            break;
          default: asked([&] { return l->getWorkingRooms(callId, 0, 10); }); break;
        }
      });
    });
    s.add("record get", weight * 2, [this](Ctx&) {
      onEngine([this](IZMTEngine* e) { record_.fill([&] { return recordOf(e); }); });
    });
    s.addOpener("record release", weight, weight,
                [this](Ctx&) { releaseOf(record_, recordUse_, "record", [](IZMTRecord*) { IZMTRecord::release(); }); });
    s.add("record call", weight * 2, [this](Ctx& c) {
      recordUse_([&](IZMTRecord* r, uint64_t gen) {
        unsigned int callId = 0;
        RecordInfo info;
        info.name = "stress";
        info.roomId = "r1";
        info.userId = "alice";
        auto asked = [&](auto&& f) { outcomes_.request("record", callId, f); };
        switch (c.rng.below(7)) {
          case 0: asked([&] { return r->createUserRecord(callId, info); }); break;
          case 1: asked([&] { return r->stopRecord(callId, "R1"); }); break;
          case 2: asked([&] { return r->getRecordInfo(callId, "R1"); }); break;
          case 3: asked([&] { return r->findRecordInfos(callId, 0, 10, ""); }); break;
          case 4: asked([&] { return r->deleteRecord(callId, "R1"); }); break;
          case 5:
            // A released service's setListener changes nothing (1015).
            if (record_.released(gen)) break;
            if (c.rng.chance(30)) {
              outcomes_.letGo("record", false);
              r->setListener(nullptr);
            } else {
              outcomes_.letGo("record");
              r->setListener(&recordCalls_);
            }
            break;
          default: asked([&] { return r->getPublishedVideos(callId, "r1"); }); break;
        }
      });
    });
    s.add("outgoing get", weight * 2, [this](Ctx&) {
      onEngine([this](IZMTEngine* e) { outgoing_.fill([&] { return outgoingOf(e); }); });
    });
    s.addOpener("outgoing release", weight, weight, [this](Ctx&) {
      releaseOf(outgoing_, outgoingUse_, "outgoing", [](IZMTOutgoing*) { IZMTOutgoing::release(); });
    });
    s.add("outgoing call", weight * 2, [this](Ctx& c) {
      outgoingUse_([&](IZMTOutgoing* o, uint64_t gen) {
        unsigned int callId = 0;
        auto asked = [&](auto&& f) { outcomes_.request("outgoing", callId, f); };
        switch (c.rng.below(4)) {
          case 0:
            asked([&] {
              return o->createOutgoingUser(callId, "r1", User("gw1", "Gateway"), "sip:gw1@127.0.0.1", "", "", "");
            });
            break;
          case 1: asked([&] { return o->destoryOutgoingUser(callId, "r1", "gw1", ""); }); break;
          case 2:
            // A released service's setListener changes nothing (1015).
            if (outgoing_.released(gen)) break;
            if (c.rng.chance(30)) {
              outcomes_.letGo("outgoing", false);
              o->setListener(nullptr);
            } else {
              outcomes_.letGo("outgoing");
              o->setListener(&outgoingCalls_);
            }
            break;
          default: asked([&] { return o->getOutgoingUsers(callId, "r1"); }); break;
        }
      });
    });
  }

  // The schedule, then the checks every kind makes.
  void runSchedule() {
    const int refusedBefore = rtcbase::RefusedRenderWaits();
    s_.start();
    // Beside the application's threads one that obtains whenever an end
    // of the engine runs (the action of the same name, drawn by the others,
    // seldom meets one).
    std::atomic<bool> stopObtaining{false};
    // It obtains the room all along (one under way when an end begins
    // meets that end's decision), and every kind of object while an end
    // runs.
    std::thread obtainer([this, &stopObtaining] {
      StressRandom rng(zmttest::mixSeed(s_.seed(), 2000));
      while (!stopObtaining.load()) {
        {
          zmttest::CallWatch::Call call(watch(), "obtain beside the engine's end", "the thread that obtains");
          obtainOnce(window_.current() == 0 ? 0 : rng.below(4));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng.between(50, 500)));
      }
    });
    s_.runApp(3, kScheduleMs, 300, pumpMain);
    stopObtaining = true;
    obtainer.join();
    s_.stop();
    ASSERT_TRUE(quiesce());
    std::fprintf(stderr, "stress %s: %d calls, %d bursts in callbacks; frames: preview %d, mix %d, easy mix %d\n",
                 s_.kind(), s_.performed(), s_.bursts(), previewRender_.frames(), mixRender_.frames(),
                 easyMixRender_.frames());
    s_.printCounts();
    giveBackImporters();
    std::fprintf(stderr, "stress %s: %d obtains beside the engine's ends (%zu rooms, %d importers kept); calls of "
                 "released objects from callbacks under way at their release: room %d, easy room %d, live %d, "
                 "record %d, outgoing %d; %d answers checked\n",
                 s_.kind(), obtainsBesideEnds_.load(), window_.roomsKept(), window_.importersKept(),
                 room_.releasedCalls(), easy_.releasedCalls(), live_.releasedCalls(), record_.releasedCalls(),
                 outgoing_.releasedCalls(), checks_.checked());
    EXPECT_EQ(refusedBefore, rtcbase::RefusedRenderWaits()) << "a call made inside a render call reached a wait";
    EXPECT_EQ("", checks_.wrong()) << "a released object, or an end's registries, answered wrong";
    // The answers still on their way arrive meanwhile.
    pumpUntil([&] { return outcomes_.check().empty(); }, zmttest::kOutlastRequestMs);
    std::fprintf(stderr, "stress %s: outcomes owed/heard: %s\n", s_.kind(), outcomes_.summary().c_str());
    EXPECT_EQ("", outcomes_.check()) << "a request that answered 0 was not answered once";
  }

  // From the application's thread: the engine uninitialised and working
  // again (onInitResult(0)), with nothing else held.
  IZMTEngine* freshEngine() {
    if (!engine_.get()) engine_.fill([] { return IZMTEngine::Instance(); });
    IZMTEngine* e = engine_.get();
    EXPECT_NE(nullptr, e) << "no engine after the schedule";
    if (!e) return nullptr;
    letGoAll();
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
  OutcomeLedger outcomes_;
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
  BurstCalls<IRoom> roomUse_{room_};
  BurstCalls<IEasyRoom> easyUse_{easy_};
  BurstCalls<IZMTLive> liveUse_{live_};
  BurstCalls<IZMTRecord> recordUse_{record_};
  BurstCalls<IZMTOutgoing> outgoingUse_{outgoing_};
  AnswerChecks checks_;
  EndWindow window_;
  std::atomic<int> obtainsBesideEnds_{0};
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
}  // namespace engine_stress_test
