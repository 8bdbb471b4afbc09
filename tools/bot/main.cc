// zmt_bot: one participant of a room, on the public SDK.
//
//   zmt_bot --service URL --room ROOM --user ID [--name NAME] [--data DATA]
//           [--password PW] [--key KEY --secret SECRET]
//           [--mic] [--tone HZ | --wav FILE]
// (--user-id and --user-data are the same as --user and --data.)
//
// --tone or --wav give the bot one virtual microphone of its own (and a
// speaker) playing that tone or WAV file; --mic opens it once joined.
// The key and secret may come from ZMT_ACCESS_KEY and ZMT_SECRET_KEY instead.
// Prints one line per event on stdout:
//   init <result> | joined <result> | connection <status>
//   user-join <id> <node> <name> <data> | user-update <id> <node> <name> <data>
//   user-leave <id> | user-status <id> <hex> | user-data <id> <data>
//   chat-public <from> <text> | chat-private <from> <text>
//   data-public <from> <text> | data-private <from> <text> | app-data <key> <value>
//   leave-indication <reason> <from> | left | error <command> <result>
//   mic <status> <user> (0 none, 1 ready, 2 open, 3 muted) | mic-open <result>
//   mic-close <result> | hear <result> <user>
//   level [<user>=<level>]... speaker <Hz> (the loudest tone it plays, 0: silence)
// and reads one command per line on stdin:
//   say <text> | tell <user> <text> | data <text> | send <user> <text>
//   app-data <key> <value> | user-data <data> | users | leave
//   mic on | mic off | mute | unmute (the microphone) | hear <user> | level
// End of input leaves too. The exit status is 0 when the join succeeded, 1 otherwise.
// Each public message of another user that does not start with "echo: " is
// answered with a public "echo: " and its text.
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "imaudio.h"
#include "imchat.h"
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

std::string userLine(const char* event, const User& u) {
  std::ostringstream os;
  os << event << ' ' << u.userId << ' ' << u.nodeId << ' ' << u.userName << ' ' << u.userData;
  return os.str();
}

struct Options {
  std::string service;
  std::string room;
  std::string user;
  std::string name;
  std::string data;
  std::string password;
  std::string key;
  std::string secret;
  bool mic = false;
  std::string tone;
  std::string wav;
};

// What the speaker played last (half a second), and the loudest tone in it.
class SpeakerEar : public rtcimp::SpeakerTap {
 public:
  static constexpr size_t kKeep = 24000;
  void onSpeakerPcm(int64_t, const int16_t* samples, size_t count) override {
    std::lock_guard<std::mutex> g(mu_);
    recent_.insert(recent_.end(), samples, samples + count);
    if (recent_.size() > kKeep) recent_.erase(recent_.begin(), recent_.end() - kKeep);
  }
  // 0 when it is silent.
  int loudestHz() {
    std::vector<int16_t> s;
    {
      std::lock_guard<std::mutex> g(mu_);
      s = recent_;
    }
    int best = 0;
    double bestAmplitude = 100;  // below this it counts as silence
    auto scan = [&](int from, int to, int step) {
      for (int hz = from; hz <= to; hz += step) {
        const double a = amplitude(s, hz);
        if (a > bestAmplitude) bestAmplitude = a, best = hz;
      }
    };
    scan(100, 2000, 10);
    if (best != 0) scan(best - 10, best + 10, 1);
    return best;
  }

 private:
  // Goertzel at 48 kHz.
  static double amplitude(const std::vector<int16_t>& s, double hz) {
    if (s.empty()) return 0;
    const double coeff = 2.0 * std::cos(2.0 * M_PI * hz / 48000.0);
    double q1 = 0, q2 = 0;
    for (int16_t v : s) {
      const double q0 = coeff * q1 - q2 + v;
      q2 = q1;
      q1 = q0;
    }
    return 2.0 * std::sqrt(std::max(0.0, q1 * q1 + q2 * q2 - coeff * q1 * q2)) / static_cast<double>(s.size());
  }
  std::mutex mu_;
  std::vector<int16_t> recent_;
};

