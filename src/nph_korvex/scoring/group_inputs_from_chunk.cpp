#include "nph_korvex/scoring/group_inputs_from_chunk.h"

#include <algorithm>
#include <array>
#include <map>

#include "nph_korvex/driver/cleave_rules.h"
#include "nph_korvex/driver/mass_component.h"
#include "nph_korvex/input/query.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_mass_index.h"
#include "nph_korvex/results/match_interfaces.h"
#include "nph_korvex/scoring/group_inputs_entry_view.h"
#include "nph_korvex/scoring/ion_score_views.h"
#include "nph_korvex/scoring/match_mod_component_from_mass.h"
#include "nph_korvex/scoring/match_queries_from_array.h"
#include "nph_korvex/scoring/peptide_match_scoring.h"
#include "nph_korvex/scoring/pmf_inputs.h"

namespace korvex {

namespace {

using ResidueTable = std::array<std::uint32_t, 256>;

ResidueTable residueTableOf(const CMassComponent& component, int massType) {
  ResidueTable table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    table[c] = static_cast<std::uint32_t>(component.residueMassFixed[massType][c]);
  }
  return table;
}

}  // namespace

FragmentMasses fragmentMassesOf(const CMassComponent& component, int massType) {
  const auto element = [&](int e) { return component.elementMassFixed[e][massType]; };
  FragmentMasses m;
  m.hydrogen = element(CMassComponent::kH);
  m.carbon = element(CMassComponent::kC);
  m.nitrogen = element(CMassComponent::kN);
  m.oxygen = element(CMassComponent::kO);
  m.carbonMonoxide = element(CMassComponent::kCO);
  m.ammonia = element(CMassComponent::kNH3);
  m.water = element(CMassComponent::kH2O);
  m.electron = element(CMassComponent::kElectron);
  for (std::size_t c = 0; c < m.residueMasses.size(); ++c) {
    m.residueMasses[c] = component.residueMassFixed[massType][c];
  }
  return m;
}

namespace {

// One mass set of a group: the views the matcher and the scorer read.
struct MassSetParts {
  std::vector<VariableMod> mods;
  std::vector<std::int32_t> classSiteTables;
  std::vector<std::array<std::uint8_t, 256>> classSites;
  std::vector<const std::uint8_t*> siteTables;
  std::vector<CModification*> variableMods;  // borrowed from the component
  std::vector<TerminalGroup> terminals;
  ResidueTable maxResidue{};
  std::unique_ptr<MatchModComponentFromMass> scorerView;
};

}  // namespace

struct ChunkGroupInputs::Group {
  GroupSearchInputs inputs;
  MatchQueryTable table;
  ResidueTable residueMass{};
  ResidueTable mainResidueMass{};
  FragmentMasses fragments;
  std::vector<std::unique_ptr<MassSetParts>> setParts;
  std::vector<MatchMassSet> sets;
  std::vector<MassSetFilter> filters;
  std::vector<IonScoreQuery> ionQueries;
  // The fingerprint view of the chunk's queries.
  std::vector<PmfQuery> pmfQueries;
  std::vector<std::int32_t> massOrder;
  PmfQueryArray pmfArray;
};

namespace {

class ContextWorkView final : public WorkArea {
 public:
  explicit ContextWorkView(int group) : m_group(group) {}
  int modGroup() const override { return m_group; }
  std::span<const IonAnnotation> annotations() const override { return {}; }
  const TagMatchRecord* tagMatch() const override { return nullptr; }

 private:
  int m_group;
};

}  // namespace

struct ChunkGroupInputs::ContextScorer {
  ContextScorer(const Group& g, int groupIndex, seqIterateExtra& o, SearchContext& c,
                const ChunkGroupSources& sources)
      : group(g), owner(o), context(c), entry(o, c), work(groupIndex) {
    scorer.context = sources.ionContext;
    scorer.component = &g.fragments;
    scorer.jobPoll.controlWord = sources.controlWord;
    scorer.jobPoll.request = sources.poller;
    best.init(CIonScoreWorkArea::kMaxLength, sources.tempsOptions);
  }

