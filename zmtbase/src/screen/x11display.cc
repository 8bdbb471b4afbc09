#include "screen/x11display.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <X11/Xlib.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "zmtbase/rtlog.h"

namespace rtcimp {

thread_local int t_xerror = 0;

namespace {

int onXError(Display*, XErrorEvent* e) {
  t_xerror = e->error_code ? e->error_code : 1;
  ZMT_LOG(rtcbase::LS_VERBOSE) << "X11: error " << static_cast<int>(e->error_code) << " on request "
                               << static_cast<int>(e->request_code) << " resource " << e->resourceid;
  return 0;
}

int onXIOError(Display*) {
  ZMT_LOG(rtcbase::LS_ERROR) << "X11: the connection to the display is lost";
  return 0;
}

// Replaces Xlib's exit: the display stays unusable, the process goes on.
void onXIOExit(Display*, void* lost) {
  if (lost) static_cast<std::atomic<bool>*>(lost)->store(true);
}

std::once_flag g_handlers;

// A connection being set up when the server's last client leaves is dropped
// by the server's reset; one made after that waits in the server's queue
// until the reset is over. The kept connection may be opened right then:
// after our own closed at the library's end, or another program's left.
constexpr int kKeptOpenAttempts = 3;

struct Kept {
  std::string name;
  Display* display = nullptr;
  std::atomic<bool> lost{false};
};

std::mutex g_keptMu;
Kept* g_kept = nullptr;  // under g_keptMu
// Kept connections that were lost: never touched again, their memory stays
// (Xlib's state after its I/O error path, its lock among it, is not fit for
// XCloseDisplay, which could wait for ever). Once per loss; held here, so
// that a leak check does not count them.
std::vector<Kept*>* const g_lostKept = new std::vector<Kept*>();  // under g_keptMu

// Whether the server closed the connection, read off its socket without a
// request: a request on a connection the server closed goes through Xlib's
// I/O error path, which leaves the display unusable (and its lock in a state
// a thread checker reports). A server that has ended (its tests' X server at
// the process's end, for one) is so seen before any request.
bool hungUp(Display* d) {
  pollfd p{ConnectionNumber(d), POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
  char byte;
  const ssize_t n = recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Under g_keptMu: whether the kept connection's server still answers.
bool answers(Kept* k) {
  if (!k->lost && hungUp(k->display)) k->lost = true;
  if (!k->lost) XSync(k->display, True);  // drops the events the server sent meanwhile
  return !k->lost;
}

// Under g_keptMu: closes the kept connection (or leaves it, when lost).
void dropKeptLocked() {
  std::unique_ptr<Kept> k(g_kept);
  g_kept = nullptr;
  if (!k) return;
  if (answers(k.get())) {
    XCloseDisplay(k->display);
    return;
  }
  ZMT_LOG(rtcbase::LS_WARNING) << "X11: the lost connection to " << k->name << " is not closed";
  g_lostKept->push_back(k.release());
}

}  // namespace

SigpipeBlock::SigpipeBlock() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set_, &old_);
}

SigpipeBlock::~SigpipeBlock() {
  timespec zero{0, 0};
  while (sigtimedwait(&set_, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

Display* OpenX11Display(const std::string& name, std::atomic<bool>* lost) {
  std::call_once(g_handlers, [] {
    XSetErrorHandler(onXError);
    XSetIOErrorHandler(onXIOError);
  });
  if (name.empty()) return nullptr;
  Display* d = XOpenDisplay(name.c_str());
  if (d) XSetIOErrorExitHandler(d, onXIOExit, lost);
  return d;
}

KeptX11Display::KeptX11Display() : lock_(g_keptMu) {
  const char* name = std::getenv("DISPLAY");
  name_ = name ? name : "";
  if (g_kept && (g_kept->name != name_ || !answers(g_kept))) dropKeptLocked();
  if (!g_kept && !name_.empty()) {
    auto k = std::make_unique<Kept>();
    k->name = name_;
    for (int attempt = 0; attempt < kKeptOpenAttempts && !k->display; ++attempt)
      k->display = OpenX11Display(name_, &k->lost);
    if (k->display) g_kept = k.release();
  }
  if (!g_kept) return;
  display_ = g_kept->display;
  lost_ = &g_kept->lost;
}

void CloseKeptX11Display() {
  SigpipeBlock noSigpipe;
  std::lock_guard<std::mutex> g(g_keptMu);
  dropKeptLocked();
}

}  // namespace rtcimp