class Bot : public IZMTEngine::IListener,
            public IRoom::IListener,
            public IMUserManager::IListener,
            public IMChat::IListener,
            public IMAudio::IListener {
 public:
  // ---- engine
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

  // ---- room
  void onJoinResult(int result) override {
    joinResult = result;
    emit("joined " + std::to_string(result));
  }
  void onLeaveIndication(int reason, const std::string& fromId) override {
    emit("leave-indication " + std::to_string(reason) + " " + fromId);
    done = true;
  }
  void onPublicData(const char* data, uint32_t len, const std::string& fromId) override {
    emit("data-public " + fromId + " " + std::string(data, len));
  }
  void onPrivateData(const char* data, uint32_t len, const std::string& fromId) override {
    emit("data-private " + fromId + " " + std::string(data, len));
  }
  void onAppDataNotify(const std::string& key, const std::string& value) override {
    emit("app-data " + key + " " + value);
  }
  void onRoomStatusNotify(RoomStatus) override {}
  void onConnectionStatus(ConnectionStatus status) override { emit("connection " + std::to_string(status)); }

  // ---- participants
  void onUserJoinNotify(const User& u) override { emit(userLine("user-join", u)); }
  void onUserLeaveNotify(const User& u) override { emit("user-leave " + u.userId); }
  void onUserUpdateNotify(const User& u) override { emit(userLine("user-update", u)); }
  void onUserStatusNotify(UserStatus status, const std::string& fromId) override {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%08x", status.value);
    emit("user-status " + fromId + " " + hex);
  }
  void onUserDataNotify(const std::string& data, const std::string& fromId) override {
    emit("user-data " + fromId + " " + data);
  }

  // ---- chat
  void onPublicMessage(const Message& m) override {
    emit("chat-public " + m.fromId + " " + m.message);
    if (chat && m.fromId != selfId && m.message.compare(0, 6, "echo: ") != 0) {
      const int rv = chat->sendPublicMessage("echo: " + m.message);
      if (rv != 0) emit("error echo " + std::to_string(rv));
    }
  }
  void onPrivateMessage(const Message& m) override { emit("chat-private " + m.fromId + " " + m.message); }

  IMChat* chat = nullptr;
  std::string selfId;
  // ---- audio
  void onMicrophoneStatusNotify(DeviceStatus status, const std::string& fromId) override {
    emit("mic " + std::to_string(status) + " " + fromId);
  }
  void onAudioLevelMonitorNotify(const AudioInfo& info) override { lastLevels = info; }
  void onOpenMicrophoneResult(int result) override { emit("mic-open " + std::to_string(result)); }
  void onCloseMicrophoneResult(int result) override { emit("mic-close " + std::to_string(result)); }
  void onSubscribeResult(int result, const std::string& userId) override {
    emit("hear " + std::to_string(result) + " " + userId);
  }

  int initResult = -1;
  int joinResult = -1;
  bool done = false;
  AudioInfo lastLevels;
  SpeakerEar ear;
};

bool parseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--mic") {
      o->mic = true;
      --i;  // a flag without a value
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[i + 1];
    if (flag == "--service") o->service = value;
    else if (flag == "--room") o->room = value;
    else if (flag == "--user" || flag == "--user-id") o->user = value;
    else if (flag == "--name") o->name = value;
    else if (flag == "--data" || flag == "--user-data") o->data = value;
    else if (flag == "--password") o->password = value;
    else if (flag == "--key") o->key = value;
    else if (flag == "--secret") o->secret = value;
    else if (flag == "--tone") o->tone = value;
    else if (flag == "--wav") o->wav = value;
    else return false;
  }
  if (o->key.empty() && std::getenv("ZMT_ACCESS_KEY")) o->key = std::getenv("ZMT_ACCESS_KEY");
  if (o->secret.empty() && std::getenv("ZMT_SECRET_KEY")) o->secret = std::getenv("ZMT_SECRET_KEY");
  // A tone is whole hertz from 20 to 20000; a tone and a WAV file exclude each other.
  const bool toneOk = o->tone.empty() || (o->tone.size() <= 5 && o->tone.find_first_not_of("0123456789") == std::string::npos &&
                                          std::atoi(o->tone.c_str()) >= 20 && std::atoi(o->tone.c_str()) <= 20000);
  if (!toneOk || (!o->tone.empty() && !o->wav.empty())) return false;
  return !o->service.empty() && !o->room.empty() && !o->user.empty() && !o->key.empty() && !o->secret.empty();
}

// Runs the listener calls that arrived, waiting up to ms for one.
void pump(int ms) { rtcbase::RtThread::mainThread()->ProcessMessages(ms); }

template <class Pred>
bool pumpUntil(Pred pred, int timeoutMs) {
  for (int waited = 0; !pred(); waited += 10) {
    if (waited >= timeoutMs) return false;
    pump(10);
  }
  return true;
}

// The rest of a command line after its first n words.
std::string rest(const std::string& line, int n) {
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = line.find(' ', at);
    if (at == std::string::npos) return std::string();
    ++at;
  }
  return line.substr(at);
}

std::string word(const std::string& line, int n) {
  std::istringstream is(line);
  std::string w;
  for (int i = 0; i <= n; ++i)
    if (!(is >> w)) return std::string();
  return w;
}

