#include "CrashHandler.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

const char* const CrashHandler::kReportFile = "core.dmp";

namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr int kMaxFrames = 64;

struct sigaction g_previous[kSignalCount];
std::atomic<bool> g_installed{false};
constexpr size_t kAltStackSize = 64 * 1024;
// Room for the handler when the main thread ran out of its own stack.
alignas(16) char g_altStack[kAltStackSize];

int IndexOf(int sig) {
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == sig) return i;
  }
  return -1;
}

const char* NameOf(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "?";
  }
}

// Async-signal-safe output: no allocation, no stdio.
void Put(int fd, const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = write(fd, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

void PutDecimal(int fd, long long value) {
  char buf[24];
  char* p = buf + sizeof(buf);
  *--p = '\0';
  const bool negative = value < 0;
  unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) *--p = '-';
  Put(fd, p);
}

void PutHex(int fd, uintptr_t value) {
  char buf[2 + 2 * sizeof(uintptr_t) + 1];
  buf[0] = '0';
  buf[1] = 'x';
  for (size_t i = 0; i < 2 * sizeof(uintptr_t); ++i) {
    const unsigned digit = (value >> (4 * (2 * sizeof(uintptr_t) - 1 - i))) & 0xF;
    buf[2 + i] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
  }
  buf[sizeof(buf) - 1] = '\0';
  Put(fd, buf);
}

void CopyFile(int fd, const char* path) {
  const int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  char buf[4096];
  ssize_t n;
  while ((n = read(in, buf, sizeof(buf))) > 0) {
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = write(fd, buf + done, static_cast<size_t>(n - done));
      if (w <= 0) {
        close(in);
        return;
      }
      done += w;
    }
  }
  close(in);
}

void WriteReport(int sig, const siginfo_t* info) {
  const int fd = open(CrashHandler::kReportFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  Put(fd, "vindoro_mcu crash report\nsignal: ");
  PutDecimal(fd, sig);
  Put(fd, " (");
  Put(fd, NameOf(sig));
  Put(fd, ")\ncode: ");
  PutDecimal(fd, info ? info->si_code : 0);
  Put(fd, "\nfault address: ");
  PutHex(fd, info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
  Put(fd, "\nprocess id: ");
  PutDecimal(fd, getpid());
  Put(fd, "\nthread id: ");
  PutDecimal(fd, static_cast<long long>(syscall(SYS_gettid)));
  Put(fd, "\nbacktrace:\n");
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  backtrace_symbols_fd(frames, count, fd);
  Put(fd, "maps:\n");
  CopyFile(fd, "/proc/self/maps");
  close(fd);
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  const int saved = errno;
  WriteReport(sig, info);
  const int i = IndexOf(sig);
  struct sigaction previous;
  std::memset(&previous, 0, sizeof(previous));
  if (i >= 0) previous = g_previous[i];
  // An ignored fault would return to the faulting instruction for ever.
  if (i < 0 || (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN)) {
    std::memset(&previous, 0, sizeof(previous));
    previous.sa_handler = SIG_DFL;
  }
  sigaction(sig, &previous, nullptr);
  errno = saved;
  // Blocked while this handler runs: delivered, with the restored action,
  // once it returns (a hardware fault also recurs at the faulting instruction).
  raise(sig);
}

struct sigaction OwnAction() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  return action;
}

bool IsOwn(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == OnFatalSignal;
}

// An alternate signal stack of the calling thread's own for as long as the
// object lives, unless the thread has one already (a sanitizer gives its
// threads one).
class ThreadAltStack {
 public:
  ThreadAltStack() {
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    void* memory = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack;
    std::memset(&stack, 0, sizeof(stack));
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(memory, kAltStackSize);
      return;
    }
    own = memory;
  }
  ~ThreadAltStack() {
    if (!own) return;
    stack_t off;
    std::memset(&off, 0, sizeof(off));
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(own, kAltStackSize);
  }
  ThreadAltStack(const ThreadAltStack&) = delete;
  ThreadAltStack& operator=(const ThreadAltStack&) = delete;

 private:
  void* own = nullptr;
};

struct ThreadStart {
  void* (*routine)(void*);
  void* arg;
};

// Every thread started once the handlers are installed runs here first: a
// stack overflow on it still finds room for the report. The stack goes when
// the thread returns or exits (pthread_exit unwinds through this frame).
void* StartWithAltStack(void* raw) {
  const ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  ThreadAltStack altStack;
  return start.routine(start.arg);
}

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateFunction RealCreate() {
  static const CreateFunction real = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
  return real;
}

}  // namespace

// The program's threads, whoever starts them (Qt, the engine, the standard
// library), are created through here; the next definition (the C library's,
// or a sanitizer's) does the work.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg) {
  const CreateFunction real = RealCreate();
  if (!real) return EAGAIN;
  if (!g_installed.load(std::memory_order_acquire)) return real(thread, attr, routine, arg);
  auto* start = new (std::nothrow) ThreadStart{routine, arg};
  if (!start) return real(thread, attr, routine, arg);
  const int rv = real(thread, attr, StartWithAltStack, start);
  if (rv != 0) delete start;
  return rv;
}

void CrashHandler::Install() {
  if (g_installed.load()) return;
  RealCreate();
  // The first backtrace loads libgcc; later ones, inside a handler, must not.
  void* frames[2];
  backtrace(frames, 2);

  stack_t stack;
  std::memset(&stack, 0, sizeof(stack));
  stack.ss_sp = g_altStack;
  stack.ss_size = sizeof(g_altStack);
  sigaltstack(&stack, nullptr);

  const struct sigaction own = OwnAction();
  for (int i = 0; i < kSignalCount; ++i) {
    sigaction(kSignals[i], &own, &g_previous[i]);
  }
  g_installed.store(true, std::memory_order_release);
}

int CrashHandler::Recheck() {
  if (!g_installed.load()) return 0;
  const struct sigaction own = OwnAction();
  int restored = 0;
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction current;
    if (sigaction(kSignals[i], nullptr, &current) != 0 || IsOwn(current)) continue;
    g_previous[i] = current;
    sigaction(kSignals[i], &own, nullptr);
    ++restored;
  }
  return restored;
}
