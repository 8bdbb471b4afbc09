/*
 * Lists X screens and titled windows, works out the picture size of one, and captures one with a
 * periodic task on a thread of its own. Look-ups use the kept connection under its lock; a capture
 * opens its own in OnStart, and the ticks use it until the task is stopped. A tick grabs an image
 * through shared memory or else XGetImage, blacks out excluded windows, scales and converts the
 * rest, paints annotations and delivers the picture. X errors show in t_xerror, which has to be 0
 * before the request, and a dead connection in a flag read between calls.
 */
#include "screen/x11screens.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "annotation/annotationoverlay.h"
#include "screen/x11display.h"
#include "zmtbase/devicemanager.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

namespace {

constexpr int kMaxWidth = 1920;
constexpr int kMaxHeight = 1080;

std::mutex g_grabHookMu;
std::function<void()> g_grabHook;

void runGrabHook() {
  // Copied under the lock but called outside it, so a hook may itself call SetGrabHookForTests
  // without a deadlock.
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> g(g_grabHookMu);
    hook = g_grabHook;
  }
  if (hook) hook();
}

std::string windowTitle(Display* d, Window w) {
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  t_xerror = 0;
  // The length counts 32-bit units, so at most 4096 bytes of the title are read. A property that
  // is missing or not UTF8_STRING leaves the title empty, and the older WM_NAME is tried through
  // XFetchName.
  if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &items, &after, &data) == Success &&
      data && !t_xerror) {
    title.assign(reinterpret_cast<char*>(data), items);
  }
  if (data) XFree(data);
  if (title.empty()) {
    char* name = nullptr;
    t_xerror = 0;
    if (XFetchName(d, w, &name) && name && !t_xerror) title = name;
    if (name) XFree(name);
  }
  return title;
}

// At most 1920x1080, even sizes, the aspect kept.
void fitPicture(int w, int h, int* ow, int* oh) {
  *ow = w;
  *oh = h;
  // One scale for both sides keeps the aspect: 3840x1200 gives min(0.5, 0.9) = 0.5 and so
  // 1920x600. Smaller pictures are not enlarged, but odd sides still lose a pixel: 801x601 becomes
  // 800x600. The lower bound of 2 keeps a 1 pixel side from becoming 0.
  if (*ow > kMaxWidth || *oh > kMaxHeight) {
    double scale = std::min(static_cast<double>(kMaxWidth) / *ow, static_cast<double>(kMaxHeight) / *oh);
    *ow = static_cast<int>(*ow * scale);
    *oh = static_cast<int>(*oh * scale);
  }
  *ow = std::max(2, *ow & ~1);
  *oh = std::max(2, *oh & ~1);
}

// False also for a window that closed meanwhile: the request then fails with an X error instead of
// filling the attributes.
bool viewable(Display* d, Window w, XWindowAttributes* a) {
  t_xerror = 0;
  return XGetWindowAttributes(d, w, a) && !t_xerror && a->map_state == IsViewable;
}

}  // namespace

std::string X11Item::ownId() const { return isScreen ? "scr" + std::to_string(screen) : "win" + std::to_string(xid); }

bool ParseX11OwnId(const std::string& ownId, bool* isScreen, unsigned long* number) {
  std::string digits;
  if (ownId.compare(0, 3, "scr") == 0) {
    *isScreen = true;
  } else if (ownId.compare(0, 3, "win") == 0) {
    *isScreen = false;
  } else {
    return false;
  }
  digits = ownId.substr(3);
  // Nineteen digits fit a 64-bit unsigned long, so strtoul cannot overflow there, and the result
  // cannot equal ~0ul, the constructor's mark for a bad id. "scr12" gives 12; "win" and "win-5"
  // are refused, with *isScreen already set but *number untouched.
  if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  *number = std::strtoul(digits.c_str(), nullptr, 10);
  return true;
}

