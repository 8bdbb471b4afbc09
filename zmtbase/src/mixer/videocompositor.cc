/*
 * Composes a main video stream and ordered overlays into one I420 picture at a fixed rate, then
 * hands it to an output render and to the attached sinks. PushFrame stores just the latest frame
 * of a stream; tick, on the clock thread, calls ComposeNow, renders and delivers. mu_ guards
 * layout, frames and output, compose_mu_ the scalers and canvases, output_mu_ a whole tick, and
 * clock_mu_ the thread and the shut flag. SetOutput starts the clock, and Shutdown ends it for
 * good. A render is watched for its destruction, so that a dying one is dropped.
 */
#include "mixer/videocompositor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zmtbase/apprendercall.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"

namespace rtcbase {

namespace {

constexpr int kMaxSide = 4096;

bool inUnit(float v) { return v >= 0.0f && v <= 1.0f; }

// Even positions and sizes keep the chroma planes aligned with the luma.
int evenDown(int v) { return v & ~1; }

}  // namespace

VideoCompositor::VideoCompositor() = default;

VideoCompositor::~VideoCompositor() {
  Shutdown();
  std::unique_ptr<RtThread> thread;
  {
    std::lock_guard<std::mutex> g(clock_mu_);
    thread = std::move(thread_);
  }
  DisposeThread(std::move(thread));
}

void VideoCompositor::Shutdown() {
  {
    std::lock_guard<std::mutex> g(clock_mu_);
    // Set before the clock stops, so that a SetOutput running alongside can't start it again:
    // ensureClock checks this under the same mutex.
    shut_ = true;
  }
  task_.Stop();
  std::set<qorin::zmt::DestroyNotify*> watched;
  {
    std::lock_guard<std::mutex> g(mu_);
    output_ = nullptr;
    // A tick that runs on the caller's own thread still calls its render.
    for (auto it = watched_.begin(); it != watched_.end();) {
      if (*it == static_cast<qorin::zmt::DestroyNotify*>(calling_)) {
        ++it;
      } else {
        watched.insert(*it);
        it = watched_.erase(it);
      }
    }
  }
  for (qorin::zmt::DestroyNotify* r : watched) r->RemoveDestroyNotify(&watch_);
  // The thread ends with the shutdown too (no tick starts again): its
  // owner's end leaves none of its threads running, whoever frees this later.
  std::unique_ptr<RtThread> thread;
  {
    std::lock_guard<std::mutex> g(clock_mu_);
    // Moved out under the lock but disposed outside it, so ending the thread doesn't hold
    // clock_mu_.
    thread = std::move(thread_);
  }
  DisposeThread(std::move(thread));
}

void VideoCompositor::ensureClock() {
  std::lock_guard<std::mutex> g(clock_mu_);
  if (shut_ || task_.running()) return;
  if (!thread_) {
    thread_.reset(new RtThread());
    thread_->SetName("zmt video mixer");
    thread_->StartSoon();
  }
  // The due time, not the moment the tick really ran, becomes the picture's timestamp.
  task_.Start(thread_.get(), 1000000000LL / kFps, [this](int64_t due) { tick(due); });
}

int VideoCompositor::SetSize(int width, int height, const std::string& background) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return kIllegalArgument;
  // An empty background means black. Parsing comes before the lock, so a bad colour leaves size
  // and background unchanged.
  int r = 0, g = 0, b = 0;
  if (!background.empty() && !ParseHexColour(background, &r, &g, &b)) return kIllegalArgument;
  std::lock_guard<std::mutex> lk(mu_);
  // Odd sizes round up: 641 becomes 642. kMaxSide is even, so the result can't pass it.
  width_ = (width + 1) & ~1;
  height_ = (height + 1) & ~1;
  background_ = RgbToYuv(r, g, b);
  return kOk;
}

int VideoCompositor::SetMain(const rtcimp::MediaId& media) {
  if (!media.isValid()) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  main_ = media;
  hasMain_ = true;
  return kOk;
}

