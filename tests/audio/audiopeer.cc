// audio_peer: one participant of a room for the audio tests, run as a child
// process so that its devices (ZMT_VIRTUAL_DEVICES) are its own.
//
//   audio_peer --service URL --room ROOM --user ID --key KEY --secret SECRET
//
// Prints one line per event:
//   init <r> | joined <r> | left
//   mic-status <status> <userId> | open <r> | close <r> | subscribed <r> <userId>
//   unsubscribed <r> <userId> | level <userId>=<value> ...
//   mic-plugin <id> | mic-plugout <id> | spk-plugin <id> | spk-plugout <id>
//   user-status <userId> <hex>
// and reads one command per line, answering "ok <command> <result>":
//   open | close | mute | unmute | speaker-mute | speaker-unmute | monitor
//   sub <user> | unsub <user> | remote-open <user> | remote-close <user>
//   data <text> (public room data, a marker that follows earlier packets)
//   plug <entry> | unplug <id> | status | leave
#include <cstdio>
#include <memory>
#include <string>

#include "iaudiodevice.h"
#include "imaudio.h"
#include "peerprogram.h"
#include "zmtbase/devicehooks.h"
#include "zmtbase/devicemanager.h"

namespace {

using namespace qorin::zmt;
using zmttest::peer::emit;
using zmttest::peer::word;

class Peer : public zmttest::peer::PeerListener, public IMAudio::IListener, public IAudioDevice::IListener {
 public:
  void onMicrophoneStatusNotify(DeviceStatus status, const std::string& fromId) override {
    emit("mic-status " + std::to_string(status) + " " + fromId);
  }
  void onAudioLevelMonitorNotify(const AudioInfo& info) override {
    std::string line = "level";
    for (const auto& e : info.levels) line += " " + e.id + "=" + std::to_string(e.value);
    emit(line);
  }
  void onOpenMicrophoneResult(int result) override { emit("open " + std::to_string(result)); }
  void onCloseMicrophoneResult(int result) override { emit("close " + std::to_string(result)); }
  void onSubscribeResult(int result, const std::string& userId) override {
    emit("subscribed " + std::to_string(result) + " " + userId);
  }
  void onUnsubscribeResult(int result, const std::string& userId) override {
    emit("unsubscribed " + std::to_string(result) + " " + userId);
  }

  void onMicrophonePlugin(const Microphone& m) override { emit("mic-plugin " + m.id); }
  void onMicrophonePlugout(const Microphone& m) override { emit("mic-plugout " + m.id); }
  void onSpeakerPlugin(const Speaker& s) override { emit("spk-plugin " + s.id); }
  void onSpeakerPlugout(const Speaker& s) override { emit("spk-plugout " + s.id); }
  void onMicrophoneVolumeChanged(unsigned int) override {}
  void onSpeakerVolumeChanged(unsigned int) override {}
};

class AudioCommands : public zmttest::peer::Commands {
 public:
  explicit AudioCommands(IRoom* room) : room_(room), audio_(IMAudio::getAudio(room)) {}

  bool run(const std::string& line) override {
    const std::string verb = word(line, 0);
    const std::string arg = word(line, 1);
    int rv = 0;
    if (verb == "open") rv = audio_->openMicrophone();
    else if (verb == "close") rv = audio_->closeMicrophone();
    else if (verb == "mute") rv = audio_->muteMicrophone();
    else if (verb == "unmute") rv = audio_->unmuteMicrophone();
    else if (verb == "speaker-mute") rv = audio_->muteSpeaker();
    else if (verb == "speaker-unmute") rv = audio_->unmuteSpeaker();
    else if (verb == "monitor") rv = audio_->monitorAudioLevel();
    else if (verb == "sub") rv = audio_->subscribe(arg);
    else if (verb == "unsub") rv = audio_->unsubscribe(arg);
    else if (verb == "remote-open") rv = audio_->remotecmdOpenMicrophone(arg);
    else if (verb == "remote-close") rv = audio_->remotecmdCloseMicrophone(arg);
    else if (verb == "data") rv = room_->sendPublicData(arg.data(), static_cast<uint32_t>(arg.size()));
    else if (verb == "plug") rv = rtcimp::VirtualDeviceHooks::plug(arg).empty() ? 1008 : 0;
    else if (verb == "unplug") rv = rtcimp::VirtualDeviceHooks::unplug(arg) ? 0 : 1011;
    else if (verb == "status") rv = audio_->getMicrophoneStatus();
    else if (verb == "leave") {
      room_->leave(0);
      emit("ok leave 0");
      return false;
    } else rv = 1004;
    emit("ok " + verb + " " + std::to_string(rv));
    return true;
  }

 private:
  IRoom* room_;
  IMAudio* audio_;
};

}  // namespace

int main(int argc, char** argv) {
  zmttest::peer::Options options;
  if (!zmttest::peer::parseArgs(argc, argv, {}, {}, "", &options)) return 2;
  rtcbase::RtLogMessage::setMinSeverity(rtcbase::LS_ERROR);
  rtcbase::InitZmtBase();
  Peer peer;
  zmttest::peer::Steps steps;
  steps.setUp = [&peer](IRoom* room) {
    IMUserManager::getUserManager(room)->setListener(&peer);
    IMAudio* audio = IMAudio::getAudio(room);
    audio->setListener(&peer);
    audio->getAudioDevice()->setListener(&peer);
  };
  steps.commands = [](IRoom* room) { return std::make_unique<AudioCommands>(room); };
  const int exitCode = zmttest::peer::runPeer(options, "name-" + options.user, peer, steps);
  rtcbase::UninitZmtBase();
  return exitCode;
}
