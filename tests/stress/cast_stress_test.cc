// Random schedules of calls into the easy room and into the broadcaster,
// made at once from the application's threads, from their renders (the easy
// room's mixed picture, its camera preview, the render of another member's
// video, its mixed sound; the broadcaster's main render) and from their
// listener calls (the easy room's listener and join callback, the
// broadcaster's listener). "other", a member in the same room, publishes a
// camera and witnesses what reaches him. The easy room's and the
// broadcaster's releases come while other threads, the application's
// among them, are inside their calls (zmttest::stressReleasesUnderCalls),
// and a callback under way at the release, the one that released it
// included, goes on calling the released object (stress::BurstCalls).
//
// Checks: every call returns within the bound; no call made inside a render
// call reached a cross-thread wait; data the easy room sent after a leave
// made on the same thread (no join started in between) never reaches other;
// every join of the easy room and every microphone or camera call of it that
// answered 0 is answered once (onJoinResult or the join's callback,
// onOperationResult of its operation), and no call of the broadcaster that
// answered 0 is reported more than once, unless the header exempts it
// (OutcomeLedger); an easy room or a broadcaster released inside a callback
// answers that callback's later calls 1015 (isWorking false, its getters
// their values before any join; the broadcaster's status 0);
// afterwards the application's thread joins (inits), publishes (previews
// and pushes), leaves (uninits), uninitialises the engine, initialises it
// again and joins (inits) again.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ieasyroom.h"
#include "ilivecast.h"
#include "imvideo.h"
#include "initlistener.h"
#include "livecast/livecastimp.h"
#include "mediatest.h"
#include "outcomeledger.h"
#include "pipelinefakes.h"
#include "releasedanswers.h"
#include "roomworld.h"
#include "witness.h"
#include "zmtbase/waithooks.h"

namespace cast_stress_test {

namespace {

using namespace stress;
using qorin::zmt::IEasyRoom;
using qorin::zmt::ILivecast;
using qorin::zmt::IMLivecast;
using qorin::zmt::IMVideo;
using qorin::zmt::User;
using zmttest::RoomHarness;

constexpr int kListenerPercent = 35;
constexpr int kRenderPercent = 30;
constexpr const char* kCastId = "caster-1";
constexpr const char* kPushUrl = "rtmp://127.0.0.1:1935/live/stress";

// The schedule the easy room's join callbacks act in, and its ledger (a
// plain function pointer has no object).
std::atomic<Schedule*> g_joinCallbackSchedule{nullptr};
std::atomic<OutcomeLedger*> g_joinCallbackLedger{nullptr};
void joinAnswered(const std::string&, int) {
  if (OutcomeLedger* ledger = g_joinCallbackLedger.load()) ledger->heard("easy", "join outcome");
  if (Schedule* s = g_joinCallbackSchedule.load()) s->callback(From::kListener, "easy room join callback", kListenerPercent);
}

class EasyCalls : public IEasyRoom::IListener {
 public:
  EasyCalls(Schedule& s, OutcomeLedger& ledger) : s_(s), ledger_(ledger) {}
  void onJoinResult(int result) override {
    ledger_.heard("easy", "join outcome");
    lastJoin = result;
    ++joins;
    on("easy.onJoinResult");
  }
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
  void onOperationResult(int operation, int) override {
    ledger_.heard("easy", "onOperationResult", std::to_string(operation));
    on("easy.onOperationResult");
  }
  std::atomic<int> lastJoin{-1};
  std::atomic<int> joins{0};

 private:
  void on(const char* where) { s_.callback(From::kListener, where, kListenerPercent); }
  Schedule& s_;
  OutcomeLedger& ledger_;
};

class CastCalls : public IMLivecast::IListener {
 public:
  CastCalls(Schedule& s, OutcomeLedger& ledger) : s_(s), ledger_(ledger) {}
  void onLivecastStatus(qorin::zmt::LivecastStatus) override { on("broadcaster.onLivecastStatus"); }
  void onLivecastNotify(int, const std::string&) override { on("broadcaster.onLivecastNotify"); }
  void onPublishStats(int, int) override { on("broadcaster.onPublishStats"); }
  void onLivecastError(int, const std::string&) override {
    ledger_.heard("broadcaster", "onLivecastError");
    on("broadcaster.onLivecastError");
  }

