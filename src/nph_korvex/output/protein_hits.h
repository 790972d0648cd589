// The fingerprint protein hits of a master list as the results writer
// shows them: the summary's hit records (SummaryProteinHit, one entry per
// query of the chunk), the header's hit counts and per-iteration ranks, and
// the accessions the hit lines name.
//
// The hit list's kept records are read in their current order, which the
// master list's choice of the best intensity iteration has sorted; a hit's
// score is its score under that iteration. Nothing here changes the list.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nph_korvex/output/outfile_neighbours.h"
#include "nph_korvex/output/summary_sections.h"

namespace korvex {

class CProteinWorkRecord;
class CQueryHitList;
class MixtureSearch;
struct QueryMatch;

// One query's entry of a hit: a query the entry did not match, or that
// lost its stretch to another query or lies outside the scored segment,
// shows as unmatched or excluded.
SummaryHitPeptide summaryHitPeptide(const QueryMatch& match);

// The hit record of one kept protein under intensity iteration.
SummaryProteinHit summaryProteinHit(const CProteinWorkRecord& record, int iteration);

// The kept records in list order.
std::vector<SummaryProteinHit> summaryProteinHits(std::span<CProteinWorkRecord* const> kept,
                                                  int iteration);

// The mixtures the master list's mixture search kept, with the rows of
// results.hits (the hit list in its order) that they name beyond the
// reported hits.
void addMixtures(SummaryResults& results, const MixtureSearch& mixtures);

// The header's view of the list: its hit count, ranked-hit count and each
// hit's rank under every iteration (iterations of them).
void addProteinHitCounts(OutfileResults& results, const CQueryHitList& hits, int iterations);

// The accessions of the hits as the scoring recorded them, by database,
// entry and frame. Hits carry no description or taxonomy.
class RecordedHitEntries final : public HitEntryIterators {
 public:
  explicit RecordedHitEntries(std::span<CProteinWorkRecord* const> kept);

  void gotoEntry(int database, int entry, std::uint32_t frame) override;
  std::string accession(int database) const override;
  std::optional<std::string> description(int, int) const override { return std::nullopt; }
  std::vector<std::pair<int, std::string>> taxonomy(int) const override { return {}; }
  bool hasTaxonomyFile(int) const override { return false; }

 private:
  struct Entry {
    int database;
    int entry;
    std::uint32_t frame;
    std::string accession;
  };
  std::vector<Entry> m_entries;
  const Entry* m_at = nullptr;
};

}  // namespace korvex
