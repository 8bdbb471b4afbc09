// zmt_confservice: the conference service of the local deployment
// (zmt_confservice --help). Prints the address it listens on and runs until
// SIGINT or SIGTERM.
#include <pthread.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/cliflags.h"
#include "common/filelines.h"
#include "common/listensocket.h"
#include "common/roomticket.h"
#include "common/stamplog.h"
#include "common/textfield.h"
#include "confservice/confservice.h"

namespace {

using namespace zmtserver;

struct KeyPair {
  std::string accessKey;
  std::string secretKey;
  Role role = Role::kAttendee;
  std::string from;  // where it was given: "FILE:LINE" or "ZMT_CONF_KEYS entry N"
};

// The key pairs of every file and the environment. The service keeps one
// secret key and role per access key, so a second pair for an access key is
// one pair with the first when it is the same, and refused when it differs
// (it would replace the first unsaid).
class KeyPairs {
 public:
  // "" when k is taken or is a pair already there; otherwise why it is refused.
  std::string add(const KeyPair& k) {
    const auto had = index_.find(k.accessKey);
    if (had == index_.end()) {
      index_[k.accessKey] = pairs_.size();
      pairs_.push_back(k);
      return std::string();
    }
    const KeyPair& first = pairs_[had->second];
    if (first.secretKey == k.secretKey && first.role == k.role) return std::string();
    return "access key " + quoteField(k.accessKey) + " again with another secret key or role (first at " +
           first.from + ")";
  }
  const std::vector<KeyPair>& all() const { return pairs_; }

 private:
  std::vector<KeyPair> pairs_;
  std::map<std::string, size_t> index_;
};

// "ACCESS_KEY:SECRET_KEY[:ROLE]": "" when text is one, otherwise what is
// wrong with it (never showing the secret key).
std::string parseKeyPair(const std::string& text, KeyPair* out) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ':')) parts.push_back(part);
  if (parts.size() < 2 || parts.size() > 3) return "not ACCESS_KEY:SECRET_KEY[:ROLE]";
  // A key of blanks is no key, as an empty one is not; nor is a key with
  // blanks around it the key the user meant.
  if (isBlank(parts[0])) return "a blank access key";
  if (isBlank(parts[1])) return "a blank secret key";
  if (hasBlankEnds(parts[0])) return "blanks around the access key";
  if (hasBlankEnds(parts[1])) return "blanks around the secret key";
  out->accessKey = parts[0];
  out->secretKey = parts[1];
  out->role = Role::kAttendee;
  if (parts.size() == 3 && !parseRole(parts[2], &out->role))
    return "an unknown role " + quoteField(parts[2]) + " (attendee, host or owner)";
  return std::string();
}

// Lines a keys file may have.
constexpr size_t kMaxKeyFileLines = 100000;

void logLine(const std::string& line) { logStamped("confservice", line); }

}  // namespace

