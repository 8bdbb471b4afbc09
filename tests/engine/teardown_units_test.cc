// The registries the engine's teardown empties: the room registry and the
// object registry behind the easy rooms.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "livecast/easyroommanager.h"
#include "livecast/objmanager.h"
#include "mainloop.h"
#include "recorder.h"
#include "room/roommanager.h"
#include "zmtbase/rtthread.h"

namespace {

class IThing {
 public:
  virtual const std::string& getRoomId() const = 0;

 protected:
  virtual ~IThing() = default;
};

zmttest::Recorder<std::string> g_events;
// Run by every cleanup and destruction when set.
std::function<void()> g_hook;

class ThingImp : public IThing, public rtcbase::RefCountInterface {
 public:
  explicit ThingImp(const std::string& roomId) : roomId_(roomId) { g_events.add("create " + roomId_); }
  ~ThingImp() override {
    g_events.add("destroy " + roomId_);
    if (g_hook) g_hook();
  }
  const std::string& getRoomId() const override { return roomId_; }
  void cleanup() {
    g_events.add("cleanup " + roomId_);
    if (g_hook) g_hook();
  }

 private:
  std::string roomId_;
};

std::atomic<int> g_registriesFreed{0};

class ThingManager : public rtcimp::ObjManager<ThingImp, IThing, ThingManager> {
 public:
  ~ThingManager() override { ++g_registriesFreed; }
};

class ObjManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { g_events.clear(); }
  void TearDown() override {
    g_hook = nullptr;
    ThingManager::setAfterInstanceForTest(nullptr);
    ThingManager::destroyInstance();
  }

  // A released object's memory, and so its destruction, waits out a grace.
  zmttest::ManualClockScope clock_;
};

TEST_F(ObjManagerTest, FindReturnsTheFirstObjectOfAnId) {
  std::shared_ptr<ThingManager> m = ThingManager::Instance();
  EXPECT_EQ(m, ThingManager::Instance());
  EXPECT_FALSE(m->create(""));
  rtcbase::scoped_refptr<ThingImp> a = m->create("r1");
  rtcbase::scoped_refptr<ThingImp> b = m->create("r1");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(static_cast<IThing*>(a.get()), m->find("r1"));
  EXPECT_EQ(nullptr, m->find("r2"));
  EXPECT_EQ(2u, m->size());
}

TEST_F(ObjManagerTest, RemoveCleansUpOnceAndDropsTheRegistryReference) {
  std::shared_ptr<ThingManager> m = ThingManager::Instance();
  ThingImp* raw = m->create("r1").get();  // only the registry holds it now
  m->remove(raw);
  ASSERT_TRUE(clock_.passReleasedMemoryGrace());
  EXPECT_EQ((std::vector<std::string>{"create r1", "cleanup r1", "destroy r1"}), g_events.all());
  m->remove(raw);  // no longer registered: nothing happens
  EXPECT_EQ(3u, g_events.size());
}

TEST_F(ObjManagerTest, DestroyInstanceCleansUpEveryObjectAndStartsEmpty) {
  std::shared_ptr<ThingManager> m = ThingManager::Instance();
  rtcbase::scoped_refptr<ThingImp> kept = m->create("a");
  m->create("b");
  g_events.clear();
  ThingManager::destroyInstance();
  ASSERT_TRUE(clock_.passReleasedMemoryGrace());
  EXPECT_EQ((std::vector<std::string>{"cleanup a", "cleanup b", "destroy b"}), g_events.all());
  EXPECT_EQ("a", kept->getRoomId());  // a holder keeps its object alive
  EXPECT_EQ(0u, ThingManager::Instance()->size());
  EXPECT_TRUE(ThingManager::Instance()->clear());
  ThingManager::destroyInstance();
  ThingManager::destroyInstance();  // none: nothing
}

