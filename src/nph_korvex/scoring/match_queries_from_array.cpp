/*
 * Flattens prepared queries into the matcher's own records and answers its pattern calls.
 * MatchQueryTable::build copies the scalars of each QUERY into a MatchQuery and stores the QUERY's
 * address as an untyped pointer; testQueryPattern casts that pointer back to reach the seq()
 * patterns. Flags and composition counts are copied without translation, which is why the
 * static_asserts tie both sides' constants together.
 */
#include "nph_korvex/scoring/match_queries_from_array.h"

#include <algorithm>

#include "nph_korvex/input/query.h"
#include "nph_korvex/input/query_mass_index.h"
#include "nph_korvex/input/query_preparation.h"
#include "nph_korvex/input/seq_comp_commands.h"

namespace korvex {

// The query's flag bits are the matcher's: both follow the seq() kinds.
static_assert(kQueryHasMass == kMatchHasWindow && kQueryHasPatterns == kMatchHasPatterns &&
              kQuerySeqKindA == kMatchNTermPattern && kQuerySeqKindB == kMatchCTermPattern &&
              kQuerySeqKindC == kMatchIonSeriesPattern && kQueryHasComp == kMatchHasComposition &&
              kQuerySeqKindD == kMatchAnywherePattern && kQueryHasPeaks == kMatchHasIons &&
              kQueryHasTags == kMatchHasTag && kQueryHasEtags == kMatchHasEtag);
static_assert(kSeqNTermFlag == kMatchNTermPattern && kSeqCTermFlag == kMatchCTermPattern &&
              kSeqIonSeriesFlag == kMatchIonSeriesPattern &&
              kSeqAnywhereFlag == kMatchAnywherePattern);
static_assert(kCompAnyCount == CompositionTerm::kAnyPositive);

void MatchQueryTable::build(std::span<const std::shared_ptr<QUERY>> queries, int group) {
  m_queries.assign(queries.size(), MatchQuery{});
  m_composition.assign(queries.size(), {});
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const QUERY& q = *queries[i];
    MatchQuery& m = m_queries[i];
    m.flags = q.flags;
    // Negative masses become 0 before the cast; -1 would otherwise wrap to 4294967295.
    m.low = static_cast<std::uint32_t>(std::max(0, q.lowerMass));
    m.high = static_cast<std::uint32_t>(std::max(0, q.upperMass));
    m.precursor = static_cast<std::uint32_t>(std::max(0, q.mass));
    m.precursorDa = q.mr;
    m.charge = q.charge;
    m.slot = static_cast<std::int32_t>(i);
    // A negative group takes the query's own set; a group beyond perGroup leaves massSet at the
    // default that assign gave it.
    if (group < 0) {
      m.massSet = q.modGroupIndex;
    } else if (static_cast<std::size_t>(group) < q.perGroup.size()) {
      m.massSet = q.perGroup[static_cast<std::size_t>(group)];
    }
    m.patterns = &q;
    if (q.composition) {
      std::vector<CompositionTerm>& terms = m_composition[i];
      for (const CompRow& row : q.composition->rows) {
        terms.push_back({row.residues.c_str(), row.count});
      }
      // Set after the last push_back, since growing terms could move the rows the record refers
      // to.
      m.composition = terms;
    }
  }
}

QueryBins queryBinsOf(const CQueryMassIndex& index) {
  QueryBins bins;
  bins.binRangeLow = static_cast<std::uint32_t>(std::max(0, index.binRangeLow));
  bins.binRangeHigh = static_cast<std::uint32_t>(std::max(0, index.binRangeHigh));
  bins.firstBucket = index.firstBucket;
  bins.firstQuery = index.firstQuery;
  bins.lastQuery = index.lastQuery;
  bins.nextOccupied = index.nextOccupied;
  return bins;
}

bool testQueryPattern(void*, const void* patterns, std::int32_t group, const char* peptide,
                      std::int32_t) {
  const auto* query = static_cast<const QUERY*>(patterns);
  // A query without patterns restricts nothing, so every peptide passes.
  if (query == nullptr || !query->seqPatterns) return true;
  const SeqPatterns& seq = *query->seqPatterns;
  switch (group) {
    case kMatchNTermPattern:
      // The two terminal kinds hold one pattern each, hence the count of 1.
      return matchSeqPatterns(peptide, &seq.nTerm, 1);
    case kMatchCTermPattern:
      return matchSeqPatterns(peptide, &seq.cTerm, 1);
    case kMatchIonSeriesPattern:
      return matchSeqPatterns(peptide, seq.ionSeries.data(), static_cast<int>(seq.ionSeries.size()));
    case kMatchAnywherePattern:
      return matchSeqPatternPairs(*query, peptide);
    default:
      // A group value that is none of the four is refused rather than passed.
      return false;
  }
}

}  // namespace korvex
