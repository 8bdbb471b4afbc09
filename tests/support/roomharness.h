#pragma once
// Rooms of several users in one process against the local deployment: the
// conference service (key road) whose server information names an in-process
// room server. Construct on the test's thread (it becomes the base library's
// main thread, pumped by the waits); listener calls arrive there.
//
// Link: zmtengine zmt_confservice zmt_roomserver zmt_testsupport.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calllog.h"
#include "confservice/confservice.h"
#include "initlistener.h"
#include "iroom.h"
#include "izmtengine.h"
#include "mainloop.h"
#include "room/roomimp.h"
#include "room_cmd.pb.h"
#include "roomserver/roomserver.h"
#include "setupfailed.h"
#include "wait.h"
#include "zmtbase/rtthread.h"

namespace zmttest {

using qorin::zmt::ConnectionStatus;
using qorin::zmt::IRoom;
using qorin::zmt::IZMTEngine;

// One call of a room listener.
struct RoomCall {
  std::string method;
  unsigned int callId = 0;
  int result = 0;
  std::thread::id thread;
  std::string fromId;  // onLeaveIndication, onPublicData, onPrivateData
  std::string data;    // onPublicData, onPrivateData
  std::string key;     // onAppDataNotify
  std::string value;
  int status = -1;  // onConnectionStatus
};

class RoomListener : public IRoom::IListener, public CallLog<RoomCall> {
 public:
  void onJoinResult(int result) override { record(make("onJoinResult", 0, result)); }
  void onLeaveIndication(int reason, const std::string& fromId) override {
    Call c = make("onLeaveIndication", 0, reason);
    c.fromId = fromId;
    record(c);
  }
  void onPublicData(const char* data, uint32_t len, const std::string& fromId) override {
    Call c = make("onPublicData", 0, 0);
    c.data.assign(data, len);
    c.fromId = fromId;
    record(c);
  }
  void onPrivateData(const char* data, uint32_t len, const std::string& fromId) override {
    Call c = make("onPrivateData", 0, 0);
    c.data.assign(data, len);
    c.fromId = fromId;
    record(c);
  }
  void onAppDataNotify(const std::string& key, const std::string& value) override {
    Call c = make("onAppDataNotify", 0, 0);
    c.key = key;
    c.value = value;
    record(c);
  }
  void onRoomStatusNotify(qorin::zmt::RoomStatus status) override { record(make("onRoomStatusNotify", 0, status)); }
  void onConnectionStatus(ConnectionStatus status) override {
    Call c = make("onConnectionStatus", 0, 0);
    c.status = status;
    record(c);
  }
  // The statuses of onConnectionStatus, in order.
  std::vector<int> statuses() const {
    std::vector<int> out;
    for (const Call& c : calls("onConnectionStatus")) out.push_back(c.status);
    return out;
  }

  // Runs on the signal thread after each call is recorded (set before joining).
  std::function<void(const RoomCall&)> onCall;

 private:
  void record(const Call& c) {
    add(c);
    if (onCall) onCall(c);
  }
};

// The deployment and the engine for the lifetime of the harness.
class RoomHarness {
 public:
  static constexpr const char* kAccessKey = "0A1B2C3D4E5F60718293A4B5C6D7E8F9";
  static constexpr const char* kSecretKey = "F9E8D7C6B5A4938271605F4E3D2C1B0A";

  struct Options {
    bool cluster = false;
    bool manualClock = true;
    bool startRoomServer = true;
    // The room-server address the server information names ("": the
    // in-process server's).
    std::string roomServerAddress;
    // Room tickets: the service signs them with this secret and the
    // in-process server admits only them, as the deployment's programs do
    // ("": the server admits any access token).
    std::string ticketSecret;
    // Bounds of the in-process server's media relay.
    zmtserver::MediaRelayLimits media;
  };

  // One user's room.
  struct Client {
    IRoom* room = nullptr;
    RoomListener listener;
    std::string roomId;
    std::string userId;
    std::string userName;
    std::string userData;
  };

  RoomHarness() : RoomHarness(Options()) {}
  explicit RoomHarness(Options options) {
    if (options.manualClock) clock_ = std::make_unique<ManualClockScope>();
    if (!options.ticketSecret.empty()) {
      server.setTicketSecret(options.ticketSecret);
      service.setTicketSecret(options.ticketSecret);
    }
    if (options.startRoomServer) {
      if (!server.setMediaLimits(options.media)) FailSetUp("the room server refused its media limits");
      port_ = server.start();
      if (port_ == 0) FailSetUp("the room server did not start");
    }
    zmtserver::ConfService::ServerInfo info;
    info.roomServerUri =
        options.roomServerAddress.empty() ? "127.0.0.1:" + std::to_string(port_) : options.roomServerAddress;
    info.isCluster = options.cluster;
    service.setServerInfo(info);
    service.addKey(kAccessKey, kSecretKey);
    engine = IZMTEngine::Instance();
    const int init = engine->init(&engineListener_, service.url(), kAccessKey, kSecretKey);
    const bool answered = waitUntil([this] { return engineListener_.result() >= 0; }, 10000);
    if (init != 0 || !answered || !engine->isWorking()) {
      // The destructor does not run for a constructor that throws.
      engine->release();
      engine = nullptr;
      server.stop();
      FailSetUp("the engine did not initialise: init " + std::to_string(init) + ", " +
                (answered ? "onInitResult " + std::to_string(engineListener_.result()) : "no onInitResult"));
    }
  }

