// The end of an engine (uninit, release): decided at once on the caller's
// thread, also inside a render call, and torn down in its turn; the answers
// of the requests it ends; an answer of an init that a later init ended.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <random>
#include <vector>

#include "enginetest.h"
#include "heldauth.h"
#include "iavimporter.h"
#include "ieasyroom.h"
#include "iroom.h"
#include "izmtlive.h"
#include "izmtoutgoing.h"
#include "izmtrecord.h"
#include "livecast/avimporterimp.h"
#include "livecast/easyroommanager.h"
#include "recorder.h"
#include "stressschedule.h"
#include "testseed.h"
#include "room/roomimp.h"
#include "room/roommanager.h"
#include "zmtbase/apprendercall.h"

namespace enginetest {
namespace {

using rtcbase::RtHttpRequest;
using rtcbase::scoped_refptr;
using rtcimp::AppRenderCall;
using zmtserver::ConfAnswer;
using zmtserver::ConfService;

constexpr const char* kUsersCountPath = "/rtc/room/get_user_number";
constexpr const char* kRoomPath = "/rtc/room/get";
constexpr const char* kAuthPath = "/rtc/auth/valid";
constexpr const char* kServerInfoPath = "/sdk/config/serverinfo";

// The requests an engine has listed (started and not yet answered).
struct ListedRequests : rtcimp::ZMTEngineImp {
  static std::vector<scoped_refptr<RtHttpRequest>> of(IZMTEngine* engine) {
    auto* imp = static_cast<rtcimp::ZMTEngineImp*>(engine);
    CritScope scope(&(imp->*(&ListedRequests::m_requestLock)));
    return imp->*(&ListedRequests::m_requests);
  }
};

// The answers of callback-form room lookups.
struct RoomInfoAnswer {
  unsigned int callId = 0;
  int result = 0;
};
zmttest::Recorder<RoomInfoAnswer> g_roomInfoAnswers;
void recordRoomInfo(unsigned int callId, int result, const RoomInfo&) { g_roomInfoAnswers.add({callId, result}); }

// Ends the engine as a row asks: uninit or release. A release leaves the
// fixture a fresh engine.
void endEngine(IZMTEngine*& engine, bool release) {
  if (release) {
    engine->release();
    engine = IZMTEngine::Instance();
  } else {
    EXPECT_EQ(0, engine->uninit());
  }
}

// A release made inside a render call is decided there: Instance() answers a
// fresh engine at once, the old engine answers 1015 and is not working, and
// its cloud services are out of their getters; its teardown runs after the
// render call, ahead of the fresh engine's init.
TEST_F(EngineTest, ReleaseInsideARenderCallGivesAFreshEngineAtOnce) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  IZMTEngine* old = engine;
  ASSERT_NE(nullptr, qorin::zmt::IZMTLive::getLive(old));
  IZMTEngine* fresh = nullptr;
  {
    AppRenderCall render;
    old->release();
    fresh = IZMTEngine::Instance();
    EXPECT_NE(old, fresh);
    EXPECT_FALSE(old->isWorking());
    unsigned int callId = 0;
    EXPECT_EQ(1015, old->getUsersCount(callId, "room-1"));
    EXPECT_EQ(1015, old->uninit());
    EXPECT_EQ(1015, old->init(&listener, service.url(), kAccessKey, kSecretKey));
    EXPECT_EQ(nullptr, qorin::zmt::IZMTLive::getLive(old));
    EXPECT_EQ(nullptr, qorin::zmt::IZMTRecord::getRecord(old));
    EXPECT_EQ(nullptr, qorin::zmt::IZMTOutgoing::getOutgoing(old));
  }
  ASSERT_NE(old, fresh) << "the released engine was handed out again";
  engine = fresh;
  listener.clear();
  ASSERT_NO_FATAL_FAILURE(startEngine());
  EXPECT_NE(nullptr, qorin::zmt::IZMTLive::getLive(engine));
}

// The same for an uninit: the engine stays, but nothing it ends is handed
// out between the decision and the turn, and an init after it works.
TEST_F(EngineTest, UninitInsideARenderCallEndsTheEngineAtOnce) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  qorin::zmt::IZMTRecord* record = qorin::zmt::IZMTRecord::getRecord(engine);
  ASSERT_NE(nullptr, record);
  listener.clear();
  {
    AppRenderCall render;
    ASSERT_EQ(0, engine->uninit());
    EXPECT_FALSE(engine->isWorking());
    EXPECT_EQ(nullptr, qorin::zmt::IZMTRecord::getRecord(engine));
    unsigned int callId = 0;
    EXPECT_EQ(1015, record->stopRecord(callId, "r1"));
    EXPECT_EQ(1015, engine->getUsersCount(callId, "room-1"));
    ASSERT_EQ(0, initKeyRoad());
  }
  ASSERT_TRUE(zmttest::waitUntil([this] { return listener.count("onInitResult") >= 1; }, zmttest::kOutlastRequestMs));
  EXPECT_EQ(0, listener.calls("onInitResult")[0].result);
  EXPECT_TRUE(engine->isWorking());
  EXPECT_NE(nullptr, qorin::zmt::IZMTRecord::getRecord(engine));
}

