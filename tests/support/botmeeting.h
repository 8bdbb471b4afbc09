#pragma once
// A meeting of the deployment's programs for tests that restart its room
// server: the room server and the conference service as child processes
// (MeetingServers), and bots (zmt_bot) publishing a virtual camera of a colour
// of their own and a microphone, read through their events and their watch
// and pixel commands (MeetingBot).
//
// Link: zmt_roomserver (or zmt_servercommon) zmt_testsupport.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "childprocess.h"
#include "common/listensocket.h"
#include "deployment.h"

namespace zmttest {

// The blank-separated fields of an event line.
inline std::vector<std::string> EventFields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Colours within tol of each other in every channel ("#RRGGBB").
inline bool NearColour(const std::string& a, const std::string& b, int tol) {
  if (a.size() != 7 || b.size() != 7) return false;
  auto channel = [](const std::string& hex, int at) {
    return static_cast<int>(std::strtol(hex.substr(at, 2).c_str(), nullptr, 16));
  };
  for (int at = 1; at < 7; at += 2)
    if (std::abs(channel(a, at) - channel(b, at)) > tol) return false;
  return true;
}

// The room server and the conference service as programs, the service
// knowing one key pair (and what else its flags say); the room server can be
// stopped (SIGTERM) and started again on its port. Both listen on address,
// which the service hands out as the program prints it ("[::1]:PORT").
class MeetingServers {
 public:
  MeetingServers(std::string roomServerProgram, std::string serviceProgram)
      : roomServerProgram_(std::move(roomServerProgram)), serviceProgram_(std::move(serviceProgram)) {}

  bool startRoomServer(int port) {
    std::vector<std::string> argv = {roomServerProgram_, "--address", address, "--port", std::to_string(port),
                                     "--ticket-secret-file", secret.path()};
    argv.insert(argv.end(), roomServerFlags.begin(), roomServerFlags.end());
    roomPort = startListening(roomServer, argv, readRoomServerLog);
    return roomPort != 0;
  }

  // The service's address; empty when a server did not start.
  std::string start(const std::string& accessKey, const std::string& secretKey) {
    if (!startRoomServer(0)) return std::string();
    setenv("ZMT_CONF_KEYS", (accessKey + ":" + secretKey).c_str(), 1);
    std::vector<std::string> argv = {serviceProgram_, "--address", address, "--port", "0", "--room-server",
                                     zmtserver::hostPort(address, roomPort), "--ticket-secret-file", secret.path()};
    argv.insert(argv.end(), serviceFlags.begin(), serviceFlags.end());
    servicePort = startListening(service, argv);
    unsetenv("ZMT_CONF_KEYS");
    return servicePort > 0 ? "http://" + zmtserver::hostPort(address, servicePort) : std::string();
  }

  // SIGTERM to the room server and its exit status (-1 when it did not end).
  int stopRoomServer() {
    if (!roomServer.signal(SIGTERM)) return -1;
    return roomServer.wait(10000);
  }

  // Stops the room server, waits outageMs and starts it again on its port;
  // then, from its return, runs moving (true once every picture moves again,
  // given its deadline 10 s after the return, scaled for the build) and
  // prints how long that took.
  ::testing::AssertionResult restartRoomServer(
      int outageMs, const std::function<::testing::AssertionResult(std::chrono::steady_clock::time_point)>& moving) {
    const int port = roomPort;
    const int stopped = stopRoomServer();
    if (stopped != 0)
      return ::testing::AssertionFailure() << "the room server ended with " << stopped << ": " << roomServer.failure();
    std::this_thread::sleep_for(std::chrono::milliseconds(outageMs));
    if (!startRoomServer(port))
      return ::testing::AssertionFailure() << "the room server did not start on " << port << ": "
                                           << roomServer.failure();
    const auto back = std::chrono::steady_clock::now();
    ::testing::AssertionResult result = moving(waitDeadline(10000));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back).count();
    std::printf("[ restart ] %d ms outage: every picture moving again %lld ms after the server's return\n", outageMs,
                static_cast<long long>(took));
    return result;
  }

  // What the last failed start or stop said of its program.
  std::string failure() const {
    const std::string room = roomServer.failure(), conf = service.failure();
    return room.empty() ? conf : conf.empty() ? room : room + "\n" + conf;
  }

