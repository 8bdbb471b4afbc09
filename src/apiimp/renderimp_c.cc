// Renders and frame sources of the C interface: zmt_render_* on the base
// library's render views (one view with one full-window stream per render,
// one render per window) and zmt_fakeVideoCapturer_* on its injected video
// capturers. Both are registered in the handle table, so every function that
// takes one (here, and the video, screen and RTSP families) checks it; the
// render registry below adds what destroying a render needs.
//
// A render or capturer destroyed while still in use leaves nothing dangling:
// a render tells its users (DestroyNotify) before it goes; a capturer is let
// go by the RTSP clients that feed it, and ends every preview and
// publication using it, before it is freed.
#include <algorithm>
#include <vector>

#include "apiimp/capiframe.h"
#include "apiimp/rtspclient_c.h"
#include "ivideorender.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/videorender.h"
#include "zmtcapi.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

using rtcbase::result::kFailed;
using rtcbase::result::kIllegalArgument;
using rtcbase::result::kNotFound;
using rtcbase::result::kOk;
using rtcbase::result::kWrongState;
using rtcimp::AddHandleLocked;
using rtcimp::CApiLock;
using rtcimp::CApiScope;
using rtcimp::CFamily;
using rtcimp::CheckHandle;
using rtcimp::DropCapturerFromRtspClients;
using rtcimp::FakeVideoCapturer;
using rtcimp::FourCC;
using rtcimp::HeldModule;
using rtcimp::InputHandleArgValid;
using rtcimp::InputPointArgValid;
using rtcimp::IVideoRenderView;
using rtcimp::RemoveHandleLocked;
using rtcimp::ToHandle;
using qorin::zmt::IVideoRender;

namespace {

// The one render stream of each view.
constexpr int kStreamId = 1;

// One render; its window is taken from the moment create passes the
// same-window test (view and render still null) until destroy.
struct RenderEntry {
  IVideoRenderView* view = nullptr;
  int id = 0;
  void* window = nullptr;
  int streamId = kStreamId;
  IVideoRender* render = nullptr;
};

// Under CApiLock: the renders in creation order, and the last view id used.
std::vector<RenderEntry>& renders() {
  static auto* entries = new std::vector<RenderEntry>();
  return *entries;
}
int g_lastViewId = 0;

// Under CApiLock: frees the window of a creation that failed.
void dropReservedLocked(void* window) {
  auto& entries = renders();
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [window](const RenderEntry& e) { return e.window == window && !e.render; }),
                entries.end());
}

void dropReserved(void* window) {
  CApiScope lock(CApiLock());
  dropReservedLocked(window);
}

}  // namespace

int zmt_render_create(ZMTRender** render, void* window, int fullscreen, int isgdi) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(window));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(render));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": window=" << window << ",fullscreen=" << fullscreen
                            << ",isgdi=" << isgdi;
  RenderEntry entry;
  {
    CApiScope lock(CApiLock());
    for (const RenderEntry& e : renders()) {
      if (e.window == window) {
        ZMT_LOG(rtcbase::LS_WARNING) << __FUNCTION__ << ": find render with same window=" << window;
        return kWrongState;
      }
    }
    entry.id = ++g_lastViewId;
    entry.window = window;
    renders().push_back(entry);  // the window is taken while the view is made
  }
  entry.view = IVideoRenderView::CreateVideoRenderView(entry.id, window, fullscreen != 0, isgdi != 0);
  if (!entry.view) {
    ZMT_LOG(rtcbase::LS_ERROR) << __FUNCTION__ << ": CreateVideoRenderView failed.";
    dropReserved(window);
    return kFailed;
  }
  entry.render = entry.view->addRenderStream(entry.streamId, 0, 0.0f, 0.0f, 1.0f, 1.0f);
  if (!entry.render) {
    ZMT_LOG(rtcbase::LS_ERROR) << __FUNCTION__ << ": CreateVideoRender failed.";
    IVideoRenderView::DestroyVideoRenderView(entry.view);
    dropReserved(window);
    return kFailed;
  }
  if (entry.view->startRender(entry.streamId) != 0) {
    ZMT_LOG(rtcbase::LS_ERROR) << __FUNCTION__ << ": CreateVideoRender failed.";
    entry.view->removeRenderStream(entry.streamId);
    IVideoRenderView::DestroyVideoRenderView(entry.view);
    dropReserved(window);
    return kFailed;
  }
  {
    CApiScope lock(CApiLock());
    for (RenderEntry& e : renders()) {
      if (e.window == window && !e.render) {
        e = entry;
        break;
      }
    }
    AddHandleLocked(entry.render, CFamily::kRender, nullptr);
  }
  *render = ToHandle<ZMTRender>(entry.render);
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": create render=" << static_cast<const void*>(entry.render)
                            << ",window=" << window << ",view=" << static_cast<const void*>(entry.view);
  return kOk;
}

