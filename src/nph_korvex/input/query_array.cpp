/*
 * Gathers the queries and sources of a search, puts them in a repeatable order and prepares them
 * for searching. Each thread's array is folded into the holder's by mergeThreadArray;
 * sortAndPrepare then sorts both lists, points the queries at their moved sources, prepares the
 * queries on several workers and derives the chunk's length range from the results. The work on a
 * single query lies behind QueryNeighbours, reached through the QueryContext. Merging has to come
 * before sortAndPrepare, since records appended later would be neither sorted nor prepared.
 */
#include "nph_korvex/input/query_array.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/quantitation/mod_groups.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/engine_input_context.h"
#include "nph_korvex/input/mod_groups_query_neighbours.h"
#include "tessolin/process/worker_threads.h"

namespace korvex {
namespace {

// Queries a preparation worker takes at a time: few enough that the
// workers end together, enough that the shared counter is rarely touched.
constexpr std::size_t kQueriesPerTake = 4;

int compareInts(long long a, long long b) { return a < b ? -1 : (a > b ? 1 : 0); }
int compareReals(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Count first, then the texts in turn.
int compareTexts(const std::vector<std::string>& a, int countA, const std::vector<std::string>& b,
                 int countB) {
  if (const int c = compareInts(countA, countB)) return c;
  // The counts are fields of their own, so the vectors need not have matching sizes; stopping at
  // the shorter one keeps the index in range.
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // std::string::compare may return any magnitude, so only its sign is passed on.
    if (const int c = a[i].compare(b[i])) return c < 0 ? -1 : 1;
  }
  return 0;
}

// Tag count first, then start and end masses tag by tag.
int compareTags(const QUERY& a, const QUERY& b) {
  if (const int c = compareInts(a.tagCount, b.tagCount)) return c;
  for (std::size_t i = 0; i < a.tags.size() && i < b.tags.size(); ++i) {
    if (const int c = compareReals(a.tags[i].lowMass, b.tags[i].lowMass)) return c;
    if (const int c = compareReals(a.tags[i].highMass, b.tags[i].highMass)) return c;
  }
  return 0;
}

// Queries without `bit` first; for two with it, compare their contents.
template <typename Contents>
int compareByFlag(std::int32_t flagsA, std::int32_t flagsB, std::int32_t bit, Contents contents) {
  const bool hasA = (flagsA & bit) != 0;
  const bool hasB = (flagsB & bit) != 0;
  if (hasA != hasB) return hasA ? 1 : -1;
  // contents runs only when both sides have the bit. With the bit on neither side the result is a
  // tie, and the caller goes on to its next key.
  return hasA ? contents() : 0;
}

}  // namespace

// Comparing with first alone is enough: if two recorded values differ, at least one of them
// differs from first. Recording 5, 5, 7 leaves first at 5 and sets differ on the 7; a single value
// leaves differ false.
void IntensityStatistics::record(double intensity) {
  if (!seen) {
    seen = true;
    first = intensity;
  } else if (intensity != first) {
    differ = true;
  }
}

void IntensityStatistics::combine(const IntensityStatistics& other) {
  // An unused record still holds -1.0 in first, which would otherwise be taken for a differing
  // intensity.
  if (!other.seen) return;
  if (!seen) {
    *this = other;
    return;
  }
  // Both sides hold values here. Merging {5, 5} with {7} sets differ although neither side had it
  // set, because the two first values disagree.
  if (other.differ || other.first != first) differ = true;
}

// ---- CQueryArray ----

CQueryArray::CQueryArray(QueryContext* context_)
    : context(context_),
      scratchQuery(std::make_shared<QUERY>(context_, true)),
      scratchSource(std::make_shared<QUERY_SOURCE>(context_, true)) {
  // SplitNumberOfQueries has no upper bound of its own; a block's room is
  // reserved up to a size a real block fills, and grows past it as needed.
  const int split = context_ != nullptr && context_->options != nullptr
                        ? context_->options->splitNumberOfQueries
                        : static_cast<int>(kQueryArrayReserve);
  // Negative options are raised to 0 before the cast, which would otherwise turn them into a huge
  // size and reserve the full cap. So -1 reserves nothing, 5000 reserves 5000 and 2000000 is cut
  // to 100000.
  const std::size_t reserve =
      std::min(static_cast<std::size_t>(std::max(0, split)), kMaxQueryArrayReserve);
  queries.reserve(reserve);
  sources.reserve(reserve);
}

// Resets the records and what was derived from them, including pmfTablesBuilt: while that is set,
// buildPmfTables returns at once and would leave the old chunk's tables in place. The intensity
// statistics are not touched here; resetForPass resets them separately.
void CQueryArray::clear() {
  queries.clear();
  sources.clear();
  massIndexes.clear();
  precursorCount = 0;
  nonEtagCount = 0;
  minLength = kEmptyMinLength;
  maxLength = 0;
  maxLengthNonEtag = 0;
  intensityOrder.clear();
  iterationEnd.fill(0);
  iterationCount = 1;
  bucketIndex.clear();
  pmfTableGroups = 0;
  rowLength.fill(0);
  pmfTablesBuilt = false;
  hasTagQueries = false;
  hasEtagQueries = false;
}

// Each query keeps the sourceIndex it came with, even though its source now sits at another place
// in the list. sortAndPrepare later matches the two by that number, not by position.
void CQueryArray::merge(CQueryArray& other) {
  minLength = std::min(minLength, other.minLength);
  maxLength = std::max(maxLength, other.maxLength);
  maxLengthNonEtag = std::max(maxLengthNonEtag, other.maxLengthNonEtag);
  precursorCount += other.precursorCount;
  intensities.combine(other.intensities);
  sources.insert(sources.end(), std::make_move_iterator(other.sources.begin()),
                 std::make_move_iterator(other.sources.end()));
  queries.insert(queries.end(), std::make_move_iterator(other.queries.begin()),
                 std::make_move_iterator(other.queries.end()));
  // The moves leave null pointers behind, so the lists are emptied; with the count and statistics
  // reset as well, merging other again adds nothing twice.
  other.sources.clear();
  other.queries.clear();
  other.precursorCount = 0;
  other.intensities = IntensityStatistics();
}

// Queries with etags go to the end and tie with one another, so a stable sort keeps them in
// arrival order. The others are ordered by mr, then by their seqTexts and last by their compTexts.
// sortAndPrepare relies on the etag queries being last when it counts them from the back.
int compareQueries(const QUERY& a, const QUERY& b) {
  const bool etagA = (a.flags & kQueryHasEtags) != 0;
  const bool etagB = (b.flags & kQueryHasEtags) != 0;
  if (etagA != etagB) return etagA ? 1 : -1;
  if (etagA) return 0;
  if (const int c = compareReals(a.mr, b.mr)) return c;
  if (const int c = compareByFlag(a.flags, b.flags, kQueryHasPatterns, [&] {
        return compareTexts(a.seqTexts, a.seqCount, b.seqTexts, b.seqCount);
      })) {
    return c;
  }
  return compareByFlag(a.flags, b.flags, kQueryHasComp, [&] {
    return compareTexts(a.compTexts, a.compCount, b.compTexts, b.compCount);
  });
}

int compareSources(const QUERY_SOURCE& a, const QUERY_SOURCE& b) {
  // Stands in for a source without a first query, so the comparisons below can read qa and qb
  // without a null check. It is built once and only read.
  static const QUERY kEmpty(nullptr, true);
  const QUERY& qa =
      !a.firstQueries.empty() && a.firstQueries[0] != nullptr ? *a.firstQueries[0] : kEmpty;
  const QUERY& qb =
      !b.firstQueries.empty() && b.firstQueries[0] != nullptr ? *b.firstQueries[0] : kEmpty;
  const std::int32_t fa = a.firstQueryFlags;
  const std::int32_t fb = b.firstQueryFlags;
  const bool etagA = (fa & kQueryHasEtags) != 0;
  const bool etagB = (fb & kQueryHasEtags) != 0;
  if (etagA != etagB) return etagA ? 1 : -1;
  if (etagA) return compareTags(qa, qb);
  for (std::size_t i = 0; i < a.masses.size() && i < b.masses.size(); ++i) {
    if (const int c = compareReals(a.masses[i], b.masses[i])) return c;
  }
  // Reached when the shared leading masses are equal; the shorter list goes first. {500} sorts
  // before {500, 600}, but {500, 600} sorts before {501}.
  if (const int c = compareInts(static_cast<long long>(a.masses.size()),
                                static_cast<long long>(b.masses.size()))) {
    return c;
  }
  if (const int c = compareByFlag(fa, fb, kQueryHasPatterns, [&] {
        return compareTexts(qa.seqTexts, qa.seqCount, qb.seqTexts, qb.seqCount);
      })) {
    return c;
  }
  if (const int c = compareByFlag(fa, fb, kQueryHasComp, [&] {
        return compareTexts(qa.compTexts, qa.compCount, qb.compTexts, qb.compCount);
      })) {
    return c;
  }
  if (const int c = compareByFlag(fa, fb, kQueryHasTags, [&] { return compareTags(qa, qb); })) {
    return c;
  }
  // Last key, for sources alike in everything above: the peak count, then the mz values in stored
  // order. Peak intensities are not compared, so sources differing only there keep their arrival
  // order under the stable sort.
  if (const int c = compareInts(qa.peakCount, qb.peakCount)) return c;
  for (std::size_t i = 0; i < qa.peaks.size() && i < qb.peaks.size(); ++i) {
    if (const int c = compareReals(qa.peaks[i].mz, qb.peaks[i].mz)) return c;
  }
  return 0;
}

std::vector<std::pair<std::size_t, std::size_t>> prepareRanges(std::size_t count,
                                                               std::size_t threads) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  if (count == 0) return ranges;
  // No more ranges than items, so none is empty, and at least one, so the division below cannot be
  // by zero.
  threads = std::max<std::size_t>(1, std::min(threads, count));
  const std::size_t size = count / threads;
  for (std::size_t t = 0; t < threads; ++t) {
    const std::size_t begin = t * size;
    // Ten items over three threads give a size of 3 and the ranges [0, 3), [3, 6) and [6, 10).
    ranges.emplace_back(begin, t + 1 == threads ? count : begin + size);
  }
  return ranges;
}

