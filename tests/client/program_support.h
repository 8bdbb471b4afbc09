#pragma once
// The shipped program (vindoro_mcu) as a child process of a test, on Qt's
// offscreen platform, with the tests' driver plug-in (driver/vindorodriver.cpp)
// playing the user.
//
// Built with ZMT_VINDORO_PROGRAM, ZMT_DRIVER_PLUGIN_DIR and
// ZMT_LSAN_SUPPRESSIONS (client_room_tests).
#include <QByteArray>
#include <QMap>
#include <QString>
#include <string>
#include <vector>

#include "childprocess.h"

namespace clienttest {

// Starts the program with the settings of settingsDir; the driver types name
// at the login window and gets the further variables of env (for the child
// only, as every other variable here). Its standard output goes to outFd, its
// standard error to errFd; it runs on Qt's platform (offscreen, or xcb on
// the X server DISPLAY names). With heldFile, the program inherits that file
// open for appending beyond its standard error, as it inherits scripts/run's
// lock of the run's folder. The child's pid, -1 on failure.
inline pid_t StartClientProgram(const QString& settingsDir, const QString& name,
                                const QMap<QByteArray, QByteArray>& env, int outFd, int errFd,
                                const char* platform = "offscreen", const std::string& heldFile = std::string()) {
  QMap<QByteArray, QByteArray> all = env;
  all["VINDORO_SETTINGS_DIR"] = settingsDir.toUtf8();
  all["QT_PLUGIN_PATH"] = ZMT_DRIVER_PLUGIN_DIR;
  all["QT_QPA_GENERIC_PLUGINS"] = "vindorodriver";
  all["VINDORO_DRIVER_NAME"] = name.toUtf8();
  // In a sanitizer build: what the offscreen plug-in keeps is not the program's.
  all["LSAN_OPTIONS"] = "suppressions=" ZMT_LSAN_SUPPRESSIONS;
  // The child takes its environment from this process: set for the start, then put back.
  QMap<QByteArray, QByteArray> before;
  QList<QByteArray> absent;
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (qEnvironmentVariableIsSet(it.key().constData())) {
      before[it.key()] = qgetenv(it.key().constData());
    } else {
      absent << it.key();
    }
    qputenv(it.key().constData(), it.value());
  }
  std::vector<std::string> argv = {ZMT_VINDORO_PROGRAM, "-platform", platform};
  if (!heldFile.empty()) {
    // The shell opens the file (descriptor 9) and becomes the program.
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec 9>>\"$0\" && exec \"$@\"", heldFile});
  }
  const pid_t pid = zmttest::SpawnChild(argv, -1, outFd, errFd);
  for (auto it = before.begin(); it != before.end(); ++it) qputenv(it.key().constData(), it.value());
  for (const QByteArray& key : absent) qunsetenv(key.constData());
  return pid;
}

}  // namespace clienttest
