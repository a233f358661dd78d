/*
 * Wraps the platform's aligned allocator; blocks must be released through alignedFree, since on
 * Windows memory from _aligned_malloc cannot go to free.
 */
#include "dsp/aligned.h"

#include <cstdlib>
#if defined(_WIN32)
#include <malloc.h>
#endif

void* alignedAlloc(std::size_t bytes) noexcept {
    if (bytes == 0) return nullptr;
#if defined(_WIN32)
    return _aligned_malloc(bytes, ALIGNMENT);
#else
    void* p = nullptr;
    if (posix_memalign(&p, ALIGNMENT, bytes) != 0) return nullptr;
    return p;
#endif
}

void alignedFree(void* p) noexcept {
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}
