// The registries the engine's teardown empties: the room registry and the
// object registry behind the easy rooms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "livecast/easyroommanager.h"
#include "livecast/objmanager.h"
#include "mainloop.h"
#include "room/roommanager.h"

namespace {

class IThing {
 public:
  virtual const std::string& getRoomId() const = 0;

 protected:
  virtual ~IThing() = default;
};

std::vector<std::string> g_events;

class ThingImp : public IThing, public rtcbase::RefCountInterface {
 public:
  explicit ThingImp(const std::string& roomId) : roomId_(roomId) { g_events.push_back("create " + roomId_); }
  ~ThingImp() override { g_events.push_back("destroy " + roomId_); }
  const std::string& getRoomId() const override { return roomId_; }
  void cleanup() { g_events.push_back("cleanup " + roomId_); }

 private:
  std::string roomId_;
};

class ThingManager : public rtcimp::ObjManager<ThingImp, IThing, ThingManager> {};

class ObjManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { g_events.clear(); }
  void TearDown() override { ThingManager::destroyInstance(); }
};

TEST_F(ObjManagerTest, FindReturnsTheFirstObjectOfAnId) {
  ThingManager* m = ThingManager::Instance();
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
  ThingManager* m = ThingManager::Instance();
  ThingImp* raw = m->create("r1").get();  // only the registry holds it now
  m->remove(raw);
  EXPECT_EQ((std::vector<std::string>{"create r1", "cleanup r1", "destroy r1"}), g_events);
  m->remove(raw);  // no longer registered: nothing happens
  EXPECT_EQ(3u, g_events.size());
}

TEST_F(ObjManagerTest, DestroyInstanceCleansUpEveryObjectAndStartsEmpty) {
  ThingManager* m = ThingManager::Instance();
  rtcbase::scoped_refptr<ThingImp> kept = m->create("a");
  m->create("b");
  g_events.clear();
  ThingManager::destroyInstance();
  EXPECT_EQ((std::vector<std::string>{"cleanup a", "cleanup b", "destroy b"}), g_events);
  EXPECT_EQ("a", kept->getRoomId());  // a holder keeps its object alive
  EXPECT_EQ(0u, ThingManager::Instance()->size());
  EXPECT_TRUE(ThingManager::Instance()->clear());
  ThingManager::destroyInstance();
  ThingManager::destroyInstance();  // none: nothing
}

TEST(EasyRoomManagerTest, DestroyWithoutARegistryDoesNothing) {
  rtcimp::EasyRoomManager::destroyInstance();
  rtcimp::EasyRoomManager::destroyInstance();
}

TEST(RoomManagerTest, RegistryLivesUntilDestroyed) {
  zmttest::BaseLibrary base;
  rtcimp::RoomManager* first = rtcimp::RoomManager::instance();
  EXPECT_EQ(first, rtcimp::RoomManager::instance());
  EXPECT_TRUE(first->closeAllRoom());
  EXPECT_TRUE(first->closeAllRoom());
  rtcimp::RoomManager::destroyInstance();
  rtcimp::RoomManager::destroyInstance();
  rtcimp::RoomManager* second = rtcimp::RoomManager::instance();
  EXPECT_TRUE(second->closeAllRoom());
  rtcimp::RoomManager::destroyInstance();
}

}  // namespace