// Overlays are keyed by media: a repeated add replaces the existing one, while with mustExist an
// unknown media gives kNotFound.
int VideoCompositor::putOverlay(const Layer& layer, bool mustExist) {
  if (!layer.media.isValid()) return kIllegalArgument;
  if (layer.normalised) {
    // NaN fails inUnit, as both comparisons are false. The 1.0001 limit absorbs float rounding in
    // sums that should come to exactly 1.
    if (!inUnit(layer.fx) || !inUnit(layer.fy) || !inUnit(layer.fw) || !inUnit(layer.fh) || layer.fw <= 0 ||
        layer.fh <= 0 || layer.fx + layer.fw > 1.0001f || layer.fy + layer.fh > 1.0001f)
      return kIllegalArgument;
  } else if (layer.px < 0 || layer.py < 0 || layer.pw <= 0 || layer.ph <= 0 || layer.px > kMaxSide ||
             layer.py > kMaxSide || layer.pw > kMaxSide || layer.ph > kMaxSide) {
    // A pixel region that reaches past the canvas isn't refused here, as the canvas size can
    // change later; ComposeNow clips it.
    return kIllegalArgument;
  }
  std::lock_guard<std::mutex> g(mu_);
  for (Layer& l : overlays_) {
    if (l.media == layer.media) {
      // The old order is kept, so an update doesn't move the overlay among others of equal zorder.
      uint64_t order = l.order;
      l = layer;
      l.order = order;
      return kOk;
    }
  }
  if (mustExist) return kNotFound;
  overlays_.push_back(layer);
  overlays_.back().order = nextOrder_++;
  return kOk;
}

VideoCompositor::Layer VideoCompositor::NormalisedLayer(const rtcimp::MediaId& media, int zorder, float x, float y,
                                                        float w, float h) {
  // normalised is left at Layer's initial value, which has to be true for fx to fh to be used.
  Layer l;
  l.media = media;
  l.zorder = zorder;
  l.fx = x, l.fy = y, l.fw = w, l.fh = h;
  return l;
}

VideoCompositor::Layer VideoCompositor::PixelLayer(const rtcimp::MediaId& media, int zorder, int x, int y, int w,
                                                   int h) {
  Layer l;
  l.media = media;
  l.zorder = zorder;
  l.normalised = false;
  l.px = x, l.py = y, l.pw = w, l.ph = h;
  return l;
}

int VideoCompositor::AddOverlay(const rtcimp::MediaId& media, int zorder, float x, float y, float w, float h) {
  return putOverlay(NormalisedLayer(media, zorder, x, y, w, h), false);
}

int VideoCompositor::AddOverlayPixel(const rtcimp::MediaId& media, int zorder, int x, int y, int w, int h) {
  return putOverlay(PixelLayer(media, zorder, x, y, w, h), false);
}

int VideoCompositor::UpdateOverlay(const rtcimp::MediaId& media, int zorder, float x, float y, float w, float h) {
  return putOverlay(NormalisedLayer(media, zorder, x, y, w, h), true);
}

int VideoCompositor::UpdateOverlayPixel(const rtcimp::MediaId& media, int zorder, int x, int y, int w, int h) {
  return putOverlay(PixelLayer(media, zorder, x, y, w, h), true);
}

int VideoCompositor::RemoveOverlay(const rtcimp::MediaId& media) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = std::find_if(overlays_.begin(), overlays_.end(), [&](const Layer& l) { return l.media == media; });
  if (it == overlays_.end()) return kNotFound;
  overlays_.erase(it);
  return kOk;
}

int VideoCompositor::Clear() {
  std::lock_guard<std::mutex> g(mu_);
  overlays_.clear();
  hasMain_ = false;
  main_ = rtcimp::MediaId();
  return kOk;
}

int VideoCompositor::Rename(const rtcimp::MediaId& from, const rtcimp::MediaId& to) {
  if (!to.isValid()) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  bool found = false;
  if (hasMain_ && main_ == from) {
    main_ = to;
    found = true;
  }
  for (Layer& l : overlays_) {
    if (l.media == from) {
      l.media = to;
      found = true;
    }
  }
  auto f = frames_.find(from);
  if (f != frames_.end()) {
    // The last frame moves along, so the picture stays until one arrives under the new id.
    frames_[to] = f->second;
    frames_.erase(f);
  }
  return found ? kOk : kNotFound;
}

