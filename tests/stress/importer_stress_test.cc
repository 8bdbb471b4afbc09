// Random schedules of calls into the importer, made at once from the
// application's threads (feeding pictures and sound among them), from its
// listener calls and its engine's init callback, and from render calls of
// another room of the process (alice's camera preview and mixed sound; the
// importer takes the oldest room of its id in its process, so nobody else
// of the process is in its room). bob, zmt_bot in a process of its own, is
// in the importer's room. The importer's engine init and uninit, its
// obtain, join and release are among the calls; the release and the
// engine's init and uninit come while other threads, the application's
// among them, are inside its calls (zmttest::stressReleasesUnderCalls),
// and a callback under way at the release, the one that released it
// included, goes on calling the released importer (stress::BurstCalls).
//
// Checks: every call returns within the bound; no call made inside a render
// call reached a cross-thread wait; every join that answered 0 hears its
// result once, unless the header exempts it (OutcomeLedger); an importer
// released inside a callback
// answers that callback's later calls 1015 (its inputs 1008, isWorking
// false); afterwards the application's thread
// obtains an importer, joins, publishes a camera bob is told of, releases
// it, uninitialises the engine, initialises it and joins again; once the
// last uninit has returned no playout thread of the process runs.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "iavimporter.h"
#include "imaudio.h"
#include "imvideo.h"
#include "mediatest.h"
#include "outcomeledger.h"
#include "proctasks.h"
#include "releasedanswers.h"
#include "roomworld.h"
#include "witness.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/waithooks.h"
#include "zmtcommon/callsequence.h"

namespace importer_stress_test {

namespace {

using namespace stress;
using qorin::zmt::IAVImporter;
using qorin::zmt::IMAudio;
using qorin::zmt::IMVideo;
using qorin::zmt::IRoom;
using qorin::zmt::User;
using zmttest::RoomHarness;

constexpr int kListenerPercent = 35;
constexpr int kRenderPercent = 20;
constexpr int kWidth = 160;
constexpr int kHeight = 120;

class ImporterCalls : public IAVImporter::IListener, public IAVImporter::EngineListener {
 public:
  ImporterCalls(Schedule& s, OutcomeLedger& ledger) : s_(s), ledger_(ledger) {}
  void onStatus(int) override { on("importer.onStatus"); }
  void onError(int) override { on("importer.onError"); }
  void onJoinResult(int result) override {
    ledger_.heard("importer", "onJoinResult");
    lastJoin = result;
    ++joins;
    on("importer.onJoinResult");
  }
  void onInitResult(int result) override {
    lastInit = result;
    ++inits;
    if (result == 0 && started) s_.habit("join alice again", "importer engine.onInitResult", started);
    on("importer engine.onInitResult");
  }
  std::atomic<int> lastJoin{-1};
  std::atomic<int> joins{0};
  std::atomic<int> lastInit{-1};
  std::atomic<int> inits{0};
  // What the application does once the engine works.
  std::function<void()> started;

 private:
  void on(const char* where) { s_.callback(From::kListener, where, kListenerPercent); }
  Schedule& s_;
  OutcomeLedger& ledger_;
};

// alice, in a room of her own in this process: her camera's preview and
// her mixed sound are render calls that call the importer too. Once the
// engine works she joins, once joined she shows them.
class AliceRoom : public IRoom::IListener {
 public:
  explicit AliceRoom(Schedule& s) : s_(s) {}
  void onJoinResult(int result) override {
    if (result == 0 && joined) s_.habit("show the preview", "alice's room.onJoinResult", joined);
    s_.callback(From::kListener, "alice's room.onJoinResult", kListenerPercent);
  }
  void onLeaveIndication(int, const std::string&) override {}
  void onPublicData(const char*, uint32_t, const std::string&) override {}
  void onPrivateData(const char*, uint32_t, const std::string&) override {}
  void onAppDataNotify(const std::string&, const std::string&) override {}
  void onRoomStatusNotify(qorin::zmt::RoomStatus) override {}
  void onConnectionStatus(qorin::zmt::ConnectionStatus) override {}
  std::function<void()> joined;