// An init on a working engine ends it first, decided at once as an uninit
// is: between the decision and its turn, IRoom::obtain and the services'
// getters hand out nothing (a room handed out then would die in that turn
// under its caller's next call), and the init works after its turn. Each
// row makes the init inside a render call (queued) behind a room request
// whose turn lingers on the engine's work thread, so that the turn cannot
// have run before the checks.
TEST_F(EngineTest, AnInitInsideARenderCallEndsTheWorkingEngineAtOnce) {
  struct Road {
    const char* name;
    std::function<int()> init;
  };
  const Road roads[] = {
      {"keys", [this] { return initKeyRoad(); }},
      {"token", [this] { return engine->init(&listener, service.url(), std::string("app-token-1")); }},
  };
  service.addToken("app-token-1");
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    listener.clear();
    ASSERT_NO_FATAL_FAILURE(startEngine());
    ASSERT_NE(nullptr, qorin::zmt::IRoom::obtain("r1", "me"));
    ASSERT_NE(nullptr, qorin::zmt::IZMTRecord::getRecord(engine));
    listener.clear();
    std::atomic<bool> lingering{false};
    std::atomic<bool> lingered{false};
    std::atomic<bool> checked{false};
    rtcbase::RtThread* work = imp()->workThread();
    ASSERT_NE(nullptr, work);
    // The turn lingers until the checks are done, whatever the machine's
    // pace, but never longer than a bound: a check that waited for the work
    // thread shows as a late check, not as a hang.
    std::thread linger([&] {
      work->Send([&] {
        lingering = true;
        zmttest::waitUntil([&] { return checked.load(); }, 10000, zmttest::sleepStep);
        lingered = true;
        return 0;
      });
    });
    ASSERT_TRUE(zmttest::waitUntil([&] { return lingering.load(); }, 5000, zmttest::sleepStep));
    {
      AppRenderCall render;
      // Ends the linger on every way out of the checks, failed asserts too.
      struct EndsLinger {
        std::atomic<bool>& checked;
        std::thread& linger;
        ~EndsLinger() {
          checked = true;
          linger.join();
        }
      } endsLinger{checked, linger};
      unsigned int callId = 0;
      ASSERT_EQ(0, engine->getUsersCount(callId, "room-1"));
      ASSERT_EQ(0, road.init());
      EXPECT_FALSE(engine->isWorking());
      EXPECT_EQ(nullptr, qorin::zmt::IRoom::obtain("r1", "me"));
      EXPECT_EQ(nullptr, qorin::zmt::IEasyRoom::obtain("r2"));
      EXPECT_EQ(nullptr, qorin::zmt::IZMTRecord::getRecord(engine));
      EXPECT_FALSE(lingered.load()) << "the checks came too late to see the decision alone";
    }
    ASSERT_TRUE(zmttest::waitUntil([this] { return listener.count("onInitResult") >= 1; }, zmttest::kOutlastRequestMs));
    EXPECT_EQ(0, listener.calls("onInitResult")[0].result);
    EXPECT_TRUE(engine->isWorking());
    qorin::zmt::IRoom* room = qorin::zmt::IRoom::obtain("r1", "me");
    ASSERT_NE(nullptr, room);
    EXPECT_EQ("r1", room->getRoomId());
    EXPECT_NE(nullptr, qorin::zmt::IZMTRecord::getRecord(engine));
    ASSERT_EQ(0, engine->uninit());
  }
}

