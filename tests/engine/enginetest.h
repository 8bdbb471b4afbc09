/*
 * Turns the engine's callbacks into records a test can wait for and compare, and sets up an engine
 * with an in-process conference service to produce them. EngineListener stamps each call with the
 * thread it came on and adds it to the log it inherits, which tests read with count, calls or
 * waitCall. EngineTest registers the key pair before an init can need it, and its TearDown
 * releases the engine while the listener and the service still exist. startEngine pumps the
 * calling thread while it waits; waitUnpumped only sleeps.
 */
#pragma once
// Shared parts of the engine and live tests: a recording engine listener, a
// fixture with the base library, the conference service and the engine.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "confservice/confservice.h"
#include "izmtengine.h"
#include "calllog.h"
#include "logcapture.h"
#include "mainloop.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"
#include "zmtengine/zmtengineimp.h"

namespace enginetest {

using qorin::zmt::IZMTEngine;
using qorin::zmt::RoomInfo;

constexpr const char* kAccessKey = "0AABAD0EA6FE83A1A5827EDAC7E109E5";
constexpr const char* kSecretKey = "F9242C8407C46D3669A84BA728222039";

// The name of the RtThread the caller runs on, or "".
inline std::string currentThreadName() {
  // A caller that has no RtThread gets null here and is recorded with an empty name.
  rtcbase::RtThread* t = rtcbase::RtThread::Current();
  return t ? t->name() : std::string();
}

// A callback fills only the fields it carries and the rest keep their defaults: onGetUsersCount
// sets count and roomId but leaves info untouched.
struct EngineCall {
  std::string method;
  unsigned int callId = 0;
  int result = 0;
  RoomInfo info;
  std::string roomId;
  unsigned int count = 0;
  std::thread::id thread;
  std::string threadName;
};

class EngineListener : public IZMTEngine::IListener, public zmttest::CallLog<EngineCall> {
 public:
  void onInitResult(int result) override { add(make("onInitResult", 0, result)); }
  void onUninitResult(int result) override { add(make("onUninitResult", 0, result)); }
  void onRoomInfo(unsigned int callId, int result, const RoomInfo& info) override {
    Call c = make("onRoomInfo", callId, result);
    c.info = info;
    add(c);
  }
  void onRoomInfos(unsigned int callId, int result, const std::vector<RoomInfo>&) override {
    // The list is not kept, only the fact that the answer came and its result.
    add(make("onRoomInfos", callId, result));
  }
  void onScheduleRoom(unsigned int callId, int result, const std::string& roomId) override {
    Call c = make("onScheduleRoom", callId, result);
    c.roomId = roomId;
    add(c);
  }
  void onCancelRoom(unsigned int callId, int result, const std::string& roomId) override {
    Call c = make("onCancelRoom", callId, result);
    c.roomId = roomId;
    add(c);
  }
  void onGetUsersCount(unsigned int callId, int result, unsigned int count, const std::string& roomId) override {
    Call c = make("onGetUsersCount", callId, result);
    c.count = count;
    c.roomId = roomId;
    add(c);
  }

 private:
  static Call make(const char* method, unsigned int callId, int result) {
    // The base class is named because this make hides the one it inherits. The thread name has to
    // be read inside the callback, since a later read would give the waiting thread's name.
    Call c = CallLog::make(method, callId, result);
    c.threadName = currentThreadName();
    return c;
  }
};

using zmttest::drainMainThread;

// Waits without pumping the main thread, to look at what is queued there.
inline bool waitUnpumped(const std::function<bool()>& pred) {
  return zmttest::waitUntil(pred, 5000, zmttest::sleepStep);
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service.addKey(kAccessKey, kSecretKey);
    engine = IZMTEngine::Instance();
  }
  void TearDown() override {
    if (engine) engine->release();
    engine = nullptr;
  }

  rtcimp::ZMTEngineImp* imp() const { return static_cast<rtcimp::ZMTEngineImp*>(engine); }
  int initKeyRoad() { return engine->init(&listener, service.url(), kAccessKey, kSecretKey); }
  // Key road up to the one onInitResult, pumped on this thread.
  void startEngine() {
    // A failing ASSERT returns from startEngine only; the test that called it goes on.
    ASSERT_EQ(0, initKeyRoad());
    ASSERT_TRUE(zmttest::waitUntil([this] { return listener.count("onInitResult") >= 1; }, zmttest::kOutlastRequestMs));
    ASSERT_EQ(0, listener.calls("onInitResult")[0].result);
    ASSERT_TRUE(engine->isWorking());
  }
  // The engine's current access token.
  std::string token() const { return imp()->getAccessToken(); }

  // Declared first, so it is built before the other members and destroyed after them.
  zmttest::BaseLibrary base;
  std::unique_ptr<zmttest::ManualClockScope> clock;
  zmtserver::ConfService service;
  EngineListener listener;
  IZMTEngine* engine = nullptr;
};

}  // namespace enginetest