 private:
  Schedule& s_;
};

class ImporterStress {
 public:
  explicit ImporterStress(uint64_t seed)
      : s_("importer", seed),
        env_("camera:Front:front,color=#FF0000;mic:Mic:tone=440;speaker:Out"),
        calls_(s_, outcomes_),
        aliceRoom_(s_),
        previewRender_(s_, "alice's camera preview", kRenderPercent),
        tap_(s_, "alice's mixed sound", 2),
        picture_(mediatest::SolidPicture(rtcimp::FOURCC_I420, kWidth, kHeight, 255, 0, 255)),
        tone_(mediatest::Sine(48000, 1, 700, 8000, 960)) {
    h_ = std::make_unique<RoomHarness>();
    pacer_ = std::make_unique<zmttest::ClockPacer>(h_->clock());
    addActions();
    addHabits();
  }
  ~ImporterStress() {
    s_.stop();
    quiesce();
    IAVImporter::uninitEngine();
    releaseEnded();
    alice_.forget();
    if (h_->engine) h_->engine->release();
    h_->engine = nullptr;
    pacer_.reset();
    h_.reset();
    bob_.stop();
  }

  void run() {
    // The importer's own engine init, as an importer application makes it
    // (the harness's engine is uninitialised by it first).
    ASSERT_EQ(0, initEngine());
    ASSERT_TRUE(pumpUntil([&] { return calls_.inits.load() > 0; }, zmttest::kOutlastRequestMs));
    ASSERT_EQ(0, calls_.lastInit.load());
    ASSERT_TRUE(bob_.start(h().service.url(), "r1", "bob", RoomHarness::kAccessKey, RoomHarness::kSecretKey));
    ASSERT_TRUE(importer_.fill([this] { return obtain(); }));
    IAVImporter* imp = importer_.get();
    ASSERT_NE(nullptr, imp);
    imp->enableAudio(true);
    imp->enableVideo(true);
    ASSERT_EQ(0, join(imp));
    ASSERT_TRUE(pumpUntil([&] { return calls_.joins.load() > 0; }, zmttest::kOutlastJoinMs));
    ASSERT_EQ(0, calls_.lastJoin.load());
    ASSERT_TRUE(alice_.fill([this] { return obtainAlice(); }));
    ASSERT_EQ(0, alice_.get()->join(User("alice", "name-alice"), "", nullptr));
    ASSERT_TRUE(pumpUntil([&] { return alice_.get()->isWorking(); }, zmttest::kOutlastJoinMs)) << "alice never joined";
    showAlice();
    feedUntil([&] { return bob_.announced("imp_") > 0 && previewRender_.frames() > 0; }, 10000);

    const int refusedBefore = rtcbase::RefusedRenderWaits();
    s_.start();
    s_.runApp(3, kScheduleMs, 60, pumpMain);
    s_.stop();
    ASSERT_TRUE(quiesce());
    // The calls render calls queued during the schedule (a release, the
    // engine's init or uninit) may still wait on the calls thread: the
    // schedule is over once they have run.
    rtcimp::CallSequence::finishAll();
    std::fprintf(stderr, "stress importer: %d calls, %d bursts in callbacks; alice's preview %d frames, tap %d calls\n",
                 s_.performed(), s_.bursts(), previewRender_.frames(), tap_.calls());
    s_.printCounts();
    std::fprintf(stderr, "stress importer: %d calls of a released importer from callbacks under way at its release, "
                 "%d answers checked\n", importer_.releasedCalls(), checks_.checked());
    EXPECT_EQ(refusedBefore, rtcbase::RefusedRenderWaits()) << "a call made inside a render call reached a wait";
    EXPECT_EQ("", checks_.wrong()) << "a released importer answered a call from a callback under way at its release";
    // The joins' outcomes still on their way arrive meanwhile.
    pumpUntil([&] { return outcomes_.check().empty(); }, zmttest::kOutlastJoinMs);
    std::fprintf(stderr, "stress importer: outcomes owed/heard: %s\n", outcomes_.summary().c_str());
    EXPECT_EQ("", outcomes_.check()) << "a join that answered 0 was not answered once";
    finalCycle();
  }

 private:
  RoomHarness& h() { return *h_; }

