#pragma once
// A render attached to a video source: each frame goes to its RenderFrame
// (after SetSize when the size changes). When the render dies, onGone runs
// (on the dying render's thread) and must detach this sink from its source.
//
// Every frame call passes the sink's CallGate (capture/lifetime.h): detach
// and the render's death close it, and each waits there for a frame call
// under way on another thread, so the render is whole for the length of any
// call it gets.
#include <functional>
#include <mutex>

#include "capture/lifetime.h"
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
  // Lets go of the render (its owner's teardown): no frame begins
  // afterwards, onGone never runs, and a frame under way on another thread
  // is waited for (not inside a render call, where no SDK thread is waited
  // for; see zmtbase/threadwait.h) before the sink leaves the render's
  // listeners. The sink, whenever it goes, touches the render no more.
  void detach();
  // The first half of detach: no frame begins afterwards, and one under way
  // on another thread is waited for; the sink still listens to the render.
  // An owner letting go of several renders shuts them all first, so that no
  // frame call (which may change a render's listeners) runs while it takes
  // the sinks off.
  void shut();

 private:
  qorin::zmt::IVideoRender* const render_;
  std::function<void(RenderSink*)> onGone_;
  CallGate frames_;
  // Orders the render's death with detach: a render dying meanwhile waits
  // until detach has taken this sink off its listeners.
  mutable std::mutex mu_;
  bool gone_ = false;      // guarded by mu_
  bool detached_ = false;  // guarded by mu_
  bool listening_;         // on the render's listeners; guarded by mu_
  rtcimp::RenderedSize told_;
};

}  // namespace rtcbase
