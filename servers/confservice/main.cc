// The conference service of the local deployment:
//   zmt_confservice [--port N] [--room-server HOST:PORT] [--keys-file FILE] [--token T]...
//                   [--room ROOM=HOSTID]...
// --room makes a room known to the room service, hosted and owned by HOSTID.
// Application key pairs come from FILE (one "ACCESS_KEY:SECRET_KEY" a line) and
// from ZMT_CONF_KEYS ("AK:SK,AK2:SK2"); none is built in. Prints the port it
// listens on and runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "confservice/confservice.h"

namespace {

bool addKeyPair(zmtserver::ConfService& service, const std::string& pair) {
  const size_t colon = pair.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == pair.size()) return false;
  service.addKey(pair.substr(0, colon), pair.substr(colon + 1));
  return true;
}

int usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s [--port N] [--room-server HOST:PORT] [--keys-file FILE] [--token T]... [--room ROOM=HOSTID]...\n",
               self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zmtserver::ConfService::Options options;
  options.recordRequests = false;
  std::string roomServer;
  std::string keysFile;
  std::vector<std::string> tokens;
  std::vector<zmtserver::ConfService::RoomRecord> rooms;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage(argv[0]);
    if (arg == "--port") {
      options.port = std::atoi(argv[++i]);
    } else if (arg == "--room-server") {
      roomServer = argv[++i];
    } else if (arg == "--keys-file") {
      keysFile = argv[++i];
    } else if (arg == "--token") {
      tokens.push_back(argv[++i]);
    } else if (arg == "--room") {
      const std::string room = argv[++i];
      const size_t eq = room.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == room.size()) return usage(argv[0]);
      zmtserver::ConfService::RoomRecord record;
      record.roomId = room.substr(0, eq);
      record.topic = record.roomId;
      record.hostId = room.substr(eq + 1);
      record.ownerId = record.hostId;
      rooms.push_back(record);
    } else {
      return usage(argv[0]);
    }
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the server threads start

  std::unique_ptr<zmtserver::ConfService> service;
  try {
    service = std::make_unique<zmtserver::ConfService>(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d: %s\n", options.port, e.what());
    return 1;
  }
  int keys = 0;
  if (!keysFile.empty()) {
    std::ifstream in(keysFile);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", keysFile.c_str());
      return 1;
    }
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      if (!addKeyPair(*service, line)) {
        std::fprintf(stderr, "%s: a line is not ACCESS_KEY:SECRET_KEY\n", keysFile.c_str());
        return 1;
      }
      ++keys;
    }
  }
  if (const char* env = std::getenv("ZMT_CONF_KEYS")) {
    std::stringstream list(env);
    std::string pair;
    while (std::getline(list, pair, ',')) {
      if (pair.empty()) continue;
      if (!addKeyPair(*service, pair)) {
        std::fprintf(stderr, "ZMT_CONF_KEYS: an entry is not ACCESS_KEY:SECRET_KEY\n");
        return 1;
      }
      ++keys;
    }
  }
  for (const std::string& token : tokens) service->addToken(token);
  for (const auto& room : rooms) service->addRoom(room);
  if (!roomServer.empty()) {
    zmtserver::ConfService::ServerInfo info = service->serverInfo();
    info.roomServerUri = roomServer;
    service->setServerInfo(info);
  }
  std::printf("confservice listening on 127.0.0.1:%d (%d key pairs)\n", service->port(), keys);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  service.reset();
  return 0;
}
