// The calls of one easy room, broadcaster or importer never overlap: calls
// made at once on two application threads and from a render call (queued,
// and run by whichever thread comes next) take turns, whatever the schedule.
// Each probe runs in the object's own order of calls, as its operations do.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "iavimporter.h"
#include "livecast/avimporterimp.h"
#include "livecast/easyroomimp.h"
#include "livecasttest.h"
#include "schedule.h"
#include "zmtbase/apprendercall.h"

namespace {

enum class Object { kEasyRoom, kBroadcaster, kImporter };

const char* nameOf(Object o) {
  switch (o) {
    case Object::kEasyRoom: return "EasyRoom";
    case Object::kBroadcaster: return "Broadcaster";
    case Object::kImporter: return "Importer";
  }
  return "?";
}

void PrintTo(Object o, std::ostream* os) { *os << nameOf(o); }

class OneAtATime : public livecasttest::LivecastTest, public ::testing::WithParamInterface<Object> {};

TEST_P(OneAtATime, CallsOfOneObjectNeverOverlap) {
  zmttest::Watchdog dog(120, "calls taking turns");
  qorin::zmt::IAVImporter* importer = nullptr;
  rtcimp::CallSequence* sequence = nullptr;
  switch (GetParam()) {
    case Object::kEasyRoom:
      ASSERT_NE(nullptr, obtain());
      sequence = &static_cast<rtcimp::EasyRoomImp*>(room_)->sequence();
      break;
    case Object::kBroadcaster:
      sequence = &imp()->sequence();
      break;
    case Object::kImporter:
      importer = qorin::zmt::IAVImporter::obtain("r2");
      ASSERT_NE(nullptr, importer);
      sequence = &static_cast<rtcimp::AVImporterImp*>(importer)->sequence();
      break;
  }
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> ran{0};
  constexpr int kThreads = 3;
  constexpr int kCalls = 60;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      zmttest::Schedule schedule(100 + t);
      for (int i = 0; i < kCalls; ++i) {
        const int pauseUs = schedule.between(0, 300);
        auto probe = [&, pauseUs] {
          if (++inside > 1) ++overlaps;
          std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
          --inside;
          ++ran;
          return 0;
        };
        // The last thread is a render's: its calls are queued.
        if (t == kThreads - 1) {
          rtcimp::AppRenderCall render;
          EXPECT_EQ(0, sequence->inTurn("probe", probe));
        } else {
          EXPECT_EQ(0, sequence->inTurn("probe", probe));
        }
        schedule.pause(300);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  sequence->finish();
  EXPECT_EQ(kThreads * kCalls, ran.load());
  EXPECT_EQ(0, overlaps.load());
  if (importer) importer->release();
}

INSTANTIATE_TEST_SUITE_P(Callbacks, OneAtATime,
                         ::testing::Values(Object::kEasyRoom, Object::kBroadcaster, Object::kImporter),
                         [](const ::testing::TestParamInfo<Object>& i) { return std::string(nameOf(i.param)); });

}  // namespace
