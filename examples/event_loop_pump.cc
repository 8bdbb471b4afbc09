// event_loop_pump: the SDK's listener calls run in the application's own event
// loop, as a GUI program runs them in its toolkit's loop. The loop here is a
// small one of the program's own (EventLoop: tasks posted from any thread,
// some of them for later); in Qt, a queued QMetaObject::invokeMethod and
// QTimer::singleShot take the place of post.
//
//   ZMT_ACCESS_KEY=AK ZMT_SECRET_KEY=SK event_loop_pump [--service URL] [--room ROOM] [--user ID]
//
// The key pair comes from the environment only; the service defaults to
// ZMT_SERVICE_URL, the room to "demo", the user to "pump-cpp". The program
// joins the room, prints each participant the room announces during 3 s,
// leaves and ends. Nothing polls: the base library's main thread is this
// loop's thread, and its wake-up hook posts a pump task whenever work is
// queued for it.
//
// Exit status: 0 joined and left; 1 a step failed; 2 bad arguments.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "imusermanager.h"
#include "iroom.h"
#include "izmtengine.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/zmtbase.h"

namespace {

using namespace qorin::zmt;
using Clock = std::chrono::steady_clock;

// An event loop: runs the tasks posted to it, in due order, on the thread
// that calls run, until quit.
class EventLoop {
 public:
  // From any thread.
  void post(std::function<void()> task, int delayMs = 0) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      tasks_.emplace(Clock::now() + std::chrono::milliseconds(delayMs), std::move(task));
    }
    wake_.notify_one();
  }
  void quit(int status) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      quit_ = true;
      status_ = status;
    }
    wake_.notify_one();
  }
  // The status given to quit.
  int run() {
    std::unique_lock<std::mutex> lk(mutex_);
    while (!quit_) {
      if (tasks_.empty()) {
        wake_.wait(lk);
        continue;
      }
      auto first = tasks_.begin();
      if (first->first > Clock::now()) {
        wake_.wait_until(lk, first->first);
        continue;
      }
      std::function<void()> task = std::move(first->second);
      tasks_.erase(first);
      lk.unlock();
      task();
      lk.lock();
    }
    return status_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<Clock::time_point, std::function<void()>> tasks_;
  bool quit_ = false;
  int status_ = 0;
};

// One pump of the base library's main thread, in the loop. Work that is due
// later stays counted in pendingCount: it is pumped again a moment later.
void pump(EventLoop& loop) {
  rtcbase::RtThread* main = rtcbase::RtThread::mainThread();
  main->ProcessMessages(0);
  if (main->pendingCount() > 0) loop.post([&loop] { pump(loop); }, 5);
}

// The engine's, the room's and the list's listener: each call runs in the
// loop, on its thread, and drives the next step.
class Visit : public IZMTEngine::IListener, public IRoom::IListener, public IMUserManager::IListener {
 public:
  Visit(EventLoop& loop, std::string roomId, std::string userId)
      : loop_(loop), roomId_(std::move(roomId)), userId_(std::move(userId)) {}

  void onInitResult(int result) override {
    if (result != 0) return fail("engine init", result);
    room_ = IRoom::obtain(roomId_, userId_);
    if (!room_) return fail("room", 1007);
    room_->setListener(this);
    IMUserManager::getUserManager(room_)->setListener(this);
    const int rv = room_->join(User(userId_, userId_), "", nullptr);
    if (rv != 0) fail("join", rv);
  }
  void onJoinResult(int result) override {
    if (result != 0) return fail("join", result);
    std::printf("joined %s as %s\n", roomId_.c_str(), userId_.c_str());
    loop_.post([this] { leave(0); }, 3000);
  }
  void onUserJoinNotify(const User& user) override {
    std::printf("  %s  %s\n", user.userId.c_str(), user.userName.c_str());
  }

  // Gives the room back and ends the loop with status.
  void leave(int status) {
    if (room_) {
      room_->leave(0);
      room_->release();
      room_ = nullptr;
      if (status == 0) std::printf("left %s\n", roomId_.c_str());
    }
    loop_.quit(status);
  }