void CQueryArray::prepareThreaded(std::vector<std::shared_ptr<QUERY>>& list) {
  const int option = context != nullptr && context->options != nullptr
                         ? context->options->chunkPreparationThreads
                         : getOptions().chunkPreparationThreads;
  // Only the number of ranges is used below, as the worker count: at least one thread is asked for
  // and never more than there are queries. Raising the option to 1 also keeps a negative value
  // from becoming a huge size in the cast.
  const auto ranges = prepareRanges(list.size(), static_cast<std::size_t>(std::max(1, option)));
  QueryNeighbours& neighbours = neighboursOf(context);
  std::atomic<std::size_t> prepared{0};
  // The queries are taken a few at a time by whichever worker is free, not
  // in one fixed range each: the queries are sorted, their cost grows with
  // their peaks, and a fixed share of the heaviest (or a worker that lost
  // its processor) would keep the others waiting at the end.
  std::atomic<std::size_t> next{0};
  const auto work = [&](std::size_t) {
    // Room for every peak a spectrum may keep, filled only as far as a
    // spectrum needs: the preparation grows the records it uses.
    std::vector<PeakWorkRecord> scratch;
    scratch.reserve(SearchData::kPeakCount);
    // fetch_add hands each starting index to exactly one worker, so no two workers prepare the
    // same query. With ten queries the starts are 0, 4 and 8; the next worker gets 12 and stops.
    for (std::size_t begin = next.fetch_add(kQueriesPerTake); begin < list.size();
         begin = next.fetch_add(kQueriesPerTake)) {
      const std::size_t end = std::min(list.size(), begin + kQueriesPerTake);
      for (std::size_t i = begin; i < end; ++i) {
        neighbours.prepare(*list[i], scratch);
        // Each query's own, after its preparation: on its worker rather
        // than in a pass over the chunk once all are prepared.
        neighbours.setLengthLimits(*list[i]);
        ++prepared;
      }
    }
  };
  // Whichever workers run, the first (the caller) takes what the others
  // leave.
  tessolin::runWorkers(ranges.size(), work);
  // Each finished query was counted once, so a difference means that some were left unprepared.
  // This is reported, and the chunk continues.
  if (prepared.load() != list.size()) {
    reportSearchMessage(624, __LINE__, __FILE__, static_cast<unsigned>(list.size()),
                        static_cast<unsigned>(prepared.load()), "chunk prep to calculate");
  }
}

