#pragma once
// A render that keeps what it was shown: the pictures' count and size, its
// SetSize calls, the frame numbers the virtual cameras draw into their
// pictures and the colour of the top-left block (the camera's own colour);
// on demand a copy of the last picture, for the colour anywhere in it.
// Thread-safe. Like the base layer's renders it tells its DestroyNotify
// listeners first when it dies, then waits for a picture being handed to it.
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ivideorender.h"
#include "mediatest.h"
#include "zmtbase/testpattern.h"

namespace videotest {

class FrameStats : public qorin::zmt::IVideoRender {
 public:
  struct Snapshot {
    int frames = 0;
    int width = 0;
    int height = 0;
    int setSizes = 0;
    // SetSize came before the first picture.
    bool sizedFirst = false;
    int firstNumber = -1;
    int lastNumber = -1;
    mediatest::Rgb corner;
    // Pictures seen before RenderFrame was told their size.
    int unsized = 0;
  };

  ~FrameStats() override {
    std::vector<DestroyNotify::IListener*> listeners;
    {
      std::lock_guard<std::mutex> g(notifyMu_);
      listeners.swap(listeners_);
    }
    for (DestroyNotify::IListener* l : listeners) l->onDestroy(this);
    std::unique_lock<std::mutex> lk(mu_);
    closing_ = true;
    const std::thread::id self = std::this_thread::get_id();
    cv_.wait(lk, [&] { return inFlight_ == 0 || inFlightThread_ == self; });
  }

  int AddDestroyNotify(DestroyNotify::IListener* listener) override {
    std::lock_guard<std::mutex> g(notifyMu_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
      listeners_.push_back(listener);
    return 0;
  }
  int RemoveDestroyNotify(DestroyNotify::IListener* listener) override {
    std::lock_guard<std::mutex> g(notifyMu_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
    return 0;
  }

  int SetSize(int width, int height) override {
    std::lock_guard<std::mutex> g(mu_);
    ++s_.setSizes;
    if (s_.frames == 0) s_.sizedFirst = true;
    sizedW_ = width;
    sizedH_ = height;
    return 0;
  }

  void RenderFrame(const qorin::zmt::IVideoFrame* frame) override {
    if (!frame) return;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (closing_) return;
      ++inFlight_;
      inFlightThread_ = std::this_thread::get_id();
    }
    const int w = static_cast<int>(frame->GetWidth()), h = static_cast<int>(frame->GetHeight());
    const int number = rtcbase::ReadTestPatternNumber(*frame);
    const mediatest::Rgb corner = mediatest::PixelAt(*frame, w / 8, h / 8);
    std::unique_ptr<qorin::zmt::IVideoFrame> copy(keepLast ? frame->Copy() : nullptr);
    {
      std::lock_guard<std::mutex> g(mu_);
      if (copy) last_ = std::move(copy);
      if (w != sizedW_ || h != sizedH_) ++s_.unsized;
      ++s_.frames;
      s_.width = w;
      s_.height = h;
      if (s_.firstNumber < 0) s_.firstNumber = number;
      s_.lastNumber = number;
      s_.corner = corner;
    }
    if (onFrame) onFrame();
    // The last touch of the object: the destructor may go on once it sees
    // the count drop, so the notice is given under the lock.
    std::lock_guard<std::mutex> g(mu_);
    --inFlight_;
    cv_.notify_all();
  }

  Snapshot snapshot() const {
    std::lock_guard<std::mutex> g(mu_);
    return s_;
  }
  int frames() const { return snapshot().frames; }
  // The colour at (x, y) of the last picture (keepLast); false when none
  // was kept or the point lies outside it.
  bool pixel(int x, int y, mediatest::Rgb* colour) const {
    std::lock_guard<std::mutex> g(mu_);
    if (!last_ || x < 0 || y < 0 || x >= static_cast<int>(last_->GetWidth()) ||
        y >= static_cast<int>(last_->GetHeight()))
      return false;
    *colour = mediatest::PixelAt(*last_, x, y);
    return true;
  }
  void reset() {
    std::lock_guard<std::mutex> g(mu_);
    const int w = sizedW_, h = sizedH_;
    s_ = Snapshot();
    sizedW_ = w;
    sizedH_ = h;
  }

  // Runs after each picture, on the delivering thread (set before attaching).
  std::function<void()> onFrame;
  // Keeps a copy of the last picture for pixel() (set before attaching).
  bool keepLast = false;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Snapshot s_;
  std::unique_ptr<qorin::zmt::IVideoFrame> last_;
  int sizedW_ = 0;
  int sizedH_ = 0;
  bool closing_ = false;
  int inFlight_ = 0;
  std::thread::id inFlightThread_;
  std::mutex notifyMu_;
  std::vector<DestroyNotify::IListener*> listeners_;
};

}  // namespace videotest
