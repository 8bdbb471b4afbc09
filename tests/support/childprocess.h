#pragma once
// Programs run by tests. ChildProcess: its stdin and stdout are pipes, read line by line
// with a real-time limit. The child dies with the test process (it is sent
// SIGTERM when the object goes, and SIGKILL when the test process dies).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace zmttest {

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

// Waits up to timeoutMs for the child to end and reaps it; *pid becomes -1
// then, and *status (when given) its exit code, or 128 + the signal that
// ended it. False while it still runs.
inline bool ReapChild(pid_t* pid, int timeoutMs, int* status = nullptr) {
  if (*pid <= 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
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
  bool readLine(std::string* line, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        *line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || stdout_ < 0) return false;
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(stdout_, chunk, sizeof(chunk));
      if (n == 0) return false;
      if (n > 0) buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Reads lines until one contains part (it is returned in *line when given).
  bool waitForLine(const std::string& part, int timeoutMs = 5000, std::string* line = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string got;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || !readLine(&got, static_cast<int>(left))) return false;
      lines_.push_back(got);
      if (got.find(part) != std::string::npos) {
        if (line) *line = got;
        return true;
      }
    }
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
    if (pid_ > 0 && !ReapChild(&pid_, timeoutMs, &exit_)) return -1;
    return exit_;
  }

  // SIGTERM, then SIGKILL when it does not end within a second.
  void stop() {
    closeInput();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (wait(1000) < 0) {
        kill(pid_, SIGKILL);
        wait(5000);
      }
    }
    if (stdout_ >= 0) close(stdout_);
    stdout_ = -1;
  }

  // Every line waitForLine has read.
  const std::vector<std::string>& seenLines() const { return lines_; }

  // The child's process id while it runs (-1 once reaped).
  pid_t pid() const { return pid_; }
  // Sends sig to the child; false when it is not running.
  bool signal(int sig) { return pid_ > 0 && kill(pid_, sig) == 0; }

 private:
  pid_t pid_ = -1;
  int exit_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
};

}  // namespace zmttest