 private:
  void on(const char* where) { s_.callback(From::kListener, where, kListenerPercent); }
  Schedule& s_;
  OutcomeLedger& ledger_;
};

// The easy-room world of both kinds: the deployment with this process's
// camera and microphone, the easy room "r1", and other in it with a camera:
// zmt_bot in a process of its own (an easy room takes the oldest room of
// its id in its process: an in-process member would be that room).
class CastWorld {
 protected:
  CastWorld(const char* kind, uint64_t seed)
      : s_(kind, seed),
        env_("camera:Own:color=#00FF00;mic:Own:tone=500;speaker:Out"),
        easyCalls_(s_, outcomes_),
        mixRender_(s_, "easy room's mixed picture", kRenderPercent),
        previewRender_(s_, "easy room's camera preview", kRenderPercent),
        otherRender_(s_, "easy room's render of other", kRenderPercent),
        easyTap_(s_, "easy room's mixed sound", 2) {
    g_joinCallbackSchedule = &s_;
    g_joinCallbackLedger = &outcomes_;
    // Operations 5 and 6 (subscriptions) come from the renders and the
    // mixer's placements as well, and 7 from any queued call: counted, not
    // checked.
    for (const char* operation : {"5", "6", "7"}) outcomes_.leaveUnchecked("easy", "onOperationResult", operation);
    // The microphone's and the camera's come for every call that answered
    // 0, and some without a call of the test (a publish that failed after
    // its camera went out takes it back, for one): checked for the calls,
    // not beyond them.
    for (const char* operation : {"1", "2", "3", "4"}) outcomes_.allowUncalled("easy", "onOperationResult", operation);
    h_ = std::make_unique<RoomHarness>();
    pacer_ = std::make_unique<zmttest::ClockPacer>(h_->clock());
  }
  ~CastWorld() {
    endEngine();
    pacer_.reset();
    h_.reset();
    g_joinCallbackSchedule = nullptr;
    g_joinCallbackLedger = nullptr;
  }

  // Ends what the schedule left (while the clock still moves: the engine's
  // release finishes what is queued) before the listeners and renders go.
  void endEngine() {
    s_.stop();
    quiesce();
    ILivecast::release();
    if (h_->engine) h_->engine->release();
    h_->engine = nullptr;
    easy_.forget();
    other_.stop();
  }

  RoomHarness& h() { return *h_; }

  // other joined, talking all along (the easy room's listener gets calls
  // at any moment).
  void setUpOther() {
    ASSERT_TRUE(other_.start(h().service.url(), "r1", "other", RoomHarness::kAccessKey, RoomHarness::kSecretKey));
    other_.chatter(50);
  }

  IEasyRoom* obtainEasy() {
    outcomes_.letGo("easy");
    IEasyRoom* room = IEasyRoom::obtain("r1");
    if (room) room->setListener(&easyCalls_);
    return room;
  }

  // A call of the easy room that owes onOperationResult(operation) when it
  // answers 0 (ieasyroom.h).
  template <class F>
  int operation(int op, F&& f) {
    const uint64_t token = outcomes_.begin("easy");
    const int rv = std::forward<F>(f)();
    if (rv == 0) outcomes_.owed("easy", token, "onOperationResult", std::to_string(op));
    return rv;
  }
  // A join of the easy room: owes onJoinResult, or its callback, when it
  // answers 0.
  int joinOnce(IEasyRoom* r, qorin::zmt::JoinResultCallback callback) {
    const uint64_t token = outcomes_.begin("easy");
    const int rv = r->join(User("me", "name-me"), callback);
    if (rv == 0) outcomes_.owed("easy", token, "join outcome");
    return rv;
  }

  // After the schedule, with nothing else running: every outcome owed
  // heard once (those still on their way arrive meanwhile).
  void checkOutcomes() {
    pumpUntil([&] { return outcomes_.check().empty(); }, zmttest::kOutlastJoinMs);
    std::fprintf(stderr, "stress %s: outcomes owed/heard: %s\n", s_.kind(), outcomes_.summary().c_str());
    EXPECT_EQ("", outcomes_.check()) << "a call that answered 0 was not answered once";
  }

