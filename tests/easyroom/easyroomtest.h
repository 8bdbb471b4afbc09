#pragma once
// The fixture of the easy-room and importer tests: the in-process deployment
// (conference service and room server) on the manual clock, this process's
// own camera and microphone, listeners that record every call, renders that
// keep the last picture for probing, and other participants in processes of
// their own (room_peer: a camera colour and a tone of its own, reporting
// what it sees and hears).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "actingrender.h"
#include "calllog.h"
#include "childprocess.h"
#include "iavimporter.h"
#include "ieasyroom.h"
#include "mediatest.h"
#include "room/roomimp.h"
#include "roomharness.h"
#include "zmtbase/apprendercall.h"
#include "zmtcommon/callsequence.h"

namespace easyroomtest {

using qorin::zmt::DeviceStatus;
using qorin::zmt::IEasyRoom;
using qorin::zmt::IVideoFrame;
using qorin::zmt::IVideoRender;
using zmttest::ActingRender;
using zmttest::RoomHarness;
using zmttest::waitUntil;

// Colours of the participants' cameras, and tones of their microphones.
constexpr const char* kOwnDevices = "camera:Own:color=#00FF00;mic:Own:tone=500;speaker:Out";
constexpr int kGreen[3] = {0, 255, 0};
constexpr int kRed[3] = {255, 0, 0};
constexpr int kBlue[3] = {0, 0, 255};

// Where a virtual camera's colour shows (the middle of its top-left quarter
// block) when the camera fills the rectangle x, y, w, h of a picture, all
// as fractions of the picture.
struct Spot {
  double fx, fy;
};
inline Spot colourSpot(double x = 0, double y = 0, double w = 1, double h = 1) { return {x + w / 8, y + h / 8}; }

// One call of an easy room's listener (or of its join callback).
struct EasyCall {
  std::string method;
  unsigned int callId = 0;
  int result = 0;
  std::thread::id thread;
  int status = -1;
  int operation = 0;
  std::string id;
};

class EasyListener : public IEasyRoom::IListener, public zmttest::CallLog<EasyCall> {
 public:
  void onJoinResult(int result) override { record(make("onJoinResult", 0, result)); }
  void onLeaveIndication(int reason, const std::string& fromId) override {
    record(with("onLeaveIndication", reason, fromId));
  }
  void onPublicData(const char* data, uint32_t len, const std::string& fromId) override {
    record(with("onPublicData", 0, fromId));
  }
  void onPrivateData(const char* data, uint32_t len, const std::string& fromId) override {
    record(with("onPrivateData", 0, fromId));
  }
  void onConnectionStatus(qorin::zmt::ConnectionStatus status) override {
    Call c = make("onConnectionStatus", 0, 0);
    c.status = status;
    record(c);
  }
  void onUserJoinNotify(const qorin::zmt::User& user) override { record(with("onUserJoinNotify", 0, user.userId)); }
  void onUserLeaveNotify(const qorin::zmt::User& user) override { record(with("onUserLeaveNotify", 0, user.userId)); }
  void onMicrophoneStatusNotify(DeviceStatus status, const std::string& fromId) override {
    Call c = with("onMicrophoneStatusNotify", 0, fromId);
    c.status = status;
    record(c);
  }
  void onCameraStatusNotify(DeviceStatus status, const std::string& userId) override {
    Call c = with("onCameraStatusNotify", 0, userId);
    c.status = status;
    record(c);
  }
  void onOperationResult(int operation, int result) override {
    Call c = make("onOperationResult", 0, result);
    c.operation = operation;
    record(c);
  }

  // The results of one operation code, in order.
  std::vector<int> operationResults(int operation) const {
    std::vector<int> out;
    for (const Call& c : calls("onOperationResult"))
      if (c.operation == operation) out.push_back(c.result);
    return out;
  }

  // Runs on the signal thread after each call is recorded.
  std::function<void(const EasyCall&)> onCall;

