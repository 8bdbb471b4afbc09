// join: wall time from IRoom::obtain to onJoinResult(0) on loopback, for
// fresh rooms of one user each; no timer is waited for.
#include <cstdio>
#include <string>
#include <vector>

#include "iroom.h"
#include "room_bench.h"

namespace roombench {
namespace {

constexpr int kJoins = 200;
constexpr double kGoalMedianMs = 5.0;

struct JoinListener : qorin::zmt::IRoom::IListener {
  void onJoinResult(int r) override { result = r; }
  void onLeaveIndication(int, const std::string&) override {}
  void onPublicData(const char*, uint32_t, const std::string&) override {}
  void onPrivateData(const char*, uint32_t, const std::string&) override {}
  void onAppDataNotify(const std::string&, const std::string&) override {}
  void onRoomStatusNotify(qorin::zmt::RoomStatus) override {}
  void onConnectionStatus(qorin::zmt::ConnectionStatus) override {}
  // -1 stands for no answer yet; the wait in runJoin ends at any value from 0 up.
  int result = -1;
};

int runJoin(int, char**) {
  Deployment deployment;
  if (!deployment.ok()) {
    std::printf("join: the engine did not start\n");
    return 1;
  }
  std::vector<double> samples;
  // 210 rounds run and the first 10 are not recorded, which leaves exactly kJoins samples.
  for (int i = 0; i < kJoins + 10; ++i) {
    // Declared before the room is obtained, so it outlives the room's use of it: every path that
    // set it releases the room before this goes out of scope.
    JoinListener listener;
    const auto start = Clock::now();
    qorin::zmt::IRoom* room = qorin::zmt::IRoom::obtain("bench-join", "user" + std::to_string(i));
    if (!room) return 1;
    room->setListener(&listener);
    if (room->join(qorin::zmt::User("user" + std::to_string(i), "User"), "", nullptr) != 0 ||
        !pumpUntil([&] { return listener.result >= 0; }) || listener.result != 0) {
      std::printf("join %d failed: %d\n", i, listener.result);
      room->release();
      return 1;
    }
    // Taken before release(), so leaving the room is not part of the figure.
    const double ms = msSince(start);
    room->release();
    if (i >= 10) samples.push_back(ms);  // the first ones warm up
  }
  const double median = quantile(samples, 0.5);
  std::printf("join: %d joins, median %.2f ms, p95 %.2f ms, max %.2f ms (goal: median <= %.1f ms: %s)\n", kJoins,
              median, quantile(samples, 0.95), quantile(samples, 1.0), kGoalMedianMs,
              median <= kGoalMedianMs ? "met" : "missed");
  return 0;
}

// Constructed before main runs, which is how the part gets into the list that main sorts and
// searches.
Registration registration("join", runJoin);

}  // namespace
}  // namespace roombench
