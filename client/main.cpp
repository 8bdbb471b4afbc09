// vindoro_mcu: the desktop client's entry.
#include <QApplication>

#include "AppConfig.h"
#include "CommandLine.h"
#include "CrashHandler.h"
#include "InheritedDescriptors.h"
#include "MainThreadPump.h"
#include "TerminationSignals.h"
#include "Window/LoginWnd.h"
#include "kit/KitFont.h"

int main(int argc, char** argv) {
  // What the program that started the client left open goes no further.
  InheritedDescriptors::KeepFromChildren();
  // --help, a refused option and a missing display end here, before Qt starts.
  const int early = CommandLine::Check(argc, argv);
  if (early >= 0) return early;
  CrashHandler::Install();
  QCoreApplication::addLibraryPath(QStringLiteral("./plugins"));
  // A platform that still cannot start is reported the same way, not as a crash.
  CommandLine::GuardQtStart();
  QApplication app(argc, argv);
  CommandLine::EndQtStartGuard();
  CommandLine::CloseCheckedDisplay();
  // Qt and its plug-ins may have put handlers of their own in place.
  CrashHandler::Recheck();
  // SIGINT and SIGTERM from here on close the login window once the loop
  // runs (one that comes while the windows are being made waits for it).
  auto* termination = new TerminationSignals();
  // Room windows close while the login window is hidden; only the login
  // window's close ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  // The base layer runs its main thread here, on the GUI thread.
  auto* pump = new MainThreadPump();
  installFontSubstitutions();
  QApplication::setWindowIcon(AppConfig::Instance()->GetAppIcon());

  auto* login = new LoginWindow();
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
