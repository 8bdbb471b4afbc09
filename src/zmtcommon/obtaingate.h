#pragma once
// The getters that make what the engine's end frees (IRoom::obtain,
// IEasyRoom::obtain, IAVImporter::obtain, ILivecast::Instance) against that
// end's decision.
//
// Such a getter checks that the engine works, then makes its object and
// lists it where the end's turn finds it (a registry). The end (an uninit, a
// release, an init that ends a working engine) decides at once, so that the
// check answers false from then on, and empties the registries later, in its
// turn. A getter whose check came before the decision and whose listing came
// after that turn would leave an object of the ended engine listed, handed
// out again after the next init. So the check and the listing are one step
// against the decision: a getter holds the gate from its check to its
// listing, and a decision that stops the engine working is taken under it.
// Each getter then either lists its object before the decision (the end's
// turn ends it) or finds the engine not working.
//
// Under the gate a getter only makes and lists its object, which waits for no
// other thread's call (an importer made there obtains its room: the gate is
// re-entrant); a decision holds it only while it counts itself.
#include <mutex>

namespace rtcimp {

class ObtainGate {
 public:
  // Held by a getter from its check of the engine to its listing.
  class Obtaining {
   public:
    Obtaining() : hold_(mutex()) {}
    Obtaining(const Obtaining&) = delete;
    Obtaining& operator=(const Obtaining&) = delete;

   private:
    std::lock_guard<std::recursive_mutex> hold_;
  };

  // Held by the engine while it decides an end (counts it, so that
  // isWorking answers false).
  class Deciding {
   public:
    Deciding() : hold_(mutex()) {}
    Deciding(const Deciding&) = delete;
    Deciding& operator=(const Deciding&) = delete;

   private:
    std::lock_guard<std::recursive_mutex> hold_;
  };

 private:
  static std::recursive_mutex& mutex() {
    // Never destroyed: a getter may run while the process exits.
    static auto* m = new std::recursive_mutex();
    return *m;
  }
};

}  // namespace rtcimp
