#pragma once
// A player of one live RTMP stream: librtmp reads it from the server,
// libavcodec decodes the H.264 pictures, and each picture's frame number
// (the test pattern's strip) is handed to a callback at the moment it is
// decoded, on the player's thread.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace zmtbench {

class RtmpStampPlayer {
 public:
  // frameNumber: the strip's number, -1 when the picture carries none.
  using OnPicture = std::function<void(int frameNumber)>;

  RtmpStampPlayer() = default;
  ~RtmpStampPlayer();
  RtmpStampPlayer(const RtmpStampPlayer&) = delete;
  RtmpStampPlayer& operator=(const RtmpStampPlayer&) = delete;

  // Connects and starts playing url; false when the connection fails.
  bool start(const std::string& url, OnPicture onPicture);
  void stop();
  long pictures() const { return pictures_.load(); }

 private:
  void run();

  OnPicture onPicture_;
  void* rtmp_ = nullptr;  // RTMP*
  std::atomic<bool> stop_{false};
  std::atomic<long> pictures_{0};
  std::thread thread_;
  std::string url_;
};

}  // namespace zmtbench