  static double ionScore(void* self, const MatchState& state, std::int32_t query,
                         IonSummaryValues& values) {
    auto& s = *static_cast<ContextScorer*>(self);
    const Group& g = s.group;
    const auto set = static_cast<std::size_t>(state.massSet);
    if (s.scorer.context == nullptr || s.context.workArea() == nullptr || set >= g.setParts.size()) {
      return 0.0;
    }
    const MassSetParts& parts = *g.setParts[set];
    PeptideMatchScorer scorer = s.scorer;
    scorer.mods = &parts.scorerView->view();
    scorer.temps = s.context.workArea();
    scorer.results = currentResultsOf(s.owner);
    const PeptideSpan& candidate = *state.candidate;
    PeptideMatchRequest request;
    request.query = &g.ionQueries[static_cast<std::size_t>(query)];
    request.slot = state.massSet;
    request.queryFlags = g.inputs.queries[static_cast<std::size_t>(query)].flags;
    request.residues = state.peptide;
    request.length = state.length;
    request.terminalIndex = state.terminalGroup;
    request.variableMods = parts.variableMods.data();
    request.copies = state.counts;
    request.variableCount = static_cast<std::int32_t>(parts.variableMods.size());
    request.atProteinN = candidate.start == 0;
    request.atProteinC = candidate.end + 1 >= s.context.entry().length;
    request.entry = &s.entry;
    request.work = &s.work;
    request.position.start = candidate.start;
    request.position.end = candidate.end;
    request.position.atNTerminus = request.atProteinN ? 1 : 0;
    request.position.atCTerminus = request.atProteinC ? 1 : 0;
    request.peptideMass = static_cast<std::int32_t>(state.mass);
    request.missedCleavages = state.missedCleavages;
    ionMatchSummary summary;
    const double score = ionScoreForMatch(scorer, request, summary, s.best);
    values.ionsMatched = summary.matchedCount;
    values.seriesA = summary.chosenSeries;
    values.seriesB = summary.significantSeries;
    return score;
  }

  const Group& group;
  seqIterateExtra& owner;
  SearchContext& context;
  ContextEntryView entry;
  ContextWorkView work;
  PeptideMatchScorer scorer;
  CModdedPeptide best;
};

ChunkGroupInputs::ChunkGroupInputs(ChunkGroupSources sources) : m_sources(std::move(sources)) {}

ChunkGroupInputs::~ChunkGroupInputs() = default;

bool ChunkGroupInputs::prepareChunk() {
  // The contexts bound to the last chunk's inputs are gone by now.
  m_scorers.clear();
  m_groups.clear();
  const CQueryArray* array = m_sources.queries;
  if (array == nullptr) return false;
  for (int g = 0; g < groupCount(); ++g) {
    if (static_cast<std::size_t>(g) >= array->massIndexes.size()) return false;
    auto group = std::make_unique<Group>();
    buildGroup(*group, g);
    m_groups.push_back(std::move(group));
  }
  return true;
}

namespace {

// The set's residue modifications: modifications on the same residues
// share a site class.
void addResidueMods(MassSetParts& parts, const CMassComponent& component, int set,
                    const ResidueTable& residueMass) {
  parts.maxResidue = residueMass;
  if (set >= static_cast<int>(component.residueModifications.size())) return;
  const auto& mods = component.residueModifications[static_cast<std::size_t>(set)];
  std::map<std::array<std::uint8_t, 256>, std::int32_t> classOf;
  for (CModification* m : mods) {
    if (m == nullptr) continue;
    const auto [at, added] =
        classOf.emplace(m->residueFlags, static_cast<std::int32_t>(parts.classSites.size()));
    if (added) parts.classSites.push_back(m->residueFlags);
    VariableMod v;
    v.delta = m->delta;
    v.siteTable = static_cast<std::int32_t>(parts.variableMods.size());
    v.siteClass = at->second;
    parts.mods.push_back(v);
    parts.variableMods.push_back(m);
    for (std::size_t c = 0; c < 256; ++c) {
      if (m->residueFlags[c] != 0 && m->delta > 0) {
        parts.maxResidue[c] = std::max(parts.maxResidue[c],
                                       residueMass[c] + static_cast<std::uint32_t>(m->delta));
      }
    }
  }
  for (const CModification* m : parts.variableMods) parts.siteTables.push_back(m->residueFlags.data());
  const auto classes = static_cast<std::int32_t>(parts.classSites.size());
  for (std::int32_t k = 0; k < classes; ++k) {
    parts.classSiteTables.push_back(static_cast<std::int32_t>(parts.siteTables.size()));
    parts.siteTables.push_back(parts.classSites[static_cast<std::size_t>(k)].data());
  }
}

}  // namespace

