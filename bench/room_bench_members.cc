// members: one real client in rooms of 50, 100 and 200 scripted members;
// bursts of member joins, user-data updates and leaves sent by the room
// server. Time per event: from the burst's first send by the server to the
// last participant-list listener call on the client's signal thread, divided
// by the events of the burst. CPU per event: the engine's work thread (where
// the client handles the packets) and the whole process (client and server).
// Prints the medians over the bursts per size and the ratios 200/50.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "imusermanager.h"
#include "iroom.h"
#include "room_bench.h"
#include "zmtbase/rtthread.h"

namespace roombench {
namespace {

using qorin::zmt::IMUserManager;
using qorin::zmt::User;
using qorin::zmt::UserStatus;

constexpr int kSizes[] = {50, 100, 200};
constexpr int kBurst = 50;   // events of one kind per burst (distinct members, so at most the smallest room)
constexpr int kRounds = 60;  // bursts of each kind per size
constexpr double kGoalRatio = 1.3;

double cpuUs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// CPU time of the engine's work thread, read on that thread.
double workThreadCpuUs() {
  double us = 0;
  rtcbase::RtThread::sdkThread()->Send([&us] {
    us = cpuUs(CLOCK_THREAD_CPUTIME_ID);
    return 0;
  });
  return us;
}

// Join results by room id, through the join callback.
std::mutex g_joinMutex;
std::map<std::string, int> g_joinResults;

void onJoined(const std::string& roomId, int result) {
  std::lock_guard<std::mutex> g(g_joinMutex);
  g_joinResults[roomId] = result;
}

int joinResultOf(const std::string& roomId) {
  std::lock_guard<std::mutex> g(g_joinMutex);
  auto it = g_joinResults.find(roomId);
  return it == g_joinResults.end() ? -1 : it->second;
}

// Arrival time of each list event, by kind and user id.
class ArrivalListener : public IMUserManager::IListener {
 public:
  void onUserJoinNotify(const User& user) override { note("join", user.userId); }
  void onUserLeaveNotify(const User& user) override { note("leave", user.userId); }
  void onUserUpdateNotify(const User& user) override { note("update", user.userId); }
  void onUserStatusNotify(UserStatus, const std::string&) override {}
  void onUserDataNotify(const std::string&, const std::string& fromId) override { note("data", fromId); }

  size_t count(const std::string& kind) {
    std::lock_guard<std::mutex> g(mutex_);
    return arrivals_[kind].size();
  }
  Clock::time_point at(const std::string& kind, const std::string& id) {
    std::lock_guard<std::mutex> g(mutex_);
    return arrivals_[kind][id];
  }
  void clear() {
    std::lock_guard<std::mutex> g(mutex_);
    arrivals_.clear();
  }

 private:
  void note(const char* kind, const std::string& id) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> g(mutex_);
    arrivals_[kind][id] = now;
  }
  std::mutex mutex_;
  std::map<std::string, std::map<std::string, Clock::time_point>> arrivals_;
};

// Per event, one sample per burst; the medians are reported, so that work
// of other threads now and then (a session winding down) does not weigh.
struct Figures {
  std::vector<double> timeUs;
  std::vector<double> workCpuUs;     // the engine's work thread
  std::vector<double> processCpuUs;  // the whole process

