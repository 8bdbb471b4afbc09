#pragma once

// The program's command line and what it needs to start, checked before Qt
// is: the options it takes (--help, -h, and the few of Qt's own that it
// passes on to Qt), and a display for the platform Qt is to use. Qt ends a
// program it cannot give a display with an abort, which the crash handler
// would report as a crash; here that is one line on stderr and exit status 2.
#include <functional>
#include <string>

class CommandLine {
 public:
  // What the display check asks of the machine.
  struct Probe {
    // An environment variable's value; null when unset.
    std::function<const char*(const char*)> env;
    // Whether an X server answers at this display name.
    std::function<bool(const std::string&)> openX;
    // Whether a file (a Wayland compositor's socket) exists.
    std::function<bool(const std::string&)> exists;
  };

  // Reads argv. -1: start the client. Otherwise the exit status: 0 after
  // --help or -h (the help printed on stdout), 2 after a refused option or
  // without a display (one message on stderr).
  static int Check(int argc, char** argv);
  // Why the platform Qt is to use has no display: "" when it has one, or
  // when it needs none (offscreen) or is one this check does not know.
  // platform and display: the values of -platform and -display ("" when
  // not given); otherwise QT_QPA_PLATFORM (a ';'-separated list of
  // alternatives, each "name[:arguments]"), else xcb, and DISPLAY.
  static std::string DisplayProblem(const std::string& platform, const std::string& display, const Probe& probe);
  // The machine this runs on. Its look at an X server keeps the
  // connection it made open until CloseCheckedDisplay (see there).
  static Probe MachineProbe();
  // Closes the connection the display check left open. Called once Qt has
  // a connection of its own: an X server resets when its last client
  // leaves, and drops a connection that comes during the reset.
  static void CloseCheckedDisplay();

  // From GuardQtStart to EndQtStartGuard, a fatal message of Qt (a
  // platform that still cannot start) ends the program with its first line
  // and exit status 2 instead of an abort; other messages go where they
  // went before. Around the construction of the application object.
  static void GuardQtStart();
  static void EndQtStartGuard();

  // The exit status of a refused command line or a missing display.
  static constexpr int kExitUsage = 2;
};
