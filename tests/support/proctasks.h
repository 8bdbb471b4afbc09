#pragma once
// A process's threads as /proc lists them: their ids, and a line of a
// thread's own file there.
#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

namespace zmttest {

// The ids of the threads of process pid ("self": this one) now; empty when
// the process is gone.
inline std::vector<std::string> ThreadIdsOf(const std::string& pid = "self") {
  std::vector<std::string> ids;
  if (DIR* d = opendir(("/proc/" + pid + "/task").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.push_back(e->d_name);
    closedir(d);
  }
  return ids;
}

// The first line of file (e.g. "comm") of a thread of process pid, or the
// rest of its first line starting with "Field:" when field is given (e.g.
// "SigBlk" of "status"). False when the thread has ended meanwhile or the
// file holds no such line.
inline bool ThreadFileLine(const std::string& pid, const std::string& tid, const std::string& file,
                           std::string* line, const std::string& field = "") {
  std::ifstream in("/proc/" + pid + "/task/" + tid + "/" + file);
  std::string got;
  while (std::getline(in, got)) {
    if (field.empty()) {
      *line = got;
      return true;
    }
    if (got.rfind(field + ":", 0) == 0) {
      *line = got.substr(field.size() + 1);
      return true;
    }
  }
  return false;
}

// How many threads of this process carry name now (the system keeps its
// first 15 characters).
inline int ThreadsNamed(const std::string& name) {
  const std::string shortName = name.substr(0, 15);
  int n = 0;
  std::string got;
  for (const std::string& tid : ThreadIdsOf())
    if (ThreadFileLine("self", tid, "comm", &got) && got == shortName) ++n;
  return n;
}

}  // namespace zmttest
