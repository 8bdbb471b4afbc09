// Random schedules of calls into a room and its modules (video, audio,
// screen, chat, participant list), made at once from the application's
// threads, from every kind of render call (a subscribed camera, the own
// camera's preview, the own published screen and its preview, a subscribed
// screen, the mixed picture, the mixed sound) and from every listener of the
// room and its modules. alice is the room under test; bob, in the same room,
// publishes a camera and a screen for her and witnesses what reaches him.
// Her room's release comes while other threads, the application's among
// them, are inside its calls (zmttest::stressReleasesUnderCalls), and a
// callback under way at the
// release, the one that released it included, goes on calling the released
// room (stress::BurstCalls).
//
// Checks: every call returns within the bound (the call watch); no call
// made inside a render call reached a cross-thread wait; a chat message,
// room data, app data or user data sent after a leave made on the same
// thread (no join started in between) never reaches bob; every call that
// answered 0 and owes an outcome (a module's publish, unpublish, subscribe
// and unsubscribe, the microphone's open and close, a join and a reJoin)
// is answered once, also when a leave came first, counted for each stream
// or user a subscription names,
// unless the header exempts it (its listener was set anew, or the room
// released, meanwhile: OutcomeLedger); a room released inside a callback
// answers that callback's later calls 1015 (isWorking false, its modules'
// getters their values before any join); a publish never answers as if the
// own camera were unknown (1008, 1011); afterwards the application's thread
// joins, publishes a camera that bob sees, turns the camera and the
// microphone off and on at once (each ends on), leaves, uninitialises the
// engine, initialises it again and joins again.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaudio.h"
#include "imchat.h"
#include "imscreen.h"
#include "imusermanager.h"
#include "imvideo.h"
#include "initlistener.h"
#include "mediatest.h"
#include "outcomeledger.h"
#include "releasedanswers.h"
#include "roomworld.h"
#include "witness.h"
#include "xvfb/xvfb.h"
#include "zmtbase/waithooks.h"

namespace room_stress_test {

namespace {

using namespace stress;
using qorin::zmt::Camera;
using qorin::zmt::DeviceStatus;
using qorin::zmt::IMAudio;
using qorin::zmt::IMChat;
using qorin::zmt::IMScreen;
using qorin::zmt::IMUserManager;
using qorin::zmt::IMVideo;
using qorin::zmt::IRoom;
using qorin::zmt::Message;
using qorin::zmt::ScreenWindow;
using qorin::zmt::User;
using zmttest::RoomHarness;

constexpr int kListenerPercent = 20;
constexpr int kRenderPercent = 30;

// alice's listeners: every call may act.
class AliceRoom : public IRoom::IListener {
 public:
  AliceRoom(Schedule& s, OutcomeLedger& ledger) : s_(s), ledger_(ledger) {}
  void onJoinResult(int result) override {
    ledger_.heard("room", "onJoinResult");
    lastJoin = result;
    ++joins;
    if (result == 0 && joined) s_.habit("show the own views", "room.onJoinResult", joined);
    s_.callback(From::kListener, "room.onJoinResult", kListenerPercent);
  }
  void onLeaveIndication(int, const std::string&) override {
    s_.callback(From::kListener, "room.onLeaveIndication", kListenerPercent);
  }
  void onPublicData(const char*, uint32_t, const std::string&) override {
    s_.callback(From::kListener, "room.onPublicData", kListenerPercent);
  }
  void onPrivateData(const char*, uint32_t, const std::string&) override {
    s_.callback(From::kListener, "room.onPrivateData", kListenerPercent);
  }
  void onAppDataNotify(const std::string&, const std::string&) override {
    s_.callback(From::kListener, "room.onAppDataNotify", kListenerPercent);
  }
  void onRoomStatusNotify(qorin::zmt::RoomStatus) override {
    s_.callback(From::kListener, "room.onRoomStatusNotify", kListenerPercent);
  }
  void onConnectionStatus(qorin::zmt::ConnectionStatus) override {
    s_.callback(From::kListener, "room.onConnectionStatus", kListenerPercent);
  }
  std::atomic<int> lastJoin{-1};
  std::atomic<int> joins{0};
  // What the application does once joined (set before the schedule).
  std::function<void()> joined;

 private:
  Schedule& s_;
  OutcomeLedger& ledger_;
};

class AliceVideo : public IMVideo::IListener {
 public:
  AliceVideo(Schedule& s, OutcomeLedger& ledger) : s_(s), ledger_(ledger) {}
  void onCameraStatusNotify(DeviceStatus, const std::string&) override { on("video.onCameraStatusNotify"); }
  void onCameraDataNotify(int, const std::string&, const std::string&) override { on("video.onCameraDataNotify"); }
  void onPublishCameraNotify(const Camera& c) override {
    if (shown) s_.habit("show the camera announced", "video.onPublishCameraNotify", [&] { shown(c.id); });
    on("video.onPublishCameraNotify");
  }
  void onUnpublishCameraNotify(const Camera&) override { on("video.onUnpublishCameraNotify"); }
  void onSubscribeResult(int, const std::string& id) override {
    outcome("onSubscribeResult", "video.onSubscribeResult", id);
  }
  void onUnsubscribeResult(int, const std::string& id) override {
    outcome("onUnsubscribeResult", "video.onUnsubscribeResult", id);
  }
  void onPublishLocalResult(int result, const std::string&) override {
    if (result == 0) ++published;
    ++publishOutcomes;
    outcome("onPublishLocalResult", "video.onPublishLocalResult");
  }
  void onUnpublishLocalResult(int, const std::string&) override {
    ++unpublishes;
    outcome("onUnpublishLocalResult", "video.onUnpublishLocalResult");
  }
  std::atomic<int> published{0};
  // Every publish's outcome, whatever its result.
  std::atomic<int> publishOutcomes{0};
  std::atomic<int> unpublishes{0};
  // What the application does with a camera announced to it.
  std::function<void(const std::string&)> shown;

