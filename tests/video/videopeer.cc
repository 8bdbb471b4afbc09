// video_peer: a participant of a room in a process of its own, with cameras
// of its own (the tests' second client). Public SDK only.
//
//   video_peer --service URL --room ROOM --user ID --key KEY --secret SECRET
//              [--name NAME] [--camera] [--colour #RRGGBB] [--devices LIST]
//              [--capture-log]
//
// --devices is the ZMT_VIRTUAL_DEVICES list; --colour alone gives one camera
// of that colour; --camera publishes the default camera once joined;
// --capture-log keeps every log line for "logged".
// Prints one line per event:
//   init R | joined R | left | video-status STATUS ID | video-data LEVEL ID DESC
//   video-publish ID STATUS OPTIONS | video-unpublish ID STATUS OPTIONS
//   publish-result R ID | unpublish-result R ID | subscribe-result R ID
//   unsubscribe-result R ID | user-status ID HEX | camera-plugin ID
//   camera-plugout ID | error COMMAND R
// and reads one command per line:
//   cam on | cam off | watch USER (subscribe to USER's first camera and show
//   it in three renders: two counting ones and a picture one) | drop USER
//   (detaches the second counting render: "dropped USER R") | unwatch USER
//   (detaches them all by the camera's id: "unwatched USER R") | snap USER
//   FILE (the picture render as PNG: "snap USER R") | stats USER [2] |
//   published | subscribed | is-published ID | is-subscribed ID | cameras USER
//   | status USER | plug ENTRY | unplug ID | echo TEXT | leave | switch FROM TO
//   ("switch R") | mute ID ("mute R") | unmute ID ("unmute R") | default
//   ("default ID") | logged TEXT (the number of log lines so far, of any
//   severity, that contain TEXT: "logged N"; -1 without --capture-log) |
//   mark TEXT (TEXT as public data to the room, after everything sent
//   before: "mark R")
// Options are printed in hex; stats prints
//   stats USER frames=N size=WxH setsize=K sizedfirst=0|1 first=F last=L corner=R,G,B unsized=U
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "framestats.h"
#include "icameradevice.h"
#include "imvideo.h"
#include "logcapture.h"
#include "mediatest.h"
#include "peerprogram.h"
#include "zmtbase/devicehooks.h"
#include "zmtbase/devicemanager.h"

namespace {

using namespace qorin::zmt;
using zmttest::peer::emit;
using zmttest::peer::hex;
using zmttest::peer::word;

class Peer : public zmttest::peer::PeerListener, public IMVideo::IListener, public ICameraDevice::IListener {
 public:
  void onCameraStatusNotify(DeviceStatus status, const std::string& id) override {
    emit("video-status " + std::to_string(status) + " " + id);
  }
  void onCameraDataNotify(int level, const std::string& description, const std::string& id) override {
    emit("video-data " + std::to_string(level) + " " + id + " " + description);
  }
  void onPublishCameraNotify(const Camera& c) override {
    emit("video-publish " + c.id + " " + std::to_string(c.status) + " " + hex(c.publishOptions.value()));
  }
  void onUnpublishCameraNotify(const Camera& c) override {
    emit("video-unpublish " + c.id + " " + std::to_string(c.status) + " " + hex(c.publishOptions.value()));
  }
  void onSubscribeResult(int result, const std::string& id) override {
    emit("subscribe-result " + std::to_string(result) + " " + id);
  }
  void onUnsubscribeResult(int result, const std::string& id) override {
    emit("unsubscribe-result " + std::to_string(result) + " " + id);
  }
  void onPublishLocalResult(int result, const std::string& id) override {
    emit("publish-result " + std::to_string(result) + " " + id);
  }
  void onUnpublishLocalResult(int result, const std::string& id) override {
    emit("unpublish-result " + std::to_string(result) + " " + id);
  }
  void onCameraPlugin(const Camera& c) override { emit("camera-plugin " + c.id); }
  void onCameraPlugout(const Camera& c) override { emit("camera-plugout " + c.id); }
};

// What one watched user's camera is shown in.
struct Watch {
  std::string id;
  videotest::FrameStats stats;
  videotest::FrameStats second;
  mediatest::TestRender view;
};

std::string idList(const char* what, const std::vector<Camera>& cameras) {
  std::string out = what;
  for (const Camera& c : cameras) out += " " + c.id;
  return out;
}

class VideoCommands : public zmttest::peer::Commands {
 public:
  VideoCommands(IRoom* room, Peer& peer, const zmttest::LogCapture* log)
      : room_(room), peer_(peer), video_(IMVideo::getVideo(room)), log_(log) {}

