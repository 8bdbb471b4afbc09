#include "common/filelines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zmtserver {

namespace {

// What the file type of a path that is no regular file is, in words.
std::string notRegular(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory";
  const char* kind = S_ISFIFO(mode)  ? "a FIFO"
                     : S_ISCHR(mode) ? "a character device"
                     : S_ISBLK(mode) ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "of an unknown kind";
  return std::string("it is ") + kind + ", not a regular file";
}

// Reads the lines of the file at path into *lines until it ends or maxLines
// lines are read; stopAtMax: the rest is left unread, otherwise a further
// line is refused. Each line at most kMaxFileLineBytes.
bool readLines(const std::string& path, size_t maxLines, bool stopAtMax, std::vector<std::string>* lines,
               std::string* why) {
  lines->clear();
  // Without blocking: opening a FIFO for reading would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *why = std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = notRegular(st.st_mode);
    ::close(fd);
    return false;
  }
  std::string line;
  bool ok = true;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      ok = false;
      break;
    }
    bool done = n == 0;
    for (ssize_t i = 0; i < n && !done; ++i) {
      if (chunk[i] != '\n') {
        line.push_back(chunk[i]);
      } else {
        lines->push_back(std::move(line));
        line.clear();
        done = stopAtMax && lines->size() == maxLines;
        continue;
      }
      if (line.size() > kMaxFileLineBytes) {
        *why = (maxLines == 1 && stopAtMax ? std::string("its first line")
                                           : "line " + std::to_string(lines->size() + 1)) +
               " is longer than " + std::to_string(kMaxFileLineBytes) + " bytes";
        ok = false;
        done = true;
      }
    }
    if (!ok) break;
    if (n == 0 && !line.empty()) lines->push_back(std::move(line));
    if (lines->size() > maxLines) {
      *why = "it has more than " + std::to_string(maxLines) + " lines";
      ok = false;
    }
    if (done || !ok) break;
  }
  ::close(fd);
  // An editor's UTF-8 byte-order mark is no part of the text.
  static const std::string kByteOrderMark = "\xEF\xBB\xBF";
  if (ok && !lines->empty() && lines->front().compare(0, kByteOrderMark.size(), kByteOrderMark) == 0)
    lines->front().erase(0, kByteOrderMark.size());
  return ok;
}

}  // namespace

bool readFileLines(const std::string& path, size_t maxLines, std::vector<std::string>* lines, std::string* why) {
  return readLines(path, maxLines, false, lines, why);
}

bool readFirstLine(const std::string& path, std::string* line, std::string* why) {
  std::vector<std::string> lines;
  if (!readLines(path, 1, true, &lines, why)) return false;
  *line = lines.empty() ? std::string() : lines[0];
  return true;
}

}  // namespace zmtserver
