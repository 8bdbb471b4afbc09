// A Qt generic plug-in that plays the user at the client's login window, for
// tests that run vindoro_mcu as it ships: once the enter button is enabled
// it types $VINDORO_DRIVER_NAME into the name field and presses the button.
// Loaded with QT_QPA_GENERIC_PLUGINS=vindorodriver and QT_PLUGIN_PATH naming
// the directory above its "generic" folder.
//
// On request it also plays the user in the room window and reports what the
// window shows, on the program's standard output:
//   VINDORO_DRIVER_CAMERA=1  once the room window is shown, opens the own
//                            camera (the window's OpenVideo, as its toolbar
//                            button does) and writes "camera-open"
//   VINDORO_DRIVER_TILES=MS  every MS milliseconds, one line per video tile
//                            of the room window: "tile DEVICEID PAINTED"
//                            (PAINTED: the frames its picture has painted)
//   VINDORO_DRIVER_CHAT=N    once the closed chat panel holds N messages,
//                            writes "chat-full", opens the panel (the
//                            window's ChatShow, as its toolbar button does)
//                            and writes "chat-open MS SHOWN" once the
//                            newest message is shown, MS the milliseconds
//                            since the opening began, SHOWN the messages
//                            made visible meanwhile
//   VINDORO_DRIVER_LEVELS=MS once the room window is shown, opens the
//                            participants panel (the window's
//                            AttendeePageShow, as its toolbar button does,
//                            which starts the level monitor); then every MS
//                            milliseconds one line per participant row:
//                            "level USERID LEVEL" (the level the row shows)
// It knows the client's widgets by their class names and properties only.
#include <QApplication>
#include <QElapsedTimer>
#include <QGenericPlugin>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

class LoginDriver : public QObject {
 public:
  LoginDriver() {
    connect(&timer, &QTimer::timeout, this, [this] { Poll(); });
    timer.start(50);
  }

 private:
  void Poll() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->inherits("LoginWindow") || !window->isVisible()) continue;
      QWidget* enter = nullptr;
      for (QWidget* child : window->findChildren<QWidget*>()) {
        if (child->inherits("CTextButton1Disable")) enter = child;
      }
      const QList<QLineEdit*> edits = window->findChildren<QLineEdit*>();
      if (!enter || !enter->isEnabled() || edits.isEmpty()) return;
      // The fields in their order: name, room number, password.
      edits.front()->setText(qEnvironmentVariable("VINDORO_DRIVER_NAME", "Driver"));
      const QPoint at = enter->rect().center();
      QMouseEvent press(QEvent::MouseButtonPress, at, enter->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
      QApplication::sendEvent(enter, &press);
      QMouseEvent release(QEvent::MouseButtonRelease, at, enter->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
      QApplication::sendEvent(enter, &release);
      timer.stop();
      return;
    }
  }

  QTimer timer;
};

class RoomDriver : public QObject {
 public:
  RoomDriver(bool openCamera, bool openHelp, int reportMs, int levelsMs) : openCamera(openCamera) {
    connect(&cameraTimer, &QTimer::timeout, this, [this] { OpenCamera(); });
    if (openCamera) cameraTimer.start(50);
    connect(&helpTimer, &QTimer::timeout, this, [this] { OpenHelp(); });
    if (openHelp) helpTimer.start(50);
    connect(&reportTimer, &QTimer::timeout, this, [this] { Report(); });
    if (reportMs > 0) reportTimer.start(reportMs);
    connect(&levelTimer, &QTimer::timeout, this, [this] { ReportLevels(); });
    if (levelsMs > 0) levelTimer.start(levelsMs);
  }

