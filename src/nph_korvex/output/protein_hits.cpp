/*
 * Copies kept protein records, query matches and mixtures into the plain records that the results
 * writer prints. summaryProteinHits passes each record to summaryProteinHit, which passes each of
 * its query matches to summaryHitPeptide. addMixtures turns row numbers into database, entry and
 * frame by looking them up in results.hits, so the hits have to be stored there before it is
 * called. RecordedHitEntries holds copies of its own and answers for the entry that the latest
 * gotoEntry found.
 */
#include "nph_korvex/output/protein_hits.h"

#include <algorithm>

#include "nph_korvex/output/peptide_match_record.h"
#include "nph_korvex/results/master_results.h"
#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/results/query_hit_list.h"

namespace korvex {

SummaryHitPeptide summaryHitPeptide(const QueryMatch& match) {
  SummaryHitPeptide out;
  out.matched = match.matched != 0;
  // An unmatched query still returns an entry, with its other fields at their defaults, so
  // hit.queries keeps one item per query of the record.
  if (!out.matched) return out;
  // Either condition is enough to exclude the match, but its peptide is still filled in below.
  out.excluded = match.usable == 0 || match.countAsUnmatched != 0;
  OutfilePeptideMatch& p = out.peptide;
  p.sequence = std::string(match.peptide.data());
  p.missedCleavages = match.modificationCount;
  p.calcMass = static_cast<std::uint32_t>(match.matchCode);
  p.score = match.matchScore;
  p.matchCount = match.ionSummary.ionsMatched;
  for (int i = 0; i < 3; ++i) p.ionListCounts[static_cast<std::size_t>(i)] = match.ionSummary.peaksUsed[i];
  p.seriesMaskA = match.ionSummary.seriesA;
  p.seriesMaskB = match.ionSummary.seriesB;
  const Substitutions& s = match.substitutions;
  // The count is held within 0 to kMax, while the loop below copies all kMax slots whatever the
  // count is. Readers have to stop at substitutionCount.
  p.substitutionCount = std::clamp<std::int16_t>(s.count, 0, Substitutions::kMax);
  for (int i = 0; i < Substitutions::kMax; ++i) {
    const auto at = static_cast<std::size_t>(i);
    p.substitutionPositions[at] = s.positions[i];
    p.substitutionResidues[at] = s.replacementResidues[i];
    p.substitutionOthers[at] = s.entryResidues[i];
  }
  // Has to follow the assignment of p.sequence, whose length is passed along.
  if (match.modded) copyModificationsFrom(*match.modded, static_cast<int>(p.sequence.size()), p);
  out.start = match.start;
  out.end = match.end;  // one past the last residue: the 1-based last
  out.residueBefore = match.bytes[0] != 0 ? static_cast<char>(match.bytes[0]) : '-';
  out.residueAfter = match.bytes[1] != 0 ? static_cast<char>(match.bytes[1]) : '-';
  out.ionCount = match.ionSummary.ionsMatched;
  return out;
}

SummaryProteinHit summaryProteinHit(const CProteinWorkRecord& record, int iteration) {
  SummaryProteinHit hit;
  hit.database = record.database;
  hit.entry = record.entry;
  // A negative frame becomes 0 before the unsigned cast; -1 would otherwise turn into 4294967295.
  // RecordedHitEntries stores its frames the same way, so a hit's frame can be used to look up its
  // accession.
  hit.frame = static_cast<std::uint32_t>(std::max(record.frame, 0));
  hit.further = static_cast<std::uint32_t>(std::max(record.geneticCode, 0));
  hit.mass = record.proteinMass;
  // An iteration outside the range uses the nearest valid one: -1 reads the score of iteration 0.
  const auto i = static_cast<std::size_t>(std::clamp(iteration, 0, kMaxIntensityIterations - 1));
  hit.score = record.iterationScore[i];
  hit.queries.reserve(record.queries.size());
  for (const QueryMatch& match : record.queries) hit.queries.push_back(summaryHitPeptide(match));
  return hit;
}

std::vector<SummaryProteinHit> summaryProteinHits(std::span<CProteinWorkRecord* const> kept,
                                                  int iteration) {
  std::vector<SummaryProteinHit> hits;
  hits.reserve(kept.size());
  for (const CProteinWorkRecord* record : kept) {
    if (record != nullptr) hits.push_back(summaryProteinHit(*record, iteration));
  }
  return hits;
}

void addMixtures(SummaryResults& results, const MixtureSearch& mixtures) {
  const auto rows = static_cast<int>(results.hits.size());
  for (const int hit : mixtures.extraHits()) {
    if (hit >= 0 && hit < rows) results.mixtureMemberRows.push_back(hit);
  }
  for (const KeptMixture& kept : mixtures.keptMixtures()) {
    SummaryMixture mixture;
    mixture.score = kept.score;
    // Counts every hit of the mixture, also those whose row is out of range and gets no member
    // below, so it can exceed members.size().
    mixture.proteinCount = static_cast<int>(kept.hits.size());
    mixture.queryCount1 = kept.queryCount;
    mixture.queryCount2 = kept.matchedCount;
    for (const int hit : kept.hits) {
      if (hit < 0 || hit >= rows) continue;
      const SummaryProteinHit& protein = results.hits[static_cast<std::size_t>(hit)];
      mixture.members.push_back({protein.database, protein.entry, protein.frame});
    }
    results.mixtures.push_back(std::move(mixture));
  }
}

void addProteinHitCounts(OutfileResults& results, const CQueryHitList& hits, int iterations) {
  const auto kept = hits.kept();
  results.proteinHitCount = static_cast<int>(kept.size());
  // With 50 kept records and hitsToKeep() at 20 this is 20; with 12 kept it is 12.
  results.rankedHitCount = std::min(static_cast<int>(kept.size()), hits.hitsToKeep());
  // At least one rank is copied per hit even when iterations is 0, and never more than
  // kMaxIntensityIterations.
  const int n = std::clamp(iterations, 1, kMaxIntensityIterations);
  results.hitRanks.clear();
  for (const CProteinWorkRecord* record : kept) {
    results.hitRanks.emplace_back(record->iterationRank.begin(), record->iterationRank.begin() + n);
  }
}

RecordedHitEntries::RecordedHitEntries(std::span<CProteinWorkRecord* const> kept) {
  m_entries.reserve(kept.size());
  for (const CProteinWorkRecord* r : kept) {
    if (r == nullptr) continue;
    m_entries.push_back(
        {r->database, r->entry, static_cast<std::uint32_t>(std::max(r->frame, 0)), r->accession});
  }
}

// The first entry that agrees in all three values wins. Without one m_at stays null, so an earlier
// position is not carried over.
void RecordedHitEntries::gotoEntry(int database, int entry, std::uint32_t frame) {
  m_at = nullptr;
  for (const Entry& e : m_entries) {
    if (e.database == database && e.entry == entry && e.frame == frame) {
      // The pointer into m_entries holds because the vector is filled only in the constructor and
      // does not grow afterwards.
      m_at = &e;
      return;
    }
  }
}

// The database argument is ignored: the answer depends on the last gotoEntry alone, and is empty
// before the first call or after a failed one.
std::string RecordedHitEntries::accession(int) const {
  return m_at != nullptr ? m_at->accession : std::string();
}

}  // namespace korvex
