// A cloud service's release is decided at once, inside a render call too:
// its getter never hands out the released object again, the old object
// answers 1015 until its teardown, which runs after the render call.
#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cloudtest.h"
#include "izmtlive.h"
#include "testseed.h"
#include "wait.h"
#include "zmtbase/apprendercall.h"
#include "zmtrecord/restservice.h"

namespace service_release_test {

namespace {

using cloudtest::CloudTest;
using qorin::zmt::IZMTEngine;
using qorin::zmt::IZMTLive;
using qorin::zmt::IZMTOutgoing;
using qorin::zmt::IZMTRecord;
using qorin::zmt::LiveInfo;
using rtcimp::AppRenderCall;
using zmtserver::ConfAnswer;

// Counts the answers of stopLive.
class LiveStops : public IZMTLive::IListener {
 public:
  void onWorkingRooms(unsigned int, int, unsigned int, unsigned int, const std::vector<std::string>&) override {}
  void onPublishedVideos(unsigned int, int, const std::string&, const std::vector<std::string>&) override {}
  void onCreateLive(unsigned int, int, const LiveInfo&) override {}
  void onSelectMedia4Live(unsigned int, int, const std::string&, const std::string&) override {}
  void onCreateUserLive(unsigned int, int, const LiveInfo&) override {}
  void onStopLive(unsigned int, int, const std::string&) override { ++stops; }
  void onLiveInfo(unsigned int, int, const LiveInfo&) override {}
  void onLiveInfos(unsigned int, int, unsigned int, unsigned int, const std::vector<LiveInfo>&) override {}
  void onDeleteLive(unsigned int, int, const std::string&) override {}
  std::atomic<int> stops{0};
};

class ServiceReleaseTest : public CloudTest {
 public:
  using CloudTest::outgoingListener;
  using CloudTest::recordListener;

 protected:
  void TearDown() override;
};

// One service, reached through its public surface.
struct Service {
  const char* name;
  void* (*get)(IZMTEngine* engine);
  void (*release)();
  // An operation with an answer: 0 when it started.
  int (*request)(void* service);
  // The answers its listener has had.
  size_t (*answers)(ServiceReleaseTest* test);
  // Sets the fixture's listener.
  int (*listen)(void* service, ServiceReleaseTest* test);
};

LiveStops g_liveStops;

const Service kServices[] = {
    {"live", [](IZMTEngine* e) -> void* { return IZMTLive::getLive(e); }, &IZMTLive::release,
     [](void* s) {
       unsigned int callId = 0;
       return static_cast<IZMTLive*>(s)->stopLive(callId, "nope");
     },
     [](ServiceReleaseTest*) { return static_cast<size_t>(g_liveStops.stops.load()); },
     [](void* s, ServiceReleaseTest*) { return static_cast<IZMTLive*>(s)->setListener(&g_liveStops); }},
    {"record", [](IZMTEngine* e) -> void* { return IZMTRecord::getRecord(e); }, &IZMTRecord::release,
     [](void* s) {
       unsigned int callId = 0;
       return static_cast<IZMTRecord*>(s)->stopRecord(callId, "nope");
     },
     [](ServiceReleaseTest* t) { return t->recordListener.total(); },
     [](void* s, ServiceReleaseTest* t) { return static_cast<IZMTRecord*>(s)->setListener(&t->recordListener); }},
    {"outgoing", [](IZMTEngine* e) -> void* { return IZMTOutgoing::getOutgoing(e); }, &IZMTOutgoing::release,
     [](void* s) {
       unsigned int callId = 0;
       return static_cast<IZMTOutgoing*>(s)->getOutgoingUsers(callId, "r");
     },
     [](ServiceReleaseTest* t) { return t->outgoingListener.total(); },
     [](void* s, ServiceReleaseTest* t) { return static_cast<IZMTOutgoing*>(s)->setListener(&t->outgoingListener); }},
};

void ServiceReleaseTest::TearDown() {
  for (const Service& s : kServices) s.release();
  CloudTest::TearDown();
}

// Released inside a render call, then asked for again in the same render
// call or on another thread just after. The engine's turns are held behind
// a request that waits for the work thread, so the teardown is still pending
// when the getter runs.
// A service's holder whose making runs whileMade before the holder is whole.
class HolderMadeSlowly final : public rtcimp::ServiceHolderBase {
 public:
  explicit HolderMadeSlowly(const std::function<void()>& whileMade) : made_((whileMade(), true)) { enlist(); }
  void release(rtcimp::ListenerEnd) override { ++releases; }
  std::atomic<int> releases{0};

