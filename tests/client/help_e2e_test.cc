// The help control under X, where Qt opens an address by starting xdg-open
// and answers true as soon as it has started it. With a stand-in xdg-open
// first on PATH that fails as xdg-utils' does on a machine without a
// browser ("no method available", status 3), and with one that succeeds,
// the launcher is asked to open the help address and the room window gives
// the address as selectable text either way.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include "AppConfig.h"
#include "Window/MainToolWnd.h"
#include "Window/RoomWindow.h"
#include "client_support.h"
#include "kit/ImageButton.h"
#include "waitlimits.h"

namespace {

const char* const kAddress = "http://127.0.0.1:9/docs/download/vnx_help_win.pdf";

class HelpUnderX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Qt looks for the launcher on PATH once, at the first address it
    // opens; the browser variables would come before it.
    bin = new QTemporaryDir();
    qputenv("PATH", bin->path().toUtf8() + ":" + qgetenv("PATH"));
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
  }
  static void TearDownTestSuite() {
    delete bin;
    bin = nullptr;
  }

  // The stand-in writes the address it was given to a file, then says and
  // ends as told.
  void WriteLauncher(const QString& say, int status) {
    opened = bin->path() + "/opened";
    QFile::remove(opened);
    QFile script(bin->path() + "/xdg-open");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write(QString("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n%2exit %3\n")
                     .arg(opened, say.isEmpty() ? QString() : "echo \"" + say + "\" >&2\n")
                     .arg(status)
                     .toUtf8());
    script.close();
    ASSERT_TRUE(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
  }

  QString Opened() const {
    QFile file(opened);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
  }

  static QTemporaryDir* bin;
  QString opened;
};

QTemporaryDir* HelpUnderX::bin = nullptr;

TEST_F(HelpUnderX, TheAddressIsGivenWhateverTheLauncherDoes) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  struct Case {
    const char* what;
    const char* say;
    int status;
  };
  const Case cases[] = {
      {"no browser", "xdg-open: no method available for opening 'http://127.0.0.1:9/docs/download/vnx_help_win.pdf'",
       3},
      {"a browser", "", 0},
  };
  clienttest::WriteSettings({{"rooturl", "http://127.0.0.1:9/docs/"}});
  AppConfig::Instance()->Load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(WriteLauncher(c.say, c.status));
    RoomWindow window(nullptr, "help");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    clienttest::PointerClickAt(&window, clienttest::CentreIn(&window, window.GetToolWnd()->GetHelpButton()));
    EXPECT_TRUE(clienttest::WaitFor([&] { return Opened() == kAddress; }, zmttest::scaledMs(10000)))
        << "the launcher was given: " << Opened().toStdString();
    QWidget* shown = clienttest::ShowingText(&window, kAddress);
    ASSERT_NE(shown, nullptr) << "the address is given";
    EXPECT_TRUE(shown->isVisible());
    // As text to select: the mouse selects it.
    const int y = shown->height() / 2;
    clienttest::PointerDragAt(&window, shown->mapTo(&window, QPoint(1, y)),
                              shown->mapTo(&window, QPoint(shown->width() - 2, y)));
    EXPECT_EQ(clienttest::SelectedText(shown), kAddress);
  }
}

}  // namespace
