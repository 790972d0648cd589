// What the chunk's master lists read of the iterator array after the search
// threads are joined: every context's current result list (thread x group)
// and, per database, what each thread's first context read.
#pragma once

#include <vector>

#include "nph_korvex/results/master_results.h"

namespace korvex {

class CSeqIteratorArray;

// The current lists of the first `threads` threads; a context without a
// list of the sequence-iteration kind gives a null list.
ContextGrid contextGrid(const CSeqIteratorArray& array, int threads);
// The counts of the first `threads` threads' first contexts.
std::vector<ThreadDatabaseCounts> threadDatabaseCounts(const CSeqIteratorArray& array,
                                                       int threads);

}  // namespace korvex
