/*
 * Runs an Xvfb server as a child process for a test, points DISPLAY at it, and paints a root or
 * windows there through Xlib. The constructor blocks until the server reports its display number
 * over a pipe; an empty display_ afterwards means none arrived. exited() and kill9() reap the
 * child and set pid_ to -1, so later calls neither signal nor await a pid the kernel may have
 * reused. SolidRoot and TestWindow each own a connection and should go before the server does,
 * since Xlib by default exits the process when a connection is lost.
 */
#include "xvfb/xvfb.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>

namespace zmttest {

Xvfb::Xvfb(const std::vector<std::string>& screens, const std::vector<std::string>& options) {
  int fds[2];
  if (pipe(fds) != 0) return;
  // The child inherits the write end under the same number, because pipe() sets no close-on-exec
  // flag.
  std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(fds[1])};
  for (size_t i = 0; i < screens.size(); ++i) {
    args.push_back("-screen");
    args.push_back(std::to_string(i));
    args.push_back(screens[i]);
  }
  args.push_back("-nolisten");
  args.push_back("tcp");
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of args, so args must be complete by now and stay
  // unchanged until execvp.
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // Set in the child because fork clears it; it survives execvp. The kernel sends it when the
    // forking thread ends, so that thread must outlive the server's use.
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // dies with the test program
    close(fds[0]);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  // With this copy open, the read below would never see end of file if the child died without
  // writing a number.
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

namespace {

// Whether the X server of display ":N" answers a connection setup within
// timeoutMs: "success", or why not. The check speaks the protocol's first
// exchange on the server's local socket itself, so that a server that
// accepts but never answers cannot hold the test.
std::string SetupAnswer(const std::string& display, int timeoutMs) {
  if (display.size() < 2 || display[0] != ':') return "no display";
  const std::string path = "/tmp/.X11-unix/X" + display.substr(1);
  auto attempt = [&](bool abstract) -> std::string {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name starts with a NUL; the Linux servers listen on both.
    const size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // In an abstract name every counted byte matters, so the length stops at the last character:
    // ":99" gives an 18-byte path, hence 2 + 1 + 18 = 21 on Linux.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    std::string result;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      result = std::string("connect: ") + std::strerror(errno);
    } else {
      // Byte order 'l', protocol 11.0, no authorisation.
      const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      // A successful connect only means the kernel queued the connection; the bounded wait for a
      // reply shows whether the server serves it.
      pollfd readable{fd, POLLIN, 0};
      unsigned char status = 0xff;
      if (write(fd, setup, sizeof setup) != static_cast<ssize_t>(sizeof setup)) {
        result = std::string("write: ") + std::strerror(errno);
      } else if (poll(&readable, 1, timeoutMs) != 1) {
        result = "no answer within " + std::to_string(timeoutMs) + " ms";
      } else if (read(fd, &status, 1) != 1) {
        result = "closed without an answer";
      } else {
        result = status == 1 ? "success" : status == 0 ? "refused" : "asked for authentication";
      }
    }
    close(fd);
    return result;
  };
  const std::string abstractAnswer = attempt(true);
  const std::string pathAnswer = attempt(false);
  return "abstract socket: " + abstractAnswer + ", " + path + ": " + pathAnswer;
}

}  // namespace

std::string Xvfb::describe() {
  std::string text = "Xvfb " + (display_.empty() ? std::string("(no display)") : display_);
  if (pid_ <= 0) return text + (end_.empty() ? " was ended by the test" : end_);
  // Added before exited(), which resets pid_ once it reaps the child.
  text += " (pid " + std::to_string(pid_) + ")";
  if (exited()) return text + end_;
  return text + " runs; a new connection: " + SetupAnswer(display_, 5000);
}

bool Xvfb::exited() {
  if (pid_ <= 0) return true;
  int status = 0;
  // Returns 0 while the child runs. The status can be collected only once, so end_ keeps it for
  // describe().
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  pid_ = -1;
  end_ = WIFSIGNALED(status) ? " was killed by signal " + std::to_string(WTERMSIG(status))
                             : " exited with status " + std::to_string(WEXITSTATUS(status));
  return true;
}

void Xvfb::kill9() {
  if (pid_ <= 0) return;
  // end_ stays empty here, which describe() reports as ended by the test.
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
  // A new background shows only once the window is cleared, and XSync returns after the server has
  // handled both requests.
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
    // Makes a second close(), the destructor's included, and a later fill() do nothing.
    window_ = 0;
  }
}

}  // namespace zmttest