std::vector<X11Item> ListX11Items() {
  SigpipeBlock noSigpipe;
  std::vector<X11Item> items;
  KeptX11Display kept;
  Display* d = kept.display();
  if (!d) return items;
  const int screens = ScreenCount(d);
  for (int s = 0; s < screens; ++s) {
    X11Item it;
    it.isScreen = true;
    it.screen = s;
    it.name = "Screen " + std::to_string(s) + " (" + std::to_string(DisplayWidth(d, s)) + "x" +
              std::to_string(DisplayHeight(d, s)) + ")";
    items.push_back(it);
  }
  // Windows come after all the screens. A lost connection ends the loops, and what was found so
  // far is returned.
  for (int s = 0; s < screens && !kept.lost(); ++s) {
    Window root = RootWindow(d, s), rootOut, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    t_xerror = 0;
    if (!XQueryTree(d, root, &rootOut, &parent, &children, &n) || t_xerror) continue;
    for (unsigned int i = 0; i < n && !kept.lost(); ++i) {
      XWindowAttributes a;
      // Override-redirect windows, such as menus and tooltips, bypass the window manager and are
      // not listed.
      if (!viewable(d, children[i], &a) || a.override_redirect) continue;
      Window target = children[i];
      std::string title = windowTitle(d, target);
      if (title.empty()) {
        // A window manager's frame: the titled client inside it.
        Window r2, p2;
        Window* inner = nullptr;
        unsigned int m = 0;
        t_xerror = 0;
        if (XQueryTree(d, target, &r2, &p2, &inner, &m) && !t_xerror) {
          for (unsigned int j = 0; j < m && title.empty(); ++j) {
            title = windowTitle(d, inner[j]);
            // The client's id replaces the frame's, so a capture of this item grabs the client
            // without the frame's decoration. The first titled child ends the search.
            if (!title.empty()) target = inner[j];
          }
        }
        if (inner) XFree(inner);
      }
      if (title.empty()) continue;
      X11Item it;
      it.isScreen = false;
      it.screen = s;
      it.xid = target;
      it.name = title;
      items.push_back(it);
    }
    if (children) XFree(children);
  }
  return items;
}

bool GetScreenCaptureSize(const std::string& deviceId, int* width, int* height) {
  const size_t us = deviceId.rfind('_');
  bool isScreen;
  unsigned long number;
  // The own id follows the last underscore: "x_win42" is read as "win42", and an id without an
  // underscore is taken whole.
  if (!ParseX11OwnId(us == std::string::npos ? deviceId : deviceId.substr(us + 1), &isScreen, &number)) return false;
  SigpipeBlock noSigpipe;
  KeptX11Display kept;
  Display* d = kept.display();
  if (!d) return false;
  int w = 0, h = 0;
  if (isScreen) {
    // Compared as unsigned long before the cast to int, so a huge number cannot wrap to a valid
    // screen. An unknown screen leaves the size 0 and fails below.
    if (number < static_cast<unsigned long>(ScreenCount(d))) {
      w = DisplayWidth(d, static_cast<int>(number));
      h = DisplayHeight(d, static_cast<int>(number));
    }
  } else {
    XWindowAttributes a;
    t_xerror = 0;
    if (XGetWindowAttributes(d, static_cast<Window>(number), &a) && !t_xerror) {
      w = a.width;
      h = a.height;
    }
  }
  if (w <= 0 || h <= 0) return false;
  // The same fitting as in tick, so the size told here matches the delivered pictures as long as
  // the source keeps its size. On failure the outputs stay untouched.
  fitPicture(w, h, width, height);
  return true;
}

// ---- capture ----

struct X11CaptureSource::Grabber {
  // OpenX11Display keeps watching this flag by address, so the Grabber lives on the heap and is
  // handed on only by its unique_ptr, which does not move it.
  std::atomic<bool> lost{false};
  Display* display = nullptr;
  Drawable drawable = 0;
  bool shmAvailable = false;
  XShmSegmentInfo shm{};
  XImage* shmImage = nullptr;
  int imageWidth = 0;
  int imageHeight = 0;
  rtcbase::Scaler scaler;

  ~Grabber() {
    // Comes before the display is closed, as the detach is a request on that connection.
    freeShm();
    // A display whose connection was lost is left alone: Xlib's state after
    // its I/O error path (its lock among it) is not fit for XCloseDisplay,
    // which could wait for ever. Its memory stays; it happens once per loss.
    if (display && !lost) XCloseDisplay(display);
    if (display && lost) {
      ZMT_LOG(rtcbase::LS_WARNING) << "X11CaptureSource: the lost display is not closed";
    }
  }

