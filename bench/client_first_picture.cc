// client_first_picture: the client's time from the press of the login
// window's enter button to the first remote video tile painting a picture
// (the render host's count of painted frames), in a room where two zmt_bot
// processes publish a camera each. Ten joins, each left again; prints the
// median and the largest time against the goal of 1.5 s on loopback.
//
// Everything runs on this machine: the conference service and the room
// server in this process, the client's windows on an Xvfb of its own
// (unless DISPLAY names one), the bots as child processes.
//
// Usage: client_first_picture [--joins N]
#include <QApplication>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "benchargs.h"
#include "MainThreadPump.h"
#include "UIManager.h"
#include "Window/LoginWnd.h"
#include "Window/RoomWindow.h"
#include "Window/VideoPage.h"
#include "Window/VideoRenderWnd.h"
#include "Window/VideoShowWnd.h"
#include "childprocess.h"
#include "confservice/confservice.h"
#include "izmtengine.h"
#include "kit/KitFont.h"
#include "kit/LineEdit.h"
#include "kit/TextButton1Disable.h"
#include "roomserver/roomserver.h"
#include "xvfb/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAccessKey = "0A1B2C3D4E5F60718293A4B5C6D7E8F9";
constexpr const char* kSecretKey = "F9E8D7C6B5A4938271605F4E3D2C1B0A";
constexpr const char* kRoom = "first-picture";
constexpr double kGoalMs = 1500.0;

// Runs Qt's events until pred holds; false after timeoutMs.
template <class Pred>
bool runUntil(Pred pred, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (Clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Outside an event loop deleteLater waits for this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

// The client's own diagnostics stay out of the figures.
void quiet(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  std::fprintf(stderr, "qt: %s\n", qPrintable(message));
}

void press(QWidget* button) {
  const QPoint at = button->rect().center();
  QMouseEvent down(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(button, &down);
  QMouseEvent up(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                 Qt::NoModifier);
  QApplication::sendEvent(button, &up);
}

// A tile of another user's camera that has painted a picture.
bool remotePicture(RoomWindow* window) {
  if (!window || !window->GetVideoPage()) return false;
  const QMap<QString, CVideoRenderWnd*>& tiles = window->GetVideoPage()->GetVideoWnds();
  for (auto it = tiles.begin(); it != tiles.end(); ++it) {
    if (it.key().startsWith("bench-user_")) continue;
    if (it.value()->GetShowWnd()->GetPaintedFrames() > 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int joins = 10;
  static const char kUsage[] = "usage: client_first_picture [--joins N (1..100, default 10)]\n";
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (benchargs::IsHelp(argv[i])) {
      std::printf("%s", kUsage);
      return 0;
    }
    if (flag != "--joins") return benchargs::Refuse("unknown argument " + flag, kUsage);
    if (i + 1 >= argc || !benchargs::ParseInt(argv[i + 1], 1, 100, &joins))
      return benchargs::Refuse("--joins wants a number from 1 to 100", kUsage);
  }

  std::unique_ptr<zmttest::Xvfb> xvfb;
  if (!std::getenv("DISPLAY")) {
    xvfb.reset(new zmttest::Xvfb({"1280x800x24"}));
    if (!xvfb->ok()) {
      std::fprintf(stderr, "client_first_picture: no DISPLAY and Xvfb did not start\n");
      return 1;
    }
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // The client has no devices of its own here: only the bots' cameras count.
  setenv("ZMT_VIRTUAL_DEVICES", "", 1);
  QTemporaryDir settingsDir;
  setenv("VINDORO_SETTINGS_DIR", settingsDir.path().toUtf8().constData(), 1);

  zmtserver::RoomServer server;
  const int port = server.start();
  zmtserver::ConfService service;
  zmtserver::ConfService::ServerInfo info;
  info.roomServerUri = "127.0.0.1:" + std::to_string(port);
  service.setServerInfo(info);
  service.addKey(kAccessKey, kSecretKey);
  {
    QSettings settings(settingsDir.path() + "/setting.ini", QSettings::IniFormat);
    settings.setValue("setting/init_site", QString::fromStdString(service.url()));
    settings.setValue("setting/accessKey", kAccessKey);
    settings.setValue("setting/secretKey", kSecretKey);
    settings.setValue("setting/userid", "bench-user");
    settings.setValue("setting/logfile", settingsDir.path() + "/client.log");
  }

  // Two bots, each publishing a camera of its own.
  const char* devices[] = {"camera:One:front,color=#E03020,caps=640x480@15",
                           "camera:Two:front,color=#20C040,caps=640x480@15"};
  zmttest::ChildProcess bots[2];
  for (int i = 0; i < 2; ++i) {
    const std::string id = "bot" + std::to_string(i + 1);
    if (!bots[i].start({"/usr/bin/env", std::string("ZMT_VIRTUAL_DEVICES=") + devices[i], ZMT_BOT_PROGRAM,
                        "--service", service.url(), "--room", kRoom, "--user", id, "--key", kAccessKey, "--secret",
                        kSecretKey, "--cameras", "1"}) ||
        !bots[i].waitForLine("camera-publish 0", 20000)) {
      std::fprintf(stderr, "client_first_picture: %s did not publish its camera\n", id.c_str());
      return 1;
    }
  }

  static int qtArgc = 1;
  static char name[] = "client_first_picture";
  static char* qtArgv[] = {name, nullptr};
  qInstallMessageHandler(quiet);
  QApplication app(qtArgc, qtArgv);
  QApplication::setQuitOnLastWindowClosed(false);
  auto* pump = new MainThreadPump();
  installFontSubstitutions();

  auto* login = new LoginWindow();
  login->show();
  if (!runUntil([&] { return login->GetEnterButton()->isEnabled(); }, 15000)) {
    std::fprintf(stderr, "client_first_picture: the engine did not start\n");
    return 1;
  }

  std::vector<double> times;
  for (int i = 0; i < joins; ++i) {
    login->GetNameEdit()->SetText("Bench");
    login->GetRoomEdit()->SetText(kRoom);
    const auto start = Clock::now();
    press(login->GetEnterButton());
    RoomWindow* window = nullptr;
    const bool shown = runUntil(
        [&] {
          window = UIManager::Instance()->FindRoomWnd(kRoom);
          return remotePicture(window);
        },
        20000);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!shown) {
      std::fprintf(stderr, "client_first_picture: join %d showed no remote picture in 20 s\n", i + 1);
      return 1;
    }
    times.push_back(ms);
    std::printf("join %2d: %.0f ms\n", i + 1, ms);
    std::fflush(stdout);
    // Leave through the window's close button's road, and wait for it to go.
    QPointer<RoomWindow> leaving = window;
    window->CloseWnd();
    if (!runUntil([&] { return leaving.isNull() && login->isVisible(); }, 10000)) {
      std::fprintf(stderr, "client_first_picture: the room window of join %d did not go\n", i + 1);
      return 1;
    }
  }

  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  std::printf("client_first_picture: %zu joins with two bots publishing, press of enter to the first remote "
              "picture painted: median %.0f ms, max %.0f ms (goal: %.0f ms or less)%s\n",
              n, median, sorted.back(), kGoalMs, sorted.back() <= kGoalMs ? "" : " -- above the goal");

  for (auto& bot : bots) bot.writeLine("leave");
  login->close();
  QCoreApplication::processEvents();
  delete login;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  qorin::zmt::IZMTEngine::Instance()->release();
  delete pump;
  for (auto& bot : bots) bot.wait(5000);
  server.stop();
  return 0;
}
