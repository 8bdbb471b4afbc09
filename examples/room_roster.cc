// room_roster_cpp: joins a room with the SDK's C++ interfaces, prints who is
// there and leaves.
//
//   ZMT_ACCESS_KEY=AK ZMT_SECRET_KEY=SK room_roster_cpp [--service URL] [--room ROOM] [--user ID]
//                                                       [--wait-ms N]
//
// The application key pair comes from the environment only: a command line
// can be read by every user of the machine. The service defaults to
// ZMT_SERVICE_URL, the room to "demo", the user to "roster-cpp" (scripts/run
// starts a deployment and prints all three).
//
// The room announces who is there just after the join: the program waits up
// to --wait-ms (default 3000) for the first participant, then a moment for
// the rest of that announcement, and prints the list.
//
// Listener calls arrive on the base library's main thread: this program's own
// thread, which starts the library and pumps it while it waits.
//
// Exit status: 0 joined, listed and left; 1 a step failed; 2 bad arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "imusermanager.h"
#include "iroom.h"
#include "izmtengine.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/zmtbase.h"

namespace {

using namespace qorin::zmt;

// The answers this program waits for; -1 until they come.
class Roster : public IZMTEngine::IListener, public IRoom::IListener {
 public:
  int initResult = -1;
  int joinResult = -1;

  void onInitResult(int result) override { initResult = result; }
  void onJoinResult(int result) override { joinResult = result; }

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
};

using Clock = std::chrono::steady_clock;

// Runs the listener calls that arrive until done() or until the time is over.
bool pumpUntil(const std::function<bool()>& done, Clock::duration within) {
  const Clock::time_point deadline = Clock::now() + within;
  while (!done() && Clock::now() < deadline) rtcbase::RtThread::mainThread()->ProcessMessages(20);
  return done();
}

// Until *result is set (>= 0), 20 s at most.
bool pumpFor(const int* result) {
  return pumpUntil([result] { return *result >= 0; }, std::chrono::seconds(20));
}

int failed(const char* what, int code) {
  std::fprintf(stderr, "room_roster_cpp: %s failed: %d %s\n", what, code, IZMTEngine::getErrorMessage(code).c_str());
  return 1;
}

int usage(const char* why) {
  if (why) std::fprintf(stderr, "room_roster_cpp: %s\n", why);
  std::fprintf(why ? stderr : stdout,
               "usage: room_roster_cpp [--service URL] [--room ROOM] [--user ID] [--wait-ms N]\n"
               "Joins the room, prints who is there and leaves. The key pair comes from\n"
               "ZMT_ACCESS_KEY and ZMT_SECRET_KEY, the service by default from ZMT_SERVICE_URL.\n"
               "--wait-ms: how long to wait for the first other participant (default 3000).\n");
  return why ? 2 : 0;
}

std::string fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Joins, lists and leaves with a working engine.
int visit(const std::string& roomId, const std::string& userId, int waitMs, Roster& roster) {
  IRoom* room = IRoom::obtain(roomId, userId);
  if (!room) return failed("room", 1007);
  room->setListener(&roster);
  int rv = room->join(User(userId, userId), "", nullptr);
  if (rv == 0 && !pumpFor(&roster.joinResult)) rv = 1014;
  if (rv == 0) rv = roster.joinResult;
  if (rv != 0) {
    room->release();
    return failed("join", rv);
  }

  IMUserManager* users = IMUserManager::getUserManager(room);
  pumpUntil([users] { return users->getParticipantsCount() > 0; }, std::chrono::milliseconds(waitMs));
  pumpUntil([] { return false; }, std::chrono::milliseconds(200));  // the rest of the announcement
  uint32_t count = users->getParticipantsCount();
  std::vector<User> others;
  users->getParticipants(0, count, others);
  std::printf("joined %s as %s; %zu other participant%s:\n", roomId.c_str(), userId.c_str(), others.size(),
              others.size() == 1 ? "" : "s");
  for (const User& u : others) std::printf("  %s  %s\n", u.userId.c_str(), u.userName.c_str());

  room->leave(0);
  room->release();
  std::printf("left %s\n", roomId.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string service = fromEnvironment("ZMT_SERVICE_URL");
  const std::string accessKey = fromEnvironment("ZMT_ACCESS_KEY");
  const std::string secretKey = fromEnvironment("ZMT_SECRET_KEY");
  std::string roomId = "demo";
  std::string userId = "roster-cpp";
  int waitMs = 3000;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = i + 1 < argc ? argv[i + 1] : "";
    if (option == "--help" || option == "-h") return usage(nullptr);
    if (option != "--service" && option != "--room" && option != "--user" && option != "--wait-ms")
      return usage("unknown option");
    if (value.empty()) return usage("an option wants a value");
    if (option == "--service") {
      service = value;
    } else if (option == "--room") {
      roomId = value;
    } else if (option == "--user") {
      userId = value;
    } else {
      char* end = nullptr;
      const long ms = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || ms < 0 || ms > 600000) return usage("--wait-ms wants 0 to 600000");
      waitMs = static_cast<int>(ms);
    }
  }
  if (service.empty()) return usage("no service: give --service or set ZMT_SERVICE_URL");
  if (accessKey.empty() || secretKey.empty()) return usage("no key pair: set ZMT_ACCESS_KEY and ZMT_SECRET_KEY");

  // This thread becomes the library's main thread: listener calls run in its pumps.
  rtcbase::InitZmtBase();
  Roster roster;
  IZMTEngine* engine = IZMTEngine::Instance();
  int rv = engine->init(&roster, service, accessKey, secretKey);
  if (rv == 0 && !pumpFor(&roster.initResult)) rv = 1014;
  if (rv == 0) rv = roster.initResult;
  rv = rv == 0 ? visit(roomId, userId, waitMs, roster) : failed("engine init", rv);
  engine->release();
  rtcbase::UninitZmtBase();
  return rv;
}
