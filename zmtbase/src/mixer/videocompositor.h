#pragma once
// The mixed picture of a stream session: a main stream scaled to fill the
// picture and overlays in rectangles, higher zorder on top (equal zorders in
// the order they were added), the background colour where a stream has not
// sent a frame yet. It composes 25 times a second on its own thread and hands
// each picture to its output render and to its sinks. The tick is a media
// call (capture/lifetime.h): an owner that drops its last reference inside
// one is destroyed elsewhere, and the compositor is never destroyed on its
// own thread.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture/frameconvert.h"
#include "capture/mediapipe.h"
#include "ivideorender.h"
#include "zmtbase/apprendercall.h"
#include "zmtbase/mediaid.h"
#include "zmtbase/rtthread.h"

namespace rtcbase {

class VideoCompositor : public VideoSource {
 public:
  static constexpr int kFps = 25;

  VideoCompositor();
  ~VideoCompositor() override;

  // Odd sizes are rounded up; 1008 for a side of 0 or less (or above 4096) or
  // a background other than "#RRGGBB" (empty: black).
  int SetSize(int width, int height, const std::string& background);
  int SetMain(const rtcimp::MediaId& media);
  // Normalised rectangle: each value in [0, 1], x + w and y + h at most 1,
  // w and h above 0; else 1008. Adding a stream again moves it.
  int AddOverlay(const rtcimp::MediaId& media, int zorder, float x, float y, float w, float h);
  // Pixel rectangle: x, y at least 0, w, h above 0; else 1008.
  int AddOverlayPixel(const rtcimp::MediaId& media, int zorder, int x, int y, int w, int h);
  // As Add, 1011 for a stream that is no overlay.
  int UpdateOverlay(const rtcimp::MediaId& media, int zorder, float x, float y, float w, float h);
  int UpdateOverlayPixel(const rtcimp::MediaId& media, int zorder, int x, int y, int w, int h);
  // 1011 for a stream that is no overlay.
  int RemoveOverlay(const rtcimp::MediaId& media);
  // Main and overlays go.
  int Clear();
  // The stream from now is called to (main and overlay places kept); 1011
  // when from is neither.
  int Rename(const rtcimp::MediaId& from, const rtcimp::MediaId& to);
  // The render that gets each picture (null: none). Never waits for a
  // picture being handed to the old render; no new call to it begins after
  // the return. A render stays watched (DestroyNotify) while a call to it may
  // still be under way: one that dies meanwhile waits, in its destruction,
  // until that call has returned (unless it dies inside the call). 1015 for
  // a render after Shutdown.
  int SetOutput(qorin::zmt::IVideoRender* render);
  // Stops composing for good: no tick begins afterwards and one under way on
  // another thread is waited for; the output goes, and every render is
  // unwatched, and the compositor's thread ends (waited for, unless on it).
  // The owner calls it before it lets the compositor go (the destructor does
  // too), never inside a render call.
  void Shutdown();

  // The newest picture of a stream (any thread).
  void PushFrame(const rtcimp::MediaId& media, const VideoFramePtr& frame);
  // The streams whose frames it uses: main first, then the overlays.
  std::vector<rtcimp::MediaId> Inputs() const;
  // Composes one picture now (the clock does this by itself).
  VideoFramePtr ComposeNow(int64_t timestampNs);
  int width() const;
  int height() const;

  std::string name() const override { return "video mixer"; }

 protected:
  int OnStart(const CameraCapability&) override {
    ensureClock();
    return 0;
  }
  void OnStop() override {}

 private:
  struct Layer {
    rtcimp::MediaId media;
    int zorder = 0;
    uint64_t order = 0;
    bool normalised = true;
    float fx = 0, fy = 0, fw = 0, fh = 0;
    int px = 0, py = 0, pw = 0, ph = 0;
  };
  struct Input {
    VideoFramePtr frame;
    // The frame the scaler last scaled, and to what size (it keeps the result).
    VideoFramePtr scaledFrom;
    int scaledWidth = 0;
    int scaledHeight = 0;
    std::unique_ptr<Scaler> scaler;
  };

  static Layer NormalisedLayer(const rtcimp::MediaId& media, int zorder, float x, float y, float w, float h);
  static Layer PixelLayer(const rtcimp::MediaId& media, int zorder, int x, int y, int w, int h);
  int putOverlay(const Layer& layer, bool mustExist);
  void ensureClock();
  void tick(int64_t dueNs);
  // A watched render dies (on its thread).
  void outputDies(qorin::zmt::DestroyNotify* render);

  class OutputWatch : public qorin::zmt::DestroyNotify::IListener {
   public:
    explicit OutputWatch(VideoCompositor* owner) : owner_(owner) {}
    void onDestroy(qorin::zmt::DestroyNotify* object) override { owner_->outputDies(object); }

   private:
    VideoCompositor* owner_;
  };
  // Draws one stream into a region of the canvas (background when it has no frame).
  void drawInto(const rtcimp::MediaId& media, I420Buffer& canvas, int x, int y, int w, int h, const Yuv& background);

  mutable std::mutex mu_;
  int width_ = 640;
  int height_ = 360;
  Yuv background_;
  rtcimp::MediaId main_;
  bool hasMain_ = false;
  std::vector<Layer> overlays_;
  uint64_t nextOrder_ = 0;
  std::map<rtcimp::MediaId, VideoFramePtr> frames_;

  std::mutex compose_mu_;
  std::map<rtcimp::MediaId, Input> inputs_;
  // The composed pictures: every pixel of each is written, so one that all
  // its users let go of is drawn over again.
  I420BufferPool canvases_;

  std::mutex output_mu_;  // held across a call to the output render
  qorin::zmt::IVideoRender* output_ = nullptr;  // under mu_
  // The render a tick calls now, and on which thread (under mu_; calls_cv_
  // tells when it changes).
  qorin::zmt::IVideoRender* calling_ = nullptr;
  std::thread::id callingThread_;
  std::condition_variable calls_cv_;
  // Renders this compositor is a DestroyNotify listener of (under mu_).
  std::set<qorin::zmt::DestroyNotify*> watched_;
  OutputWatch watch_{this};
  qorin::zmt::IVideoRender* sizedOutput_ = nullptr;
  rtcimp::RenderedSize outputSize_;

  std::mutex clock_mu_;
  bool shut_ = false;  // guarded by clock_mu_; no clock starts afterwards
  std::unique_ptr<RtThread> thread_;
  PeriodicTask task_;
};

}  // namespace rtcbase