// Cleanups and final releases ask the registry from another thread, as an easy
// room ending its simplified room on that room's own thread does: they run
// outside the registry's lock.
TEST_F(ObjManagerTest, CleanupsAndFinalReleasesRunOutsideTheRegistryLock) {
  zmttest::Watchdog dog(30, "registry teardown");
  rtcbase::RtThread roomThread;
  roomThread.Start();
  std::shared_ptr<ThingManager> m = ThingManager::Instance();
  size_t seen = 0;
  g_hook = [&] { seen = roomThread.Send([m] { return static_cast<int>(m->size()); }); };

  ThingImp* raw = m->create("removed").get();
  m->remove(raw);
  ASSERT_TRUE(clock_.passReleasedMemoryGrace());
  EXPECT_EQ((std::vector<std::string>{"create removed", "cleanup removed", "destroy removed"}), g_events.all());
  EXPECT_EQ(0u, seen);

  m->create("a");
  m->create("b");
  g_events.clear();
  EXPECT_TRUE(m->clear());
  ASSERT_TRUE(clock_.passReleasedMemoryGrace());
  EXPECT_EQ((std::vector<std::string>{"cleanup a", "cleanup b", "destroy a", "destroy b"}), g_events.all());
  EXPECT_EQ(0u, m->size());

  m->create("c");
  g_events.clear();
  g_hook = [&] { roomThread.Send([] { return ThingManager::hasInstance() ? 1 : 0; }); };
  ThingManager::destroyInstance();
  ASSERT_TRUE(clock_.passReleasedMemoryGrace());
  EXPECT_EQ((std::vector<std::string>{"cleanup c", "destroy c"}), g_events.all());
  EXPECT_FALSE(ThingManager::hasInstance());
}

// The registry's destruction (the engine's end, on another thread) overtakes
// a caller between taking the registry and using it: the caller's registry is
// closed and empty by then, hands out no new object, and is freed when the
// caller lets it go (AddressSanitizer reports a freed registry otherwise).
TEST_F(ObjManagerTest, AUseOvertakenByTheRegistrysDestructionFindsItClosed) {
  struct Use {
    const char* name;
    std::function<bool(ThingManager&)> answersAnObject;
  };
  const Use uses[] = {
      {"obtain", [](ThingManager& m) { return static_cast<bool>(m.obtain("b")); }},
      {"create", [](ThingManager& m) { return static_cast<bool>(m.create("b")); }},
      {"find", [](ThingManager& m) { return m.find("a") != nullptr; }},
      {"holdsRoom", [](ThingManager& m) { return m.holdsRoom("a"); }},
  };
  for (const Use& use : uses) {
    SCOPED_TRACE(use.name);
    rtcbase::scoped_refptr<ThingImp> kept = ThingManager::Instance()->obtain("a");
    g_events.clear();
    const int freed = g_registriesFreed.load();
    ThingManager::setAfterInstanceForTest([] { std::thread([] { ThingManager::destroyInstance(); }).join(); });
    auto m = ThingManager::Instance();
    EXPECT_FALSE(ThingManager::hasInstance());
    ASSERT_EQ(freed, g_registriesFreed.load()) << "freed while its caller holds it";
    EXPECT_FALSE(use.answersAnObject(*m));
    EXPECT_EQ(0u, m->size());
    m = nullptr;
    EXPECT_EQ(freed + 1, g_registriesFreed.load());
    EXPECT_EQ((std::vector<std::string>{"cleanup a"}), g_events.all());
    EXPECT_EQ(0u, ThingManager::Instance()->size());  // a new, empty one
    ThingManager::destroyInstance();
  }
}

// An application may hold thousands of importers and release them one by
// one (and obtain new ones meanwhile): each obtain, retirement, forgetting
// and removal finds its entry through the registry's indexes, in about the
// logarithm of their number of key comparisons, where a walk over the
// others would cost about the square of their number in all.
TEST_F(ObjManagerTest, ManyObjectsComeAndGoWithoutWalkingTheOthers) {
  constexpr size_t kObjects = 4096;
  std::shared_ptr<ThingManager> m = ThingManager::Instance();
  std::vector<ThingImp*> objects;
  const uint64_t before = ThingManager::comparisonsForTest();
  for (size_t i = 0; i < kObjects; ++i) objects.push_back(m->obtain("t" + std::to_string(i)).get());
  ASSERT_EQ(kObjects, m->size());
  // The newest first, as a walk from the oldest finds them last: every other
  // one released (retired, its room still held, then forgotten), the rest removed.
  for (size_t i = kObjects; i-- > 0;) {
    const std::string id = "t" + std::to_string(i);
    if (i % 2 == 0) {
      m->retire(objects[i]);
      EXPECT_EQ(nullptr, m->find(id));
      EXPECT_TRUE(m->holdsRoom(id));
      EXPECT_FALSE(m->obtain(id)) << "obtained while its retired object still holds the room";
      EXPECT_TRUE(m->forget(objects[i]));
      EXPECT_FALSE(m->holdsRoom(id));
    } else {
      m->remove(objects[i]);
    }
  }
  const uint64_t made = ThingManager::comparisonsForTest() - before;
  EXPECT_EQ(0u, m->size());
  // About 12 comparisons a look-up here (2^12 objects), a few look-ups a
  // call; a walk would have made about 8 million.
  EXPECT_LT(made, 200u * kObjects) << "comparisons for " << kObjects << " objects";
  ASSERT_TRUE(clock_.passReleasedMemoryGrace());
}

