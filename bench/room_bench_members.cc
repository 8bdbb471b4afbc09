// Member events in rooms of 50, 100 and 200 scripted members around one real
// client: bursts of joins, user-data updates and leaves sent by the room
// server, timed from the server's send to the participant-list listener call
// on the client's signal thread. CPU per event: the engine's work thread
// (where the client handles the packets) and the whole process (client and
// server). Prints the figures per size and the ratios 200/50.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "imusermanager.h"
#include "roomharness.h"

namespace {

using Clock = std::chrono::steady_clock;
using qorin::zmt::IMUserManager;
using qorin::zmt::User;
using qorin::zmt::UserStatus;

constexpr int kBurst = 50;  // events of one kind per burst (at most the smallest room)
constexpr int kRounds = 20;  // bursts of each kind per size

double cpuUs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

double processCpuUs() { return cpuUs(CLOCK_PROCESS_CPUTIME_ID); }

// CPU time of the engine's work thread, where received packets are handled.
double workThreadCpuUs() {
  double us = 0;
  rtcbase::RtThread::sdkThread()->Send([&us] {
    us = cpuUs(CLOCK_THREAD_CPUTIME_ID);
    return 0;
  });
  return us;
}

// Arrival time of each listener call, by kind and user id.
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

struct Figures {
  std::vector<double> latencyUs;  // one per event
  double cpuUs = 0;               // the process's, in all
  double workCpuUs = 0;           // the work thread's, in all
  int events = 0;

  double median() {
    if (latencyUs.empty()) return 0;
    std::sort(latencyUs.begin(), latencyUs.end());
    return latencyUs[latencyUs.size() / 2];
  }
  double p95() {
    if (latencyUs.empty()) return 0;
    std::sort(latencyUs.begin(), latencyUs.end());
    return latencyUs[std::min(latencyUs.size() - 1, latencyUs.size() * 95 / 100)];
  }
  double cpuPerEvent() const { return events ? cpuUs / events : 0; }
  double workCpuPerEvent() const { return events ? workCpuUs / events : 0; }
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

// Sends one burst with send(i) for i in [0, kBurst), waits for every arrival
// of kind and adds the figures.
template <class Send, class Id>
bool burst(ArrivalListener& listener, const char* kind, Send send, Id idOf, Figures& fig) {
  listener.clear();
  std::vector<Clock::time_point> sent(kBurst);
  const double work0 = workThreadCpuUs();
  const double cpu0 = processCpuUs();
  for (int i = 0; i < kBurst; ++i) {
    sent[i] = Clock::now();
    send(i);
  }
  if (!zmttest::waitUntil([&] { return listener.count(kind) >= static_cast<size_t>(kBurst); }, 20000)) {
    std::fprintf(stderr, "room_bench: %s burst incomplete (%zu of %d)\n", kind, listener.count(kind), kBurst);
    return false;
  }
  fig.cpuUs += processCpuUs() - cpu0;
  fig.workCpuUs += workThreadCpuUs() - work0;
  fig.events += kBurst;
  for (int i = 0; i < kBurst; ++i)
    fig.latencyUs.push_back(std::chrono::duration<double, std::micro>(listener.at(kind, idOf(i)) - sent[i]).count());
  return true;
}

struct SizeFigures {
  Figures join, update, leave;
};

bool runSize(int size, SizeFigures& out) {
  zmttest::RoomHarness h;
  const std::string roomId = "bench-" + std::to_string(size);
  std::vector<int> nodes;
  for (int i = 0; i < size; ++i) nodes.push_back(h.server.addScriptedMember(roomId, scripted("m" + std::to_string(i))));
  auto& client = h.addClient(roomId, "bench-user", "Bench");
  IMUserManager* users = IMUserManager::getUserManager(client.room);
  ArrivalListener listener;
  users->setListener(&listener);
  if (h.join(client) != 0 || !zmttest::waitUntil([&] { return users->getParticipantsCount() == static_cast<uint32_t>(size); })) {
    std::fprintf(stderr, "room_bench: join of a room of %d failed\n", size);
    return false;
  }
  bool ok = true;
  for (int round = 0; round < kRounds && ok; ++round) {
    const std::string tag = "r" + std::to_string(round) + "-";
    std::vector<int> transient(kBurst);
    // Joins of members beyond the room's size, then updates of existing members, then the newcomers leave.
    ok = ok && burst(
                   listener, "join",
                   [&](int i) { transient[i] = h.server.addScriptedMember(roomId, scripted(tag + std::to_string(i))); },
                   [&](int i) { return tag + std::to_string(i); }, out.join);
    ok = ok && burst(
                   listener, "data",
                   [&](int i) {
                     h.server.updateScriptedUserData(roomId, nodes[i % size], tag + "data" + std::to_string(i));
                   },
                   [&](int i) { return "m" + std::to_string(i % size); }, out.update);
    ok = ok && burst(
                   listener, "leave", [&](int i) { h.server.removeScriptedMember(roomId, transient[i], true); },
                   [&](int i) { return tag + std::to_string(i); }, out.leave);
  }
  users->setListener(nullptr);
  h.release(client);
  return ok;
}

}  // namespace

// The member-event figures of room_bench. 0 when every burst completed.
int runMemberEventBench() {
  const int sizes[] = {50, 100, 200};
  std::map<int, SizeFigures> all;
  std::printf("member events: bursts of %d, %d rounds per kind; time from the server's send to the listener call\n",
              kBurst, kRounds);
  std::printf("%6s %-7s %11s %11s %15s %18s\n", "size", "event", "median us", "p95 us", "work cpu us/ev",
              "process cpu us/ev");
  for (int size : sizes) {
    SizeFigures fig;
    if (!runSize(size, fig)) return 1;
    for (auto& row : {std::make_pair("join", &fig.join), std::make_pair("update", &fig.update),
                      std::make_pair("leave", &fig.leave)}) {
      std::printf("%6d %-7s %11.1f %11.1f %15.1f %18.1f\n", size, row.first, row.second->median(), row.second->p95(),
                  row.second->workCpuPerEvent(), row.second->cpuPerEvent());
    }
    all[size] = fig;
  }
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
  for (auto& kind : {std::make_pair("join", &SizeFigures::join), std::make_pair("update", &SizeFigures::update),
                     std::make_pair("leave", &SizeFigures::leave)}) {
    Figures& big = all[200].*kind.second;
    Figures& small = all[50].*kind.second;
    std::printf("ratio 200/50 %-7s time %.2f, work cpu %.2f, process cpu %.2f (goal: within 1.3)\n", kind.first,
                ratio(big.median(), small.median()), ratio(big.workCpuPerEvent(), small.workCpuPerEvent()),
                ratio(big.cpuPerEvent(), small.cpuPerEvent()));
  }
  return 0;
}