int VideoCompositor::SetOutput(qorin::zmt::IVideoRender* render) {
  if (render) {
    std::lock_guard<std::mutex> g(clock_mu_);
    if (shut_) return kWrongState;
  }
  bool watch = false;
  std::vector<qorin::zmt::DestroyNotify*> unwatch;
  {
    // tick reads the pointer under mu_ inside output_mu_, so no call to the
    // old render begins after this; one already begun is not waited for.
    std::lock_guard<std::mutex> g(mu_);
    output_ = render;
    // insert tells whether the render is new to the set, so setting the same one twice in a row
    // adds one notify.
    if (render) watch = watched_.insert(render).second;
    // Every other render goes unwatched, but the one a tick may be calling.
    for (auto it = watched_.begin(); it != watched_.end();) {
      if (*it == static_cast<qorin::zmt::DestroyNotify*>(render) ||
          *it == static_cast<qorin::zmt::DestroyNotify*>(calling_)) {
        ++it;
      } else {
        unwatch.push_back(*it);
        it = watched_.erase(it);
      }
    }
  }
  // The caller keeps these alive until the return; no tick calls them.
  if (watch) render->AddDestroyNotify(&watch_);
  for (qorin::zmt::DestroyNotify* r : unwatch) r->RemoveDestroyNotify(&watch_);
  // A null render doesn't stop the clock; tick returns early while there is neither output nor
  // sink.
  if (render) ensureClock();
  return kOk;
}

// Handles the destruction of a watched render. It first takes the render out of output_, so no new
// tick picks it up, then waits for a call in progress where waiting is allowed. That call may be
// on this very thread, when the render is destroyed from inside its own callback; waiting then
// would never end, hence the thread check.
void VideoCompositor::outputDies(qorin::zmt::DestroyNotify* render) {
  std::unique_lock<std::mutex> g(mu_);
  watched_.erase(render);
  if (static_cast<qorin::zmt::DestroyNotify*>(output_) == render) output_ = nullptr;
  // A call under way goes to its end before the render does.
  if (!MayWaitForOtherThread("VideoCompositor: a picture handed to the dying output", WaitFor::kCallUnderWay)) return;
  calls_cv_.wait(g, [&] {
    return static_cast<qorin::zmt::DestroyNotify*>(calling_) != render ||
           callingThread_ == std::this_thread::get_id();
  });
}

void VideoCompositor::PushFrame(const rtcimp::MediaId& media, const VideoFramePtr& frame) {
  if (!frame) return;
  std::lock_guard<std::mutex> g(mu_);
  frames_[media] = frame;
}

std::vector<rtcimp::MediaId> VideoCompositor::Inputs() const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<rtcimp::MediaId> out;
  if (hasMain_) out.push_back(main_);
  for (const Layer& l : overlays_)
    if (!hasMain_ || l.media != main_) out.push_back(l.media);
  return out;
}

int VideoCompositor::width() const {
  std::lock_guard<std::mutex> g(mu_);
  return width_;
}

int VideoCompositor::height() const {
  std::lock_guard<std::mutex> g(mu_);
  return height_;
}

void VideoCompositor::drawInto(const rtcimp::MediaId& media, I420Buffer& canvas, int x, int y, int w, int h,
                               const Yuv& background) {
  I420Planes all = PlanesOf(canvas);
  Input& in = inputs_[media];
  // A stream without a frame yet paints its region in the background colour, covering whatever
  // lies below.
  if (!in.frame) {
    FillRect(all, x, y, w, h, background);
    return;
  }
  // Straight into the canvas: a frame of the region's size is copied, any
  // other scaled (or its last scaling copied again while it is unchanged).
  const I420Planes region = RegionOf(all, x, y, w, h);
  if (CopyI420(*in.frame, region)) return;
  if (!in.scaler) in.scaler.reset(new Scaler());
  // scaledFrom holds a reference, so an equal pointer really is the same frame and not a new one
  // at a reused address. A stream scaled to two sizes in one picture is scaled anew each time, as
  // just the last size is remembered.
  const bool unchanged = in.scaledFrom == in.frame && in.scaledWidth == w && in.scaledHeight == h;
  if ((unchanged && in.scaler->RepeatLastI420(region)) || in.scaler->ScaleI420(*in.frame, region)) {
    in.scaledFrom = in.frame;
    in.scaledWidth = w;
    in.scaledHeight = h;
    return;
  }
  // Forget the earlier scaling, or a later tick could take the scaler's result as valid to repeat.
  in.scaledFrom.reset();
  FillRect(all, x, y, w, h, background);
}