int zmt_render_destory(ZMTRender* render) {
  ZMT_RETURN_IF_FAILED(InputHandleArgValid(render));
  RenderEntry entry;
  {
    CApiScope lock(CApiLock());
    auto& entries = renders();
    auto it = std::find_if(entries.begin(), entries.end(), [render](const RenderEntry& e) {
      return e.render && ToHandle<ZMTRender>(e.render) == render;
    });
    if (it == entries.end()) {
      ZMT_LOG(rtcbase::LS_WARNING) << __FUNCTION__ << ": destory render=" << static_cast<const void*>(render)
                                   << ", cann't find render.";
      return kNotFound;
    }
    entry = *it;
    entries.erase(it);
    RemoveHandleLocked(entry.render, CFamily::kRender);
  }
  // The render tells whatever it is attached to that it goes, then goes.
  if (entry.view) {
    entry.view->removeRenderStream(entry.streamId);
    IVideoRenderView::DestroyVideoRenderView(entry.view);
  }
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": destory render=" << static_cast<const void*>(render)
                            << ",window=" << entry.window << ",view=" << static_cast<const void*>(entry.view);
  return kOk;
}

int zmt_render_enableCapture(ZMTRender* render, int enable) {
  HeldModule<IVideoRender> r;
  ZMT_RETURN_IF_FAILED(CheckHandle(render, CFamily::kRender, &r));
  return r->EnableCapture(enable == 1);
}

int zmt_render_captureImage(ZMTRender* render, const char* path, int value) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(path));
  HeldModule<IVideoRender> r;
  ZMT_RETURN_IF_FAILED(CheckHandle(render, CFamily::kRender, &r));
  return r->CaptureImage(path, value);
}

int zmt_fakeVideoCapturer_create(ZMTVideoCapturer** capturer, uint32_t format, int isScreen) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(capturer));
  FakeVideoCapturer* made = FakeVideoCapturer::Create(nullptr, static_cast<FourCC>(format), isScreen != 0);
  if (!made) {
    ZMT_LOG(rtcbase::LS_ERROR) << __FUNCTION__ << ": create FakeVideoCapturer failed. fourFormat=" << format
                               << ",isScreen=" << isScreen;
    *capturer = nullptr;
    return kFailed;
  }
  {
    CApiScope lock(CApiLock());
    AddHandleLocked(made, CFamily::kVideoCapturer, nullptr);
  }
  *capturer = ToHandle<ZMTVideoCapturer>(made);
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": create FakeVideoCapturer handle=" << static_cast<const void*>(made);
  return kOk;
}

int zmt_fakeVideoCapturer_destory(ZMTVideoCapturer* capturer) {
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": destory FakeVideoCapturer handle="
                            << static_cast<const void*>(capturer);
  if (!capturer) return kOk;
  bool known;
  {
    CApiScope lock(CApiLock());
    known = RemoveHandleLocked(capturer, CFamily::kVideoCapturer);
  }
  if (!known) {
    ZMT_LOG(rtcbase::LS_WARNING) << __FUNCTION__ << ": destory FakeVideoCapturer handle="
                                 << static_cast<const void*>(capturer) << ", cann't find capturer.";
    return kNotFound;
  }
  // Every RTSP client feeding it lets it go; Destroy ends every preview and
  // publication using it before it frees it.
  FakeVideoCapturer* c = reinterpret_cast<FakeVideoCapturer*>(capturer);
  DropCapturerFromRtspClients(c);
  FakeVideoCapturer::Destroy(c);
  return kOk;
}

int zmt_fakeVideoCapturer_inputCapturedFrame(ZMTVideoCapturer* capturer, int64_t timestampNs, uint32_t format,
                                             int width, int height, const uint8_t* data, uint32_t length,
                                             int rotation, bool stampArrival) {
  HeldModule<FakeVideoCapturer> c;
  ZMT_RETURN_IF_FAILED(CheckHandle(capturer, CFamily::kVideoCapturer, &c));
  ZMT_FAIL_IF(NULL == data && length > 0, kIllegalArgument);
  return c->inputCapturedFrame(timestampNs, static_cast<FourCC>(format), width, height, data, length, rotation,
                               stampArrival);
}

int zmt_fakeVideoCapturer_inputEncodedFrame(ZMTVideoCapturer* capturer, int64_t timestampNs, const uint8_t* data,
                                            uint32_t length, int width, int height, bool keyFrame) {
  HeldModule<FakeVideoCapturer> c;
  ZMT_RETURN_IF_FAILED(CheckHandle(capturer, CFamily::kVideoCapturer, &c));
  ZMT_FAIL_IF(NULL == data && length > 0, kIllegalArgument);
  return c->inputEncodedFrame(timestampNs, data, length, width, height, keyFrame);
}
