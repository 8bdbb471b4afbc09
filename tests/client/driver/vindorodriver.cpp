// A Qt generic plug-in that plays the user at the client's login window, for
// tests that run vindoro_mcu as it ships: once the enter button is enabled
// it types $VINDORO_DRIVER_NAME into the name field and presses the button.
// Loaded with QT_QPA_GENERIC_PLUGINS=vindorodriver and QT_PLUGIN_PATH naming
// the directory above its "generic" folder.
#include <QApplication>
#include <QGenericPlugin>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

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

}  // namespace

class VindoroDriverPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "vindorodriver.json")

 public:
  QObject* create(const QString&, const QString&) override { return new LoginDriver(); }
};

#include "vindorodriver.moc"
