// The engine's inits and ends run one at a time, in the order decided, on
// whichever thread takes the turns; a callback on the library's main loop may
// decide one while another application thread runs them. The turn that
// thread runs ends the rooms, and a room's teardown runs on its work thread:
// never the main loop, which may be waiting, inside the callback, for the
// engine's turn that thread holds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "callwatch.h"
#include "capiworld.h"
#include "handedactions.h"
#include "room/roomimp.h"
#include "room/roommanager.h"
#include "wait.h"
#include "zmtcapi.h"

using namespace capitest;

namespace {

size_t listedRooms() { return rtcimp::RoomManager::instance()->roomCount(); }

// A room listed while the engine has no threads (as by an obtain whose check
// came just before an uninit took them) ends with the next end of the
// engine. Here that end is the turn of an init that another thread makes
// while the main loop is inside onInit; the loop then calls zmt_engine_uninit
// there, behind that turn. Nothing is held: the loop waits only until the
// other thread's turn has taken the rooms out of the registry.
TEST(CApiEngineTurns, AnUninitFromOnInitWaitsForAnotherThreadsInitThatEndsARoomListedWithoutThreads) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ASSERT_EQ(zmt_engine_uninit(), 0);
  ASSERT_TRUE(rtcimp::RoomManager::instance()->createRoom("listed", "u1"));
  ASSERT_EQ(1u, listedRooms());

  zmttest::CallWatch watch(20000);
  watch.setSubject("an uninit from onInit behind another thread's init");
  std::thread other;
  std::atomic<int> otherInit{-1};
  std::atomic<int> uninitInside{-1};
  std::atomic<bool> armed{true};
  zmttest::HandedActions handed;
  calls().setOnCall(handed.hand<const CCall&>([&](const CCall& c) {
    if (c.method != "engine.onInit" || !armed.exchange(false)) return;
    other = std::thread([&] {
      zmttest::CallWatch::Call call(watch, "zmt_engine_init", "another application thread");
      const ZMTEngineCallbacks table = engineTable();
      otherInit = zmt_engine_init(&table, w.service.url().c_str(), kAccessKey, kSecretKey);
    });
    // Without pumping: this callback is what the loop runs now.
    EXPECT_TRUE(zmttest::waitUntil([] { return listedRooms() == 0; }, 10000, zmttest::sleepStep))
        << "the other thread's init ended the engine";
    zmttest::CallWatch::Call call(watch, "zmt_engine_uninit", "engine.onInit");
    uninitInside = zmt_engine_uninit();
  }));

  ASSERT_EQ(w.initEngine(), 0);
  EXPECT_TRUE(zmttest::waitUntil([&] { return uninitInside.load() != -1; }, 30000));
  if (other.joinable()) other.join();
  handed.takeBack();
  calls().setOnCall(nullptr);
  EXPECT_EQ(0, uninitInside.load());
  EXPECT_EQ(0, otherInit.load());
  EXPECT_EQ(0u, listedRooms());
  EXPECT_EQ(0, zmt_engine_isWorking());
}

}  // namespace
