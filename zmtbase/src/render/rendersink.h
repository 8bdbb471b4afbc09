#pragma once
// A render attached to a video source: each frame goes to its RenderFrame
// (after SetSize when the size changes). When the render dies, onGone runs
// (on the dying render's thread) and must detach this sink from its source.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "capture/mediapipe.h"
#include "destroynotify.h"
#include "ivideorender.h"
#include "zmtbase/apprendercall.h"

namespace rtcbase {

class RenderSink : public VideoSink, public qorin::zmt::DestroyNotify::IListener {
 public:
  RenderSink(qorin::zmt::IVideoRender* render, std::function<void(RenderSink*)> onGone);
  ~RenderSink() override;
  RenderSink(const RenderSink&) = delete;
  RenderSink& operator=(const RenderSink&) = delete;

  void OnFrame(const VideoFramePtr& frame) override;
  // The render is dying: no frame begins afterwards, and one under way on
  // another thread is waited for (the render is still whole meanwhile).
  void onDestroy(qorin::zmt::DestroyNotify* object) override;
  qorin::zmt::IVideoRender* render() const { return render_; }
  bool gone() const;
  // Lets go of the render now (its owner's teardown, which does not wait for
  // a frame under way): no frame begins afterwards, onGone never runs, and
  // the sink, whenever it goes, touches the render no more.
  void detach();

 private:
  qorin::zmt::IVideoRender* const render_;
  std::function<void(RenderSink*)> onGone_;
  mutable std::mutex mu_;
  std::condition_variable delivered_;
  std::thread::id delivering_;  // the thread inside a frame's delivery, if any
  bool gone_ = false;
  bool detached_ = false;
  rtcimp::RenderedSize told_;
};

}  // namespace rtcbase
