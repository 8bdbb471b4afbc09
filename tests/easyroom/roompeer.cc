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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imaudio.h"
#include "imvideo.h"
#include "mediatest.h"
#include "peerprogram.h"
#include "zmtbase/devicemanager.h"

namespace {

using namespace qorin::zmt;
using zmttest::peer::emit;
using zmttest::peer::word;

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

class Peer : public zmttest::peer::PeerListener, public IMVideo::IListener, public IMAudio::IListener {
 public:
  void onLeaveIndication(int reason, const std::string& fromId) override {
    emit("leave-indication " + std::to_string(reason) + " " + fromId);
    PeerListener::onLeaveIndication(reason, fromId);
  }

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
};

class RoomCommands : public zmttest::peer::Commands {
 public:
  RoomCommands(IRoom* room, Peer& peer, SpeakerEar& ear)
      : room_(room), peer_(peer), ear_(ear), video_(IMVideo::getVideo(room)), audio_(IMAudio::getAudio(room)) {}

  bool run(const std::string& line) override {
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
  zmttest::peer::Options options;
  if (!zmttest::peer::parseArgs(argc, argv, {"--colour", "--tone"}, {"--camera", "--mic"},
                                " [--name NAME] [--colour #RRGGBB] [--tone HZ] [--camera] [--mic]", &options))
    return 2;
  const std::string colour = options.value("--colour");
  const std::string tone = options.value("--tone");
  std::string devices;
  if (!colour.empty()) devices += "camera:Cam:color=" + colour;
  if (!tone.empty()) devices += (devices.empty() ? "" : ";") + std::string("mic:Mic:tone=") + tone;
  devices += std::string(devices.empty() ? "" : ";") + "speaker:Out";
  setenv("ZMT_VIRTUAL_DEVICES", devices.c_str(), 1);
  rtcbase::RtLogMessage::setMinSeverity(rtcbase::LS_ERROR);
  rtcbase::InitZmtBase();
  SpeakerEar ear;
  rtcimp::AddSpeakerTap(&ear);
  Peer peer;
  zmttest::peer::Steps steps;
  steps.setUp = [&peer](IRoom* room) {
    IMVideo::getVideo(room)->setListener(&peer);
    IMAudio::getAudio(room)->setListener(&peer);
  };
  steps.joined = [&options](IRoom* room) {
    if (options.on("--camera")) {
      const int published = IMVideo::getVideo(room)->publishLocalCamera();
      if (published != 0) emit("error cam " + std::to_string(published));
    }
    if (options.on("--mic")) {
      const int opened = IMAudio::getAudio(room)->openMicrophone();
      if (opened != 0) emit("error mic " + std::to_string(opened));
    }
  };
  steps.commands = [&peer, &ear](IRoom* room) { return std::make_unique<RoomCommands>(room, peer, ear); };
  const int exitCode =
      zmttest::peer::runPeer(options, options.name.empty() ? options.user : options.name, peer, steps);
  rtcimp::RemoveSpeakerTap(&ear);
  rtcbase::UninitZmtBase();
  return exitCode;
}
