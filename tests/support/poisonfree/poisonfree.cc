// Linked into a test program, this fills every block the program's (and its
// libraries') C++ deletes free with 0xA5 before giving it back, so that code
// that goes on using a freed object fails at once (a mutex reads as invalid,
// a pointer as garbage) instead of reading what happened to be left. The
// allocator's own MALLOC_PERTURB_ skips the per-thread caches most small
// blocks go through; this does not. Not for sanitizer builds, whose own
// allocator reports such use.
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
void poisonAndFree(void* p) noexcept {
  if (!p) return;
  std::memset(p, 0xA5, malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void operator delete(void* p) noexcept { poisonAndFree(p); }
void operator delete[](void* p) noexcept { poisonAndFree(p); }
void operator delete(void* p, std::size_t) noexcept { poisonAndFree(p); }
void operator delete[](void* p, std::size_t) noexcept { poisonAndFree(p); }
