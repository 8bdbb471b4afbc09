#pragma once
// CallHold: how every public method of an object that the application may
// release from another thread begins (a room and its modules, an easy room,
// the broadcaster, an importer).
//
// The application's pointer to such an object is not a reference: the
// object's last reference may be one the SDK drops in a release (or the
// engine's uninit) made on another thread at any moment, also while this
// thread is inside one of its calls or only at its entry (the headers let an
// end overlap calls under way). Two things keep the call off freed memory:
// - The object's memory outlives its last reference by a grace
//   (rtcbase::kReleasedMemoryGraceMs, aftercallbacks.h), besides the
//   callbacks under way: a call entered before the end, or at the same
//   moment, and preempted anywhere before its hold, still finds the object
//   whole (ended) when it goes on, as long as it goes on within the grace.
// - The hold takes a reference (TryAddRef) and gives it back when the call
//   returns, so that a call that got in before the last reference went keeps
//   the object however long it runs. Once the last reference has gone it
//   takes none: the object is ended, and the call answers from its ended
//   state (1015, a getter its value before any join) within the grace.
// What the call answers is the object's to decide: once released, its own
// released answer.
//
// The rule is one line at the top of each public method, before anything
// else of the method runs:
//
//   int Imp::someCall(...) {
//     const CallHold hold(this);
//     ...
//
// A method whose body is only a hand-over to another public method holds
// too: the line is what a reader (and the test of every public method, in
// tests/livecast/callhold_test.cc) looks for. A room's modules are not
// counted themselves: the room owns them and frees them with itself, so each
// of their public methods holds the room instead, in the same place (the
// room is read only after the entry):
//
//   const CallHold hold(this, m_owner);
//
// Calls the SDK makes into the object from its own threads (listener and
// media calls) hold it by other means (retained listeners, posted tasks'
// references) and do not use this.
#include "zmtbase/refcount.h"

namespace rtcimp {

class RoomImp;
template <class P>
class AtomicPtr;

class CallHold {
 public:
  // Null holds nothing (a call that needs no hold, such as a room module's
  // call from inside a render call, which only queues).
  explicit CallHold(rtcbase::RefCountInterface* object);
  // A room module's call: module is the module itself (this), owner its slot
  // of the room that made it, read only once the entry is reported.
  CallHold(const void* module, const AtomicPtr<RoomImp>& owner);
  ~CallHold();
  CallHold(const CallHold&) = delete;
  CallHold& operator=(const CallHold&) = delete;

  // For tests: called on the calling thread at the call's entry, before
  // anything of the object is read (its reference included), with the
  // object's address only (a module's own for a module's call); null for
  // none. A test holds a thread there while another thread ends the object.
  using EnteredHook = void (*)(const void* object);
  static void setEnteredHook(EnteredHook hook);

 private:
  static void entered(const void* object);
  void take(rtcbase::RefCountInterface* object);

  rtcbase::RefCountInterface* held_ = nullptr;
};

}  // namespace rtcimp
