#include "nph_korvex/results/search_results_context.h"

#include <algorithm>

#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/quantitation/mod_groups.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/results/modded_peptide_part.h"
#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/results/stored_tag_match.h"
#include "nph_korvex/input/ion_series_table.h"

namespace korvex {
namespace {

// The trigger series a, b, y, c, x, z, z+1, z+2 by series code, and the
// companion set each one unlocks.
struct Trigger {
  int code;
  std::uint64_t IonSeriesColumns::*companions;
};
constexpr std::array<Trigger, InstrumentSeries::kTriggerPairs> kTriggers = {{
    {0, &IonSeriesColumns::aLossMask},
    {3, &IonSeriesColumns::bLossMask},
    {6, &IonSeriesColumns::yLossMask},
    {9, &IonSeriesColumns::cAltMask},
    {11, &IonSeriesColumns::xAltMask},
    {13, &IonSeriesColumns::zAltMask},
    {27, &IonSeriesColumns::z1AltMask},
    {48, &IonSeriesColumns::z2AltMask},
}};

int clampedLength(std::int32_t length) { return std::clamp<int>(length, 0, kMaxPeptideText); }

}  // namespace

IonSeriesInstrument::IonSeriesInstrument(const ionSeriesTable& table)
    : m_columns(table.positionOfCode.begin(), table.positionOfCode.end()) {
  for (std::size_t i = 0; i < kTriggers.size(); ++i) {
    m_pairs[i].trigger = table.bit(kTriggers[i].code);
    m_pairs[i].series = table.*kTriggers[i].companions;
    m_conditional |= m_pairs[i].series;
  }
}

int IonSeriesInstrument::seriesForKind(std::uint32_t annotationKind) const {
  if (annotationKind >= m_columns.size()) return kUnknownKindSeries;
  return m_columns[annotationKind];
}

SearchResultsContext::SearchResultsContext(const CQueryArray& queries,
                                           const CSearchParameters& parameters,
                                           const EngineOptions& options,
                                           const CModGroups& modGroups, int clusterMode)
    : m_queries(queries),
      m_parameters(parameters),
      m_options(options),
      m_modGroups(modGroups),
      m_clusterMode(clusterMode) {
  refresh();
}

SearchResultsContext::SearchResultsContext(CGlobalContext* context, int clusterMode)
    : SearchResultsContext(getQueryArray().array, getSearchParameters(context), getOptions(),
                           getModGroups(context), clusterMode) {}

SearchResultsContext::~SearchResultsContext() = default;

void SearchResultsContext::refresh() {
  m_queryLongest.clear();
  m_queryLongest.reserve(m_queries.queries.size());
  for (const auto& query : m_queries.queries) {
    m_queryLongest.push_back(query ? clampedLength(query->maxLength) : 0);
  }
  m_tagQueries = m_queries.hasTagQueries || m_queries.hasEtagQueries;
  m_longest = clampedLength(m_queries.maxLength);
  m_iterations = std::clamp<int>(m_queries.iterationCount, 1, kMaxIntensityIterations);

  m_hitsToReport = m_parameters.maxHits;
  m_reportsHits = m_parameters.scoresFingerprints();
  m_nucleicAcid = m_parameters.hasNucleicAcidDatabase != 0;
  m_fullModifications = m_options.storeModPermutations != 0;
  // Isotope-labelled groups give the same residues and modification strings
  // different masses, so a match's group is part of what it is.
  m_groupIdentity = m_modGroups.hasIsotopeComponents;
  // A modification with neutral losses: every list of the pass keeps which
  // loss each site took, from the first list built, so that the records a
  // cluster node packs and those its master unpacks have the same parts.
  if (m_modGroups.hasNeutralLossMasses) m_lossStrings = true;

  m_instruments.clear();
  for (const auto& tables : m_parameters.instrumentTables) {
    const auto* full = dynamic_cast<const IonSeriesInstrumentTables*>(tables.get());
    // Rule-flag-only records have no ordered table: every code at its own
    // column.
    m_instruments.push_back(full != nullptr ? std::make_unique<IonSeriesInstrument>(full->table)
                                            : std::make_unique<IonSeriesInstrument>(
                                                  ionSeriesTable()));
  }
  if (m_instruments.empty()) {
    m_instruments.push_back(std::make_unique<IonSeriesInstrument>(ionSeriesTable()));
  }
}

std::unique_ptr<ModdedPeptidePart> SearchResultsContext::makeModdedPeptide(
    int maxLength, const ModStringOptions& options) const {
  return makeStoredModdedPeptide(maxLength, options);
}

std::unique_ptr<TagMatchRecord> SearchResultsContext::makeTagMatch() const {
  return std::make_unique<StoredTagMatch>();
}

int SearchResultsContext::queryLongestPeptide(int query) const {
  if (query < 0 || query >= queryCount()) return 0;
  return m_queryLongest[static_cast<std::size_t>(query)];
}

const InstrumentSeries& SearchResultsContext::instrument(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= m_instruments.size()) index = 0;
  return *m_instruments[static_cast<std::size_t>(index)];
}

}  // namespace korvex
