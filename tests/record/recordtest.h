#pragma once
// Helpers of the recording tests: a temporary folder, and a file's audio as
// ffmpeg decodes it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <vector>

namespace recordtest {

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Removed with its content unless ZMT_KEEP_RECORDINGS is set.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zmt-record-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~TempDir() {
    if (path.empty() || std::getenv("ZMT_KEEP_RECORDINGS")) return;
    nftw(
        path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 8,
        FTW_DEPTH | FTW_PHYS);
  }
  std::string path;
};

// The file's audio decoded by ffmpeg to 48 kHz mono.
inline std::vector<int16_t> DecodedAudio(const std::string& path) {
  std::vector<int16_t> out;
  std::string cmd = "ffmpeg -v error -i '" + path + "' -vn -f s16le -ac 1 -ar 48000 - 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  int16_t buf[4096];
  size_t n;
  while ((n = fread(buf, sizeof(int16_t), 4096, p)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(p);
  return out;
}

}  // namespace recordtest
