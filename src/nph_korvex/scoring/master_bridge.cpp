/*
 * Copies result lists and read counts out of the iterator array's contexts, taking no more threads
 * than the array has.
 */
#include "nph_korvex/scoring/master_bridge.h"

#include <algorithm>

#include "nph_korvex/util/seq_iterator_array.h"

namespace korvex {

ContextGrid contextGrid(const CSeqIteratorArray& array, int threads) {
  ContextGrid grid;
  const int n = std::min(threads, array.threadCount());
  for (int t = 0; t < n; ++t) {
    std::vector<ContextLists> groups;
    for (int g = 0; g < array.modGroups(); ++g) {
      const seqIterateExtra* context = array.context(t, g);
      ContextLists lists;
      if (context != nullptr) {
        lists.list = dynamic_cast<CSeqIterateResults*>(context->currentResults());
        lists.errorTolerantPass = context->errorTolerant();
      }
      // An entry is added even for a null context, so that grid[t][g] still means thread t and
      // group g.
      groups.push_back(lists);
    }
    grid.push_back(std::move(groups));
  }
  return grid;
}

std::vector<ThreadDatabaseCounts> threadDatabaseCounts(const CSeqIteratorArray& array,
                                                       int threads) {
  std::vector<ThreadDatabaseCounts> counts;
  const int n = std::min(threads, array.threadCount());
  for (int t = 0; t < n; ++t) {
    seqIterateExtra* context = array.context(t, 0);
    // Threads without a first context are skipped here, so an index into the result need not be
    // the thread number.
    if (context == nullptr) continue;
    const tessolin::CSeqIterator& it = context->iterator();
    counts.push_back({it.getEntriesRead(), it.getEntriesSelected(), it.getResiduesSearched(),
                      it.isTaxonomyIndexInUse()});
  }
  return counts;
}

}  // namespace korvex
