#pragma once
// An engine listener that only keeps the result of the init.
#include <atomic>
#include <string>
#include <vector>

#include "izmtengine.h"

namespace zmttest {

class InitListener : public qorin::zmt::IZMTEngine::IListener {
 public:
  void onInitResult(int result) override { result_ = result; }
  void onUninitResult(int) override {}
  void onRoomInfo(unsigned int, int, const qorin::zmt::RoomInfo&) override {}
  void onRoomInfos(unsigned int, int, const std::vector<qorin::zmt::RoomInfo>&) override {}
  void onScheduleRoom(unsigned int, int, const std::string&) override {}
  void onCancelRoom(unsigned int, int, const std::string&) override {}
  void onGetUsersCount(unsigned int, int, unsigned int, const std::string&) override {}

  // -1 until onInitResult came.
  int result() const { return result_.load(); }

 private:
  std::atomic<int> result_{-1};
};

}  // namespace zmttest
