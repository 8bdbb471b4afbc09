#pragma once
// A library loading that hangs, as one from a hung network file system does:
// while the dynamic loader maps a library it holds the lock that every
// thread's start takes, so no thread can start in that process meanwhile.
//
// HangingLibrary: a folder holding a FIFO under a library's file name. A
// process that opens the library (dlopen, with the folder searched first:
// LD_LIBRARY_PATH) stays in the loader until letGo() (the opening then fails:
// no library).
//
// HangingLoad: such a loading in this process, on a thread of its own (made
// before the loading holds the lock), from its construction until letGo()
// or its destruction.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "wait.h"

namespace zmttest {

class HangingLibrary {
 public:
  explicit HangingLibrary(const std::string& fileName) {
    char pattern[] = "/tmp/zmt-hangload-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    path_ = dir_ + "/" + fileName;
    if (mkfifo(path_.c_str(), 0600) != 0) {
      std::remove(dir_.c_str());
      dir_.clear();
    }
  }
  ~HangingLibrary() {
    letGo();
    if (dir_.empty()) return;
    std::remove(path_.c_str());
    std::remove(dir_.c_str());
  }
  HangingLibrary(const HangingLibrary&) = delete;
  HangingLibrary& operator=(const HangingLibrary&) = delete;

  // Empty when the folder could not be made.
  const std::string& dir() const { return dir_; }
  const std::string& path() const { return path_; }
  // Whether a process is opening the library now (the FIFO has a reader);
  // from the first true on, the loading holds until letGo().
  bool opening() {
    if (writer_ < 0 && !dir_.empty()) writer_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer_ >= 0;
  }
  // The opening under way ends (it fails).
  void letGo() {
    opening();
    if (writer_ >= 0) close(writer_);
    writer_ = -1;
  }

 private:
  std::string dir_;
  std::string path_;
  int writer_ = -1;
};

class HangingLoad {
 public:
  HangingLoad() : library_("libzmt-hanging.so") {
    if (library_.dir().empty()) return;
    const std::string path = library_.path();
    loader_ = std::thread([path] {
      if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) dlclose(handle);
    });
    holding_ = waitUntil([this] { return library_.opening(); });
  }
  ~HangingLoad() { letGo(); }
  HangingLoad(const HangingLoad&) = delete;
  HangingLoad& operator=(const HangingLoad&) = delete;

  // Whether the loading holds the loader's lock now.
  bool holding() const { return holding_; }
  // The loading ends (it fails), and its thread with it.
  void letGo() {
    holding_ = false;
    if (!loader_.joinable()) return;
    // A loader that has not reached the file yet gets there first: it would
    // wait for a writer for good otherwise.
    if (waitUntil([this] { return library_.opening(); })) {
      library_.letGo();
      loader_.join();
    } else {
      loader_.detach();
    }
  }

 private:
  HangingLibrary library_;
  std::thread loader_;
  bool holding_ = false;
};

}  // namespace zmttest
