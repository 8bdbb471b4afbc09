#pragma once
// The RTSP test server (rtspserver.py on GStreamer's RTSP server), run as a
// child process on 127.0.0.1:
//   /test  videotestsrc as H.264 and a 440 Hz tone as Opus (or PCMU)
//   /auth  the same behind basic authentication
// A missing interpreter or GStreamer package makes start fail with the
// program's own output as the reason.
#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>

namespace zmttest {

class RtspServer {
 public:
  struct Options {
    int width = 640;
    int height = 360;
    int fps = 25;
    std::string audio = "opus";  // or "pcmu"
    std::string user = "user";
    std::string password = "secret";
  };

  RtspServer() = default;
  // Stops the server. A server whose test process dies is killed with it.
  ~RtspServer();
  RtspServer(const RtspServer&) = delete;
  RtspServer& operator=(const RtspServer&) = delete;

  // Starts and waits (up to 60 s) for the port the server prints.
  bool start(const Options& options, std::string* error = nullptr);
  bool start(std::string* error = nullptr) { return start(Options(), error); }
  // SIGTERM, then SIGKILL after timeoutMs; waits for the exit.
  void stop(int timeoutMs = 3000);
  // Ends the server at once, as a crash would.
  void kill();

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const Options& options() const { return options_; }
  // "rtsp://127.0.0.1:<port><path>"
  std::string url(const std::string& path) const;
  // What the program printed so far.
  std::string output() const;

 private:
  void drain(int fd);

  Options options_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string output_;
  bool eof_ = false;
};

}  // namespace zmttest
