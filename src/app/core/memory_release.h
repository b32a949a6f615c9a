#pragma once

// The C library's allocator keeps what the program frees for its next allocations. Layout frees
// and takes back whole sections' worth at a time, so the allocator is told at start to keep more
// at the top of its heaps; the memory it then keeps free goes back to the system once the
// program rests (a long reading session otherwise kept the peak of every book it opened).

// At start, before any thread: the allocator's thresholds. Nothing off glibc.
void tuneMemoryAllocator();

// Gives the free memory of every heap back to the system now; any thread.
void releaseFreeMemory();

// releaseFreeMemory on a worker once nothing asked for it for kReleaseFreeMemoryQuietMs; UI thread.
void releaseFreeMemorySoon();
constexpr int kReleaseFreeMemoryQuietMs = 1000;
