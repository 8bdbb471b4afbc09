#pragma once
// An X server of the test's own, and windows on it. The header keeps Xlib
// out (its macros clash with other headers).
#include <sys/types.h>

#include <string>
#include <vector>

namespace zmttest {

// Xvfb started with -displayfd (it tells its display number once it is
// ready); DISPLAY points at it while the object lives, and the server dies
// with it (or with the test program).
class Xvfb {
 public:
  // One "WxHxD" per X screen; options: more of the server's own.
  explicit Xvfb(const std::vector<std::string>& screens = {"1280x720x24", "640x480x24"},
                const std::vector<std::string>& options = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  // ":N".
  const std::string& display() const { return display_; }
  // The server dies at once (no goodbye); the display stays named.
  void kill9();
  // The server has ended (on its own, -terminate's after its last client
  // left, or killed); asks without touching the display.
  bool exited();
  // What became of the server, for a test's failure: whether it still runs
  // (or how it ended) and whether it answers a new connection now.
  std::string describe();

 private:
  pid_t pid_ = -1;
  std::string display_;
  // How the server ended, once exited() found it ended.
  std::string end_;
  std::string old_;
  bool hadOld_ = false;
};

// The root window of screen 0 of a display in one colour (0xRRGGBB) while
// the object lives. It holds a connection: the server would reset (and
// repaint its root) once its last client left.
class SolidRoot {
 public:
  SolidRoot(const std::string& display, unsigned long rgb);
  ~SolidRoot();
  SolidRoot(const SolidRoot&) = delete;
  SolidRoot& operator=(const SolidRoot&) = delete;

  bool ok() const { return display_ != nullptr; }

 private:
  void* display_ = nullptr;
};

// A mapped, titled window of one colour on screen 0 of a display.
class TestWindow {
 public:
  TestWindow(const std::string& display, int x, int y, int width, int height, unsigned long rgb,
             const std::string& title);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // Repaints the whole window in another colour (0xRRGGBB).
  void fill(unsigned long rgb);
  // Destroys the window (the object stays).
  void close();
  // The X window id (0 once closed or when it could not be made).
  unsigned long id() const { return window_; }

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace zmttest
