// vindoro_mcu: the desktop client's entry.
#include <QApplication>

#include "AppConfig.h"
#include "CrashHandler.h"
#include "MainThreadPump.h"
#include "TerminationSignals.h"
#include "Window/LoginWnd.h"
#include "kit/KitFont.h"

int main(int argc, char** argv) {
  CrashHandler::Install();
  QCoreApplication::addLibraryPath(QStringLiteral("./plugins"));
  QApplication app(argc, argv);
  // Qt and its plug-ins may have put handlers of their own in place.
  CrashHandler::Recheck();
  // Room windows close while the login window is hidden; only the login
  // window's close ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  // The base layer runs its main thread here, on the GUI thread.
  auto* pump = new MainThreadPump();
  installFontSubstitutions();
  QApplication::setWindowIcon(AppConfig::Instance()->GetAppIcon());

  auto* login = new LoginWindow();
  auto* termination = new TerminationSignals();
  QObject::connect(termination, &TerminationSignals::terminationRequested, login, &LoginWindow::close);
  login->show();
  const int code = app.exec();

  delete termination;
  delete login;
  // Room windows removed on the way out are deleted before the base layer stops.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  delete pump;
  return code;
}
