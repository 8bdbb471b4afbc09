#include "render/rendersink.h"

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
  }
  const int w = static_cast<int>(frame->GetWidth()), h = static_cast<int>(frame->GetHeight());
  // Only the delivering thread of this sink's source gets here, one frame at a time.
  if (w != width_ || h != height_) {
    render_->SetSize(w, h);
    width_ = w;
    height_ = h;
  }
  render_->RenderFrame(frame.get());
}

void RenderSink::onDestroy(qorin::zmt::DestroyNotify*) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (detached_) return;
    gone_ = true;
  }
  if (onGone_) onGone_(this);
}

}  // namespace rtcbase
