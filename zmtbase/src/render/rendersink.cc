#include "render/rendersink.h"

#include "zmtbase/apprendercall.h"

namespace rtcbase {

RenderSink::RenderSink(qorin::zmt::IVideoRender* render, std::function<void(RenderSink*)> onGone)
    : render_(render), onGone_(std::move(onGone)), listening_(render != nullptr) {
  if (render_) render_->AddDestroyNotify(this);
}

RenderSink::~RenderSink() { detach(); }

void RenderSink::shut() { frames_.close("RenderSink::detach", render_, WaitFor::kCallUnderWay); }

void RenderSink::detach() {
  {
    std::lock_guard<std::mutex> g(mu_);
    detached_ = true;  // a death from now on runs no onGone
  }
  // The render's listeners change only once no frame call under way (which
  // may change them itself, from inside the render) is left.
  shut();
  std::lock_guard<std::mutex> g(mu_);
  if (listening_ && !gone_ && render_) render_->RemoveDestroyNotify(this);
  listening_ = false;
}

bool RenderSink::gone() const {
  std::lock_guard<std::mutex> g(mu_);
  return gone_;
}

void RenderSink::OnFrame(const VideoFramePtr& frame) {
  if (!frame || !render_) return;
  CallGate::Pass call = frames_.enter();
  if (!call) return;
  // Only the delivering thread of this sink's source gets here, one frame at
  // a time. The render is the application's (or hands on to one).
  rtcimp::RenderToApp(render_, frame.get(), &told_);
}

void RenderSink::onDestroy(qorin::zmt::DestroyNotify*) {
  bool detached;
  {
    std::lock_guard<std::mutex> g(mu_);
    detached = detached_;
    gone_ = true;
  }
  // A render that dies inside its own frame call is not waited for.
  frames_.close("RenderSink: a dying render", render_, WaitFor::kCallUnderWay);
  if (!detached && onGone_) onGone_(this);
}

}  // namespace rtcbase
