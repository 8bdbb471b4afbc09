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
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "framestats.h"
#include "icameradevice.h"
#include "imusermanager.h"
#include "imvideo.h"
#include "iroom.h"
#include "izmtengine.h"
#include "logcapture.h"
#include "mediatest.h"
#include "zmtbase/devicemanager.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/zmtbase.h"

namespace {

using namespace qorin::zmt;

void emit(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", value);
  return text;
}

std::string word(const std::string& line, int n) {
  std::istringstream is(line);
  std::string w;
  for (int i = 0; i <= n; ++i)
    if (!(is >> w)) return std::string();
  return w;
}

struct Options {
  std::string service, room, user, name, key, secret, colour, devices;
  bool camera = false;
  bool captureLog = false;
};

bool parseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--camera" || flag == "--capture-log") {
      (flag == "--camera" ? o->camera : o->captureLog) = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (flag == "--service") o->service = value;
    else if (flag == "--room") o->room = value;
    else if (flag == "--user") o->user = value;
    else if (flag == "--name") o->name = value;
    else if (flag == "--key") o->key = value;
    else if (flag == "--secret") o->secret = value;
    else if (flag == "--colour") o->colour = value;
    else if (flag == "--devices") o->devices = value;
    else return false;
  }
  return !o->service.empty() && !o->room.empty() && !o->user.empty() && !o->key.empty() && !o->secret.empty();
}

class Peer : public IZMTEngine::IListener,
             public IRoom::IListener,
             public IMUserManager::IListener,
             public IMVideo::IListener,
             public ICameraDevice::IListener {
 public:
  void onInitResult(int result) override {
    initResult = result;
    emit("init " + std::to_string(result));
  }
  void onUninitResult(int) override {}
  void onRoomInfo(unsigned int, int, const RoomInfo&) override {}
  void onRoomInfos(unsigned int, int, const std::vector<RoomInfo>&) override {}
  void onScheduleRoom(unsigned int, int, const std::string&) override {}
  void onCancelRoom(unsigned int, int, const std::string&) override {}
  void onGetUsersCount(unsigned int, int, unsigned int, const std::string&) override {}

  void onJoinResult(int result) override {
    joinResult = result;
    emit("joined " + std::to_string(result));
  }
  void onLeaveIndication(int reason, const std::string& fromId) override { done = true; }
  void onPublicData(const char*, uint32_t, const std::string&) override {}
  void onPrivateData(const char*, uint32_t, const std::string&) override {}
  void onAppDataNotify(const std::string&, const std::string&) override {}
  void onRoomStatusNotify(RoomStatus) override {}
  void onConnectionStatus(ConnectionStatus) override {}

  void onUserJoinNotify(const User&) override {}
  void onUserLeaveNotify(const User&) override {}
  void onUserUpdateNotify(const User&) override {}
  void onUserStatusNotify(UserStatus status, const std::string& fromId) override {
    emit("user-status " + fromId + " " + hex(status.value));
  }
  void onUserDataNotify(const std::string&, const std::string&) override {}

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

  int initResult = -1;
  int joinResult = -1;
  bool done = false;
};

// What one watched user's camera is shown in.
struct Watch {
  std::string id;
  videotest::FrameStats stats;
  videotest::FrameStats second;
  mediatest::TestRender view;
};

void pump(int ms) { rtcbase::RtThread::mainThread()->ProcessMessages(ms); }

template <class Pred>
bool pumpUntil(Pred pred, int timeoutMs) {
  for (int waited = 0; !pred(); waited += 10) {
    if (waited >= timeoutMs) return false;
    pump(10);
  }
  return true;
}

std::string idList(const char* what, const std::vector<Camera>& cameras) {
  std::string out = what;
  for (const Camera& c : cameras) out += " " + c.id;
  return out;
}

class Commands {
 public:
  Commands(IRoom* room, Peer& peer, const zmttest::LogCapture* log)
      : room_(room), peer_(peer), video_(IMVideo::getVideo(room)), log_(log) {}

  // One command; false once the peer has left.
  bool run(const std::string& line) {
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
  Options options;
  if (!parseArgs(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: %s --service URL --room ROOM --user ID --key KEY --secret SECRET [--name NAME] [--camera]"
                 " [--colour #RRGGBB] [--devices LIST] [--capture-log]\n",
                 argv[0]);
    return 2;
  }
  if (!options.devices.empty()) {
    setenv("ZMT_VIRTUAL_DEVICES", options.devices.c_str(), 1);
  } else if (!options.colour.empty()) {
    setenv("ZMT_VIRTUAL_DEVICES", ("camera:Cam:color=" + options.colour).c_str(), 1);
  }
  rtcbase::RtLogMessage::setMinSeverity(rtcbase::LS_ERROR);
  // Every line, whatever the severity, while it lives.
  std::unique_ptr<zmttest::LogCapture> log;
  if (options.captureLog) log = std::make_unique<zmttest::LogCapture>();
  rtcbase::InitZmtBase();
  Peer peer;
  IZMTEngine* engine = IZMTEngine::Instance();
  int exitCode = 1;
  if (engine->init(&peer, options.service, options.key, options.secret) == 0 &&
      pumpUntil([&] { return peer.initResult >= 0; }, 15000) && peer.initResult == 0) {
    IRoom* room = IRoom::obtain(options.room, options.user);
    if (room) {
      room->setListener(&peer);
      IMUserManager::getUserManager(room)->setListener(&peer);
      IMVideo* video = IMVideo::getVideo(room);
      video->setListener(&peer);
      video->getCameraDevice()->setListener(&peer);
      User self(options.user, options.name.empty() ? options.user : options.name);
      const int rv = room->join(self, "", nullptr);
      if (rv != 0) {
        peer.joinResult = rv;
        emit("joined " + std::to_string(rv));
      }
      if (rv == 0 && pumpUntil([&] { return peer.joinResult >= 0; }, 15000) && peer.joinResult == 0 &&
          options.camera) {
        const int published = video->publishLocalCamera();
        if (published != 0) emit("error cam " + std::to_string(published));
      }
      {
        Commands commands(room, peer, log.get());
        std::string pending;
        bool running = rv == 0;
        while (running && !peer.done && peer.joinResult <= 0) {
          pump(5);
          pollfd p{STDIN_FILENO, POLLIN, 0};
          if (poll(&p, 1, 0) <= 0) continue;
          char chunk[4096];
          const ssize_t n = read(STDIN_FILENO, chunk, sizeof(chunk));
          if (n <= 0) {
            room->leave(0);
            break;
          }
          pending.append(chunk, static_cast<size_t>(n));
          size_t nl;
          while (running && (nl = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            running = commands.run(line);
          }
        }
        // The renders go with the commands, after the room has let them go.
        room->release();
      }
      emit("left");
      exitCode = peer.joinResult == 0 ? 0 : 1;
    }
  }
  engine->release();
  rtcbase::UninitZmtBase();
  return exitCode;
}
