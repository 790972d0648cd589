// Memory about to be written in one sweep (a large read's destination)
// backed by pages at once. Fresh memory otherwise takes a page fault for
// each page as the copy first reaches it, and where the kernel runs as a
// guest of another each fault costs a great deal more than the copy: a
// 7 MB read into fresh memory took 27 ms there, 12 ms after one call.
#pragma once

#include <cstddef>

namespace korvex::platform {

// Backs the whole pages of [start, start + bytes) with writable memory in
// one call. Pages already backed stay as they are; where the system cannot
// (an older kernel, no memory to spare), nothing is done and the writes
// fault the pages in as before.
void populatePagesForWriting(void* start, std::size_t bytes);

// The same for memory about to be read in one sweep: a file's mapping, whose
// pages the cache holds but the process has not yet touched.
void populatePagesForReading(const void* start, std::size_t bytes);

// Reads one byte of every page of [start, start + bytes) from the process's
// side. Where the kernel runs as a guest of another, the process's first
// access to each page that the kernel itself just filled (a read's
// destination) traps once more: 10 ms for a 7 MB request's pages on such a
// host, paid by whichever thread looks at them first. Called where they
// were filled, on a thread that has nothing else to do; elsewhere it costs
// a load a page.
void touchPagesForReading(const void* start, std::size_t bytes);

}  // namespace korvex::platform
