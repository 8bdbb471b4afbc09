#include "zmtbase/sigslot.h"

namespace sigslot {

std::recursive_mutex& global_lock() {
  static std::recursive_mutex* lock = new std::recursive_mutex();  // outlives static destructors
  return *lock;
}

}  // namespace sigslot
