/*
 * Implements views that own one render per stream id, and passes the frames of started renders to
 * the surface registered for the view's window. A frame goes from RenderFrame, through the
 * painting of drawings bound to the render's handle, to present, which records the size and the
 * captured copy and then calls the surface. A change of the drawings runs repaint, which sends the
 * kept raw frame down the same path. Both hold paintMu throughout and take mu briefly inside it.
 * All this state sits in a shared RenderState that a running call keeps alive.
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "annotation/annotationoverlay.h"
#include "capture/frameconvert.h"
#include "capture/mediapipe.h"
#include "imannotation.h"
#include "render/pngwriter.h"
#include "zmtbase/renderhooks.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/threadwait.h"
#include "zmtbase/videorender.h"

namespace rtcimp {

using qorin::zmt::DestroyNotify;
using qorin::zmt::IMAnnotation;
using qorin::zmt::WindowId;

namespace {

// Read when a view is created, a stream added or a stream started, to force that step to fail;
// fail_none forces nothing.
std::atomic<int> g_failure{VideoRenderTestHooks::fail_none};

// Render surfaces by window.
rtcbase::DeliveryList<IRenderSurface, void*>& surfaces() {
  // Never deleted, so a thread still showing frames while static objects are destroyed at exit
  // finds the list intact.
  static auto* list = new rtcbase::DeliveryList<IRenderSurface, void*>();
  return *list;
}

// All windows share one list, so the window is compared here. A frame for a window without a
// surface goes nowhere, and no error is reported.
void handToSurface(void* window, const IVideoFrame& frame, int mode) {
  surfaces().forEach([&](IRenderSurface* s, void* w) {
    if (w == window) s->onRenderFrame(frame, mode);
  });
}

// What a render's RenderFrame touches: it outlives the render for a call in
// flight on the render's own thread when the render is destroyed from inside it.
struct RenderState {
  // Guards the changing fields below, raw and lastAnnotated included; window and handle are set
  // once, before the state is shared. Where both locks are needed, paintMu is taken first.
  std::mutex mu;
  std::condition_variable cv;
  bool closing = false;
  // One thread id for each present call under way, so the destructor can tell a call on its own
  // thread from one on another.
  std::vector<std::thread::id> inFlight;
  bool started = false;
  int mode = 1;
  bool capture = false;
  // Copy of the last frame shown while capture was on, with its drawings; null before the first
  // such frame and after capture is switched off.
  std::unique_ptr<IVideoFrame> last;
  int width = 0;
  int height = 0;
  void* window = nullptr;
  // The render's own window handle (GetWindowId): drawings bind to it.
  intptr_t handle = 0;
  // Orders frames and repaints, so that a repaint never shows an older frame.
  std::mutex paintMu;
  // While drawings are bound to the handle: the last frame as it came, so a
  // change of the drawing shows at once.
  std::shared_ptr<const rtcbase::I420Buffer> raw;
  // last has drawings painted on.
  bool lastAnnotated = false;
};

// Handles of renders: above every X resource id (29 bits), so a drawing bound
// to a render never paints into a captured window, and the reverse.
intptr_t newRenderHandle() {
  // 0x20000000 is 2 to the power 29, one above the largest 29-bit id, 0x1FFFFFFF.
  static std::atomic<intptr_t> next{0x20000000};
  return next++;
}

// Copies row by row because the source pitch may exceed the width, while the new buffer is filled
// without padding: its luma rows lie w bytes apart and its chroma rows cw bytes apart.
std::shared_ptr<rtcbase::I420Buffer> copyToI420(const IVideoFrame& frame) {
  const int w = static_cast<int>(frame.GetWidth()), h = static_cast<int>(frame.GetHeight());
  auto out = std::make_shared<rtcbase::I420Buffer>(w, h);
  auto rows = [](uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height) {
    for (int y = 0; y < height; ++y)
      std::copy(src + static_cast<size_t>(y) * srcPitch, src + static_cast<size_t>(y) * srcPitch + width,
                dst + static_cast<size_t>(y) * dstPitch);
  };
  const int cw = static_cast<int>(frame.GetChromaWidth()), ch = static_cast<int>(frame.GetChromaHeight());
  rows(out->MutableYPlane(), w, frame.GetYPlane(), static_cast<int>(frame.GetYPitch()), w, h);
  rows(out->MutableUPlane(), cw, frame.GetUPlane(), static_cast<int>(frame.GetUPitch()), cw, ch);
  rows(out->MutableVPlane(), cw, frame.GetVPlane(), static_cast<int>(frame.GetVPitch()), cw, ch);
  out->SetTimeStamp(frame.GetTimeStamp());
  out->SetRotation(frame.GetRotation());
  return out;
}

// Keeps the frame (when capture is on) and hands it to the window's surface.
void present(const std::shared_ptr<RenderState>& st, const IVideoFrame& frame, bool annotated) {
  void* window;
  int mode;
  {
    std::lock_guard<std::mutex> g(st->mu);
    // A frame that comes while the render is stopped or closing is dropped before it changes the
    // size or the kept copy.
    if (st->closing || !st->started) return;
    // Entered under the same lock as the check of closing: a destructor on another thread either
    // sets closing first, and the frame is dropped, or finds this entry.
    st->inFlight.push_back(std::this_thread::get_id());
    st->width = static_cast<int>(frame.GetWidth());
    st->height = static_cast<int>(frame.GetHeight());
    if (st->capture) {
      st->last.reset(frame.Copy());
      st->lastAnnotated = annotated;
    }
    // Taken out under the lock, because the surface is called without it and may itself ask the
    // render for its size.
    window = st->window;
    mode = st->mode;
  }
  handToSurface(window, frame, mode);
  {
    std::lock_guard<std::mutex> g(st->mu);
    auto it = std::find(st->inFlight.begin(), st->inFlight.end(), std::this_thread::get_id());
    if (it != st->inFlight.end()) st->inFlight.erase(it);
  }
  // Wakes a destructor waiting for this call. The caller's shared pointer keeps cv valid even if
  // the render has gone meanwhile.
  st->cv.notify_all();
}

// The raw frame with the drawings over the render painted on; null when no
// drawing is bound to the render's handle any more.
std::shared_ptr<rtcbase::I420Buffer> annotated(const rtcbase::I420Buffer& raw, intptr_t handle) {
  // Drawings go on a copy. Painted on raw itself, they would still be there at the next repaint,
  // after they had been changed or taken away.
  auto shown = std::make_shared<rtcbase::I420Buffer>(raw);
  if (!PaintAnnotationLayers(AnnotationTarget::Window(handle), rtcbase::PlanesOf(*shown))) return nullptr;
  return shown;
}

// Shows the last frame again after the drawings over the render changed.
void repaint(const std::weak_ptr<RenderState>& weak) {
  std::shared_ptr<RenderState> st = weak.lock();
  if (!st) return;
  std::lock_guard<std::mutex> paint(st->paintMu);
  std::shared_ptr<const rtcbase::I420Buffer> raw;
  {
    std::lock_guard<std::mutex> g(st->mu);
    if (st->closing || !st->started) return;
    // The first drawing over the render: the kept frame is still as it came.
    if (!st->raw && st->last && !st->lastAnnotated) st->raw = copyToI420(*st->last);
    raw = st->raw;
  }
  // With capture off and no earlier drawing, no frame was kept, so a first drawing shows with the
  // next frame.
  if (!raw) return;
  std::shared_ptr<rtcbase::I420Buffer> shown = annotated(*raw, st->handle);
  if (!shown) {
    // The last drawing went: show the frame as it came, and keep no copy.
    std::lock_guard<std::mutex> g(st->mu);
    // The local raw still holds the buffer for present below.
    st->raw.reset();
  }
  present(st, shown ? *shown : *raw, shown != nullptr);
}

// One stream's render. notify_mu_ guards the listeners and the annotation pointer, while what a
// frame touches is in state_ under its own locks, so adding a listener does not wait for a frame
// being shown.
class VideoRenderImp : public IVideoRender {
 public:
  VideoRenderImp(void* window, int mode) : state_(std::make_shared<RenderState>()) {
    state_->window = window;
    // Mode 0 is stored as 1, here and in setMode, so a surface is told 1 for it.
    state_->mode = mode == 0 ? 1 : mode;
    state_->handle = newRenderHandle();
    // The callback holds a weak pointer, so the watch does not keep the state alive, and a change
    // that arrives after the render has gone is dropped in repaint.
    std::weak_ptr<RenderState> weak = state_;
    watch_ = WatchAnnotations(AnnotationTarget::Window(state_->handle), [weak] { repaint(weak); });
  }

  ~VideoRenderImp() override {
    UnwatchAnnotations(watch_);
    // Users learn first, while the render is whole; then no call may still run in it.
    std::vector<DestroyNotify::IListener*> listeners;
    {
      std::lock_guard<std::mutex> g(notify_mu_);
      // Swapped out so that the listeners are called without the lock: one that calls
      // RemoveDestroyNotify from inside onDestroy would otherwise deadlock.
      listeners.swap(listeners_);
    }
    for (DestroyNotify::IListener* l : listeners) l->onDestroy(this);
    std::unique_lock<std::mutex> lk(state_->mu);
    // Set before asking whether waiting is allowed, so that later frames and repaints are dropped
    // even when the destructor returns without waiting.
    state_->closing = true;
    const std::thread::id self = std::this_thread::get_id();
    if (!rtcbase::MayWaitForOtherThread("VideoRender: a picture shown by a dying render",
                                        rtcbase::WaitFor::kCallUnderWay))
      return;
    // Entries of this thread do not count. If thread A destroys the render from inside its own
    // frame call, the list is {A} and the wait ends at once; with {B} it lasts until B's present
    // erases its entry.
    state_->cv.wait(lk, [&] {
      for (const std::thread::id& t : state_->inFlight)
        if (t != self) return false;
      return true;
    });
  }

  int AddDestroyNotify(DestroyNotify::IListener* listener) override {
    std::lock_guard<std::mutex> g(notify_mu_);
    // Null and duplicates are ignored but still answered with 0, so a listener added twice is told
    // once.
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
      listeners_.push_back(listener);
    return 0;
  }

  int RemoveDestroyNotify(DestroyNotify::IListener* listener) override {
    std::lock_guard<std::mutex> g(notify_mu_);
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it != listeners_.end()) listeners_.erase(it);
    return 0;
  }

  // Checks the arguments only; the size that GetSize reports comes from the frames themselves.
  int SetSize(int width, int height) override { return width < 0 || height < 0 ? rtcbase::kIllegalArgument : 0; }

  void RenderFrame(const IVideoFrame* frame) override {
    if (!frame) return;
    std::shared_ptr<RenderState> st = state_;  // this may be gone before the call ends
    std::lock_guard<std::mutex> paint(st->paintMu);
    // Without drawings the frame goes on uncopied, save for the copy that capture keeps.
    if (HasAnnotationLayers(AnnotationTarget::Window(st->handle))) {
      std::shared_ptr<rtcbase::I420Buffer> raw = copyToI420(*frame);
      {
        std::lock_guard<std::mutex> g(st->mu);
        st->raw = raw;
      }
      std::shared_ptr<rtcbase::I420Buffer> shown = annotated(*raw, st->handle);
      // The last drawing may go between the check above and the painting; annotated then returns
      // null and the raw copy is shown.
      present(st, shown ? *shown : *raw, shown != nullptr);
      return;
    }
    {
      std::lock_guard<std::mutex> g(st->mu);
      // An older raw frame must not stay: the next drawing would make repaint show it in place of
      // the current one.
      st->raw.reset();
    }
    present(st, *frame, false);
  }

  int EnableCapture(bool enable) override {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->capture = enable;
    // From here CaptureImage answers kWrongState until capture is on again and another frame has
    // been shown.
    if (!enable) state_->last.reset();
    return 0;
  }

  int CaptureImage(const std::string& filePath, int) override {
    if (filePath.empty()) return rtcbase::kIllegalArgument;
    std::unique_ptr<IVideoFrame> copy;
    {
      std::lock_guard<std::mutex> g(state_->mu);
      if (!state_->capture || !state_->last) return rtcbase::kWrongState;
      // Copied out so that encoding and writing the file run without the lock and frames can go on
      // meanwhile.
      copy.reset(state_->last->Copy());
    }
    int rv = rtcbase::WritePng(*copy, filePath);
    if (rv != 0) {
      ZMT_LOG(rtcbase::LS_WARNING) << "VideoRender: cannot write \"" << filePath << "\"";
    }
    return rv;
  }

  // A handle of the render's own (several renders may share a view's window).
  int GetWindowId(WindowId& id) const override {
    id = WindowId(state_->handle);
    return 0;
  }

  int GetSize(int& width, int& height) const override {
    std::lock_guard<std::mutex> g(state_->mu);
    // The size of the last frame presented; 0 x 0 before the first.
    width = state_->width;
    height = state_->height;
    return 0;
  }

  int SetAnnotation(IMAnnotation* annotation) override {
    std::lock_guard<std::mutex> g(notify_mu_);
    // Just stored for GetAnnotation; the painting finds its drawings by the render's handle.
    annotation_ = annotation;
    return 0;
  }

  int GetAnnotation(IMAnnotation*& annotation) override {
    std::lock_guard<std::mutex> g(notify_mu_);
    annotation = annotation_;
    return 0;
  }

  void setStarted(bool started) {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->started = started;
  }

  void setMode(int mode) {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->mode = mode == 0 ? 1 : mode;
  }

 private:
  std::shared_ptr<RenderState> state_;
  int watch_ = 0;
  std::mutex notify_mu_;
  std::vector<DestroyNotify::IListener*> listeners_;  // guarded by notify_mu_
  IMAnnotation* annotation_ = nullptr;                // guarded by notify_mu_
};

// Owns the renders by stream id. A pointer from addRenderStream stays valid until that stream is
// removed or the view is deleted.
class VideoRenderViewImp : public IVideoRenderView {
 public:
  VideoRenderViewImp(int id, void* window, bool fullScreen, bool gdi)
      : id_(id), window_(window), fullScreen_(fullScreen), gdi_(gdi) {}

  ~VideoRenderViewImp() override {
    std::map<int, std::unique_ptr<VideoRenderImp>> streams;
    {
      std::lock_guard<std::mutex> g(mu_);
      // Moved out so that the renders are destroyed without mu_: their destructors call listeners,
      // which may call the view, and may wait for a frame.
      streams.swap(streams_);
    }
    streams.clear();
  }

  IVideoRender* addRenderStream(int streamId, int zOrder, float left, float top, float right, float bottom) override {
    return addRenderStream(streamId, zOrder, 1, left, top, right, bottom);
  }

  IVideoRender* addRenderStream(int streamId, int zOrder, int mode, float left, float top, float right,
                                float bottom) override {
    if (VideoRenderTestHooks::failure() == VideoRenderTestHooks::fail_add_stream) return nullptr;
    // The edges must lie within 0 to 1 and enclose an area: 0, 0, 0.5, 1 passes, while 0.5, 0,
    // 0.5, 1 has no width and is refused.
    if (left < 0 || top < 0 || right > 1 || bottom > 1 || left >= right || top >= bottom) return nullptr;
    // An unknown mode falls back to 1 here, whereas setRenderMode refuses it.
    if (mode < 0 || mode > 3) mode = 1;
    std::lock_guard<std::mutex> g(mu_);
    // Replacing the render of a taken id would destroy one whose pointer a caller may still hold.
    if (streams_.count(streamId)) return nullptr;
    auto render = std::make_unique<VideoRenderImp>(window_, mode);
    IVideoRender* out = render.get();
    streams_[streamId] = std::move(render);
    ZMT_LOG(rtcbase::LS_INFO) << "VideoRenderView " << id_ << ": stream " << streamId << " render=" << out;
    return out;
  }

  int startRender(int streamId) override {
    if (VideoRenderTestHooks::failure() == VideoRenderTestHooks::fail_start) return rtcbase::kFailed;
    return withStream(streamId, [](VideoRenderImp* r) { r->setStarted(true); });
  }

  int stopRender(int streamId) override {
    return withStream(streamId, [](VideoRenderImp* r) { r->setStarted(false); });
  }

  int setRenderMode(int streamId, int mode) override {
    if (mode < 0 || mode > 3) return rtcbase::kIllegalArgument;
    return withStream(streamId, [mode](VideoRenderImp* r) { r->setMode(mode); });
  }

  int onWindowResized() override { return 0; }

  int removeRenderStream(int streamId) override {
    std::unique_ptr<VideoRenderImp> render;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = streams_.find(streamId);
      if (it == streams_.end()) return rtcbase::kNotFound;
      render = std::move(it->second);
      streams_.erase(it);
    }
    render.reset();  // outside the lock: destruction may wait for a frame in flight
    return 0;
  }

  int id() const override { return id_; }
  void* window() const override { return window_; }
  bool isFullScreen() const override { return fullScreen_; }
  bool isGdi() const override { return gdi_; }

 private:
  // Runs f with mu_ held, so that another thread cannot remove the render meanwhile; f must
  // therefore not call back into the view.
  template <class F>
  int withStream(int streamId, F f) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = streams_.find(streamId);
    if (it == streams_.end()) return rtcbase::kNotFound;
    f(it->second.get());
    return 0;
  }

  const int id_;
  void* const window_;
  const bool fullScreen_;
  const bool gdi_;
  std::mutex mu_;
  std::map<int, std::unique_ptr<VideoRenderImp>> streams_;
};

}  // namespace

IVideoRenderView* IVideoRenderView::CreateVideoRenderView(int id, void* window, bool fullScreen, bool gdi) {
  if (VideoRenderTestHooks::failure() == VideoRenderTestHooks::fail_create_view) return nullptr;
  return new VideoRenderViewImp(id, window, fullScreen, gdi);
}

void IVideoRenderView::DestroyVideoRenderView(IVideoRenderView* view) { delete view; }

int RegisterRenderSurface(void* window, IRenderSurface* surface) {
  if (!surface) return rtcbase::kIllegalArgument;
  // The new surface replaces the window's old one: with S1 registered, registering S2 for the same
  // window leaves S2 alone. The walk is over a snapshot because remove changes the list.
  for (auto& e : surfaces().snapshot())
    if (e.second == window && e.first != surface) surfaces().remove(e.first);
  surfaces().add(surface, window);
  return 0;
}

int UnregisterRenderSurface(void* window) {
  bool found = false;
  for (auto& e : surfaces().snapshot()) {
    // remove stands first so that it runs even when found is already true; the other order would
    // skip it.
    if (e.second == window) found = surfaces().remove(e.first) || found;
  }
  return found ? 0 : rtcbase::kNotFound;
}

void VideoRenderTestHooks::setFailure(Failure failure) { g_failure = failure; }
VideoRenderTestHooks::Failure VideoRenderTestHooks::failure() { return static_cast<Failure>(g_failure.load()); }

}  // namespace rtcimp