 private:
  void on(const char* where) { s_.callback(From::kListener, where, kListenerPercent); }
  void outcome(const char* what, const char* where, const std::string& id = "") {
    ledger_.heard("video", what, id);
    on(where);
  }
  Schedule& s_;
  OutcomeLedger& ledger_;
};

class AliceAudio : public IMAudio::IListener {
 public:
  AliceAudio(Schedule& s, OutcomeLedger& ledger) : s_(s), ledger_(ledger) {}
  void onMicrophoneStatusNotify(DeviceStatus, const std::string&) override { on("audio.onMicrophoneStatusNotify"); }
  void onAudioLevelMonitorNotify(const qorin::zmt::AudioInfo&) override { on("audio.onAudioLevelMonitorNotify"); }
  void onOpenMicrophoneResult(int) override {
    ++opens;
    outcome("onOpenMicrophoneResult", "audio.onOpenMicrophoneResult");
  }
  void onCloseMicrophoneResult(int) override {
    ++closes;
    outcome("onCloseMicrophoneResult", "audio.onCloseMicrophoneResult");
  }
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
  void onSubscribeResult(int, const std::string& id) override {
    outcome("onSubscribeResult", "audio.onSubscribeResult", id);
  }
  void onUnsubscribeResult(int, const std::string& id) override {
    outcome("onUnsubscribeResult", "audio.onUnsubscribeResult", id);
  }

 private:
  void on(const char* where) { s_.callback(From::kListener, where, kListenerPercent); }
  void outcome(const char* what, const char* where, const std::string& id = "") {
    ledger_.heard("audio", what, id);
    on(where);
  }
  Schedule& s_;
  OutcomeLedger& ledger_;
};

class AliceScreen : public IMScreen::IListener {
 public:
  AliceScreen(Schedule& s, OutcomeLedger& ledger) : s_(s), ledger_(ledger) {}
  void onScreenStatusNotify(DeviceStatus, const std::string&) override { on("screen.onScreenStatusNotify"); }
  void onScreenDataNotify(int, const std::string&, const std::string&) override { on("screen.onScreenDataNotify"); }
  void onPublishScreenNotify(const ScreenWindow& w) override {
    if (shown) s_.habit("show the screen announced", "screen.onPublishScreenNotify", [&] { shown(w.id); });
    on("screen.onPublishScreenNotify");
  }
  void onUnpublishScreenNotify(const ScreenWindow&) override { on("screen.onUnpublishScreenNotify"); }
  void onSubscribeResult(int, const std::string& id) override {
    outcome("onSubscribeResult", "screen.onSubscribeResult", id);
  }
  void onUnsubscribeResult(int, const std::string& id) override {
    outcome("onUnsubscribeResult", "screen.onUnsubscribeResult", id);
  }
  void onPublishScreenResult(int, const std::string&) override {
    outcome("onPublishScreenResult", "screen.onPublishScreenResult");
  }
  void onUnpublishScreenResult(int, const std::string&) override {
    outcome("onUnpublishScreenResult", "screen.onUnpublishScreenResult");
  }
  // What the application does with a screen announced to it.
  std::function<void(const std::string&)> shown;

 private:
  void on(const char* where) { s_.callback(From::kListener, where, kListenerPercent); }
  void outcome(const char* what, const char* where, const std::string& id = "") {
    ledger_.heard("screen", what, id);
    on(where);
  }
  Schedule& s_;
  OutcomeLedger& ledger_;
};

class AliceChat : public IMChat::IListener {
 public:
  explicit AliceChat(Schedule& s) : s_(s) {}
  void onPublicMessage(const Message&) override { s_.callback(From::kListener, "chat.onPublicMessage", kListenerPercent); }
  void onPrivateMessage(const Message&) override {
    s_.callback(From::kListener, "chat.onPrivateMessage", kListenerPercent);
  }

 private:
  Schedule& s_;
};

class AliceUsers : public IMUserManager::IListener {
 public:
  explicit AliceUsers(Schedule& s) : s_(s) {}
  void onUserJoinNotify(const User&) override { on("users.onUserJoinNotify"); }
  void onUserLeaveNotify(const User&) override { on("users.onUserLeaveNotify"); }
  void onUserUpdateNotify(const User&) override { on("users.onUserUpdateNotify"); }
  void onUserStatusNotify(qorin::zmt::UserStatus, const std::string&) override { on("users.onUserStatusNotify"); }
  void onUserDataNotify(const std::string&, const std::string&) override { on("users.onUserDataNotify"); }

