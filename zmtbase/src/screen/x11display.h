#pragma once
// Connections to the X server of DISPLAY: our error handlers in place of
// Xlib's (which end the process), a guard against SIGPIPE, and the one
// connection the process keeps.
//
// An X server whose last client leaves resets (Xvfb with -terminate ends)
// and drops the connections still being set up then. A connection the
// process opened and closed for each look-up was often that last client,
// and the server reset under the next one (a capture found no display). So
// the process keeps one connection from its first use of a display on, and
// only then opens others beside it: while it is open the server always has
// a client of ours. Look-ups make their requests on it, under its lock; a
// capture, which grabs on a thread of its own, opens its own connection.
// The header keeps Xlib out (its macros clash with other headers).
#include <signal.h>

#include <atomic>
#include <mutex>
#include <string>

typedef struct _XDisplay Display;

namespace rtcimp {

// The X error of the calling thread's last requests (set by our handler;
// the caller sets it to 0 before). Each display is used by one thread at a time.
extern thread_local int t_xerror;

// Xlib writes to its socket without MSG_NOSIGNAL: with the server gone, a
// write must fail with EPIPE instead of ending the process. Blocks SIGPIPE on
// the calling thread for the scope and drops the ones raised meanwhile.
class SigpipeBlock {
 public:
  SigpipeBlock();
  ~SigpipeBlock();
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t set_;
  sigset_t old_;
};

// A new connection to the X server `name` with our handlers; *lost turns true
// once the connection is lost (the display is not fit for XCloseDisplay
// then). Null when it cannot be opened.
Display* OpenX11Display(const std::string& name, std::atomic<bool>* lost);

// The kept connection to the X server of DISPLAY, locked for the object's
// life (look-ups and opens beside it wait for each other). Made on first use,
// and made again when DISPLAY names another server or the kept one's server
// went away (found by a round trip, which also drops the events the server
// sent meanwhile). display() is null without DISPLAY or when its server
// cannot be reached. Under a SigpipeBlock.
class KeptX11Display {
 public:
  KeptX11Display();
  ~KeptX11Display() = default;
  KeptX11Display(const KeptX11Display&) = delete;
  KeptX11Display& operator=(const KeptX11Display&) = delete;

  Display* display() const { return display_; }
  // The kept connection was lost (by a request made under this object).
  bool lost() const { return lost_ && lost_->load(); }
  // DISPLAY's value when the object was made.
  const std::string& name() const { return name_; }

 private:
  std::unique_lock<std::mutex> lock_;
  std::string name_;
  Display* display_ = nullptr;
  const std::atomic<bool>* lost_ = nullptr;
};

// Closes the kept connection (the base library's end, UninitZmtBase); the
// next use opens one again. Waits for the look-ups under way.
void CloseKeptX11Display();

}  // namespace rtcimp
