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
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "iaudiodevice.h"
#include "imaudio.h"
#include "imusermanager.h"
#include "iroom.h"
#include "izmtengine.h"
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

class Peer : public IZMTEngine::IListener,
             public IRoom::IListener,
             public IMUserManager::IListener,
             public IMAudio::IListener,
             public IAudioDevice::IListener {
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
  void onLeaveIndication(int reason, const std::string&) override { done = true; }
  void onPublicData(const char*, uint32_t, const std::string&) override {}
  void onPrivateData(const char*, uint32_t, const std::string&) override {}
  void onAppDataNotify(const std::string&, const std::string&) override {}
  void onRoomStatusNotify(RoomStatus) override {}
  void onConnectionStatus(ConnectionStatus) override {}

  void onUserJoinNotify(const User&) override {}
  void onUserLeaveNotify(const User&) override {}
  void onUserUpdateNotify(const User&) override {}
  void onUserStatusNotify(UserStatus status, const std::string& fromId) override {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%08x", status.value);
    emit("user-status " + fromId + " " + hex);
  }
  void onUserDataNotify(const std::string&, const std::string&) override {}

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

  int initResult = -1;
  int joinResult = -1;
  bool done = false;
};

std::string word(const std::string& line, int n) {
  std::istringstream is(line);
  std::string w;
  for (int i = 0; i <= n; ++i)
    if (!(is >> w)) return std::string();
  return w;
}

// One command; false once the peer has left.
bool command(const std::string& line, IRoom* room, IMAudio* audio) {
  const std::string verb = word(line, 0);
  const std::string arg = word(line, 1);
  int rv = 0;
  if (verb == "open") rv = audio->openMicrophone();
  else if (verb == "close") rv = audio->closeMicrophone();
  else if (verb == "mute") rv = audio->muteMicrophone();
  else if (verb == "unmute") rv = audio->unmuteMicrophone();
  else if (verb == "speaker-mute") rv = audio->muteSpeaker();
  else if (verb == "speaker-unmute") rv = audio->unmuteSpeaker();
  else if (verb == "monitor") rv = audio->monitorAudioLevel();
  else if (verb == "sub") rv = audio->subscribe(arg);
  else if (verb == "unsub") rv = audio->unsubscribe(arg);
  else if (verb == "remote-open") rv = audio->remotecmdOpenMicrophone(arg);
  else if (verb == "remote-close") rv = audio->remotecmdCloseMicrophone(arg);
  else if (verb == "data") rv = room->sendPublicData(arg.data(), static_cast<uint32_t>(arg.size()));
  else if (verb == "plug") rv = rtcimp::VirtualDeviceHooks::plug(arg).empty() ? 1008 : 0;
  else if (verb == "unplug") rv = rtcimp::VirtualDeviceHooks::unplug(arg) ? 0 : 1011;
  else if (verb == "status") rv = audio->getMicrophoneStatus();
  else if (verb == "leave") {
    room->leave(0);
    emit("ok leave 0");
    return false;
  } else rv = 1004;
  emit("ok " + verb + " " + std::to_string(rv));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string service, roomId, user, key, secret;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--service") service = argv[i + 1];
    else if (flag == "--room") roomId = argv[i + 1];
    else if (flag == "--user") user = argv[i + 1];
    else if (flag == "--key") key = argv[i + 1];
    else if (flag == "--secret") secret = argv[i + 1];
  }
  if (service.empty() || roomId.empty() || user.empty() || key.empty() || secret.empty()) {
    std::fprintf(stderr, "usage: %s --service URL --room ROOM --user ID --key KEY --secret SECRET\n", argv[0]);
    return 2;
  }
  rtcbase::RtLogMessage::setMinSeverity(rtcbase::LS_ERROR);
  rtcbase::InitZmtBase();
  Peer peer;
  IZMTEngine* engine = IZMTEngine::Instance();
  rtcbase::RtThread* main = rtcbase::RtThread::mainThread();
  auto pumpUntil = [&](auto pred, int ms) {
    for (int waited = 0; !pred(); waited += 10) {
      if (waited >= ms) return false;
      main->ProcessMessages(10);
    }
    return true;
  };
  int exitCode = 1;
  if (engine->init(&peer, service, key, secret) == 0 && pumpUntil([&] { return peer.initResult >= 0; }, 15000) &&
      peer.initResult == 0) {
    IRoom* room = IRoom::obtain(roomId, user);
    IMAudio* audio = IMAudio::getAudio(room);
    room->setListener(&peer);
    IMUserManager::getUserManager(room)->setListener(&peer);
    audio->setListener(&peer);
    audio->getAudioDevice()->setListener(&peer);
    const int rv = room->join(User(user, "name-" + user), "", nullptr);
    if (rv != 0) emit("joined " + std::to_string(rv));
    bool running = rv == 0 && pumpUntil([&] { return peer.joinResult >= 0; }, 15000) && peer.joinResult == 0;
    exitCode = running ? 0 : 1;
    std::string pending;
    while (running && !peer.done) {
      main->ProcessMessages(5);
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
        running = command(line, room, audio);
      }
    }
    room->release();
    emit("left");
  }
  engine->release();
  rtcbase::UninitZmtBase();
  return exitCode;
}
