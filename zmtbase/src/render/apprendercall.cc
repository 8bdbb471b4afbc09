/*
 * Passes a frame to a render as an application call, first telling it the size when that differs
 * from the one the caller remembers in told.
 */
#include "zmtbase/apprendercall.h"

#include "ivideorender.h"

namespace rtcimp {

void RenderToApp(qorin::zmt::IVideoRender* render, const qorin::zmt::IVideoFrame* frame, RenderedSize* told) {
  if (!render || !frame) return;
  CallAppRender([&] {
    const int w = static_cast<int>(frame->GetWidth()), h = static_cast<int>(frame->GetHeight());
    if (w != told->width || h != told->height) {
      render->SetSize(w, h);
      told->width = w;
      told->height = h;
    }
    render->RenderFrame(frame);
  });
}

}  // namespace rtcimp