  double cpuPerEvent() const { return quantile(processCpuUs, 0.5); }
  double workCpuPerEvent() const { return quantile(workCpuUs, 0.5); }
};

struct SizeFigures {
  Figures join, update, leave;
};

zmtserver::RoomServer::Member scripted(const std::string& id) {
  zmtserver::RoomServer::Member m;
  m.userId = id;
  m.userName = "Member " + id;
  m.userData = "data-" + id;
  room_pdu::Webcam w;
  w.set_id("cam");
  w.set_status(room_pdu::init);
  w.set_type(room_pdu::Video);
  m.webcams.push_back(w);
  return m;
}

// One burst: send(i) for every i, then every arrival of kind (idOf(i)).
template <class Send, class Id>
bool burst(ArrivalListener& listener, const char* kind, Send send, Id idOf, Figures& fig) {
  listener.clear();
  const double work0 = workThreadCpuUs();
  const double cpu0 = cpuUs(CLOCK_PROCESS_CPUTIME_ID);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kBurst; ++i) send(i);
  if (!pumpUntil([&] { return listener.count(kind) >= static_cast<size_t>(kBurst); }, 20000)) {
    std::printf("members: %s burst incomplete (%zu of %d)\n", kind, listener.count(kind), kBurst);
    return false;
  }
  fig.processCpuUs.push_back((cpuUs(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / kBurst);
  fig.workCpuUs.push_back((workThreadCpuUs() - work0) / kBurst);
  Clock::time_point last = start;
  for (int i = 0; i < kBurst; ++i) last = std::max(last, listener.at(kind, idOf(i)));
  fig.timeUs.push_back(std::chrono::duration<double, std::micro>(last - start).count() / kBurst);
  return true;
}

// One client in a room of size scripted members.
struct SizedRoom {
  int size = 0;
  std::string roomId;
  std::vector<int> nodes;  // the scripted members
  qorin::zmt::IRoom* room = nullptr;
  IMUserManager* users = nullptr;
  ArrivalListener listener;
  SizeFigures fig;

  bool open(zmtserver::RoomServer& server) {
    roomId = "bench-members-" + std::to_string(size);
    for (int i = 0; i < size; ++i) nodes.push_back(server.addScriptedMember(roomId, scripted("m" + std::to_string(i))));
    room = qorin::zmt::IRoom::obtain(roomId, "bench-user");
    if (!room) return false;
    users = IMUserManager::getUserManager(room);
    users->setListener(&listener);
    return room->join(User("bench-user", "Bench"), "", &onJoined) == 0 &&
           pumpUntil([&] { return joinResultOf(roomId) >= 0; }) && joinResultOf(roomId) == 0 &&
           pumpUntil([&] { return users->getParticipantsCount() == static_cast<uint32_t>(size); });
  }
  void close() {
    if (!room) return;
    users->setListener(nullptr);
    room->release();
    room = nullptr;
  }

  // Newcomers join, existing members change their data, the newcomers leave.
  bool round(zmtserver::RoomServer& server, int round) {
    const std::string tag = "r" + std::to_string(round) + "-";
    auto newcomer = [&](int i) { return tag + std::to_string(i); };
    std::vector<int> transient(kBurst);
    return burst(
               listener, "join", [&](int i) { transient[i] = server.addScriptedMember(roomId, scripted(newcomer(i))); },
               newcomer, fig.join) &&
           burst(
               listener, "data",
               [&](int i) { server.updateScriptedUserData(roomId, nodes[i], tag + "data" + std::to_string(i)); },
               [&](int i) { return "m" + std::to_string(i); }, fig.update) &&
           burst(
               listener, "leave", [&](int i) { server.removeScriptedMember(roomId, transient[i], true); }, newcomer,
               fig.leave);
  }
};

int runMembers(int, char**) {
  Deployment deployment;
  if (!deployment.ok()) {
    std::printf("members: the engine did not start\n");
    return 1;
  }
  std::map<int, SizedRoom> rooms;
  for (int size : kSizes) {
    SizedRoom& r = rooms[size];
    r.size = size;
    if (!r.open(deployment.server())) {
      std::printf("members: the join of a room of %d failed (%d)\n", size, joinResultOf(r.roomId));
      return 1;
    }
  }
  // The sizes take turns, so that a change of the machine's load falls on all of them.
  bool ok = true;
  for (int round = 0; round < kRounds && ok; ++round)
    for (int size : kSizes) ok = ok && rooms[size].round(deployment.server(), round);
  for (auto& entry : rooms) entry.second.close();
  if (!ok) return 1;

  std::printf("members: %d bursts of %d events per kind and size; per event: time from the server's first send\n"
              "to the last listener call of a burst, CPU of the work thread and of the process (medians of the\n"
              "bursts; p95 of the time)\n",
              kRounds, kBurst);
  std::printf("%6s %-7s %12s %12s %16s %19s\n", "size", "event", "median us/ev", "p95 us/ev", "work cpu us/ev",
              "process cpu us/ev");
  for (int size : kSizes) {
    SizeFigures& fig = rooms[size].fig;
    for (auto row : {std::make_pair("join", &fig.join), std::make_pair("update", &fig.update),
                     std::make_pair("leave", &fig.leave)}) {
      std::printf("%6d %-7s %12.1f %12.1f %16.1f %19.1f\n", size, row.first, quantile(row.second->timeUs, 0.5),
                  quantile(row.second->timeUs, 0.95), row.second->workCpuPerEvent(), row.second->cpuPerEvent());
    }
  }
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
  for (auto kind : {std::make_pair("join", &SizeFigures::join), std::make_pair("update", &SizeFigures::update),
                    std::make_pair("leave", &SizeFigures::leave)}) {
    const Figures& big = rooms[200].fig.*kind.second;
    const Figures& small = rooms[50].fig.*kind.second;
    const double time = ratio(quantile(big.timeUs, 0.5), quantile(small.timeUs, 0.5));
    const double work = ratio(big.workCpuPerEvent(), small.workCpuPerEvent());
    std::printf("members: ratio 200/50 %-6s time %.2f, work cpu %.2f, process cpu %.2f (goal: within %.1f: %s)\n",
                kind.first, time, work, ratio(big.cpuPerEvent(), small.cpuPerEvent()), kGoalRatio,
                time <= kGoalRatio && work <= kGoalRatio ? "met" : "missed");
  }
  return 0;
}

Registration registration("members", runMembers);

}  // namespace
}  // namespace roombench
