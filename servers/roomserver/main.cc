// A room server on 127.0.0.1 for manual runs:
//   zmt_roomserver [--port N] [--token T] [--password ROOM=PASSWORD]...
//                  [--host ROOM=HOSTID[,OWNERID]]... [--grace-ms N]
//                  [--media-queue-frames N]
// Prints the port it listens on and runs until SIGINT or SIGTERM. Media
// connections come to the same port.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "roomserver/roomserver.h"

int main(int argc, char** argv) {
  int port = 0;
  std::string token;
  zmtserver::RoomServer server;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--token" && i + 1 < argc) {
      server.setAccessToken(argv[++i]);
    } else if (arg == "--password" && i + 1 < argc) {
      std::string pair = argv[++i];
      size_t eq = pair.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "--password wants ROOM=PASSWORD\n");
        return 2;
      }
      server.setRoomPassword(pair.substr(0, eq), pair.substr(eq + 1));
    } else if (arg == "--host" && i + 1 < argc) {
      std::string pair = argv[++i];
      size_t eq = pair.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "--host wants ROOM=HOSTID[,OWNERID]\n");
        return 2;
      }
      std::string ids = pair.substr(eq + 1);
      size_t comma = ids.find(',');
      server.setRoomHosts(pair.substr(0, eq), ids.substr(0, comma),
                          comma == std::string::npos ? std::string() : ids.substr(comma + 1));
    } else if (arg == "--grace-ms" && i + 1 < argc) {
      server.setDropGrace(std::atoi(argv[++i]));
    } else if (arg == "--media-queue-frames" && i + 1 < argc) {
      const int frames = std::atoi(argv[++i]);
      if (frames < 1 || frames > 100000) {
        std::fprintf(stderr, "--media-queue-frames wants 1..100000\n");
        return 2;
      }
      zmtserver::MediaRelayLimits limits;
      limits.queueFrames = static_cast<size_t>(frames);
      server.setMediaLimits(limits);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--port N] [--token T] [--password ROOM=PASSWORD]... [--host ROOM=HOSTID[,OWNERID]]... "
                   "[--grace-ms N] [--media-queue-frames N]\n",
                   argv[0]);
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the server thread starts
  int bound = server.start(port);
  if (bound == 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("roomserver listening on 127.0.0.1:%d\n", bound);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  server.stop();
  return 0;
}
