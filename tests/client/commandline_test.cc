// Which platform the client's display check looks at and what it asks for,
// over a machine of the test's own: the environment's variables, the X
// displays that answer and the files that exist.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "CommandLine.h"

namespace {

struct Machine {
  std::map<std::string, std::string> env;
  std::set<std::string> xDisplays;
  std::set<std::string> files;

  CommandLine::Probe Probe() const {
    CommandLine::Probe probe;
    probe.env = [this](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    };
    probe.openX = [this](const std::string& display) { return xDisplays.count(display) != 0; };
    probe.exists = [this](const std::string& path) { return files.count(path) != 0; };
    return probe;
  }
};

TEST(CommandLine, TheDisplayCheckFollowsThePlatformQtWillUse) {
  const std::set<std::string> x = {":5"};
  const std::set<std::string> compositor = {"/run/user/1/wayland-0", "/run/user/1/w1"};
  const struct {
    std::map<std::string, std::string> env;
    std::string platform;  // -platform
    std::string display;   // -display
    std::string problem;   // "" none; else a part of it
  } rows[] = {
      // xcb, Qt's default here: DISPLAY or -display, and a server answering there.
      {{{"DISPLAY", ":5"}}, "", "", ""},
      {{}, "", "", "DISPLAY is not set"},
      {{{"DISPLAY", ""}}, "", "", "DISPLAY is not set"},
      {{{"DISPLAY", ":6"}}, "", "", "cannot open the X display \":6\""},
      {{{"DISPLAY", ":6"}}, "", ":5", ""},
      {{}, "", ":6", "\":6\""},
      // The platform: -platform, else QT_QPA_PLATFORM; its arguments ignored.
      {{}, "offscreen", "", ""},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, "", "", ""},
      {{{"QT_QPA_PLATFORM", "offscreen:fontengine=freetype"}}, "", "", ""},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, "xcb", "", "DISPLAY is not set"},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":5"}}, "offscreen", "", ""},
      {{{"QT_QPA_PLATFORM", ""}}, "", "", "DISPLAY is not set"},
      // Platforms this check does not know are left to Qt.
      {{}, "minimal", "", ""},
      // Wayland: the compositor's socket in XDG_RUNTIME_DIR (or a full path).
      {{{"XDG_RUNTIME_DIR", "/run/user/1"}}, "wayland", "", ""},
      {{{"XDG_RUNTIME_DIR", "/run/user/1"}, {"WAYLAND_DISPLAY", "w1"}}, "wayland", "", ""},
      {{{"XDG_RUNTIME_DIR", "/run/user/1"}, {"WAYLAND_DISPLAY", "w2"}}, "wayland-egl", "", "/run/user/1/w2"},
      {{{"WAYLAND_DISPLAY", "/run/user/1/w1"}}, "wayland", "", ""},
      {{}, "wayland", "", "XDG_RUNTIME_DIR is not set"},
      // Alternatives: one that works is enough; else the first one's reason.
      {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":5"}}, "", "", ""},
      {{{"QT_QPA_PLATFORM", "wayland;xcb"}}, "", "", "XDG_RUNTIME_DIR is not set"},
  };
  for (const auto& row : rows) {
    std::string shown = "-platform \"" + row.platform + "\" -display \"" + row.display + "\"";
    for (const auto& e : row.env) shown += " " + e.first + "=" + e.second;
    SCOPED_TRACE(shown);
    Machine machine{row.env, x, compositor};
    const std::string problem = CommandLine::DisplayProblem(row.platform, row.display, machine.Probe());
    if (row.problem.empty()) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
    }
  }
}

}  // namespace
