#pragma once
// The screen family of the C interface.
#include <string>
#include <vector>

#include "apiimp/capiframe.h"
#include "imscreen.h"
#include "zmtcapi.h"

namespace rtcimp {

using qorin::zmt::IMScreen;

// Reports a room's screen listener calls to its C table, and keeps the three
// window lists the count functions take (under CApiLock). Calls arrive on
// the main thread.
class ScreenListener : public IMScreen::IListener, public ModuleAdapter<IMScreen, ZMTScreen, ZMTScreenCallbacks> {
 public:
  using ModuleAdapter::ModuleAdapter;

  void onScreenStatusNotify(qorin::zmt::DeviceStatus status, const std::string& fromId) override;
  void onScreenDataNotify(int level, const std::string& description, const std::string& deviceId) override;
  void onPublishScreenNotify(const qorin::zmt::ScreenWindow& screen) override;
  void onUnpublishScreenNotify(const qorin::zmt::ScreenWindow& screen) override;
  void onSubscribeResult(int result, const std::string& fromId) override;
  void onUnsubscribeResult(int result, const std::string& fromId) override;
  void onPublishScreenResult(int result, const std::string& fromId) override;
  void onUnpublishScreenResult(int result, const std::string& fromId) override;

  std::vector<qorin::zmt::ScreenWindow> published;   // under CApiLock
  std::vector<qorin::zmt::ScreenWindow> subscribed;  // under CApiLock
  std::vector<qorin::zmt::ScreenWindow> windows;     // under CApiLock

 private:
  void reportWindow(void (*ZMTScreenCallbacks::*entry)(ZMTScreen*, const ZMTScreenWindow*),
                    const qorin::zmt::ScreenWindow& window);
  void reportResult(void (*ZMTScreenCallbacks::*entry)(ZMTScreen*, int, const char*), int result,
                    const std::string& id);
};

}  // namespace rtcimp
