#include "common/filelines.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zmtserver {

bool readFileLines(const std::string& path, size_t maxLines, std::vector<std::string>* lines, std::string* why) {
  lines->clear();
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (!file) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(file);
    *why = "it is a directory";
    return false;
  }
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t n = 0;
  while (lines->size() < maxLines && (n = getline(&line, &capacity, file)) >= 0) {
    std::string text(line, static_cast<size_t>(n));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines->push_back(std::move(text));
  }
  const bool readFailed = std::ferror(file) != 0;
  const int error = errno;
  std::free(line);
  std::fclose(file);
  if (readFailed) {
    *why = error != 0 ? std::strerror(error) : "a read failed";
    return false;
  }
  return true;
}

}  // namespace zmtserver