  // The easy room joined as "me" with a layout and its renders set.
  void joinEasy() {
    ASSERT_TRUE(easy_.fill([this] { return obtainEasy(); }));
    IEasyRoom* room = easy_.get();
    ASSERT_NE(nullptr, room);
    const int before = easyCalls_.joins.load();
    ASSERT_EQ(0, joinOnce(room, nullptr));
    ASSERT_TRUE(pumpUntil([&] { return easyCalls_.joins.load() > before; }, zmttest::kOutlastJoinMs));
    ASSERT_EQ(0, easyCalls_.lastJoin.load());
    ASSERT_EQ(0, room->getVideoMixer()->setMixerTypeaSize(0, 640, 360));
    room->setVideoMixerDataListener(&mixRender_);
  }

  // Inside a burst: on the easy room it kept, released or not (BurstCalls).
  template <class F>
  void onEasy(F&& f) {
    easyUse_(std::forward<F>(f));
  }

  // The easy room's surface, for its own kind (every call) or beside the
  // broadcaster (calls that keep it joined).
  void addEasyActions(bool all) {
    Schedule& s = s_;
    if (all) {
      s.addOpener("easy leave", 3, 6, [this](Ctx&) {
        onEasy([this](IEasyRoom* r, uint64_t gen) {
          const uint64_t token = order_.beforeLeave();
          order_.left(token, gen, r->leave(0));
        });
      });
      s.addOpener("easy release", 2, 3, [this](Ctx&) {
        const uint64_t gen = easy_.generation();
        // Inside a callback what the burst kept: called again once released.
        const auto kept = easyUse_.kept();
        if (!easy_.release([&](IEasyRoom* r) {
              const uint64_t token = order_.beforeLeave();
              outcomes_.letGo("easy");
              r->release();
              order_.left(token, gen, 0);
            }))
          return;
        // A call under way beside the release may have answered 0 before it
        // was decided: exempt as well.
        outcomes_.letGo("easy");
        if (easy_.wasReleased(kept)) checkReleased(checks_, kept.object);
      });
      s.add("easy obtain", 6, [this](Ctx&) { easy_.fill([this] { return obtainEasy(); }); });
      s.addOpener("easy join", 6, 3, [this](Ctx& c) {
        onEasy([&](IEasyRoom* r, uint64_t) {
          order_.joinStarted();
          joinOnce(r, c.rng.chance(30) ? &joinAnswered : nullptr);
          order_.joinEnded();
        });
      });
      s.add("easy setListener", 1, [this](Ctx& c) {
        onEasy([&](IEasyRoom* r, uint64_t gen) {
          // A released easy room's setListener changes nothing (1015).
          if (easy_.released(gen)) return;
          auto* listener = c.rng.chance(25) ? nullptr : &easyCalls_;
          outcomes_.letGo("easy", listener != nullptr);
          r->setListener(listener);
        });
      });
      s.add("easy option", 1, [this](Ctx& c) {
        onEasy([&](IEasyRoom* r, uint64_t) { r->setOption(1000, c.rng.chance(50) ? "true" : "false"); });
      });
    }
    s.add("easy send", 5, [this](Ctx& c) {
      onEasy([&](IEasyRoom* r, uint64_t gen) {
        const bool toAll = c.rng.chance(70);
        const std::string tag = nextTag(toAll ? 'p' : 'q');
        const int rv = toAll ? r->sendPublicData(tag.data(), static_cast<uint32_t>(tag.size()))
                             : r->sendPrivateData(tag.data(), static_cast<uint32_t>(tag.size()), "other");
        if (rv == 0) order_.sent(tag, gen, c.where);
      });
    });
    s.add("easy kick", 1, [this](Ctx&) { onEasy([](IEasyRoom* r, uint64_t) { r->kickoutUser(0, "nobody"); }); });
    s.add("easy getters", 3, [this](Ctx&) {
      onEasy([](IEasyRoom* r, uint64_t) {
        std::vector<User> users;
        uint32_t count = 10;
        callsInTurn([&] { r->isWorking(); }, [&] { r->getRoomId(); }, [&] { r->getRoomInfo(); },
                    [&] { r->getSelfUser(); }, [&] { r->getSelfUserId(); }, [&] { r->getParticipantsCount(); },
                    [&] { r->getParticipants(0, count, users); }, [&] { r->getVideoParams(); },
                    [&] { r->getAudioParams(); }, [&] { r->getOption(1000); }, [&] { r->ismuteMicrophone(); },
                    [&] { r->getRoomStats(); });
      });
    });
    s.add("easy params", 1, [this](Ctx& c) {
      onEasy([&](IEasyRoom* r, uint64_t) {
        const bool small = c.rng.chance(50);
        const bool stats = c.rng.chance(50);
        qorin::zmt::AudioParams audio;
        audio.sampleRate = 48000;
        callsInTurn(
            [&] {
              r->setVideoParams(small ? qorin::zmt::CameraCapability(320, 180, 15)
                                      : qorin::zmt::CameraCapability(640, 360, 15));
            },
            [&] { r->setAudioParams(audio); }, [&] { r->enableStats(stats); });
      });
    });
    s.add("easy microphone", 3, [this](Ctx& c) {
      onEasy([&](IEasyRoom* r, uint64_t) {
        switch (c.rng.below(4)) {
          case 0: operation(2, [&] { return r->publishMicrophone(); }); break;
          case 1: operation(1, [&] { return r->unpublishMicrophone(); }); break;
          case 2: r->muteMicrophone(); break;
          default: r->unmuteMicrophone(); break;
        }
      });
    });
    s.add("easy camera", 5, [this](Ctx& c) {
      onEasy([&](IEasyRoom* r, uint64_t) {
        switch (c.rng.below(6)) {
          case 0: r->previewCamera(&previewRender_); break;
          case 1: r->unpreviewCamera(); break;
          case 2: operation(4, [&] { return r->unpublishCamera(); }); break;
          case 3: r->switchCamera(); break;
          default: operation(3, [&] { return r->publishCamera(); }); break;
        }
      });
    });
    s.add("easy renders", 4, [this](Ctx& c) {
      onEasy([&](IEasyRoom* r, uint64_t) {
        switch (c.rng.below(6)) {
          case 0: r->attachRender("other", &otherRender_); break;
          case 1: r->detachRender("other"); break;
          case 2: r->setVideoMixerDataListener(nullptr); break;
          case 3: r->setAudioMixerDataListener(&easyTap_, 48000); break;
          case 4: r->setAudioMixerDataListener(nullptr, 48000); break;
          default: r->setVideoMixerDataListener(&mixRender_); break;
        }
      });
    });
    s.add("easy mixer", 4, [this](Ctx& c) {
      onEasy([&](IEasyRoom* r, uint64_t) {
        qorin::zmt::IMVideoMixer* mixer = r->getVideoMixer();
        if (!mixer) return;
        switch (c.rng.below(7)) {
          case 0: mixer->setMixerTypeaSize(c.rng.below(3), 640, 360); break;
          case 1: mixer->setMainVideo(c.rng.chance(50) ? "me" : "other"); break;
          case 2: mixer->addSubVideo("other"); break;
          case 3: mixer->removeSubVideo("other"); break;
          case 4: mixer->clearSubVideos(); break;
          case 5: mixer->setBackgroud("#204060"); break;
          default: mixer->addSubVideo("other", 1, 0.6f, 0.6f, 0.3f, 0.3f); break;
        }
      });
    });
  }

