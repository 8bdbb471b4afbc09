#pragma once
// The shipped client (vindoro_mcu) as one participant of a meeting of the
// deployment's programs (botmeeting.h): offscreen, the driver plug-in joining
// and reporting what the room window shows on the program's standard output
// (driver/vindorodriver.cpp), read here by kind of line.
//
// Built with what program_support.h needs.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "botmeeting.h"
#include "client_support.h"
#include "program_support.h"

namespace clienttest {

class MeetingClient {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    std::string service;  // the conference service's address
    std::string accessKey;
    std::string secretKey;
    std::string room;
    std::string user;
    std::string name;
    std::string colour;  // the own camera's, "#RRGGBB"
    int tone = 660;      // the own microphone's, Hz
    // The driver's variables (VINDORO_DRIVER_CAMERA, _TILES, _LEVELS), and
    // any other the program should have.
    QMap<QByteArray, QByteArray> driver;
    // The Qt platform: "xcb" needs DISPLAY among the variables above.
    std::string platform = "offscreen";

    // The tests' one client: "client1", "Client 1", a red camera.
    static Options First(const std::string& service, const std::string& room, const std::string& accessKey,
                         const std::string& secretKey) {
      Options o;
      o.service = service;
      o.accessKey = accessKey;
      o.secretKey = secretKey;
      o.room = room;
      o.user = "client1";
      o.name = "Client 1";
      o.colour = "#E03020";
      return o;
    }
  };

  ~MeetingClient() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    zmttest::ReapChild(&pid, 5000);
  }

  // settingsDir: the settings directory (the SDK's log client.log, the
  // program's output client.out and error client.err stay there).
  bool start(const QString& settingsDir, const Options& o) {
    dir = settingsDir;
    user = o.user;
    colour = o.colour;
    WriteSettingsIn(dir, {{"init_site", QString::fromStdString(o.service)},
                          {"accessKey", QString::fromStdString(o.accessKey)},
                          {"secretKey", QString::fromStdString(o.secretKey)},
                          {"userid", QString::fromStdString(user)},
                          {"roomid", QString::fromStdString(o.room)},
                          {"logfile", dir + "/client.log"}});
    const std::string devices = "camera:" + o.name + ":front,color=" + colour + ";mic:" + o.name +
                                ":tone=" + std::to_string(o.tone) + ";speaker:Out";
    QMap<QByteArray, QByteArray> env = o.driver;
    env["ZMT_VIRTUAL_DEVICES"] = QByteArray::fromStdString(devices);
    outPath = (dir + "/client.out").toStdString();
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open((dir + "/client.err").toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0 && err >= 0) pid = StartClientProgram(dir, QString::fromStdString(o.name), env, out, err, o.platform.c_str());
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    return pid > 0;
  }

  // The driver's lines of this kind (their first field) written since the
  // last call for it, as fields.
  std::vector<std::vector<std::string>> fresh(const std::string& kind) {
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(outPath, std::ios::binary);
    size_t& offset = offsets[kind];
    in.seekg(static_cast<std::streamoff>(offset));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind('\n');
    if (end == std::string::npos) return lines;
    offset += end + 1;
    size_t at = 0;
    while (at <= end) {
      const size_t eol = text.find('\n', at);
      std::vector<std::string> f = zmttest::EventFields(text.substr(at, eol - at));
      at = eol + 1;
      if (!f.empty() && f[0] == kind) lines.push_back(std::move(f));
    }
    return lines;
  }

  // The tiles reported since the last call: device id and painted frames,
  // the newest report of each.
  std::map<std::string, long> fresh() {
    std::map<std::string, long> tiles;
    for (const auto& f : fresh("tile")) {
      if (f.size() == 3) tiles[f[1]] = std::atol(f[2].c_str());
    }
    return tiles;
  }

  // The participants' levels reported since the last call: user id and the
  // level its row shows, the newest report of each.
  std::map<std::string, int> levels() {
    std::map<std::string, int> rows;
    for (const auto& f : fresh("level")) {
      if (f.size() == 3) rows[f[1]] = std::atoi(f[2].c_str());
    }
    return rows;
  }

  // Until the own camera's tile is shown (camera holds its id); timeoutMs
  // a plain build's.
  bool awaitOwnTile(int timeoutMs) {
    const auto deadline = zmttest::ChildDeadline(timeoutMs);
    while (Clock::now() < deadline) {
      for (const auto& tile : fresh()) {
        if (tile.first.rfind(user + "_", 0) == 0) {
          camera = tile.first;
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // The whole text of a file of the settings directory ("client.log",
  // "client.err").
  std::string file(const char* name) const {
    std::ifstream in((dir + "/" + name).toStdString(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  bool running() {
    int status = 0;
    return pid > 0 && !zmttest::ReapChild(&pid, 0, &status);
  }

  // SIGTERM; the exit status (-1 when it did not end).
  int terminate() {
    if (pid <= 0 || kill(pid, SIGTERM) != 0) return -1;
    int status = -1;
    return zmttest::ReapChild(&pid, 20000, &status) ? status : -1;
  }

  QString dir;
  std::string user;
  std::string colour;
  std::string camera;

 private:
  std::string outPath;
  std::map<std::string, size_t> offsets;
  pid_t pid = -1;
};

}  // namespace clienttest