  bool run(const std::string& line) override {
    const std::string verb = word(line, 0);
    const std::string arg = word(line, 1);
    int rv = 0;
    if (verb == "cam") {
      rv = arg == "on" ? video_->publishLocalCamera() : arg == "off" ? video_->unpublishLocalCamera() : 1008;
    } else if (verb == "watch") {
      rv = watch(arg);
    } else if (verb == "unwatch" || verb == "drop") {
      auto it = watches_.find(arg);
      if (it == watches_.end()) {
        rv = 1011;
      } else {
        const int done = verb == "unwatch" ? video_->detachRender(it->second->id)
                                           : video_->detachRender(&it->second->second);
        emit((verb == "unwatch" ? "unwatched " : "dropped ") + arg + " " + std::to_string(done));
      }
    } else if (verb == "snap") {
      auto it = watches_.find(arg);
      rv = it == watches_.end() ? 1011 : it->second->view.get()->CaptureImage(word(line, 2), 0);
      emit("snap " + arg + " " + std::to_string(rv));
      rv = 0;
    } else if (verb == "stats") {
      auto it = watches_.find(arg);
      if (it == watches_.end()) {
        rv = 1011;
      } else {
        const auto s = (word(line, 2) == "2" ? it->second->second : it->second->stats).snapshot();
        emit("stats " + arg + " frames=" + std::to_string(s.frames) + " size=" + std::to_string(s.width) + "x" +
             std::to_string(s.height) + " setsize=" + std::to_string(s.setSizes) +
             " sizedfirst=" + (s.sizedFirst ? "1" : "0") + " first=" + std::to_string(s.firstNumber) +
             " last=" + std::to_string(s.lastNumber) + " corner=" + std::to_string(s.corner.r) + "," +
             std::to_string(s.corner.g) + "," + std::to_string(s.corner.b) + " unsized=" + std::to_string(s.unsized));
      }
    } else if (verb == "published" || verb == "subscribed") {
      std::vector<Camera> cameras;
      rv = verb == "published" ? video_->getPublishedCameras(cameras) : video_->getSubscribedCameras(cameras);
      emit(idList(verb.c_str(), cameras));
    } else if (verb == "is-published" || verb == "is-subscribed") {
      const bool is = verb == "is-published" ? video_->isCameraPublished(arg) : video_->isCameraSubscribed(arg);
      emit(verb + " " + arg + " " + (is ? "1" : "0"));
    } else if (verb == "switch") {
      emit("switch " + std::to_string(video_->switchLocalCamera(arg, word(line, 2))));
    } else if (verb == "mute" || verb == "unmute") {
      const int done = verb == "mute" ? video_->muteLocalCamera(arg) : video_->unmuteLocalCamera(arg);
      emit(verb + " " + std::to_string(done));
    } else if (verb == "default") {
      emit("default " + video_->getCameraDevice()->getDefaultCamera().id);
    } else if (verb == "logged") {
      const size_t at = line.find(' ');
      const std::string text = at == std::string::npos ? std::string() : line.substr(at + 1);
      emit("logged " + std::to_string(log_ ? log_->count(text) : -1));
    } else if (verb == "mark") {
      emit("mark " + std::to_string(room_->sendPublicData(arg.data(), static_cast<uint32_t>(arg.size()))));
    } else if (verb == "echo") {
      emit("echo " + arg);
    } else if (verb == "cameras") {
      std::vector<Camera> cameras;
      video_->getCameraDevice()->getRemoteCameras(arg, cameras);
      std::string out = "cameras " + arg;
      for (const Camera& c : cameras) out += " " + c.id + ":" + std::to_string(c.status);
      emit(out);
    } else if (verb == "status") {
      emit("status " + arg + " " + hex(IMUserManager::getUserManager(room_)->getUser(arg).status.value));
    } else if (verb == "plug") {
      rv = rtcimp::VirtualDeviceHooks::plug(arg).empty() ? 1008 : 0;
    } else if (verb == "unplug") {
      rv = rtcimp::VirtualDeviceHooks::unplug(arg) ? 0 : 1011;
    } else if (verb == "leave") {
      room_->leave(0);
      peer_.done = true;
      return false;
    } else if (!verb.empty()) {
      rv = 1004;
    }
    if (rv != 0) emit("error " + verb + " " + std::to_string(rv));
    return true;
  }

