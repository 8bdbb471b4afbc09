#pragma once
// For applications: render views, and the render surfaces through which a GUI
// paints them.
//
// Render views: renders drawn into a native window, and the render surfaces
// through which a GUI paints them.
//
// A view holds render streams; each stream's render (an IVideoRender) takes
// frames from whoever it is attached to, on that source's delivery thread.
// A render keeps its last frame while capture is enabled, hands each frame
// and its scaling mode to the render surface registered for the view's
// window (1 fill, 2 fit, 3 crop; 0 counts as 1), and renders headless when
// none is registered. Each render answers GetWindowId with a handle of its
// own and GetSize with the size of its last frame; annotation drawings bound
// to that handle (AnnotationDrawing) are painted onto the frames it keeps and
// shows, and a change of them shows the last frame again at once, on the
// changing thread (once drawings are bound, or while capture is enabled). SetAnnotation and GetAnnotation keep the annotation module
// that draws over it. Destroying a render (removeRenderStream,
// DestroyVideoRenderView) first tells its DestroyNotify listeners, then
// waits for a frame being delivered to it on another thread; from inside its
// own RenderFrame it does not wait.
#include <cstdint>

#include "ivideorender.h"

namespace rtcimp {

using qorin::zmt::IVideoFrame;
using qorin::zmt::IVideoRender;

class IVideoRenderView {
 public:
  // A view on window (a native handle; any value, null included, is taken).
  static IVideoRenderView* CreateVideoRenderView(int id, void* window, bool fullScreen, bool gdi);
  // Removes every stream and frees the view. Null is ignored.
  static void DestroyVideoRenderView(IVideoRenderView* view);

  // The stream's render, or null for a stream id in use or a rectangle outside
  // [0, 1] or empty. mode: the initial scaling mode.
  virtual IVideoRender* addRenderStream(int streamId, int zOrder, float left, float top, float right,
                                        float bottom) = 0;
  virtual IVideoRender* addRenderStream(int streamId, int zOrder, int mode, float left, float top, float right,
                                        float bottom) = 0;
  // 0; 1011 for an unknown stream.
  virtual int startRender(int streamId) = 0;
  virtual int stopRender(int streamId) = 0;
  // mode 0..3 (0 as 1); 1008 for others, 1011 for an unknown stream.
  virtual int setRenderMode(int streamId, int mode) = 0;
  virtual int onWindowResized() = 0;
  // Frees the stream's render; 1011 for an unknown stream.
  virtual int removeRenderStream(int streamId) = 0;

  virtual int id() const = 0;
  virtual void* window() const = 0;
  virtual bool isFullScreen() const = 0;
  virtual bool isGdi() const = 0;

 protected:
  virtual ~IVideoRenderView() = default;
};

// What a GUI registers for one of its native windows: the renders of views on
// that window hand it their frames, on the delivery thread; it paints them on
// its own thread.
class IRenderSurface {
 public:
  virtual void onRenderFrame(const IVideoFrame& frame, int mode) = 0;

 protected:
  virtual ~IRenderSurface() = default;
};

// 0; 1008 for a null surface. A second registration for a window replaces the first.
int RegisterRenderSurface(void* window, IRenderSurface* surface);
// 0, 1011 when none is registered. Returns once no frame is being handed to
// the surface on another thread.
int UnregisterRenderSurface(void* window);

// Encoded video of a stream, for those who want it as it is sent.
class IVideoEncodedDataListener {
 public:
  virtual void onVideoEncodedData(const uint8_t* data, uint32_t length, int64_t timestampNs, bool keyFrame,
                                  int codec) = 0;

 protected:
  virtual ~IVideoEncodedDataListener() = default;
};

}  // namespace rtcimp
