/*
 * Keeps glibc malloc to one arena unless the environment variable already decides.
 */
#include "heaparenas.h"

#include <cstdlib>

#include <malloc.h>

namespace Platform {

void limitHeapArenas()
{
#if defined(__GLIBC__)
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 1);
#endif
}

} // namespace Platform
