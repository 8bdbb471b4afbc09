/*
 * Carries SIGINT and SIGTERM from the signal handler into the Qt event loop through a non-blocking
 * pipe shared by the whole process.
 */
#include "TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

namespace {

int g_pipe[2] = {-1, -1};

void OnTerminationSignal(int sig) {
  // write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const char byte = static_cast<char>(sig);
  // A full pipe already holds a pending request.
  [[maybe_unused]] ssize_t n = write(g_pipe[1], &byte, 1);
  errno = saved;
}

void SetAction(int sig, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  // The pipe must exist before the handlers that write to it. A second object stops here with
  // notifier null, so its destructor leaves the first one's pipe alone.
  if (g_pipe[0] >= 0 || pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::HandleReadable);
  SetAction(SIGINT, OnTerminationSignal);
  SetAction(SIGTERM, OnTerminationSignal);
}

TerminationSignals::~TerminationSignals() {
  if (!notifier) return;
  SetAction(SIGINT, SIG_DFL);
  SetAction(SIGTERM, SIG_DFL);
  delete notifier;
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void TerminationSignals::HandleReadable() {
  char bytes[16];
  ssize_t n;
  int last = 0;
  while ((n = read(g_pipe[0], bytes, sizeof(bytes))) > 0) {
    // Signals that pile up merge into one request: bytes 2 and 15 emit only 15.
    last = bytes[n - 1];
  }
  if (last != 0) emit terminationRequested(last);
}