 private:
  void on(const char* where) { s_.callback(From::kListener, where, kListenerPercent); }
  Schedule& s_;
};

// One schedule's world: the deployment, bob and alice, and the schedule.
// bob is zmt_bot in a process of its own: he shares a window of the test's
// X server, publishes a camera, and stays.
class RoomStress {
 public:
  explicit RoomStress(uint64_t seed)
      : s_("room", seed),
        env_("camera:Front:front,color=#FF0000;camera:Back:back,color=#0000FF;mic:Mic:tone=440;speaker:Out"),
        aliceRoom_(s_, outcomes_), aliceVideo_(s_, outcomes_), aliceAudio_(s_, outcomes_),
        aliceScreen_(s_, outcomes_), aliceChat_(s_), aliceUsers_(s_),
        cameraRender_(s_, "render of bob's camera", kRenderPercent),
        previewRender_(s_, "render of the camera preview", kRenderPercent),
        ownScreenRender_(s_, "render of the own screen", kRenderPercent),
        screenPreview_(s_, "render of the screen preview", kRenderPercent),
        bobScreenRender_(s_, "render of bob's screen", kRenderPercent),
        mixRender_(s_, "render of the mixed picture", 50),
        tap_(s_, "audio tap of the mixed sound", 2) {
    if (xvfb_.ok()) {
      root_ = std::make_unique<zmttest::SolidRoot>(xvfb_.display(), 0x406080);
      window_ = std::make_unique<zmttest::TestWindow>(xvfb_.display(), 40, 40, 320, 240, 0xC08020, "bob-window");
    }
    h_ = std::make_unique<RoomHarness>();
    pacer_ = std::make_unique<zmttest::ClockPacer>(h_->clock());
    addActions();
    addHabits();
  }
  ~RoomStress() {
    s_.stop();
    quiesce();
    // The engine ends while the clock still moves (its uninit finishes what
    // is queued); the harness's own end then finds nothing left.
    if (h_->engine) h_->engine->release();
    h_->engine = nullptr;
    alice_.forget();
    bob_.stop();
    pacer_.reset();
    h_.reset();
  }

  void run() {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    ASSERT_NO_FATAL_FAILURE(setUp());
    const int refusedBefore = rtcbase::RefusedRenderWaits();
    s_.start();
    s_.runApp(3, kScheduleMs, 100, pumpMain);
    s_.stop();
    ASSERT_TRUE(quiesce());
    std::fprintf(stderr, "stress room: %d calls, %d bursts in callbacks; frames: camera %d, preview %d, screen %d, "
                 "screen preview %d, bob's screen %d, mix %d; tap calls %d; %zu sends after a leave\n",
                 s_.performed(), s_.bursts(), cameraRender_.frames(), previewRender_.frames(),
                 ownScreenRender_.frames(), screenPreview_.frames(), bobScreenRender_.frames(), mixRender_.frames(),
                 tap_.calls(), order_.mustNotArrive().size());
    s_.printCounts();
    std::fprintf(stderr, "stress room: %d calls of a released room from callbacks under way at its release, %d "
                 "answers checked\n", alice_.releasedCalls(), checks_.checked());
    EXPECT_EQ(refusedBefore, rtcbase::RefusedRenderWaits()) << "a call made inside a render call reached a wait";
    EXPECT_EQ("", checks_.wrong())
        << "a released room answered a call from a callback under way at its release, or a publish answered wrong";
    // What is on its way reaches bob meanwhile.
    pumpFor(1500);
    const auto forbidden = order_.mustNotArrive();
    EXPECT_EQ("", arrivedOf(forbidden, bob_.got()))
        << "sent after a leave on the same thread (no join in between), and reached bob; " << forbidden.size()
        << " such sends in all";
    // The outcomes still on their way (a join's, a request the server still
    // answers) arrive meanwhile.
    pumpUntil([&] { return outcomes_.check().empty(); }, zmttest::kOutlastJoinMs);
    std::fprintf(stderr, "stress room: outcomes owed/heard: %s\n", outcomes_.summary().c_str());
    EXPECT_EQ("", outcomes_.check()) << "a call that answered 0 was not answered once";
    finalCycle();
  }

 private:
  RoomHarness& h() { return *h_; }

  // A call of road's listener that owes the outcome what (about id: the
  // stream or user it names, as its report carries it) when it answers 0.
  template <class F>
  int counted(const char* road, const char* what, F&& f, const std::string& id = "") {
    const uint64_t token = outcomes_.begin(road);
    const int rv = std::forward<F>(f)();
    if (rv == 0) outcomes_.owed(road, token, what, id);
    return rv;
  }
  int join(IRoom* r) {
    return counted("room", "onJoinResult", [&] { return r->join(User("alice", "name-alice"), "", nullptr); });
  }
  int publishCamera(IRoom* r) {
    const int rv =
        counted("video", "onPublishLocalResult", [&] { return IMVideo::getVideo(r)->publishLocalCamera(); });
    // The own camera is always known: under a release too the call answers
    // its own result or 1015, never as if it were unknown.
    checks_.expect(rv != 1008 && rv != 1011, "publishLocalCamera answered " + std::to_string(rv));
    return rv;
  }
  int subscribeCamera(IRoom* r, const std::string& id) {
    return counted("video", "onSubscribeResult", [&] { return IMVideo::getVideo(r)->subscribe(id); }, id);
  }
  int unsubscribeCamera(IRoom* r, const std::string& id) {
    return counted("video", "onUnsubscribeResult", [&] { return IMVideo::getVideo(r)->unsubscribe(id); }, id);
  }
  int publishScreen(IRoom* r) {
    return counted("screen", "onPublishScreenResult",
                   [&] { return IMScreen::getScreen(r)->publishScreen(aliceScreenWindow_); });
  }
  int subscribeScreen(IRoom* r, const std::string& id) {
    return counted("screen", "onSubscribeResult", [&] { return IMScreen::getScreen(r)->subscribe(id); }, id);
  }
  int unsubscribeScreen(IRoom* r, const std::string& id) {
    return counted("screen", "onUnsubscribeResult", [&] { return IMScreen::getScreen(r)->unsubscribe(id); }, id);
  }
  // Before a step that lets go of alice's listeners: a setListener, her
  // room's release, a room obtained (its listeners set).
  void letGo(const char* road, bool listening = true) { outcomes_.letGo(road, listening); }
  void letGoAll() {
    for (const char* road : {"room", "video", "audio", "screen"}) letGo(road);
  }