int main(int argc, char** argv) {
  ConfService::Options options;
  options.recordRequests = false;
  options.serveAtOnce = false;  // keys and secret first: the first request finds them
  std::string roomServerHost;
  int roomServerPort = 0;
  bool cluster = false;
  std::vector<std::string> keyFiles;
  std::vector<std::string> tokens;
  std::vector<ConfService::RoomRecord> rooms;
  std::string secretFile;
  int ticketTtl = 86400;

  CliFlags flags("zmt_confservice", "[options]",
                 "The conference service of the local deployment: authentication of\n"
                 "application keys, server information, rooms, lives, and the room tickets the room\n"
                 "server admits. It needs at least one key pair and the ticket secret it shares with\n"
                 "the room server.");
  flags.option("--address", "ADDR",
               "address to listen on, IPv4 or IPv6 (an IPv6 one bare or in brackets: ::1 or [::1];\n"
               "default 127.0.0.1)",
               [&](const std::string& v) {
                 if (!parseAddress(v, &options.address))
                   return std::string("wants an IPv4 or IPv6 address (127.0.0.1, ::1 or [::1])");
                 return std::string();
               });
  flags.integer("--port", "N", "port to listen on, 0 to 65535 (default 0: one the system picks)", 0, 65535,
                [&](int64_t v) { options.port = static_cast<int>(v); });
  flags.option("--room-server", "HOST:PORT",
               "the room server the server information and lookups name, and the one the service\n"
               "asks how many members a room has (for that, HOST an IP address); an IPv6 address\n"
               "in brackets, as the room server prints it ([::1]:PORT)",
               [&](const std::string& v) {
                 std::string why;
                 if (!parseHostPort(v, &roomServerHost, &roomServerPort, &why))
                   return "wants HOST:PORT with a port from 1 to 65535: " + why;
                 return std::string();
               });
  flags.toggle("--cluster", "answer as a cluster: rooms look their room server up (and get their ticket)\n"
                            "per room with /sdk/get_mcu",
               [&] { cluster = true; });
  flags.option("--keys-file", "FILE",
               "application key pairs, one \"ACCESS_KEY:SECRET_KEY[:ROLE]\" a line (# starts a comment);\n"
               "ROLE is attendee (default), host or owner: the role of the room tickets of that key;\n"
               "a key with blanks around it is refused",
               [&](const std::string& v) {
                 keyFiles.push_back(v);
                 return std::string();
               });
  flags.option("--token", "T", "an access token accepted as if an authentication had produced it (repeatable)",
               [&](const std::string& v) {
                 // Blanks only are no token: refused as the empty one is.
                 if (isBlank(v)) return std::string("wants a token");
                 tokens.push_back(v);
                 return std::string();
               });
  flags.option("--room", "ROOM=HOSTID", "a room the room service knows, hosted and owned by HOSTID (repeatable)",
               [&](const std::string& v) {
                 const size_t eq = v.find('=');
                 if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) return std::string("wants ROOM=HOSTID");
                 ConfService::RoomRecord record;
                 record.roomId = v.substr(0, eq);
                 record.topic = record.roomId;
                 record.hostId = v.substr(eq + 1);
                 record.ownerId = record.hostId;
                 // The service knows one host per room: another would replace the first unsaid.
                 for (const auto& had : rooms)
                   if (had.roomId == record.roomId && had.hostId != record.hostId)
                     return "room " + quoteField(record.roomId) + " is hosted by " + quoteField(had.hostId) +
                            " already";
                 rooms.push_back(record);
                 return std::string();
               });
  flags.option("--ticket-secret-file", "FILE",
               "file whose first line is the ticket secret shared with the room server (instead of\n"
               "the environment variable ZMT_TICKET_SECRET); at least 16 bytes",
               [&](const std::string& v) {
                 secretFile = v;
                 return std::string();
               });
  flags.integer("--request-ms", "N",
                "a connection whose whole request has not arrived N ms after it connected is\n"
                "answered 408 and closed, 0 to 600000 ms, 0 for no limit (default 1000); until\n"
                "then it holds no worker, so slow or silent connections delay no other request",
                0, 600000, [&](int64_t v) { options.requestDeadlineMs = static_cast<int>(v); });
  flags.integer("--ticket-ttl-s", "N", "how long a room ticket is valid, 60 to 2592000 s (default 86400)", 60,
                2592000, [&](int64_t v) { ticketTtl = static_cast<int>(v); });
  flags.epilogue(
      "Environment:\n"
      "  ZMT_CONF_KEYS         more key pairs: \"AK:SK[:ROLE],AK2:SK2\" (no blanks around a key)\n"
      "  ZMT_TICKET_SECRET     the ticket secret, when --ticket-secret-file is not given\n"
      "\n"
      "Output: \"confservice listening on ADDR:PORT (N key pairs)\" on stdout once it listens and\n"
      "its workers run (its first request waits for no thread to start; an IPv6 address in\n"
      "brackets: [::1]:PORT); on\n"
      "stderr one line per authentication (accepted, or refused with its reason), per room ticket\n"
      "handed out, per request refused for its token, per member count the room server did not\n"
      "give, per connection closed without its whole request and per limit reached. No secret\n"
      "key, token or ticket is ever logged.");
  switch (flags.parse(argc, argv)) {
    case CliFlags::kExitOk:
      return 0;
    case CliFlags::kExitUsage:
      return 2;
    case CliFlags::kRun:
      break;
  }

  KeyPairs keys;
  for (const std::string& file : keyFiles) {
    std::vector<std::string> lines;
    std::string why;
    if (!readFileLines(file, kMaxKeyFileLines, &lines, &why)) return flags.fail("cannot read " + file + ": " + why);
    int number = 0;
    for (std::string& line : lines) {
      ++number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      KeyPair k;
      k.from = file + ":" + std::to_string(number);
      std::string wrong = parseKeyPair(line, &k);
      if (wrong.empty()) wrong = keys.add(k);
      if (!wrong.empty()) return flags.fail(k.from + ": " + wrong);
    }
  }
  if (const char* env = std::getenv("ZMT_CONF_KEYS")) {
    std::stringstream list(env);
    std::string pair;
    int number = 0;
    while (std::getline(list, pair, ',')) {
      ++number;
      if (pair.empty()) continue;
      KeyPair k;
      k.from = "ZMT_CONF_KEYS entry " + std::to_string(number);
      std::string wrong = parseKeyPair(pair, &k);
      if (wrong.empty()) wrong = keys.add(k);
      if (!wrong.empty()) return flags.fail("ZMT_CONF_KEYS: entry " + std::to_string(number) + ": " + wrong);
    }
  }
  if (keys.all().empty()) return flags.fail("no application key pair: give --keys-file FILE or set ZMT_CONF_KEYS");
  std::string secret;
  std::string error;
  if (!loadTicketSecret(secretFile, &secret, &error)) return flags.fail(error);

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the server threads start

  auto service = std::make_unique<ConfService>(options);
  service->setLogger(logLine);
  for (const KeyPair& k : keys.all()) service->addKey(k.accessKey, k.secretKey, k.role);
  for (const std::string& token : tokens) service->addToken(token);
  for (const auto& room : rooms) service->addRoom(room);
  service->setTicketSecret(secret);
  service->setTicketTtl(ticketTtl);
  ConfService::ServerInfo info = service->serverInfo();
  // Handed out as the SDK reads it: an IPv6 address in brackets.
  if (!roomServerHost.empty()) info.roomServerUri = hostPort(roomServerHost, roomServerPort);
  info.isCluster = cluster;
  service->setServerInfo(info);
  // Says it listens only once every worker runs and all it answers with is set.
  try {
    service->serve();
  } catch (const std::exception& e) {
    return cannotListen("zmt_confservice", options.address, options.port, e.what());
  }
  std::printf("confservice listening on %s (%zu key pairs)\n", hostPort(options.address, service->port()).c_str(),
              keys.all().size());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  service.reset();
  return 0;
}
