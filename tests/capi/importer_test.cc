// The importer family of the C interface against the in-process deployment:
// its engine's start callback, the join callback, one adapter per importer,
// the room id through the text rule, callbacks that uninit, and inputs from
// another thread racing an uninit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "apiimp/avimporterimp_c.h"
#include "capiworld.h"
#include "livecast/avimporterimp.h"
#include "logcapture.h"
#include "mainloop.h"
#include "testseed.h"
#include "wait.h"
#include "zmtcapi.h"

namespace importer_test {

using namespace capitest;

namespace {

constexpr const char* kRoom = "imp-room";
constexpr int kWidth = 64;
constexpr int kHeight = 48;

size_t importerAdapters() { return rtcimp::AdapterRegistry<rtcimp::AVImporterListener>::instance().size(); }

rtcimp::AVImporterImp* implOf(ZMTImporter* handle) {
  return static_cast<rtcimp::AVImporterImp*>(reinterpret_cast<qorin::zmt::IAVImporter*>(handle));
}

// The importer of kRoom with the recording table.
ZMTImporter* initImporter() {
  const ZMTImporterCallbacks table = importerTable();
  ZMTImporter* importer = nullptr;
  EXPECT_EQ(zmt_avimporter_init(kRoom, &table, &importer), 0);
  return importer;
}

// Joins as "imp" and waits for the join callback: its result (-1 when none came).
int joinImporter(ZMTImporter* importer, ZMTImporterJoinCallback callback = recordImporterJoin) {
  const size_t before = calls().count("importer.join");
  const int rv = zmt_avimporter_join(importer, "imp", "Importer", callback);
  if (rv != 0) return rv;
  if (!zmttest::waitUntil([&] { return calls().count("importer.join") > before; }, 10000)) return -1;
  return calls().calls("importer.join")[before].result;
}

// The deployment of an importer test, whose end ends the importers' engine
// before the deployment's.
struct ImporterWorld : CApiWorld {
  ~ImporterWorld() { zmt_avimporter_uninitEngine(); }

