// The application object, the base layer's pump and the settings directory
// of a client test program, made once when the tests run.
#include <QDir>
#include <QFile>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "AppConfig.h"
#include "MainThreadPump.h"
#include "client_support.h"
#include "kit/KitFont.h"
#include "kit/MessageNoticeBox.h"
#include "kit/TextFit.h"

namespace clienttest {

// The list is made at the first call, so a message can be recorded however early it comes. Callers
// get the list itself, not a copy.
QStringList& Log() {
  static QStringList log;
  return log;
}

void ClearLog() { Log().clear(); }

bool LogContains(const QString& part) {
  for (const QString& line : Log()) {
    if (line.contains(part)) return true;
  }
  return false;
}

namespace {

// Both pointers are set between SetUp and TearDown and null outside them; BasePump and SettingsDir
// then give null and an empty string.
QTemporaryDir* g_settings = nullptr;
MainThreadPump* g_pump = nullptr;

void Record(QtMsgType, const QMessageLogContext&, const QString& message) {
  // Such notices are dropped from both the log and stderr, so tests that search the log don't meet
  // them.
  if (message.startsWith("This plugin does not support")) return;
  Log() << message;
  fprintf(stderr, "qt: %s\n", qPrintable(message));
}

class ClientEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Installed first, so that messages from the making of the application are recorded too.
    qInstallMessageHandler(Record);
    g_settings = new QTemporaryDir();
    // Set before the application and before any test runs, so that code reading the variable finds
    // the temporary directory.
    qputenv("VINDORO_SETTINGS_DIR", g_settings->path().toUtf8());
    // QApplication keeps references to argc and argv for its whole life, so they are static and
    // not locals of SetUp.
    static int argc = 1;
    static char name[] = "client_tests";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    // Tests open and close windows all the time; closing the last one must not end the application
    // for the tests that follow.
    QApplication::setQuitOnLastWindowClosed(false);
    installFontSubstitutions();
    pump = new MainThreadPump();
    g_pump = pump;
  }
  void TearDown() override {
    // deleteLater waits for an event loop, and none will run again. The widgets left over are
    // deleted here, while the application still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Settings without a log file log beside the program, as the client
    // does; a test program's file of that kind goes with it.
    QFile::remove(AppConfig::DefaultLogFile());
    g_pump = nullptr;
    // The reverse of SetUp: the pump goes before the application. Deleting the QTemporaryDir last
    // removes the directory and the settings in it.
    delete pump;
    pump = nullptr;
    delete app;
    app = nullptr;
    delete g_settings;
    g_settings = nullptr;
  }

 private:
  QApplication* app = nullptr;
  MainThreadPump* pump = nullptr;
};

// Runs during static initialisation, before the tests start, which is why no main has to name it.
// googletest takes ownership and deletes the environment; the variable is there only to make the
// call happen.
[[maybe_unused]] ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new ClientEnvironment);

}  // namespace

MainThreadPump* BasePump() { return g_pump; }

QString SettingsDir() { return g_settings ? g_settings->path() : QString(); }

void WriteSettingsIn(const QString& dir, const QMap<QString, QString>& values) {
  const QString path = dir + "/setting.ini";
  // Without this, keys from an earlier call would stay in the file beside the new ones.
  QFile::remove(path);
  QSettings settings(path, QSettings::IniFormat);
  for (auto it = values.begin(); it != values.end(); ++it) settings.setValue("setting/" + it.key(), it.value());
  // Puts the values on disk before returning, so that a reader started next finds them.
  settings.sync();
}

void WriteSettings(const QMap<QString, QString>& values) { WriteSettingsIn(SettingsDir(), values); }

QString ReadSetting(const QString& dir, const QString& key, bool* exists) {
  QSettings settings(dir + "/setting.ini", QSettings::IniFormat);
  // A missing key and an empty value both read as an empty string; exists tells them apart. It may
  // be null.
  if (exists) *exists = settings.contains("setting/" + key);
  return settings.value("setting/" + key).toString();
}

QStringList NoticeTexts(QWidget* parent) {
  QStringList texts;
  if (!parent) return texts;
  for (ChildMessageNoticeBox* notice : parent->findChildren<ChildMessageNoticeBox*>()) {
    // findChildren also returns hidden notices, and those are not what a user sees.
    if (notice->isVisible()) texts << notice->GetText();
  }
  return texts;
}

bool HasNotice(QWidget* parent, const QString& text) { return NoticeTexts(parent).contains(text); }

// Sends press and release straight to the widget, even if another one lies over it. The button
// counts as held in the press and no longer in the release, as Qt reports it for a real click.
void ClickAt(QWidget* widget, QPoint at, Qt::MouseButton button) {
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), button, button, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

void Click(QWidget* widget, Qt::MouseButton button) { ClickAt(widget, widget->rect().center(), button); }

// QTest's events for a window go where the platform's go: Qt finds the
// widget on top that takes the pointer there, and sends it enter, leave,
// move and button events, with the buttons held.
void PointerMoveAt(QWidget* window, QPoint at) {
  // The pointer comes into the window at its corner first, so that Qt
  // knows what it leaves and sends the widget under the point its enter.
  QTest::mouseMove(window->windowHandle(), QPoint(0, 0));
  // windowHandle() is null until the widget has a window of its own, so the window must be
  // top-level and shown before any of these pointer helpers is used.
  QTest::mouseMove(window->windowHandle(), at);
}

