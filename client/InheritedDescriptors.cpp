/*
 * Sets close-on-exec on each descriptor from 3 upwards with one close_range call, or by walking
 * /proc/self/fd where that call fails.
 */
#include "InheritedDescriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

void InheritedDescriptors::KeepFromChildren() {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // A kernel older than 5.11: one by one.
  std::vector<int> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(dir)) {
      char* end = nullptr;
      const long fd = std::strtol(e->d_name, &end, 10);
      // "." and ".." fail the number test; the directory's own descriptor is skipped because
      // closedir ends it.
      if (end != e->d_name && *end == '\0' && fd > 2 && fd != dirfd(dir)) fds.push_back(static_cast<int>(fd));
    }
    closedir(dir);
  }
  for (int fd : fds) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}