  // Starts the importers' engine and inits kRoom's importer: the importer,
  // or nullptr (with a failure) when either failed.
  ZMTImporter* startImporter() {
    const int rv = initImporterEngine();
    if (rv != 0) {
      ADD_FAILURE() << "the importers' engine answered " << rv;
      return nullptr;
    }
    return initImporter();
  }
  // The same, with pictures and sound enabled, and joined as "imp".
  ZMTImporter* startJoinedImporter() {
    ZMTImporter* importer = startImporter();
    if (!importer) return nullptr;
    const int video = zmt_avimporter_enableVideo(importer, 1);
    const int audio = zmt_avimporter_enableAudio(importer, 1);
    const int joined = video == 0 && audio == 0 ? joinImporter(importer) : -1;
    if (joined != 0) {
      ADD_FAILURE() << "enabling answered " << video << " and " << audio << ", the join " << joined;
      return nullptr;
    }
    return importer;
  }
};

// The importer's signalling connection at the room server (0 when none).
int connectionOfImporter(const CApiWorld& w) {
  for (const auto& m : w.server.members(kRoom))
    if (m.userId == "imp" && m.connId != 0 && w.server.isOpen(m.connId)) return m.connId;
  return 0;
}

const std::vector<uint8_t>& picture() {
  static const std::vector<uint8_t> p(kWidth * kHeight * 3 / 2, 128);
  return p;
}
const std::vector<uint8_t>& sound() {
  static const std::vector<uint8_t> s(960 * 2, 0);  // 20 ms of 48 kHz mono
  return s;
}

int feedPicture(ZMTImporter* importer) {
  return zmt_avimporter_video_inputRAWFrame(importer, 0, ZMT_FOURCC_I420, kWidth, kHeight, picture().data(),
                                            static_cast<uint32_t>(picture().size()), 0, true);
}
int feedSound(ZMTImporter* importer) {
  return zmt_avimporter_audio_inputPCMFrame(importer, 0, 48000, 1, sound().data(),
                                            static_cast<unsigned int>(sound().size()));
}

void firstJoin(const char* roomId, int result) {
  CCall c = CallbackLog::make("join.first", 0, result);
  c.text = roomId;
  calls().record(c);
}

// Once the main thread has run what it had queued: the join results the
// importer's table heard ("importer.join") and those firstJoin heard.
void expectJoinsHeard(size_t table, size_t first) {
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(calls().count("importer.join"), table);
  EXPECT_EQ(calls().count("join.first"), first);
}

void firstInit(int result) { calls().record(CallbackLog::make("importer.first", 0, result)); }

// The adapter of an importer's handle.
rtcimp::AVImporterListener* adapterOf(ZMTImporter* importer) {
  rtcimp::CApiScope lock(rtcimp::CApiLock());
  return rtcimp::AdapterRegistry<rtcimp::AVImporterListener>::instance().findLocked(importer);
}

// ----------------------------------------------------------------- engine

TEST(CImporterEngine, TheStartResultComesOnceToTheLatestCallback) {
  ImporterWorld w;
  // Nothing started: the engine's answer, nothing reported.
  EXPECT_EQ(zmt_avimporter_uninitEngine(), 0);
  // An init the engine refuses at once reports nothing; the next init's
  // callback takes over.
  EXPECT_EQ(zmt_avimporter_initEngine(firstInit, "", kAccessKey, kSecretKey), 1008);
  ASSERT_EQ(w.initImporterEngine(), 0);
  EXPECT_EQ(zmt_engine_isWorking(), 1);
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(calls().count("importer.onInitResult"), 1u);
  EXPECT_EQ(calls().count("importer.first"), 0u);
  // Without a callback the result goes nowhere; the engine works again.
  ASSERT_EQ(zmt_avimporter_initEngine(nullptr, w.service.url().c_str(), kAccessKey, kSecretKey), 0);
  ASSERT_TRUE(zmttest::waitUntil([] { return zmt_engine_isWorking() == 1; }));
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(calls().count("importer.onInitResult"), 1u);
  // The callback may end the engine.
  std::atomic<int> inside{-1};
  calls().setOnCall([&](const CCall& c) {
    if (c.method == "importer.onInitResult") inside = zmt_avimporter_uninitEngine();
  });
  ASSERT_EQ(w.initImporterEngine(), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return inside.load() != -1; }));
  EXPECT_EQ(inside.load(), 0);
  EXPECT_EQ(zmt_engine_isWorking(), 0);
  calls().setOnCall(nullptr);
}

// The importers share zmt_engine_init's engine: starting them on it ends the
// interface's rooms first, so no room handle outlives its room.
TEST(CImporterEngine, StartingOnAWorkingEngineReleasesTheInterfacesRoomsFirst) {
  ImporterWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTChat* chat = nullptr;
  ZMTRoom* room = w.addRoom("shared", "u1", nullptr, &chat);
  ASSERT_EQ(w.join(room, "u1"), 0);
  ASSERT_EQ(w.initImporterEngine(), 0);
  EXPECT_EQ(zmt_room_isWorking(room), 0);
  EXPECT_EQ(zmt_chat_sendPublicMessage(chat, "x", 1), 1008);
  EXPECT_TRUE(w.server.waitForMembers("shared", 0));
  ZMTImporter* importer = initImporter();
  ASSERT_NE(importer, nullptr);
  EXPECT_EQ(joinImporter(importer), 0);
  EXPECT_EQ(zmt_avimporter_uninit(importer), 0);
}

