// Handing the heap's freed pages back to the system. Work spread over
// threads leaves its freed scratch in each thread's own heap, where the
// allocator keeps it for later requests of that thread; after a large
// parallel set-up that is memory held for nothing while the rest runs.
#pragma once

#include <cstddef>

namespace korvex::platform {

// Returns the free pages of every thread's heap to the system; the heap
// stays usable. Costs a pass over the heaps: call it after large frees,
// not in a loop.
void returnFreedHeapToSystem();

// Lets the allocator make no more heaps than one for each thread alive now
// (the main thread's included) and one for each of threads more about to
// start; threads started after the limit is met share the existing ones.
// Threads that stay alive keep their heaps, so helpers started beside them
// would each get a fresh heap, holding its freed scratch, where helpers
// started after ended threads took the ended threads' heaps.
//
// The allocator fixes its limit the first time it is met, so only the
// first call that the heaps reach counts: counted by the threads alive, it
// leaves a heap of its own to every thread about to start, however many
// heaps the threads before took (a limit below them made two search
// threads share a heap, each waiting on the other's every allocation).
void limitThreadHeapsToThreadsAnd(int more);

// Lets the calling thread's heap reach bytes at once and hands the pages
// straight back. The allocator otherwise grows a thread's heap a page or
// two at a time, each step a system call that takes the process's
// address-space lock: threads filling fresh lists side by side then wait
// on one another and on every page fault. Growth within the reach needs no
// call later; the memory held afterwards is what it was.
void reserveThreadHeap(std::size_t bytes);

// Makes the allocator keep blocks below 32 MiB in its heaps: the limit its
// own rule reaches once it has freed a block of that size. Until then each
// larger block is mapped on its own and unmapped when freed, so a program
// that frees its lists and makes them again, round after round, each a
// little larger, faults their pages in anew each round; from a heap they
// come from pages freed before. Call it once, before any other thread
// starts.
void keepLargeBlocksInHeaps();

// From now on the heaps keep the pages of what is freed rather than handing
// them back: for the frees just before the process ends, which give back
// what the end gives back anyway. Handing pages back is a system call made
// under the heap's lock, which every other thread freeing into that heap
// then waits for. The process's peak memory is what it was.
void keepFreedPagesToTheEnd();

}  // namespace korvex::platform
