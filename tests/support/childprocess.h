#pragma once
// Fixture programs run as child processes of the test: started with their
// output where the fixture wants it, dying with the test process, reaped by pid.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zmttest {

// Starts argv[0] (a full path) with argv, standard input from /dev/null and
// standard output and error on outFd. The child is killed when the thread
// that started it ends (start fixtures on the test's thread). -1 on failure.
inline pid_t SpawnChild(const std::vector<std::string>& args, int outFd) {
  if (args.empty()) return -1;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  const int in = open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, 0) < 0 || dup2(outFd, 1) < 0 || dup2(outFd, 2) < 0) _exit(127);
  // The test's own sockets and pipes stay with the test.
  close_range(3, ~0U, 0);
  execv(argv[0], argv.data());
  _exit(127);
}

// Waits up to timeoutMs for the child to end and reaps it; *pid becomes -1
// then. False while it still runs.
inline bool ReapChild(pid_t* pid, int timeoutMs) {
  if (*pid <= 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    int status = 0;
    const pid_t r = waitpid(*pid, &status, WNOHANG);
    if (r == *pid || r < 0) {
      *pid = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace zmttest
