/*
 * Decides before Qt starts whether the client can run, and turns start failures into one line on
 * stderr. Check() parses the arguments, then has DisplayProblem() test each candidate platform
 * through a Probe, whose functions stand between the decision and the real machine. A successful X
 * check leaves its connection in a global until CloseCheckedDisplay(). The guard functions cover
 * what the check cannot foresee, by swapping Qt's message handler while the application object is
 * built; they must be called as a pair.
 */
#include "CommandLine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/cliflags.h"

// Last: its macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>

namespace {

const char* const kProgram = "vindoro_mcu";

const char* const kAbout =
    "The desktop meeting client: it logs in to the conference service its settings\n"
    "name and joins or starts a meeting in a window.";

const char* const kEpilogue =
    "Qt's own options are passed on to Qt; only those listed above are taken.\n"
    "\n"
    "Display: the windows need an X server (DISPLAY, or -display) or, with\n"
    "-platform wayland, a Wayland compositor (WAYLAND_DISPLAY); -platform offscreen\n"
    "(or QT_QPA_PLATFORM=offscreen) runs without one and shows nothing.\n"
    "\n"
    "Settings: setting.ini in the folder VINDORO_SETTINGS_DIR names (default: the\n"
    "program's folder), section [setting]: the conference service (init_site), the\n"
    "application's key pair (accessKey, secretKey), the user id (userid), the room\n"
    "number shown at login (roomid) and the SDK's log (logfile, loglevel).\n"
    "\n"
    "Exit status: 0 once the login window is closed (also on SIGINT or SIGTERM); 2\n"
    "after a refused option or without a display, said in one line on stderr.\n";

// The platform names of a QT_QPA_PLATFORM or -platform value: its
// alternatives, each without its arguments.
std::vector<std::string> PlatformNames(const std::string& value) {
  std::vector<std::string> names;
  size_t at = 0;
  // The bound includes value.size(), so an empty value or a trailing ";" yields one last empty
  // entry, which is dropped. "wayland;xcb:arg" gives "wayland" and "xcb"; ";;" gives nothing.
  while (at <= value.size()) {
    size_t end = value.find(';', at);
    if (end == std::string::npos) end = value.size();
    const std::string entry = value.substr(at, end - at);
    // Without a colon find() returns npos, and substr() then takes the whole entry.
    const std::string name = entry.substr(0, entry.find(':'));
    if (!name.empty()) names.push_back(name);
    at = end + 1;
  }
  return names;
}

// Why one platform has no display; "" when it has one or needs none.
std::string ProblemOf(const std::string& name, const std::string& displayArg, const CommandLine::Probe& probe) {
  if (name == "xcb") {
    std::string display = displayArg;
    if (display.empty()) {
      const char* env = probe.env("DISPLAY");
      display = env ? env : "";
    }
    if (display.empty()) return "no X display: DISPLAY is not set";
    // With MachineProbe() this is more than a question: a successful try leaves the connection
    // open.
    if (!probe.openX(display)) return "cannot open the X display \"" + display + "\"";
    return std::string();
  }
  // Matches by prefix, so variants such as "wayland-egl" are checked the same way.
  if (name.compare(0, 7, "wayland") == 0) {
    const char* env = probe.env("WAYLAND_DISPLAY");
    // An empty variable counts as unset, and "wayland-0" is the usual default name. A relative
    // name is placed under XDG_RUNTIME_DIR, for example /run/user/1000/wayland-0; an absolute path
    // is used as it stands, without that variable.
    std::string socket = env && *env ? env : "wayland-0";
    if (socket[0] != '/') {
      const char* runtime = probe.env("XDG_RUNTIME_DIR");
      if (!runtime || !*runtime) return "no Wayland display: XDG_RUNTIME_DIR is not set";
      socket = std::string(runtime) + "/" + socket;
    }
    if (!probe.exists(socket)) return "no Wayland display at " + socket;
    return std::string();
  }
  // Any other platform passes here, known or not; if Qt then fails to start it, StartMessage()
  // reports that.
  return std::string();
}

// The flags the client takes; platform and display receive the values of
// -platform and -display.
void Declare(zmtserver::CliFlags* flags, std::string* platform, std::string* display) {
  // Builds the handler of one option: it returns the complaint, or an empty string when the value
  // is accepted. Both pointers are captured by value because the handlers outlive this function;
  // the target strings must last until parsing is done. A null target means the value is checked
  // but not kept.
  auto text = [](std::string* to, const char* what) {
    return [to, what](const std::string& v) {
      if (v.empty()) return std::string("wants ") + what;
      if (to) *to = v;
      return std::string();
    };
  };
  flags->option("-platform", "NAME",
                "Qt's platform plug-in (as QT_QPA_PLATFORM): xcb, the default, on an X\n"
                "server; wayland; offscreen, without a display, shows nothing",
                text(platform, "a platform name"));
  flags->option("-display", "DISPLAY", "the X server to show the windows on (default: DISPLAY)",
                text(display, "a display name"));
  flags->option("-style", "STYLE", "Qt's widget style", text(nullptr, "a style name"));
  flags->option("-stylesheet", "FILE", "a Qt style sheet for the application", text(nullptr, "a file"));
  flags->option("-qwindowgeometry", "GEOMETRY", "the first window's geometry (WxH+X+Y)",
                text(nullptr, "a geometry"));
  flags->toggle("-reverse", "lay the windows out right to left", nullptr);
}

QtMessageHandler g_previousHandler = nullptr;

// The display check's connection to the X server, held until Qt has made
// its own: an X server resets once its last client has left (Xvfb, or any
// X server with no session on it; with -terminate it ends instead) and
// drops a connection that comes meanwhile, which was Qt's.
Display* g_checkedDisplay = nullptr;

void StartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Qt may log harmless warnings while starting, so only a fatal message ends the program. The
  // branch without a previous handler covers a message that arrives before GuardQtStart() has
  // stored it.
  if (type != QtFatalMsg) {
    if (g_previousHandler) {
      g_previousHandler(type, context, message);
    } else {
      std::fprintf(stderr, "%s\n", qPrintable(message));
    }
    return;
  }
  const QString line = message.section(QLatin1Char('\n'), 0, 0);
  std::fprintf(stderr, "%s: Qt could not start: %s\n", kProgram, qPrintable(line));
  std::fflush(stderr);
  // Returning would let Qt go on to abort. _exit() also skips exit handlers and static
  // destructors, which should not run with Qt half built; it does not flush stdio, hence the
  // fflush() above.
  _exit(CommandLine::kExitUsage);
}

}  // namespace