  // What both listen on (set before start): an IPv4 or IPv6 address.
  std::string address = "127.0.0.1";
  TicketSecretFile secret;
  ChildProcess roomServer;
  ChildProcess service;
  int roomPort = 0;
  int servicePort = 0;
  // More flags for each program (a keys file...), set before start.
  std::vector<std::string> roomServerFlags;
  std::vector<std::string> serviceFlags;
  // The room server's log (its standard error) is read with its output
  // (roomServer.waitForLine); set before start.
  bool readRoomServerLog = false;

 private:
  std::string roomServerProgram_;
  std::string serviceProgram_;
};

// One zmt_bot in a room with a virtual camera and microphone of its own.
class MeetingBot {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    std::string program;  // zmt_bot
    std::string service;  // the conference service's address
    std::string room;
    std::string user;
    std::string name;
    std::string colour;  // the camera's, "#RRGGBB"
    int tone = 440;      // the microphone's, Hz
    std::string caps = "320x240@15";  // the camera's declared formats ("" for none)
    std::string accessKey;
    std::string secretKey;
    std::string logFile;  // the SDK's log ("" for none)

    // Bot number i (from 0) of a meeting: user "bot<i+1>", name "Bot <i+1>",
    // a tone of its own; the caller sets the colour and what else differs.
    static Options Numbered(int i, const std::string& program, const std::string& service, const std::string& room,
                            const std::string& accessKey, const std::string& secretKey) {
      Options o;
      o.program = program;
      o.service = service;
      o.room = room;
      o.user = "bot" + std::to_string(i + 1);
      o.name = "Bot " + std::to_string(i + 1);
      o.tone = 440 + 110 * i;
      o.accessKey = accessKey;
      o.secretKey = secretKey;
      return o;
    }
  };

  // Starts the bot with its camera published (--cameras 1) and its
  // microphone open (--mic).
  bool start(const Options& o) {
    user = o.user;
    colour = o.colour;
    setenv("ZMT_VIRTUAL_DEVICES",
           ("camera:" + o.name + ":front,color=" + o.colour + (o.caps.empty() ? "" : ",caps=" + o.caps) + ";mic:" +
            o.name + ":tone=" + std::to_string(o.tone) + ";speaker:Out")
               .c_str(),
           1);
    std::vector<std::string> argv = {o.program, "--service", o.service, "--room",    o.room,        "--user",
                                     o.user,    "--name",    o.name,    "--cameras", "1",           "--mic",
                                     "--key",   o.accessKey, "--secret", o.secretKey};
    if (!o.logFile.empty()) {
      argv.push_back("--log");
      argv.push_back(o.logFile);
    }
    const bool ok = child.start(argv);
    unsetenv("ZMT_VIRTUAL_DEVICES");
    return ok;
  }

  // Reads events until one starts with prefix (fields returned); a failure
  // when none came in time (timeoutMs a plain build's), saying so. Notes a
  // gave-up on the way.
  ::testing::AssertionResult next(const std::string& prefix, int timeoutMs, std::vector<std::string>* out = nullptr) {
    if (nextBefore(prefix, ChildDeadline(timeoutMs), out)) return ::testing::AssertionSuccess();
    return child.fail("no event \"" + prefix + "\" within " + WaitedText(timeoutMs));
  }

  // Until joined and its camera published (camera holds its id): from the
  // bot's start, its init and join within the SDK's limits.
  ::testing::AssertionResult awaitPublished(int timeoutMs = kProgramJoinMs) {
    std::vector<std::string> f;
    if (::testing::AssertionResult joined = next("joined 0", timeoutMs); !joined) return joined;
    if (::testing::AssertionResult published = next("camera-publish 0 ", 10000, &f); !published) return published;
    if (f.size() != 3) return ::testing::AssertionFailure() << "camera-publish without an id";
    camera = f[2];
    return ::testing::AssertionSuccess();
  }

  // Subscribes to camera id and attaches a picture to it. The bot takes
  // cameras it knows only: first its announcement (camera-published ID) is
  // awaited, as another participant's camera may still be on its way to the
  // bot; a refusal asks again while the camera stays announced. A failure
  // saying which step did not come when no subscription succeeded in time.
  ::testing::AssertionResult watch(const std::string& id, int timeoutMs = 20000) {
    const auto deadline = ChildDeadline(timeoutMs);
    auto failed = [&](const char* step) {
      return child.fail(std::string(step) + " " + id + " within " + WaitedText(timeoutMs));
    };
    while (Clock::now() < deadline) {
      while (!announced.count(id)) {
        if (!nextBefore("", deadline)) return failed("no announcement of");
      }
      if (!child.writeLine("watch " + id)) return failed("no command to watch");
      // "watch RESULT ID" once the subscription is answered; "error watch
      // RESULT TEXT" when the bot refused the command at once (it answers a
      // command before it reads the next one).
      std::vector<std::string> f;
      bool answered = false;
      while (!answered && nextBefore("", deadline, &f)) {
        if (f.size() == 3 && f[0] == "watch" && f[2] == id) {
          if (f[1] == "0") return ::testing::AssertionSuccess();
          answered = true;
        } else if (f.size() >= 2 && f[0] == "error" && f[1] == "watch") {
          answered = true;
        }
      }
      if (answered) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return failed("no subscription to");
  }

  // The picture of camera id now: its colour in the middle of the top-left
  // block and its frame number (and its size); false without one.
  bool picture(const std::string& id, std::string* colourSeen, long* frame, int* width = nullptr,
               int* height = nullptr) {
    // The top-left block is in the camera's own colour.
    if (!child.writeLine("pixel " + id + " 120 120")) return false;
    const auto deadline = ChildDeadline(3000);
    std::string line;
    while (child.readLineBefore(&line, deadline)) {
      note(line);
      if (line.rfind("error pixel", 0) == 0) return false;
      const std::vector<std::string> f = EventFields(line);
      if (f.size() >= 6 && f[0] == "pixel" && f[1] == id) {
        *colourSeen = f[2];
        *frame = std::atol(f[5].c_str());
        if (width) *width = std::atoi(f[3].c_str());
        if (height) *height = std::atoi(f[4].c_str());
        return true;
      }
    }
    return false;
  }

  // One look at camera id for seesMoving: true once its frame number
  // differs from *first (the first one seen in the colour expected, -2
  // before); *last tells what the bot saw.
  bool lookMoving(const std::string& id, const std::string& expected, long* first, std::string* last) {
    std::string seen;
    long frame = -1;
    if (!picture(id, &seen, &frame) || !NearColour(seen, expected, 60)) {
      *last = user + " sees no picture of " + id + (seen.empty() ? "" : " (" + seen + ")");
      return false;
    }
    *last = user + " sees " + id + " " + seen + " frame " + std::to_string(frame);
    if (*first == -2) {
      *first = frame;
      return false;
    }
    return frame != *first;
  }

  // Until the bot sees camera id's pictures moving (two frame numbers) in
  // the colour expected; false at the deadline, *last telling what it saw.
  bool seesMoving(const std::string& id, const std::string& expected, Clock::time_point deadline, std::string* last) {
    long first = -2;
    while (Clock::now() < deadline) {
      if (lookMoving(id, expected, &first, last)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  // Leaves by command; its exit status (-1 when it did not end).
  int leave() { return child.writeLine("leave") ? child.wait(10000) : -1; }

  std::string user;
  std::string colour;
  std::string camera;  // the own camera's id
  bool gaveUp = false;
  std::set<std::string> announced;  // the cameras the bot has announced published, its own too
  ChildProcess child;

 private:
  // next up to a deadline of ChildDeadline's.
  bool nextBefore(const std::string& prefix, Clock::time_point deadline, std::vector<std::string>* out = nullptr) {
    std::string line;
    while (child.readLineBefore(&line, deadline)) {
      note(line);
      if (line.rfind(prefix, 0) == 0) {
        if (out) *out = EventFields(line);
        return true;
      }
    }
    return false;
  }

  // What an event read tells beside its answer: a gave-up, a camera's
  // announcement or its end.
  void note(const std::string& line) {
    if (line.rfind("gave-up", 0) == 0) gaveUp = true;
    const std::vector<std::string> f = EventFields(line);
    if (f.size() != 2) return;
    if (f[0] == "camera-published") announced.insert(f[1]);
    if (f[0] == "camera-unpublished") announced.erase(f[1]);
  }
};

}  // namespace zmttest