  int initEngine() {
    return IAVImporter::initEngine(&calls_, h().service.url(), RoomHarness::kAccessKey, RoomHarness::kSecretKey);
  }
  // A join of the importer: owes onJoinResult when it answers 0.
  int join(IAVImporter* imp) {
    const uint64_t token = outcomes_.begin("importer");
    const int rv = imp->join(User("imp", "Importer"));
    if (rv == 0) outcomes_.owed("importer", token, "onJoinResult");
    return rv;
  }
  IAVImporter* obtain() {
    outcomes_.letGo("importer");
    IAVImporter* imp = IAVImporter::obtain("r1");
    if (imp) imp->setListener(&calls_);
    return imp;
  }
  IRoom* obtainAlice() {
    IRoom* room = IRoom::obtain("r9", "alice");
    if (room) room->setListener(&aliceRoom_);
    return room;
  }
  void showAlice() {
    alice_.use([this](IRoom* r, uint64_t) {
      IMVideo::getVideo(r)->previewLocalCamera("alice_cam0", &previewRender_);
      IMAudio::getAudio(r)->openMicrophone();
      IMAudio::getAudio(r)->setMixerDataListener(&tap_, 48000);
    });
  }
  // Inside a burst: on the importer it kept, released or not (BurstCalls).
  template <class F>
  void onImporter(F&& f) {
    importerUse_([&](IAVImporter* imp, uint64_t) { f(imp); });
  }
  // 20 ms of sound and a picture.
  void feed(IAVImporter* imp) {
    const int64_t ts = (fed_++) * 20000000LL;
    callsInTurn(
        [&] {
          imp->video_inputRAWFrame(ts, rtcimp::FOURCC_I420, kWidth, kHeight, picture_.data(),
                                   static_cast<uint32_t>(picture_.size()), 0, false);
        },
        [&] {
          imp->audio_inputPCMFrame(static_cast<uint64_t>(ts), 48000, 1,
                                   reinterpret_cast<const uint8_t*>(tone_.data()),
                                   static_cast<unsigned int>(tone_.size() * 2));
        });
  }
  bool feedUntil(const std::function<bool()>& pred, int ms) {
    return pumpUntil(
        [&] {
          if (IAVImporter* imp = importer_.get()) feed(imp);
          pumpFor(20);
          return pred();
        },
        ms);
  }

  // What the application does in its listener calls whatever else the
  // schedule draws: once the engine works alice joins again, once she is
  // joined she shows her preview and sound.
  void addHabits() {
    calls_.started = [this] {
      alice_.fill([this] { return obtainAlice(); });
      alice_.use([](IRoom* r, uint64_t) { r->join(User("alice", "name-alice"), "", nullptr); });
    };
    aliceRoom_.joined = [this] { showAlice(); };
  }

  // The engine's init (which on a working engine uninitialises it first)
  // and uninit end every importer and room: closed to the test's calls
  // first, whoever is inside them (the calls under way finish). A room is
  // dead once they are made; an importer ended so still holds the caller's
  // reference, which its release gives back.
  void engineAgain(bool init) {
    if (!zmttest::closeAllUnderCalls(importer_, alice_)) return;
    outcomes_.letGo("importer");
    if (init) {
      initEngine();
    } else {
      IAVImporter::uninitEngine();
    }
    outcomes_.letGo("importer");
    releaseEnded();
    alice_.forget();
  }
  // The importer the engine's uninit ended (the hold closed or the
  // schedule's threads stopped): its release.
  void releaseEnded() {
    if (IAVImporter* imp = importer_.get()) imp->release();
    importer_.forget();
  }

  void addActions() {
    Schedule& s = s_;
    s.addOpener("importer engine init", 2, 2, [this](Ctx&) { engineAgain(true); });
    s.addOpener("importer engine uninit", 1, 2, [this](Ctx&) { engineAgain(false); });
    s.add("importer obtain", 6, [this](Ctx&) { importer_.fill([this] { return obtain(); }); });
    s.addOpener("importer release", 3, 3, [this](Ctx&) {
      // Inside a callback what the burst kept: called again once released.
      const auto kept = importerUse_.kept();
      if (!importer_.release([this](IAVImporter* imp) {
            outcomes_.letGo("importer");
            imp->release();
          }))
        return;
      // A call under way beside the release may have answered 0 before it
      // was decided: exempt as well.
      outcomes_.letGo("importer");
      if (importer_.wasReleased(kept)) checkReleased(checks_, kept.object);
    });
    s.addOpener("importer join", 6, 3, [this](Ctx&) { onImporter([this](IAVImporter* imp) { join(imp); }); });
    s.add("importer media", 4, [this](Ctx& c) {
      onImporter([&](IAVImporter* imp) {
        c.rng.chance(50) ? imp->enableAudio(c.rng.chance(70)) : imp->enableVideo(c.rng.chance(70));
      });
    });
    s.add("importer feed", 20, [this](Ctx& c) {
      onImporter([&](IAVImporter* imp) {
        for (int i = c.rng.between(1, 5); i > 0 && zmttest::goesOn(); --i) feed(imp);
      });
    });
    s.add("importer getters", 3, [this](Ctx&) {
      onImporter([](IAVImporter* imp) {
        callsInTurn([&] { imp->isWorking(); }, [&] { imp->getRoomId(); });
        IAVImporter::isEngineWorking();
      });
    });
    s.add("importer setListener", 1, [this](Ctx& c) {
      onImporter([&](IAVImporter* imp) {
        auto* listener = c.rng.chance(10) ? nullptr : &calls_;
        outcomes_.letGo("importer", listener != nullptr);
        imp->setListener(listener);
      });
    });
  }

