// zmt_roomserver: the room server of the local deployment (zmt_roomserver --help).
// Prints the address it listens on, logs one line per admission, leave,
// kick, refusal and limit reached on stderr, and runs until SIGINT or
// SIGTERM.
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "common/cliflags.h"
#include "common/listensocket.h"
#include "common/roomticket.h"
#include "common/stamplog.h"
#include "roomserver/admission.h"
#include "roomserver/roomservercore.h"

namespace {

using namespace zmtserver;

// "ROOM=VALUE" split at the first '='; both parts must be there.
bool splitPair(const std::string& text, std::string* room, std::string* value) {
  // "r1=a=b" gives room "r1" and value "a=b"; "r1", "=x" and "r1=" are turned down with the
  // outputs untouched.
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) return false;
  *room = text.substr(0, eq);
  *value = text.substr(eq + 1);
  return true;
}

void logLine(const std::string& line) { logStamped("roomserver", line); }

// Descriptors the program keeps besides its connections: standard streams,
// the listener, and each I/O thread's event and timer descriptors.
size_t reservedDescriptors(int mediaThreads) {
  // hardware_concurrency may return 0 when the number of cores is unknown, so at least one thread
  // is counted.
  const unsigned threads = mediaThreads > 0 ? static_cast<unsigned>(mediaThreads)
                                            : std::max(1u, std::thread::hardware_concurrency());
  // Eight threads, for example, reserve 32 + 32 = 64 descriptors.
  return 32 + 4 * static_cast<size_t>(threads);
}

// Raises the soft descriptor limit as far as the hard one allows, and keeps
// the connection limit below the descriptors there are (each connection is
// one), so the limit is reached, refused and logged before accept fails.
void fitConnectionsToDescriptors(RoomServerConfig* config) {
  rlimit lim{};
  // When the limit cannot be read, the connection limit stays as asked.
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  // 1024 connections with eight media threads want 1024 + 64 = 1088 descriptors.
  const rlim_t wanted = static_cast<rlim_t>(config->maxConnections + reservedDescriptors(config->mediaThreads));
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < wanted) {
    rlimit raised = lim;
    // Never above the hard limit: wanting 1088 under a hard limit of 4096 sets 1088, under one of
    // 1000 it sets 1000.
    raised.rlim_cur = lim.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, lim.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      logLine("descriptors soft-limit=" + std::to_string(raised.rlim_cur) + " was=" + std::to_string(lim.rlim_cur));
      // Replaced only when the call succeeded, so the checks below use the limit that is really in
      // force.
      lim = raised;
    }
  }
  if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= wanted) return;
  const size_t reserve = reservedDescriptors(config->mediaThreads);
  // Compared before subtracting because the types are unsigned and would wrap: a limit of 1000
  // with 64 reserved leaves 936 connections, while a limit of 50 gives the floor of 1.
  const size_t fit = lim.rlim_cur > reserve + 1 ? static_cast<size_t>(lim.rlim_cur) - reserve : 1;
  logLine("limit-lowered what=connections limit=" + std::to_string(fit) + " asked=" +
          std::to_string(config->maxConnections) + " descriptors=" + std::to_string(lim.rlim_cur));
  config->maxConnections = fit;
}

}  // namespace