  IRoom* obtainAlice() {
    letGoAll();
    IRoom* room = IRoom::obtain("r1", "alice");
    if (!room) return nullptr;
    room->setListener(&aliceRoom_);
    IMVideo::getVideo(room)->setListener(&aliceVideo_);
    IMAudio::getAudio(room)->setListener(&aliceAudio_);
    IMScreen::getScreen(room)->setListener(&aliceScreen_);
    IMChat::getChat(room)->setListener(&aliceChat_);
    IMUserManager::getUserManager(room)->setListener(&aliceUsers_);
    return room;
  }

  // bob joined with a camera and a shared window; alice joined with
  // everything running that feeds a render or a tap, before the schedule
  // starts.
  void setUp() {
    ASSERT_TRUE(bob_.start(h().service.url(), "r1", "bob", RoomHarness::kAccessKey, RoomHarness::kSecretKey,
                           "bob-window"));
    bob_.chatter(200);
    ASSERT_TRUE(alice_.fill([this] { return obtainAlice(); }));
    IRoom* a = alice_.get();
    ASSERT_NE(nullptr, a);
    ASSERT_TRUE(listed(a, "alice_scr0", &aliceScreenWindow_));
    ASSERT_EQ(0, join(a));
    ASSERT_TRUE(pumpUntil([&] { return aliceRoom_.joins.load() > 0; }, zmttest::kOutlastJoinMs)) << "alice's join was not answered";
    ASSERT_EQ(0, aliceRoom_.lastJoin.load());
    IMVideo* video = IMVideo::getVideo(a);
    video->previewLocalCamera("alice_cam0", &previewRender_);
    publishCamera(a);
    video->setMixerDataListener(&mixRender_);
    IMScreen* screen = IMScreen::getScreen(a);
    publishScreen(a);
    screen->attachRender("alice_scr0", &ownScreenRender_);
    IMAudio* audio = IMAudio::getAudio(a);
    counted("audio", "onOpenMicrophoneResult", [&] { return audio->openMicrophone(); });
    counted("audio", "onSubscribeResult", [&] { return audio->subscribe("bob"); }, "bob");
    audio->setMixerDataListener(&tap_, 48000);
    // bob's camera and screen once alice knows them.
    pumpUntil([&] { return subscribeCamera(a, bob_.camera()) == 0; }, 5000);
    video->attachRender(bob_.camera(), &cameraRender_);
    pumpUntil([&] { return subscribeScreen(a, bob_.screen()) == 0; }, 5000);
    screen->attachRender(bob_.screen(), &bobScreenRender_);
    pumpUntil([&] { return mixRender_.frames() > 0 && previewRender_.frames() > 0; }, 5000);
  }

  static bool listed(IRoom* room, const std::string& id, ScreenWindow* out) {
    std::vector<ScreenWindow> all;
    IMScreen::getScreen(room)->getScreenWindows(all);
    for (const ScreenWindow& w : all)
      if (w.id == id) {
        *out = w;
        return true;
      }
    return false;
  }

  // Runs f(room, generation) when alice's room is there; inside a burst on
  // the room it kept, released or not (BurstCalls).
  template <class F>
  void onAlice(F&& f) {
    aliceCalls_(std::forward<F>(f));
  }

  std::string nextTag(char kind) { return std::string(1, kind) + std::to_string(++tags_); }

  // What alice's application does in its listener calls, whatever else the
  // schedule draws: once joined it shows its camera's preview and the mixed
  // picture and sound, shares its screen and shows it, and it shows bob's
  // camera and screen as they are announced. (The screen's own render gets
  // no pictures while it is previewed: the previews come from the
  // schedule's draws.)
  void addHabits() {
    aliceRoom_.joined = [this] {
      onAlice([this](IRoom* r, uint64_t) {
        IMVideo::getVideo(r)->previewLocalCamera("alice_cam0", &previewRender_);
        IMVideo::getVideo(r)->setMixerDataListener(&mixRender_);
        IMAudio::getAudio(r)->setMixerDataListener(&tap_, 48000);
        publishScreen(r);
        IMScreen::getScreen(r)->attachRender("alice_scr0", &ownScreenRender_);
      });
    };
    aliceVideo_.shown = [this](const std::string& id) {
      if (id.rfind("bob_", 0) != 0) return;
      onAlice([&](IRoom* r, uint64_t) {
        subscribeCamera(r, id);
        IMVideo::getVideo(r)->attachRender(id, &cameraRender_);
      });
    };
    aliceScreen_.shown = [this](const std::string& id) {
      if (id.rfind("bob_", 0) != 0) return;
      onAlice([&](IRoom* r, uint64_t) {
        subscribeScreen(r, id);
        IMScreen::getScreen(r)->attachRender(id, &bobScreenRender_);
      });
    };
  }