void CQueryArray::sortAndPrepare(bool startLengthAtOne, bool ordered) {
  std::stable_sort(queries.begin(), queries.end(),
                   [](const std::shared_ptr<QUERY>& a, const std::shared_ptr<QUERY>& b) {
                     return compareQueries(*a, *b) < 0;
                   });
  if (!sources.empty()) {
    // Remember where each source was, so the queries follow their sources.
    std::vector<std::int32_t> oldIndex(sources.size());
    // Saved before the sort because the loop below overwrites sourceIndex, while the queries still
    // refer to the old numbers.
    for (std::size_t i = 0; i < sources.size(); ++i) {
      oldIndex[i] = sources[i]->sourceIndex;
    }
    // Positions are sorted instead of the sources themselves, so that order[i] afterwards tells
    // where the source now at i came from.
    std::vector<std::size_t> order(sources.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return compareSources(*sources[a], *sources[b]) < 0;
    });
    std::vector<std::shared_ptr<QUERY_SOURCE>> sorted;
    sorted.reserve(sources.size());
    for (std::size_t i : order) sorted.push_back(std::move(sources[i]));
    sources = std::move(sorted);
    std::vector<std::int32_t> newIndexOf;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      // Builds the map from old to new index. If sources numbered 5 and 2 swap places,
      // newIndexOf[2] becomes 0 and newIndexOf[5] becomes 1; the unused slots stay at -1.
      const std::int32_t old = oldIndex[order[i]];
      if (old >= 0) {
        if (static_cast<std::size_t>(old) >= newIndexOf.size()) {
          newIndexOf.resize(static_cast<std::size_t>(old) + 1, -1);
        }
        newIndexOf[static_cast<std::size_t>(old)] = static_cast<std::int32_t>(i);
      }
      sources[i]->sourceIndex = static_cast<std::int32_t>(i);
    }
    for (const std::shared_ptr<QUERY>& query : queries) {
      const std::int32_t old = query->sourceIndex;
      // A query whose old index is negative or belongs to no source in this list keeps its value.
      if (old >= 0 && static_cast<std::size_t>(old) < newIndexOf.size() &&
          newIndexOf[static_cast<std::size_t>(old)] >= 0) {
        query->sourceIndex = newIndexOf[static_cast<std::size_t>(old)];
      }
    }
  }
  for (std::size_t i = 0; i < queries.size(); ++i) {
    // Numbered after the sort, so that the positions match the indexes into queries.
    queries[i]->position1 = static_cast<std::int32_t>(i);
    queries[i]->position2 = static_cast<std::int32_t>(i);
  }

  QueryNeighbours& neighbours = neighboursOf(context);
  prepareThreaded(queries);

  std::size_t trailingEtags = 0;
  // The sort put the etag queries last, so counting from the back finds them. Eight queries ending
  // in two with etags give a nonEtagCount of 6.
  while (trailingEtags < queries.size() &&
         (queries[queries.size() - 1 - trailingEtags]->flags & kQueryHasEtags) != 0) {
    ++trailingEtags;
  }
  nonEtagCount = static_cast<std::int32_t>(queries.size() - trailingEtags);

  // The range is rebuilt from the queries' own limits, which prepareThreaded has just had set, so
  // this must follow it. Without startLengthAtOne and without a query that has a mass, the minimum
  // stays above the maximum.
  minLength = startLengthAtOne ? 1 : kEmptyMinLength;
  maxLength = 1;
  maxLengthNonEtag = 1;
  for (const std::shared_ptr<QUERY>& query : queries) {
    if ((query->flags & kQueryHasTags) != 0) hasTagQueries = true;
    if ((query->flags & kQueryHasEtags) != 0) hasEtagQueries = true;
    if ((query->flags & kQueryHasMass) == 0) continue;
    minLength = std::min(minLength, query->minLength);
    maxLength = std::max(maxLength, query->maxLength);
    maxLengthNonEtag = std::max(maxLengthNonEtag, minLength);
    if ((query->flags & kQueryHasEtags) == 0) {
      maxLengthNonEtag = std::max(maxLengthNonEtag, query->maxLength);
    }
  }
  neighbours.buildQueryOrder(*this, ordered);
  if (!sources.empty()) {
    for (const std::shared_ptr<QUERY>& query : queries) {
      // Runs after the loop above because it needs the maximum over the whole chunk. A maxLength
      // of 100 asks for priors up to 101; from 253 on the bound stays at 254.
      neighbours.computeLengthPriors(*query, std::min(maxLength + 1, 254));
    }
  }
  neighbours.buildWorkArrays(*this);
}

