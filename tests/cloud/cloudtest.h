#pragma once
// Shared parts of the cloud-service tests: recording listeners for the
// recording and outgoing-user services, and a fixture with the engine on the
// conference service whose log is checked for secrets after every test.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "enginetest.h"
#include "izmtoutgoing.h"
#include "izmtrecord.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtstring.h"
#include "zmtrecord/zmtoutgoingimp.h"
#include "zmtrecord/zmtrecordimp.h"

namespace cloudtest {

using qorin::zmt::IZMTOutgoing;
using qorin::zmt::IZMTRecord;
using qorin::zmt::RecordInfo;
using qorin::zmt::User;
using zmtserver::ConfAnswer;
using zmtserver::ConfRequest;
using zmtserver::ConfService;

// Passwords the tests send; none may show in a log line.
constexpr const char* kPassword = "Pa55-word!";
constexpr const char* kHostilePassword = "p\"q\\r\",\"assist_address\":\"x";

struct RecordCall {
  std::string method;
  unsigned int callId = 0;
  int result = 0;
  std::thread::id thread;
  RecordInfo record;
  std::string recordId;
  unsigned int total = 0;
  unsigned int begin = 0;
  std::vector<RecordInfo> records;
};

class RecordListener : public IZMTRecord::IListener, public zmttest::CallLog<RecordCall> {
 public:
  void onWorkingRooms(unsigned int callId, int result, unsigned int, unsigned int,
                      const std::vector<std::string>&) override {
    add(make("onWorkingRooms", callId, result));
  }
  void onPublishedVideos(unsigned int callId, int result, const std::string&,
                         const std::vector<std::string>&) override {
    add(make("onPublishedVideos", callId, result));
  }
  void onCreateRecord(unsigned int callId, int result, const RecordInfo&) override {
    add(make("onCreateRecord", callId, result));
  }
  void onSelectMedia4Record(unsigned int callId, int result, const std::string&, const std::string&) override {
    add(make("onSelectMedia4Record", callId, result));
  }
  void onCreateUserRecord(unsigned int callId, int result, const RecordInfo& record) override {
    Call c = make("onCreateUserRecord", callId, result);
    c.record = record;
    add(c);
  }
  void onStopRecord(unsigned int callId, int result, const std::string& recordId) override {
    Call c = make("onStopRecord", callId, result);
    c.recordId = recordId;
    add(c);
  }
  void onRecordInfo(unsigned int callId, int result, const RecordInfo& record) override {
    Call c = make("onRecordInfo", callId, result);
    c.record = record;
    add(c);
  }
  void onRecordInfos(unsigned int callId, int result, unsigned int total, unsigned int begin,
                     const std::vector<RecordInfo>& records) override {
    Call c = make("onRecordInfos", callId, result);
    c.total = total;
    c.begin = begin;
    c.records = records;
    add(c);
  }
  void onDeleteRecord(unsigned int callId, int result, const std::string& recordId) override {
    Call c = make("onDeleteRecord", callId, result);
    c.recordId = recordId;
    add(c);
  }
};

struct OutgoingCall {
  std::string method;
  unsigned int callId = 0;
  int result = 0;
  std::thread::id thread;
  std::string roomId;
  std::string userId;
  std::string userAddress;
  std::vector<User> users;
};

class OutgoingListener : public IZMTOutgoing::IListener, public zmttest::CallLog<OutgoingCall> {
 public:
  void onCreateOutgoingUser(unsigned int callId, int result, const std::string& roomId, const std::string& userId,
                            const std::string& userAddress) override {
    add(user("onCreateOutgoingUser", callId, result, roomId, userId, userAddress));
  }
  void onDestoryOutgoingUser(unsigned int callId, int result, const std::string& roomId, const std::string& userId,
                             const std::string& userAddress) override {
    add(user("onDestoryOutgoingUser", callId, result, roomId, userId, userAddress));
  }
  void onGetOutgoingUsers(unsigned int callId, int result, const std::string& roomId,
                          const std::vector<User>& users) override {
    Call c = make("onGetOutgoingUsers", callId, result);
    c.roomId = roomId;
    c.users = users;
    add(c);
  }