// The engine's end overtakes an obtain between its taking the registry and
// using it: the obtain answers null, and the registry it took is not freed
// under it (AddressSanitizer reports a freed registry otherwise).
TEST_F(EngineTest, AnObtainOvertakenByTheEnginesEndAnswersNull) {
  struct Road {
    const char* name;
    std::function<void()> overtakeNextUse;
    std::function<bool()> obtains;
  };
  const Road roads[] = {
      {"importer, uninitEngine",
       [] { rtcimp::AVImporterManager::setAfterInstanceForTest([] { qorin::zmt::IAVImporter::uninitEngine(); }); },
       [] {
         qorin::zmt::IAVImporter* importer = qorin::zmt::IAVImporter::obtain("r1");
         if (importer) importer->release();
         return importer != nullptr;
       }},
      {"easy room, uninit",
       [this] { rtcimp::EasyRoomManager::setAfterInstanceForTest([this] { engine->uninit(); }); },
       [] { return qorin::zmt::IEasyRoom::obtain("r1") != nullptr; }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    listener.clear();
    ASSERT_NO_FATAL_FAILURE(startEngine());
    road.overtakeNextUse();
    EXPECT_FALSE(road.obtains());
    rtcimp::AVImporterManager::setAfterInstanceForTest(nullptr);
    rtcimp::EasyRoomManager::setAfterInstanceForTest(nullptr);
    EXPECT_FALSE(engine->isWorking());
    EXPECT_FALSE(rtcimp::AVImporterManager::hasInstance());
    EXPECT_FALSE(rtcimp::EasyRoomManager::hasInstance());
  }
}

// A cloud service released inside a render call after the engine was
// released needs no engine: none is made for it.
TEST_F(EngineTest, AServiceReleasedInARenderCallAfterTheEngineMakesNoEngine) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  engine->release();
  engine = nullptr;
  zmttest::LogCapture log;
  {
    AppRenderCall render;
    qorin::zmt::IZMTLive::release();
    qorin::zmt::IZMTRecord::release();
    qorin::zmt::IZMTOutgoing::release();
  }
  EXPECT_TRUE(drainMainThread());
  EXPECT_EQ(0, log.count("SDK_VER = ")) << "an engine was made";
  engine = IZMTEngine::Instance();
}

// Instance() and release on two threads (ThreadSanitizer reports an
// unguarded engine pointer).
TEST_F(EngineTest, InstanceOnOneThreadWhileAnotherReleases) {
  std::atomic<bool> stop{false};
  std::thread reader([&stop] {
    while (!stop.load()) EXPECT_NE(nullptr, IZMTEngine::Instance());
  });
  for (int i = 0; i < 100; ++i) {
    engine->release();
    engine = IZMTEngine::Instance();
  }
  stop = true;
  reader.join();
  engine = IZMTEngine::Instance();
}