  // From the application's thread: the importer joined again, publishing
  // pictures bob is told of; released; the engine uninitialised,
  // initialised again and the importer joined once more.
  void finalCycle() {
    if (!IAVImporter::isEngineWorking()) {
      const int before = calls_.inits.load();
      ASSERT_EQ(0, s_.watched("final engine init", [&] { return initEngine(); }));
      ASSERT_TRUE(pumpUntil([&] { return calls_.inits.load() > before; }, zmttest::kOutlastRequestMs));
      ASSERT_EQ(0, calls_.lastInit.load());
    }
    // An importer obtained while the engine did not work has no room: the
    // one the schedule left goes, a fresh one comes.
    s_.watched("final release first", [&] { return importer_.end([](IAVImporter* i) { i->release(); }) ? 0 : -1; });
    ASSERT_TRUE(importer_.fill([this] { return obtain(); }));
    IAVImporter* imp = importer_.get();
    ASSERT_NE(nullptr, imp) << "no importer after the schedule";
    imp->setListener(&calls_);
    imp->enableAudio(true);
    imp->enableVideo(true);
    ASSERT_EQ(0, s_.watched("final join", [&] { return imp->join(User("imp", "Importer")); }));
    ASSERT_TRUE(pumpUntil([&] { return imp->isWorking(); }, zmttest::kOutlastJoinMs)) << "the final join did not end joined";
    const int seenBefore = bob_.announced("imp_");
    // A camera published before is not announced again: off and on.
    s_.watched("final video off", [&] { return imp->enableVideo(false); });
    s_.watched("final video on", [&] { return imp->enableVideo(true); });
    EXPECT_TRUE(feedUntil([&] { return bob_.announced("imp_") > seenBefore; }, 15000))
        << "bob was not told of the importer's camera after the final join";
    EXPECT_EQ(0, s_.watched("final release", [&] { return importer_.end([](IAVImporter* i) { i->release(); }) ? 0 : -1; }));
    EXPECT_EQ(0, s_.watched("final engine uninit", [] { return IAVImporter::uninitEngine(); }));
    releaseEnded();
    alice_.forget();
    const int initsBefore = calls_.inits.load();
    ASSERT_EQ(0, s_.watched("final engine init again", [&] { return initEngine(); }));
    ASSERT_TRUE(pumpUntil([&] { return calls_.inits.load() > initsBefore; }, zmttest::kOutlastRequestMs));
    ASSERT_EQ(0, calls_.lastInit.load());
    ASSERT_TRUE(importer_.fill([this] { return obtain(); }));
    imp = importer_.get();
    ASSERT_NE(nullptr, imp);
    ASSERT_EQ(0, s_.watched("final join again", [&] { return imp->join(User("imp", "Importer")); }));
    EXPECT_TRUE(pumpUntil([&] { return imp->isWorking(); }, zmttest::kOutlastJoinMs))
        << "the join after the init did not end joined";
    EXPECT_EQ(0, s_.watched("final engine uninit again", [] { return IAVImporter::uninitEngine(); }));
    // Every room of the process (the importer's, alice's) has ended: none
    // of their playouts runs any more, nor calls alice's tap.
    EXPECT_EQ(0, zmttest::ThreadsNamed("audio mixer")) << "a playout thread outlived the engine's uninit";
    releaseEnded();
    alice_.forget();
  }

  Schedule s_;
  OutcomeLedger outcomes_;
  mediatest::DeviceEnv env_;
  ImporterCalls calls_;
  AliceRoom aliceRoom_;
  StressRender previewRender_;
  StressTap tap_;
  const std::vector<uint8_t> picture_;
  const std::vector<int16_t> tone_;
  std::atomic<int64_t> fed_{0};
  std::unique_ptr<RoomHarness> h_;
  std::unique_ptr<zmttest::ClockPacer> pacer_;
  Witness bob_;
  zmttest::Held<IAVImporter> importer_;
  BurstCalls<IAVImporter> importerUse_{importer_};
  AnswerChecks checks_;
  zmttest::Held<IRoom> alice_;
};

// Seeds 3 and 8 once found an importer's end reaching its room after
// another holder of that room had freed it: a second importer of the id,
// obtained while the first one, ended with the registry the engine's init
// dropped, still held the room. Seeds 12012 and 12246 found alice's tap,
// set from her room's listener call while the engine's uninit ran, still
// called by her ended room's playout after the test had let it go.
TEST(Stress, Importer) {
  for (uint64_t seed : zmttest::stressSeeds({1, 3, 8, 12012, 12246})) {
    ImporterStress(seed).run();
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace importer_stress_test
