#include "VoradezEdad/Platform/Heap.hpp"

#include <cstdlib> // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vz::Heap {

void returnFreed() noexcept {
#if defined(__GLIBC__)
    // glibc keeps freed memory in its arenas, one per thread that allocated, long after a list of
    // hundreds of thousands of items is gone; trimming gives back every whole free page of all of them.
    ::malloc_trim(0);
#endif
}

void giveLargeBlocksBackAtOnce() noexcept {
#if defined(__GLIBC__)
    // Setting either limit also stops glibc from moving it.
    constexpr int limit = 128 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, limit);
    ::mallopt(M_TRIM_THRESHOLD, limit);
#endif
}

} // namespace vz::Heap
