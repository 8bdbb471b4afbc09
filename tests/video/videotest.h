#pragma once
// The fixture of the video tests: rooms of the in-process deployment on the
// manual clock (the virtual cameras draw on it), this process's cameras from
// the device list the test names, listeners that record every video and
// camera call, and a second client in a process of its own (video_peer, with
// cameras of its own colour).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "childprocess.h"
#include "icameradevice.h"
#include "imusermanager.h"
#include "imvideo.h"
#include "mediatest.h"
#include "room/roomimp.h"
#include "roomharness.h"
#include "video/cameradeviceimp.h"
#include "video/videoimp.h"

namespace videotest {

using qorin::zmt::Camera;
using qorin::zmt::DeviceStatus;
using zmttest::RoomHarness;
using zmttest::waitUntil;

constexpr const char* kRedCamera = "camera:Red:front,color=#FF0000";
constexpr const char* kBlueCamera = "camera:Blue:color=#0000FF";

// One call of a video or camera-device listener.
struct VideoCall {
  std::string method;
  unsigned int callId = 0;
  int result = 0;
  std::thread::id thread;
  int status = -1;
  std::string id;
  int level = 0;
  std::string description;
  Camera camera;
};

class VideoListener : public qorin::zmt::IMVideo::IListener, public zmttest::CallLog<VideoCall> {
 public:
  void onCameraStatusNotify(DeviceStatus status, const std::string& id) override {
    Call c = make("onCameraStatusNotify", 0, 0);
    c.status = status;
    c.id = id;
    record(c);
  }
  void onCameraDataNotify(int level, const std::string& description, const std::string& id) override {
    Call c = make("onCameraDataNotify", 0, 0);
    c.level = level;
    c.description = description;
    c.id = id;
    record(c);
  }
  void onPublishCameraNotify(const Camera& camera) override { record(withCamera("onPublishCameraNotify", camera)); }
  void onUnpublishCameraNotify(const Camera& camera) override {
    record(withCamera("onUnpublishCameraNotify", camera));
  }
  void onSubscribeResult(int result, const std::string& id) override { record(withId("onSubscribeResult", result, id)); }
  void onUnsubscribeResult(int result, const std::string& id) override {
    record(withId("onUnsubscribeResult", result, id));
  }
  void onPublishLocalResult(int result, const std::string& id) override {
    record(withId("onPublishLocalResult", result, id));
  }
  void onUnpublishLocalResult(int result, const std::string& id) override {
    record(withId("onUnpublishLocalResult", result, id));
  }

  // The methods of the calls so far, in order.
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const Call& c : calls()) out.push_back(c.method);
    return out;
  }
  // The statuses reported for one camera, in order.
  std::vector<int> statusesOf(const std::string& id) const {
    std::vector<int> out;
    for (const Call& c : calls("onCameraStatusNotify"))
      if (c.id == id) out.push_back(c.status);
    return out;
  }

  // Runs on the signal thread after each call is recorded.
  std::function<void(const VideoCall&)> onCall;

 private:
  static Call withId(const char* method, int result, const std::string& id) {
    Call c = make(method, 0, result);
    c.id = id;
    return c;
  }
  static Call withCamera(const char* method, const Camera& camera) {
    Call c = make(method, 0, 0);
    c.camera = camera;
    c.id = camera.id;
    return c;
  }
  void record(const Call& c) {
    add(c);
    if (onCall) onCall(c);
  }
};

class CameraEvents : public qorin::zmt::ICameraDevice::IListener, public zmttest::CallLog<VideoCall> {
 public:
  void onCameraPlugin(const Camera& camera) override { add(with("onCameraPlugin", camera)); }
  void onCameraPlugout(const Camera& camera) override { add(with("onCameraPlugout", camera)); }

 private:
  static Call with(const char* method, const Camera& camera) {
    Call c = make(method, 0, 0);
    c.camera = camera;
    c.id = camera.id;
    return c;
  }
};

inline rtcimp::RoomImp* imp(qorin::zmt::IRoom* room) { return static_cast<rtcimp::RoomImp*>(room); }
inline rtcimp::VideoImp* videoOf(const RoomHarness::Client& c) { return imp(c.room)->getVideo(); }
inline rtcimp::CameraDeviceImp* camerasOf(const RoomHarness::Client& c) { return imp(c.room)->getCameraDevice(); }

// "key=value" words of a line.
inline std::map<std::string, std::string> fields(const std::string& line) {
  std::map<std::string, std::string> out;
  std::istringstream is(line);
  std::string w;
  while (is >> w) {
    const size_t eq = w.find('=');
    if (eq != std::string::npos) out[w.substr(0, eq)] = w.substr(eq + 1);
  }
  return out;
}

// The video_peer program: a second client with cameras of its own.
class Peer : public zmttest::ChildProcess {
 public:
  // Starts it in room r1 as user, with the device list devices; a failure
  // saying at which step when it did not join. Its init and its join come
  // within the SDK's limits once the program runs.
  ::testing::AssertionResult join(RoomHarness& h, const std::string& user, const std::string& devices,
                                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {ZMT_VIDEO_PEER_PROGRAM, "--service", h.service.url(), "--room", "r1",
                                     "--user", user, "--key", RoomHarness::kAccessKey, "--secret",
                                     RoomHarness::kSecretKey, "--devices", devices};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!start(argv)) return ::testing::AssertionFailure() << "video_peer did not start";
    if (::testing::AssertionResult init = waitForLine("init 0", zmttest::kProgramInitMs); !init) return init;
    return waitForLine("joined 0", zmttest::kOutlastJoinMs);
  }
  // Sends a command and returns the first line after it that starts with reply
  // ("" when none came).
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
  // The lines read so far that contain part.
  std::vector<std::string> seen(const std::string& part) const {
    std::vector<std::string> out;
    for (const std::string& l : seenLines())
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  int syncs_ = 0;
};

// Rooms of users alice (in this process) on this process's device list.
class VideoTest : public ::testing::Test {
 protected:
  explicit VideoTest(const char* devices = kRedCamera) : env_(devices) {}

  void SetUp() override {
    ASSERT_NE(nullptr, a.room) << "the deployment gave no room";
    qorin::zmt::IMVideo::getVideo(a.room)->setListener(&aVideo);
    qorin::zmt::IMVideo::getVideo(a.room)->getCameraDevice()->setListener(&aCameras);
    ASSERT_EQ(0, h.join(a));
  }

  qorin::zmt::IMVideo* video() { return qorin::zmt::IMVideo::getVideo(a.room); }
  qorin::zmt::ICameraDevice* cameras() { return video()->getCameraDevice(); }
  int nodeOf(const RoomHarness::Client& c) { return h.server.nodeOf(h.connOf(c)); }

  // Moves the manual clock on 20 ms a step (the virtual cameras draw on it)
  // until pred holds, giving each step a little real time for the pictures
  // to travel.
  bool runUntil(const std::function<bool()>& pred, int maxSteps = 1500) {
    for (int i = 0; i < maxSteps && !pred(); ++i) {
      h.clock()->advanceMs(20);
      waitUntil(pred, 4);
    }
    return pred();
  }

  mediatest::DeviceEnv env_;
  RoomHarness h;
  RoomHarness::Client& a = h.addClient("r1", "alice", "Alice");
  VideoListener aVideo;
  CameraEvents aCameras;
};

}  // namespace videotest
