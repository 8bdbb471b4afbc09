/*
 * Stamps a line with the UTC time and writes it to stderr under one process-wide mutex.
 */
#include "common/stamplog.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace zmtserver {

void logStamped(const char* program, const std::string& line) {
  static std::mutex mutex;
  char stamp[32];
  // Taken before the lock, so lines from several threads may come out slightly out of time order.
  const std::time_t now = std::time(nullptr);
  std::tm utc;
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::lock_guard<std::mutex> g(mutex);
  std::fprintf(stderr, "%s %s: %s\n", stamp, program, line.c_str());
  std::fflush(stderr);
}

}  // namespace zmtserver
