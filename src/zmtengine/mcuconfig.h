#pragma once
// Server information the engine keeps from its initialisation.
#include <string>
#include <vector>

namespace rtcimp {

struct IceServer {
  std::string url;
  std::string username;
  std::string credential;
};

struct McuConfig {
  bool isCluster = false;
  std::string roomServerUri;
  std::string roomServerProtocol;
  // The room ticket the service names for the room server ("room_server"
  // "ticket"); the room presents it in place of the access token.
  std::string roomTicket;
  std::string restUri;
  std::vector<IceServer> iceServers;

  void clear() { *this = McuConfig(); }
};

}  // namespace rtcimp