  std::string nextTag(char kind) { return std::string(1, kind) + std::to_string(++tags_); }

  // Whether any sent-after-leave tag reached other as room data.
  void checkOrder() {
    const auto forbidden = order_.mustNotArrive();
    EXPECT_EQ("", arrivedOf(forbidden, other_.got()))
        << "sent after a leave on the same thread (no join in between), and reached other; " << forbidden.size()
        << " such sends in all";
  }

  // The engine's uninit from the application's thread, then init again.
  void engineAgain() {
    EXPECT_EQ(0, s_.watched("final engine uninit", [&] { return h().engine->uninit(); }));
    EXPECT_FALSE(h().engine->isWorking());
    easy_.forget();
    zmttest::InitListener init;
    ASSERT_EQ(0, s_.watched("final engine init", [&] {
      return h().engine->init(&init, h().service.url(), RoomHarness::kAccessKey, RoomHarness::kSecretKey);
    }));
    ASSERT_TRUE(pumpUntil([&] { return init.result() >= 0; }, zmttest::kOutlastRequestMs));
    ASSERT_EQ(0, init.result());
  }

  void printCounts() {
    std::fprintf(stderr, "stress %s: %d calls, %d bursts in callbacks; frames: mix %d, preview %d, other %d; "
                 "tap calls %d\n", s_.kind(), s_.performed(), s_.bursts(), mixRender_.frames(),
                 previewRender_.frames(), otherRender_.frames(), easyTap_.calls());
    std::fprintf(stderr, "stress %s: %d calls of a released easy room from callbacks under way at its release, %d "
                 "answers checked\n", s_.kind(), easy_.releasedCalls(), checks_.checked());
  }
  // The answers checked as the schedule went.
  void checkAnswers() {
    EXPECT_EQ("", checks_.wrong()) << "a released easy room answered a call from a callback under way at its release";
  }