// The start line names the callback and the server (without the secrets a
// query may carry); a refused argument writes the failure line, also where
// the answer is 0.
TEST(CImporterEngine, TheStartLineAndTheFailureLinesOfRefusedArguments) {
  ImporterWorld w;
  zmttest::LogCapture log;
  const std::string query = w.service.url() + "/?token=tk-31337";
  zmt_avimporter_initEngine(nullptr, query.c_str(), kAccessKey, kSecretKey);
  EXPECT_EQ(log.count("zmt_avimporter_initEngine: initresult=0,severuri=" + w.service.url() + "/?token=",
                      rtcbase::LS_INFO),
            1);
  ZMTImporter* importer = w.startImporter();
  ASSERT_NE(importer, nullptr);
  const struct {
    std::function<int()> call;
    int rv;
    std::string line;  // the whole failure line, as a regular expression
  } cases[] = {
      {[] { return zmt_avimporter_isWorking(nullptr); }, 0,
       R"(.*src/apiimp/avimporterimp_c\.cc:[0-9]+, zmt_avimporter_isWorking Failed: \(RT_FAILED\(rv\)\))"},
      {[&] { return zmt_avimporter_join(importer, nullptr, "Importer", recordImporterJoin); }, 1008,
       R"(.*src/apiimp/avimporterimp_c\.cc:[0-9]+, zmt_avimporter_join Failed: \(RT_FAILED\(rv\)\))"},
      {[&] { return zmt_avimporter_join(importer, "imp", "Importer", nullptr); }, 1008,
       R"(.*src/apiimp/avimporterimp_c\.cc:[0-9]+, zmt_avimporter_join Failed: \(RT_FAILED\(rv\)\))"},
      {[] { return zmt_avimporter_init(nullptr, nullptr, nullptr); }, 1008,
       R"(.*src/apiimp/avimporterimp_c\.cc:[0-9]+, zmt_avimporter_init Failed: \(RT_FAILED\(rv\)\))"},
  };
  for (const auto& c : cases) {
    zmttest::LogCapture lines;
    EXPECT_EQ(c.call(), c.rv) << c.line;
    const std::regex re(c.line);
    int n = 0;
    for (const std::string& l : lines.lines()) n += std::regex_match(l, re) ? 1 : 0;
    EXPECT_EQ(n, 1) << c.line;
  }
  EXPECT_EQ(zmt_avimporter_uninit(importer), 0);
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("tk-31337"), std::string::npos) << line;
    EXPECT_EQ(line.find(kSecretKey), std::string::npos) << line;
  }
}

// Starting the engine again ends the importers first (the engine frees the
// rooms they joined): their handles answer without a room until their uninit.
TEST(CImporterEngine, StartingAgainEndsTheImportersFirst) {
  ImporterWorld w;
  ZMTImporter* importer = w.startImporter();
  ASSERT_NE(importer, nullptr);
  ASSERT_EQ(zmt_avimporter_enableVideo(importer, 1), 0);
  ASSERT_EQ(joinImporter(importer), 0);
  ASSERT_EQ(w.initImporterEngine(), 0);
  EXPECT_TRUE(w.server.waitForMembers(kRoom, 0));
  EXPECT_EQ(zmt_avimporter_isWorking(importer), 0);
  EXPECT_EQ(feedPicture(importer), 1008);
  EXPECT_EQ(zmt_avimporter_join(importer, "imp", "Importer", recordImporterJoin), 1015);
  EXPECT_EQ(zmt_avimporter_uninit(importer), 0);
  // The room's importer is a new one.
  importer = initImporter();
  ASSERT_NE(importer, nullptr);
  EXPECT_EQ(joinImporter(importer), 0);
  EXPECT_EQ(zmt_avimporter_uninit(importer), 0);
}

// Inits racing on three threads, each with a callback of its own: a result
// never reaches an adapter that another init replaced and freed meanwhile,
// and after each round some callback hears a result. Seeded pauses vary
// which init installs its callback last; no thread is held.
std::atomic<int> g_racingAnswers{0};
void racingInit0(int) { ++g_racingAnswers; }
void racingInit1(int) { ++g_racingAnswers; }
void racingInit2(int) { ++g_racingAnswers; }

