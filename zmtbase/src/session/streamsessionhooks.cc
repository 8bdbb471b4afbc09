#include "zmtbase/streamsessionhooks.h"

#include <map>
#include <mutex>

namespace rtcimp {

namespace {

struct Hooks {
  std::mutex mu;
  std::map<std::string, int> results;
  int connectMode = StreamSessionTestHooks::cm_normal;
};

Hooks& hooks() {
  static Hooks* h = new Hooks();  // outlives static destructors
  return *h;
}

}  // namespace

void StreamSessionTestHooks::setResult(const std::string& operation, int code) {
  std::lock_guard<std::mutex> g(hooks().mu);
  hooks().results[operation] = code;
}

void StreamSessionTestHooks::clearResult(const std::string& operation) {
  std::lock_guard<std::mutex> g(hooks().mu);
  hooks().results.erase(operation);
}

void StreamSessionTestHooks::setConnectMode(int mode) {
  std::lock_guard<std::mutex> g(hooks().mu);
  hooks().connectMode = mode;
}

void StreamSessionTestHooks::reset() {
  std::lock_guard<std::mutex> g(hooks().mu);
  hooks().results.clear();
  hooks().connectMode = cm_normal;
}

bool StreamSessionTestHooks::scriptedResult(const std::string& operation, int* code) {
  std::lock_guard<std::mutex> g(hooks().mu);
  if (hooks().results.empty()) return false;
  auto it = hooks().results.find(operation);
  if (it == hooks().results.end()) return false;
  *code = it->second;
  return true;
}

int StreamSessionTestHooks::connectMode() {
  std::lock_guard<std::mutex> g(hooks().mu);
  return hooks().connectMode;
}

}  // namespace rtcimp