  ~RoomHarness() {
    for (auto& c : clients_)
      if (c->room) c->room->release();
    clients_.clear();
    if (engine) engine->release();
    engine = nullptr;
    server.stop();
  }

  // Points the engine's room-server address elsewhere (before joining).
  void setRoomServerAddress(const std::string& address) {
    zmtserver::ConfService::ServerInfo info = service.serverInfo();
    info.roomServerUri = address;
    service.setServerInfo(info);
  }

  // Obtains the room of roomId for userId and listens on it.
  Client& addClient(const std::string& roomId, const std::string& userId, const std::string& userName = "",
                    const std::string& userData = "") {
    clients_.push_back(std::make_unique<Client>());
    Client& c = *clients_.back();
    c.roomId = roomId;
    c.userId = userId;
    c.userName = userName.empty() ? "name-" + userId : userName;
    c.userData = userData;
    c.room = IRoom::obtain(roomId, userId);
    if (!c.room) FailSetUp("no room obtained for " + userId + " in " + roomId);
    c.room->setListener(&c.listener);
    return c;
  }

  qorin::zmt::User userOf(const Client& c) const {
    qorin::zmt::User u(c.userId, c.userName);
    u.userData = c.userData;
    return u;
  }

  // Starts a join: the synchronous result.
  int startJoin(Client& c, const std::string& password = "") {
    if (c.room == nullptr) return -1;  // the deployment failed: already reported
    return c.room->join(userOf(c), password, nullptr);
  }

  // Joins and waits for the next onJoinResult: its result (-1 without one).
  int join(Client& c, const std::string& password = "") {
    // An outcome still on its way (a join a leave cut off hears 1015) is
    // not this join's.
    zmttest::drainMainThread();
    const size_t before = c.listener.count("onJoinResult");
    const int rv = startJoin(c, password);
    if (rv != 0) return rv;
    if (!waitUntil([&] { return c.listener.count("onJoinResult") > before; }, kOutlastJoinMs)) return -1;
    const int result = c.listener.calls("onJoinResult")[before].result;
    // The media connection opens right after the answer, in real time: the
    // caller may move the manual clock past the room's media check next.
    if (result == 0 && port_ != 0) waitForMedia(c);
    return result;
  }

  // Until the in-process server has welcomed the client's media connection
  // and the room has taken the session's report of it.
  bool waitForMedia(const Client& c) {
    return waitUntil([&] {
      if (!static_cast<const rtcimp::RoomImp*>(c.room)->streamConnected()) return false;
      for (const auto& m : server.members(c.roomId))
        if (m.userId == c.userId && server.mediaConnectionOf(c.roomId, m.nodeId) != 0) return true;
      return false;
    });
  }

  // Starts c's join while the server ignores invitations: the connection that
  // carries it once its invitation has arrived (0 when none came).
  int startUnansweredJoin(Client& c) {
    int newest = 0;
    for (int id : server.connections()) newest = std::max(newest, id);
    server.setIgnoreInvites(true);
    if (startJoin(c) != 0) return 0;
    int conn = 0;
    waitUntil([&] {
      for (int id : server.connections())
        if (id > newest && !server.packetsOfType(id, room_pdu::INVITE_ROOM_REQ1).empty()) conn = id;
      return conn != 0;
    });
    return conn;
  }

  // Gives a client's room back (the harness will not release it again).
  void release(Client& c) {
    if (c.room) c.room->release();
    c.room = nullptr;
  }

  // The room-server connection that carries the client's member (0: none).
  int connOf(const Client& c) {
    int conn = 0;
    for (int id : server.connections()) {
      if (!server.isOpen(id)) continue;
      for (const auto& m : server.members(c.roomId))
        if (m.userId == c.userId && m.connId == id) conn = id;
    }
    return conn;
  }

  // Advances the manual clock and lets the work thread run what fell due.
  void advanceMs(int64_t ms) {
    clock_->advanceMs(ms);
    settle();
  }
  // Waits until the work thread has run everything queued before the call.
  void settle() { rtcbase::RtThread::sdkThread()->Send([] { return 0; }); }

  // Moves the manual clock on with real time, never ahead of it, until pred
  // holds or timeoutMs (a plain build's) of real time passed. For waits on
  // the servers, which answer in real time: a clock moved faster would run
  // out the SDK's own limits (a join's 10 s) before a slow machine's answer
  // came.
  bool runWithRealTime(const std::function<bool()>& pred, int timeoutMs = kOutlastJoinMs) {
    const auto start = WaitClock::now();
    const auto deadline = waitDeadline(timeoutMs);
    int64_t moved = 0;
    while (!pred()) {
      const auto now = WaitClock::now();
      if (now >= deadline) return pred();
      const int64_t real = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
      // 20 ms steps: the clock's timers see the same steps as elsewhere.
      while (moved + 20 <= real) {
        clock_->advanceMs(20);
        moved += 20;
      }
      waitUntil(pred, 5);
    }
    return true;
  }

  int port() const { return port_; }
  ManualClockScope* clock() { return clock_.get(); }
  // The engine's listener (given at its init).
  const InitListener& engineListener() const { return engineListener_; }

  BaseLibrary base;
  zmtserver::ConfService service;
  zmtserver::RoomServer server;
  IZMTEngine* engine = nullptr;

 private:
  std::unique_ptr<ManualClockScope> clock_;
  int port_ = 0;
  InitListener engineListener_;
  std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace zmttest