VideoFramePtr VideoCompositor::ComposeNow(int64_t timestampNs) {
  int W, H;
  Yuv background;
  bool hasMain;
  rtcimp::MediaId main;
  std::vector<Layer> layers;
  std::map<rtcimp::MediaId, VideoFramePtr> frames;
  {
    // The drawing works on copies, so pushes and layout calls aren't held up by it.
    std::lock_guard<std::mutex> g(mu_);
    W = width_;
    H = height_;
    background = background_;
    hasMain = hasMain_;
    main = main_;
    layers = overlays_;
    frames = frames_;
  }
  // The lowest zorder is drawn first and ends up underneath; equal values go by order of adding.
  std::stable_sort(layers.begin(), layers.end(), [](const Layer& a, const Layer& b) {
    return a.zorder != b.zorder ? a.zorder < b.zorder : a.order < b.order;
  });
  std::lock_guard<std::mutex> g(compose_mu_);
  std::shared_ptr<I420Buffer> canvas = canvases_.Get(W, H);
  // Streams that left the layout drop their frames and scalers.
  for (auto it = inputs_.begin(); it != inputs_.end();) {
    bool used = (hasMain && it->first == main) ||
                std::any_of(layers.begin(), layers.end(), [&](const Layer& l) { return l.media == it->first; });
    it = used ? std::next(it) : inputs_.erase(it);
  }
  for (auto& f : frames) inputs_[f.first].frame = f.second;
  if (hasMain) {
    drawInto(main, *canvas, 0, 0, W, H, background);
  } else {
    FillI420(PlanesOf(*canvas), background);
  }
  for (const Layer& l : layers) {
    int x, y, w, h;
    if (l.normalised) {
      x = static_cast<int>(std::lround(l.fx * W));
      y = static_cast<int>(std::lround(l.fy * H));
      w = static_cast<int>(std::lround(l.fw * W));
      h = static_cast<int>(std::lround(l.fh * H));
    } else {
      x = l.px, y = l.py, w = l.pw, h = l.ph;
    }
    // Position first, then the size clipped to what is left: on a 640 wide canvas x 601 and width
    // 100 become 600 and 40. At x 700 the width is negative and the overlay is skipped.
    x = evenDown(x);
    y = evenDown(y);
    w = evenDown(std::min(w, W - x));
    h = evenDown(std::min(h, H - y));
    if (w < 2 || h < 2) continue;
    drawInto(l.media, *canvas, x, y, w, h, background);
  }
  canvas->SetTimeStamp(timestampNs);
  return canvas;
}

void VideoCompositor::tick(int64_t dueNs) {
  // Held for the whole tick, so pictures go out one at a time.
  std::lock_guard<std::mutex> call(output_mu_);
  qorin::zmt::IVideoRender* output;
  {
    std::lock_guard<std::mutex> g(mu_);
    output = output_;
    // Recorded in the same locked step that reads output_, so outputDies finds a render either not
    // yet picked up or marked as being called.
    calling_ = output;
    callingThread_ = std::this_thread::get_id();
  }
  if (!output && sinkCount() == 0) return;
  VideoFramePtr picture = ComposeNow(dueNs);
  if (output) {
    if (output != sizedOutput_) outputSize_ = rtcimp::RenderedSize();
    sizedOutput_ = output;
    // A render call: a leave or a release from the render is queued, so it
    // never waits for the teardown that stops this thread.
    rtcimp::RenderToApp(output, picture.get(), &outputSize_);
    {
      std::lock_guard<std::mutex> g(mu_);
      // Cleared before the notify, as this is the condition outputDies waits for.
      calling_ = nullptr;
    }
    calls_cv_.notify_all();
  }
  Deliver(picture);
}

}  // namespace rtcbase
