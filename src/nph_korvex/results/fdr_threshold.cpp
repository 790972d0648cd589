/*
 * Holds target and decoy matches by query number and turns them into the expectation cut for a
 * wanted false-discovery rate. prepareFdrThreshold drives it: it hands both lists to the search
 * through the extractor, keeps a fallback cut when the search yields none, publishes the result,
 * and for an automatic error-tolerant search collects the proteins of the matches within the cut.
 * The lists are freed last because the collecting still reads them.
 */
#include "nph_korvex/results/fdr_threshold.h"

#include <utility>

namespace korvex {

void FdrQueryData::grow(int slots) {
  // A negative count means the default step, growth; zero adds nothing.
  const int n = slots < 0 ? growth : slots;
  if (n > 0) entries.resize(entries.size() + static_cast<std::size_t>(n));
}

void FdrQueryData::store(std::unique_ptr<FdrEntry> entry) {
  if (!entry || entry->queryNumber < 1) return;
  // Query numbers start at 1 and slots at 0: query 5 stored in an empty list makes five slots and
  // fills slot 4.
  const auto slot = static_cast<std::size_t>(entry->queryNumber - 1);
  if (entries.size() <= slot) entries.resize(slot + 1);
  if (!entries[slot]) ++count;
  entries[slot] = std::move(entry);
}

const FdrEntry* FdrQueryData::at(int queryNumber) const {
  if (queryNumber < 1 || static_cast<std::size_t>(queryNumber) > entries.size()) return nullptr;
  return entries[static_cast<std::size_t>(queryNumber - 1)].get();
}

int FdrQueryDataExtractor::getNumQueries() const {
  return m_target != nullptr ? static_cast<int>(m_target->entries.size()) : 0;
}

bool FdrQueryDataExtractor::hasMatch(int query, bool decoy) const {
  const FdrQueryData* data = decoy ? m_decoy : m_target;
  return data != nullptr && data->at(query) != nullptr;
}

double FdrQueryDataExtractor::getExpectValue(int query, bool, bool decoy) const {
  const FdrQueryData* data = decoy ? m_decoy : m_target;
  const FdrEntry* entry = data != nullptr ? data->at(query) : nullptr;
  // 0.0 also stands for no match, though as an expectation it would be the best, so hasMatch has
  // to be asked first.
  return entry != nullptr ? entry->expectation : 0.0;
}

FdrSearchOutcome searchFdrThreshold(FdrQueryDataExtractor& extractor, double targetFraction) {
  using kxparser_internal::kx_fdr_query_processor;
  // Without a decoy match that takes part (every one scored under the
  // cut's minimum) the decoys measure no rate: a cut "at 0 %" would take
  // every target match, however weak. No cut is found.
  bool decoysTakePart = false;
  for (int q = 1; q <= extractor.getNumQueries() && !decoysTakePart; ++q) {
    decoysTakePart = extractor.hasMatch(q, true);
  }
  if (!decoysTakePart) return FdrSearchOutcome{};
  kx_fdr_query_processor processor(true, false, &extractor);
  FdrSearchOutcome out;
  int targets = 0;
  int decoys = 0;
  out.reached = processor.getThresholdForFDR(true, targetFraction, 0,
                                             kx_fdr_query_processor::kDecoyModeFirst,
                                             out.closestFdr, out.threshold, &targets, &decoys);
  return out;
}

void collectProteinsAboveScore(double threshold, const FdrQueryData* data,
                               const std::function<void(int database, int entry)>& add) {
  if (data == nullptr || !add) return;
  for (const auto& entry : data->entries) {
    // Lower expectations are better and the threshold itself counts: at 0.05, a match of 0.05 is
    // taken and one of 0.051 is not.
    if (!entry || entry->expectation > threshold) continue;
    for (const FdrProtein& p : entry->proteins) add(p.database, p.entry);
  }
}

void prepareFdrThreshold(bool run, FdrThresholdInputs& in) {
  if (!run || !in.decoySearch) return;
  const FdrQueryData* target = in.target;
  const FdrQueryData* decoy = in.decoy;
  FdrQueryDataExtractor extractor(target, decoy);
  const double fallback = in.fdrSignificanceThreshold != nullptr ? *in.fdrSignificanceThreshold : 0.05;
  // 1 % becomes 0.01; zero or less skips the search and keeps the fallback.
  const double fraction = in.targetFdrPercent / 100.0;
  double threshold = fallback;
  if (fraction > 0.0) {
    const FdrSearchOutcome found = in.search(extractor, fraction);
    if (found.reached) {
      threshold = found.threshold;
    } else if (found.closestFdr > 0.0) {
      // A miss with a rate above zero still brings the cut that came closest; with closestFdr at
      // zero the fallback stays.
      threshold = found.threshold;
      if (in.automaticErrorTolerant && in.reportClosest) {
        in.reportClosest(in.targetFdrPercent, found.closestFdr * 100.0, threshold);
      }
    } else if (in.automaticErrorTolerant && in.reportUnreachable) {
      in.reportUnreachable(in.targetFdrPercent);
    }
  }
  if (in.setSignificanceThreshold) in.setSignificanceThreshold(threshold);
  if (in.automaticErrorTolerant) {
    collectProteinsAboveScore(threshold, target, in.addErrorTolerantProtein);
    // A protein matched in both lists is passed to the callback once for each match, as nothing
    // here removes repeats.
    collectProteinsAboveScore(threshold, decoy, in.addErrorTolerantProtein);
    if (!in.computesFdrLocally && in.fdrSignificanceThreshold != nullptr) {
      *in.fdrSignificanceThreshold = threshold;
    }
  }
  // The later passes have no query data.
  if (in.freeResultLists) in.freeResultLists();
}

}  // namespace korvex
