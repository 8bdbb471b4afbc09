#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// Answers for getters that return a reference to state another thread may
// change: a copy in a ring of kThreadCopyRing slots per thread and type. The
// reference stays valid until the same thread has made that many more copies
// of the same type.
#include <array>
#include <cstddef>

namespace rtcimp {

constexpr size_t kThreadCopyRing = 8;

template <class T>
const T& threadCopy(const T& value) {
  thread_local std::array<T, kThreadCopyRing> ring;
  thread_local size_t next = 0;
  T& slot = ring[next];
  next = (next + 1) % kThreadCopyRing;
  slot = value;
  return slot;
}

}  // namespace rtcimp
