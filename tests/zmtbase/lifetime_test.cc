// The base layer's lifetime pieces: the gate a teardown closes and waits out
// (and the decoding queue's stop, which waits the same way), the reference
// count whose last release inside a media call is finished on the release
// thread, and the free that waits for the callbacks under way and then for
// the released-memory grace.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/lifetime.h"
#include "childprocess.h"
#include "logcapture.h"
#include "mainloop.h"
#include "session/decodequeue.h"
#include "wait.h"
#include "zmtbase/aftercallbacks.h"
#include "zmtbase/refcount.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/sigslot.h"
#include "zmtbase/zmtbase.h"
#include "zmtbase/threadwait.h"
#include "zmtbase/waithooks.h"

namespace lifetime_test {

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


// A callback held open on a thread of its own until ended.
class OpenCallback {
 public:
  OpenCallback() : thread_([this] {
    rtcbase::CallbackUnderWay underWay;
    begun_ = true;
    while (!end_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }) {
    EXPECT_TRUE(zmttest::waitUntil([this] { return begun_.load(); }));
  }
  ~OpenCallback() { end(); }
  void end() {
    end_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> begun_{false};
  std::atomic<bool> end_{false};
  std::thread thread_;
};

// With no callback under way the work runs at once, on the caller's thread.
TEST(AfterCallbacks, WithNoCallbackUnderWayTheWorkRunsAtOnce) {
  std::thread::id ranOn;
  rtcbase::RunAfterCallbacks([&ranOn] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(std::this_thread::get_id(), ranOn);
}

// The work waits for the callbacks under way when it was asked for, the
// caller's own included, and for none that began later: it runs on the
// release thread once the earlier ones have returned, while a later one
// still runs.
TEST(AfterCallbacks, TheWorkWaitsForTheCallbacksUnderWayAndNoLaterOne) {
  zmttest::Watchdog dog(30, "a work waiting for callbacks");
  std::atomic<int> where{0};
  auto earlier = std::make_unique<OpenCallback>();
  {
    rtcbase::CallbackUnderWay own;
    rtcbase::RunAfterCallbacks([&where] {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof(name));
      where = std::string(name) == "zmt release" ? 2 : 1;
    });
  }
  OpenCallback later;
  EXPECT_EQ(1u, rtcbase::WorksWaitingForCallbacks());
  EXPECT_FALSE(zmttest::waitUntil([&] { return where.load() != 0; }, 50)) << "ran under a callback under way";
  earlier->end();
  ASSERT_TRUE(zmttest::waitUntil([&] { return where.load() != 0; })) << "never ran";
  EXPECT_EQ(2, where.load()) << "not on the release thread";
  EXPECT_EQ(0u, rtcbase::WorksWaitingForCallbacks());
}

class Lives {
 public:
  explicit Lives(std::atomic<int>* deletes) : deletes_(deletes) {}
  virtual ~Lives() { ++*deletes_; }
  virtual int AddRef() const = 0;
  virtual int Release() const = 0;

 private:
  std::atomic<int>* const deletes_;
};

// The last reference goes inside a callback, and a call made there takes a
// reference of its own and gives it back (the count goes to 0 again): the
// object is whole until the callback has returned and deleted once.
// The released-memory grace of the base clock passes (manual clock).
void passTheGrace(zmttest::ManualClockScope& clock) { clock.advanceMs(rtcbase::kReleasedMemoryGraceMs); }

TEST(AfterCallbacks, AnObjectReleasedInsideACallbackIsDeletedOnceAfterIt) {
  zmttest::ManualClockScope clock;
  std::atomic<int> deletes{0};
  {
    rtcbase::CallbackUnderWay callback;
    rtcbase::scoped_refptr<Lives> object(new rtcbase::RefCountedAfterCallbacks<Lives>(&deletes));
    Lives* raw = object.get();
    object = nullptr;
    rtcbase::scoped_refptr<Lives> again(raw);
    again = nullptr;
    EXPECT_EQ(0, deletes.load());
  }
  ASSERT_TRUE(zmttest::waitUntil([&] { return rtcbase::FreesInGrace() != 0; })) << "never handed to its grace";
  passTheGrace(clock);
  ASSERT_TRUE(zmttest::waitUntil([&] { return deletes.load() != 0; })) << "never deleted";
  zmttest::waitUntil([] { return false; }, 50);
  EXPECT_EQ(1, deletes.load());
}

// A call inside the callback takes a reference again and keeps it after the
// callback has returned (a posted task of its own): the delete handed over
// at the last Release finds it held and leaves it; the kept reference's own
// last Release deletes it, once.
TEST(AfterCallbacks, AReferenceKeptPastTheCallbackKeepsTheObject) {
  zmttest::ManualClockScope clock;
  std::atomic<int> deletes{0};
  rtcbase::scoped_refptr<Lives> kept;
  {
    rtcbase::CallbackUnderWay callback;
    rtcbase::scoped_refptr<Lives> object(new rtcbase::RefCountedAfterCallbacks<Lives>(&deletes));
    Lives* raw = object.get();
    object = nullptr;
    kept = raw;
  }
  // The handed-over delete went to the release thread when the callback
  // returned; the release thread runs its works in order.
  std::atomic<bool> behind{false};
  rtcbase::RunOnReleaseThread([&behind] { behind = true; });
  ASSERT_TRUE(zmttest::waitUntil([&] { return behind.load(); }));
  EXPECT_EQ(0, deletes.load()) << "deleted while a reference was held";
  EXPECT_EQ(0u, rtcbase::FreesInGrace()) << "handed to its grace while a reference was held";
  kept = nullptr;
  ASSERT_TRUE(zmttest::waitUntil([&] { return rtcbase::FreesInGrace() != 0; })) << "never handed to its grace";
  passTheGrace(clock);
  ASSERT_TRUE(zmttest::waitUntil([&] { return deletes.load() != 0; })) << "never deleted";
  zmttest::waitUntil([] { return false; }, 50);
  EXPECT_EQ(1, deletes.load());
}

// Until the release thread has run what was due before now (a grace that
// has passed included).
void releaseThreadCaughtUp() {
  std::atomic<bool> behind{false};
  rtcbase::RunOnReleaseThread([&behind] { behind = true; });
  ASSERT_TRUE(zmttest::waitUntil([&] { return behind.load(); }));
}

// The last reference of an object goes with no callback under way: the
// object stays whole, and takes no new reference, until the grace has
// passed on the base clock; then it is deleted once.
TEST(AfterCallbacks, AReleasedObjectsMemoryWaitsOutTheGraceOnTheBaseClock) {
  zmttest::ManualClockScope clock;
  std::atomic<int> deletes{0};
  const size_t before = rtcbase::FreesInGrace();
  auto* object = new rtcbase::RefCountedAfterCallbacks<Lives>(&deletes);
  object->AddRef();
  object->Release();
  EXPECT_EQ(before + 1, rtcbase::FreesInGrace());
  EXPECT_FALSE(object->TryAddRef()) << "a reference taken after the last one went";
  clock.advanceMs(rtcbase::kReleasedMemoryGraceMs - 1);
  releaseThreadCaughtUp();
  EXPECT_EQ(0, deletes.load()) << "deleted before its grace had passed";
  EXPECT_FALSE(object->TryAddRef());
  clock.advanceMs(1);
  ASSERT_TRUE(zmttest::waitUntil([&] { return deletes.load() != 0; })) << "never deleted";
  releaseThreadCaughtUp();
  EXPECT_EQ(1, deletes.load());
  EXPECT_EQ(before, rtcbase::FreesInGrace());
}

// Frees handed over apart in time each wait out their own grace. The release
// thread keeps one look at the graces armed, for the earliest; each look arms
// the next itself. A look that forgot to arm again would leave every later
// free waiting, and one armed for a later free would hold an earlier one past
// its grace; none may go early. A free handed over after the last has gone
// (nothing armed) arms anew.
TEST(AfterCallbacks, FreesHandedOverApartEachGoOnceTheirOwnGraceHasPassed) {
  zmttest::ManualClockScope clock;
  constexpr int kObjects = 60;
  constexpr int kApartMs = 37;  // all handed over within one grace
  static_assert(kObjects * kApartMs < rtcbase::kReleasedMemoryGraceMs, "the frees overlap in their graces");
  std::atomic<int> deletes{0};
  const size_t before = rtcbase::FreesInGrace();
  auto handOver = [&deletes] {
    auto* object = new rtcbase::RefCountedAfterCallbacks<Lives>(&deletes);
    object->AddRef();
    object->Release();
  };
  for (int i = 0; i < kObjects; ++i) {
    if (i > 0) clock.advanceMs(kApartMs);
    handOver();
  }
  // Free i is due at i * kApartMs + the grace; the clock reads
  // (kObjects - 1) * kApartMs from the first hand-over.
  int64_t nowMs = (kObjects - 1) * kApartMs;
  for (int i = 0; i < kObjects; ++i) {
    const int64_t dueMs = i * kApartMs + rtcbase::kReleasedMemoryGraceMs;
    clock.advanceMs(dueMs - 1 - nowMs);
    releaseThreadCaughtUp();
    ASSERT_EQ(i, deletes.load()) << "free " << i << " one millisecond before its grace has passed";
    clock.advanceMs(1);
    nowMs = dueMs;
    ASSERT_TRUE(zmttest::waitUntil([&] { return deletes.load() == i + 1; }))
        << "free " << i << " once its grace has passed: " << deletes.load() << " deleted";
  }
  EXPECT_EQ(before, rtcbase::FreesInGrace());

  handOver();
  clock.advanceMs(rtcbase::kReleasedMemoryGraceMs - 1);
  releaseThreadCaughtUp();
  EXPECT_EQ(kObjects, deletes.load()) << "the free handed over last went before its grace had passed";
  clock.advanceMs(1);
  EXPECT_TRUE(zmttest::waitUntil([&] { return deletes.load() == kObjects + 1; })) << "the free handed over last never went";
}

// A new process releases an object, ends the base library, and exits with
// the object still in its grace: the object outlives the base library's
// end, and the exit frees it.
TEST(AfterCallbacks, WhatIsLeftInItsGraceIsFreedAtTheProcesssExit) {
  zmttest::ChildProcess probe;
  ASSERT_TRUE(probe.start({ZMT_GRACE_EXIT_PROBE}));
  std::vector<std::string> lines;
  std::string line;
  while (probe.readLine(&line, 20000)) lines.push_back(line);
  EXPECT_EQ(0, probe.wait(20000));
  const std::vector<std::string> expected{"in grace 1", "after the base library's end: whole", "freed"};
  EXPECT_EQ(expected, lines);
}

// An object whose delete went to the release thread still hears the base
// library's threads: a module that watches their end, as the cloud services
// do (a slot the derived class's destructor must not overlap). Its delete
// notes whether the base library's main thread was still there (its SDK
// thread ends right after it).
class ThreadWatcher : public sigslot::has_slots<> {
 public:
  ThreadWatcher(std::atomic<int>* heard, std::atomic<int>* deletedBeforeTheEnd)
      : heard_(heard), deletedBeforeTheEnd_(deletedBeforeTheEnd), main_(rtcbase::RtThread::mainThread()) {
    rtcbase::RtThread::sdkThread()->SignalThreadDestroyed.connect(this, &ThreadWatcher::onThreadDestroyed);
    main_->SignalThreadDestroyed.connect(this, &ThreadWatcher::onThreadDestroyed);
  }
  virtual ~ThreadWatcher() {
    if (rtcbase::RtThread::mainThread() == main_) ++*deletedBeforeTheEnd_;
    disconnect_all();
  }
  virtual void onThreadDestroyed(rtcbase::RtThread*) { ++*heard_; }

 private:
  std::atomic<int>* const heard_;
  std::atomic<int>* const deletedBeforeTheEnd_;
  rtcbase::RtThread* const main_;
};

// What the delete handed to the release thread does besides.
enum class DeleteAlso { kNothing, kSendsToTheEndingThread };

class BaseLibraryEnd : public ::testing::TestWithParam<DeleteAlso> {};

// The base library ends (its last UninitZmtBase) while the release thread
// has still to delete an object that an end made inside a callback let go
// of: the end waits for that delete before its threads end, so the object
// never hears them end and is gone before they are. A delete that sends to
// the thread ending the library (its main thread) is served meanwhile, as a
// synchronous send's caller serves the sends made to it.
//
// The release thread is held at a gate until the end waits (its log line),
// or has returned without waiting.
TEST_P(BaseLibraryEnd, WaitsForWhatTheReleaseThreadHasStillToDelete) {
  zmttest::Watchdog dog(60, "the base library's end");
  zmttest::LogCapture log;
  rtcbase::InitZmtBase();
  rtcbase::RtThread* main = rtcbase::RtThread::mainThread();
  std::atomic<int> heard{0}, deletedBeforeTheEnd{0}, sent{0};
  std::atomic<bool> open{false}, uninitReturned{false};
  rtcbase::RunOnReleaseThread([&open] { zmttest::waitUntil([&] { return open.load(); }, 30000); });
  auto* watcher = new ThreadWatcher(&heard, &deletedBeforeTheEnd);
  const DeleteAlso also = GetParam();
  {
    rtcbase::CallbackUnderWay callback;
    rtcbase::RunAfterCallbacks([watcher, also, main, &sent] {
      if (also == DeleteAlso::kSendsToTheEndingThread) sent = main->Send([main] { return main->isCurrent() ? 1 : -1; });
      delete watcher;
    });
  }
  std::thread opener([&] {
    zmttest::waitUntil([&] { return uninitReturned.load() || log.contains("work(s) of the release thread"); }, 30000);
    open = true;
  });
  rtcbase::UninitZmtBase();
  uninitReturned = true;
  opener.join();
  EXPECT_FALSE(rtcbase::IsZmtBaseInited());
  EXPECT_EQ(1, deletedBeforeTheEnd.load()) << "deleted after the base library's threads had ended";
  std::atomic<bool> behind{false};
  rtcbase::RunOnReleaseThread([&behind] { behind = true; });
  ASSERT_TRUE(zmttest::waitUntil([&] { return behind.load(); }));
  EXPECT_EQ(0, heard.load()) << "heard the end of a thread while its delete was on its way";
  if (also == DeleteAlso::kSendsToTheEndingThread) {
    EXPECT_EQ(1, sent.load()) << "the send was not served on the ending thread";
  }
}

INSTANTIATE_TEST_SUITE_P(Delete, BaseLibraryEnd,
                         ::testing::Values(DeleteAlso::kNothing, DeleteAlso::kSendsToTheEndingThread),
                         [](const ::testing::TestParamInfo<DeleteAlso>& info) {
                           return info.param == DeleteAlso::kNothing ? "Alone" : "SendingToTheEndingThread";
                         });

}  // namespace
}  // namespace lifetime_test