// An engine pointer taken before another thread's release stays good: its
// calls answer 1015 (isWorking false) after that release has returned, and
// while the release runs beside them.
TEST_F(EngineTest, APointerTakenBeforeAnotherThreadsReleaseAnswers1015) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  IZMTEngine* old = engine;
  std::thread([] { IZMTEngine::Instance()->release(); }).join();
  engine = IZMTEngine::Instance();
  ASSERT_NE(old, engine);
  EXPECT_FALSE(old->isWorking());
  EXPECT_EQ(1015, old->uninit());
  EXPECT_EQ(1015, old->init(&listener, service.url(), kAccessKey, kSecretKey));
  unsigned int callId = 0;
  EXPECT_EQ(1015, old->getUsersCount(callId, "room-1"));
  old->release();

  // Beside the release: seeded pauses, no thread held.
  const uint64_t seed = zmttest::stressSeeds({7}).front();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ZMT_STRESS_SEED repeats it)");
  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  for (int round = 0; round < 20; ++round) {
    IZMTEngine* taken = IZMTEngine::Instance();
    const int pauseUs = static_cast<int>(random() % 400);
    std::thread caller([taken, pauseUs] {
      std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
      const int rv = taken->uninit();
      EXPECT_TRUE(rv == 0 || rv == 1015) << rv;
      EXPECT_FALSE(taken->isWorking());
    });
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
    taken->release();
    caller.join();
  }
  engine = IZMTEngine::Instance();
}

// A room request the engine accepted (0 and a call id) is answered once:
// with 1015 when the engine ends before the service answers. Queued from a
// render call with the end after it, or with the end made on the signal
// thread (this one) after the render call.
TEST_F(EngineTest, ARequestAcceptedBeforeTheEngineEndsIsAnsweredOnce) {
  struct Case {
    const char* name;
    bool endInRender;
    bool release;
    bool callbackForm;
  };
  const Case cases[] = {
      {"uninit queued after it", true, false, false},
      {"release queued after it", true, true, false},
      {"uninit on the signal thread", false, false, false},
      {"release on the signal thread", false, true, false},
      {"callback form, uninit queued after it", true, false, true},
      {"callback form, release on the signal thread", false, true, true},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listener.clear();
    g_roomInfoAnswers.clear();
    ASSERT_NO_FATAL_FAILURE(startEngine());
    const char* path = c.callbackForm ? kRoomPath : kUsersCountPath;
    // The service keeps the answer until the engine has ended.
    service.queueAnswer(path, ConfAnswer::hang());
    unsigned int callId = c.callbackForm ? 7000 + static_cast<unsigned int>(sent) : 0;
    {
      AppRenderCall render;
      const int rv = c.callbackForm ? engine->getRoomByRoomId(callId, "room-1", &recordRoomInfo)
                                    : engine->getUsersCount(callId, "room-1");
      ASSERT_EQ(0, rv);
      ASSERT_NE(0u, callId);
      if (c.endInRender) endEngine(engine, c.release);
    }
    if (!c.endInRender) {
      // The request went out (in its turn) and the service holds it.
      ASSERT_TRUE(service.waitForRequests(path, sent + 1));
      endEngine(engine, c.release);
    }
    auto answers = [&]() -> size_t {
      return c.callbackForm ? g_roomInfoAnswers.size() : listener.count("onGetUsersCount");
    };
    if (!c.endInRender) {
      // Made on the signal thread: answered before the end returned.
      EXPECT_EQ(1u, answers());
    }
    ASSERT_TRUE(zmttest::waitUntil([&] { return answers() >= 1; }));
    if (c.callbackForm) {
      EXPECT_EQ(callId, g_roomInfoAnswers.all()[0].callId);
      EXPECT_EQ(1015, g_roomInfoAnswers.all()[0].result);
    } else {
      EXPECT_EQ(callId, listener.calls("onGetUsersCount")[0].callId);
      EXPECT_EQ(1015, listener.calls("onGetUsersCount")[0].result);
    }
    sent = service.requests(path).size();
    service.releaseHeld();
    if (sent > 0) {
      ASSERT_TRUE(service.waitForAnswered(path, sent));
    }
    EXPECT_TRUE(drainMainThread());
    EXPECT_EQ(1u, answers()) << "answered twice";
  }
}