TEST(CImporterEngine, InitsRacingOnThreeThreadsNeverReachAReplacedAdapter) {
  ImporterWorld w;
  std::mt19937 random(zmttest::TestSeed("InitsRacingOnThreeThreadsNeverReachAReplacedAdapter"));
  const ZMTImporterInitCallback callbacks[] = {racingInit0, racingInit1, racingInit2};
  const std::string url = w.service.url();
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<int> accepted{0}, finished{0};
    const int before = g_racingAnswers.load();
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
      const int pauseUs = static_cast<int>(random() % 3000);
      threads.emplace_back([&, i, pauseUs] {
        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
        if (zmt_avimporter_initEngine(callbacks[i], url.c_str(), kAccessKey, kSecretKey) == 0) ++accepted;
        ++finished;
      });
    }
    // The main thread runs the retired adapters' end and the results meanwhile.
    const bool returned = zmttest::waitUntil([&] { return finished.load() == 3; }, zmttest::kOutlastRequestMs);
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(returned);
    ASSERT_GT(accepted.load(), 0);
    ASSERT_TRUE(zmttest::waitUntil([] { return zmt_engine_isWorking() == 1; }, zmttest::kOutlastRequestMs));
    // The init decided last holds, whatever order the turns ran in: its
    // result is heard.
    EXPECT_TRUE(zmttest::waitUntil([&] { return g_racingAnswers.load() > before; }, zmttest::kOutlastRequestMs))
        << "no callback heard the last init's result";
    ASSERT_TRUE(zmttest::drainMainThread());
  }
  // A later init from one thread is answered once, to its own callback.
  const size_t inits = calls().count("importer.onInitResult");
  ASSERT_EQ(w.initImporterEngine(), 0);
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(calls().count("importer.onInitResult"), inits + 1);
}

// --------------------------------------------------------------- importers

TEST(CImporter, JoinsReportsOnceAnswersItsRoomIdAndLeavesOnUninit) {
  ImporterWorld w;
  ZMTImporter* importer = w.startImporter();
  ASSERT_NE(importer, nullptr);
  EXPECT_EQ(zmt_avimporter_isWorking(importer), 0);

  // The room id by the text rule: capacity, answer, text, size after.
  const struct {
    unsigned int capacity;
    int rv;
    const char* text;
    unsigned int size;
  } ids[] = {{0, 1019, "untouched", 9}, {3, 1019, "im", 9}, {8, 1019, "imp-roo", 9}, {9, 0, "imp-room", 8},
             {64, 0, "imp-room", 8}};
  for (const auto& r : ids) {
    char buffer[64] = "untouched";
    unsigned int size = r.capacity;
    EXPECT_EQ(zmt_avimporter_getRoomId(importer, buffer, &size), r.rv) << r.capacity;
    EXPECT_STREQ(buffer, r.text) << r.capacity;
    EXPECT_EQ(size, r.size) << r.capacity;
  }

  // The inputs refuse media not enabled (the importer's answer).
  EXPECT_EQ(feedPicture(importer), 1008);
  EXPECT_EQ(feedSound(importer), 1008);
  ASSERT_EQ(zmt_avimporter_enableVideo(importer, 1), 0);
  ASSERT_EQ(zmt_avimporter_enableAudio(importer, 2), 0);  // any non-zero value
  ASSERT_EQ(joinImporter(importer), 0);
  EXPECT_EQ(calls().calls("importer.join")[0].text, kRoom);
  EXPECT_EQ(zmt_avimporter_isWorking(importer), 1);
  EXPECT_EQ(feedPicture(importer), 0);
  EXPECT_EQ(feedSound(importer), 0);
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(calls().count("importer.join"), 1u);
  EXPECT_EQ(calls().count("importer.onError"), 0u);

  ASSERT_EQ(zmt_avimporter_uninit(importer), 0);
  EXPECT_TRUE(w.server.waitForMembers(kRoom, 0));
  EXPECT_EQ(importerAdapters(), 0u);
  EXPECT_EQ(rtcimp::AVImporterManager::Instance()->size(), 0u);
  // The handle went with it.
  EXPECT_EQ(zmt_avimporter_uninit(importer), 1008);
  EXPECT_EQ(zmt_avimporter_isWorking(importer), 0);
  EXPECT_EQ(feedPicture(importer), 1008);
}

