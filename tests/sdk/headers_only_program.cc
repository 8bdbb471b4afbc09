// A console program written from izmtengine.h, iroom.h, imusermanager.h and
// the README alone: it makes its thread the base library's main thread,
// pumps it while it waits, joins a room with the participant list's
// listener set first, and reports every listener call it hears.
//
//   ZMT_ACCESS_KEY=AK ZMT_SECRET_KEY=SK sdk_headers_only --service URL --room ROOM --user ID --expect PEER
//
// Output, one line each: "init R", "join R participants N" (N: the list's
// size inside onJoinResult), "user-join ID" per onUserJoinNotify, "listed ID"
// per participant once PEER was announced, "left". Exit status 0 when PEER
// was announced, 1 otherwise, 2 for bad arguments.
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

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class Listener : public IZMTEngine::IListener, public IRoom::IListener, public IMUserManager::IListener {
 public:
  int initResult = -1;
  int joinResult = -1;
  bool peerSeen = false;
  std::string peer;
  IMUserManager* users = nullptr;

  void onInitResult(int result) override {
    initResult = result;
    say("init " + std::to_string(result));
  }
  void onJoinResult(int result) override {
    joinResult = result;
    say("join " + std::to_string(result) + " participants " + std::to_string(users->getParticipantsCount()));
  }
  void onUserJoinNotify(const User& user) override {
    say("user-join " + user.userId);
    if (user.userId == peer) peerSeen = true;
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
};

// How long the program waits for each listener call it expects (--wait-ms).
int g_waitMs = 20000;

// Runs the listener calls that arrive until done() or g_waitMs passed.
bool pumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_waitMs);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    rtcbase::RtThread::mainThread()->ProcessMessages(20);
  }
  return done();
}

}  // namespace

int main(int argc, char** argv) {
  std::string service, room, user, peer;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--service") service = argv[i + 1];
    else if (flag == "--room") room = argv[i + 1];
    else if (flag == "--user") user = argv[i + 1];
    else if (flag == "--expect") peer = argv[i + 1];
    else if (flag == "--wait-ms") g_waitMs = std::atoi(argv[i + 1]);
  }
  const char* key = std::getenv("ZMT_ACCESS_KEY");
  const char* secret = std::getenv("ZMT_SECRET_KEY");
  if (service.empty() || room.empty() || user.empty() || peer.empty() || !key || !secret) {
    std::fprintf(stderr, "usage: sdk_headers_only --service URL --room ROOM --user ID --expect PEER [--wait-ms MS]\n");
    return 2;
  }

  rtcbase::InitZmtBase();  // this thread is the main thread: listener calls run in its pumps
  Listener listener;
  listener.peer = peer;
  IZMTEngine* engine = IZMTEngine::Instance();
  int rv = engine->init(&listener, service, key, secret);
  if (rv == 0 && !pumpUntil([&] { return listener.initResult >= 0; })) rv = 1014;
  if (rv == 0) rv = listener.initResult;
  if (rv == 0) {
    IRoom* r = IRoom::obtain(room, user);
    listener.users = IMUserManager::getUserManager(r);
    listener.users->setListener(&listener);
    r->setListener(&listener);
    rv = r->join(User(user, user), "", nullptr);
    if (rv == 0 && !pumpUntil([&] { return listener.joinResult >= 0; })) rv = 1014;
    if (rv == 0) rv = listener.joinResult;
    if (rv == 0 && !pumpUntil([&] { return listener.peerSeen; })) rv = 1;
    if (rv == 0) {
      uint32_t count = listener.users->getParticipantsCount();
      std::vector<User> others;
      listener.users->getParticipants(0, count, others);
      for (const User& u : others) say("listed " + u.userId);
    }
    r->leave(0);
    r->release();
    say("left");
  }
  engine->release();
  rtcbase::UninitZmtBase();
  return rv == 0 ? 0 : 1;
}
