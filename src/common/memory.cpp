#include "common/memory.h"

// Any C library header defines __GLIBC__ where it applies; tested before one is included, the
// test is always false and the trim below silently compiles to nothing.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace voxendo {

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    // glibc keeps freed pages below the top of each arena; only this returns them.
    malloc_trim(0);
#endif
}

} // namespace voxendo