TEST(CImporter, TwoJoinsBeforeAResultOnlyTheSecondCallbackFiresOnce) {
  zmttest::ManualClockScope clock;
  ImporterWorld w;
  ZMTImporter* importer = w.startImporter();
  ASSERT_NE(importer, nullptr);
  w.server.setIgnoreInvites(true);
  ASSERT_EQ(zmt_avimporter_join(importer, "imp", "Importer", firstJoin), 0);
  ASSERT_EQ(zmt_avimporter_join(importer, "imp", "Importer", recordImporterJoin), 0);
  clock.advanceMs(10000);  // the join times out
  const CCall failed = calls().waitCall(1, "importer.join");
  EXPECT_NE(failed.result, 0);
  EXPECT_EQ(failed.text, kRoom);

  // A join result with no join call pending reaches no callback.
  rtcimp::AVImporterListener* adapter = adapterOf(importer);
  ASSERT_NE(adapter, nullptr);
  adapter->onJoinResult(0);
  w.server.setIgnoreInvites(false);
  ASSERT_EQ(joinImporter(importer), 0);
  ASSERT_NO_FATAL_FAILURE(expectJoinsHeard(2, 0));
  EXPECT_EQ(zmt_avimporter_uninit(importer), 0);
}

// A join made from the callback of one join's result, while the result of
// another join is still on its way, fires with its own result.
TEST(CImporter, AJoinFromAJoinCallbackGetsItsOwnResultNotAnEarlierJoins) {
  zmttest::ManualClockScope clock;
  ImporterWorld w;
  ZMTImporter* importer = w.startImporter();
  ASSERT_NE(importer, nullptr);
  w.server.setIgnoreInvites(true);
  std::atomic<int> third{-1};
  calls().setOnCall([&](const CCall& c) {
    if (c.method != "importer.join" || third.load() != -1) return;
    w.server.setIgnoreInvites(false);
    third = zmt_avimporter_join(importer, "imp", "Importer", firstJoin);
  });
  ASSERT_EQ(zmt_avimporter_join(importer, "imp", "Importer", recordImporterJoin), 0);
  ASSERT_EQ(zmt_avimporter_join(importer, "imp", "Importer", recordImporterJoin), 0);
  clock.advanceMs(10000);  // both joins time out
  EXPECT_NE(calls().waitCall(1, "importer.join").result, 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return third.load() != -1; }));
  calls().setOnCall(nullptr);
  ASSERT_EQ(third.load(), 0);
  EXPECT_EQ(calls().waitCall(1, "join.first").result, 0);
  ASSERT_NO_FATAL_FAILURE(expectJoinsHeard(1, 1));
  EXPECT_EQ(zmt_avimporter_uninit(importer), 0);
}

// Joined already: the join answers 0 and its callback fires with 0; the
// media are not published a second time.
TEST(CImporter, AJoinWhileJoinedFiresItsCallbackWithZero) {
  ImporterWorld w;
  ZMTImporter* importer = w.startJoinedImporter();
  ASSERT_NE(importer, nullptr);
  ASSERT_EQ(zmt_avimporter_join(importer, "imp", "Importer", firstJoin), 0);
  EXPECT_EQ(calls().waitCall(1, "join.first").result, 0);
  ASSERT_NO_FATAL_FAILURE(expectJoinsHeard(1, 1));
  EXPECT_EQ(calls().count("importer.onError"), 0u);
  EXPECT_EQ(zmt_avimporter_uninit(importer), 0);
}