  Schedule s_;
  OutcomeLedger outcomes_;
  mediatest::DeviceEnv env_;
  EasyCalls easyCalls_;
  StressRender mixRender_, previewRender_, otherRender_;
  StressTap easyTap_;
  AfterLeave order_;
  std::atomic<int> tags_{0};
  std::unique_ptr<RoomHarness> h_;
  std::unique_ptr<zmttest::ClockPacer> pacer_;
  Witness other_;
  zmttest::Held<IEasyRoom> easy_;
  BurstCalls<IEasyRoom> easyUse_{easy_};
  AnswerChecks checks_;
};

class EasyRoomStress : public CastWorld {
 public:
  explicit EasyRoomStress(uint64_t seed) : CastWorld("easy room", seed) { addEasyActions(true); }

  void run() {
    ASSERT_NO_FATAL_FAILURE(setUpOther());
    ASSERT_NO_FATAL_FAILURE(joinEasy());
    IEasyRoom* room = easy_.get();
    room->previewCamera(&previewRender_);
    room->publishCamera();
    room->publishMicrophone();
    room->setAudioMixerDataListener(&easyTap_, 48000);
    pumpUntil([&] { return room->attachRender("other", &otherRender_) == 0; }, 5000);
    pumpUntil([&] { return mixRender_.frames() > 0; }, 5000);
    const int refusedBefore = rtcbase::RefusedRenderWaits();
    s_.start();
    s_.runApp(3, kScheduleMs, 100, pumpMain);
    s_.stop();
    ASSERT_TRUE(quiesce());
    printCounts();
    s_.printCounts();
    EXPECT_EQ(refusedBefore, rtcbase::RefusedRenderWaits()) << "a call made inside a render call reached a wait";
    checkAnswers();
    checkOutcomes();
    pumpFor(1500);
    checkOrder();
    finalCycle();
  }

