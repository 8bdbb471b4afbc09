// The importer family of the C interface while one of its callbacks runs:
// another thread's call of the importer returns meanwhile (the importer calls
// its listener holding no lock of its own), so a callback may wait for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "capiworld.h"
#include "wait.h"
#include "zmtcapi.h"

using namespace capitest;

namespace {

// The join callback starts one thread per case and waits for its answer while still running
// itself; the test's own thread checks the recorded answers afterwards.
TEST(CImporterCalls, AnotherThreadsCallReturnsWhileTheJoinCallbackWaitsForIt) {
  // Needed because other.join() below has no time limit: a call blocked until the callback ends
  // would hang both.
  zmttest::Watchdog dog(120, "a callback waiting for another thread's call of the importer");
  CApiWorld w;
  // Declared after the world, so it is destroyed first, also when an ASSERT returns early: the
  // engine ends while its deployment still exists.
  struct EngineEnd {
    ~EngineEnd() { zmt_avimporter_uninitEngine(); }
  } end;
  ASSERT_EQ(w.initImporterEngine(), 0);
  const ZMTImporterCallbacks table = importerTable();
  ZMTImporter* importer = nullptr;
  ASSERT_EQ(zmt_avimporter_init("imp-calls", &table, &importer), 0);
  ASSERT_EQ(zmt_avimporter_enableVideo(importer, 1), 0);
  struct Case {
    const char* call;
    std::function<int()> make;
    int expected;
  };
  // The cases run in this order inside the callback, where the importer must already count as
  // working (1).
  const Case cases[] = {
      {"zmt_avimporter_isWorking", [&] { return zmt_avimporter_isWorking(importer); }, 1},
      {"zmt_avimporter_enableAudio", [&] { return zmt_avimporter_enableAudio(importer, 1); }, 0},
      {"zmt_avimporter_enableVideo", [&] { return zmt_avimporter_enableVideo(importer, 0); }, 0},
  };
  // The starting values match no expected outcome, so a case that never ran fails.
  std::vector<bool> returned(std::size(cases), false);
  std::vector<int> answers(std::size(cases), -1);
  std::atomic<bool> done{false};
  calls().setOnCall([&](const CCall& c) {
    if (c.method != "importer.join" || done.load()) return;
    for (size_t i = 0; i < std::size(cases); ++i) {
      std::promise<int> answer;
      std::future<int> future = answer.get_future();
      std::thread other([&, i] { answer.set_value(cases[i].make()); });
      // True only if the answer came within 10 s, with the callback still running.
      returned[i] = future.wait_until(zmttest::waitDeadline(10000)) == std::future_status::ready;
      other.join();
      answers[i] = future.get();
    }
    // Set after the last case, so whoever sees it true can read both vectors.
    done = true;
  });
  ASSERT_EQ(zmt_avimporter_join(importer, "imp", "Importer", recordImporterJoin), 0);
  // Three cases of up to 10 s each give the 30 s.
  ASSERT_TRUE(zmttest::waitUntil([&] { return done.load(); }, 30000));
  calls().setOnCall(nullptr);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(returned[i]) << cases[i].call << " waited for the whole callback";
    EXPECT_EQ(cases[i].expected, answers[i]) << cases[i].call;
  }
  EXPECT_EQ(zmt_avimporter_uninit(importer), 0);
}

}  // namespace
