// A console program written from the public headers and the README that
// starts a program of its own while joined, as an application starts a
// helper or a browser: with the SDK's log file set and the own camera
// published, it lists the descriptors it holds itself, then starts itself
// again to list the ones the child holds.
//
//   ZMT_ACCESS_KEY=AK ZMT_SECRET_KEY=SK sdk_spawns_child --service URL --room ROOM --user ID --log FILE
//   sdk_spawns_child --list-descriptors
//
// Output, one line each: "init R", "join R", "publish R", then "own FD
// TARGET" per descriptor the program holds, "child FD TARGET" per descriptor
// the child holds (TARGET as /proc shows it: a path, socket:[N], pipe:[N]),
// "child-exit S", "left". Exit status 0 once the child has listed, 1
// otherwise, 2 for bad arguments.
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imvideo.h"
#include "iroom.h"
#include "izmtengine.h"
#include "quietlistener.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/zmtbase.h"

extern char** environ;

namespace {

using namespace qorin::zmt;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// One "PREFIX FD TARGET" line per descriptor this process holds (but the
// listing's own).
void listDescriptors(const char* prefix) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == dirfd(dir)) continue;
    char target[512] = {0};
    const ssize_t n = readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), target, sizeof target - 1);
    say(std::string(prefix) + " " + e->d_name + " " + (n > 0 ? std::string(target, static_cast<size_t>(n)) : "?"));
  }
  closedir(dir);
}

class Listener : public QuietListener {
 public:
  int initResult = -1;
  int joinResult = -1;
  int publishResult = -1;

  void onInitResult(int result) override {
    initResult = result;
    say("init " + std::to_string(result));
  }
  void onJoinResult(int result) override {
    joinResult = result;
    say("join " + std::to_string(result));
  }
  void onPublishLocalResult(int result, const std::string&) override {
    publishResult = result;
    say("publish " + std::to_string(result));
  }
};

constexpr int kWaitMs = 20000;

// Runs the listener calls that arrive until done() or kWaitMs passed.
bool pumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    rtcbase::RtThread::mainThread()->ProcessMessages(20);
  }
  return done();
}

// Starts this program again to list its descriptors, as an application
// starts a helper (posix_spawn, everything inherited that may be): its exit
// status, -1 when it could not be started.
int runChild() {
  char self[4096] = {0};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
  char list[] = "--list-descriptors";
  char* args[] = {self, list, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, self, nullptr, nullptr, args, environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list-descriptors") == 0) {
    listDescriptors("child");
    return 0;
  }
  std::string service, room, user, log;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--service") service = argv[i + 1];
    else if (flag == "--room") room = argv[i + 1];
    else if (flag == "--user") user = argv[i + 1];
    else if (flag == "--log") log = argv[i + 1];
  }
  const char* key = std::getenv("ZMT_ACCESS_KEY");
  const char* secret = std::getenv("ZMT_SECRET_KEY");
  if (service.empty() || room.empty() || user.empty() || log.empty() || !key || !secret) {
    std::fprintf(stderr, "usage: sdk_spawns_child --service URL --room ROOM --user ID --log FILE\n");
    return 2;
  }

  if (IZMTEngine::setLogParams("info", log) != 0) return 1;
  rtcbase::InitZmtBase();  // this thread is the main thread: listener calls run in its pumps
  Listener listener;
  IZMTEngine* engine = IZMTEngine::Instance();
  int rv = engine->init(&listener, service, key, secret);
  if (rv == 0 && !pumpUntil([&] { return listener.initResult >= 0; })) rv = 1014;
  if (rv == 0) rv = listener.initResult;
  if (rv == 0) {
    IRoom* r = IRoom::obtain(room, user);
    r->setListener(&listener);
    IMVideo* video = IMVideo::getVideo(r);
    video->setListener(&listener);
    rv = r->join(User(user, user), "", nullptr);
    if (rv == 0 && !pumpUntil([&] { return listener.joinResult >= 0; })) rv = 1014;
    if (rv == 0) rv = listener.joinResult;
    if (rv == 0) rv = video->publishLocalCamera();
    if (rv == 0 && !pumpUntil([&] { return listener.publishResult >= 0; })) rv = 1014;
    if (rv == 0) rv = listener.publishResult;
    if (rv == 0) {
      listDescriptors("own");
      const int status = runChild();
      say("child-exit " + std::to_string(status));
      if (status != 0) rv = 1;
    }
    r->leave(0);
    r->release();
    say("left");
  }
  engine->release();
  rtcbase::UninitZmtBase();
  return rv == 0 ? 0 : 1;
}
