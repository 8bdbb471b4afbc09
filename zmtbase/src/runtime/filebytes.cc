/*
 * Reads a file in pieces of up to 64 KiB until read returns 0, so no size is needed beforehand.
 */
#include "runtime/filebytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace rtcbase {

bool ReadFileBytes(const std::string& path, std::string* out) {
  out->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out->append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Only EINTR leads to another read.
      ok = false;
      break;
    }
  }
  ::close(fd);
  // Drops pieces appended before the failure.
  if (!ok) out->clear();
  return ok;
}

}  // namespace rtcbase
