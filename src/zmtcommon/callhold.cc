#include "zmtcommon/callhold.h"

#include <atomic>

namespace rtcimp {

namespace {

std::atomic<CallHold::EnteredHook> g_enteredHook{nullptr};

}  // namespace

CallHold::CallHold(rtcbase::RefCountInterface* object) : object_(object) {
  if (!object) return;
  if (EnteredHook hook = g_enteredHook.load(std::memory_order_acquire)) hook(object);
}

CallHold::~CallHold() = default;

void CallHold::setEnteredHook(EnteredHook hook) { g_enteredHook.store(hook, std::memory_order_release); }

}  // namespace rtcimp
