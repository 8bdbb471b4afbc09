/*
 * Queues closures on threads under this invoker's address, so that a clear can take out those
 * still queued and wait for one running on another thread. A post with no thread or an empty
 * closure is dropped.
 */
#include "zmtbase/rtasyncinvoker.h"

#include "threadregistry.h"
#include "zmtbase/rtthread.h"

namespace rtcbase {

// Clears on every registered thread, because queued closures carry this object's address.
RtAsyncInvoker::~RtAsyncInvoker() { Clear(); }

void RtAsyncInvoker::DoInvoke(RtThread* thread, std::function<void()> closure, uint32_t id) {
  DoInvokeDelay(0, thread, std::move(closure), id);
}

void RtAsyncInvoker::DoInvokeDelay(int delayMs, RtThread* thread, std::function<void()> closure, uint32_t id) {
  if (!thread || !closure) return;
  thread->postClosure(delayMs, std::move(closure), owner_, this, id);
}

void RtAsyncInvoker::DoInvokeAt(int64_t dueUs, RtThread* thread, std::function<void()> closure, uint32_t id) {
  if (!thread || !closure) return;
  thread->postClosureAt(dueUs, std::move(closure), owner_, this, id);
}

void RtAsyncInvoker::Clear(RtThread* thread) {
  if (thread) thread->clearInvoker(this);
}

void RtAsyncInvoker::Clear() { ThreadRegistry::Instance().ClearInvoker(this); }

}  // namespace rtcbase
