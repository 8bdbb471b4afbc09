// zmttest::Held's end under calls, on a plain object: one thread is inside
// a use of the object, held there, while another ends it. A use by a render
// or listener call (any thread not an application thread of the schedule)
// is overlapped by the end at once, as the headers let such a callback go
// on calling the object; an application thread's use, whose later calls
// would start after the end, never is: an end made on another application
// thread waits for it to leave, one made elsewhere is not made.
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
  // The end is made (at once, or once the use has left).
  bool made;
  // It came while the use was still in.
  bool overlapped;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HeldEndUnderCalls : public ::testing::TestWithParam<Case> {};

TEST_P(HeldEndUnderCalls, OverlapsACallbacksUseButNeverAnApplicationThreads) {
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
  std::thread user([&] {
    zmttest::onApplicationThread() = c.userOnApplicationThread;
    hold.use([&](Thing*, uint64_t) {
      inside.pass();
      note("use left");
    });
  });
  ASSERT_TRUE(zmttest::waitUntil([&] { return inside.entered(); }));
  std::atomic<bool> endReturned{false};
  std::atomic<bool> made{false};
  std::thread ender([&] {
    zmttest::onApplicationThread() = c.enderOnApplicationThread;
    made = hold.endUnderCalls([&](Thing*) { note("ended"); });
    endReturned = true;
  });
  // An end that overlaps the use returns while the use is held; one that
  // waits for it does not within this moment.
  zmttest::waitUntil([&] { return endReturned.load(); }, 300);
  inside.open();
  user.join();
  ender.join();
  EXPECT_EQ(c.made, made.load());
  const std::vector<std::string> overlapped = {"ended", "use left"};
  const std::vector<std::string> after = {"use left", "ended"};
  const std::vector<std::string> notMade = {"use left"};
  EXPECT_EQ(!c.made ? notMade : c.overlapped ? overlapped : after, order);
  // Not made: the hold still has the object, and a later end finds it.
  EXPECT_EQ(!c.made, hold.get() == &thing);
}

INSTANTIATE_TEST_SUITE_P(
    Uses, HeldEndUnderCalls,
    ::testing::Values(Case{"CallbacksUseAndCallbacksEnd", false, false, true, true},
                      Case{"CallbacksUseAndApplicationThreadsEnd", false, true, true, true},
                      Case{"ApplicationThreadsUseAndCallbacksEnd", true, false, false, false},
                      Case{"ApplicationThreadsUseAndApplicationThreadsEnd", true, true, true, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A listener call the SDK makes on an application thread, inside that
// thread's own use of the hold (a turn it waits for runs queued work that
// reports), ends the object: it is a callback, so it is not made, and it
// returns at once instead of waiting for the use it runs in.
TEST(HeldEndUnderCalls, AnEndFromACallbackInsideTheThreadsOwnUseIsNotMadeAndDoesNotWait) {
  Thing thing;
  Held<Thing> hold;
  ASSERT_TRUE(hold.fill([&] { return &thing; }));
  std::atomic<bool> done{false};
  std::atomic<bool> made{true};
  std::thread app([&] {
    zmttest::onApplicationThread() = true;
    hold.use([&](Thing*, uint64_t) { made = hold.endUnderCalls([](Thing*) {}); });
    done = true;
  });
  const bool returned = zmttest::waitUntil([&] { return done.load(); });
  if (!returned) {
    // Let the waiting end go, so the thread can be joined.
    hold.forget();
  }
  app.join();
  EXPECT_TRUE(returned) << "the end waited for the use it was made in";
  EXPECT_FALSE(made.load());
  EXPECT_EQ(&thing, hold.get());
}

}  // namespace
}  // namespace held_test
