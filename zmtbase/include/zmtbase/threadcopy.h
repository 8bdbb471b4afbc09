#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// Answers for getters that return a reference to state another thread may
// change: a copy in a ring of kThreadCopyRing slots per thread and type. The
// reference stays valid until the same thread has made that many more copies
// of the same type.
//
// The rings are heap blocks held through a thread-specific key, freed by the
// key's destructor when their thread ends. Not a thread_local of the ring's
// type: the first use of a thread_local with a destructor on a thread
// registers that destructor with glibc (__cxa_thread_atexit_impl), which
// takes the dynamic loader's lock, and a library's loading (libavcodec's,
// for a long while or for good) holds that lock. A getter then would wait for
// the loading the first time each thread of an application calls it. A
// key's first use on a thread takes no lock of the loader: pthread_key_create
// and pthread_setspecific only take the process's own key table and malloc.
#include <pthread.h>

#include <array>
#include <cstddef>
#include <cstdlib>

namespace rtcimp {

constexpr size_t kThreadCopyRing = 8;

namespace threadcopy_detail {

template <class T>
struct Ring {
  std::array<T, kThreadCopyRing> copies;
  size_t next = 0;
};

template <class T>
void freeRing(void* ring) {
  delete static_cast<Ring<T>*>(ring);
}

// One key per type, made once per process and never deleted (a thread may
// still end after the library's end). A process out of keys cannot answer.
template <class T>
pthread_key_t keyOf() {
  static const pthread_key_t key = [] {
    pthread_key_t made;
    if (pthread_key_create(&made, &freeRing<T>) != 0) std::abort();
    return made;
  }();
  return key;
}

}  // namespace threadcopy_detail

template <class T>
const T& threadCopy(const T& value) {
  using Ring = threadcopy_detail::Ring<T>;
  const pthread_key_t key = threadcopy_detail::keyOf<T>();
  Ring* ring = static_cast<Ring*>(pthread_getspecific(key));
  if (!ring) {
    ring = new Ring;
    if (pthread_setspecific(key, ring) != 0) std::abort();
  }
  T& slot = ring->copies[ring->next];
  ring->next = (ring->next + 1) % kThreadCopyRing;
  slot = value;
  return slot;
}

}  // namespace rtcimp
