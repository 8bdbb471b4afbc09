// The alive flag posted closures check before they touch their owner.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "wait.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/safetyflag.h"

namespace safetyflag_test {

using rtcbase::RtAsyncInvoker;
using rtcbase::RtThread;
using rtcbase::SafetyFlag;

namespace {

void flush(RtThread* t) { t->Send([] { return 0; }); }

// Closures on four threads race an owner that clears its flag under the lock
// they take and is then destroyed at once: none acts after the clear, and
// none touches the dead owner.
TEST(SafetyFlag, ThreadsRacingAClearNeverActAfterIt) {
  zmttest::Watchdog dog(60, "safety flag race");
  std::vector<std::unique_ptr<RtThread>> threads;
  for (int i = 0; i < 4; ++i) {
    threads.push_back(std::make_unique<RtThread>());
    threads.back()->Start();
  }
  std::mutex lock;  // the lock the owner's closures take; it outlives the owner
  bool cleared = false;
  int late = 0;
  int acted = 0;
  RtAsyncInvoker invoker;
  for (int round = 0; round < 200; ++round) {
    struct Owner {
      SafetyFlag safety;
      std::atomic<int> uses{0};
    };
    auto owner = std::make_unique<Owner>();
    {
      std::lock_guard<std::mutex> g(lock);
      cleared = false;
    }
    for (auto& t : threads) {
      for (int k = 0; k < 5; ++k) {
        invoker.DoInvoke(t.get(), [&, alive = owner->safety.flag(), o = owner.get()] {
          std::lock_guard<std::mutex> g(lock);
          if (!alive->alive()) return;
          ++o->uses;
          ++acted;
          if (cleared) ++late;
        });
      }
    }
    // Every other round lets some closures act first; the rest race the clear.
    if (round % 2) {
      ASSERT_TRUE(zmttest::waitUntil([&] { return owner->uses.load() > 0; }));
    }
    {
      std::lock_guard<std::mutex> g(lock);
      owner->safety.clear();
      cleared = true;
    }
    owner.reset();
  }
  for (auto& t : threads) flush(t.get());
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(late, 0);
  EXPECT_GT(acted, 0);
}

TEST(SafetyFlag, ResetKillsEarlierClosuresAndLetsLaterOnesRun) {
  RtThread t;
  RtAsyncInvoker invoker;
  SafetyFlag safety;
  std::vector<int> ran;
  auto post = [&](int n) {
    invoker.DoInvoke(&t, [&ran, n, alive = safety.flag()] {
      if (alive->alive()) ran.push_back(n);
    });
  };
  post(1);
  safety.reset();
  post(2);
  t.Start();
  flush(&t);
  EXPECT_EQ(ran, std::vector<int>{2});
}

TEST(SafetyFlag, FlagOutlivesItsOwnerAndSaysDead) {
  std::shared_ptr<const SafetyFlag::Flag> kept;
  {
    SafetyFlag safety;
    kept = safety.flag();
    EXPECT_TRUE(kept->alive());
  }
  EXPECT_FALSE(kept->alive());
}

}  // namespace
}  // namespace safetyflag_test
