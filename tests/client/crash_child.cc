// A program that installs the client's crash handler and then fails as its
// first argument says, in the directory its second argument names:
//   null      dereferences a null pointer
//   abort     calls abort()
//   replaced  lets a "library" replace the SIGSEGV handler, puts the client's
//             back, then dereferences null; the library's handler runs after
//             the report and leaves "library.ran"
#include <fcntl.h>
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
  if (std::strcmp(mode, "null") == 0 || std::strcmp(mode, "replaced") == 0) {
    WriteThrough(nullptr);
  }
  return 3;
}
