#include "zmtcommon/callhold.h"

#include <atomic>

#include "zmtcommon/roommoduleinternal.h"

namespace rtcimp {

namespace {

std::atomic<CallHold::EnteredHook> g_enteredHook{nullptr};

}  // namespace

CallHold::CallHold(rtcbase::RefCountInterface* object) {
  entered(object);
  take(object);
}

CallHold::CallHold(const void* module, const AtomicPtr<RoomImp>& owner) {
  entered(module);
  take(roommodule::callHoldOf(owner.get()));
}

CallHold::~CallHold() {
  if (held_) held_->Release();
}

void CallHold::entered(const void* object) {
  if (!object) return;
  if (EnteredHook hook = g_enteredHook.load(std::memory_order_acquire)) hook(object);
}

void CallHold::take(rtcbase::RefCountInterface* object) {
  // None once the last reference went: the object waits out its grace, and
  // the call answers from its ended state.
  if (object && object->TryAddRef()) held_ = object;
}

void CallHold::setEnteredHook(EnteredHook hook) { g_enteredHook.store(hook, std::memory_order_release); }

}  // namespace rtcimp
