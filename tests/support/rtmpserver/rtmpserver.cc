#include "rtmpserver/rtmpserver.h"

#include "childprocess.h"
#include "tcpprobe.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace zmttest {

namespace {

const char* kNginx = "/usr/sbin/nginx";
const char* kRtmpModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

void removeTree(const std::string& path) {
  if (path.empty()) return;
  auto removeOne = [](const char* p, const struct stat*, int, struct FTW*) {
    ::remove(p);
    return 0;
  };
  nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

const char* kDirPrefix = "zmt-rtmp-";
const char* kOwnerFile = "/owner";

std::string tempBase() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

// Removes directories left by test processes that ended without their destructors
// (a crash or a kill). A directory without an owner file is still being set up.
void removeAbandonedDirs(const std::string& base) {
  DIR* d = opendir(base.c_str());
  if (!d) return;
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    if (std::string(e->d_name).rfind(kDirPrefix, 0) != 0) continue;
    std::string dir = base + "/" + e->d_name;
    std::ifstream owner(dir + kOwnerFile);
    long pid = 0;
    if (!(owner >> pid) || pid <= 0) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(dir);
  }
  closedir(d);
  for (const std::string& dir : stale) removeTree(dir);
}

}  // namespace

RtmpServer::RtmpServer(const std::string& baseDir) {
  const std::string base = baseDir.empty() ? tempBase() : baseDir;
  mkdir(base.c_str(), 0755);
  removeAbandonedDirs(base);
  std::string templ = base + "/" + kDirPrefix + "XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) {
    dir_ = buf.data();
    mkdir((dir_ + "/rec").c_str(), 0755);
    std::ofstream(dir_ + kOwnerFile) << getpid() << "\n";
  }
}

RtmpServer::~RtmpServer() {
  stop(2000);
  if (!std::getenv("ZMT_KEEP_RTMP_DIR")) removeTree(dir_);
}

bool RtmpServer::available() { return access(kNginx, X_OK) == 0 && access(kRtmpModule, R_OK) == 0; }

std::string RtmpServer::url(const std::string& stream) const {
  return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + stream;
}

std::string RtmpServer::recordPath(const std::string& stream) const { return dir_ + "/rec/" + stream + ".flv"; }

std::string RtmpServer::errorLog() const {
  std::ifstream in(dir_ + "/error.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool RtmpServer::start(int port, std::string* error) {
  if (dir_.empty()) {
    if (error) *error = "no temporary directory";
    return false;
  }
  if (!available()) {
    if (error) *error = "nginx or its RTMP module is not installed";
    return false;
  }
  stop();
  // A port found free may be taken before nginx binds it: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int p = port ? port : refusingPort();
    if (p == 0) continue;
    if (launch(p, error)) return true;
    if (port) break;
  }
  return false;
}

bool RtmpServer::launch(int port, std::string* error) {
  std::ofstream conf(dir_ + "/nginx.conf", std::ios::trunc);
  conf << "load_module " << kRtmpModule << ";\n"
       << "daemon off;\n"
       << "master_process off;\n"
       << "worker_processes 1;\n"
       << "pid " << dir_ << "/nginx.pid;\n"
       << "error_log " << dir_ << "/error.log info;\n"
       << "events { worker_connections 64; }\n"
       << "rtmp {\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << port << ";\n"
       << "    chunk_size 4096;\n"
       << "    application live {\n"
       << "      live on;\n"
       << "      record all;\n"
       << "      record_path " << dir_ << "/rec;\n"
       << "      record_unique off;\n"
       << "    }\n"
       << "  }\n"
       << "}\n";
  conf.close();

  std::string prefix = dir_ + "/";
  std::string confPath = dir_ + "/nginx.conf";
  std::string errPath = dir_ + "/error.log";
  std::string outPath = dir_ + "/nginx.out";
  std::vector<std::string> args = {kNginx, "-p", prefix, "-e", errPath, "-c", confPath};
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // nginx dies with the test process, even when that one crashes or is killed.
  const pid_t pid = out < 0 ? -1 : SpawnChild(args, out);
  if (out >= 0) close(out);
  if (pid < 0) {
    if (error) *error = "cannot start nginx";
    return false;
  }
  pid_ = pid;
  port_ = port;
  const Listening listening = waitListening(5000);
  if (listening == Listening::kOwn) return true;
  kill();
  if (error) {
    *error = listening == Listening::kTaken
                 ? "port " + std::to_string(port) + " is taken by another process"
                 : "nginx did not come up: " + errorLog();
  }
  return false;
}

// Only a listener that is our nginx's own counts. A port found free can be
// taken by another server before nginx binds it; nginx then keeps retrying
// its bind for seconds, and a connection made meanwhile would reach the other
// server, whose recordings are not ours. The child holds copies of this
// process's sockets until it has closed them on its way to nginx: a listener
// this process holds too is never nginx's.
RtmpServer::Listening RtmpServer::waitListening(int timeoutMs) {
  const auto deadline = waitDeadline(timeoutMs);
  while (WaitClock::now() < deadline) {
    const std::vector<unsigned long> listeners = LoopbackListenerInodes(port_);
    for (unsigned long inode : listeners)
      if (ProcessHoldsSocket(pid_, inode) && !ProcessHoldsSocket(getpid(), inode)) return Listening::kOwn;
    if (!listeners.empty()) return Listening::kTaken;
    if (ReapChild(&pid_, 0)) return Listening::kNot;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Listening::kNot;
}

bool RtmpServer::waitExit(int timeoutMs) { return ReapChild(&pid_, timeoutMs); }

void RtmpServer::stop(int timeoutMs) {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGQUIT);
  if (waitExit(timeoutMs)) return;
  ::kill(pid_, SIGTERM);
  if (waitExit(1000)) return;
  kill();
}

void RtmpServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitExit(5000);
  pid_ = -1;
}

}  // namespace zmttest
