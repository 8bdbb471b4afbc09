#pragma once
// The deployment's programs for tests that run them as child processes: a
// ticket secret of the test's own in a file (what scripts/run makes per run),
// tickets signed with it, the start of a program up to its "listening on
// ADDR:PORT" line, and the end of a run of scripts/run that a test started.
//
// Link: zmt_roomserver (or zmt_servercommon) zmt_testsupport.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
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

// A run of scripts/run that a test starts has a run folder of its own
// (RUN_DIR), which every process of the run inherits in its environment:
// the programs it starts in sessions of their own, and any copy of the
// script. That mark finds them after the script has gone too, and only
// them: a process id that a program of the run freed may name another
// process by then, a pid file's too.

// A process of a run: its id and its command line, arguments joined by blanks.
struct RunProcess {
  pid_t pid;
  std::string command;
};

// /proc/PID/NAME, or /proc/NAME for pid 0.
inline std::string ReadProcFile(pid_t pid, const char* name) {
  std::ifstream in(pid == 0 ? std::string("/proc/") + name : "/proc/" + std::to_string(pid) + "/" + name,
                   std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// /proc/PID/NAME into *out; false when it cannot be opened (the process has
// gone, or is another user's).
inline bool ReadProcBytes(pid_t pid, const char* name, std::string* out) {
  out->clear();
  const int fd = open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out->append(buffer, static_cast<size_t>(n));
  close(fd);
  return true;
}

// Where pid's environment stands, read off its stat line in one read: the
// process has ended (a zombie) or is a kernel thread (kNone); it is in the
// middle of an exec, where the new image's environment is not yet laid out
// (kInExec: env_end 0; the kernel shows no environment meanwhile, and a
// process of any age may be there, a script that execs from image to
// image); or its image has an environment, empty or not (kEmpty is also
// the last moment of an exec, while the kernel lays out the environment's
// pointers: an image's own empty environment stays so). "PID (COMMAND)
// STATE PPID ... FLAGS(9th) ... ENV_START(50th) ENV_END",
// where COMMAND may hold blanks and brackets.
enum class EnvironState { kNone, kInExec, kEmpty, kSet };
inline EnvironState EnvironOf(pid_t pid) {
  constexpr unsigned long kKernelThread = 0x00200000;  // PF_KTHREAD
  const std::string stat = ReadProcFile(pid, "stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') return EnvironState::kNone;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  unsigned long flags = 0;
  unsigned long long envStart = 0, envEnd = 0;
  for (int i = 3; i < 9; ++i) fields >> skip;
  fields >> flags;
  for (int i = 10; i < 50; ++i) fields >> skip;
  if (!(fields >> envStart >> envEnd) || (flags & kKernelThread) != 0) return EnvironState::kNone;
  if (envEnd == 0) return EnvironState::kInExec;
  return envEnd > envStart ? EnvironState::kSet : EnvironState::kEmpty;
}

// Whether pid is a process of the run in runDir that still runs (a zombie
// has ended).
//
// A process in the middle of an exec (the run's programs go through a
// subshell, setsid and often a script before their own image) has, for a
// moment, no environment: its new image gets it last. Such a read is taken
// again until the exec is done.
inline bool IsOfRun(pid_t pid, const std::string& runDir) {
  if (pid <= 0) return false;
  std::string env;
  const auto deadline = WaitClock::now() + std::chrono::milliseconds(500);
  // An empty read is taken again unless the image's own environment is empty
  // (seen so three times, a millisecond apart); an exec that ended since the
  // read shows as kSet.
  int emptySeen = 0;
  for (;;) {
    if (!ReadProcBytes(pid, "environ", &env)) return false;
    if (!env.empty()) break;
    const EnvironState state = EnvironOf(pid);
    emptySeen = state == EnvironState::kEmpty ? emptySeen + 1 : 0;
    if (state == EnvironState::kNone || emptySeen == 3 || WaitClock::now() >= deadline) return false;
    if (state != EnvironState::kSet) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The entries are NUL-terminated: "RUN_DIR=/tmp/a" is no mark of /tmp/a/b.
  const std::string mark = '\0' + ("RUN_DIR=" + runDir) + '\0';
  if (('\0' + env).find(mark) == std::string::npos) return false;
  const std::string stat = ReadProcFile(pid, "stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The processes of the run in runDir that still run.
inline std::vector<RunProcess> ProcessesOfRun(const std::string& runDir) {
  std::vector<RunProcess> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0 || pid == getpid() || !IsOfRun(pid, runDir)) continue;
    std::string command = ReadProcFile(pid, "cmdline");
    while (!command.empty() && command.back() == '\0') command.pop_back();
    for (char& c : command)
      if (c == '\0') c = ' ';
    found.push_back({pid, command.substr(0, 160)});
  }
  closedir(proc);
  return found;
}

// "COMMAND (pid N); COMMAND (pid M)".
inline std::string DescribeProcesses(const std::vector<RunProcess>& processes) {
  std::string text;
  for (const RunProcess& p : processes)
    text += (text.empty() ? "" : "; ") + p.command + " (pid " + std::to_string(p.pid) + ")";
  return text;
}

// The most a run's stop takes (README): the client, then the bots, then the
// servers, each given 10 s after its SIGTERM and then killed; and the
// script's own steps on a loaded machine.
constexpr int kRunStopMs = 3 * 10000 + 15000;

// Ends the run in runDir that script (scripts/run) started, whether its test
// passed or failed: SIGTERM to the script, which has the bounds of its stop
// (kRunStopMs) before it is killed; then whatever of the run still runs
// (the programs its pid files name, or any other process of the run) gets
// SIGTERM, and SIGKILL 10 s later. A script killed before its stop is over
// leaves the programs it started, and the servers, in sessions of their
// own, would outlive the test. Fails, naming them, when the script had to
// be killed or left a process of the run behind.
inline ::testing::AssertionResult EndScriptRun(ChildProcess& script, const std::string& runDir) {
  std::string fault;
  if (script.pid() > 0 && !script.stop(kRunStopMs)) {
    fault = "scripts/run did not end within " + WaitedText(kRunStopMs) + " of its SIGTERM; killed. ";
  }
  const std::vector<RunProcess> left = ProcessesOfRun(runDir);
  if (left.empty()) {
    if (fault.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << fault;
  }
  // Not the test's children: looked for, not waited for.
  auto goneWithin = [&](int ms) {
    const auto deadline = waitDeadline(ms);
    while (!ProcessesOfRun(runDir).empty()) {
      if (WaitClock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  for (const RunProcess& p : left) kill(p.pid, SIGTERM);
  if (!goneWithin(10000)) {
    for (const RunProcess& p : ProcessesOfRun(runDir)) kill(p.pid, SIGKILL);
    goneWithin(5000);
  }
  return ::testing::AssertionFailure() << fault << "Left running after scripts/run ended: " << DescribeProcesses(left);
}

}  // namespace zmttest
