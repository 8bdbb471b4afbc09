// A program that installs the client's crash handler and then fails as its
// first argument says, in the directory its second argument names:
//   null      dereferences a null pointer
//   abort     calls abort()
//   replaced  lets a "library" replace the SIGSEGV handler, puts the client's
//             back, then dereferences null; the library's handler runs after
//             the report and leaves "library.ran"
//   overflow  recurses without end on a thread of its own (not the main one)
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CrashHandler.h"

namespace {

void LibraryHandler(int sig) {
  const int fd = open("library.ran", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) close(fd);
  signal(sig, SIG_DFL);
  raise(sig);
}

[[gnu::noinline]] void WriteThrough(volatile int* p) { *p = 1; }

// Each call keeps a kilobyte on the stack; the stack runs out long before depth does.
[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == 0x7fffffff) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

void* Overflow(void*) {
  std::printf("recursing %d\n", Recurse(0));
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || chdir(argv[2]) != 0) return 2;
  CrashHandler::Install();
  const char* mode = argv[1];
  if (std::strcmp(mode, "abort") == 0) {
    std::abort();
  }
  if (std::strcmp(mode, "replaced") == 0) {
    struct sigaction library;
    std::memset(&library, 0, sizeof(library));
    library.sa_handler = LibraryHandler;
    sigaction(SIGSEGV, &library, nullptr);
    std::printf("put back %d\n", CrashHandler::Recheck());
    std::fflush(stdout);
  }
  if (std::strcmp(mode, "overflow") == 0) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attr, Overflow, nullptr) != 0) return 4;
    pthread_join(thread, nullptr);
  }
  if (std::strcmp(mode, "null") == 0 || std::strcmp(mode, "replaced") == 0) {
    WriteThrough(nullptr);
  }
  return 3;
}