 private:
  static Call with(const char* method, int result, const std::string& id) {
    Call c = make(method, 0, result);
    c.id = id;
    return c;
  }
  void record(const Call& c) {
    add(c);
    if (onCall) onCall(c);
  }
};

// A render that keeps a copy of the last picture for probing. Thread-safe.
class ProbeRender : public IVideoRender {
 public:
  ~ProbeRender() override { NotifyDestroy(); }
  int SetSize(int width, int height) override {
    std::lock_guard<std::mutex> g(mu_);
    ++setSizes_;
    return 0;
  }
  void RenderFrame(const IVideoFrame* frame) override {
    if (!frame) return;
    if (retired_.load()) ++callsAfterRetired_;
    std::unique_ptr<IVideoFrame> copy(frame->Copy());
    std::lock_guard<std::mutex> g(mu_);
    last_ = std::move(copy);
    ++frames_;
  }
  int frames() const {
    std::lock_guard<std::mutex> g(mu_);
    return frames_;
  }
  bool hasSize(int w, int h) const {
    std::lock_guard<std::mutex> g(mu_);
    return last_ && static_cast<int>(last_->GetWidth()) == w && static_cast<int>(last_->GetHeight()) == h;
  }
  // The colour at a spot of the last picture; black before any.
  mediatest::Rgb at(Spot s) const {
    std::lock_guard<std::mutex> g(mu_);
    if (!last_) return mediatest::Rgb();
    const int w = static_cast<int>(last_->GetWidth()), h = static_cast<int>(last_->GetHeight());
    return mediatest::PixelAt(*last_, std::min(w - 1, static_cast<int>(s.fx * w)),
                              std::min(h - 1, static_cast<int>(s.fy * h)));
  }
  bool shows(Spot s, const int (&rgb)[3]) const { return mediatest::Near(at(s), rgb[0], rgb[1], rgb[2]); }
  // From now on any picture is counted as one it should not get.
  void retire() { retired_ = true; }
  int callsAfterRetired() const { return callsAfterRetired_.load(); }

 private:
  mutable std::mutex mu_;
  std::unique_ptr<IVideoFrame> last_;
  int frames_ = 0;
  int setSizes_ = 0;
  std::atomic<bool> retired_{false};
  std::atomic<int> callsAfterRetired_{0};
};

// Holds the calls thread, where the calls the easy rooms and the broadcaster
// queue from inside their renders run when no caller runs them, until open(),
// as a loaded machine may: what a test does meanwhile meets them still queued
// (and, calling their object, runs them itself).
class QueuedCallsHold {
 public:
  QueuedCallsHold() : gate_(std::make_shared<Gate>()) {
    // Queued as a render's call is, ahead of what the test's render queues.
    rtcimp::AppRenderCall mark;
    sequence_.inTurn("hold", [gate = gate_] {
      std::unique_lock<std::mutex> lk(gate->mutex);
      gate->cv.wait(lk, [&] { return gate->open; });
      return 0;
    });
  }
  ~QueuedCallsHold() {
    open();
    if (opener_.joinable()) opener_.join();
  }
  void open() {
    {
      std::lock_guard<std::mutex> g(gate_->mutex);
      gate_->open = true;
    }
    gate_->cv.notify_all();
  }
  // Opens after ms (a plain build's) of real time, from another thread: the
  // caller may be about to wait behind the hold.
  void openAfter(int ms) {
    opener_ = std::thread([this, ms] {
      zmttest::letRealTimePass(ms);
      open();
    });
  }
  // Opens and returns once every call queued so far has run.
  void drain() {
    open();
    rtcimp::CallSequence::finishAll();
  }

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
  };
  std::shared_ptr<Gate> gate_;
  rtcimp::CallSequence sequence_{"test hold"};
  std::thread opener_;
};

