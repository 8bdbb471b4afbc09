// The base layer's two lifetime pieces: the gate a teardown closes and
// waits out (and the decoding queue's stop, which waits the same way), and
// the reference count whose last release inside a media call is finished on
// the release thread.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "capture/lifetime.h"
#include "logcapture.h"
#include "session/decodequeue.h"
#include "wait.h"
#include "zmtbase/refcount.h"
#include "zmtbase/threadwait.h"

namespace {

using rtcbase::CallGate;

// Where a close comes from while another thread's call is inside the gate,
// and whether it waits for that call.
enum class Closer { kPlainThread, kInsideARenderCall };

struct GateCase {
  const char* name;
  Closer closer;
  bool waits;
};

class GateCloseFrom : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateCloseFrom, WaitsForAnotherThreadsCallUnlessInsideARenderCall) {
  zmttest::Watchdog dog(30, "a gate's close");
  zmttest::LogCapture log;
  CallGate gate;
  std::atomic<bool> inside{false}, leave{false}, closed{false};
  std::thread call([&] {
    CallGate::Pass pass = gate.enter();
    ASSERT_TRUE(pass);
    inside = true;
    zmttest::waitUntil([&] { return leave.load(); }, 20000);
  });
  ASSERT_TRUE(zmttest::waitUntil([&] { return inside.load(); }));
  const int refusedBefore = rtcbase::RefusedRenderWaits();
  std::thread closing([&] {
    if (GetParam().closer == Closer::kInsideARenderCall) ++rtcbase::RenderCallDepth();
    EXPECT_TRUE(gate.close("the gate under test", &gate));
    if (GetParam().closer == Closer::kInsideARenderCall) --rtcbase::RenderCallDepth();
    closed = true;
  });
  if (GetParam().waits) {
    ASSERT_TRUE(zmttest::waitUntil([&] { return log.contains("the gate under test"); }));
    EXPECT_TRUE(log.contains(": waits for 1 call(s) under way"));
    EXPECT_FALSE(closed.load()) << "returned with a call inside";
  } else {
    EXPECT_TRUE(zmttest::waitUntil([&] { return closed.load(); })) << "waited inside a render call";
    EXPECT_EQ(refusedBefore + 1, rtcbase::RefusedRenderWaits()) << "the wait was asked of the one check";
  }
  EXPECT_FALSE(gate.enter()) << "a call entered a closed gate";
  leave = true;
  call.join();
  closing.join();
  EXPECT_TRUE(closed.load());
}

INSTANTIATE_TEST_SUITE_P(Closers, GateCloseFrom,
                         ::testing::Values(GateCase{"PlainThread", Closer::kPlainThread, true},
                                           GateCase{"InsideARenderCall", Closer::kInsideARenderCall, false}),
                         [](const ::testing::TestParamInfo<GateCase>& i) { return std::string(i.param.name); });

// A call that closes its own gate (a render that dies inside its own frame
// call) is not waited for; a second closer elsewhere waits for it all the same.
TEST(GateClose, TheClosersOwnCallIsNotWaitedForButAnotherCloserWaitsForIt) {
  zmttest::Watchdog dog(30, "a call closing its own gate");
  zmttest::LogCapture log;
  CallGate gate;
  std::atomic<bool> closedInside{false}, leave{false}, secondClosed{false};
  std::thread call([&] {
    CallGate::Pass pass = gate.enter();
    EXPECT_TRUE(gate.close("the own call", &gate));
    closedInside = true;
    zmttest::waitUntil([&] { return leave.load(); }, 20000);
  });
  ASSERT_TRUE(zmttest::waitUntil([&] { return closedInside.load(); }));
  std::thread second([&] {
    EXPECT_FALSE(gate.close("the second closer", &gate)) << "only the first close closes";
    secondClosed = true;
  });
  ASSERT_TRUE(zmttest::waitUntil([&] { return log.contains("the second closer"); }));
  EXPECT_FALSE(secondClosed.load());
  leave = true;
  call.join();
  second.join();
  EXPECT_TRUE(secondClosed.load());
}

// The decoding queue's stop waits for the piece of work under way, so what
// the work calls into may go once stop has returned; from inside that work
// it does not wait for itself.
TEST(DecodeQueueStop, WaitsForTheWorkUnderWayButNotFromInsideIt) {
  zmttest::Watchdog dog(30, "the decoding queue's stop");
  {
    rtcimp::DecodeQueue queue;
    std::atomic<bool> working{false}, stopReturned{false}, stoppedDuringWork{false}, finished{false};
    ASSERT_TRUE(queue.post([&] {
      working = true;
      // Long enough for a stop that does not wait to return meanwhile.
      zmttest::waitUntil([&] { return stopReturned.load(); }, 500);
      stoppedDuringWork = stopReturned.load();
      finished = true;
    }));
    ASSERT_TRUE(zmttest::waitUntil([&] { return working.load(); }));
    queue.stop();
    stopReturned = true;
    ASSERT_TRUE(zmttest::waitUntil([&] { return finished.load(); }));
    EXPECT_FALSE(stoppedDuringWork.load()) << "stop returned while the work ran";
    EXPECT_FALSE(queue.post([] {})) << "stopped";
  }
  {
    auto queue = std::make_shared<rtcimp::DecodeQueue>();
    std::atomic<bool> done{false};
    ASSERT_TRUE(queue->post([&, queue] {
      queue->stop();  // returns at once: the work goes on
      done = true;
    }));
    EXPECT_TRUE(zmttest::waitUntil([&] { return done.load(); }));
  }
}

// A reference-counted object and the thread its destructor ran on.
class Counted : public rtcbase::RefCountInterface {
 public:
  explicit Counted(std::atomic<int>* where) : where_(where) {}
  ~Counted() override {
    char name[16] = {0};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    where_->store(std::string(name) == "zmt release" ? 2 : 1);
  }

 private:
  std::atomic<int>* const where_;  // 1 the releasing thread, 2 the release thread
};

enum class ReleasedIn { kPlainCall, kMediaCall, kRenderCall };

struct ReleaseCase {
  const char* name;
  ReleasedIn in;
  int where;  // as Counted records it
};

class LastRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(LastRelease, InsideAMediaCallTheObjectIsDestroyedOnTheReleaseThread) {
  std::atomic<int> where{0};
  rtcbase::scoped_refptr<Counted> object(new rtcbase::RefCountedOffMediaCalls<Counted>(&where));
  {
    std::unique_ptr<rtcbase::MediaCallScope> media;
    if (GetParam().in == ReleasedIn::kMediaCall) media = std::make_unique<rtcbase::MediaCallScope>();
    if (GetParam().in == ReleasedIn::kRenderCall) ++rtcbase::RenderCallDepth();
    object = nullptr;
    if (GetParam().in == ReleasedIn::kRenderCall) --rtcbase::RenderCallDepth();
  }
  ASSERT_TRUE(zmttest::waitUntil([&] { return where.load() != 0; })) << "never destroyed";
  EXPECT_EQ(GetParam().where, where.load());
}

INSTANTIATE_TEST_SUITE_P(Calls, LastRelease,
                         ::testing::Values(ReleaseCase{"PlainCall", ReleasedIn::kPlainCall, 1},
                                           ReleaseCase{"MediaCall", ReleasedIn::kMediaCall, 2},
                                           ReleaseCase{"RenderCall", ReleasedIn::kRenderCall, 2}),
                         [](const ::testing::TestParamInfo<ReleaseCase>& i) { return std::string(i.param.name); });

}  // namespace
