#pragma once
// CallHold: how every public method of an object that the application may
// release from another thread begins (the broadcaster, an importer).
//
// The application's pointer to such an object is not a reference: the
// object's last reference may be one the SDK drops in a release made on
// another thread at any moment, also while this thread is inside one of its
// calls (the headers let a release overlap calls under way). So the call
// takes a reference of its own before it reads anything of the object, and
// gives it back when it returns: the object's memory then goes after the
// call, never under it (the object's delete itself waits for callbacks under
// way, aftercallbacks.h). What the call answers is the object's to decide:
// once released, its own released answer.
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
// of their public methods holds the room instead, in the same place:
//
//   const CallHold hold(roommodule::callHoldOf(m_owner));
//
// Calls the SDK makes into the object from its own threads (listener and
// media calls) hold it by other means (retained listeners, posted tasks'
// references) and do not use this.
#include "zmtbase/refcount.h"

namespace rtcimp {

class CallHold {
 public:
  // Null holds nothing (a call that needs no hold, such as a room module's
  // call from inside a render call, which only queues).
  explicit CallHold(rtcbase::RefCountInterface* object);
  ~CallHold();
  CallHold(const CallHold&) = delete;
  CallHold& operator=(const CallHold&) = delete;

  // For tests: called with the object (as its RefCountInterface) on the
  // calling thread once its reference is held, before the body runs; null
  // for none. A test holds a thread there while another thread releases the
  // object.
  using EnteredHook = void (*)(const rtcbase::RefCountInterface* object);
  static void setEnteredHook(EnteredHook hook);

 private:
  rtcbase::scoped_refptr<rtcbase::RefCountInterface> object_;
};

}  // namespace rtcimp
