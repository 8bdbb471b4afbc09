#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// Calls the SDK makes into an application's render or data sink (a camera
// or screen render, a preview, the mixed picture, a PCM tap) are render
// calls: they come on the SDK's media threads, and the thread making one is
// marked as inside it for the call's length.
//
// A render thread never waits for another SDK thread while inside a render
// call: the work thread may wait for the picture that thread is handing over
// (a detach on leave, a capture that stops), so a call from the render that
// would wait (a leave, a release, a detach, a setListener) is queued in its
// object's order instead and returns at once. The objects look at the mark
// (AppRenderCall::inside) to know, and the one check of cross-thread waits
// (zmtbase/threadwait.h) refuses a wait made inside one.
//
// Every delivery to an application goes through RenderToApp (pictures) or
// CallAppRender (anything else): no call site calls an application's render
// unmarked. A render call is a callback under way (zmtbase/aftercallbacks.h):
// what the render ends from inside it stays in memory until it has returned.
#include <utility>

#include "zmtbase/aftercallbacks.h"
#include "zmtbase/threadwait.h"

namespace qorin {
namespace zmt {
class IVideoRender;
class IVideoFrame;
}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

class AppRenderCall {
 public:
  AppRenderCall() { ++rtcbase::RenderCallDepth(); }
  ~AppRenderCall() { --rtcbase::RenderCallDepth(); }
  AppRenderCall(const AppRenderCall&) = delete;
  AppRenderCall& operator=(const AppRenderCall&) = delete;

  // One counter per thread for the whole process (kept in the base library,
  // so that every library sees the same one).
  static bool inside() { return rtcbase::InsideRenderCall(); }

 private:
  rtcbase::CallbackUnderWay underWay_;
};

// Runs call, a call into an application's sink, as a render call.
template <class F>
void CallAppRender(F&& call) {
  AppRenderCall mark;
  std::forward<F>(call)();
}

// The size a render was last told (one per render a delivering thread feeds).
struct RenderedSize {
  int width = 0;
  int height = 0;
};

// Hands one picture to an application's render as a render call: SetSize
// first when the picture's size is not the one told last (recorded in *told).
void RenderToApp(qorin::zmt::IVideoRender* render, const qorin::zmt::IVideoFrame* frame, RenderedSize* told);

}  // namespace rtcimp