  // Does nothing without an image, so makeShm and the destructor can both call it at any time. The
  // server is told to detach only while the connection lives; our own mapping is dropped either
  // way.
  void freeShm() {
    if (!shmImage) return;
    if (!lost) XShmDetach(display, &shm);
    XDestroyImage(shmImage);  // Xlib's memory only, no request
    shmdt(shm.shmaddr);
    shmImage = nullptr;
  }

  // Replaces the shared image by one of w x h. On failure shmImage is null and nothing stays
  // attached on our side; tick then stops trying shared memory for this Grabber.
  bool makeShm(int w, int h) {
    freeShm();
    int screen = DefaultScreen(display);
    XWindowAttributes a;
    Visual* visual = DefaultVisual(display, screen);
    int depth = DefaultDepth(display, screen);
    t_xerror = 0;
    // A window can have another visual and depth than its screen's default, and the image has to
    // match the drawable. The defaults serve only if this query fails.
    if (XGetWindowAttributes(display, drawable, &a) && !t_xerror) {
      visual = a.visual;
      depth = a.depth;
    }
    shmImage = XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &shm, w, h);
    if (!shmImage) return false;
    // Sized by bytes_per_line, which includes the row padding: 1366x768 at 32 bits per pixel
    // without padding needs 5464 * 768 = 4196352 bytes.
    shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(shmImage->bytes_per_line) * h, IPC_CREAT | 0600);
    if (shm.shmid < 0) {
      XDestroyImage(shmImage);
      shmImage = nullptr;
      return false;
    }
    // Attached over a mapping of our own: the X server writes the segment
    // from outside the process, and an address fresh from mmap carries no
    // accesses of an ended thread whose stack was there (a race detector
    // tracks mmap, not shmat).
    const size_t bytes = static_cast<size_t>(shmImage->bytes_per_line) * h;
    void* place = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* attached = reinterpret_cast<void*>(-1);
    if (place != MAP_FAILED) {
      // SHM_REMAP lets the segment take the place of the mapping just made; without it shmat
      // refuses an occupied address. After success shmdt removes the whole range, so munmap is
      // needed only on failure.
      attached = shmat(shm.shmid, place, SHM_REMAP);
      if (attached == reinterpret_cast<void*>(-1)) munmap(place, bytes);
    }
    shm.shmaddr = shmImage->data = static_cast<char*>(attached);
    shm.readOnly = False;
    t_xerror = 0;
    bool ok = shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &shm);
    // XShmAttach only queues a request. The round trip makes the server attach before the segment
    // is marked for removal below, and brings a refusal, as from a server on another machine, into
    // t_xerror.
    XSync(display, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    if (!ok || t_xerror) {
      if (shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
      // The address was detached just above or is the -1 of a failed shmat, so the image must not
      // keep it.
      shmImage->data = nullptr;
      XDestroyImage(shmImage);
      shmImage = nullptr;
      return false;
    }
    // Recorded only on success; tick compares them with the window's size to see when a new
    // segment is due.
    imageWidth = w;
    imageHeight = h;
    return true;
  }
};

void X11CaptureSource::SetGrabHookForTests(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(g_grabHookMu);
  g_grabHook = std::move(hook);
}

X11CaptureSource::X11CaptureSource(const std::string& ownId) : ownId_(ownId) {
  // An id that does not parse is kept as ~0ul, and OnStart answers it with kNotFound.
  if (!ParseX11OwnId(ownId, &isScreen_, &number_)) number_ = ~0ul;
}

X11CaptureSource::~X11CaptureSource() {
  SigpipeBlock noSigpipe;
  ender_.Clear();
  // Ticks use the Grabber through a plain pointer, so the task stops before the Grabber goes. The
  // thread that runs the ticks is disposed of last.
  task_.Stop();
  grabber_.reset();
  rtcbase::DisposeThread(std::move(thread_));
}

CameraCapability X11CaptureSource::RunningCapability() const {
  if (!IsRunning()) return CameraCapability();
  // The size is 0x0 until a first picture has been made.
  return CameraCapability(outWidth_.load(), outHeight_.load(), fps_.load());
}

void X11CaptureSource::SetFrameRate(int fps) {
  // Values outside the range are ignored and the old rate stays. OnStart turns the rate into a
  // period, so a running capture keeps its pace.
  if (fps >= 1 && fps <= 60) fps_ = fps;
}