  void onUninitResult(int) override {}
  void onRoomInfo(unsigned int, int, const RoomInfo&) override {}
  void onRoomInfos(unsigned int, int, const std::vector<RoomInfo>&) override {}
  void onScheduleRoom(unsigned int, int, const std::string&) override {}
  void onCancelRoom(unsigned int, int, const std::string&) override {}
  void onGetUsersCount(unsigned int, int, unsigned int, const std::string&) override {}
  void onLeaveIndication(int, const std::string&) override {}
  void onPublicData(const char*, uint32_t, const std::string&) override {}
  void onPrivateData(const char*, uint32_t, const std::string&) override {}
  void onAppDataNotify(const std::string&, const std::string&) override {}
  void onRoomStatusNotify(RoomStatus) override {}
  void onConnectionStatus(ConnectionStatus) override {}
  void onUserLeaveNotify(const User&) override {}
  void onUserUpdateNotify(const User&) override {}
  void onUserStatusNotify(UserStatus, const std::string&) override {}
  void onUserDataNotify(const std::string&, const std::string&) override {}

 private:
  void fail(const char* what, int code) {
    std::fprintf(stderr, "event_loop_pump: %s failed: %d %s\n", what, code,
                 IZMTEngine::getErrorMessage(code).c_str());
    leave(1);
  }

  EventLoop& loop_;
  const std::string roomId_;
  const std::string userId_;
  IRoom* room_ = nullptr;
};

int usage(const char* why) {
  if (why) std::fprintf(stderr, "event_loop_pump: %s\n", why);
  std::fprintf(why ? stderr : stdout,
               "usage: event_loop_pump [--service URL] [--room ROOM] [--user ID]\n"
               "Joins the room from an event loop of its own, prints who is announced\n"
               "during 3 s and leaves. The key pair comes from ZMT_ACCESS_KEY and\n"
               "ZMT_SECRET_KEY, the service by default from ZMT_SERVICE_URL.\n");
  return why ? 2 : 0;
}

std::string fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  std::string service = fromEnvironment("ZMT_SERVICE_URL");
  const std::string accessKey = fromEnvironment("ZMT_ACCESS_KEY");
  const std::string secretKey = fromEnvironment("ZMT_SECRET_KEY");
  std::string roomId = "demo";
  std::string userId = "pump-cpp";
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = i + 1 < argc ? argv[i + 1] : "";
    if (option == "--help" || option == "-h") return usage(nullptr);
    if (option != "--service" && option != "--room" && option != "--user") return usage("unknown option");
    if (value.empty()) return usage("an option wants a value");
    (option == "--service" ? service : option == "--room" ? roomId : userId) = value;
  }
  if (service.empty()) return usage("no service: give --service or set ZMT_SERVICE_URL");
  if (accessKey.empty() || secretKey.empty()) return usage("no key pair: set ZMT_ACCESS_KEY and ZMT_SECRET_KEY");

  EventLoop loop;
  // This thread becomes the library's main thread. The hook runs on any
  // thread that queues work for it, and once at once when work is queued
  // already: it only posts the pump, never waits.
  rtcbase::InitZmtBase();
  rtcbase::RtThread::mainThread()->setWakeupHook([&loop] { loop.post([&loop] { pump(loop); }); });

  Visit visit(loop, roomId, userId);
  IZMTEngine* engine = IZMTEngine::Instance();
  int rv = engine->init(&visit, service, accessKey, secretKey);
  if (rv != 0) {
    std::fprintf(stderr, "event_loop_pump: engine init failed: %d %s\n", rv, IZMTEngine::getErrorMessage(rv).c_str());
  } else {
    // A step that never answers ends the program too.
    loop.post([&visit] { visit.leave(1); }, 30000);
    rv = loop.run();
  }
  engine->release();
  // No call of the hook runs once this returns: the loop may go.
  rtcbase::RtThread::mainThread()->setWakeupHook(nullptr);
  rtcbase::UninitZmtBase();
  return rv == 0 ? 0 : 1;
}
