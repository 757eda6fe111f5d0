#include "Keyloft/model/ReleasedMemory.h"

// Any C library header defines __GLIBC__ on glibc; tested before one is included, it is never set
// and both functions below do nothing.
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace keyloft {

void ReleasedMemory::configure() noexcept
{
#ifdef __GLIBC__
    // Setting either turns glibc's moving thresholds off.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
    // One arena for every thread. What the worker frees last at a lock (a document's
    // attachments, the lists) ends up in its arena's free top, which glibc returns for the
    // main arena only; the UI and the worker seldom allocate at the same moment.
    mallopt(M_ARENA_MAX, 1);
#endif
}

void ReleasedMemory::giveBack() noexcept
{
#ifdef __GLIBC__
    // Every arena, the worker thread's included (glibc 2.8 and later): free pages inside the
    // heaps are returned, not only the top of the main one.
    malloc_trim(0);
#endif
}

} // namespace keyloft
