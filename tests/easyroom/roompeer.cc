// room_peer: a participant of a room in a process of its own, with a camera
// of its own colour and a microphone of its own tone; it looks at other
// participants' cameras and listens to their microphones. Public SDK only
// (and the base layer's virtual devices for its camera, microphone and
// speaker).
//
//   room_peer --service URL --room ROOM --user ID --key KEY --secret SECRET
//             [--name NAME] [--colour #RRGGBB] [--tone HZ] [--camera] [--mic]
//
// --colour gives it one camera of that colour, --tone one microphone playing
// that tone (and a speaker); --camera and --mic publish them once joined.
// Prints one line per event:
//   init R | joined R | left | leave-indication REASON FROM
//   video-publish ID | video-unpublish ID | subscribe-result R ID
//   publish-result R ID | mic-open R | mic-status STATUS USER
//   error COMMAND R
// and reads one command per line:
//   cam on | cam off | mic on | mic off
//   watch ID (subscribes to the camera ID and shows it in a probing render:
//     "watching ID") | unwatch ID
//   probe ID FX FY (the colour at the point FX,FY of the last picture of ID,
//     as fractions of its width and height: "probe ID FX FY R G B frames=N
//     size=WxH"; frames=0 before any)
//   hear USER (subscribes to USER's microphone) | tone (the loudest tone the
//     speaker played in the last half second, 0 for silence: "tone HZ")
//   published (the published cameras: "published ID...") | echo TEXT | leave
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "imaudio.h"
#include "imusermanager.h"
#include "imvideo.h"
#include "iroom.h"
#include "izmtengine.h"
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

std::string word(const std::string& line, int n) {
  std::istringstream is(line);
  std::string w;
  for (int i = 0; i <= n; ++i)
    if (!(is >> w)) return std::string();
  return w;
}

struct Options {
  std::string service, room, user, name, key, secret, colour, tone;
  bool camera = false;
  bool mic = false;
};

bool parseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--camera" || flag == "--mic") {
      (flag == "--camera" ? o->camera : o->mic) = true;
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
    else if (flag == "--tone") o->tone = value;
    else return false;
  }
  return !o->service.empty() && !o->room.empty() && !o->user.empty() && !o->key.empty() && !o->secret.empty();
}

// The last picture shown, kept as a copy for probing.
class ProbeRender : public IVideoRender {
 public:
  int SetSize(int, int) override { return 0; }
  void RenderFrame(const IVideoFrame* frame) override {
    if (!frame) return;
    std::unique_ptr<IVideoFrame> copy(frame->Copy());
    std::lock_guard<std::mutex> g(mu_);
    last_ = std::move(copy);
    ++frames_;
  }
  // fx, fy: fractions of the width and height.
  std::string probe(double fx, double fy) {
    std::lock_guard<std::mutex> g(mu_);
    if (!last_) return "0 0 0 frames=0 size=0x0";
    const int w = static_cast<int>(last_->GetWidth()), h = static_cast<int>(last_->GetHeight());
    const int x = std::min(std::max(static_cast<int>(fx * w), 0), w - 1);
    const int y = std::min(std::max(static_cast<int>(fy * h), 0), h - 1);
    const mediatest::Rgb c = mediatest::PixelAt(*last_, x, y);
    return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) +
           " frames=" + std::to_string(frames_) + " size=" + std::to_string(w) + "x" + std::to_string(h);
  }

 private:
  std::mutex mu_;
  std::unique_ptr<IVideoFrame> last_;
  int frames_ = 0;
};

// What the speaker played in the last half second, and its loudest tone.
class SpeakerEar : public rtcimp::SpeakerTap {
 public:
  static constexpr size_t kKeep = 24000;  // 48 kHz
  void onSpeakerPcm(int64_t, const int16_t* samples, size_t count) override {
    std::lock_guard<std::mutex> g(mu_);
    recent_.insert(recent_.end(), samples, samples + count);
    if (recent_.size() > kKeep) recent_.erase(recent_.begin(), recent_.end() - kKeep);
  }
  int loudestHz() {
    std::vector<int16_t> s;
    {
      std::lock_guard<std::mutex> g(mu_);
      s = recent_;
    }
    int best = 0;
    double bestAmplitude = 100;  // below: silence
    auto scan = [&](int from, int to, int step) {
      for (int hz = from; hz <= to; hz += step) {
        const double a = mediatest::ToneAmplitude(s, 48000, hz);
        if (a > bestAmplitude) bestAmplitude = a, best = hz;
      }
    };
    scan(100, 3000, 10);
    if (best != 0) scan(best - 10, best + 10, 1);
    return best;
  }

 private:
  std::mutex mu_;
  std::vector<int16_t> recent_;
};

