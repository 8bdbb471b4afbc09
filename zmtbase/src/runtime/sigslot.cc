/*
 * Hands out one process-wide recursive lock and one condition variable, each made on first use and
 * never freed.
 */
#include "zmtbase/sigslot.h"

namespace sigslot {

// Both outlive static destructors.
std::recursive_mutex& global_lock() {
  static std::recursive_mutex* lock = new std::recursive_mutex();
  return *lock;
}

std::condition_variable_any& call_ended() {
  static std::condition_variable_any* cv = new std::condition_variable_any();
  return *cv;
}

}  // namespace sigslot
