/*
 * Takes one database entry through the fingerprint search, from a cheap mass screen to the hit
 * list. scorePmfEntry drives the path: entries below the screen limit must first hit a query in
 * hitsAnyQuery, then digestion fills the work record, prepareProteinRecord readies it, the model
 * scores it, and the histograms and the hit list receive it. The screen adds modification mass
 * differences, sorted beforehand by ModDeltaLists::build, to each peptide's fixed mass. Its
 * buffers are members overwritten for each entry, so two threads must not share a scorer.
 */
#include "nph_korvex/scoring/pmf_entry_score.h"

#include <algorithm>
#include <cmath>

#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/results/score_key.h"
#include "nph_korvex/results/seq_iterate_results.h"
#include "nph_korvex/scoring/protein_score.h"
#include "nph_korvex/params/score_constants.h"

namespace korvex {

namespace {

// Gives 0 for 'A' up to 25 for 'Z' and -1 for every other character, lower case included, so the
// result must be tested before it indexes a per-letter array.
int checkedLetterIndex(char c) {
  const int i = static_cast<unsigned char>(c) - 'A';
  return i >= 0 && i < 26 ? i : -1;
}

// Values past the cap are dropped silently, which bounds the mass combinations tried per peptide.
// The value is taken by copy, so a caller may pass an element of the same vector even when
// push_back reallocates it.
void appendCapped(std::vector<std::int32_t>& side, std::int32_t value) {
  if (side.size() < PmfEntryScorer::kMaxSideValues) side.push_back(value);
}

}  // namespace

void ModDeltaLists::build(std::span<const PmfVariableMod> mods, std::int32_t fixedNTerm,
                          std::int32_t fixedCTerm) {
  *this = ModDeltaLists();
  auto eachResidue = [](const PmfVariableMod& mod, auto&& add) {
    for (int r = 0; r < 26; ++r) {
      if ((mod.residueMask >> r) & 1u) add(r);
    }
  };
  for (const PmfVariableMod& mod : mods) {
    // The screen's base mass already contains the fixed terminal groups, so a terminal
    // modification counts only by its difference from them.
    const std::int32_t nDelta = mod.terminalMass - fixedNTerm;
    const std::int32_t cDelta = mod.terminalMass - fixedCTerm;
    const std::int32_t d = mod.residueDelta;
    const std::int32_t f = mod.positionFlags;
    if (f & 0x01) eachResidue(mod, [&](int r) { residue[static_cast<std::size_t>(r)].push_back(d); });
    // screenPeptide reads either the peptide list or the protein list of a terminus, never both. A
    // modification allowed at any peptide terminus therefore goes into both, or peptides at the
    // protein's end would miss it.
    if (f & 0x02) {
      peptideN.push_back(nDelta);
      proteinN.push_back(nDelta);
    }
    if (f & 0x04) {
      peptideC.push_back(cDelta);
      proteinC.push_back(cDelta);
    }
    if (f & 0x08) proteinN.push_back(nDelta);
    if (f & 0x10) proteinC.push_back(cDelta);
    if (f & 0x20) {
      eachResidue(mod, [&](int r) {
        residueAtPeptideN[static_cast<std::size_t>(r)].push_back(d);
        residueAtProteinN[static_cast<std::size_t>(r)].push_back(d);
      });
    }
    if (f & 0x40) {
      eachResidue(mod, [&](int r) {
        residueAtPeptideC[static_cast<std::size_t>(r)].push_back(d);
        residueAtProteinC[static_cast<std::size_t>(r)].push_back(d);
      });
    }
    // Protein-terminal residue modifications stay out of the peptide lists, so peptides inside the
    // protein do not get them.
    if (f & 0x80) {
      eachResidue(mod, [&](int r) { residueAtProteinN[static_cast<std::size_t>(r)].push_back(d); });
    }
    if (f & 0x100) {
      eachResidue(mod, [&](int r) { residueAtProteinC[static_cast<std::size_t>(r)].push_back(d); });
    }
  }
}

// Lists the alternatives for one end of a peptide: unmodified (0), one terminal modification, or
// one modification of the end residue. These are not summed with each other: terminus {5} and
// residue {7} give {0, 5, 7}, without 12.
void PmfEntryScorer::buildSide(std::vector<std::int32_t>& side, const ModDeltaLists::List& terminus,
                               const ModDeltaLists::List& terminalResidue) const {
  side.clear();
  side.push_back(0);
  for (std::int32_t d : terminus) appendCapped(side, d);
  for (std::int32_t d : terminalResidue) appendCapped(side, d);
}

void PmfEntryScorer::screenPeptide(std::string_view residues, int start, int end,
                                   const PmfQueryArray& queries) {
  const int length = end - start;
  // The test for a positive length also protects the reads of the first and last residue below,
  // since two equal cleavage sites would give an empty peptide.
  if (length < queries.shortestPeptide || length > queries.longestPeptide || length <= 0) return;
  if (!m_settings.allowAmbiguous) {
    for (int i = start; i < end; ++i) {
      const char c = residues[static_cast<std::size_t>(i)];
      if (c == 'X' || c == 'B' || c == 'Z') return;
    }
  }
  const int entryLength = static_cast<int>(residues.size());
  // A peptide starting at 1 behind a leading 'M' counts as N-terminal too, which covers proteins
  // that have lost their initial methionine.
  const bool proteinNTerm = start == 0 || (start == 1 && residues[0] == 'M');
  const bool proteinCTerm = end == entryLength;
  const int first = checkedLetterIndex(residues[static_cast<std::size_t>(start)]);
  const int last = checkedLetterIndex(residues[static_cast<std::size_t>(end - 1)]);
  // Static because the lambda below returns a reference to it for characters that are not capital
  // letters.
  static const ModDeltaLists::List kNone;
  m_peptideHits.clear();

  for (std::size_t j = 0; j < m_rows.size(); ++j) {
    const PmfComponentRow& row = m_rows[j];
    const ModDeltaLists& lists = row.deltas;
    // Masses are summed modulo 2^32, so a negative difference still works: -65536 is added as
    // 0xffff0000 and takes off exactly 1 Da. A sum that falls below zero wraps to a huge value and
    // fails the heaviest-mass test.
    std::uint32_t base = static_cast<std::uint32_t>(row.fixedNTerm + row.fixedCTerm) - 1u;
    for (int i = start; i < end; ++i) {
      base += static_cast<std::uint32_t>(
          row.residueMass[static_cast<unsigned char>(residues[static_cast<std::size_t>(i)])]);
    }
    auto at = [&](const std::array<ModDeltaLists::List, 26>& a, int r) -> const ModDeltaLists::List& {
      return r < 0 ? kNone : a[static_cast<std::size_t>(r)];
    };
    buildSide(m_nSide, proteinNTerm ? lists.proteinN : lists.peptideN,
              at(proteinNTerm ? lists.residueAtProteinN : lists.residueAtPeptideN, first));
    // Residue modifications go on the N side only; as every N value meets every C value, each is
    // counted once. Each difference doubles the list, once per site: {0} becomes {0, d}, then {0,
    // d, d, 2d}, and eight such sites fill all 256 values.
    for (int i = start; i < end; ++i) {
      const int r = checkedLetterIndex(residues[static_cast<std::size_t>(i)]);
      for (std::int32_t d : at(lists.residue, r)) {
        // The size is fixed before the loop because appending makes the vector grow; the values
        // just added must not be extended by the same difference again.
        const std::size_t existing = m_nSide.size();
        for (std::size_t x = 0; x < existing; ++x) appendCapped(m_nSide, m_nSide[x] + d);
      }
    }
    buildSide(m_cSide, proteinCTerm ? lists.proteinC : lists.peptideC,
              at(proteinCTerm ? lists.residueAtProteinC : lists.residueAtPeptideC, last));

    for (std::int32_t n : m_nSide) {
      for (std::int32_t c : m_cSide) {
        const std::uint32_t mass = base + static_cast<std::uint32_t>(n) + static_cast<std::uint32_t>(c);
        if (mass > kPmfHeaviestMass) continue;
        ++m_lookups;
        // A shift by 17 divides by 131072 units, that is 2 Da, so 1000 Da (65536000 units) falls
        // in bucket 500.
        const std::size_t bucket = mass >> 17;
        if (bucket >= static_cast<std::size_t>(kPmfBuckets)) continue;
        // Starts at the first query whose window reaches the bucket; -1 means there is none and
        // the loop does not run. Stopping at the first lower limit above the mass relies on lower
        // limits rising with the query number.
        for (int q = queries.bucketIndex[bucket]; q >= 0 && q < queries.count(); ++q) {
          const PmfQuery& query = queries.query(q);
          if (mass < query.lowerLimit) break;
          // A wrong component row or a window ending below the mass rules out this query only, so
          // the walk goes on.
          if (query.componentRow != static_cast<std::int32_t>(j) || query.upperLimit < mass) continue;
          const std::int64_t difference =
              std::abs(static_cast<std::int64_t>(mass) - static_cast<std::int64_t>(query.centre));
          std::int64_t& best = m_hitDifference[static_cast<std::size_t>(q)];
          // A negative best marks the first hit of this query in the entry, so m_hitQueries names
          // each query once, while m_peptideHits may repeat it.
          if (best < 0) m_hitQueries.push_back(q);
          if (best < 0 || difference < best) best = difference;
          m_peptideHits.push_back(q);
        }
      }
    }
  }
  if (m_peptideHits.empty()) return;
  // The peptide goes to its hit of the earliest intensity iteration, then
  // the lowest query number.
  int chosen = m_peptideHits.front();
  // With hits on query 7 of iteration 2 and query 9 of iteration 1, query 9 is chosen despite its
  // higher number.
  for (int q : m_peptideHits) {
    const int a = queries.query(q).intensityIteration;
    const int b = queries.query(chosen).intensityIteration;
    if (a < b || (a == b && q < chosen)) chosen = q;
  }
  std::int32_t& kept = m_hitLength[static_cast<std::size_t>(chosen)];
  // The first peptide to choose a query keeps it. Zero can stand for none because empty peptides
  // were turned away above.
  if (kept == 0) kept = length;
}

bool PmfEntryScorer::hitsAnyQuery(PmfEntrySource& entry, const PmfQueryArray& queries) {
  m_lookups = 0;
  const int count = queries.count();
  // Returning true sends every entry on to full digestion, so a missing index costs time but loses
  // no hits.
  if (queries.bucketIndex == nullptr) return true;  // nothing to screen with
  // Sized to the current chunk, since screenPeptide indexes both buffers by query number; this
  // must come before the first peptide.
  m_hitDifference.assign(static_cast<std::size_t>(count), -1);
  m_hitLength.assign(static_cast<std::size_t>(count), 0);
  m_hitQueries.clear();

  const std::string_view residues = entry.residues();
  const int ruleSets = std::max(m_settings.ruleSets, 1);
  for (int set = 0; set < ruleSets; ++set) {
    const std::span<const std::int32_t> sites = entry.cleavageSites(set);
    // Written as a + 1 < size so that an empty or single-site list yields no peptide and the
    // unsigned size cannot wrap below zero.
    for (std::size_t a = 0; a + 1 < sites.size(); ++a) {
      // With sites {0, 5, 9, 14} and one missed cleavage, the start at 0 has last = 2 and gives
      // the peptides 0-5 and 0-9.
      const std::size_t last =
          std::min(sites.size() - 1, a + 1 + static_cast<std::size_t>(std::max(m_settings.missedCleavages, 0)));
      for (std::size_t b = a + 1; b <= last; ++b) {
        screenPeptide(residues, sites[a], sites[b], queries);
      }
    }
  }
  return !m_hitQueries.empty();
}

// Needs the matches, starts and ends written by digestAndMatch, and must run before the model
// scores the record.
void PmfEntryScorer::prepareProteinRecord(PmfEntrySource& entry, const PmfQueryArray& queries,
                                          CProteinWorkRecord& record) const {
  record.database = m_settings.currentDatabase;
  record.proteinMass = proteinMassDa(entry.residueSum(), entry.residueSumWraps(),
                                     m_settings.proteinNTermMass, m_settings.proteinCTermMass);
  record.entry = entry.entryNumber();
  record.frame = entry.frame();
  record.geneticCode = entry.thirdValue();
  record.histogramBase = 0.0;
  record.iterationScore.fill(0.0);
  record.iterationRefined.fill(0);
  const int count = std::min(queries.count(), static_cast<int>(record.queries.size()));
  const bool iterations = queries.iterationCount > 1;
  // Leaves one usable query per matched peptide range. If queries 2 and 5 both match 10-20, query
  // 5 is dropped, unless iterations are in use and 5 has the earlier one; then 2 goes. Queries
  // without a match stay usable.
  for (int i = 0; i < count; ++i) {
    QueryMatch& mi = record.queries[static_cast<std::size_t>(i)];
    mi.usable = 1;
    if (mi.matched == 0) continue;
    for (int j = 0; j < i; ++j) {
      QueryMatch& mj = record.queries[static_cast<std::size_t>(j)];
      // Queries already dropped are passed over, so the comparison is with the one survivor of
      // that range and the loop can stop there.
      if (mj.matched == 0 || mj.usable == 0 || mj.start != mi.start || mj.end != mi.end) continue;
      // The later query goes, unless intensity iterations prefer it.
      const bool keepLater = iterations && queries.query(i).intensityIteration <
                                               queries.query(j).intensityIteration;
      (keepLater ? mj : mi).usable = 0;
      break;
    }
  }
  record.keptQueryCount = static_cast<std::int32_t>(
      std::count_if(record.queries.begin(), record.queries.begin() + count,
                    [](const QueryMatch& m) { return m.usable != 0; }));
}

void PmfEntryScorer::scorePmfEntry(PmfEntrySource& entry, const PmfQueryArray& queries,
                                   CSeqIterateResults& results, CResidueBins* bins) {
  const int iterations = std::clamp(queries.iterationCount, 1, kMaxIntensityIterations);
  const int length = static_cast<int>(entry.residues().size());
  CQueryHitList* list = results.hitList();
  CProteinWorkRecord* record = results.getWorkRecord();
  // The screen drops only entries that hit no query. Dropping those whose
  // optimistic score stays below the hit list's running threshold made the
  // results depend on how many entries the list had seen: a search split
  // over threads or cluster nodes scored other entries than the one list
  // of a search alone, and so differed in its low-scoring hits and the low
  // bins of its score distribution.
  const bool screened = length < kScreenLimit;
  // The order matters: the null test guards the dereference in digestAndMatch, and the cheap
  // screen spares the digestion. Entries of 3000 residues or more go straight to digestion.
  if (record == nullptr || (screened && !hitsAnyQuery(entry, queries)) ||
      !entry.digestAndMatch(*record)) {
    countEntryWithoutMatch(results, iterations);
  } else {
    prepareProteinRecord(entry, queries, *record);
    const double best = m_model.scoreFirstPass(queries, *record, length);
    if (bins != nullptr && m_model.wantsRefinement(best)) {
      // Finds the lowest start of all matched peptides, including those of queries marked
      // unusable: starts 120 and 45 give 45.
      int windowStart = length;
      for (const QueryMatch& m : record->queries) {
        if (m.matched != 0) windowStart = std::min(windowStart, m.start);
      }
      // The bins must hold this entry's composition before scoreRefined reads them.
      entry.fillResidueBins(*bins);
      m_model.scoreRefined(queries, *record, *bins, length, windowStart, length);
    }
    // Comes after both scoring passes, so that the histograms see the final scores.
    results.accumulateScoreHistograms(iterations);
    if (list != nullptr) list->insert(record);
  }
  // Every entry adds the same amount, matched or not. Relaxed order suffices because the counter
  // guards no other data.
  if (m_work != nullptr) m_work->fetch_add(kWorkPerEntry, std::memory_order_relaxed);
}

}  // namespace korvex
