#include "xvfb/xvfb.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <X11/Xlib.h>

namespace zmttest {

Xvfb::Xvfb(const std::vector<std::string>& screens) {
  int fds[2];
  if (pipe(fds) != 0) return;
  std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(fds[1])};
  for (size_t i = 0; i < screens.size(); ++i) {
    args.push_back("-screen");
    args.push_back(std::to_string(i));
    args.push_back(screens[i]);
  }
  args.push_back("-nolisten");
  args.push_back("tcp");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // dies with the test program
    close(fds[0]);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return;
  display_ = ":" + number;
  if (const char* old = std::getenv("DISPLAY")) old_ = old, hadOld_ = true;
  setenv("DISPLAY", display_.c_str(), 1);
}

void Xvfb::kill9() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

Xvfb::~Xvfb() {
  if (hadOld_) {
    setenv("DISPLAY", old_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

SolidRoot::SolidRoot(const std::string& display, unsigned long rgb) {
  Display* d = XOpenDisplay(display.c_str());
  display_ = d;
  if (!d) return;
  XSetWindowBackground(d, RootWindow(d, 0), rgb);
  XClearWindow(d, RootWindow(d, 0));
  XSync(d, False);
}

SolidRoot::~SolidRoot() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

TestWindow::TestWindow(const std::string& display, int x, int y, int width, int height, unsigned long rgb,
                       const std::string& title) {
  Display* d = XOpenDisplay(display.c_str());
  display_ = d;
  if (!d) return;
  window_ = XCreateSimpleWindow(d, RootWindow(d, 0), x, y, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, 0, rgb);
  XStoreName(d, window_, title.c_str());
  XMapWindow(d, window_);
  XSync(d, False);
}

TestWindow::~TestWindow() {
  close();
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void TestWindow::fill(unsigned long rgb) {
  Display* d = static_cast<Display*>(display_);
  if (!d || !window_) return;
  XSetWindowBackground(d, window_, rgb);
  XClearWindow(d, window_);
  XSync(d, False);
}

void TestWindow::close() {
  Display* d = static_cast<Display*>(display_);
  if (d && window_) {
    XDestroyWindow(d, window_);
    XSync(d, False);
    window_ = 0;
  }
}

}  // namespace zmttest