// The room_peer program: another participant with a camera and a microphone.
class Peer : public zmttest::ChildProcess {
 public:
  // Starts it in the room as user; colour and tone give it a camera and a
  // microphone, published when publish is set. A failure when it did not
  // join, saying at which step.
  ::testing::AssertionResult join(RoomHarness& h, const std::string& user, const std::string& colour, int tone,
                                  bool publish, const std::string& room = "r1") {
    user_ = user;
    std::vector<std::string> argv = {ZMT_ROOM_PEER_PROGRAM, "--service", h.service.url(), "--room", room,
                                     "--user", user, "--key", RoomHarness::kAccessKey, "--secret",
                                     RoomHarness::kSecretKey};
    if (!colour.empty()) argv.insert(argv.end(), {"--colour", colour});
    if (tone > 0) argv.insert(argv.end(), {"--tone", std::to_string(tone)});
    if (publish && !colour.empty()) argv.push_back("--camera");
    if (publish && tone > 0) argv.push_back("--mic");
    if (!start(argv)) return ::testing::AssertionFailure() << "room_peer did not start";
    // The peer reports the engine's init and the join whatever their result,
    // each within the SDK's own limits once its program runs: the waits
    // outlast those limits (and a program's start on a loaded machine), so
    // that a slow machine sees the SDK's answer, not the end of the wait.
    if (::testing::AssertionResult init = answered("init ", zmttest::kProgramInitMs); !init) return init;
    return answered("joined ", zmttest::kOutlastJoinMs);
  }
  // Sends a command and returns the first line after it that starts with
  // reply ("" when none came).
  std::string ask(const std::string& command, const std::string& reply, int timeoutMs = 5000) {
    if (!writeLine(command)) return std::string();
    std::string line;
    return waitForLine(reply, timeoutMs, &line) ? line : std::string();
  }
  // Everything sent before has been handled once this returns true.
  bool sync() {
    const std::string token = "t" + std::to_string(++syncs_);
    return ask("echo " + token, "echo " + token) == "echo " + token;
  }
  // Subscribes to the user's microphone, again while the peer does not know
  // it as published yet (it answers "error hear"), and waits for the
  // subscription's success.
  bool hear(const std::string& user) {
    const std::string ok = "subscribe-result 0 " + user;
    for (int attempt = 0; attempt < 500; ++attempt) {
      const size_t mark = seenLines().size();
      if (!writeLine("hear " + user) || !sync()) return false;
      bool refused = false;
      for (size_t i = mark; i < seenLines().size(); ++i) refused |= seenLines()[i].rfind("error hear", 0) == 0;
      if (refused) {
        waitUntil([] { return false; }, 10);  // the publication travels meanwhile
        continue;
      }
      for (;;) {
        for (size_t i = mark; i < seenLines().size(); ++i)
          if (seenLines()[i] == ok) return true;
        if (!waitForLine("subscribe-result", 10000)) return false;
      }
    }
    return false;
  }
  // Every line read so far, for failure messages.
  std::string transcript() const {
    std::string out;
    for (const std::string& l : seenLines()) out += "\n  " + user_ + "> " + l;
    return out;
  }
  // The lines read so far that contain part.
  std::vector<std::string> seen(const std::string& part) const {
    std::vector<std::string> out;
    for (const std::string& l : seenLines())
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  // The colour the peer sees at a spot of the camera id it watches.
  mediatest::Rgb probe(const std::string& id, Spot s, int* frames = nullptr) {
    const std::string line =
        ask("probe " + id + " " + std::to_string(s.fx) + " " + std::to_string(s.fy), "probe " + id);
    mediatest::Rgb c;
    int n = 0;
    std::sscanf(line.c_str(), "probe %*s %*s %*s %d %d %d frames=%d", &c.r, &c.g, &c.b, &n);
    if (frames) *frames = n;
    return c;
  }
  // The loudest tone the peer's speaker plays now (0: silence).
  int tone() {
    const std::string line = ask("tone", "tone ");
    return line.empty() ? -1 : std::atoi(line.c_str() + 5);
  }
  const std::string& user() const { return user_; }
  // The peer's camera id as the room names it.
  std::string cameraId() const { return user_ + "_cam0"; }

 private:
  // Waits for the line starting with what and says whether it reports 0.
  ::testing::AssertionResult answered(const std::string& what, int timeoutMs) {
    std::string line;
    if (::testing::AssertionResult came = waitForLine(what, timeoutMs, &line); !came) return came;
    if (line != what + "0") return ::testing::AssertionFailure() << user_ << " answered \"" << line << "\"";
    return ::testing::AssertionSuccess();
  }

  std::string user_;
  int syncs_ = 0;
};

// An easy room "r1" of this process, with peers around it.
class EasyRoomTest : public ::testing::Test {
 protected:
  EasyRoomTest() : env_(kOwnDevices) {}