void X11CaptureSource::SetExcludedWindows(const std::vector<unsigned long>& windows) {
  std::lock_guard<std::mutex> g(excluded_mu_);
  excluded_ = windows;
}

int X11CaptureSource::OnStart(const CameraCapability&) {
  if (number_ == ~0ul) return rtcbase::kNotFound;
  SigpipeBlock noSigpipe;
  // Held locally until the checks have passed: each early return closes the new connection and
  // leaves grabber_ as it was.
  auto grabber = std::make_unique<Grabber>();
  {
    // Opened beside the kept connection: the server has a client of ours
    // all along, and no reset can drop this one while it is set up.
    KeptX11Display kept;
    if (kept.display()) grabber->display = OpenX11Display(kept.name(), &grabber->lost);
  }
  if (!grabber->display) {
    ZMT_LOG(rtcbase::LS_WARNING) << "X11CaptureSource: no display for " << ownId_;
    return rtcbase::kNotFound;
  }
  Display* d = grabber->display;
  XWindowAttributes a;
  if (isScreen_) {
    if (number_ >= static_cast<unsigned long>(ScreenCount(d))) return rtcbase::kNotFound;
    grabber->drawable = RootWindow(d, static_cast<int>(number_));
  } else {
    // Any number is accepted here; the attribute query below finds out whether such a window
    // exists.
    grabber->drawable = static_cast<Drawable>(number_);
  }
  t_xerror = 0;
  if (!XGetWindowAttributes(d, grabber->drawable, &a) || t_xerror) {
    ZMT_LOG(rtcbase::LS_WARNING) << "X11CaptureSource: " << ownId_ << " is not there";
    return rtcbase::kNotFound;
  }
  int major, minor;
  Bool pixmaps;
  // Tells only that the server knows the extension. Whether a segment can really be attached shows
  // at the first makeShm.
  grabber->shmAvailable = XShmQueryVersion(d, &major, &minor, &pixmaps);
  grabber_ = std::move(grabber);
  if (!thread_) {
    thread_.reset(new rtcbase::RtThread());
    thread_->SetName("zmt screen " + ownId_);
    thread_->Start();
  }
  ZMT_LOG(rtcbase::LS_INFO) << "X11CaptureSource: " << ownId_ << " starts, " << a.width << "x" << a.height;
  // The period is in nanoseconds: 10 pictures per second give 100000000. The callback holds a
  // plain this, which is why the destructor has to stop the task.
  task_.Start(thread_.get(), 1000000000LL / fps_.load(), [this](int64_t due) { tick(due); });
  return rtcbase::kOk;
}

void X11CaptureSource::OnStop() {
  SigpipeBlock noSigpipe;
  task_.Stop();
  grabber_.reset();
}

void X11CaptureSource::end(const char* why) {
  // The exchange lets only the first caller through, so the end is queued once even if several
  // checks find it.
  if (ending_.exchange(true)) return;
  ZMT_LOG(rtcbase::LS_INFO) << "X11CaptureSource: " << ownId_ << " " << why;
  // The end is told after this tick: a user stopping the source meanwhile
  // waits for the tick while holding the lock that NotifyEnded takes. The
  // users let go of the source inside; the ticks that follow do nothing.
  std::weak_ptr<X11CaptureSource> weak = weak_from_this();
  ender_.DoInvoke(thread_.get(), [weak] {
    if (std::shared_ptr<X11CaptureSource> self = weak.lock()) self->NotifyEnded();
  });
}

