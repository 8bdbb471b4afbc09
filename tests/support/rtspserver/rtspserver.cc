#include "rtspserver/rtspserver.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "childprocess.h"

#ifndef ZMT_RTSPSERVER_SCRIPT
#error "ZMT_RTSPSERVER_SCRIPT names rtspserver.py"
#endif
#ifndef ZMT_GST_REGISTRY
#error "ZMT_GST_REGISTRY names the test run's GStreamer plugin registry"
#endif

namespace zmttest {

namespace {

// Debian's interpreter, which sees Debian's python3-gi.
const char* kPython = "/usr/bin/python3";

}  // namespace

RtspServer::~RtspServer() { stop(1000); }

std::string RtspServer::url(const std::string& path) const {
  return "rtsp://127.0.0.1:" + std::to_string(port_) + path;
}

std::string RtspServer::output() const {
  std::lock_guard<std::mutex> g(mutex_);
  return output_;
}

void RtspServer::drain(int fd) {
  char buf[1024];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    std::lock_guard<std::mutex> g(mutex_);
    // GStreamer may talk a lot; the start of it is what explains a failure.
    if (output_.size() < 64 * 1024) output_.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  std::lock_guard<std::mutex> g(mutex_);
  eof_ = true;
}

bool RtspServer::start(const Options& options, std::string* error) {
  stop();
  options_ = options;
  {
    std::lock_guard<std::mutex> g(mutex_);
    output_.clear();
    eof_ = false;
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    if (error) *error = "no pipe";
    return false;
  }
  // -u: the port line must not wait in a buffer.
  std::vector<std::string> args = {kPython,    "-u",
                                    ZMT_RTSPSERVER_SCRIPT,
                                    "--width",  std::to_string(options.width),
                                    "--height", std::to_string(options.height),
                                    "--fps",    std::to_string(options.fps),
                                    "--audio",  options.audio,
                                    "--user",   options.user,
                                    "--password", options.password,
                                    "--registry", ZMT_GST_REGISTRY};
  const pid_t pid = SpawnChild(args, out[1]);
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    if (error) *error = "cannot fork";
    return false;
  }
  pid_ = pid;
  reader_ = std::thread([this, fd = out[0]] { drain(fd); });

  // A deadline for a server that never says its port: one that fails ends
  // its output, which ends the wait at once. The registry is ready before
  // the tests (their setup test); without it (a test program run by hand on
  // a fresh machine) the first start scans every plugin first.
  const auto deadline = waitDeadline(60000);
  while (WaitClock::now() < deadline) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      size_t at = output_.find("PORT ");
      if (at != std::string::npos && output_.find('\n', at) != std::string::npos) {
        port_ = std::atoi(output_.c_str() + at + 5);
        break;
      }
      if (eof_) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (port_ > 0) return true;
  if (error) *error = "the RTSP server did not start: " + output();
  kill();
  return false;
}

void RtspServer::stop(int timeoutMs) {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (!ReapChild(&pid_, timeoutMs)) kill();
  }
  if (reader_.joinable()) reader_.join();
  port_ = 0;
}

void RtspServer::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ReapChild(&pid_, 5000);
    pid_ = -1;
  }
}

}  // namespace zmttest
