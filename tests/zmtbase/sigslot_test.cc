// Signals call their slots outside the process-wide connection lock; a holder
// that dies waits for calls into it running on other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "recorder.h"
#include "wait.h"
#include "zmtbase/sigslot.h"

namespace sigslot_test {

namespace {

struct Holder : sigslot::has_slots<> {
  explicit Holder(std::function<void(int)> onCall) : onCall(std::move(onCall)) {}
  // The base destructor would also run, but after onCall is destroyed. An emitter on another
  // thread could then call a dead closure, so the disconnect has to happen while the member is
  // still alive.
  ~Holder() override { disconnect_all(); }  // the slot uses onCall
  void slot(int v) { onCall(v); }
  std::function<void(int)> onCall;
};

TEST(Sigslot, EmitCallsEachConnectedSlotOnTheEmittingThread) {
  sigslot::signal1<int> sig;
  zmttest::Recorder<std::string> got;
  Holder a([&](int v) { got.add("a" + std::to_string(v)); });
  Holder b([&](int v) { got.add("b" + std::to_string(v)); });
  sig.connect(&a, &Holder::slot);
  sig.connect(&b, &Holder::slot);
  sig.emit(1);
  // After this the second emission reaches b alone, so the log reads a1, b1, b2 and one connection
  // is left.
  sig.disconnect(&a);
  sig(2);
  EXPECT_EQ(got.all(), (std::vector<std::string>{"a1", "b1", "b2"}));
  EXPECT_EQ(sig.connection_count(), 1);
}

TEST(Sigslot, SlotMayWaitForAnotherThreadThatConnects) {
  zmttest::Watchdog dog(20, "connect from inside a slot's wait");
  sigslot::signal1<int> sig, other;
  Holder late([](int) {});
  Holder waiter([&](int) {
    // Another thread connects while this slot runs; emit holds no lock now.
    std::thread([&] { other.connect(&late, &Holder::slot); }).join();
  });
  sig.connect(&waiter, &Holder::slot);
  // If emit held the connection lock across the call, the inner thread's connect would block on
  // it, the join would block on that thread, and this line would hang.
  sig.emit(1);
  EXPECT_EQ(other.connection_count(), 1);
}

TEST(Sigslot, SlotsDisconnectedOrDestroyedBeforeTheirCallAreNotCalled) {
  sigslot::signal1<int> sig;
  zmttest::Recorder<std::string> got;
  // A raw pointer, because the first slot deletes this holder in the middle of the emission and no
  // smart pointer may delete it again.
  auto* doomed = new Holder([&](int) { got.add("doomed"); });
  Holder skipped([&](int) { got.add("skipped"); });
  Holder first([&](int) {
    got.add("first");
    sig.disconnect(&skipped);
    delete doomed;
  });
  Holder last([&](int) { got.add("last"); });
  // The test relies on slots being called in the order they were connected: first must run while
  // skipped and doomed are still pending. The last one shows that the emission carries on past the
  // two removed entries.
  sig.connect(&first, &Holder::slot);
  sig.connect(&skipped, &Holder::slot);
  sig.connect(doomed, &Holder::slot);
  sig.connect(&last, &Holder::slot);
  sig.emit(0);
  EXPECT_EQ(got.all(), (std::vector<std::string>{"first", "last"}));
}

TEST(Sigslot, DestroyingAHolderWaitsForItsRunningCall) {
  zmttest::Watchdog dog(20, "holder destruction");
  sigslot::signal1<int> sig;
  zmttest::Recorder<std::string> order;
  std::atomic<bool> entered{false};
  std::promise<void> release;
  // The future is shared because std::function needs a copyable closure, and a plain std::future
  // can only be moved.
  auto* holder = new Holder([&, released = release.get_future().share()](int) {
    entered = true;
    released.wait();
    order.add("call done");
  });
  sig.connect(holder, &Holder::slot);
  std::thread emitter([&] { sig.emit(1); });
  // The destroyer may start only once the slot is running. Otherwise the delete could disconnect
  // the holder before its call began, and there would be no call to wait for.
  ASSERT_TRUE(zmttest::waitUntil([&] { return entered.load(); }));

  std::thread destroyer([&] {
    delete holder;
    order.add("destroyed");
  });
  EXPECT_FALSE(order.waitCount(1, nullptr, 100));  // still waiting for the call
  release.set_value();
  destroyer.join();
  emitter.join();
  // The slot records its entry before it returns and the destroyer records its own after delete
  // returns, so this order shows that the destructor outlasted the call.
  EXPECT_EQ(order.all(), (std::vector<std::string>{"call done", "destroyed"}));
  EXPECT_EQ(sig.connection_count(), 0);
}

TEST(Sigslot, HolderMayDestroyItselfInsideItsCall) {
  zmttest::Watchdog dog(20, "self destruction");
  sigslot::signal1<int> sig;
  std::atomic<int> after{0};
  Holder* self = nullptr;
  // The closure reads self by reference, so it sees the pointer assigned here after construction.
  // The delete also destroys the closure being run, which is why nothing follows it. A destructor
  // that waited for its own thread's call would hang.
  self = new Holder([&](int) { delete self; });
  Holder next([&](int) { ++after; });
  sig.connect(self, &Holder::slot);
  sig.connect(&next, &Holder::slot);
  sig.emit(1);
  EXPECT_EQ(after.load(), 1);
  EXPECT_EQ(sig.connection_count(), 1);
}

TEST(Sigslot, SignalMayDieInsideOneOfItsCalls) {
  auto* sig = new sigslot::signal1<int>();
  int later = 0;
  // Once this slot returns, emit may touch nothing of the signal, not even to find the next slot,
  // so later stays 0. A plain int is enough because the whole test runs on one thread.
  Holder killer([&](int) { delete sig; });
  Holder next([&](int) { ++later; });
  sig->connect(&killer, &Holder::slot);
  sig->connect(&next, &Holder::slot);
  sig->emit(1);
  EXPECT_EQ(later, 0);
}

// Emitters keep running while holders connect and die: no call reaches a
// holder once its destruction has disconnected it (the sanitizer builds would
// also see a use after free).
TEST(Sigslot, EmittersRaceHolderDestruction) {
  zmttest::Watchdog dog(60, "emit race");
  // Kept outside the holder, so the result can still be read after the holder has died.
  struct Shared {
    std::atomic<bool> dead{false};
    std::atomic<int> late{0};
  };
  struct Counted : sigslot::has_slots<> {
    explicit Counted(Shared* s) : shared(s) {}
    ~Counted() override {
      disconnect_all();  // the slot uses shared: disconnect before it goes
      // Set only after disconnect_all has returned, so a slot that reads true here was running
      // after the disconnect and counts as late.
      shared->dead = true;
    }
    void slot(int) {
      if (shared->dead.load()) shared->late.fetch_add(1);
    }
    Shared* shared;
  };
  sigslot::signal1<int> sig;
  std::atomic<bool> stop{false};
  std::vector<std::thread> emitters;
  for (int i = 0; i < 3; ++i) {
    emitters.emplace_back([&] {
      while (!stop.load()) sig.emit(1);
    });
  }
  std::vector<std::unique_ptr<Shared>> states;
  for (int round = 0; round < 300; ++round) {
    states.push_back(std::make_unique<Shared>());
    // The holder dies at the end of each round, while its Shared stays in states until the
    // emitters are joined.
    auto holder = std::make_unique<Counted>(states.back().get());
    sig.connect(holder.get(), &Counted::slot);
    // Yielding in every third round varies the timing, giving emitters a chance to be inside the
    // slot when the holder is destroyed.
    if (round % 3 == 0) std::this_thread::yield();
  }
  stop = true;
  for (auto& t : emitters) t.join();
  int late = 0;
  for (auto& s : states) late += s->late.load();
  EXPECT_EQ(late, 0);
  EXPECT_EQ(sig.connection_count(), 0);
}

}  // namespace
}  // namespace sigslot_test