 private:
  // From the application's thread: leave what the schedule left, join,
  // publish a camera other is told of, leave; the engine's uninit and init;
  // join again, the engine's uninit.
  void finalCycle() {
    // An obtain answers null while a released easy room of the id still
    // leaves its room (a release under calls may still be on its way).
    pumpUntil(
        [&] {
          if (!easy_.get()) easy_.fill([this] { return obtainEasy(); });
          return easy_.get() != nullptr;
        },
        zmttest::kOutlastJoinMs);
    IEasyRoom* room = easy_.get();
    ASSERT_NE(nullptr, room) << "no easy room after the schedule";
    room->setListener(&easyCalls_);
    EXPECT_EQ(0, s_.watched("final leave first", [&] { return room->leave(0); }));
    s_.watched("final unpublish", [&] { return room->unpublishCamera(); });
    room->setOption(1000, "false");
    const int joinsBefore = easyCalls_.joins.load();
    ASSERT_EQ(0, s_.watched("final join", [&] { return room->join(User("me", "name-me"), nullptr); }));
    ASSERT_TRUE(pumpUntil([&] { return easyCalls_.joins.load() > joinsBefore; }, zmttest::kOutlastJoinMs))
        << "the final join was not answered";
    ASSERT_EQ(0, easyCalls_.lastJoin.load());
    ASSERT_TRUE(pumpUntil([&] { return room->isWorking(); }, zmttest::kOutlastJoinMs)) << "the final join did not end joined";
    // The application's own layout (the schedule may have left one with no
    // place for the camera).
    ASSERT_EQ(0, s_.watched("final layout", [&] { return room->getVideoMixer()->setMixerTypeaSize(0, 640, 360); }));
    const int seenBefore = other_.announced("me_");
    ASSERT_EQ(0, s_.watched("final publish", [&] { return room->publishCamera(); }));
    EXPECT_TRUE(pumpUntil([&] { return other_.announced("me_") > seenBefore; }, 10000))
        << "other never heard of the camera published last";
    EXPECT_EQ(0, s_.watched("final leave", [&] { return room->leave(0); }));
    EXPECT_FALSE(room->isWorking());
    ASSERT_NO_FATAL_FAILURE(engineAgain());
    ASSERT_TRUE(easy_.fill([this] { return obtainEasy(); }));
    room = easy_.get();
    ASSERT_NE(nullptr, room);
    ASSERT_EQ(0, s_.watched("final join again", [&] { return room->join(User("me", "name-me"), nullptr); }));
    EXPECT_TRUE(pumpUntil([&] { return room->isWorking(); }, zmttest::kOutlastJoinMs))
        << "the join after the init did not end joined";
    EXPECT_EQ(0, s_.watched("final uninit", [&] { return h().engine->uninit(); }));
    easy_.forget();
  }
};

class BroadcasterStress : public CastWorld {
 public:
  explicit BroadcasterStress(uint64_t seed)
      : CastWorld("broadcaster", seed),
        castCalls_(s_, outcomes_),
        mainRender_(s_, "broadcaster's main render", kRenderPercent) {
    addEasyActions(false);
    addCastActions();
  }
  ~BroadcasterStress() {
    endEngine();
    cast_.forget();
  }

  void run() {
    ASSERT_EQ(0, ILivecast::setLivecastId(kCastId));
    ASSERT_NO_FATAL_FAILURE(setUpOther());
    ASSERT_NO_FATAL_FAILURE(joinEasy());
    ASSERT_TRUE(cast_.fill([this] { return obtainCast(); }));
    ILivecast* cast = cast_.get();
    ASSERT_NE(nullptr, cast);
    ASSERT_EQ(0, cast->init(&castCalls_));
    ASSERT_TRUE(pumpUntil([&] { return cast->getStatus() == 2; }, zmttest::kOutlastJoinMs)) << "never ready";
    cast->setVideoMixerDataListener(&mainRender_);
    cast->startPreview();
    pumpUntil([&] { return mainRender_.frames() > 0; }, 5000);
    const int refusedBefore = rtcbase::RefusedRenderWaits();
    s_.start();
    s_.runApp(3, kScheduleMs, 100, pumpMain);
    s_.stop();
    ASSERT_TRUE(quiesce());
    printCounts();
    std::fprintf(stderr, "stress broadcaster: main render frames %d; %d calls of a released broadcaster from callbacks "
                 "under way at its release\n", mainRender_.frames(), cast_.releasedCalls());
    s_.printCounts();
    EXPECT_EQ(refusedBefore, rtcbase::RefusedRenderWaits()) << "a call made inside a render call reached a wait";
    checkAnswers();
    checkOutcomes();
    finalCycle();
  }