 private:
  static Call user(const char* method, unsigned int callId, int result, const std::string& roomId,
                   const std::string& userId, const std::string& userAddress) {
    Call c = make(method, callId, result);
    c.roomId = roomId;
    c.userId = userId;
    c.userAddress = userAddress;
    return c;
  }
};

// Sets the engine's working state behind its back (the services learn it
// through isAuthing); restore Status_working before the test ends.
struct EngineStatus : rtcimp::ZMTEngineImp {
  static void set(IZMTEngine* engine, int status) {
    static_cast<rtcimp::ZMTEngineImp*>(engine)->*(&EngineStatus::m_status) = status;
  }
};

// Keeps the engine's work thread busy until released, so that what is sent
// to it meanwhile queues up behind.
class WorkThreadBlock {
 public:
  // Returns once the work thread is held.
  WorkThreadBlock() {
    std::shared_future<void> opened = gate_.get_future().share();
    auto held = std::make_shared<std::promise<void>>();
    std::future<void> isHeld = held->get_future();
    invoker_.DoInvoke(rtcbase::RtThread::sdkThread(), [opened, held] {
      held->set_value();
      opened.wait();
    });
    isHeld.wait();
  }
  ~WorkThreadBlock() { release(); }
  void release() {
    if (!released_.exchange(true)) gate_.set_value();
  }

 private:
  std::promise<void> gate_;
  std::atomic<bool> released_{false};
  rtcbase::RtAsyncInvoker invoker_;
};

// The engine on the conference service. Every listener call is checked to
// run on this (the signal) thread, and every test's log is checked for the
// token, the key digest and the test passwords.
class CloudTest : public enginetest::EngineTest {
 protected:
  void TearDown() override {
    std::vector<std::string> secrets = {kPassword, kHostilePassword,
                                        rtcimp::AuthRestFulClient::computeDigest(enginetest::kSecretKey,
                                                                                 enginetest::kAccessKey)};
    secrets.insert(secrets.end(), tokens_.begin(), tokens_.end());
    for (const std::string& secret : std::vector<std::string>(secrets)) {
      secrets.push_back(rtcimp::RestFulClient::urlEncode(secret));
    }
    for (const std::string& line : log_.lines()) {
      for (const std::string& secret : secrets) ASSERT_EQ(std::string::npos, line.find(secret)) << line;
    }
    EngineTest::TearDown();
  }

  // Starts the engine and notes its token as a secret.
  void startCloud() {
    ASSERT_NO_FATAL_FAILURE(startEngine());
    noteSecret(token());
  }
  // A text no log line may hold.
  void noteSecret(const std::string& secret) { tokens_.push_back(secret); }
  void startRecord() {
    ASSERT_NO_FATAL_FAILURE(startCloud());
    record = IZMTRecord::getRecord(engine);
    ASSERT_NE(nullptr, record);
    ASSERT_EQ(0, record->setListener(&recordListener));
  }
  void startOutgoing() {
    ASSERT_NO_FATAL_FAILURE(startCloud());
    outgoing = IZMTOutgoing::getOutgoing(engine);
    ASSERT_NE(nullptr, outgoing);
    ASSERT_EQ(0, outgoing->setListener(&outgoingListener));
  }

  // The n-th recording answer (1-based), pumped on this thread.
  RecordCall recordAnswer(size_t n = 1) {
    RecordCall c = recordListener.waitCall(n);
    EXPECT_EQ(std::this_thread::get_id(), c.thread) << c.method << " not on the signal thread";
    return c;
  }
  OutgoingCall outgoingAnswer(size_t n = 1) {
    OutgoingCall c = outgoingListener.waitCall(n);
    EXPECT_EQ(std::this_thread::get_id(), c.thread) << c.method << " not on the signal thread";
    return c;
  }

  // A request that fixture received, the n-th (1-based) to path.
  ConfRequest sent(const std::string& path, size_t n = 1) {
    EXPECT_TRUE(service.waitForRequests(path, n)) << path;
    std::vector<ConfRequest> all = service.requests(path);
    return all.size() >= n ? all[n - 1] : ConfRequest();
  }
  // Requests to any /zmt/api/ path.
  size_t cloudRequests() const {
    size_t n = 0;
    for (const ConfRequest& r : service.requests())
      if (r.path.rfind("/zmt/api/", 0) == 0) ++n;
    return n;
  }
  // The query keys of a request in the order sent.
  static std::vector<std::string> queryKeys(const ConfRequest& r) {
    std::vector<std::string> keys;
    size_t q = r.target.find('?');
    if (q == std::string::npos) return keys;
    std::string query = r.target.substr(q + 1);
    size_t pos = 0;
    while (pos <= query.size()) {
      size_t amp = query.find('&', pos);
      if (amp == std::string::npos) amp = query.size();
      std::string part = query.substr(pos, amp - pos);
      keys.push_back(part.substr(0, part.find('=')));
      pos = amp + 1;
    }
    return keys;
  }

  IZMTRecord* record = nullptr;
  IZMTOutgoing* outgoing = nullptr;
  RecordListener recordListener;
  OutgoingListener outgoingListener;

 private:
  zmttest::LogCapture log_;
  std::vector<std::string> tokens_;
};

}  // namespace cloudtest
