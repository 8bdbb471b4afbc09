// The one ordered sequence of calls per object (CallSequence): calls from
// inside render calls are queued and answer at once, later calls run after
// them, and the engine's uninit finishes them all.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recorder.h"
#include "wait.h"
#include "zmtbase/apprendercall.h"
#include "zmtcommon/callsequence.h"

namespace {

using rtcimp::AppRenderCall;
using rtcimp::CallSequence;

// A gate a queued call waits at until the test opens it.
struct Gate {
  void wait() {
    std::unique_lock<std::mutex> lk(mutex);
    cv.wait(lk, [this] { return open; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> g(mutex);
      open = true;
    }
    cv.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
};

// Calls made from inside a render call answer 0 at once and run later, in
// order; a call from another thread that finds them queued waits behind
// them and answers its own result; a call made from inside a queued one
// runs at once.
TEST(CallSequenceTest, RenderCallsQueueAndLaterCallsRunAfterThem) {
  zmttest::Watchdog dog(60, "calls behind calls queued from a render");
  CallSequence sequence;
  auto gate = std::make_shared<Gate>();
  auto order = std::make_shared<zmttest::Recorder<std::string>>();
  {
    AppRenderCall render;
    EXPECT_EQ(0, sequence.call([gate, order] {
      gate->wait();
      order->add("leave");
      return 7;
    }));
    EXPECT_EQ(0, sequence.call([order] {
      order->add("join");
      return 8;
    }));
    EXPECT_TRUE(sequence.busy());
  }
  std::thread opener([gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate->release();
  });
  CallSequence* seq = &sequence;
  EXPECT_EQ(9, sequence.call([order, seq] {
    order->add("send");
    // From inside a call of the same sequence: at once, not queued.
    return seq->call([order] {
      order->add("nested");
      return 9;
    });
  }));
  opener.join();
  EXPECT_EQ((std::vector<std::string>{"leave", "join", "send", "nested"}), order->all());
  // The calls thread lets the sequence go just after the last answer.
  sequence.finish();
  EXPECT_FALSE(sequence.busy());
  // With nothing queued, a call runs on its caller's thread.
  std::thread::id ranOn;
  EXPECT_EQ(3, sequence.call([&ranOn] {
    ranOn = std::this_thread::get_id();
    return 3;
  }));
  EXPECT_EQ(std::this_thread::get_id(), ranOn);
}

// One at a time: calls made at once on several threads never overlap.
TEST(CallSequenceTest, OneAtATimeCallsOnSeveralThreadsNeverOverlap) {
  zmttest::Watchdog dog(60, "calls taking turns");
  CallSequence sequence(nullptr, CallSequence::Turns::kOneAtATime);
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> done{0};
  auto body = [&] {
    if (++inside > 1) ++overlaps;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --inside;
    ++done;
    return 0;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (t == 0 && i % 5 == 0) {
          AppRenderCall render;  // some are queued, as from a render
          sequence.call(body);
        } else {
          EXPECT_EQ(0, sequence.call(body));
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  sequence.finish();
  EXPECT_EQ(200, done.load());
  EXPECT_EQ(0, overlaps.load());
}

// finishAll runs every call still queued, in order, and what those calls
// held goes before it returns; a call queued later runs too (the thread
// starts again).
TEST(CallSequenceTest, FinishAllRunsEveryQueuedCallAndWhatTheyHeldGoes) {
  zmttest::Watchdog dog(60, "finishing the queued calls");
  auto gate = std::make_shared<Gate>();
  auto order = std::make_shared<zmttest::Recorder<std::string>>();
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  {
    CallSequence first;
    CallSequence second;
    AppRenderCall render;
    first.call([gate, order] {
      gate->wait();
      order->add("first");
      return 0;
    });
    second.call([order, held] {
      order->add("second");
      return 0;
    });
    // The objects' sequences may go; their queued calls still run.
  }
  held.reset();
  std::thread opener([gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate->release();
  });
  CallSequence::finishAll();
  opener.join();
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), order->all());
  EXPECT_TRUE(watch.expired());
  CallSequence again;
  {
    AppRenderCall render;
    again.call([order] {
      order->add("later");
      return 0;
    });
  }
  again.finish();
  EXPECT_EQ(3u, order->size());
  CallSequence::finishAll();
}

}  // namespace