 private:
  bool made_;
};

// The engine's uninit releases every cloud service on its own thread while
// another thread makes a service's holder (its first getter call): the
// release reaches the holder only once it is whole, never half made.
TEST(ServiceHolder, AReleaseOnAnotherThreadWhileAHolderIsMadeSkipsIt) {
  // Kept for the process: the released services are listed until it ends.
  auto* holder = new HolderMadeSlowly([] {
    std::atomic<bool> released{false};
    std::thread other([&released] {
      rtcimp::ReleaseCloudServices(rtcimp::ListenerEnd::kNeverWaits);
      released = true;
    });
    // Bounded: a release that waited for this holder would show here.
    EXPECT_TRUE(zmttest::waitUntil([&released] { return released.load(); }, 5000, zmttest::sleepStep));
    other.join();
  });
  EXPECT_EQ(holder->releases.load(), 0);
  rtcimp::ReleaseCloudServices(rtcimp::ListenerEnd::kNeverWaits);
  EXPECT_EQ(holder->releases.load(), 1);
}

TEST_F(ServiceReleaseTest, ReleasedInARenderCallIsNeverHandedOutAgain) {
  ASSERT_NO_FATAL_FAILURE(startCloud());
  for (const Service& s : kServices) {
    for (const bool sameRenderCall : {true, false}) {
      SCOPED_TRACE(std::string(s.name) + (sameRenderCall ? ", the same render call" : ", another thread"));
      void* old = s.get(engine);
      ASSERT_NE(nullptr, old);
      ASSERT_EQ(0, s.listen(old, this));
      void* again = nullptr;
      {
        cloudtest::WorkThreadBlock block;
        {
          AppRenderCall render;
          unsigned int callId = 0;
          ASSERT_EQ(0, engine->getUsersCount(callId, "room-1"));
          s.release();
          if (sameRenderCall) {
            again = s.get(engine);
            EXPECT_EQ(1015, s.request(old)) << "the released object still takes calls";
          }
        }
        if (!sameRenderCall) {
          std::thread other([&] { again = s.get(engine); });
          other.join();
        }
        ASSERT_NE(old, again) << "the released object was handed out again";
        ASSERT_NE(nullptr, again);
      }
      // The teardown has run (after the request before it); the new object works.
      EXPECT_TRUE(zmttest::drainMainThread());
      const size_t before = s.answers(this);
      ASSERT_EQ(0, s.listen(again, this));
      ASSERT_EQ(0, s.request(again));
      EXPECT_TRUE(zmttest::waitUntil([&] { return s.answers(this) > before; }, zmttest::kOutlastRequestMs));
    }
  }
}

// Getters and releases of every service on several threads at once, some of
// the releases inside render calls, on a seeded schedule: each getter hands
// out the current object or a new one, never a freed one (AddressSanitizer),
// and no pointer is read unguarded (ThreadSanitizer). Afterwards each
// service works.
TEST_F(ServiceReleaseTest, GettersAndReleasesOnSeveralThreads) {
  ASSERT_NO_FATAL_FAILURE(startCloud());
  const uint32_t seed = zmttest::TestSeed("GettersAndReleasesOnSeveralThreads");
  constexpr int kThreads = 4;
  constexpr int kSteps = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, seed, t] {
      std::mt19937 random(seed + static_cast<uint32_t>(t));
      for (int step = 0; step < kSteps; ++step) {
        const Service& s = kServices[random() % 3];
        switch (random() % 4) {
          case 0:
          case 1:
            // The object is used only by the thread that may release it next.
            EXPECT_NE(nullptr, s.get(engine));
            break;
          case 2:
            s.release();
            break;
          default: {
            AppRenderCall render;
            s.release();
            // What the render gets now is never the object it released.
            EXPECT_NE(nullptr, s.get(engine));
            break;
          }
        }
        if (random() % 8 == 0) std::this_thread::yield();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(zmttest::drainMainThread());
  for (const Service& s : kServices) {
    SCOPED_TRACE(s.name);
    void* service = s.get(engine);
    ASSERT_NE(nullptr, service);
    const size_t before = s.answers(this);
    ASSERT_EQ(0, s.listen(service, this));
    ASSERT_EQ(0, s.request(service));
    EXPECT_TRUE(zmttest::waitUntil([&] { return s.answers(this) > before; }, zmttest::kOutlastRequestMs));
  }
}

}  // namespace
}  // namespace service_release_test
