#pragma once
// The deployment's programs for tests that run them as child processes: a
// ticket secret of the test's own in a file (what scripts/run makes per run),
// tickets signed with it, and the start of a program up to its "listening
// on ADDR:PORT" line.
//
// Link: zmt_roomserver (or zmt_servercommon) zmt_testsupport.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "childprocess.h"
#include "common/roomticket.h"

namespace zmttest {

// A random secret in a file readable by the owner only, removed with it.
class TicketSecretFile {
 public:
  TicketSecretFile() {
    char dir[] = "/tmp/zmt-secret-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    path_ = dir_ + "/ticket-secret";
    std::ifstream random("/dev/urandom", std::ios::binary);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
      const unsigned char b = static_cast<unsigned char>(random.get());
      secret_ += kHex[b >> 4];
      secret_ += kHex[b & 15];
    }
    std::ofstream out(path_);
    out << secret_ << "\n";
    out.close();
    chmod(path_.c_str(), 0600);
  }
  ~TicketSecretFile() {
    if (!path_.empty()) std::remove(path_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  TicketSecretFile(const TicketSecretFile&) = delete;
  TicketSecretFile& operator=(const TicketSecretFile&) = delete;

  const std::string& secret() const { return secret_; }
  const std::string& path() const { return path_; }

  std::string issue(const std::string& room, const std::string& user,
                    zmtserver::Role role = zmtserver::Role::kAttendee, int ttlSeconds = 3600) const {
    zmtserver::RoomTicket t;
    t.room = room;
    t.user = user;
    t.role = role;
    t.expiresAt = zmtserver::unixSeconds() + ttlSeconds;
    return zmtserver::TicketKey(secret_).issue(t);
  }

 private:
  std::string dir_;
  std::string path_;
  std::string secret_;
};

// Starts a server program and reads up to its "listening on ADDR:PORT" line:
// the port, 0 when none came (child.failure() tells what it said instead).
// withErrors: its log (stderr) is read too.
inline int startListening(ChildProcess& child, const std::vector<std::string>& argv, bool withErrors = false,
                          int timeoutMs = kProgramStartMs) {
  if (!child.start(argv, withErrors)) return 0;
  std::string line;
  if (!child.waitForLine("listening on ", timeoutMs, &line)) return 0;
  // "ADDR:PORT" up to the next blank; an IPv6 ADDR is in brackets ("[::1]:PORT").
  const size_t at = line.find("listening on ") + 13;
  const std::string address = line.substr(at, line.find(' ', at) - at);
  const size_t colon = address.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(address.c_str() + colon + 1);
}

}  // namespace zmttest
