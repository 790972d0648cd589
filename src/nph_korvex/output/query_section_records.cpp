/*
 * Builds the record that a query section is formatted from, one per query of a chunk, on request
 * by position. The constructor prepares a list of the chunk's sources sorted by index, and record
 * finds a query's source in it by binary search. The object keeps pointers to the query array and
 * its sources, so the array has to outlive it and keep its sources in place.
 */
#include "nph_korvex/output/query_section_records.h"

#include <algorithm>
#include <string>

#include "nph_korvex/input/query.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/params/charge_list.h"
#include "nph_korvex/params/tolerance_units.h"

namespace korvex {

namespace {

// Peak lists keep the ion series of their ions term in the two top bits.
QueryPeakSeries peakSeries(std::int32_t bits) {
  // Only the two series bits count. A peak with both set, or neither, belongs to no single series
  // and comes out as kUnassigned.
  const std::uint32_t sides = static_cast<std::uint32_t>(bits) & kSeriesBoth;
  if (sides == kSeriesB) return QueryPeakSeries::kB;
  if (sides == kSeriesY) return QueryPeakSeries::kY;
  return QueryPeakSeries::kUnassigned;
}

}  // namespace

QuerySectionRecords::QuerySectionRecords(const CQueryArray* queries, InstrumentOf instrument)
    : m_queries(queries), m_instrument(std::move(instrument)) {
  // Without an array the object stays usable as an empty chunk: count() gives 0.
  if (m_queries == nullptr) return;
  m_sourceByIndex.reserve(m_queries->sources.size());
  for (const auto& s : m_queries->sources) {
    if (s != nullptr) m_sourceByIndex.emplace_back(s->sourceIndex, s.get());
  }
  // A chunk's sources come in the order they were read, mostly ascending.
  const auto byIndex = [](const auto& a, const auto& b) { return a.first < b.first; };
  // sourceOf depends on this order. The sort is stable, so of two sources with the same index the
  // earlier one stays in front and is the one found.
  if (!std::ranges::is_sorted(m_sourceByIndex, byIndex)) {
    std::ranges::stable_sort(m_sourceByIndex, byIndex);
  }
}

int QuerySectionRecords::count() const {
  return m_queries != nullptr ? static_cast<int>(m_queries->queries.size()) : 0;
}

const QUERY_SOURCE* QuerySectionRecords::sourceOf(const QUERY& query) const {
  // lower_bound gives the first index that is not smaller, which need not be equal: among 2, 5 and
  // 9, a query with index 6 lands on 9. The comparison below turns that into null.
  const auto found = std::ranges::lower_bound(
      m_sourceByIndex, query.sourceIndex, {},
      [](const std::pair<std::int32_t, const QUERY_SOURCE*>& entry) { return entry.first; });
  return found != m_sourceByIndex.end() && found->first == query.sourceIndex ? found->second
                                                                             : nullptr;
}

// The position has to lie between 0 and count() - 1; it is not checked here. A query without a
// source gets a record with no parameters.
QuerySectionRecord QuerySectionRecords::record(int position) const {
  const QUERY& query = *m_queries->queries[static_cast<std::size_t>(position)];
  QuerySectionRecord record;
  const QUERY_SOURCE* source = sourceOf(query);
  if (source != nullptr) {
    const int parameters = static_cast<int>(source->parameters.entries().size());
    for (int i = 0; i < parameters; ++i) record.parameters.push_back(source->getParameterText(i));
  }
  record.charge = chargeToText(query.charge);
  record.itMods = query.itMods;
  // A callback, when given, decides alone; the query's own instrument text is used only without
  // one.
  if (m_instrument) {
    record.instrument = m_instrument(query);
  } else if (!query.instrument.empty()) {
    record.instrument = QuerySectionInstrument{query.instrument};
  }
  // The flag can be set while the peak list is empty, so hasPeaks may be true for a record without
  // peaks.
  record.hasPeaks = (query.flags & kQueryHasPeaks) != 0 || !query.peaks.empty();
  record.peaks.reserve(query.peaks.size());
  for (const PeakRecord& peak : query.peaks) {
    QuerySectionPeak p;
    p.mass = peak.mz;
    p.intensity = peak.intensity;
    p.series = peakSeries(peak.seriesBits);
    p.charge = peak.charge;
    record.peaks.push_back(p);
  }
  if (query.hasIonMobility) record.ionMobility = query.ionMobility;
  // seqCount is limited on both sides: 5 with three texts copies three, and a negative count
  // copies none.
  record.seq.assign(query.seqTexts.begin(),
                    query.seqTexts.begin() +
                        std::min<std::size_t>(query.seqTexts.size(), std::max(query.seqCount, 0)));
  // Only the comp() terms written in the query; the modification groups'
  // own are the search's, not the query's.
  for (std::size_t i = 0; i < query.compTexts.size(); ++i) {
    // A term without a recorded origin is kept. Three texts with the origins 1 and 2 give the
    // first and the third.
    if (i >= query.compOrigins.size() || query.compOrigins[i] == 1) {
      record.comp.push_back(query.compTexts[i]);
    }
  }
  for (const CSeqTag& tag : query.tags) record.tags.push_back({tag.etag != 0, tag.text});
  if (query.hasPeptideTolerance != 0) {
    record.peptideTolerance = std::make_pair(
        query.peptideTolerance, std::string(toleranceUnitName(query.peptideToleranceUnit)));
  }
  return record;
}

}  // namespace korvex