void ChunkGroupInputs::buildGroup(Group& group, int index) const {
  const ChunkGroupSources& src = m_sources;
  const CMassComponent& component = *src.components[static_cast<std::size_t>(index)];
  const int mt = src.massType;
  const CQueryArray& array = *src.queries;
  group.residueMass = residueTableOf(component, mt);
  group.mainResidueMass =
      src.mainComponent != nullptr ? residueTableOf(*src.mainComponent, mt) : group.residueMass;
  group.fragments = fragmentMassesOf(component, mt);
  group.table.build(array.queries, index);
  group.ionQueries.clear();
  for (std::size_t q = 0; q < array.queries.size(); ++q) {
    IonScoreQuery view = ionScoreQueryOf(*array.queries[q]);
    view.queryNumber = static_cast<std::int32_t>(q);  // the result lists' numbering
    group.ionQueries.push_back(view);
  }

  const std::vector<CQueryMassIndex>& rows = array.massIndexes[static_cast<std::size_t>(index)];
  GroupSearchInputs& in = group.inputs;
  in.entry.tables.residueMass = group.residueMass.data();
  in.entry.tables.mainResidueMass = group.mainResidueMass.data();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    auto parts = std::make_unique<MassSetParts>();
    parts->scorerView = std::make_unique<MatchModComponentFromMass>();
    MatchModComponentLimits limits;
    limits.maxPepModArrangements = src.modLimits.maxPepModArrangements;
    limits.maxPepNumVarMods = src.modLimits.maxPepNumVarMods;
    limits.maxPepNumModifiedSites = src.modLimits.maxPepNumModifiedSites;
    limits.tableDimension = src.modLimits.tableDimension;
    parts->scorerView->build(component, static_cast<int>(r), limits);
    addResidueMods(*parts, component, static_cast<int>(r), group.residueMass);
    const MatchModComponent& view = parts->scorerView->view();
    std::uint32_t terminalMass = static_cast<std::uint32_t>(group.fragments.water);
    if (view.terminalGroupCount > 0) {
      terminalMass = static_cast<std::uint32_t>(view.terminalGroups[0].nTermMass +
                                                view.terminalGroups[0].cTermMass);
    }
    parts->terminals = {TerminalGroup{terminalMass}};
    in.entry.tables.siteTables.push_back(parts->siteTables);

    const CQueryMassIndex& bins = rows[r];
    MatchMassSet set;
    set.slot = static_cast<std::int32_t>(r);
    set.mods = parts->mods;
    set.classSiteTables = parts->classSiteTables;
    set.terminals = parts->terminals;
    set.isotopeSpacing =
        static_cast<std::uint32_t>(component.elementMassFixed[CMassComponent::kC13Spacing][mt]);
    set.bins = queryBinsOf(bins);
    set.placementTerminalMass = static_cast<std::int32_t>(terminalMass);
    group.sets.push_back(set);

    MassSetFilter filter;
    filter.lowestQueryMass = static_cast<std::uint32_t>(bins.lowestQueryMass);
    filter.highestQueryMass = static_cast<std::uint32_t>(bins.highestQueryMass);
    filter.lowestResidueMass = static_cast<std::uint32_t>(bins.lowestResidueMass);
    filter.highestResidueMass = static_cast<std::uint32_t>(bins.highestResidueMass);
    filter.firstBucket = bins.firstBucket;
    filter.lastQuery = bins.lastQuery;
    filter.terminalMass = terminalMass;
    filter.minTerminalMass = filter.maxTerminalMass = terminalMass;
    filter.minResidueMass = group.residueMass.data();
    filter.maxResidueMass = parts->maxResidue.data();
    group.filters.push_back(filter);
    group.setParts.push_back(std::move(parts));
  }

  in.entry.rules = src.rules;
  in.entry.maxSequenceLen = src.maxSequenceLen;
  in.entry.maxNumPeptides = src.maxNumPeptides;
  in.entry.missedCleavages = src.missedCleavages;
  in.entry.massType = mt;
  in.dispatch = src.dispatch;
  in.queries = group.table.queries();
  in.massSets = group.sets;
  in.filters = group.filters;
  in.digestion.minLength = std::max(1, array.minLength);
  in.digestion.maxLength = std::clamp(array.maxLength, 1, CIonScoreWorkArea::kMaxLength);
  in.digestion.allowAmbiguity = src.allowAmbiguity;
  in.limits = src.limits;
  in.services.testPattern = &testQueryPattern;
  in.services.ionScore = src.ionContext != nullptr ? &ContextScorer::ionScore : nullptr;
  for (const auto& parts : group.setParts) {
    in.maxMods = std::max(in.maxMods, parts->mods.size());
    in.maxClasses = std::max(in.maxClasses, parts->classSites.size());
  }
  in.intensityIterations = std::max(1, array.iterationCount);
  in.proteinNTermMass = component.elementMass[CMassComponent::kH][mt];
  in.proteinCTermMass = component.elementMass[CMassComponent::kOH][mt];
  in.temps.context = src.ionContext;
  in.temps.component = &group.fragments;
  in.temps.slots = static_cast<std::int32_t>(group.sets.size());
  in.temps.maxPepModArrangements = src.modLimits.maxPepModArrangements;
  in.temps.maxPepNumModifiedSites = src.modLimits.maxPepNumModifiedSites;
  in.temps.maxSeriesColumns = src.maxSeriesColumns;
  in.ionScoring = src.ionContext != nullptr;
  in.tempsOptions = src.tempsOptions;
  if (src.pmfModel != nullptr && src.protein != nullptr) {
    buildPmfQueries(group, index);
    in.model = src.pmfModel;
    in.pmfQueries = &group.pmfArray;
    in.protein = src.protein;
  }
}

