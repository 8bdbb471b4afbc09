/*
 * Checks the reference counts, the atomic counter, the reentrant lock and the default message
 * handler of the base library. The counted objects report their end by raising a counter the test
 * owns, which can still be read once the object is gone.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "zmtbase/criticalsection.h"
#include "zmtbase/refcount.h"
#include "zmtbase/rtthread.h"

namespace refcount_test {

namespace {

struct Counted : rtcbase::CRtReferenceControlT<int> {
  explicit Counted(int* deaths) : deaths_(deaths) {}
  ~Counted() override { ++*deaths_; }
  int* deaths_;
};

TEST(ReferenceControl, ReleaseToZeroDeletesOnce) {
  int deaths = 0;
  auto* c = new Counted(&deaths);
  // The count starts at zero: new alone takes no reference.
  EXPECT_EQ(c->GetReference(), 0u);
  EXPECT_EQ(c->AddRef(), 1u);
  EXPECT_EQ(c->AddRef(), 2u);
  EXPECT_EQ(c->Release(), 1u);
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(c->Release(), 0u);
  EXPECT_EQ(deaths, 1);
}

TEST(Atomic32, OperationsReturnNewValue) {
  rtcbase::Atomic32 a;
  EXPECT_EQ(a.Value(), 0);
  EXPECT_EQ(++a, 1);
  EXPECT_EQ(a += 5, 6);
  EXPECT_EQ(--a, 5);
  EXPECT_TRUE(a.Is32bitAligned());
}

struct Thing : rtcbase::RefCountInterface {
  explicit Thing(std::atomic<int>* deaths) : deaths_(deaths) {}
  ~Thing() override { ++*deaths_; }
  std::atomic<int>* deaths_;
};

TEST(RefCountedObject, SharedAcrossThreadsDeletedOnce) {
  std::atomic<int> deaths{0};
  {
    auto obj = rtcbase::make_ref_counted<Thing>(&deaths);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      // Captured by value, so each thread holds a reference of its own; obj keeps the object alive
      // until the block ends.
      threads.emplace_back([obj] {
        for (int k = 0; k < 1000; ++k) {
          rtcbase::scoped_refptr<Thing> copy = obj;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(deaths.load(), 0);
  }
  EXPECT_EQ(deaths.load(), 1);
}

TEST(CriticalSection, ReentrantOnOwningThread) {
  CriticalSection cs;
  CritScope a(&cs);
  // A lock that is not reentrant would hang here. Leave below undoes only the TryEnter; each scope
  // gives back its own entry.
  CritScope b(&cs);
  EXPECT_TRUE(cs.TryEnter());
  cs.Leave();
}

struct PlainHandler : rtcbase::RtMessageHandler {
  void OnMessage(rtcbase::RtMessage*) override {}
};

TEST(MessageHandler, IsObjectDefaultsToFalse) {
  PlainHandler h;
  EXPECT_FALSE(h.IsObject(&h));
  EXPECT_FALSE(h.IsObject(nullptr));
}

}  // namespace
}  // namespace refcount_test