TEST(CImporter, TheCallbackOfAJoinRefusedAtOnceNeverFires) {
  ImporterWorld w;
  ZMTImporter* importer = w.startImporter();
  ASSERT_NE(importer, nullptr);
  EXPECT_EQ(zmt_avimporter_join(importer, "{imp}", "Bad", firstJoin), 1008);  // refused by the room
  // The next join result belongs to no call.
  rtcimp::AVImporterListener* adapter = adapterOf(importer);
  ASSERT_NE(adapter, nullptr);
  adapter->onJoinResult(0);
  ASSERT_EQ(joinImporter(importer), 0);
  ASSERT_NO_FATAL_FAILURE(expectJoinsHeard(1, 0));
  EXPECT_EQ(zmt_avimporter_uninit(importer), 0);
}

// An importer and a room handle of the same room id share one room, and the
// importer's uninit releases it under the handle. The handle, its modules'
// handles and its uninit then reach a room still in memory and answer as for
// a released room (a freed one crashes or is reported by AddressSanitizer);
// the id then serves a fresh room.
TEST(CImporter, ItsUninitLeavesARoomHandleOfItsRoomIdAnsweringAsReleased) {
  ImporterWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTUserManager* users = nullptr;
  ZMTChat* chat = nullptr;
  ZMTRoom* room = w.addRoom(kRoom, "u1", &users, &chat);
  ASSERT_EQ(w.join(room, "u1"), 0);
  ZMTImporter* importer = initImporter();
  ASSERT_NE(importer, nullptr);
  ASSERT_EQ(zmt_avimporter_uninit(importer), 0);
  EXPECT_TRUE(w.server.waitForMembers(kRoom, 0));
  ASSERT_TRUE(zmttest::drainMainThread());

  EXPECT_EQ(zmt_room_isWorking(room), 0);
  EXPECT_NE(zmt_chat_sendPublicMessage(chat, "x", 1), 0);
  EXPECT_EQ(zmt_usermanager_getParticipantsCount(users), 0);
  EXPECT_EQ(zmt_room_uninit(room), 0);
  EXPECT_EQ(zmt_room_uninit(room), 1008);
  ASSERT_TRUE(zmttest::drainMainThread());

  ZMTRoom* fresh = w.addRoom(kRoom, "u1");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(w.join(fresh, "u1"), 0);
  EXPECT_EQ(zmt_room_uninit(fresh), 0);
}

// One adapter per importer: a second init answers the same handle and puts
// its table in force, a pending join callback still fires, and the handle
// holds one reference, so one uninit ends the importer.
TEST(CImporter, ASecondInitTakesOverKeepsThePendingJoinAndOneUninitEndsIt) {
  zmttest::ManualClockScope clock;
  ImporterWorld w;
  ZMTImporter* importer = w.startImporter();
  ASSERT_NE(importer, nullptr);
  w.server.setIgnoreInvites(true);
  ASSERT_EQ(zmt_avimporter_join(importer, "imp", "Importer", firstJoin), 0);

  ZMTImporterCallbacks second = ZMT_IMPORTERCALLBACKS_INITIALIZER;
  second.onError = [](ZMTImporter* i, int code) {
    CCall c = CallbackLog::make("second.onError", 0, code);
    c.handle = i;
    calls().record(c);
  };
  ZMTImporter* again = nullptr;
  ASSERT_EQ(zmt_avimporter_init(kRoom, &second, &again), 0);
  EXPECT_EQ(again, importer);
  EXPECT_EQ(importerAdapters(), 1u);
  clock.advanceMs(10000);  // the join times out
  EXPECT_NE(calls().waitCall(1, "join.first").result, 0);

  w.server.setIgnoreInvites(false);
  ASSERT_EQ(joinImporter(importer), 0);
  ASSERT_TRUE(w.server.sendKick(connectionOfImporter(w), 3));
  const CCall error = calls().waitCall(1, "second.onError");
  EXPECT_EQ(error.result, 1082);
  EXPECT_EQ(error.handle, importer);
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(calls().count("importer.onError"), 0u);
  EXPECT_EQ(calls().count("join.first"), 1u);

  rtcimp::AVImporterImp* impl = implOf(importer);
  impl->AddRef();
  ASSERT_EQ(zmt_avimporter_uninit(importer), 0);
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(impl->Release(), 0) << "a reference besides the handle's";
  EXPECT_EQ(importerAdapters(), 0u);
  EXPECT_EQ(zmt_avimporter_uninit(importer), 1008);
}

