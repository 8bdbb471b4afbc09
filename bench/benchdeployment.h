#pragma once
// What the benchmarks that drive the public SDK share: the main thread's
// pump while they wait, and the local deployment in this process (the room
// server, the conference service holding one key pair of this process, and
// the engine started on it).
#include <chrono>
#include <functional>
#include <string>

#include "confservice/confservice.h"
#include "initlistener.h"
#include "izmtengine.h"
#include "roomserver/roomserver.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/zmtbase.h"

namespace benchdeploy {

// Runs the main thread's posted work until pred holds (true) or timeoutMs
// has passed (pred's last answer), stepMs at a time.
inline bool pumpUntil(const std::function<bool()>& pred, int timeoutMs = 10000, int stepMs = 1) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    rtcbase::RtThread::mainThread()->ProcessMessages(stepMs);
  }
  return true;
}

// Starts the base library, the room server on a port of its own, the
// service and the engine; ok() says whether all did. Ends them in the
// opposite order.
class Deployment {
 public:
  static constexpr const char* kAccessKey = "benchaccesskey0123456789";
  static constexpr const char* kSecretKey = "benchsecretkey0123456789";

  Deployment() {
    rtcbase::InitZmtBase();
    port_ = server_.start();
    zmtserver::ConfService::ServerInfo info;
    info.roomServerUri = "127.0.0.1:" + std::to_string(port_);
    service_.setServerInfo(info);
    service_.addKey(kAccessKey, kSecretKey);
    engine_ = qorin::zmt::IZMTEngine::Instance();
    ok_ = port_ != 0 && engine_->init(&init_, service_.url(), kAccessKey, kSecretKey) == 0 &&
          pumpUntil([&] { return init_.result() >= 0; }, 15000) && init_.result() == 0;
  }
  ~Deployment() {
    engine_->release();
    server_.stop();
    rtcbase::UninitZmtBase();
  }
  Deployment(const Deployment&) = delete;
  Deployment& operator=(const Deployment&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }
  qorin::zmt::IZMTEngine* engine() const { return engine_; }
  zmtserver::RoomServer& server() { return server_; }
  zmtserver::ConfService& service() { return service_; }

 private:
  zmtserver::ConfService service_;
  zmtserver::RoomServer server_;
  zmttest::InitListener init_;
  qorin::zmt::IZMTEngine* engine_ = nullptr;
  int port_ = 0;
  bool ok_ = false;
};

}  // namespace benchdeploy
