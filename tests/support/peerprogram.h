#pragma once
// The frame of the test peers (audio_peer, video_peer, room_peer): one
// participant of a room in a process of its own, so that its devices are its
// own, driven by one command a line on standard input and reporting one event
// a line on standard output. Public SDK only.
//
// Every peer takes --service URL --room ROOM --user ID --key KEY --secret
// SECRET [--name NAME] and flags of its own, and prints "init R", "joined R",
// "user-status ID HEX" (while it listens to the participant list) and "left".
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imusermanager.h"
#include "initlistener.h"
#include "iroom.h"
#include "izmtengine.h"
#include "waitlimits.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/zmtbase.h"

namespace zmttest {
namespace peer {

// One line on standard output, flushed.
inline void emit(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The n-th blank-separated word of line (from 0); empty past the last.
inline std::string word(const std::string& line, int n) {
  std::istringstream is(line);
  std::string w;
  for (int i = 0; i <= n; ++i)
    if (!(is >> w)) return std::string();
  return w;
}

inline std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", value);
  return text;
}

struct Options {
  std::string service, room, user, name, key, secret;
  std::map<std::string, std::string> values;  // the peer's own flags with a value
  std::set<std::string> switches;             // the peer's own flags given alone

  std::string value(const std::string& flag) const {
    auto it = values.find(flag);
    return it == values.end() ? std::string() : it->second;
  }
  bool on(const std::string& flag) const { return switches.count(flag) > 0; }
};

// The common flags and the peer's own (valueFlags take a value, switchFlags
// stand alone). False for another flag, a flag without its value or a
// missing required one.
inline bool parseFlags(int argc, char** argv, const std::set<std::string>& valueFlags,
                       const std::set<std::string>& switchFlags, Options* o) {
  const std::map<std::string, std::string*> common = {{"--service", &o->service}, {"--room", &o->room},
                                                      {"--user", &o->user},       {"--name", &o->name},
                                                      {"--key", &o->key},         {"--secret", &o->secret}};
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (switchFlags.count(flag)) {
      o->switches.insert(flag);
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    auto it = common.find(flag);
    if (it != common.end()) {
      *it->second = value;
    } else if (valueFlags.count(flag)) {
      o->values[flag] = value;
    } else {
      return false;
    }
  }
  return !o->service.empty() && !o->room.empty() && !o->user.empty() && !o->key.empty() && !o->secret.empty();
}

// parseFlags; when it fails, the usage (ownUsage: the peer's own flags) on
// standard error.
inline bool parseArgs(int argc, char** argv, const std::set<std::string>& valueFlags,
                      const std::set<std::string>& switchFlags, const char* ownUsage, Options* o) {
  if (parseFlags(argc, argv, valueFlags, switchFlags, o)) return true;
  std::fprintf(stderr, "usage: %s --service URL --room ROOM --user ID --key KEY --secret SECRET%s\n", argv[0],
               ownUsage);
  return false;
}

inline void pump(int ms) { rtcbase::RtThread::mainThread()->ProcessMessages(ms); }

// Pumps the main thread until pred holds (true) or timeoutMs (a plain
// build's) passed (false).
template <class Pred>
bool pumpUntil(Pred pred, int timeoutMs) {
  const auto deadline = waitDeadline(timeoutMs);
  while (!pred()) {
    if (WaitClock::now() >= deadline) return pred();
    pump(10);
  }
  return true;
}

// The engine, room and participant-list listener of a peer: reports the
// init, the join and participants' status; a leave indication ends the peer.
class PeerListener : public InitListener,
                     public qorin::zmt::IRoom::IListener,
                     public qorin::zmt::IMUserManager::IListener {
 public:
  void onInitResult(int result) override {
    InitListener::onInitResult(result);
    emit("init " + std::to_string(result));
  }

  void onJoinResult(int result) override {
    joinResult = result;
    emit("joined " + std::to_string(result));
  }
  void onLeaveIndication(int, const std::string&) override { done = true; }
  void onPublicData(const char*, uint32_t, const std::string&) override {}
  void onPrivateData(const char*, uint32_t, const std::string&) override {}
  void onAppDataNotify(const std::string&, const std::string&) override {}
  void onRoomStatusNotify(qorin::zmt::RoomStatus) override {}
  void onConnectionStatus(qorin::zmt::ConnectionStatus) override {}

  void onUserJoinNotify(const qorin::zmt::User&) override {}
  void onUserLeaveNotify(const qorin::zmt::User&) override {}
  void onUserUpdateNotify(const qorin::zmt::User&) override {}
  void onUserStatusNotify(qorin::zmt::UserStatus status, const std::string& fromId) override {
    emit("user-status " + fromId + " " + hex(status.value));
  }
  void onUserDataNotify(const std::string&, const std::string&) override {}

  int joinResult = -1;
  bool done = false;
};

// A peer's commands, made once the room is obtained and destroyed after it
// was released (the renders they hold outlive the room's use of them).
class Commands {
 public:
  virtual ~Commands() = default;
  // One line; false once the peer has left.
  virtual bool run(const std::string& line) = 0;
};

struct Steps {
  // The listeners set on the room's modules, before the join.
  std::function<void(qorin::zmt::IRoom*)> setUp;
  // Once joined (publishing what the flags ask for).
  std::function<void(qorin::zmt::IRoom*)> joined;
  std::function<std::unique_ptr<Commands>(qorin::zmt::IRoom*)> commands;
};

// The life of a peer: the engine's init on the service, the room obtained and
// set up, the join as displayName, then one command a line until the peer
// leaves, is made to leave or standard input ends (a leave); then the room is
// released, "left" printed and the engine released. The process's exit
// code: 0 when the join succeeded. Between the base layer's init and uninit.
inline int runPeer(const Options& options, const std::string& displayName, PeerListener& listener,
                   const Steps& steps) {
  using qorin::zmt::IRoom;
  qorin::zmt::IZMTEngine* engine = qorin::zmt::IZMTEngine::Instance();
  int exitCode = 1;
  // The SDK answers within its own limits; the waits outlast them.
  if (engine->init(&listener, options.service, options.key, options.secret) == 0 &&
      pumpUntil([&] { return listener.result() >= 0; }, kOutlastRequestMs) && listener.result() == 0) {
    IRoom* room = IRoom::obtain(options.room, options.user);
    if (room) {
      room->setListener(&listener);
      if (steps.setUp) steps.setUp(room);
      const int rv = room->join(qorin::zmt::User(options.user, displayName), "", nullptr);
      if (rv != 0) {
        listener.joinResult = rv;
        emit("joined " + std::to_string(rv));
      }
      if (rv == 0 && pumpUntil([&] { return listener.joinResult >= 0; }, kOutlastJoinMs) &&
          listener.joinResult == 0 &&
          steps.joined) {
        steps.joined(room);
      }
      {
        std::unique_ptr<Commands> commands = steps.commands(room);
        std::string pending;
        bool running = rv == 0;
        while (running && !listener.done && listener.joinResult <= 0) {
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
            running = commands->run(line);
          }
        }
        room->release();
      }
      emit("left");
      exitCode = listener.joinResult == 0 ? 0 : 1;
    }
  }
  engine->release();
  return exitCode;
}

}  // namespace peer
}  // namespace zmttest
