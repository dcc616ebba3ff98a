#pragma once

namespace Platform {

// Has every thread of the program allocate from one of two heaps. The C library otherwise
// gives each thread that allocates while another does a heap of its own, up to eight per core,
// and a heap keeps the pages it once used: the scan's threads, reading two dozen miners at
// once, spread the program over as many heaps that each keep growing for hours. Their work is
// mostly waiting on the network, so two heaps are enough. MALLOC_ARENA_MAX, when set, decides.
// Call it first in main(), before any thread starts.
void limitHeapArenas();

} // namespace Platform