 private:
  static QWidget* ShownRoomWindow() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->inherits("RoomWindow") && window->isVisible()) return window;
    }
    return nullptr;
  }

  void OpenCamera() {
    QWidget* room = ShownRoomWindow();
    if (!room) return;
    cameraTimer.stop();
    const bool invoked = QMetaObject::invokeMethod(room, "OpenVideo");
    std::printf("%s\n", invoked ? "camera-open" : "camera-open failed");
    std::fflush(stdout);
  }

  void OpenHelp() {
    QWidget* room = ShownRoomWindow();
    if (!room) return;
    helpTimer.stop();
    const bool invoked = QMetaObject::invokeMethod(room, "HelpPageShow");
    std::printf("%s\n", invoked ? "help-open" : "help-open failed");
    std::fflush(stdout);
  }

  void Report() {
    QWidget* room = ShownRoomWindow();
    if (!room) return;
    for (QWidget* tile : room->findChildren<QWidget*>()) {
      if (!tile->inherits("CVideoRenderWnd")) continue;
      int painted = -1;
      for (QWidget* show : tile->findChildren<QWidget*>()) {
        if (show->inherits("CVideoShowWnd")) painted = show->property("paintedFrames").toInt();
      }
      std::printf("tile %s %d\n", qPrintable(tile->property("deviceId").toString()), painted);
    }
    std::fflush(stdout);
  }

  void ReportLevels() {
    QWidget* room = ShownRoomWindow();
    if (!room) return;
    if (!panelOpened) {
      panelOpened = true;
      const bool invoked = QMetaObject::invokeMethod(room, "AttendeePageShow");
      std::printf("%s\n", invoked ? "participants-open" : "participants-open failed");
    }
    for (QWidget* row : room->findChildren<QWidget*>()) {
      if (!row->inherits("CUserListItem")) continue;
      std::printf("level %s %d\n", qPrintable(row->property("userId").toString()),
                  row->property("audioLevel").toInt());
    }
    std::fflush(stdout);
  }

  bool openCamera;
  bool panelOpened = false;
  QTimer cameraTimer;
  QTimer helpTimer;
  QTimer reportTimer;
  QTimer levelTimer;
};

class ChatDriver : public QObject {
 public:
  explicit ChatDriver(int messages) : messages(messages) {
    connect(&timer, &QTimer::timeout, this, [this] { Poll(); });
    timer.start(200);
  }

 private:
  static QWidget* ShownRoomWindow() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->inherits("RoomWindow") && window->isVisible()) return window;
    }
    return nullptr;
  }

  void Poll() {
    QWidget* room = ShownRoomWindow();
    if (!room) return;
    if (!clock.isValid()) {
      QWidget* page = nullptr;
      for (QWidget* child : room->findChildren<QWidget*>()) {
        if (child->inherits("CChatPage")) page = child;
      }
      if (!page || page->isVisible()) return;
      QList<QWidget*> bubbles;
      for (QWidget* child : page->findChildren<QWidget*>()) {
        if (child->inherits("CChatMessageItem")) bubbles << child;
      }
      if (bubbles.size() < messages) return;
      newest = bubbles.back();
      std::printf("chat-full %d\n", static_cast<int>(bubbles.size()));
      std::fflush(stdout);
      timer.setInterval(10);
      qApp->installEventFilter(this);
      clock.start();
      QMetaObject::invokeMethod(room, "ChatShow");
      return;
    }
    if (!newest) {
      timer.stop();
      return;
    }
    if (!newest->isVisible()) return;
    timer.stop();
    qApp->removeEventFilter(this);
    std::printf("chat-open %lld %d\n", static_cast<long long>(clock.elapsed()), shown);
    std::fflush(stdout);
  }

  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show && object->inherits("CChatMessageItem")) ++shown;
    return false;
  }

  const int messages;
  QTimer timer;
  QElapsedTimer clock;
  QPointer<QWidget> newest;
  int shown = 0;
};

// The login driver, and the room driver when asked for.
class Drivers : public QObject {
 public:
  Drivers() {
    (new LoginDriver())->setParent(this);
    const bool camera = qEnvironmentVariableIntValue("VINDORO_DRIVER_CAMERA") != 0;
    const int reportMs = qEnvironmentVariableIntValue("VINDORO_DRIVER_TILES");
    const int levelsMs = qEnvironmentVariableIntValue("VINDORO_DRIVER_LEVELS");
    const bool help = qEnvironmentVariableIntValue("VINDORO_DRIVER_HELP") != 0;
    if (camera || help || reportMs > 0 || levelsMs > 0)
      (new RoomDriver(camera, help, reportMs, levelsMs))->setParent(this);
    const int chatMessages = qEnvironmentVariableIntValue("VINDORO_DRIVER_CHAT");
    if (chatMessages > 0) (new ChatDriver(chatMessages))->setParent(this);
  }
};

}  // namespace

class VindoroDriverPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "vindorodriver.json")

 public:
  QObject* create(const QString&, const QString&) override { return new Drivers(); }
};

#include "vindorodriver.moc"
