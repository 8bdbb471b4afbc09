#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// Network addresses written as text: "HOST:PORT", where HOST is a host name,
// an IPv4 address or an IPv6 address in brackets ("[::1]:9000", as in a URL:
// the brackets tell the port from the address). The room-server address the
// conference service hands out and the SDK connects to, the one the
// signalling session names to its media connection, and the addresses the
// deployment's servers print and take are all read and written here, so
// that what one side writes the other reads.
//
// Header-only: the deployment's servers use it without the base layer.
#include <arpa/inet.h>

#include <string>

namespace rtcbase {

// An address split for connecting: the host without brackets and a port
// from 1 to 65535.
struct HostPort {
  std::string host;
  int port = 0;
};

// Whether text is an IPv6 address literal (without brackets).
inline bool IsIpv6Address(const std::string& text) {
  unsigned char bytes[16];
  return inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// Whether text is an IPv4 address literal ("127.0.0.1").
inline bool IsIpv4Address(const std::string& text) {
  unsigned char bytes[4];
  return inet_pton(AF_INET, text.c_str(), bytes) == 1;
}

// A host name as the address text takes it: letters, digits, '-' and '.',
// at most 253 bytes, not beginning with '-' or '.' nor ending with '.' (an
// IPv4 address is one too).
inline bool IsHostName(const std::string& text) {
  if (text.empty() || text.size() > 253 || text.front() == '-' || text.front() == '.' || text.back() == '.')
    return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Reads "HOST:PORT" into *out (left as it was on a refusal): "" when text is
// one, otherwise what is wrong with it, in words. PORT is decimal digits
// only, 1 to 65535. defaultPort (1 to 65535) is the port of a text that
// names none ("HOST", "[::1]"); with 0 the port must be given. An IPv6
// address without brackets is refused: "::1:9000" is itself an IPv6
// address, so where a port would begin in it is a guess.
inline std::string ParseHostPort(const std::string& text, int defaultPort, HostPort* out) {
  std::string host;
  std::string rest;  // what follows the host: "" or ":PORT"
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return "no ']' ends the IPv6 address";
    host = text.substr(1, close - 1);
    if (!IsIpv6Address(host)) return "no IPv6 address in the brackets";
    rest = text.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return "':' and the port must follow ']'";
  } else {
    const size_t colon = text.find(':');
    host = text.substr(0, colon);
    if (colon != std::string::npos) {
      if (text.find(':', colon + 1) != std::string::npos)
        return "an IPv6 address goes in brackets, its port after them ([::1]:9000)";
      rest = text.substr(colon);
    }
    if (host.empty()) return "no host before the port";
    if (!IsHostName(host)) return "the host is no host name or address";
  }
  int port = defaultPort;
  if (rest.empty()) {
    if (defaultPort == 0) return "no port (HOST:PORT)";
  } else {
    const std::string digits = rest.substr(1);
    if (digits.empty()) return "no port after ':'";
    long value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9' || value > 65535) return "the port is not a number from 1 to 65535";
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return "the port is not a number from 1 to 65535";
    port = static_cast<int>(value);
  }
  out->host = host;
  out->port = port;
  return std::string();
}

// host and port written as ParseHostPort reads them back: a host with a ':'
// (an IPv6 address) in brackets.
inline std::string JoinHostPort(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace rtcbase
