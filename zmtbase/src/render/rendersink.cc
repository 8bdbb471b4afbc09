#include "render/rendersink.h"

#include "zmtbase/apprendercall.h"

namespace rtcbase {

RenderSink::RenderSink(qorin::zmt::IVideoRender* render, std::function<void(RenderSink*)> onGone)
    : render_(render), onGone_(std::move(onGone)) {
  if (render_) render_->AddDestroyNotify(this);
}

RenderSink::~RenderSink() { detach(); }

void RenderSink::detach() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (gone_ || detached_) return;
    detached_ = true;
  }
  if (render_) render_->RemoveDestroyNotify(this);
}

bool RenderSink::gone() const {
  std::lock_guard<std::mutex> g(mu_);
  return gone_;
}

void RenderSink::OnFrame(const VideoFramePtr& frame) {
  if (!frame || !render_) return;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (gone_ || detached_) return;
    delivering_ = std::this_thread::get_id();
  }
  // Only the delivering thread of this sink's source gets here, one frame at
  // a time. The render is the application's (or hands on to one).
  rtcimp::RenderToApp(render_, frame.get(), &told_);
  {
    std::lock_guard<std::mutex> g(mu_);
    delivering_ = std::thread::id();
  }
  delivered_.notify_all();
}

void RenderSink::onDestroy(qorin::zmt::DestroyNotify*) {
  {
    std::unique_lock<std::mutex> lk(mu_);
    if (detached_) return;
    gone_ = true;
    // A render that dies inside its own frame call is not waited for.
    const std::thread::id self = std::this_thread::get_id();
    if (MayWaitForOtherThread("RenderSink: a picture handed to a dying render", WaitFor::kCallUnderWay))
      delivered_.wait(lk, [&] { return delivering_ == std::thread::id() || delivering_ == self; });
  }
  if (onGone_) onGone_(this);
}

}  // namespace rtcbase
