#include <QApplication>

#include "kit/KitFont.h"
#include "kit_support.h"

namespace kittest {

QStringList& Log() {
  static QStringList log;
  return log;
}

void ClearLog() { Log().clear(); }

QStringList PaintFaults() {
  QStringList faults;
  for (const QString& line : Log()) {
    if (line.contains("Recursive repaint") || line.contains("QPainter::") || line.contains("QWidget::repaint")) {
      faults << line;
    }
  }
  return faults;
}

int CountNear(const QImage& image, QRect area, QColor color, int tolerance) {
  int n = 0;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      if (Near(QColor::fromRgba(image.pixel(x, y)), color, tolerance)) {
        ++n;
      }
    }
  }
  return n;
}

namespace {

void Record(QtMsgType, const QMessageLogContext&, const QString& message) {
  // The offscreen platform reports what it cannot do natively.
  if (message.startsWith("This plugin does not support")) {
    return;
  }
  Log() << message;
  fprintf(stderr, "qt: %s\n", qPrintable(message));
}

// One application object for the whole run, made only when tests run (not
// when they are listed).
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qInstallMessageHandler(Record);
    static int argc = 1;
    static char name[] = "kit_tests";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    installFontSubstitutions();
  }
  void TearDown() override {
    delete app;
    app = nullptr;
  }

 private:
  QApplication* app = nullptr;
};

[[maybe_unused]] ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
}  // namespace kittest

// Sanitizer builds: the offscreen platform plugin never frees its screen, and
// Qt (not built with the thread sanitizer) converts large images on its own
// worker threads, which the sanitizer cannot follow.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }
extern "C" const char* __tsan_default_suppressions() { return "race:libQt5Gui.so\nrace:libQt5Core.so\n"; }