class Peer : public IZMTEngine::IListener,
             public IRoom::IListener,
             public IMVideo::IListener,
             public IMAudio::IListener {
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
  void onLeaveIndication(int reason, const std::string& fromId) override {
    emit("leave-indication " + std::to_string(reason) + " " + fromId);
    done = true;
  }
  void onPublicData(const char*, uint32_t, const std::string&) override {}
  void onPrivateData(const char*, uint32_t, const std::string&) override {}
  void onAppDataNotify(const std::string&, const std::string&) override {}
  void onRoomStatusNotify(RoomStatus) override {}
  void onConnectionStatus(ConnectionStatus) override {}

  void onCameraStatusNotify(DeviceStatus, const std::string&) override {}
  void onCameraDataNotify(int, const std::string&, const std::string&) override {}
  void onPublishCameraNotify(const Camera& c) override { emit("video-publish " + c.id); }
  void onUnpublishCameraNotify(const Camera& c) override { emit("video-unpublish " + c.id); }
  void onSubscribeResult(int result, const std::string& id) override {
    emit("subscribe-result " + std::to_string(result) + " " + id);
  }
  void onUnsubscribeResult(int, const std::string&) override {}
  void onPublishLocalResult(int result, const std::string& id) override {
    emit("publish-result " + std::to_string(result) + " " + id);
  }
  void onUnpublishLocalResult(int, const std::string&) override {}

  void onMicrophoneStatusNotify(DeviceStatus status, const std::string& fromId) override {
    emit("mic-status " + std::to_string(status) + " " + fromId);
  }
  void onAudioLevelMonitorNotify(const AudioInfo&) override {}
  void onOpenMicrophoneResult(int result) override { emit("mic-open " + std::to_string(result)); }
  void onCloseMicrophoneResult(int) override {}

  int initResult = -1;
  int joinResult = -1;
  bool done = false;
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

class Commands {
 public:
  Commands(IRoom* room, Peer& peer, SpeakerEar& ear)
      : room_(room), peer_(peer), ear_(ear), video_(IMVideo::getVideo(room)), audio_(IMAudio::getAudio(room)) {}
  // One command; false once the peer has left.
  bool run(const std::string& line) {
    const std::string verb = word(line, 0);
    const std::string arg = word(line, 1);
    int rv = 0;
    if (verb == "cam") {
      rv = arg == "on" ? video_->publishLocalCamera() : arg == "off" ? video_->unpublishLocalCamera() : 1008;
    } else if (verb == "mic") {
      rv = arg == "on" ? audio_->openMicrophone() : arg == "off" ? audio_->closeMicrophone() : 1008;
    } else if (verb == "watch") {
      auto render = std::make_unique<ProbeRender>();
      rv = video_->subscribe(arg);
      if (rv == 0) rv = video_->attachRender(arg, render.get());
      if (rv == 0) {
        watches_[arg] = std::move(render);
        emit("watching " + arg);
      }
    } else if (verb == "unwatch") {
      auto it = watches_.find(arg);
      rv = it == watches_.end() ? 1011 : video_->detachRender(it->second.get());
    } else if (verb == "probe") {
      auto it = watches_.find(arg);
      if (it == watches_.end()) {
        rv = 1011;
      } else {
        emit("probe " + arg + " " + word(line, 2) + " " + word(line, 3) + " " +
             it->second->probe(std::atof(word(line, 2).c_str()), std::atof(word(line, 3).c_str())));
      }
    } else if (verb == "hear") {
      rv = audio_->subscribe(arg);
    } else if (verb == "tone") {
      emit("tone " + std::to_string(ear_.loudestHz()));
    } else if (verb == "published") {
      std::vector<Camera> cameras;
      video_->getPublishedCameras(cameras);
      std::string out = "published";
      for (const Camera& c : cameras) out += " " + c.id;
      emit(out);
    } else if (verb == "echo") {
      emit("echo " + arg);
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
  IRoom* room_;
  Peer& peer_;
  SpeakerEar& ear_;
  IMVideo* video_;
  IMAudio* audio_;
  std::map<std::string, std::unique_ptr<ProbeRender>> watches_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseArgs(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: %s --service URL --room ROOM --user ID --key KEY --secret SECRET [--name NAME]"
                 " [--colour #RRGGBB] [--tone HZ] [--camera] [--mic]\n",
                 argv[0]);
    return 2;
  }
  std::string devices;
  if (!options.colour.empty()) devices += "camera:Cam:color=" + options.colour;
  if (!options.tone.empty()) devices += (devices.empty() ? "" : ";") + std::string("mic:Mic:tone=") + options.tone;
  devices += std::string(devices.empty() ? "" : ";") + "speaker:Out";
  setenv("ZMT_VIRTUAL_DEVICES", devices.c_str(), 1);
  rtcbase::RtLogMessage::setMinSeverity(rtcbase::LS_ERROR);
  rtcbase::InitZmtBase();
  SpeakerEar ear;
  rtcimp::VirtualDeviceHooks::addSpeakerTap(&ear);
  Peer peer;
  IZMTEngine* engine = IZMTEngine::Instance();
  int exitCode = 1;
  if (engine->init(&peer, options.service, options.key, options.secret) == 0 &&
      pumpUntil([&] { return peer.initResult >= 0; }, 15000) && peer.initResult == 0) {
    IRoom* room = IRoom::obtain(options.room, options.user);
    if (room) {
      room->setListener(&peer);
      IMVideo* video = IMVideo::getVideo(room);
      video->setListener(&peer);
      IMAudio* audio = IMAudio::getAudio(room);
      audio->setListener(&peer);
      User self(options.user, options.name.empty() ? options.user : options.name);
      const int rv = room->join(self, "", nullptr);
      if (rv != 0) {
        peer.joinResult = rv;
        emit("joined " + std::to_string(rv));
      }
      if (rv == 0 && pumpUntil([&] { return peer.joinResult >= 0; }, 15000) && peer.joinResult == 0) {
        if (options.camera) {
          const int published = video->publishLocalCamera();
          if (published != 0) emit("error cam " + std::to_string(published));
        }
        if (options.mic) {
          const int opened = audio->openMicrophone();
          if (opened != 0) emit("error mic " + std::to_string(opened));
        }
      }
      {
        Commands commands(room, peer, ear);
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
  rtcimp::VirtualDeviceHooks::removeSpeakerTap(&ear);
  rtcbase::UninitZmtBase();
  return exitCode;
}
