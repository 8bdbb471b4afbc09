#pragma once
// An engine listener that keeps the result of the init and the answers of
// getUsersCount.
#include <atomic>
#include <string>
#include <vector>

#include "izmtengine.h"
#include "recorder.h"

namespace zmttest {

// One answer of IZMTEngine::getUsersCount.
struct UsersCountAnswer {
  unsigned int callId = 0;
  int result = -1;
  unsigned int count = 0;
  std::string roomId;
};

class InitListener : public qorin::zmt::IZMTEngine::IListener {
 public:
  void onInitResult(int result) override { result_ = result; }
  void onUninitResult(int) override {}
  void onRoomInfo(unsigned int, int, const qorin::zmt::RoomInfo&) override {}
  void onRoomInfos(unsigned int, int, const std::vector<qorin::zmt::RoomInfo>&) override {}
  void onScheduleRoom(unsigned int, int, const std::string&) override {}
  void onCancelRoom(unsigned int, int, const std::string&) override {}
  void onGetUsersCount(unsigned int callId, int result, unsigned int count, const std::string& roomId) override {
    usersCounts.add(UsersCountAnswer{callId, result, count, roomId});
  }

  // -1 until onInitResult came.
  int result() const { return result_.load(); }
  // The answers of getUsersCount, in order.
  Recorder<UsersCountAnswer> usersCounts;

 private:
  std::atomic<int> result_{-1};
};

}  // namespace zmttest
