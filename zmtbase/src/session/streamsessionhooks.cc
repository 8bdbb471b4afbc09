/*
 * Keeps result codes and callbacks by operation name, plus a connect mode, for a scripted session
 * to look up. All of them are guarded by mu_, so one thread may change them while another reads.
 * Setting an operation again replaces its entry, and a lookup doesn't consume it: it stays until
 * cleared or reset.
 */
#include "zmtbase/streamsessionhooks.h"

#include "scriptedstreamsession.h"

namespace rtcimp {

std::shared_ptr<StreamSessionTestHooks> StreamSessionTestHooks::Create() {
  return std::shared_ptr<StreamSessionTestHooks>(new StreamSessionTestHooks());
}

void StreamSessionTestHooks::setResult(const std::string& operation, int code) {
  std::lock_guard<std::mutex> g(mu_);
  results_[operation] = code;
}

void StreamSessionTestHooks::clearResult(const std::string& operation) {
  std::lock_guard<std::mutex> g(mu_);
  results_.erase(operation);
}

void StreamSessionTestHooks::setAfter(const std::string& operation, std::function<void()> fn) {
  std::lock_guard<std::mutex> g(mu_);
  if (fn) {
    // Held by shared_ptr so that after() can run its own reference while a concurrent or nested
    // setAfter replaces or erases the entry.
    after_[operation] = std::make_shared<const std::function<void()>>(std::move(fn));
  } else {
    after_.erase(operation);
  }
}

void StreamSessionTestHooks::after(const std::string& operation) const {
  std::shared_ptr<const std::function<void()>> fn;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = after_.find(operation);
    if (it == after_.end()) return;
    fn = it->second;
  }
  // Outside mu_: fn may hold its thread, or set hooks itself.
  (*fn)();
}

void StreamSessionTestHooks::setConnectMode(int mode) {
  std::lock_guard<std::mutex> g(mu_);
  connect_mode_ = mode;
}

bool StreamSessionTestHooks::forceState(StreamSession* session, int state) {
  auto* scripted = dynamic_cast<ScriptedStreamSession*>(session);
  // A null session, one of another class or one scripted by other hooks is left untouched.
  if (!scripted || scripted->hooks() != this) return false;
  scripted->inner()->forceState(state);
  return true;
}

void StreamSessionTestHooks::reset() {
  std::lock_guard<std::mutex> g(mu_);
  results_.clear();
  after_.clear();
  connect_mode_ = cm_normal;
}

bool StreamSessionTestHooks::scriptedResult(const std::string& operation, int* code) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = results_.find(operation);
  // Without an entry *code stays unwritten, which keeps a scripted 0 distinct from no script.
  if (it == results_.end()) return false;
  *code = it->second;
  return true;
}

int StreamSessionTestHooks::connectMode() const {
  std::lock_guard<std::mutex> g(mu_);
  return connect_mode_;
}

}  // namespace rtcimp
