/*
 * Turns an address literal and a port into a listening TCP descriptor, and formats the message a
 * server prints when that fails. openListeningSocket fills one sockaddr_storage through an IPv4 or
 * an IPv6 view, then runs socket, setsockopt, bind and listen in that order. boundPort asks the
 * kernel for the port afterwards, which is how a caller learns the number behind port 0.
 */
#include "common/listensocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zmtbase/hostport.h"

namespace zmtserver {

namespace {

std::string failed(const char* step, int error) {
  // A taken port gets plain words without the step's name; other errors name the step and the
  // system's reason.
  if (error == EADDRINUSE) return "the port is in use";
  return std::string(step) + ": " + std::strerror(error);
}

}  // namespace

int openListeningSocket(const std::string& address, int port, std::string* error) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  // The casts to uint16_t below would wrap an out-of-range port: 65536 would become 0 and bind to
  // a port the system picks.
  if (port < 0 || port > 65535) {
    *error = "no such port";
    return -1;
  }
  // inet_pton accepts only numeric literals, so a host name is refused here and no lookup is made.
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof(sockaddr_in6);
  } else {
    *error = "not an IPv4 or IPv6 address";
    return -1;
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = failed("socket", errno);
    return -1;
  }
  const int yes = 1;
  const char* step = nullptr;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)) != 0) {
    step = "setsockopt";
  } else if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    step = "bind";
  } else if (::listen(fd, kListenBacklog) != 0) {
    step = "listen";
  }
  // The chain above stops at its first failure, so errno still belongs to step. The message is
  // built before close, which may change errno.
  if (step) {
    *error = failed(step, errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

int boundPort(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
  // The port sits in a family-specific structure in network byte order, so the family decides how
  // storage is read.
  if (storage.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return 0;
}

std::string hostPort(const std::string& address, int port) { return rtcbase::JoinHostPort(address, port); }

int cannotListen(const std::string& program, const std::string& address, int port, const std::string& reason) {
  std::fprintf(stderr, "%s: cannot listen on %s: %s\n", program.c_str(), hostPort(address, port).c_str(),
               reason.c_str());
  std::fflush(stderr);
  return 1;
}

}  // namespace zmtserver