// ---- QueryArrayHolder ----

QueryArrayHolder::QueryArrayHolder(QueryContext* context_) : context(context_), array(context_) {
  array.clear();
}

// Only per-pass state goes back to its start. chunkCount, queryCount and the once-only report
// flags keep their values.
void QueryArrayHolder::resetForPass() {
  array.clear();
  array.intensities = IntensityStatistics();
  intensitySeen = false;
  intensitiesDiffer = false;
  firstIntensity = -1.0;
  currentChunk = -1;
  std::fill(std::begin(queryStatistics), std::end(queryStatistics), 0);
}

void QueryArrayHolder::mergeThreadArray(CQueryArray& threadArray) {
  // The holder's three fields are combined first, because array.merge resets the thread array's
  // statistics.
  IntensityStatistics combined{intensitySeen, intensitiesDiffer, firstIntensity};
  combined.combine(threadArray.intensities);
  intensitySeen = combined.seen;
  intensitiesDiffer = combined.differ;
  firstIntensity = combined.first;
  array.merge(threadArray);
}

QueryContext& engineQueryContext() {
  static ModGroupsQueryNeighbours neighbours(getModGroups());
  // The holder is left null here; getQueryArray fills it in if it builds its holder on this
  // context.
  static QueryContext context{&engineInputContext(),
                              &getSearchParameters(),
                              &getSearchData(),
                              &getOptions(),
                              &neighbours,
                              nullptr,
                              nullptr};
  return context;
}

QueryArrayHolder& getQueryArray(QueryContext* context) {
  // The term table is built here, on the main thread, before any parsing
  // thread reads it.
  static QueryArrayHolder* holder = [context] {
    queryTermTable();
    QueryContext* used = context != nullptr ? context : &engineQueryContext();
    static QueryArrayHolder instance(used);
    // A holder already named by the context is kept. Otherwise the new one is entered, so that
    // holderOf finds it directly.
    if (used->holder == nullptr) used->holder = &instance;
    return &instance;
  }();
  return *holder;
}

}  // namespace korvex

namespace korvex {

// For a context without a holder this may be the first call of getQueryArray, which then builds
// the process's holder on that context.
QueryArrayHolder& holderOf(QueryContext* context) {
  return context != nullptr && context->holder != nullptr ? *context->holder
                                                          : getQueryArray(context);
}

}  // namespace korvex