 private:
  ILivecast* obtainCast() {
    ILivecast* cast = ILivecast::Instance();
    // A broadcast goes to stand-ins of the encoder and the RTMP connection.
    if (cast)
      static_cast<rtcimp::LivecastImp*>(cast)->pipeline().setFactories(rtcimp::MediaLivecast::Factories{
          [this](bool) -> rtcbase::VideoEncoder* { return new livecasttest::StubVideoEncoder(&encoder_); },
          [this](rtcimp::IRtmpPusher::Listener*) -> rtcimp::IRtmpPusher* {
            return new livecasttest::StubPusher(&pusher_);
          }});
    return cast;
  }

  // Inside a burst: on the broadcaster it kept, released or not
  // (BurstCalls).
  template <class F>
  void onCast(F&& f) {
    castUse_([&](ILivecast* c, uint64_t) { f(c); });
  }
  // A call of the broadcaster: one that answered 0 is reported at most once
  // (onLivecastError, when it fails).
  int castCall(int rv) {
    if (rv == 0) outcomes_.mayOwe("broadcaster", "onLivecastError");
    return rv;
  }

  void addCastActions() {
    Schedule& s = s_;
    s.addOpener("broadcaster uninit", 3, 6, [this](Ctx&) {
      onCast([this](ILivecast* c) {
        outcomes_.letGo("broadcaster");
        castCall(c->uninit());
      });
    });
    s.addOpener("broadcaster init", 6, 3, [this](Ctx&) { onCast([this](ILivecast* c) { castCall(c->init(&castCalls_)); }); });
    s.addOpener("broadcaster release", 2, 3, [this](Ctx&) {
      // Inside a callback what the burst kept: called again once released.
      const auto kept = castUse_.kept();
      if (!cast_.release([this](ILivecast*) {
            outcomes_.letGo("broadcaster");
            ILivecast::release();
          }))
        return;
      if (cast_.wasReleased(kept)) checkReleased(checks_, kept.object);
    });
    s.add("broadcaster instance", 6, [this](Ctx&) { cast_.fill([this] { return obtainCast(); }); });
    s.add("broadcaster preview", 6, [this](Ctx& c) {
      onCast([&](ILivecast* cast) { castCall(c.rng.chance(60) ? cast->startPreview() : cast->stopPreview()); });
    });
    s.add("broadcaster main render", 4, [this](Ctx& c) {
      onCast([&](ILivecast* cast) {
        castCall(cast->setVideoMixerDataListener(c.rng.chance(70) ? &mainRender_ : nullptr));
      });
    });
    s.add("broadcaster publish", 4, [this](Ctx& c) {
      onCast([&](ILivecast* cast) { castCall(c.rng.chance(60) ? cast->publisRTMP(kPushUrl) : cast->unpublish()); });
    });
    s.add("broadcaster attach", 3, [this](Ctx& c) {
      if (c.rng.chance(50)) {
        onCast([this](ILivecast* cast) { castCall(cast->detachRoom()); });
        return;
      }
      onEasy([&](IEasyRoom* room, uint64_t) { onCast([&](ILivecast* cast) { castCall(cast->attachRoom(room)); }); });
    });
    s.add("broadcaster media", 3, [this](Ctx& c) {
      onCast([&](ILivecast* cast) {
        switch (c.rng.below(5)) {
          case 0: castCall(cast->muteAudio()); break;
          case 1: castCall(cast->unmuteAudio()); break;
          case 2: castCall(cast->switchCamera()); break;
          case 3: castCall(cast->shareScreen(true)); break;
          default: castCall(cast->setVideoParams(qorin::zmt::CameraCapability(320, 180, 15))); break;
        }
      });
    });
    s.add("broadcaster getters", 3, [this](Ctx&) {
      onCast([](ILivecast* cast) {
        callsInTurn([&] { cast->getStatus(); }, [&] { cast->getVideoParams(); }, [&] { cast->getAudioParams(); },
                    [&] { cast->isAudioMuted(); }, [&] { cast->hasAttachedRoom(); },
                    [&] { cast->getOption(qorin::zmt::ro_max_rejoin); });
        ILivecast::getLivecastId();
      });
    });
    s.add("broadcaster option", 1, [this](Ctx&) {
      onCast([this](ILivecast* cast) {
        qorin::zmt::AudioParams audio;
        audio.sampleRate = 48000;
        callsInTurn([&] { castCall(cast->setAudioParams(audio)); },
                    [&] { castCall(cast->setOption(qorin::zmt::ro_max_rejoin, "3")); });
      });
    });
  }

