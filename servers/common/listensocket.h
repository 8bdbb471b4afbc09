#pragma once
// The listening socket of the deployment's servers, made one way for both:
// SO_REUSEADDR (a restarted server binds its port again while connections of
// the previous run wait out TIME_WAIT) and never SO_REUSEPORT, so a second
// server on a port already in use fails to bind instead of sharing the port
// (the kernel would split the connections between the two); and a backlog
// of SOMAXCONN, so a burst of connections waits in the accept queue rather
// than for TCP retransmissions of dropped SYNs.
#include <string>

namespace zmtserver {

// Connections the accept queue holds (the kernel caps it at
// net.core.somaxconn).
constexpr int kListenBacklog = 4096;

// A TCP socket listening on address (an IPv4 or IPv6 literal) and port (0:
// one the system picks), close-on-exec and blocking; the caller owns it. -1
// with *error set ("the port is in use", or the failing step and its reason).
int openListeningSocket(const std::string& address, int port, std::string* error);

// The port a socket is bound to, 0 when it cannot be read.
int boundPort(int fd);

// "ADDRESS:PORT", an IPv6 address in brackets as in a URL ("[::1]:9000"), so
// that the port is told from the address (zmtbase/hostport.h reads it back).
std::string hostPort(const std::string& address, int port);

// Prints "<program>: cannot listen on ADDRESS:PORT: <reason>" (hostPort) on
// stderr and returns 1, the exit status of a server that cannot listen.
int cannotListen(const std::string& program, const std::string& address, int port, const std::string& reason);

}  // namespace zmtserver
