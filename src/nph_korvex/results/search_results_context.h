// SearchResultsContext: what the result lists read of the running search,
// taken from the chunk's query array, the search parameters, the engine
// options and the modification groups; IonSeriesInstrument: one
// instrument's ion-series table as the lists filter matched ions by it.
//
// Every value the lists read is taken once per chunk by refresh(), so a list
// asking per candidate only reads a member. The pass number and the current
// database are the caller's to set; so are the queries-changed switch and
// the three modification-string flags, which the search parameters do not
// carry.
//
// Thread-safety: refresh() and the setters run on the main thread while no
// search thread runs; the search threads only read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "nph_korvex/results/match_interfaces.h"

namespace korvex {

class CGlobalContext;
class CModGroups;
class CQueryArray;
class CSearchParameters;
class ionSeriesTable;
struct EngineOptions;

// An instrument's series number for each matched-ion annotation kind (the
// kind is a series code 0..51; its number is the code's column), its
// conditional series (the companions of the eight trigger series a, b, y,
// c, x, z, z+1, z+2, kept only when their trigger matched) and the eight
// (trigger column, companion columns) pairs. A kind outside the codes reads
// as series 63, which no mask holds, so such an annotation is always kept.
class IonSeriesInstrument : public InstrumentSeries {
 public:
  static constexpr int kUnknownKindSeries = 63;

  explicit IonSeriesInstrument(const ionSeriesTable& table);
  int seriesForKind(std::uint32_t annotationKind) const override;
  std::uint64_t conditionalSeries() const override { return m_conditional; }
  std::span<const TriggerPair, kTriggerPairs> triggerPairs() const override { return m_pairs; }

 private:
  std::vector<std::int32_t> m_columns;
  std::uint64_t m_conditional = 0;
  std::array<TriggerPair, kTriggerPairs> m_pairs{};
};

class SearchResultsContext : public ResultsContext {
 public:
  // All four must outlive the context. Takes the first values (refresh).
  SearchResultsContext(const CQueryArray& queries, const CSearchParameters& parameters,
                       const EngineOptions& options, const CModGroups& modGroups,
                       int clusterMode = 0);
  // Over the process's own: getQueryArray().array, getSearchParameters,
  // getOptions and getModGroups of context.
  explicit SearchResultsContext(CGlobalContext* context, int clusterMode = 0);
  ~SearchResultsContext() override;

  // Per chunk, after the chunk's array is sorted and prepared and the
  // pass's ion-series tables are ordered, before any list is built.
  void refresh();
  void setPassNumber(int pass) { m_pass = pass; }
  void setCurrentDatabase(int database) { m_database = database; }
  void setQueriesChanged(bool changed) { m_queriesChanged = changed; }
  // The strings the modified-peptide records keep (all off by default).
  void setModificationStrings(bool neutralLoss, bool alternative, bool local) {
    m_lossStrings = neutralLoss;
    m_alternativeStrings = alternative;
    m_localStrings = local;
  }

  // MatchPartFactory.
  std::unique_ptr<ModdedPeptidePart> makeModdedPeptide(
      int maxLength, const ModStringOptions& options) const override;
  std::unique_ptr<TagMatchRecord> makeTagMatch() const override;

  // ResultsContext.
  int queryCount() const override { return static_cast<int>(m_queryLongest.size()); }
  bool hasTagQueries() const override { return m_tagQueries; }
  // 0 for a query outside the chunk.
  int queryLongestPeptide(int query) const override;
  int querySlotCount() const override { return queryCount(); }
  int longestPeptide() const override { return m_longest; }
  bool queriesChanged() const override { return m_queriesChanged; }
  int intensityIterations() const override { return m_iterations; }
  int proteinHitsToReport() const override { return m_hitsToReport; }
  bool reportsProteinHits() const override { return m_reportsHits; }
  bool keepsNeutralLossStrings() const override { return m_lossStrings; }
  bool keepsAlternativeStrings() const override { return m_alternativeStrings; }
  bool keepsLocalStrings() const override { return m_localStrings; }
  bool nucleicAcidSearch() const override { return m_nucleicAcid; }
  int currentDatabase() const override { return m_database; }
  // An index outside the search's instruments reads as the first one.
  const InstrumentSeries& instrument(int index) const override;
  int passNumber() const override { return m_pass; }
  bool fullModificationComparison() const override { return m_fullModifications; }
  int clusterMode() const override { return m_clusterMode; }
  bool groupIsMatchIdentity() const override { return m_groupIdentity; }

 private:
  const CQueryArray& m_queries;
  const CSearchParameters& m_parameters;
  const EngineOptions& m_options;
  const CModGroups& m_modGroups;
  int m_clusterMode = 0;

  std::vector<std::int32_t> m_queryLongest;
  bool m_tagQueries = false;
  int m_longest = 0;
  int m_iterations = 1;
  int m_hitsToReport = 0;
  bool m_reportsHits = false;
  bool m_nucleicAcid = false;
  bool m_fullModifications = true;
  bool m_groupIdentity = false;
  // One per instrument of the search; never empty after refresh().
  std::vector<std::unique_ptr<IonSeriesInstrument>> m_instruments;

  int m_pass = 0;
  int m_database = 0;
  bool m_queriesChanged = false;
  bool m_lossStrings = false;
  bool m_alternativeStrings = false;
  bool m_localStrings = false;
};

}  // namespace korvex
