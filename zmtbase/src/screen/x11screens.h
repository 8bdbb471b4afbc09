#pragma once
// Screens and windows of the X display named by DISPLAY, and their capture:
// XShm (XGetImage when shared memory fails) at 10 frames per second, at most
// 1920x1080, BGRA to I420 on libswscale; the annotation drawings bound to
// the screen or window are painted into each picture. Our own X error handler replaces
// Xlib's, which would end the process: a window that closes ends only the
// source capturing it, and a lost display ends its sources. Look-ups use the
// connection the process keeps to the server; a capture opens its own beside
// it (screen/x11display.h).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/frameconvert.h"
#include "capture/mediapipe.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"

namespace rtcimp {

using qorin::zmt::CameraCapability;

struct X11Item {
  bool isScreen = true;
  int screen = 0;          // screens
  unsigned long xid = 0;   // windows
  std::string name;
  // "scr<n>" or "win<xid>"
  std::string ownId() const;
};

// Every screen, then every mapped, titled top-level window; empty without a display.
std::vector<X11Item> ListX11Items();
// Parses "scr<n>" / "win<xid>" (the own-id part of a device id); false otherwise.
bool ParseX11OwnId(const std::string& ownId, bool* isScreen, unsigned long* number);

// Made with std::make_shared (it keeps itself alive while it reports its end).
class X11CaptureSource : public rtcbase::VideoSource, public std::enable_shared_from_this<X11CaptureSource> {
 public:
  explicit X11CaptureSource(const std::string& ownId);
  ~X11CaptureSource() override;

  std::string name() const override { return ownId_; }
  CameraCapability RunningCapability() const override;
  // Windows painted black in the pictures (window ids).
  void SetExcludedWindows(const std::vector<unsigned long>& windows);
  // Pictures per second from the next start on (1..60; 10 until set).
  void SetFrameRate(int fps);
  uint64_t framesCaptured() const { return frames_.load(); }
  bool usesShm() const { return shm_.load(); }
  // For tests: runs on the capture's thread right before each grab of an
  // image (a test takes the display away there); null: none.
  static void SetGrabHookForTests(std::function<void()> hook);

 protected:
  // 1011 without a display or when the screen or window is not there.
  int OnStart(const CameraCapability& capability) override;
  void OnStop() override;

 private:
  struct Grabber;
  void tick(int64_t dueNs);
  // The capture ends (the source is gone, or its display): told once, no more ticks.
  void end(const char* why);

  const std::string ownId_;
  bool isScreen_ = true;
  unsigned long number_ = 0;
  std::unique_ptr<rtcbase::RtThread> thread_;
  rtcbase::PeriodicTask task_;
  std::unique_ptr<Grabber> grabber_;
  // Set by the tick that finds the screen or window gone; ender_ tells the end.
  std::atomic<bool> ending_{false};
  rtcbase::RtAsyncInvoker ender_;
  std::mutex excluded_mu_;
  std::vector<unsigned long> excluded_;
  std::atomic<uint64_t> frames_{0};
  std::atomic<bool> shm_{false};
  std::atomic<int> fps_{10};
  std::atomic<int> outWidth_{0};
  std::atomic<int> outHeight_{0};
  rtcbase::I420BufferPool pool_;
};

}  // namespace rtcimp
