// The listener of every cloud service (live, recording, outgoing users) may be
// freed as soon as setListener(nullptr) returns, even while one of its calls
// runs on the signal thread: setListener waits for that call to end.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cloudtest.h"
#include "izmtlive.h"

namespace {

using cloudtest::CloudTest;
using qorin::zmt::IZMTEngine;
using qorin::zmt::IZMTLive;
using qorin::zmt::IZMTOutgoing;
using qorin::zmt::IZMTRecord;
using qorin::zmt::LiveInfo;
using qorin::zmt::RecordInfo;
using qorin::zmt::User;

constexpr int kAlive = 0x5a5a;

// What every listener below does in the call that answers its request: runs
// inCall, then reads its own member (freed memory if the listener was
// deleted meanwhile).
struct HeldCall {
  void run() {
    if (inCall) inCall();
    EXPECT_EQ(kAlive, alive);
  }
  std::function<void()> inCall;
  int alive = kAlive;
};

class HeldLiveListener : public IZMTLive::IListener, public HeldCall {
 public:
  void onWorkingRooms(unsigned int, int, unsigned int, unsigned int, const std::vector<std::string>&) override {}
  void onPublishedVideos(unsigned int, int, const std::string&, const std::vector<std::string>&) override {}
  void onCreateLive(unsigned int, int, const LiveInfo&) override {}
  void onSelectMedia4Live(unsigned int, int, const std::string&, const std::string&) override {}
  void onCreateUserLive(unsigned int, int, const LiveInfo&) override {}
  void onStopLive(unsigned int, int, const std::string&) override { run(); }
  void onLiveInfo(unsigned int, int, const LiveInfo&) override {}
  void onLiveInfos(unsigned int, int, unsigned int, unsigned int, const std::vector<LiveInfo>&) override {}
  void onDeleteLive(unsigned int, int, const std::string&) override {}
};

class HeldRecordListener : public cloudtest::RecordListener, public HeldCall {
 public:
  void onStopRecord(unsigned int callId, int result, const std::string& recordId) override {
    RecordListener::onStopRecord(callId, result, recordId);
    run();
  }
};

class HeldOutgoingListener : public cloudtest::OutgoingListener, public HeldCall {
 public:
  void onGetOutgoingUsers(unsigned int callId, int result, const std::string& roomId,
                          const std::vector<User>& users) override {
    OutgoingListener::onGetOutgoingUsers(callId, result, roomId, users);
    run();
  }
};

// The steps of one service: clear drops the listener (setListener(nullptr)),
// free deletes it.
struct Bound {
  std::function<void()> clear;
  std::function<void()> free;
};

// One service: binds a fresh listener whose answer runs inCall, starts the
// request it answers, and gives the steps to drop and free the listener.
struct ServiceCase {
  const char* name;
  Bound (*start)(IZMTEngine* engine, std::function<void()> inCall);
};

template <class Service, class Listener>
Bound bind(Service* service, std::function<void()> inCall, const std::function<int(Service*)>& request) {
  Bound bound;
  if (!service) {
    ADD_FAILURE() << "no service";
    return bound;
  }
  auto* listener = new Listener();
  listener->inCall = std::move(inCall);
  EXPECT_EQ(0, service->setListener(listener));
  EXPECT_EQ(0, request(service));
  bound.clear = [service] { service->setListener(nullptr); };
  bound.free = [listener] { delete listener; };
  return bound;
}

const ServiceCase kServices[] = {
    {"live",
     [](IZMTEngine* engine, std::function<void()> inCall) {
       return bind<IZMTLive, HeldLiveListener>(IZMTLive::getLive(engine), std::move(inCall), [](IZMTLive* s) {
         unsigned int callId = 0;
         return s->stopLive(callId, "nope");
       });
     }},
    {"record",
     [](IZMTEngine* engine, std::function<void()> inCall) {
       return bind<IZMTRecord, HeldRecordListener>(IZMTRecord::getRecord(engine), std::move(inCall),
                                                   [](IZMTRecord* s) {
                                                     unsigned int callId = 0;
                                                     return s->stopRecord(callId, "nope");
                                                   });
     }},
    {"outgoing",
     [](IZMTEngine* engine, std::function<void()> inCall) {
       return bind<IZMTOutgoing, HeldOutgoingListener>(IZMTOutgoing::getOutgoing(engine), std::move(inCall),
                                                       [](IZMTOutgoing* s) {
                                                         unsigned int callId = 0;
                                                         return s->getOutgoingUsers(callId, "r");
                                                       });
     }},
};

class ServiceListenerRelease : public CloudTest, public ::testing::WithParamInterface<ServiceCase> {};

// While the answer's listener call runs on the signal thread (this one,
// pumped), another thread drops the listener and then deletes it. The drop
// must not return before the call has ended.
TEST_P(ServiceListenerRelease, SetListenerNullReturnsOnlyAfterTheRunningCallEnded) {
  ASSERT_NO_FATAL_FAILURE(startCloud());
  std::atomic<bool> cleared{false};
  std::atomic<bool> freed{false};
  std::thread dropper;
  Bound bound;
  auto inCall = [&] {
    dropper = std::thread([&] {
      bound.clear();
      cleared = true;
      bound.free();
      freed = true;
    });
    // The drop waits for this call: a second later it has not returned (and
    // the listener, read when this returns, is not freed).
    EXPECT_FALSE(zmttest::waitUntil([&] { return freed.load(); }, 1000, zmttest::sleepStep))
        << "setListener(nullptr) returned while the listener's call was running";
    EXPECT_FALSE(cleared.load());
  };
  bound = GetParam().start(engine, inCall);
  ASSERT_TRUE(bound.clear);
  zmttest::Watchdog watchdog(60, "setListener(nullptr) during a running listener call");
  EXPECT_TRUE(zmttest::waitUntil([&] { return freed.load(); }, zmttest::kOutlastRequestMs));
  ASSERT_TRUE(zmttest::waitUntil([&] { return dropper.joinable(); }));
  dropper.join();
}

INSTANTIATE_TEST_SUITE_P(Services, ServiceListenerRelease, ::testing::ValuesIn(kServices),
                         [](const ::testing::TestParamInfo<ServiceCase>& info) { return std::string(info.param.name); });

}  // namespace