TEST(CImporter, WithoutAWorkingEngineInitAnswers1015AndKeepsNothing) {
  ImporterWorld w;
  const ZMTImporterCallbacks table = importerTable();
  ZMTImporter* importer = reinterpret_cast<ZMTImporter*>(&w);
  EXPECT_EQ(zmt_avimporter_init(kRoom, &table, &importer), 1015);
  EXPECT_EQ(importer, reinterpret_cast<ZMTImporter*>(&w));
  EXPECT_EQ(importerAdapters(), 0u);
  EXPECT_EQ(rtcimp::AVImporterManager::Instance()->size(), 0u);
  // Once the engine works the room's importer is a fresh one that joins.
  importer = w.startImporter();
  ASSERT_NE(importer, nullptr);
  EXPECT_EQ(joinImporter(importer), 0);
  EXPECT_EQ(zmt_avimporter_uninit(importer), 0);
}

TEST(CImporter, ItsJoinCallbackMayUninitIt) {
  ImporterWorld w;
  ZMTImporter* importer = w.startImporter();
  ASSERT_NE(importer, nullptr);
  ASSERT_EQ(zmt_avimporter_enableVideo(importer, 1), 0);
  std::atomic<int> inside{-1};
  calls().setOnCall([&](const CCall& c) {
    if (c.method == "importer.join") inside = zmt_avimporter_uninit(importer);
  });
  ASSERT_EQ(zmt_avimporter_join(importer, "imp", "Importer", recordImporterJoin), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return inside.load() != -1; }, 10000));
  calls().setOnCall(nullptr);
  EXPECT_EQ(inside.load(), 0);
  EXPECT_TRUE(w.server.waitForMembers(kRoom, 0));
  EXPECT_EQ(importerAdapters(), 0u);
  EXPECT_EQ(zmt_avimporter_isWorking(importer), 0);
}

// Pictures and sound fed from another thread while the importer is uninit:
// each input is taken or refused (never anything else, never a crash), and
// refused from the uninit on.
TEST(CImporter, InputsFromAnotherThreadRacingUninitAreTakenOrRefused) {
  ImporterWorld w;
  ZMTImporter* importer = w.startJoinedImporter();
  ASSERT_NE(importer, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<bool> uninitDone{false};
  std::atomic<int> taken{0}, refused{0}, other{0}, takenAfterUninit{0};
  std::thread feeder([&] {
    while (!stop.load()) {
      const bool after = uninitDone.load();
      for (const int rv : {feedPicture(importer), feedSound(importer)}) {
        if (rv == 0) {
          ++taken;
          if (after) ++takenAfterUninit;
        } else if (rv == 1008) {
          ++refused;
        } else {
          ++other;
        }
      }
    }
  });
  ASSERT_TRUE(zmttest::waitUntil([&] { return taken.load() > 20; }));
  EXPECT_EQ(zmt_avimporter_uninit(importer), 0);
  uninitDone = true;
  ASSERT_TRUE(zmttest::waitUntil([&] { return refused.load() > 20; }));
  stop = true;
  feeder.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(takenAfterUninit.load(), 0);
  EXPECT_TRUE(w.server.waitForMembers(kRoom, 0));
}

}  // namespace
}  // namespace importer_test
