#pragma once

// Writes a crash report when the process dies of SIGSEGV, SIGBUS, SIGFPE,
// SIGILL or SIGABRT: "core.dmp" in the working directory (replaced by each
// crash), a small text with the signal, the fault address, the thread id, a
// backtrace and /proc/self/maps. The handlers run on an alternate stack
// (every thread started after Install gets one of its own, so that a stack
// overflow on any thread is reported) and do only async-signal-safe work; afterwards the action that was in force
// before (the default, or a sanitizer's) is restored and the signal raised
// again, so the process still dies of it.
class CrashHandler {
 public:
  // Installs the handlers. Call first of all; again does nothing.
  static void Install();
  // Puts the handlers back where a library has replaced them; the replacing
  // action becomes the one restored after a report. Returns how many were
  // put back.
  static int Recheck();

  // The report file's name.
  static const char* const kReportFile;
};