 private:
  int watch(const std::string& userId) {
    std::vector<Camera> cameras;
    video_->getCameraDevice()->getRemoteCameras(userId, cameras);
    if (cameras.empty()) return 1011;
    auto w = std::make_unique<Watch>();
    w->id = cameras.front().id;
    if (const int rv = video_->subscribe(w->id)) return rv;
    // Before the pictures flow: the first one reaches both.
    for (qorin::zmt::IVideoRender* r : {static_cast<qorin::zmt::IVideoRender*>(&w->stats),
                                        static_cast<qorin::zmt::IVideoRender*>(&w->second), w->view.get()})
      if (const int rv = video_->attachRender(w->id, r)) return rv;
    emit("watching " + userId + " " + w->id);
    watches_[userId] = std::move(w);
    return 0;
  }

  IRoom* room_;
  Peer& peer_;
  IMVideo* video_;
  const zmttest::LogCapture* log_;
  std::map<std::string, std::unique_ptr<Watch>> watches_;
};

}  // namespace

int main(int argc, char** argv) {
  zmttest::peer::Options options;
  if (!zmttest::peer::parseArgs(argc, argv, {"--colour", "--devices"}, {"--camera", "--capture-log"},
                                " [--name NAME] [--camera] [--colour #RRGGBB] [--devices LIST] [--capture-log]",
                                &options))
    return 2;
  const std::string devices = options.value("--devices");
  const std::string colour = options.value("--colour");
  if (!devices.empty()) {
    setenv("ZMT_VIRTUAL_DEVICES", devices.c_str(), 1);
  } else if (!colour.empty()) {
    setenv("ZMT_VIRTUAL_DEVICES", ("camera:Cam:color=" + colour).c_str(), 1);
  }
  rtcbase::RtLogMessage::setMinSeverity(rtcbase::LS_ERROR);
  // Every line, whatever the severity, while it lives.
  std::unique_ptr<zmttest::LogCapture> log;
  if (options.on("--capture-log")) log = std::make_unique<zmttest::LogCapture>();
  rtcbase::InitZmtBase();
  Peer peer;
  zmttest::peer::Steps steps;
  steps.setUp = [&peer](IRoom* room) {
    IMUserManager::getUserManager(room)->setListener(&peer);
    IMVideo* video = IMVideo::getVideo(room);
    video->setListener(&peer);
    video->getCameraDevice()->setListener(&peer);
  };
  if (options.on("--camera")) {
    steps.joined = [](IRoom* room) {
      const int published = IMVideo::getVideo(room)->publishLocalCamera();
      if (published != 0) emit("error cam " + std::to_string(published));
    };
  }
  steps.commands = [&peer, &log](IRoom* room) { return std::make_unique<VideoCommands>(room, peer, log.get()); };
  const int exitCode =
      zmttest::peer::runPeer(options, options.name.empty() ? options.user : options.name, peer, steps);
  rtcbase::UninitZmtBase();
  return exitCode;
}
