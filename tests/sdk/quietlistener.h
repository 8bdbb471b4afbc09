/*
 * Lets one object serve as the listener for engine init, the room and its video module, so a
 * derived program gathers their results in one place. The calls arrive while the main thread pumps
 * ProcessMessages, and an override typically stores a result that the pumping loop tests.
 */
#pragma once
// The engine's, a room's and the video module's listener with every call
// doing nothing: a test program overrides the calls it follows.
#include <cstdint>
#include <string>
#include <vector>

#include "imvideo.h"
#include "iroom.h"
#include "izmtengine.h"

// Audio calls need a separate object: IMAudio::IListener also has onSubscribeResult(int, const
// std::string&), so with both bases a single override would receive video and audio answers alike.
class QuietListener : public qorin::zmt::IZMTEngine::IListener,
                      public qorin::zmt::IRoom::IListener,
                      public qorin::zmt::IMVideo::IListener {
 public:
  using RoomInfo = qorin::zmt::RoomInfo;
  using RoomStatus = qorin::zmt::RoomStatus;
  using ConnectionStatus = qorin::zmt::ConnectionStatus;
  using DeviceStatus = qorin::zmt::DeviceStatus;
  using Camera = qorin::zmt::Camera;

  // A program that waits for a result must override its call: with the empty body a field starting
  // at -1 stays there and the wait runs to its deadline.
  void onInitResult(int) override {}
  void onUninitResult(int) override {}
  void onRoomInfo(unsigned int, int, const RoomInfo&) override {}
  void onRoomInfos(unsigned int, int, const std::vector<RoomInfo>&) override {}
  void onScheduleRoom(unsigned int, int, const std::string&) override {}
  void onCancelRoom(unsigned int, int, const std::string&) override {}
  void onGetUsersCount(unsigned int, int, unsigned int, const std::string&) override {}
  void onJoinResult(int) override {}
  void onLeaveIndication(int, const std::string&) override {}
  void onPublicData(const char*, uint32_t, const std::string&) override {}
  void onPrivateData(const char*, uint32_t, const std::string&) override {}
  void onAppDataNotify(const std::string&, const std::string&) override {}
  void onRoomStatusNotify(RoomStatus) override {}
  void onConnectionStatus(ConnectionStatus) override {}
  void onCameraStatusNotify(DeviceStatus, const std::string&) override {}
  void onCameraDataNotify(int, const std::string&, const std::string&) override {}
  void onPublishCameraNotify(const Camera&) override {}
  void onUnpublishCameraNotify(const Camera&) override {}
  // Answers video subscriptions only, as the video module is the base declaring it here.
  void onSubscribeResult(int, const std::string&) override {}
  void onUnsubscribeResult(int, const std::string&) override {}
  void onPublishLocalResult(int, const std::string&) override {}
  void onUnpublishLocalResult(int, const std::string&) override {}
};
