#pragma once
// The video and video-device families of the C interface.
#include <vector>

#include "apiimp/capiframe.h"
#include "icameradevice.h"
#include "imvideo.h"
#include "zmtcapi.h"

namespace rtcimp {

using qorin::zmt::ICameraDevice;
using qorin::zmt::IMVideo;

// Reports a room's video listener calls to its C table, and keeps the three
// camera lists the count functions take (under CApiLock): the published and
// subscribed ones here, the local ones for the video-device family. Calls
// arrive on the main thread.
class VideoListener : public IMVideo::IListener, public ModuleAdapter<IMVideo, ZMTVideo, ZMTVideoCallbacks> {
 public:
  using ModuleAdapter::ModuleAdapter;

  void onCameraStatusNotify(qorin::zmt::DeviceStatus status, const std::string& deviceId) override;
  void onCameraDataNotify(int level, const std::string& description, const std::string& deviceId) override;
  void onPublishCameraNotify(const qorin::zmt::Camera& camera) override;
  void onUnpublishCameraNotify(const qorin::zmt::Camera& camera) override;
  void onSubscribeResult(int result, const std::string& deviceId) override;
  void onUnsubscribeResult(int result, const std::string& deviceId) override;
  void onPublishLocalResult(int result, const std::string& deviceId) override;
  void onUnpublishLocalResult(int result, const std::string& deviceId) override;

  std::vector<qorin::zmt::Camera> published;   // under CApiLock
  std::vector<qorin::zmt::Camera> subscribed;  // under CApiLock
  std::vector<qorin::zmt::Camera> local;       // under CApiLock

 private:
  void reportCamera(void (*ZMTVideoCallbacks::*entry)(ZMTVideo*, const ZMTCamera*), const qorin::zmt::Camera& camera);
  void reportResult(void (*ZMTVideoCallbacks::*entry)(ZMTVideo*, int, const char*), int result,
                    const std::string& deviceId);
};

// Reports a room's camera plug events to its C table, and remembers the
// video module the registry was reached from (whose adapter keeps the local
// list). Calls arrive on the main thread.
class VideoDeviceListener : public ICameraDevice::IListener,
                            public ModuleAdapter<ICameraDevice, ZMTCameraDevice, ZMTVideoDeviceCallbacks> {
 public:
  using ModuleAdapter::ModuleAdapter;

  void onCameraPlugin(const qorin::zmt::Camera& camera) override;
  void onCameraPlugout(const qorin::zmt::Camera& camera) override;

  IMVideo* video = nullptr;  // under CApiLock

 private:
  void report(void (*ZMTVideoDeviceCallbacks::*entry)(ZMTCameraDevice*, const ZMTCamera*),
              const qorin::zmt::Camera& camera);
};

}  // namespace rtcimp