// A second init made while the first one's authentication answer is being
// handled: that answer belongs to the ended init and is dropped, never taken
// for the second one (which would ask for the server information without a
// token and fail with 401). The first answer's completion is held inside,
// waiting for the engine's lock, which this thread holds across the second
// init.
TEST_F(EngineTest, AnAuthenticationThatALaterInitEndedIsNotTakenForIt) {
  zmttest::LogCapture log;
  auto hold = std::make_unique<CritScope>(imp()->lock());
  ASSERT_EQ(0, initKeyRoad());
  const std::vector<scoped_refptr<RtHttpRequest>> listed = ListedRequests::of(engine);
  ASSERT_EQ(1u, listed.size()) << "the first authentication was handled before the engine's lock";
  const scoped_refptr<RtHttpRequest> first = listed[0];
  // Its answer came and its completion runs: it waits for the lock.
  ASSERT_TRUE(zmttest::waitUntil([&] { return first->completionStarted(); }, zmttest::kOutlastRequestMs));

  // The second init's authentication answer waits at the service.
  zmttest::HoldNextAuthentication(service, kSecretKey, kAuthPath);
  ASSERT_EQ(0, initKeyRoad());
  ASSERT_TRUE(service.waitForRequests(kAuthPath, 2));
  hold.reset();

  // The first answer is dealt with: dropped (or, taken for the second init,
  // it asks for the server information).
  ASSERT_TRUE(zmttest::waitUntil(
      [&] { return log.contains("an ended authentication's answer is dropped") || service.count(kServerInfoPath) > 0; },
      zmttest::kOutlastRequestMs));
  service.releaseHeld();
  ASSERT_TRUE(zmttest::waitUntil([this] { return listener.count("onInitResult") >= 1; }, zmttest::kOutlastRequestMs));
  EXPECT_TRUE(drainMainThread());
  ASSERT_EQ(1u, listener.count("onInitResult"));
  EXPECT_EQ(0, listener.calls("onInitResult")[0].result);
  EXPECT_TRUE(engine->isWorking());
  EXPECT_EQ(1u, service.count(kServerInfoPath));
  EXPECT_EQ(ConfService::hmacSha1Base64(kSecretKey, "R2:K2"), token());
}

class EndWithRoomsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    const char* old = std::getenv(rtcimp::ZMTEngineImp::kOemPartnerEnv);
    saved_ = old ? std::make_unique<std::string>(old) : nullptr;
    setenv(rtcimp::ZMTEngineImp::kOemPartnerEnv, "storage-partner", 1);
  }
  void TearDown() override {
    EngineTest::TearDown();
    if (saved_) {
      setenv(rtcimp::ZMTEngineImp::kOemPartnerEnv, saved_->c_str(), 1);
    } else {
      unsetenv(rtcimp::ZMTEngineImp::kOemPartnerEnv);
    }
  }
  std::unique_ptr<std::string> saved_;
};

// The room registry is read on other threads (rooms, the recording service)
// while the engine's end empties it: the registry they hold stays good
// (AddressSanitizer and ThreadSanitizer report a freed one).
TEST_F(EndWithRoomsTest, TheRoomRegistryStaysGoodWhileAnUninitEmptiesIt) {
  std::atomic<bool> stop{false};
  std::atomic<size_t> reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      rtcimp::RoomManager* rooms = rtcimp::RoomManager::instance();
      rooms->roomCount();
      rooms->findRoomRef("shared", std::string());
      ++reads;
    }
  });
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(0, engine->initWithOEM(nullptr, service.url(), "storage-partner"));
    ASSERT_NE(nullptr, qorin::zmt::IRoom::obtain("shared", "me"));
    ASSERT_EQ(0, engine->uninit());
  }
  ASSERT_TRUE(zmttest::waitUntil([&] { return reads.load() > 0; }));
  stop = true;
  reader.join();
  EXPECT_EQ(0u, rtcimp::RoomManager::instance()->roomCount());
}

// Threads obtain objects of fresh ids while another thread uninitialises the
// engine, meeting where a seeded schedule of short pauses puts them (no
// thread is held). One row per getter whose object the uninit ends: a room,
// an easy room, an importer (which obtains its room). An obtain that
// overlaps the uninit answers null, or an object the uninit ends: once the
// uninit has returned the registries hold nothing (an importer obtained
// after it has no room), and after the next init no room obtained meanwhile
// is handed out again.
enum class Getter { kRoom, kEasyRoom, kImporter };

