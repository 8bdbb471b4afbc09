#pragma once
// nginx with the RTMP module, run in the foreground from a temporary directory,
// listening on 127.0.0.1 and recording every published stream there.
#include <sys/types.h>

#include <string>

namespace zmttest {

class RtmpServer {
 public:
  // Makes the directory under baseDir (made when missing; empty: TMPDIR, else
  // /tmp), first removing those that test processes which have died left there.
  explicit RtmpServer(const std::string& baseDir = std::string());
  // Stops the server and removes its directory (kept when ZMT_KEEP_RTMP_DIR is set).
  // A server whose test process dies without this is killed with it.
  ~RtmpServer();
  RtmpServer(const RtmpServer&) = delete;
  RtmpServer& operator=(const RtmpServer&) = delete;

  // True when nginx and its RTMP module are installed.
  static bool available();

  // Starts on a free port, or on port when it is not 0; false with a reason on failure.
  bool start(int port = 0, std::string* error = nullptr);
  // Graceful stop (open recordings are closed), forced after timeoutMs; waits for the exit.
  void stop(int timeoutMs = 5000);
  // Ends the server at once, as a crash would.
  void kill();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  // "rtmp://127.0.0.1:<port>/live/<stream>"
  std::string url(const std::string& stream) const;
  // Where the recording of a stream is written.
  std::string recordPath(const std::string& stream) const;
  std::string errorLog() const;

 private:
  enum class Listening { kOwn, kTaken, kNot };
  bool launch(int port, std::string* error);
  Listening waitListening(int timeoutMs);
  bool waitExit(int timeoutMs);

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace zmttest