  void addActions() {
    Schedule& s = s_;
    // ------------------------------------------------ the room's own calls
    s.addOpener("leave", 1, 6, [this](Ctx&) {
      onAlice([this](IRoom* r, uint64_t gen) {
        const uint64_t token = order_.beforeLeave();
        order_.left(token, gen, r->leave(0));
      });
    });
    s.addOpener("release", 1, 1, [this](Ctx&) {
      const uint64_t gen = alice_.generation();
      // Inside a callback what the burst kept: called again once released.
      const auto kept = aliceCalls_.kept();
      const bool released = alice_.release([&](IRoom* r) {
        const uint64_t token = order_.beforeLeave();
        letGoAll();
        r->release();
        order_.left(token, gen, 0);
      });
      if (!released) return;
      // A call under way beside the release may have answered 0 before it
      // was decided: exempt as well.
      letGoAll();
      if (alice_.wasReleased(kept)) checkReleased(checks_, kept.object, "r1", "alice", "alice_cam0");
    });
    s.add("obtain", 6, [this](Ctx&) { alice_.fill([this] { return obtainAlice(); }); });
    s.addOpener("join", 4, 3, [this](Ctx&) {
      onAlice([this](IRoom* r, uint64_t) {
        order_.joinStarted();
        join(r);
        order_.joinEnded();
      });
    });
    s.addOpener("reJoin", 1, 1, [this](Ctx&) {
      onAlice([this](IRoom* r, uint64_t) {
        order_.joinStarted();
        counted("room", "onJoinResult", [&] { return r->reJoin(); });
        order_.joinEnded();
      });
    });
    s.add("reConnect", 1, [this](Ctx&) { onAlice([](IRoom* r, uint64_t) { r->reConnect(); }); });
    s.add("sendPublicData", 4, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t gen) {
        const std::string tag = nextTag('p');
        if (r->sendPublicData(tag.data(), static_cast<uint32_t>(tag.size())) == 0) order_.sent(tag, gen, c.where);
      });
    });
    s.add("sendPrivateData", 2, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t gen) {
        const std::string tag = nextTag('q');
        if (r->sendPrivateData(tag.data(), static_cast<uint32_t>(tag.size()), "bob") == 0) order_.sent(tag, gen, c.where);
      });
    });
    s.add("updateAppData", 2, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t gen) {
        const std::string tag = nextTag('a');
        if (r->updateAppData("k", tag) == 0) order_.sent(tag, gen, c.where);
      });
    });
    s.add("kickoutUser", 1, [this](Ctx&) { onAlice([](IRoom* r, uint64_t) { r->kickoutUser(0, "nobody"); }); });
    s.add("room getters", 3, [this](Ctx&) {
      onAlice([this](IRoom* r, uint64_t) {
        callsInTurn([&] { r->isWorking(); }, [&] { r->getRoomId(); }, [&] { r->getRoomInfo(); },
                    [&] { r->getAppData("k"); }, [&] { r->getRoomStatus(); },
                    [&] { r->getOption(qorin::zmt::ro_max_rejoin); }, [&] { r->getRoomStats(); },
                    [&] { r->getMediaStats(bob_.camera()); }, [&] { r->toSelfDeviceId("cam0"); });
      });
    });
    s.add("room setListener", 1, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t gen) {
        // A released room's setListener changes nothing (1015).
        if (alice_.released(gen)) return;
        auto* listener = c.rng.chance(10) ? nullptr : &aliceRoom_;
        letGo("room", listener != nullptr);
        r->setListener(listener);
      });
    });
    // ------------------------------------------------ video
    s.add("video preview", 6, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t) { IMVideo::getVideo(r)->previewLocalCamera(c.rng.chance(80) ? "alice_cam0" : "alice_cam1", &previewRender_); });
    });
    s.add("video unpreview", 2, [this](Ctx&) { onAlice([](IRoom* r, uint64_t) { IMVideo::getVideo(r)->unpreviewLocalCamera(); }); });
    s.add("video publish", 8, [this](Ctx&) { onAlice([this](IRoom* r, uint64_t) { publishCamera(r); }); });
    s.add("video unpublish", 2, [this](Ctx&) {
      onAlice([this](IRoom* r, uint64_t) {
        counted("video", "onUnpublishLocalResult", [&] { return IMVideo::getVideo(r)->unpublishLocalCamera(); });
      });
    });
    s.add("video mute", 6, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t) {
        IMVideo* v = IMVideo::getVideo(r);
        c.rng.chance(50) ? v->muteLocalCamera("alice_cam0") : v->unmuteLocalCamera("alice_cam0");
      });
    });
    s.add("video switch", 1, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t) {
        c.rng.chance(50) ? IMVideo::getVideo(r)->switchLocalCamera("alice_cam0", "alice_cam1")
                         : IMVideo::getVideo(r)->switchLocalCamera("alice_cam1", "alice_cam0");
      });
    });
    s.add("video subscribe", 3, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t) {
        c.rng.chance(70) ? subscribeCamera(r, bob_.camera()) : unsubscribeCamera(r, bob_.camera());
      });
    });
    s.add("video attach", 3, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t) {
        IMVideo* v = IMVideo::getVideo(r);
        if (c.rng.chance(70)) {
          v->attachRender(bob_.camera(), &cameraRender_);
        } else if (c.rng.chance(50)) {
          v->detachRender(&cameraRender_);
        } else {
          v->detachRender(bob_.camera());
        }
      });
    });
    s.add("video show bob's camera", 4, [this](Ctx&) {
      onAlice([this](IRoom* r, uint64_t) {
        callsInTurn([&] { subscribeCamera(r, bob_.camera()); },
                    [&] { IMVideo::getVideo(r)->attachRender(bob_.camera(), &cameraRender_); });
      });
    });
    s.add("video mixer", 4, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t) {
        IMVideo* v = IMVideo::getVideo(r);
        switch (c.rng.below(5)) {
          case 0: v->setMixerDataListener(nullptr); break;
          case 1: v->setMixerMainVideo(c.rng.chance(50) ? std::string("alice_cam0") : bob_.camera()); break;
          case 2: v->addMixerOverlayVideo(bob_.camera(), 1, 0.6f, 0.6f, 0.3f, 0.3f); break;
          case 3: v->removeMixerOverlayVideo(bob_.camera()); break;
          default: v->setMixerDataListener(&mixRender_); break;
        }
      });
    });
    s.add("video getters", 2, [this](Ctx&) {
      onAlice([this](IRoom* r, uint64_t) {
        IMVideo* v = IMVideo::getVideo(r);
        std::vector<Camera> cameras;
        callsInTurn([&] { v->getPublishedCameras(cameras); }, [&] { v->getSubscribedCameras(cameras); },
                    [&] { v->isCameraPublished("alice_cam0"); }, [&] { v->isCameraSubscribed(bob_.camera()); },
                    [&] { v->isLocalCameraInPreview("alice_cam0"); },
                    [&] { v->getRealCaptureCapability("alice_cam0"); });
      });
    });
    s.add("video setListener", 1, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t gen) {
        // A released room's setListener changes nothing (1015).
        if (alice_.released(gen)) return;
        auto* listener = c.rng.chance(10) ? nullptr : &aliceVideo_;
        letGo("video", listener != nullptr);
        IMVideo::getVideo(r)->setListener(listener);
      });
    });
    // ------------------------------------------------ audio
    s.add("audio microphone", 3, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t) {
        IMAudio* a = IMAudio::getAudio(r);
        switch (c.rng.below(4)) {
          case 0: counted("audio", "onOpenMicrophoneResult", [&] { return a->openMicrophone(); }); break;
          case 1: counted("audio", "onCloseMicrophoneResult", [&] { return a->closeMicrophone(); }); break;
          case 2: a->muteMicrophone(); break;
          default: a->unmuteMicrophone(); break;
        }
      });
    });
    s.add("audio levels and subscription", 2, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t) {
        IMAudio* a = IMAudio::getAudio(r);
        switch (c.rng.below(4)) {
          case 0: a->monitorAudioLevel(); break;
          case 1: a->unmonitorAudioLevel(); break;
          case 2: counted("audio", "onSubscribeResult", [&] { return a->subscribe("bob"); }, "bob"); break;
          default: counted("audio", "onUnsubscribeResult", [&] { return a->unsubscribe("bob"); }, "bob"); break;
        }
      });
    });
    s.add("audio tap", 2, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t) {
        IMAudio::getAudio(r)->setMixerDataListener(c.rng.chance(60) ? &tap_ : nullptr, 48000);
      });
    });
    s.add("audio getters", 1, [this](Ctx&) {
      onAlice([](IRoom* r, uint64_t) {
        IMAudio* a = IMAudio::getAudio(r);
        callsInTurn([&] { a->getMicrophoneStatus(); }, [&] { a->ismuteMicrophone(); },
                    [&] { a->ismonitorAudioLevel(); }, [&] { a->getRemoteMicrophoneStatus("bob"); });
      });
    });
    s.add("audio setListener", 1, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t gen) {
        // A released room's setListener changes nothing (1015).
        if (alice_.released(gen)) return;
        auto* listener = c.rng.chance(10) ? nullptr : &aliceAudio_;
        letGo("audio", listener != nullptr);
        IMAudio::getAudio(r)->setListener(listener);
      });
    });
    // ------------------------------------------------ screen
    s.add("screen publish", 3, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t) {
        IMScreen* sc = IMScreen::getScreen(r);
        c.rng.chance(60) ? publishScreen(r)
                         : counted("screen", "onUnpublishScreenResult", [&] { return sc->unpublishScreen(); });
      });
    });
    s.add("screen preview", 2, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t) {
        IMScreen* sc = IMScreen::getScreen(r);
        c.rng.chance(60) ? sc->previewScreen(aliceScreenWindow_, &screenPreview_) : sc->unpreviewScreen();
      });
    });
    s.add("screen renders", 3, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t) {
        IMScreen* sc = IMScreen::getScreen(r);
        switch (c.rng.below(6)) {
          case 0: sc->attachRender("alice_scr0", &ownScreenRender_); break;
          case 1: sc->detachRender(&ownScreenRender_); break;
          case 2: subscribeScreen(r, bob_.screen()); break;
          case 3: unsubscribeScreen(r, bob_.screen()); break;
          case 4: sc->detachRender(bob_.screen()); break;
          default: sc->attachRender(bob_.screen(), &bobScreenRender_); break;
        }
      });
    });
    s.add("screen show bob's screen", 3, [this](Ctx&) {
      onAlice([this](IRoom* r, uint64_t) {
        callsInTurn([&] { subscribeScreen(r, bob_.screen()); },
                    [&] { IMScreen::getScreen(r)->attachRender(bob_.screen(), &bobScreenRender_); });
      });
    });
    s.add("screen getters", 1, [this](Ctx&) {
      onAlice([this](IRoom* r, uint64_t) {
        IMScreen* sc = IMScreen::getScreen(r);
        std::vector<ScreenWindow> all;
        callsInTurn([&] { sc->getPublishedScreens(all); }, [&] { sc->getSubscribedScreens(all); },
                    [&] { sc->isScreenSubscribed(bob_.screen()); });
      });
    });
    s.add("screen setListener", 1, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t gen) {
        // A released room's setListener changes nothing (1015).
        if (alice_.released(gen)) return;
        auto* listener = c.rng.chance(10) ? nullptr : &aliceScreen_;
        letGo("screen", listener != nullptr);
        IMScreen::getScreen(r)->setListener(listener);
      });
    });
    // ------------------------------------------------ chat and participants
    s.add("chat send", 6, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t gen) {
        const bool toAll = c.rng.chance(70);
        const std::string tag = nextTag(toAll ? 'c' : 'm');
        IMChat* chat = IMChat::getChat(r);
        if ((toAll ? chat->sendPublicMessage(tag) : chat->sendPrivateMessage(tag, "bob")) == 0) order_.sent(tag, gen, c.where);
      });
    });
    s.add("chat history", 1, [this](Ctx&) {
      onAlice([](IRoom* r, uint64_t) {
        std::vector<Message> messages;
        uint32_t count = 10;
        IMChat::getChat(r)->getPublicHistoryMessage(true, 0, count, messages);
      });
    });
    s.add("users update", 3, [this](Ctx& c) {
      onAlice([&](IRoom* r, uint64_t gen) {
        const std::string tag = nextTag('u');
        if (IMUserManager::getUserManager(r)->updateSelfUserData(tag) == 0) order_.sent(tag, gen, c.where);
      });
    });
    s.add("users getters", 1, [this](Ctx&) {
      onAlice([](IRoom* r, uint64_t) {
        IMUserManager* u = IMUserManager::getUserManager(r);
        std::vector<User> users;
        uint32_t count = 10;
        callsInTurn([&] { u->getParticipants(0, count, users); }, [&] { u->getParticipantsCount(); },
                    [&] { u->hasUser("bob"); }, [&] { u->getSelfUser(); },
                    [&] { u->updateSelfUserStatus(qorin::zmt::UserStatus(qorin::zmt::UserStatus::kHasCamera)); });
      });
    });
  }

  // From the application's thread, with nothing else running: leave what
  // the schedule left, join, publish a camera bob sees, leave, uninit;
  // init, join again, uninit.
  void finalCycle() {
    if (!alice_.get()) alice_.fill([this] { return obtainAlice(); });
    IRoom* a = alice_.get();
    ASSERT_NE(nullptr, a) << "no room after the schedule";
    obtainAlice();  // every listener set again
    EXPECT_EQ(0, s_.watched("final leave first", [&] { return a->leave(0); }));
    IMVideo* video = IMVideo::getVideo(a);
    // Each of the final calls waits for its own outcome: a late one would
    // pass for the outcome of a call after it (toggleTwice).
    const int unpublishesBefore = aliceVideo_.unpublishes.load();
    if (s_.watched("final unpublish", [&] { return video->unpublishLocalCamera(); }) == 0) {
      EXPECT_TRUE(pumpUntil([&] { return aliceVideo_.unpublishes.load() > unpublishesBefore; }, 10000))
          << "the final unpublish was never reported";
    }
    const int joinsBefore = aliceRoom_.joins.load();
    ASSERT_EQ(0, s_.watched("final join", [&] { return a->join(User("alice", "name-alice"), "", nullptr); }));
    ASSERT_TRUE(pumpUntil([&] { return aliceRoom_.joins.load() > joinsBefore; }, zmttest::kOutlastJoinMs))
        << "the final join was not answered";
    ASSERT_EQ(0, aliceRoom_.lastJoin.load());
    ASSERT_TRUE(pumpUntil([&] { return a->isWorking(); }, zmttest::kOutlastJoinMs)) << "the final join did not end joined";
    const int seenBefore = bob_.announced("alice_cam");
    const int publishOutcomesBefore = aliceVideo_.publishOutcomes.load();
    const int publishedBefore = aliceVideo_.published.load();
    ASSERT_EQ(0, s_.watched("final publish", [&] { return video->publishLocalCamera(); }));
    EXPECT_TRUE(pumpUntil([&] { return bob_.announced("alice_cam") > seenBefore; }, 10000))
        << "bob never heard of the camera published last";
    // Bob may hear of the camera before alice hears her publish's outcome.
    EXPECT_TRUE(pumpUntil([&] { return aliceVideo_.publishOutcomes.load() > publishOutcomesBefore; }, 10000))
        << "the final publish was never reported";
    EXPECT_EQ(publishedBefore + 1, aliceVideo_.published.load()) << "the final publish was reported failed";
    ASSERT_NO_FATAL_FAILURE(toggleTwice(a));
    EXPECT_EQ(0, s_.watched("final leave", [&] { return a->leave(0); }));
    EXPECT_FALSE(a->isWorking());
    EXPECT_EQ(0, s_.watched("final uninit", [&] { return h().engine->uninit(); }));
    EXPECT_FALSE(h().engine->isWorking());
    // The rooms went with the uninit.
    alice_.forget();
    zmttest::InitListener init;
    ASSERT_EQ(0, s_.watched("final init", [&] {
      return h().engine->init(&init, h().service.url(), RoomHarness::kAccessKey, RoomHarness::kSecretKey);
    }));
    ASSERT_TRUE(pumpUntil([&] { return init.result() >= 0; }, zmttest::kOutlastRequestMs));
    ASSERT_EQ(0, init.result());
    ASSERT_TRUE(alice_.fill([this] { return obtainAlice(); }));
    a = alice_.get();
    ASSERT_NE(nullptr, a);
    ASSERT_EQ(0, s_.watched("final join again", [&] { return a->join(User("alice", "name-alice"), "", nullptr); }));
    EXPECT_TRUE(pumpUntil([&] { return a->isWorking(); }, zmttest::kOutlastJoinMs)) << "the join after the init did not end joined";
    EXPECT_EQ(0, s_.watched("final uninit again", [&] { return h().engine->uninit(); }));
    alice_.forget();
  }

  // A user's double click on the camera's and on the microphone's button,
  // from the application's thread of a joined room with both published:
  // off and on at once, each answered 0 and reported once, in the order
  // made, ending on (the last call wins).
  void toggleTwice(IRoom* a) {
    IMVideo* video = IMVideo::getVideo(a);
    const int unpublishesBefore = aliceVideo_.unpublishes.load();
    const int publishedBefore = aliceVideo_.published.load();
    EXPECT_EQ(0, s_.watched("final camera off", [&] { return video->unpublishLocalCamera(); }));
    EXPECT_EQ(0, s_.watched("final camera on at once", [&] { return video->publishLocalCamera(); }))
        << "a publish made while the camera's publication was on its way out";
    EXPECT_TRUE(pumpUntil([&] { return aliceVideo_.unpublishes.load() > unpublishesBefore; }, 10000))
        << "the camera's unpublish was never reported";
    EXPECT_TRUE(pumpUntil([&] { return aliceVideo_.published.load() > publishedBefore; }, 10000))
        << "the camera's publish after its unpublish was never reported published";
    EXPECT_TRUE(video->isCameraPublished("alice_cam0")) << "the camera ended off after off and on";
    IMAudio* audio = IMAudio::getAudio(a);
    audio->unmuteMicrophone();
    if (audio->getMicrophoneStatus() != qorin::zmt::ds_published) {
      const int opensBefore = aliceAudio_.opens.load();
      ASSERT_EQ(0, s_.watched("final microphone on", [&] { return audio->openMicrophone(); }));
      ASSERT_TRUE(pumpUntil([&] { return aliceAudio_.opens.load() > opensBefore; }, 10000));
    }
    const int closesBefore = aliceAudio_.closes.load();
    const int opensBefore = aliceAudio_.opens.load();
    EXPECT_EQ(0, s_.watched("final microphone off", [&] { return audio->closeMicrophone(); }));
    EXPECT_EQ(0, s_.watched("final microphone on at once", [&] { return audio->openMicrophone(); }))
        << "an open made while the microphone's publication was on its way out";
    EXPECT_TRUE(pumpUntil([&] { return aliceAudio_.closes.load() > closesBefore; }, 10000))
        << "the microphone's close was never reported";
    EXPECT_TRUE(pumpUntil([&] { return aliceAudio_.opens.load() > opensBefore; }, 10000))
        << "the microphone's open after its close was never reported";
    pumpFor(300);
    EXPECT_EQ(qorin::zmt::ds_published, audio->getMicrophoneStatus()) << "the microphone ended off after off and on";
  }

  Schedule s_;
  OutcomeLedger outcomes_;
  mediatest::DeviceEnv env_;
  zmttest::Xvfb xvfb_;
  std::unique_ptr<zmttest::SolidRoot> root_;
  std::unique_ptr<zmttest::TestWindow> window_;
  // Listeners and renders outlive the harness (its end releases the engine).
  AliceRoom aliceRoom_;
  AliceVideo aliceVideo_;
  AliceAudio aliceAudio_;
  AliceScreen aliceScreen_;
  AliceChat aliceChat_;
  AliceUsers aliceUsers_;
  StressRender cameraRender_, previewRender_, ownScreenRender_, screenPreview_, bobScreenRender_, mixRender_;
  StressTap tap_;
  AfterLeave order_;
  std::atomic<int> tags_{0};
  std::unique_ptr<RoomHarness> h_;
  std::unique_ptr<zmttest::ClockPacer> pacer_;
  Witness bob_;
  zmttest::Held<IRoom> alice_;
  BurstCalls<IRoom> aliceCalls_{alice_};
  AnswerChecks checks_;
  ScreenWindow aliceScreenWindow_;
};

// Seed 10 under load (16 tests at once under AddressSanitizer) once saw chat
// messages and user data sent from render calls behind a leave queued there
// reach bob: calls kept for the join that leave ended were kept again by a
// join made after them, and went out in the room joined anew.
TEST(Stress, Room) {
  for (uint64_t seed : zmttest::stressSeeds({10, 11})) {
    RoomStress(seed).run();
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace room_stress_test