std::string CommandLine::DisplayProblem(const std::string& platform, const std::string& display, const Probe& probe) {
  std::string value = platform;
  if (value.empty()) {
    const char* env = probe.env("QT_QPA_PLATFORM");
    value = env ? env : "";
  }
  std::vector<std::string> names = PlatformNames(value);
  // Qt's default on this system.
  if (names.empty()) names.push_back("xcb");
  std::string first;
  // One usable alternative is enough. If all fail, the first problem is reported, as it concerns
  // the preferred platform: "wayland;xcb" with neither available gives the Wayland message.
  for (const std::string& name : names) {
    const std::string problem = ProblemOf(name, display, probe);
    if (problem.empty()) return std::string();
    if (first.empty()) first = problem;
  }
  return first;
}

CommandLine::Probe CommandLine::MachineProbe() {
  Probe probe;
  probe.env = [](const char* name) -> const char* { return std::getenv(name); };
  probe.openX = [](const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return false;
    // The new connection is open before the old one is closed, so a repeated check of the same
    // server never leaves it without a client in between.
    if (g_checkedDisplay) XCloseDisplay(g_checkedDisplay);
    g_checkedDisplay = display;
    return true;
  };
  probe.exists = [](const std::string& path) {
    struct stat st;
    // Shows only that the path exists, not that a compositor is listening there.
    return stat(path.c_str(), &st) == 0;
  };
  return probe;
}

int CommandLine::Check(int argc, char** argv) {
  std::string platform;
  std::string display;
  zmtserver::CliFlags flags(kProgram, "[options]", kAbout);
  Declare(&flags, &platform, &display);
  flags.epilogue(kEpilogue);
  switch (flags.parse(argc, argv)) {
    case zmtserver::CliFlags::kExitOk:
      std::fflush(stdout);
      return 0;
    case zmtserver::CliFlags::kExitUsage:
      return kExitUsage;
    case zmtserver::CliFlags::kRun:
      break;
  }
  // Comes after parsing, so that --help and complaints about options work on a machine without a
  // display.
  const std::string problem = DisplayProblem(platform, display, MachineProbe());
  if (!problem.empty()) {
    std::fprintf(stderr, "%s: %s; run it in a graphical session, or with -platform offscreen to show nothing\n",
                 kProgram, problem.c_str());
    return kExitUsage;
  }
  return -1;
}

void CommandLine::GuardQtStart() { g_previousHandler = qInstallMessageHandler(StartMessage); }

void CommandLine::EndQtStartGuard() {
  // Puts back the handler saved by GuardQtStart(); Qt takes null as a request for its default
  // handler.
  qInstallMessageHandler(g_previousHandler);
  g_previousHandler = nullptr;
}

void CommandLine::CloseCheckedDisplay() {
  // Nothing is held when the check settled on a platform other than X. Clearing the pointer
  // afterwards makes a second call harmless.
  if (!g_checkedDisplay) return;
  XCloseDisplay(g_checkedDisplay);
  g_checkedDisplay = nullptr;
}