void ChunkGroupInputs::buildPmfQueries(Group& group, int index) const {
  const CQueryArray& array = *m_sources.queries;
  const auto g = static_cast<std::size_t>(index);
  group.pmfQueries.clear();
  group.pmfQueries.reserve(array.queries.size());
  for (const auto& query : array.queries) {
    PmfQuery p;
    p.flags = static_cast<std::int32_t>(query->flags);
    p.lengthEstimate = query->lengthEstimate();
    p.windowFactor = query->windowFactor();
    p.refinedWindowFactor = query->windowFactor();
    p.intensityIteration = query->iteration;
    p.intensityRank = query->intensityRank;
    p.lowerLimit = static_cast<std::uint32_t>(query->lowerMass);
    p.upperLimit = static_cast<std::uint32_t>(query->upperMass);
    if (g < query->pmfW.size() && g < query->pmfV.size()) {
      p.rowW = query->pmfW[g].data();
      p.rowV = query->pmfV[g].data();
    }
    group.pmfQueries.push_back(p);
  }
  const std::size_t count = group.pmfQueries.size();
  const bool ordered = array.intensityOrder.size() == count && array.iterationCount >= 1 &&
                       array.iterationEnd[0] > 0;
  if (ordered) {
    PmfQueryArray& a = group.pmfArray;
    a = PmfQueryArray{};
    a.queries = group.pmfQueries;
    a.intensityOrder = array.intensityOrder;
    a.iterationCount = std::min(array.iterationCount, kPmfMaxIterations);
    std::copy_n(array.iterationEnd.begin(), a.iterationEnd.size(), a.iterationEnd.begin());
  } else {
    // Without an intensity order every query counts, in mass order.
    group.massOrder.resize(count);
    for (std::size_t q = 0; q < count; ++q) group.massOrder[q] = static_cast<std::int32_t>(q);
    group.pmfArray = PmfQueryArray::massOrder(group.pmfQueries, group.massOrder);
  }
  group.pmfArray.shortestPeptide = std::max(1, array.minLength);
  group.pmfArray.longestPeptide = std::max(1, array.maxLength);
}

const GroupSearchInputs& ChunkGroupInputs::groupInputs(int group) const {
  return m_groups[static_cast<std::size_t>(group)]->inputs;
}

void* ChunkGroupInputs::bindContext(int, int group, seqIterateExtra& owner,
                                    SearchContext& context) {
  const Group& g = *m_groups[static_cast<std::size_t>(group)];
  m_scorers.push_back(std::make_unique<ContextScorer>(g, group, owner, context, m_sources));
  return m_scorers.back().get();
}

}  // namespace korvex
