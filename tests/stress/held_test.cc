// zmttest::Held's end under calls, on a plain object: one thread is inside
// a use of the object, held there, while another ends it. The end comes at
// once and waits for nobody, whether the use is a render or listener call's
// or an application thread's, and whether the end is made on an
// application thread or inside a callback: the headers let a call under way
// at an end finish. What differs is what comes after: a callback's use may
// go on calling the ended object until it returns, an application thread's
// use starts no call once the end has begun (goesOn).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "gate.h"
#include "stressschedule.h"
#include "wait.h"

namespace held_test {

namespace {

using zmttest::Gate;
using zmttest::Held;

struct Thing {};

struct Case {
  const char* name;
  bool userOnApplicationThread;
  bool enderOnApplicationThread;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HeldEndUnderCalls : public ::testing::TestWithParam<Case> {};

TEST_P(HeldEndUnderCalls, OverlapsEveryThreadsUseAndOnlyACallbackGoesOn) {
  const Case c = GetParam();
  Thing thing;
  Held<Thing> hold;
  ASSERT_TRUE(hold.fill([&] { return &thing; }));
  Gate inside;
  std::mutex mutex;
  std::vector<std::string> order;
  auto note = [&](const char* what) {
    std::lock_guard<std::mutex> g(mutex);
    order.push_back(what);
  };
  std::atomic<bool> goesOnBefore{false};
  std::atomic<bool> goesOnAfter{true};
  std::thread user([&] {
    zmttest::onApplicationThread() = c.userOnApplicationThread;
    hold.use([&](Thing*, uint64_t) {
      goesOnBefore = zmttest::goesOn();
      inside.pass();
      goesOnAfter = zmttest::goesOn();
      note("use left");
    });
    zmttest::onApplicationThread() = false;
  });
  ASSERT_TRUE(zmttest::waitUntil([&] { return inside.entered(); }));
  std::atomic<bool> endReturned{false};
  std::atomic<bool> made{false};
  std::thread ender([&] {
    zmttest::onApplicationThread() = c.enderOnApplicationThread;
    made = hold.endUnderCalls([&](Thing*) { note("ended"); });
    endReturned = true;
    zmttest::onApplicationThread() = false;
  });
  // The end returns while the use is still held in.
  const bool returnedWhileIn = zmttest::waitUntil([&] { return endReturned.load(); });
  inside.open();
  user.join();
  ender.join();
  EXPECT_TRUE(returnedWhileIn) << "the end waited for the use";
  EXPECT_TRUE(made.load());
  EXPECT_EQ((std::vector<std::string>{"ended", "use left"}), order);
  EXPECT_TRUE(goesOnBefore.load());
  // A callback may go on calling the ended object; an application thread's
  // use makes no further call.
  EXPECT_EQ(!c.userOnApplicationThread, goesOnAfter.load());
  // Empty once the end has returned and the use has left; a new object
  // fills it.
  EXPECT_EQ(nullptr, hold.get());
  Thing next;
  EXPECT_TRUE(hold.fill([&] { return &next; }));
  EXPECT_TRUE(hold.use([&](Thing* t, uint64_t) { EXPECT_EQ(&next, t); }));
}

INSTANTIATE_TEST_SUITE_P(
    Uses, HeldEndUnderCalls,
    ::testing::Values(Case{"CallbacksUseAndCallbacksEnd", false, false},
                      Case{"CallbacksUseAndApplicationThreadsEnd", false, true},
                      Case{"ApplicationThreadsUseAndCallbacksEnd", true, false},
                      Case{"ApplicationThreadsUseAndApplicationThreadsEnd", true, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A listener call the SDK makes on an application thread, inside that
// thread's own use of the hold (a turn it waits for runs queued work that
// reports), ends the object: the end is made at once, and the use it runs
// in makes no further call once it has returned.
TEST(HeldEndUnderCalls, AnEndFromACallbackInsideTheThreadsOwnUseIsMadeAndStopsTheUse) {
  Thing thing;
  Held<Thing> hold;
  ASSERT_TRUE(hold.fill([&] { return &thing; }));
  std::atomic<bool> done{false};
  std::atomic<bool> made{false};
  std::atomic<bool> goesOnAfter{true};
  std::thread app([&] {
    zmttest::onApplicationThread() = true;
    hold.use([&](Thing*, uint64_t) {
      made = hold.endUnderCalls([](Thing*) {});
      goesOnAfter = zmttest::goesOn();
    });
    done = true;
    zmttest::onApplicationThread() = false;
  });
  const bool returned = zmttest::waitUntil([&] { return done.load(); });
  if (!returned) hold.forget();
  app.join();
  EXPECT_TRUE(returned) << "the end waited for the use it was made in";
  EXPECT_TRUE(made.load());
  EXPECT_FALSE(goesOnAfter.load());
  EXPECT_EQ(nullptr, hold.get());
}

// Nested uses on an application thread: goesOn answers for the innermost,
// and for the outer one again once the inner has left.
TEST(HeldEndUnderCalls, GoesOnAnswersForTheInnermostUse) {
  Thing a, b;
  Held<Thing> outer, inner;
  ASSERT_TRUE(outer.fill([&] { return &a; }));
  ASSERT_TRUE(inner.fill([&] { return &b; }));
  std::vector<bool> seen;
  std::thread app([&] {
    zmttest::onApplicationThread() = true;
    outer.use([&](Thing*, uint64_t) {
      inner.use([&](Thing*, uint64_t) {
        outer.endUnderCalls([](Thing*) {});
        seen.push_back(zmttest::goesOn());
      });
      seen.push_back(zmttest::goesOn());
    });
    seen.push_back(zmttest::goesOn());
    zmttest::onApplicationThread() = false;
  });
  app.join();
  EXPECT_EQ((std::vector<bool>{true, false, true}), seen);
}

}  // namespace
}  // namespace held_test