// One command; false once the bot has left.
bool command(const std::string& line, IRoom* room, Bot& bot) {
  const std::string verb = word(line, 0);
  int rv = 0;
  if (verb == "say") {
    rv = IMChat::getChat(room)->sendPublicMessage(rest(line, 1));
  } else if (verb == "tell") {
    rv = IMChat::getChat(room)->sendPrivateMessage(rest(line, 2), word(line, 1));
  } else if (verb == "data") {
    const std::string text = rest(line, 1);
    rv = room->sendPublicData(text.data(), static_cast<uint32_t>(text.size()));
  } else if (verb == "send") {
    const std::string text = rest(line, 2);
    rv = room->sendPrivateData(text.data(), static_cast<uint32_t>(text.size()), word(line, 1));
  } else if (verb == "app-data") {
    rv = room->updateAppData(word(line, 1), rest(line, 2));
  } else if (verb == "user-data") {
    rv = IMUserManager::getUserManager(room)->updateSelfUserData(rest(line, 1));
  } else if (verb == "users") {
    IMUserManager* users = IMUserManager::getUserManager(room);
    uint32_t count = users->getParticipantsCount();
    std::vector<User> list;
    users->getParticipants(0, count, list);
    std::string out = "users";
    for (const User& u : list) out += " " + u.userId;
    emit(out);
  } else if (verb == "mic") {
    const std::string how = word(line, 1);
    IMAudio* audio = IMAudio::getAudio(room);
    rv = how == "on" ? audio->openMicrophone() : how == "off" ? audio->closeMicrophone() : 1008;
  } else if (verb == "mute") {
    rv = IMAudio::getAudio(room)->muteMicrophone();
  } else if (verb == "unmute") {
    rv = IMAudio::getAudio(room)->unmuteMicrophone();
  } else if (verb == "hear") {
    rv = IMAudio::getAudio(room)->subscribe(word(line, 1));
  } else if (verb == "level") {
    std::string out = "level";
    for (const auto& e : bot.lastLevels.levels) out += " " + e.id + "=" + std::to_string(e.value);
    emit(out + " speaker " + std::to_string(bot.ear.loudestHz()));
  } else if (verb == "leave") {
    room->leave(0);
    bot.done = true;
    return false;
  } else if (!verb.empty()) {
    rv = 1004;
  }
  if (rv != 0) emit("error " + verb + " " + std::to_string(rv));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseArgs(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: %s --service URL --room ROOM --user ID [--name NAME] [--data DATA] [--password PW]"
                 " [--key KEY --secret SECRET] [--mic] [--tone HZ | --wav FILE]\n",
                 argv[0]);
    return 2;
  }
  // The bot's own devices, before anything asks for them.
  if (!options.tone.empty()) setenv("ZMT_VIRTUAL_DEVICES", ("mic:Bot:tone=" + options.tone + ";speaker:Out").c_str(), 1);
  if (!options.wav.empty()) setenv("ZMT_VIRTUAL_DEVICES", ("mic:Bot:wav=" + options.wav + ";speaker:Out").c_str(), 1);
  rtcbase::RtLogMessage::setMinSeverity(rtcbase::LS_ERROR);
  rtcbase::InitZmtBase();
  Bot bot;
  rtcimp::VirtualDeviceHooks::addSpeakerTap(&bot.ear);
  IZMTEngine* engine = IZMTEngine::Instance();
  int exitCode = 1;
  if (engine->init(&bot, options.service, options.key, options.secret) == 0 &&
      pumpUntil([&] { return bot.initResult >= 0; }, 15000) && bot.initResult == 0) {
    IRoom* room = IRoom::obtain(options.room, options.user);
    if (room) {
      room->setListener(&bot);
      IMUserManager::getUserManager(room)->setListener(&bot);
      bot.chat = IMChat::getChat(room);
      bot.selfId = options.user;
      bot.chat->setListener(&bot);
      IMAudio::getAudio(room)->setListener(&bot);
      User self(options.user, options.name);
      self.userData = options.data;
      const int rv = room->join(self, options.password, nullptr);
      if (rv != 0) bot.joinResult = rv;
      if (rv != 0) emit("joined " + std::to_string(rv));
      std::string pending;
      bool running = rv == 0;
      bool audioStarted = false;
      while (running && !bot.done && bot.joinResult <= 0) {
        pump(5);
        if (bot.joinResult == 0 && !audioStarted) {
          audioStarted = true;
          IMAudio* audio = IMAudio::getAudio(room);
          audio->monitorAudioLevel();
          if (options.mic) {
            const int opened = audio->openMicrophone();
            if (opened != 0) emit("error mic " + std::to_string(opened));
          }
        }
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
          running = command(line, room, bot);
        }
      }
      room->release();
      emit("left");
      exitCode = bot.joinResult == 0 ? 0 : 1;
    }
  }
  engine->release();
  rtcimp::VirtualDeviceHooks::removeSpeakerTap(&bot.ear);
  rtcbase::UninitZmtBase();
  return exitCode;
}