void PointerClickAt(QWidget* window, QPoint at) {
  PointerMoveAt(window, at);
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
}

void PointerDragAt(QWidget* window, QPoint from, QPoint to) {
  PointerMoveAt(window, from);
  QTest::mousePress(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, from);
  constexpr int kSteps = 8;
  // The pointer moves in eight steps, so the widget sees a path and not one jump: from 0 to 80 it
  // stops at 10, 20 and so on. The last step is exactly the end point, where the button is
  // released.
  for (int i = 1; i <= kSteps; ++i) QTest::mouseMove(window->windowHandle(), from + (to - from) * i / kSteps);
  QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, to);
}

// mapTo needs window to be an ancestor of widget. The result is in the coordinates the pointer
// helpers take.
QPoint CentreIn(QWidget* window, QWidget* widget) { return widget->mapTo(window, widget->rect().center()); }

// Looks at visible labels and line edits and returns the first that holds the text, or null.
QWidget* ShowingText(QWidget* root, const QString& part) {
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->text().contains(part)) return label;
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      if (edit->text().contains(part)) return edit;
    }
  }
  return nullptr;
}

QString SelectedText(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->selectedText();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->selectedText();
  return QString();
}

// The ratio runs from 1 for equal colours to 21 for black and white: (1 + 0.05) / (0 + 0.05). The
// larger luminance is divided by the smaller, so the order of the arguments doesn't matter.
double ContrastRatio(QColor a, QColor b) {
  auto luminance = [](QColor c) {
    auto channel = [](int value) {
      const double v = value / 255.0;
      // Undoes the sRGB curve, because luminance is a weighted sum of linear light and not of
      // stored values.
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Takes the commonest colour of the area as its ground and returns the strongest contrast any
// other colour there has with it.
double FigureContrast(const QImage& image, QRect area) {
  const QRect r = area.intersected(image.rect());
  QMap<QRgb, int> counts;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    // The alpha is forced to full, so pixels that differ in nothing else count as one colour.
    for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  }
  QRgb ground = 0;
  int most = 0;
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (it.value() > most) {
      most = it.value();
      ground = it.key();
    }
  }
  // An empty area or one of a single colour keeps this value: no contrast.
  double best = 1.0;
  for (auto it = counts.begin(); it != counts.end(); ++it) best = std::max(best, ContrastRatio(it.key(), ground));
  return best;
}

int CountNear(const QImage& image, QRect area, QColor color, int tolerance) {
  int n = 0;
  // Cut to the picture, so an area that reaches over its edge is never read outside it.
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      if (Near(QColor::fromRgba(image.pixel(x, y)), color, tolerance)) ++n;
    }
  }
  return n;
}

QColor DarkestIn(const QImage& image, QRect area) {
  const QRect r = area.intersected(image.rect());
  // Starting from white, an empty area or one without anything darker gives white.
  QColor darkest(Qt::white);
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (qGray(pixel) < qGray(darkest.rgb())) darkest = QColor::fromRgb(pixel);
    }
  }
  return darkest;
}

// Checks that no text in the window is cut off: each is at least as large as its size hint, lies
// within its parents and doesn't overlap a text beside it.
void ExpectWholeTexts(QWidget* window) {
  std::vector<QWidget*> texts;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    // Asking for visibility relative to the window lets the check work on a window that isn't
    // shown.
    if (!IsFittedText(w) || !w->isVisibleTo(window)) continue;
    texts.push_back(w);
    const QString name = w->objectName() + " \"" +
                         (qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                                   : qobject_cast<QAbstractButton*>(w)->text()) +
                         "\"";
    SCOPED_TRACE(name.toStdString());
    EXPECT_GE(w->width(), w->sizeHint().width());
    EXPECT_GE(w->height(), w->sizeHint().height());
    // Every level up to the window is checked, because a text can fit its parent while that parent
    // is itself cut off. A geometry is in its parent's coordinates, hence the rectangle at 0, 0.
    for (QWidget* child = w; child != window; child = child->parentWidget()) {
      QWidget* parent = child->parentWidget();
      EXPECT_TRUE(QRect(QPoint(0, 0), parent->size()).contains(child->geometry()))
          << child->objectName().toStdString() << " " << ::testing::PrintToString(child->geometry()) << " in "
          << parent->objectName().toStdString() << " " << parent->width() << "x" << parent->height();
    }
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    for (size_t j = i + 1; j < texts.size(); ++j) {
      // Geometries can be compared directly only between widgets with the same parent.
      if (texts[i]->parentWidget() != texts[j]->parentWidget()) continue;
      EXPECT_FALSE(texts[i]->geometry().intersects(texts[j]->geometry()))
          << texts[i]->objectName().toStdString() << " and " << texts[j]->objectName().toStdString();
    }
  }
}

}  // namespace clienttest

// Sanitizer builds: the offscreen platform plugin never frees its screen;
// under X, Qt's D-Bus connection keeps a buffer to the end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\nleak:libdbus-1.so\n"; }
// The sanitizer's runtime finds this function by its name, so it needs C linkage; in other builds
// nothing calls it.
extern "C" const char* __tsan_default_suppressions() { return "race:libQt5Gui.so\nrace:libQt5Core.so\n"; }