const char* nameOf(Getter g) {
  switch (g) {
    case Getter::kRoom: return "Room";
    case Getter::kEasyRoom: return "EasyRoom";
    case Getter::kImporter: return "Importer";
  }
  return "?";
}

void PrintTo(Getter g, std::ostream* os) { *os << nameOf(g); }

class ObtainWhileUninit : public EndWithRoomsTest, public ::testing::WithParamInterface<Getter> {};

TEST_P(ObtainWhileUninit, NothingObtainedOutlivesTheUninit) {
  const uint32_t seed = zmttest::TestSeed("ObtainWhileUninit.NothingObtainedOutlivesTheUninit");
  constexpr int kRounds = 200;
  constexpr int kObtainers = 4;
  struct Obtained {
    std::string id;
    scoped_refptr<rtcimp::RoomImp> room;
  };
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(0, engine->initWithOEM(nullptr, service.url(), "storage-partner"));
    std::atomic<bool> uninitReturned{false};
    std::vector<std::vector<Obtained>> rooms(kObtainers);
    std::vector<std::vector<qorin::zmt::IAVImporter*>> importers(kObtainers);
    std::vector<std::thread> threads;
    for (int t = 0; t < kObtainers; ++t) {
      threads.emplace_back([&, t] {
        zmttest::StressRandom random(zmttest::mixSeed(seed, static_cast<uint64_t>(round * kObtainers + t)));
        // Until a few obtains after the uninit has returned.
        for (int i = 0, after = 0; after < 3; ++i) {
          if (uninitReturned.load()) ++after;
          const std::string id = "o" + std::to_string(round) + "-" + std::to_string(t) + "-" + std::to_string(i);
          switch (GetParam()) {
            case Getter::kRoom:
              // IRoom::obtain's own step, with a reference for the test.
              if (scoped_refptr<rtcimp::RoomImp> room = rtcimp::RoomManager::instance()->obtainRoom(id, ""))
                rooms[t].push_back({id, room});
              break;
            case Getter::kEasyRoom:
              qorin::zmt::IEasyRoom::obtain(id);
              break;
            case Getter::kImporter:
              if (qorin::zmt::IAVImporter* importer = qorin::zmt::IAVImporter::obtain(id))
                importers[t].push_back(importer);
              break;
          }
          std::this_thread::sleep_for(std::chrono::microseconds(random.below(300)));
        }
      });
    }
    {
      zmttest::StressRandom random(zmttest::mixSeed(seed, 1000u + static_cast<uint64_t>(round)));
      std::this_thread::sleep_for(std::chrono::microseconds(random.below(3000)));
      EXPECT_EQ(0, engine->uninit());
      uninitReturned = true;
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0u, rtcimp::RoomManager::instance()->roomCount()) << "a room outlived the uninit";
    const std::shared_ptr<rtcimp::EasyRoomManager> easyRooms = rtcimp::EasyRoomManager::existingInstance();
    EXPECT_TRUE(!easyRooms || easyRooms->size() == 0) << "an easy room outlived the uninit";
    for (const auto& list : importers) {
      for (qorin::zmt::IAVImporter* importer : list) {
        EXPECT_FALSE(importer->isWorking());
        importer->release();
      }
    }
    ASSERT_EQ(0, engine->initWithOEM(nullptr, service.url(), "storage-partner"));
    size_t obtained = 0;
    for (const auto& list : rooms) {
      for (const Obtained& o : list) {
        ++obtained;
        EXPECT_NE(o.room.get(), qorin::zmt::IRoom::obtain(o.id)) << o.id << ", obtained while the uninit ran";
      }
    }
    EXPECT_EQ(0, engine->uninit());
    if (HasFailure()) {
      std::printf("round %d: %zu rooms held by the test\n", round, obtained);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Getters, ObtainWhileUninit,
                         ::testing::Values(Getter::kRoom, Getter::kEasyRoom, Getter::kImporter),
                         [](const ::testing::TestParamInfo<Getter>& info) { return std::string(nameOf(info.param)); });

}  // namespace
}  // namespace enginetest