// Of several objects of one id, the oldest left is the one found, whichever
// went first.
TEST_F(ObjManagerTest, TheOldestObjectLeftOfAnIdIsFound) {
  std::shared_ptr<ThingManager> m = ThingManager::Instance();
  rtcbase::scoped_refptr<ThingImp> a = m->create("r");
  rtcbase::scoped_refptr<ThingImp> b = m->create(" r ");
  rtcbase::scoped_refptr<ThingImp> c = m->create("r");
  EXPECT_EQ(static_cast<IThing*>(a.get()), m->find("r"));
  m->remove(a.get());
  EXPECT_EQ(static_cast<IThing*>(c.get()), m->find("r"));
  EXPECT_EQ(static_cast<IThing*>(b.get()), m->find(" r "));
  m->retire(c.get());
  EXPECT_EQ(nullptr, m->find("r"));
  EXPECT_TRUE(m->holdsRoom("r"));  // b's, blanks ignored, and c's
  m->remove(b.get());
  EXPECT_TRUE(m->holdsRoom("r"));  // c's until it is forgotten
  EXPECT_TRUE(m->forget(c.get()));
  EXPECT_FALSE(m->holdsRoom("r"));
  EXPECT_EQ(0u, m->size());
}

TEST_F(ObjManagerTest, ConcurrentFirstCallsShareOneRegistry) {
  std::vector<std::thread> callers;
  std::vector<ThingManager*> got(8, nullptr);
  for (size_t i = 0; i < got.size(); ++i) {
    callers.emplace_back([&got, i] { got[i] = ThingManager::Instance().get(); });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(1u, std::set<ThingManager*>(got.begin(), got.end()).size());
  EXPECT_EQ(got[0], ThingManager::Instance().get());
}

TEST(EasyRoomManagerTest, DestroyWithoutARegistryDoesNothing) {
  ASSERT_FALSE(rtcimp::EasyRoomManager::hasInstance());
  rtcimp::EasyRoomManager::destroyInstance();
  EXPECT_FALSE(rtcimp::EasyRoomManager::hasInstance());  // destroying makes none
  std::shared_ptr<rtcimp::EasyRoomManager> first = rtcimp::EasyRoomManager::Instance();
  EXPECT_TRUE(rtcimp::EasyRoomManager::hasInstance());
  EXPECT_EQ(0u, first->size());
  rtcimp::EasyRoomManager::destroyInstance();
  EXPECT_FALSE(rtcimp::EasyRoomManager::hasInstance());
  rtcimp::EasyRoomManager::destroyInstance();
  EXPECT_FALSE(rtcimp::EasyRoomManager::hasInstance());
}

// One registry for the process, on every thread; emptying it keeps it.
TEST(RoomManagerTest, OneRegistryThatEmptyingKeeps) {
  zmttest::BaseLibrary base;
  std::vector<rtcimp::RoomManager*> got(4, nullptr);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < got.size(); ++i) {
    callers.emplace_back([&got, i] { got[i] = rtcimp::RoomManager::instance(); });
  }
  for (auto& t : callers) t.join();
  rtcimp::RoomManager* first = rtcimp::RoomManager::instance();
  EXPECT_EQ(1u, std::set<rtcimp::RoomManager*>(got.begin(), got.end()).size());
  EXPECT_EQ(first, got[0]);
  EXPECT_TRUE(first->closeAllRoom());
  EXPECT_TRUE(first->closeAllRoom());
  EXPECT_EQ(0u, first->roomCount());
  EXPECT_EQ(first, rtcimp::RoomManager::instance());
}

}  // namespace