  bool previewing() {
    return pumpUntil(
        [&] {
          const int before = mainRender_.frames();
          pumpFor(200);
          return mainRender_.frames() > before;
        },
        10000);
  }

  void finalCycle() {
    if (!cast_.get()) cast_.fill([this] { return obtainCast(); });
    ILivecast* cast = cast_.get();
    ASSERT_NE(nullptr, cast) << "no broadcaster after the schedule";
    s_.watched("final detach", [&] { return cast->detachRoom(); });
    s_.watched("final uninit", [&] { return cast->uninit(); });
    ASSERT_EQ(0, s_.watched("final init", [&] { return cast->init(&castCalls_); }));
    ASSERT_TRUE(pumpUntil([&] { return cast->getStatus() == 2; }, zmttest::kOutlastJoinMs)) << "never ready";
    ASSERT_EQ(0, s_.watched("final main render", [&] { return cast->setVideoMixerDataListener(&mainRender_); }));
    ASSERT_EQ(0, s_.watched("final preview", [&] { return cast->startPreview(); }));
    EXPECT_TRUE(previewing()) << "the main render got no pictures after the final preview";
    ASSERT_EQ(0, s_.watched("final publish", [&] { return cast->publisRTMP(kPushUrl); }));
    EXPECT_TRUE(pumpUntil([&] { return cast->getStatus() == 3; }, 10000)) << "never publishing";
    EXPECT_EQ(0, s_.watched("final unpublish", [&] { return cast->unpublish(); }));
    EXPECT_EQ(0, s_.watched("final uninit", [&] { return cast->uninit(); }));
    EXPECT_EQ(0, cast->getStatus());
    cast_.forget();
    ASSERT_NO_FATAL_FAILURE(engineAgain());
    ASSERT_TRUE(cast_.fill([this] { return obtainCast(); }));
    cast = cast_.get();
    ASSERT_NE(nullptr, cast);
    ASSERT_EQ(0, s_.watched("final init again", [&] { return cast->init(&castCalls_); }));
    EXPECT_TRUE(pumpUntil([&] { return cast->getStatus() == 2; }, zmttest::kOutlastJoinMs))
        << "never ready after the engine's init";
    EXPECT_EQ(0, s_.watched("final engine uninit again", [&] { return h().engine->uninit(); }));
    cast_.forget();
  }

  CastCalls castCalls_;
  StressRender mainRender_;
  livecasttest::EncoderScript encoder_;
  livecasttest::PusherScript pusher_;
  zmttest::Held<ILivecast> cast_;
  BurstCalls<ILivecast> castUse_{cast_};
};

// Under load this kind once left the main thread's pump inside a listener
// call: a getter made inside a render call waited for the room lock, which
// an unpreview held while it waited for that render's picture in flight, and
// the listener call's report waited for the same lock (seed 46 shows it
// when every render call lingers 40 ms).
TEST(Stress, EasyRoom) {
  for (uint64_t seed : zmttest::stressSeeds({36, 39, 46})) {
    EasyRoomStress(seed).run();
    if (HasFailure()) break;
  }
}

// Seeds 3 and 5 once had the broadcaster released while attached without its
// caster room (its capturer and mixed-picture render went while the easy room
// still used them), and seed 10 had a new broadcaster join the caster room an
// old one's end was about to release, and under load seed 5 once hung: the
// broadcaster's uninit, in its turn, stopped the preview under the room's lock
// and waited for the camera's picture in flight, whose preview render call
// made a getter that waited for that lock (the getters now read under the
// room's state lock). Seed 8091 once answered the final init 1015: a released
// broadcaster's init, queued from a callback and run after its release, had
// listed the caster room, which the held broadcaster's init found before the
// old one retired it and the old one's end then released. These runs pass
// now.
TEST(Stress, Broadcaster) {
  for (uint64_t seed : zmttest::stressSeeds({3, 5})) {
    BroadcasterStress(seed).run();
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace cast_stress_test
