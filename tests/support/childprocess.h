#pragma once
// Programs run by tests. ChildProcess: its stdin and stdout are pipes, read line by line
// with a real-time limit. The child dies with the test process (it is sent
// SIGTERM when the object goes, and SIGKILL when the test process dies).
//
// Every limit given here is a plain build's: a wait lasts it times the
// build's kWaitScale (waitlimits.h), as a sanitizer's programs are slower. A
// wait for a line that fails says what it waited for, how long, and what
// the program said last.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "waitlimits.h"

namespace zmttest {

using ChildClock = WaitClock;

// The end of a wait of timeoutMs (a plain build's) begun now (waitDeadline).
inline ChildClock::time_point ChildDeadline(int timeoutMs) { return waitDeadline(timeoutMs); }

// "12.5 s", or "12.5 s (a plain build's 3.1 s x4)" when the build scales.
inline std::string WaitedText(int timeoutMs) {
  char text[96];
  if (kWaitScale == 1) {
    std::snprintf(text, sizeof(text), "%.1f s", timeoutMs / 1000.0);
  } else {
    std::snprintf(text, sizeof(text), "%.1f s (a plain build's %.1f s x%d)", scaledMs(timeoutMs) / 1000.0,
                  timeoutMs / 1000.0, kWaitScale);
  }
  return text;
}

// Starts args[0] (a full path) with args; standard input, output and error
// on the given descriptors (-1 for input: /dev/null). The child is killed when
// the thread that started it ends (start fixtures on the test's thread); it
// keeps no other descriptor of the test. -1 on failure.
inline pid_t SpawnChild(const std::vector<std::string>& args, int inFd, int outFd, int errFd) {
  if (args.empty()) return -1;
  // Built before fork: the child may not allocate (other threads may hold the allocator).
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  const int in = inFd >= 0 ? inFd : open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(127);
  close_range(3, ~0U, 0);
  execv(argv[0], argv.data());
  _exit(127);
}

// Output and error both on outFd, input from /dev/null.
inline pid_t SpawnChild(const std::vector<std::string>& args, int outFd) { return SpawnChild(args, -1, outFd, outFd); }

// Waits up to timeoutMs (a plain build's; 0 only looks) for the child to
// end and reaps it; *pid becomes -1 then, and *status (when given) its exit
// code, or 128 + the signal that ended it. False while it still runs.
inline bool ReapChild(pid_t* pid, int timeoutMs, int* status = nullptr) {
  if (*pid <= 0) return true;
  const auto deadline = ChildDeadline(timeoutMs);
  while (true) {
    int raw = 0;
    const pid_t r = waitpid(*pid, &raw, WNOHANG);
    if (r == *pid || r < 0) {
      *pid = -1;
      if (status) *status = r < 0 ? -1 : WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}


class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  // Starts argv[0] with the arguments; false when it cannot be started.
  // withErrors: its standard error is read as output too (else it goes to
  // the test's).
  bool start(const std::vector<std::string>& argv, bool withErrors = false) {
    if (argv.empty()) return false;
    // Named in failures by its program (the one env(1) starts, when it is env).
    auto base = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    name_ = base(argv[0]);
    for (size_t i = 1; name_ == "env" && i < argv.size(); ++i) {
      if (argv[i].find('=') == std::string::npos && argv[i].rfind('-', 0) != 0) name_ = base(argv[i]);
    }
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return false;
    }
    pid_ = SpawnChild(argv, in[0], out[1], withErrors ? out[1] : STDERR_FILENO);
    close(in[0]);
    close(out[1]);
    if (pid_ < 0) {
      close(in[1]);
      close(out[0]);
      return false;
    }
    stdin_ = in[1];
    stdout_ = out[0];
    fcntl(stdout_, F_SETFL, fcntl(stdout_, F_GETFL) | O_NONBLOCK);
    return true;
  }

  // The next line of the child's output (without the line break); false when
  // none came within timeoutMs or the output ended.
  bool readLine(std::string* line, int timeoutMs = 5000) { return readLineBefore(line, ChildDeadline(timeoutMs)); }

  // The same up to a deadline of the caller's (from ChildDeadline); once it
  // has passed, only a line read already (so that no wait outlasts its
  // deadline, however much the child writes).
  bool readLineBefore(std::string* line, ChildClock::time_point deadline) {
    for (;;) {
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        *line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        recent_.push_back(*line);
        if (recent_.size() > kRecentLines) recent_.pop_front();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ChildClock::now()).count();
      if (left <= 0 || stdout_ < 0 || ended_) return false;
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(stdout_, chunk, sizeof(chunk));
      if (n == 0) {
        ended_ = true;
        return false;
      }
      if (n > 0) buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Reads lines until one contains part (it is returned in *line when
  // given). A failure says what was awaited, for how long, the child's last
  // lines and whether its output ended.
  ::testing::AssertionResult waitForLine(const std::string& part, int timeoutMs = 5000,
                                         std::string* line = nullptr) {
    const auto deadline = ChildDeadline(timeoutMs);
    std::string got;
    while (readLineBefore(&got, deadline)) {
      lines_.push_back(got);
      if (got.find(part) != std::string::npos) {
        if (line) *line = got;
        return ::testing::AssertionSuccess();
      }
    }
    failure_ = "no line holding \"" + part + "\" within " + WaitedText(timeoutMs);
    return ::testing::AssertionFailure() << describe(failure_);
  }

  bool writeLine(const std::string& text) {
    if (stdin_ < 0) return false;
    const std::string data = text + "\n";
    return write(stdin_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  }

  // Closes the child's stdin.
  void closeInput() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }

  // Waits up to timeoutMs for the child to end; its exit status, or -1.
  int wait(int timeoutMs = 5000) {
    if (pid_ > 0 && !ReapChild(&pid_, timeoutMs, &exit_)) {
      failure_ = "still running after " + WaitedText(timeoutMs);
      return -1;
    }
    return exit_;
  }

  // SIGTERM, then SIGKILL when it does not end within graceMs (a plain
  // build's). False when it had to be killed.
  bool stop(int graceMs = 1000) {
    closeInput();
    bool ended = true;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (wait(graceMs) < 0) {
        ended = false;
        kill(pid_, SIGKILL);
        wait(5000);
      }
    }
    if (stdout_ >= 0) close(stdout_);
    stdout_ = -1;
    return ended;
  }

  // Every line waitForLine has read.
  const std::vector<std::string>& seenLines() const { return lines_; }

  // The last failed wait's account, with the program's last lines: for
  // helpers that answer with something else than an assertion result.
  std::string failure() const { return failure_.empty() ? std::string() : describe(failure_); }

  // A failed step of the caller's own (what it waited for, and how long),
  // told as waitForLine tells its own.
  ::testing::AssertionResult fail(const std::string& what) {
    failure_ = what;
    return ::testing::AssertionFailure() << describe(failure_);
  }

  // The child's process id while it runs (-1 once reaped).
  pid_t pid() const { return pid_; }
  // Sends sig to the child; false when it is not running.
  bool signal(int sig) { return pid_ > 0 && kill(pid_, sig) == 0; }

 private:
  static constexpr size_t kRecentLines = 6;

  // "zmt_bot: WHAT; its last lines: ...; its output ended".
  std::string describe(const std::string& what) const {
    std::string text = name_ + ": " + what;
    if (recent_.empty()) {
      text += "; it wrote no line";
    } else {
      text += "; its last lines:";
      for (const std::string& l : recent_) text += "\n    " + l;
    }
    if (!buffer_.empty()) text += "\n    (unfinished) " + buffer_.substr(0, 200);
    if (ended_) text += "\n  its output ended";
    if (exit_ >= 0) text += " (exit " + std::to_string(exit_) + ")";
    return text;
  }

  pid_t pid_ = -1;
  int exit_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool ended_ = false;
  std::string name_ = "child";
  std::string buffer_;
  std::string failure_;
  std::deque<std::string> recent_;
  std::vector<std::string> lines_;
};

}  // namespace zmttest
