// The false-discovery-rate threshold of a decoy search. The standard pass
// records, per query unit, the expectation of its best target match and of
// its best decoy match with the proteins that carry them (FdrQueryData, one
// object per list). When the pass ends prepareFdrThreshold asks the results
// reader's threshold search for the expectation at which decoys reach the
// user's target rate; that becomes the search's significance threshold and,
// in an automatic error-tolerant search, chooses the proteins searched
// again.
//
// Runs on the main thread between passes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kxparser/resfile/kx_fdr_query_processor.h"

namespace korvex {

struct FdrProtein {
  std::int32_t entry = 0;
  std::int32_t database = 0;
};

struct FdrEntry {
  std::int32_t queryNumber = 0;  // 1-based over the whole search
  bool decoy = false;
  double expectation = 0.0;
  std::vector<FdrProtein> proteins;

  // The text form of the cluster exchange (fdr_record_text.cpp).
  void toText(std::string& out) const;
  // Null for a text without exactly four fields or with a field that is
  // not a number.
  static std::unique_ptr<FdrEntry> fromText(std::string_view text);
};

// Slot n - 1 holds the entry of query unit n; an empty slot: no entry.
struct FdrQueryData {
  explicit FdrQueryData(int growthSlots = 0) : growth(growthSlots) {}
  std::vector<std::unique_ptr<FdrEntry>> entries;
  std::int32_t count = 0;
  std::int32_t growth = 0;

  // Adds empty slots (growth of them when slots < 0).
  void grow(int slots = -1);
  // Stores the entry at its query number's slot, growing when needed.
  void store(std::unique_ptr<FdrEntry> entry);
  const FdrEntry* at(int queryNumber) const;

  // The text form of the cluster exchange (fdr_record_text.cpp): the
  // records of the slots in order, '$' between them, '?' for an empty one.
  void toText(std::string& out) const;
  // Stores the records of text in the slots from firstSlot on; a '?'
  // leaves its slot as it was. False, with nothing stored, when a record
  // cannot be read or the text holds more slots than remain.
  bool fromText(std::string_view text, int firstSlot);
};

// What the threshold search reads of the two lists.
class FdrQueryDataExtractor : public kxparser_internal::kx_fdr_query_data_extractor {
 public:
  FdrQueryDataExtractor(const FdrQueryData* target, const FdrQueryData* decoy)
      : m_target(target), m_decoy(decoy) {}
  int getNumQueries() const override;
  bool hasMatch(int query, bool decoy) const override;
  double getExpectValue(int query, bool option, bool decoy) const override;
  std::string getUniqueKey(int, bool) const override { return {}; }

 private:
  const FdrQueryData* m_target;
  const FdrQueryData* m_decoy;
};

// The threshold search's answer, as a function so tests can stand in for it.
struct FdrSearchOutcome {
  bool reached = false;
  double closestFdr = -1.0;
  double threshold = -1.0;
};
using FdrThresholdSearch =
    std::function<FdrSearchOutcome(FdrQueryDataExtractor& extractor, double targetFraction)>;
// The results reader's threshold search.
FdrSearchOutcome searchFdrThreshold(FdrQueryDataExtractor& extractor, double targetFraction);

struct FdrThresholdInputs {
  bool decoySearch = false;
  bool automaticErrorTolerant = false;
  double targetFdrPercent = 0.0;  // TARGET_FDR_PERCENT
  // The process's fallback (0.05 in a standalone search); the cluster
  // master's copy is updated (computesFdrLocally false).
  double* fdrSignificanceThreshold = nullptr;
  bool computesFdrLocally = true;
  const FdrQueryData* target = nullptr;
  const FdrQueryData* decoy = nullptr;
  // Frees both query data (the process's freeResultLists).
  std::function<void()> freeResultLists;
  std::function<void(double threshold)> setSignificanceThreshold;
  std::function<void(int database, int entry)> addErrorTolerantProtein;
  // Messages 626 (target percent) and 627 (target, closest percent,
  // threshold).
  std::function<void(double targetPercent)> reportUnreachable;
  std::function<void(double targetPercent, double closestPercent, double threshold)>
      reportClosest;
  FdrThresholdSearch search = searchFdrThreshold;
};

// Does nothing unless run is set and the search has decoys; frees both
// query data when it has run.
void prepareFdrThreshold(bool run, FdrThresholdInputs& in);

// Adds the proteins of every entry at or below the threshold to the
// error-tolerant sets.
void collectProteinsAboveScore(double threshold, const FdrQueryData* data,
                               const std::function<void(int database, int entry)>& add);

}  // namespace korvex