void X11CaptureSource::tick(int64_t dueNs) {
  SigpipeBlock noSigpipe;
  Grabber* g = grabber_.get();
  if (!g || ending_) return;
  // A connection lost under an earlier grab ends the capture now: no call
  // goes to the display any more.
  if (g->lost) {
    end("lost its display");
    return;
  }
  Display* d = g->display;
  XWindowAttributes a;
  t_xerror = 0;
  if (!XGetWindowAttributes(d, g->drawable, &a) || t_xerror || g->lost) {
    end(g->lost ? "lost its display" : "is gone");
    return;
  }
  // A minimized or unmapped window gives no picture but does not end the capture; pictures resume
  // once it is viewable again.
  if (a.map_state != IsViewable || a.width <= 0 || a.height <= 0) return;
  const int w = a.width, h = a.height;
  XImage* image = nullptr;
  // True for an image from XGetImage, which each later exit has to destroy. The shared image
  // belongs to the Grabber and is reused by the next tick.
  bool own = false;
  runGrabHook();
  if (g->shmAvailable) {
    // A resized window needs a new segment: going from 800x600 to 1024x768 frees the old one and
    // makes another.
    if ((!g->shmImage || g->imageWidth != w || g->imageHeight != h) && !g->makeShm(w, h)) g->shmAvailable = false;
    if (g->shmImage && !g->lost) {
      t_xerror = 0;
      // The comma runs XSync before t_xerror is read, so errors still on their way count. A failed
      // grab falls back to XGetImage for this tick only, as shmAvailable stays set.
      if (XShmGetImage(d, g->drawable, g->shmImage, 0, 0, AllPlanes) && !g->lost && (XSync(d, False), !t_xerror)) {
        image = g->shmImage;
      }
    }
  }
  if (g->lost) {
    end("lost its display");
    return;
  }
  if (!image) {
    t_xerror = 0;
    image = XGetImage(d, g->drawable, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!g->lost) XSync(d, False);
    if (!image || t_xerror || g->lost) {
      if (image) XDestroyImage(image);
      if (g->lost) end("lost its display");
      return;  // else the next tick finds out whether the window is gone
    }
    own = true;
  }
  shm_ = image == g->shmImage;
  // The blackout and the BGRA conversion below both count on 4 bytes per pixel, so other layouts
  // are dropped.
  if (image->bits_per_pixel != 32) {
    ZMT_LOG(rtcbase::LS_WARNING) << "X11CaptureSource: " << image->bits_per_pixel << " bits per pixel not supported";
    if (own) XDestroyImage(image);
    return;
  }
  // Excluded windows become black.
  std::vector<unsigned long> excluded;
  {
    std::lock_guard<std::mutex> lk(excluded_mu_);
    // Copied so that the lock is not held during the X requests below.
    excluded = excluded_;
  }
  for (unsigned long win : excluded) {
    if (g->lost) break;
    XWindowAttributes ea;
    // A window that is closed or unmapped is not viewable and needs no blackout.
    if (static_cast<Drawable>(win) == g->drawable || !viewable(d, static_cast<Window>(win), &ea)) continue;
    int x = 0, y = 0;
    Window child;
    t_xerror = 0;
    if (!XTranslateCoordinates(d, static_cast<Window>(win), g->drawable, 0, 0, &x, &y, &child) || t_xerror) continue;
    // The window's rectangle, moved to the drawable's coordinates, is clipped to the image. In an
    // 800 wide image, x = -50 and width 200 give x0 = 0 and x1 = 150, so 600 bytes per row are
    // cleared; x = 900 gives x1 - x0 = -100, which becomes 0 bytes.
    int x0 = std::max(0, x), y0 = std::max(0, y);
    int x1 = std::min(w, x + ea.width), y1 = std::min(h, y + ea.height);
    for (int row = y0; row < y1; ++row)
      std::memset(image->data + row * image->bytes_per_line + x0 * 4, 0, static_cast<size_t>(std::max(0, x1 - x0)) * 4);
  }
  int ow, oh;
  fitPicture(w, h, &ow, &oh);
  std::shared_ptr<rtcbase::I420Buffer> picture = pool_.Get(ow, oh);  // the conversion covers all of it
  bool ok = g->scaler.RawToI420(FOURCC_BGRA, w, h, reinterpret_cast<const uint8_t*>(image->data),
                                rtcbase::PlanesOf(*picture), image->bytes_per_line);
  // The conversion has read the pixels by now; freeing ahead of the check covers its failure too.
  if (own) XDestroyImage(image);
  if (!ok) return;
  // Painted after scaling, so straight into the picture's own ow x oh planes.
  PaintAnnotationLayers(isScreen_ ? AnnotationTarget::Desktop(static_cast<intptr_t>(number_))
                                  : AnnotationTarget::Window(static_cast<intptr_t>(number_)),
                        rtcbase::PlanesOf(*picture));
  // The tick's due time, not the time the grab finished, so a slow grab does not shift the stamps.
  picture->SetTimeStamp(dueNs);
  outWidth_ = ow;
  outHeight_ = oh;
  ++frames_;
  Deliver(picture);
}

}  // namespace rtcimp
