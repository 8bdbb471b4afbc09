// The registry of objects handed out per room id, with a fake object that
// counts its cleanups.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "livecast/objmanager.h"
#include "mainloop.h"
#include "wait.h"
#include "zmtbase/aftercallbacks.h"
#include "zmtbase/rtthread.h"

namespace {

class IFake {
 public:
  virtual const std::string& getRoomId() const = 0;

 protected:
  virtual ~IFake() = default;
};

std::atomic<int> g_alive{0};

class FakeImp : public IFake, public rtcbase::RefCountInterface {
 public:
  explicit FakeImp(const std::string& roomId) : roomId_(roomId) { ++g_alive; }
  ~FakeImp() override { --g_alive; }
  const std::string& getRoomId() const override { return roomId_; }
  void cleanup() {
    ++cleanups;
    if (onCleanup) onCleanup();
  }

  std::atomic<int> cleanups{0};
  std::function<void()> onCleanup;

 private:
  std::string roomId_;
};

class FakeManager : public rtcimp::ObjManager<FakeImp, IFake, FakeManager> {};

class Registry : public ::testing::Test {
 protected:
  void TearDown() override {
    FakeManager::destroyInstance();
    EXPECT_TRUE(aliveOnceGraced(0)) << g_alive.load() << " left";
  }

  // Whether alive objects are left once the grace of those let go of has
  // passed (their memory goes then).
  bool aliveOnceGraced(int alive) {
    clock_.advanceMs(rtcbase::kReleasedMemoryGraceMs);
    return zmttest::waitUntil([alive] { return g_alive.load() == alive; });
  }

 private:
  zmttest::ManualClockScope clock_;
};

TEST_F(Registry, CreateTwiceFindGivesTheFirst) {
  std::shared_ptr<FakeManager> m = FakeManager::Instance();
  rtcbase::scoped_refptr<FakeImp> first = m->create("r1");
  rtcbase::scoped_refptr<FakeImp> second = m->create("r1");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(static_cast<IFake*>(first.get()), m->find("r1"));
  EXPECT_EQ(nullptr, m->find("R1"));  // exact comparison
  EXPECT_FALSE(m->create(""));
  EXPECT_FALSE(m->obtain(""));
  // obtain finds the first one too.
  EXPECT_EQ(first.get(), m->obtain("r1").get());
  EXPECT_EQ(2u, m->size());
}

TEST_F(Registry, RemoveCleansUpOnceAndDrops) {
  std::shared_ptr<FakeManager> m = FakeManager::Instance();
  rtcbase::scoped_refptr<FakeImp> held = m->obtain("r1");
  m->remove(held.get());
  EXPECT_EQ(1, held->cleanups.load());
  EXPECT_EQ(nullptr, m->find("r1"));
  m->remove(held.get());  // no longer registered
  EXPECT_EQ(1, held->cleanups.load());
  held = nullptr;
  EXPECT_TRUE(aliveOnceGraced(0));
}

TEST_F(Registry, DestroyInstanceThenAnEmptyInstance) {
  std::shared_ptr<FakeManager> m = FakeManager::Instance();
  rtcbase::scoped_refptr<FakeImp> a = m->obtain("a");
  m->obtain("b");
  FakeManager::destroyInstance();
  EXPECT_EQ(1, a->cleanups.load());
  EXPECT_TRUE(aliveOnceGraced(1));  // only the one still held
  std::shared_ptr<FakeManager> fresh = FakeManager::Instance();
  EXPECT_EQ(0u, fresh->size());
  EXPECT_EQ(nullptr, fresh->find("a"));
  EXPECT_TRUE(fresh->clear());
}

// Eight threads racing for one new id all get the same object.
TEST_F(Registry, ConcurrentObtainsOfANewIdGetOneObject) {
  for (int round = 0; round < 20; ++round) {
    std::shared_ptr<FakeManager> m = FakeManager::Instance();
    const std::string id = "room" + std::to_string(round);
    std::vector<FakeImp*> got(8, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < 8) std::this_thread::yield();
        got[i] = m->obtain(id).get();
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(1u, std::set<FakeImp*>(got.begin(), got.end()).size());
    EXPECT_EQ(static_cast<size_t>(round + 1), m->size());
  }
}

// An object whose cleanup waits for another thread that looks into the
// registry (as an easy room leaving through the engine's work thread does).
TEST_F(Registry, CleanupThatAsksTheRegistryFromAnotherThreadFinishes) {
  zmttest::Watchdog dog(30, "registry cleanup");
  rtcbase::RtThread other;
  other.Start();
  std::shared_ptr<FakeManager> m = FakeManager::Instance();
  m->obtain("neighbour");
  for (const char* road : {"remove", "clear", "destroy"}) {
    SCOPED_TRACE(road);
    rtcbase::scoped_refptr<FakeImp> obj = m->obtain("r1");
    int seen = -1;
    obj->onCleanup = [&] { seen = other.Send([m] { return m->find("neighbour") ? 1 : 0; }); };
    if (std::string(road) == "remove") m->remove(obj.get());
    if (std::string(road) == "clear") m->clear();
    if (std::string(road) == "destroy") {
      FakeManager::destroyInstance();
      m = FakeManager::Instance();
    }
    EXPECT_EQ(1, obj->cleanups.load());
    EXPECT_EQ(std::string(road) == "remove" ? 1 : 0, seen);
    m->obtain("neighbour");
  }
}

}  // namespace
