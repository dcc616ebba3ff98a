#pragma once

namespace Platform {

// Has every thread of the program allocate from the one main heap. The C library otherwise
// gives each thread that allocates while another does a heap of its own, up to eight per core,
// and a heap keeps the pages it once used: the scan's threads, reading two dozen miners at
// once, spread the program over as many heaps that each keep growing for hours. Their work is
// mostly waiting on the network, and each thread's cache of small blocks still serves it
// without a lock. MALLOC_ARENA_MAX, when set, decides. Call it first in main(), before any
// thread starts.
void limitHeapArenas();

} // namespace Platform