  // The harness only reports an engine that did not start: nothing after
  // that could work.
  void SetUp() override { ASSERT_TRUE(h.engine && h.engine->isWorking()) << "the engine did not start"; }

  void TearDown() override {
    if (room_) room_->release();
    room_ = nullptr;
  }

  // Obtains the easy room and listens on it.
  IEasyRoom* obtain() {
    room_ = IEasyRoom::obtain("r1");
    if (room_) room_->setListener(&listener_);
    return room_;
  }

  // Joins as user "me" and waits for onJoinResult: its result (-1 without).
  int join(const std::string& user = "me") {
    const size_t before = listener_.count("onJoinResult");
    const int rv = room_->join(qorin::zmt::User(user, "name-" + user), nullptr);
    if (rv != 0) return rv;
    if (!waitUntil([&] { return listener_.count("onJoinResult") > before; }, zmttest::kOutlastJoinMs)) return -1;
    const int result = listener_.calls("onJoinResult")[before].result;
    if (result == 0) waitForMedia("r1", user);
    return result;
  }

  // Until the server has welcomed the user's media connection.
  bool waitForMedia(const std::string& roomId, const std::string& userId) {
    return waitUntil([&] {
      for (const auto& m : h.server.members(roomId))
        if (m.userId == userId && h.server.mediaConnectionOf(roomId, m.nodeId) != 0) return true;
      return false;
    });
  }

  // The open room-server connection of a user of room r1 (0: none).
  int connOfUser(const std::string& userId) {
    for (const auto& m : h.server.members("r1"))
      if (m.userId == userId && m.connId != 0 && h.server.isOpen(m.connId)) return m.connId;
    return 0;
  }

  // Moves the manual clock on 20 ms a step (cameras and the mixer draw on
  // it) until pred holds, giving each step a little real time for pictures
  // and sound to travel. Pictures from the peers' processes come in real
  // time: the steps go on for at least kRunForMs of it, however many that
  // takes, so that a loaded machine is given the same real time as an idle
  // one.
  bool runUntil(const std::function<bool()>& pred, int maxSteps = 1500) {
    const auto floor = zmttest::waitDeadline(kRunForMs);
    for (int i = 0; (i < maxSteps || zmttest::WaitClock::now() < floor) && !pred(); ++i) {
      h.clock()->advanceMs(20);
      waitUntil(pred, 4);
    }
    return pred();
  }

  // Moves the manual clock on `count` steps of 20 ms, with a little real time
  // after each, for what those steps draw and report (no floor: a fixed
  // stretch, not a wait for something to come).
  void step(int count) {
    for (int i = 0; i < count; ++i) {
      h.clock()->advanceMs(20);
      waitUntil([] { return false; }, 4);
    }
  }

  // The same for a predicate that is slow to ask (a peer's answer): asked
  // once every `every` steps only.
  bool runUntilEvery(int every, const std::function<bool()>& pred, int maxSteps = 3000) {
    const auto floor = zmttest::waitDeadline(kRunForMs);
    for (int i = 1; i <= maxSteps || zmttest::WaitClock::now() < floor; ++i) {
      h.clock()->advanceMs(20);
      waitUntil([] { return false; }, 4);
      if (i % every == 0 && pred()) return true;
    }
    return false;
  }

  // The real time runUntil gives a picture or a sound at least: a deadline
  // for what never comes, not a measure.
  static constexpr int kRunForMs = 30000;

  mediatest::DeviceEnv env_;
  RoomHarness h;
  IEasyRoom* room_ = nullptr;
  EasyListener listener_;
};

}  // namespace easyroomtest