int main(int argc, char** argv) {
  RoomServerConfig config;
  std::string secretFile;
  // Passwords and hosts are gathered here during parsing and handed over later, because the server
  // is built only once its whole configuration is known.
  std::vector<std::pair<std::string, std::string>> passwords;
  struct Hosts {
    std::string room, host, owner;
  };
  std::vector<Hosts> hosts;

  // The callbacks below write to the locals above by reference. Those of the text options return a
  // complaint about the value, or an empty string when they took it.
  CliFlags flags("zmt_roomserver", "[options]",
                 "The room server of the local deployment: signalling and media relay on one port.\n"
                 "It admits members whose invitation carries a valid ticket of the conference service\n"
                 "(both servers share the ticket secret), tells the service how many members a room\n"
                 "has when it proves that secret, and runs until SIGINT or SIGTERM.");
  flags.option("--address", "ADDR",
               "address to listen on, IPv4 or IPv6 (an IPv6 one bare or in brackets: ::1 or [::1];\n"
               "default 127.0.0.1)",
               [&](const std::string& v) {
                 if (!parseAddress(v, &config.address))
                   return std::string("wants an IPv4 or IPv6 address (127.0.0.1, ::1 or [::1])");
                 return std::string();
               });
  flags.integer("--port", "N", "port to listen on, 0 to 65535 (default 0: one the system picks)", 0, 65535,
                [&](int64_t v) { config.port = static_cast<int>(v); });
  flags.option("--ticket-secret-file", "FILE",
               "file whose first line is the ticket secret shared with the conference service\n"
               "(instead of the environment variable ZMT_TICKET_SECRET); at least 16 bytes",
               [&](const std::string& v) {
                 // Only the name is kept; the secret is loaded after parsing.
                 secretFile = v;
                 return std::string();
               });
  flags.option("--password", "ROOM=PASSWORD", "invitations to ROOM must give PASSWORD (repeatable)",
               [&](const std::string& v) {
                 std::string room, pw;
                 if (!splitPair(v, &room, &pw)) return std::string("wants ROOM=PASSWORD");
                 passwords.push_back({room, pw});
                 return std::string();
               });
  flags.option("--host", "ROOM=HOST[,OWNER]",
               "user ids of ROOM's host and owner: named in its room info, and allowed to remove\n"
               "members when a ticket names that user (repeatable)",
               [&](const std::string& v) {
                 std::string room, ids;
                 if (!splitPair(v, &room, &ids)) return std::string("wants ROOM=HOST[,OWNER]");
                 const size_t comma = ids.find(',');
                 // Without a comma, substr(0, npos) takes all of the text: "r1=ann" gives host
                 // "ann" and no owner, "r1=ann,bob" gives both. Only the first comma splits, so
                 // "ann,bob,cy" makes the owner "bob,cy".
                 hosts.push_back({room, ids.substr(0, comma), comma == std::string::npos ? "" : ids.substr(comma + 1)});
                 return std::string();
               });
  // The largest bound among these flags, 86400000, fits a 32-bit int, so narrowing a value within
  // its bounds loses nothing. Keep that in mind when raising one.
  flags.integer("--grace-ms", "N",
                "how long a member whose connection dropped stays listed before the others hear it\n"
                "leave, 0 to 86400000 ms (default " + std::to_string(kDefaultGraceMs) +
                    ": longer than the SDK's own rejoin)",
                0, 86400000, [&](int64_t v) { config.graceMs = static_cast<int>(v); });
  flags.integer("--max-connections", "N",
                "open connections at most, signalling and media together, 1 to 1000000 (default 1024)", 1, 1000000,
                [&](int64_t v) { config.maxConnections = static_cast<size_t>(v); });
  flags.integer("--admission-ms", "N",
                "a connection that has not joined (or sent its media greeting) by then is closed,\n"
                "0 to 600000 ms, 0 for no limit (default 5000)",
                0, 600000, [&](int64_t v) { config.admissionTimeoutMs = static_cast<int>(v); });
  flags.integer("--silence-ms", "N",
                "a member whose signalling connection sends nothing this long (it is pinged after a\n"
                "third of it, and the SDK answers) is taken for gone and its grace begins,\n"
                "0 to 3600000 ms, 0 for never (default " + std::to_string(kDefaultSilenceMs) + ")",
                0, 3600000, [&](int64_t v) { config.silenceMs = static_cast<int>(v); });
  flags.integer("--ping-ms", "N",
                "a member not heard from this long is pinged, 1 to 3600000 ms and shorter than\n"
                "--silence-ms; a shorter interval gives a loaded peer more of the silence time to\n"
                "answer (default: a third of --silence-ms)",
                1, 3600000, [&](int64_t v) { config.pingMs = static_cast<int>(v); });
  flags.integer("--media-threads", "N", "I/O threads of the media connections, 0 to 64 (default 0: one per core)", 0,
                64, [&](int64_t v) { config.mediaThreads = static_cast<int>(v); });
  flags.integer("--media-queue-frames", "N", "media frames queued for one subscriber at most, 1 to 100000 (default 512)",
                1, 100000, [&](int64_t v) { config.media.queueFrames = static_cast<size_t>(v); });
  flags.epilogue(
      "Environment:\n"
      "  ZMT_TICKET_SECRET     the ticket secret, when --ticket-secret-file is not given\n"
      "\n"
      "Output: \"roomserver listening on ADDR:PORT\" on stdout once it listens (an IPv6 address\n"
      "in brackets: [::1]:PORT); on stderr one line per admission, leave (with its road), kick,\n"
      "refusal (with its reason) and limit reached.\n"
      "No token, ticket or password is ever logged.");
  // Parsing can end the program by itself, with status 0 or with 2 for wrong usage; otherwise the
  // start goes on below.
  switch (flags.parse(argc, argv)) {
    case CliFlags::kExitOk:
      return 0;
    case CliFlags::kExitUsage:
      return 2;
    case CliFlags::kRun:
      break;
  }
  // The two flags come in either order, so they are checked together once
  // all are read. The server runs the interval it is given or none.
  if (config.pingMs > 0 && config.silenceMs == 0)
    return flags.fail("--ping-ms " + std::to_string(config.pingMs) +
                      " with --silence-ms 0: the server pings members only when it drops silent ones");
  // With a silence time of 9000 ms, a ping interval of 3000 passes and 9000 is refused. A silence
  // time of 0 would fail this test too, so it is caught above, where the message can give the real
  // reason.
  if (config.pingMs > 0 && config.pingMs >= config.silenceMs)
    return flags.fail("--ping-ms " + std::to_string(config.pingMs) + " is not shorter than --silence-ms " +
                      std::to_string(config.silenceMs) + ": a member must be pinged before its silence time ends");
  std::string secret;
  std::string error;
  // Loaded before any socket is opened, so a missing or unusable secret ends the program with a
  // usage failure and no server ever listens.
  if (!loadTicketSecret(secretFile, &secret, &error)) return flags.fail(error);

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // New threads inherit the mask, so neither signal can interrupt a server thread or end the
  // process by its default action. One that arrives during the start stays pending until sigwait
  // takes it.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the server threads start

  // Must come before the server is built, which gets the configuration with the connection limit
  // as lowered here.
  fitConnectionsToDescriptors(&config);
  RoomServerCore server(config, std::make_shared<TicketAdmission>(secret), nullptr, logLine);
  // Passwords and hosts are set before start, so they are in place when the first invitation can
  // arrive.
  for (auto& p : passwords) server.setRoomPassword(p.first, p.second, 1008);
  for (auto& h : hosts) server.setRoomHosts(h.room, h.host, h.owner);
  std::string why;
  // Returns the port in use, or 0 for failure with the reason in why. With --port 0 this is the
  // only way to learn which port the system picked, so the line printed below uses it and not the
  // configured one.
  const int bound = server.start(&why);
  if (bound == 0) return cannotListen("zmt_roomserver", config.address, config.port, why);
  std::printf("roomserver listening on %s\n", hostPort(config.address, bound).c_str());
  // stdout is fully buffered when it goes to a pipe or file; without the flush, a script waiting
  // for this line would not see it while the server runs.
  std::fflush(stdout);
  int sig = 0;
  // The main thread sleeps here while the server's threads work. Taking the signal this way needs
  // no handler, so the code after it may log, lock and join freely, which a signal handler may
  // not.
  sigwait(&set, &sig);
  logLine(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
  // Stopped explicitly while the server and everything it was given still exist; the locals are
  // destroyed only after this returns.
  server.stop();
  return 0;
}
