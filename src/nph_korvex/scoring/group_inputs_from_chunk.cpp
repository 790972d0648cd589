#include "nph_korvex/scoring/group_inputs_from_chunk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <string>
#include <tuple>
#include <utility>

#include "nph_korvex/params/cleave_rules.h"
#include "nph_korvex/params/mass_component.h"
#include "nph_korvex/input/mod_groups_query_source.h"
#include "nph_korvex/input/pep_neutral_loss_peaks.h"
#include "nph_korvex/input/query.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_mass_index.h"
#include "nph_korvex/mods/mod_placement.h"
#include "nph_korvex/results/match_interfaces.h"
#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/results/score_key.h"
#include "nph_korvex/scoring/group_inputs_entry_view.h"
#include "nph_korvex/scoring/ion_score_views.h"
#include "nph_korvex/scoring/match_mod_component_from_mass.h"
#include "nph_korvex/scoring/match_queries_from_array.h"
#include "nph_korvex/scoring/peptide_match_scoring.h"
#include "nph_korvex/scoring/pmf_group_inputs.h"
#include "nph_korvex/scoring/pmf_inputs.h"
#include "nph_korvex/scoring/tag_query_scoring.h"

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

// Bit c - 'A' for each letter of residues; bit 31 for any other byte, so
// that two masks without a common bit share no residue.
constexpr std::uint32_t kOtherResidues = 1u << 31;
std::uint32_t residueLetterMask(const char* residues, std::int32_t count) {
  std::uint32_t mask = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const char c = residues[i];
    mask |= c >= 'A' && c <= 'Z' ? 1u << (c - 'A') : kOtherResidues;
  }
  return mask;
}

}  // namespace

// One mass set of a group: the views the matcher and the scorer read.
struct MassSetParts {
  std::vector<VariableMod> mods;
  std::vector<std::int32_t> classSiteTables;
  std::vector<std::array<std::uint8_t, 256>> classSites;
  std::vector<const std::uint8_t*> siteTables;
  std::vector<CModification*> variableMods;  // borrowed from the component
  std::vector<TerminalGroup> terminals;
  // The general pre-filter's lightest and heaviest mass of each residue,
  // and in error-tolerant work how far an unsuspected modification takes
  // each residue below and above them.
  ResidueTable minResidue{};
  ResidueTable maxResidue{};
  std::array<std::int32_t, 256> unsuspectedResidueDown{};
  std::array<std::int32_t, 256> unsuspectedResidueUp{};
  // Per unsuspected modification of the set (the placement's order), the
  // residues it may sit on (residueLetterMask).
  std::vector<std::uint32_t> unsuspectedLetters;
  std::unique_ptr<MatchModComponentFromMass> scorerView;
  // Per variable modification: the link of a crosslinked pair, and a loop
  // link (both ends on one peptide).
  std::unique_ptr<bool[]> linkMods;
  std::unique_ptr<bool[]> loopMods;
  // The set's query windows by bucket, for counting crosslinked pairs.
  QueryWindowTable windowTable;
};

// A query's precursor neutral-loss peak records for one group, as query
// preparation made them, and the ion score's view of them.
struct QueryLossRecords {
  std::array<std::vector<CPepNeutralLossPeaks>, 4> lists;  // by ModGroupsQuerySource::EntryList
  PrecursorLossGroups groups;
};

namespace {

// The terminal groups of a crosslinked pair whose link sits on a terminus:
// the crosslinkers' N-terminal sites on either peptide's N-terminus, their
// C-terminal sites on either C-terminus. Each keeps the pair's plain
// terminal groups (plain's), and so its mass.
std::vector<TerminalGroup> crosslinkerSiteGroups(const CrosslinkPartner& partner,
                                                 const TerminalGroup& plain) {
  std::vector<TerminalGroup> groups;
  const auto add = [&](std::int8_t terminus, TerminalKind kind) {
    TerminalGroup group = plain;
    group.linkTerminus = terminus;
    group.linkAtProteinOnly = kind == TerminalKind::kProtein;
    groups.push_back(group);
  };
  if (partner.nTerminusLink) {
    add(kLinkFirstN, *partner.nTerminusLink);
    add(kLinkPartnerN, *partner.nTerminusLink);
  }
  if (partner.cTerminusLink) {
    add(kLinkFirstC, *partner.cTerminusLink);
    add(kLinkPartnerC, *partner.cTerminusLink);
  }
  return groups;
}

// Only a set with a crosslinker compares pairs.
bool linksPairs(const MatchMassSet& set) {
  return std::any_of(set.mods.begin(), set.mods.end(),
                     [](const VariableMod& mod) { return mod.crosslinker; });
}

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
  // Per query, by chunk position; empty when no modification of the group
  // has peptide neutral losses.
  std::vector<QueryLossRecords> losses;
  // The fingerprint view of the chunk's queries.
  std::vector<PmfQuery> pmfQueries;
  std::vector<std::int32_t> massOrder;
  PmfQueryArray pmfArray;
  std::vector<PmfComponentRow> pmfRows;  // the fast screen's
  // What the matcher's services read: the component's sets, the search's
  // tolerances, the chunk's queries when some carry tags, and each query's
  // number as the component's query sets know it.
  const CMassComponent* component = nullptr;
  MassComponentRows rows;
  MatchTolerances tolerances;
  std::vector<const QUERY*> tagQueries;
  std::vector<std::int32_t> sourceIndexes;
  // The crosslink partner's crosslinker site groups.
  std::vector<TerminalGroup> linkerGroups;
};

class ContextWorkView final : public WorkArea {
 public:
  ContextWorkView(int group, const SearchContext& context) : m_group(group), m_context(context) {}
  int modGroup() const override { return m_group; }
  // The fragments the thread's work area kept for the candidate's best
  // arrangement (none unless the search keeps fragments).
  std::span<const IonAnnotation> annotations() const override {
    m_annotations.clear();
    if (const CThreadLocalTemps* temps = m_context.workArea()) {
      for (const FragmentRecord& f : temps->bestFragmentList) {
        m_annotations.push_back(
            {static_cast<std::uint32_t>(f.seriesId),
             {static_cast<std::int32_t>(f.mass), f.loss, f.ionNumber}});
      }
    }
    return m_annotations;
  }
  const TagMatchRecord* tagMatch() const override { return tag; }

  const TagMatchRecord* tag = nullptr;  // the tag scorer's current summary

 private:
  int m_group;
  const SearchContext& m_context;
  // Reused between candidates.
  mutable std::vector<IonAnnotation> m_annotations;
};

// owner null: a context that reads no database, scoring into results.
struct ChunkGroupInputs::ContextScorer {
  ContextScorer(const Group& g, int groupIndex, seqIterateExtra* o, SearchContext& c,
                const ChunkGroupSources& sources, CResultsBase* r = nullptr)
      : group(g),
        owner(o),
        results(r),
        context(c),
        entry(o, c),
        work(groupIndex, c),
        unsuspectedRows(*g.component, sources.massType, true) {
    scorer.context = sources.ionContext;
    scorer.component = &g.fragments;
    scorer.jobPoll.controlWord = sources.controlWord;
    scorer.jobPoll.request = sources.poller;
    best.init(CIonScoreWorkArea::kMaxLength, sources.tempsOptions);
    // A context without ion scoring has no work area: its work records are
    // the scorer's own, one per mass set.
    if (sources.ionContext == nullptr) {
      ownRecords.resize(g.sets.size());
      for (CModdedPeptide& record : ownRecords) {
        record.init(CIonScoreWorkArea::kMaxLength, sources.tempsOptions);
      }
    }
    // The placement of unsuspected modifications rewrites its work record
    // per candidate, so each context has its own, one per mass set, and
    // its own copy of the sets pointing at them.
    placements = std::make_unique<CModRowWork[]>(g.sets.size());
    sets.assign(g.sets.begin(), g.sets.end());
    for (std::size_t i = 0; i < sets.size(); ++i) {
      placements[i].init(CIonScoreWorkArea::kMaxLength, sources.tempsOptions,
                         sources.modLimits.maxPepModArrangements,
                         sources.modLimits.maxPepNumModifiedSites);
      sets[i].workRecord = &placements[i].work;
    }
    if (!g.tagQueries.empty()) {
      ScoringJobPoll poll;
      poll.controlWord = sources.controlWord;
      poll.request = sources.poller;
      tags = std::make_unique<TagQueryScorer>(g.tagQueries, g.fragments, sources.ionContext, poll);
      work.tag = tags->currentSummary();
    }
  }

  CResultsBase* currentResults() const {
    return owner != nullptr ? currentResultsOf(*owner) : results;
  }
  // The thread's work record of the state's mass set, made the candidate's.
  CModdedPeptide* workRecord(const MatchState& state) {
    CThreadLocalTemps* temps = context.workArea();
    std::vector<CModdedPeptide>& records =
        temps != nullptr && !temps->arrangementRecords.empty() ? temps->arrangementRecords
                                                                : ownRecords;
    const auto set = static_cast<std::size_t>(state.massSet);
    if (set >= records.size()) return nullptr;
    CModdedPeptide& work = records[set];
    prepareWorkRecord(work, group.rows, context.translator(), state);
    // A state with an unsuspected modification placed carries its marks.
    if (state.placementDelta != 0 && set < sets.size()) {
      CModdedPeptide::copy(work, placements[set].work);
    }
    return &work;
  }
  QueryMatch* matchOf(std::int32_t query) const {
    CResultsBase* list = currentResults();
    CProteinWorkRecord* record = list != nullptr ? list->getWorkRecord() : nullptr;
    const auto slot =
        static_cast<std::size_t>(group.inputs.queries[static_cast<std::size_t>(query)].slot);
    return record != nullptr && slot < record->queries.size()
               ? &record->touchQuery(static_cast<std::int32_t>(slot))
               : nullptr;
  }

  // Between candidates, as between arrangements: a paused job stops here.
  static void poll(void* self) { pollJobControl(static_cast<ContextScorer*>(self)->scorer.jobPoll); }

  static std::int32_t tolerance(void* self, std::uint32_t mass) {
    return toleranceUnitsAt(static_cast<ContextScorer*>(self)->group.tolerances, mass);
  }

  // The next placement of an unsuspected modification of the state's mass
  // set on the candidate; a walk starts from the candidate's own record and
  // leaves the record fresh for the next candidate when exhausted.
  static bool placeNext(void* self, const MatchState& state, std::int32_t tolerance,
                        std::int64_t lowDelta, std::int64_t highDelta,
                        std::int32_t& placementDelta) {
    auto& s = *static_cast<ContextScorer*>(self);
    const auto set = static_cast<std::size_t>(state.massSet);
    if (set >= s.sets.size() || state.candidate == nullptr) return false;
    CModRowWork& row = s.placements[set];
    CModdedPeptide& record = row.work;
    // The ion scorer reads the placement of the set's slot from the work
    // area.
    CThreadLocalTemps* temps = s.context.workArea();
    PositionalMod* positional =
        temps != nullptr && set < temps->positionalMods.size() ? &temps->positionalMods[set]
                                                               : nullptr;
    const auto restart = [&record, positional] {
      if (positional != nullptr) *positional = PositionalMod{};
      record.modIndex = -2;
      record.massCorrection = 0;
      record.frameKind = 3;
      return false;
    };
    if (record.modIndex == -2) {
      prepareWorkRecord(record, s.unsuspectedRows, s.context.translator(), state);
      // A translation variant is its own change: nothing is placed on it.
      if (record.modIndex == -1) return restart();
      // The walk's start, as the placement makes it.
      record.modIndex = 0;
      row.placement.clear();
      row.arrangements.sampling = false;
    }
    std::int32_t used = 0;
    const std::size_t mods = s.group.setParts[set]->mods.size();
    for (std::size_t i = 0; i < mods && state.counts != nullptr; ++i) used += state.counts[i];
    const auto narrow = [](std::int64_t d) {
      return static_cast<std::int32_t>(std::clamp<std::int64_t>(
          d, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    };
    const CSequenceInfo& info = s.context.entry();
    CModEntryView view;
    view.residues = info.residues;
    view.length = info.length;
    const PeptideSpan& candidate = *state.candidate;
    s.passOverUnreachable(row, state, used);
    // Each number of copies is judged by its own mass too, where a state
    // that meets no query has no other effect.
    s.placing = &state;
    row.copiesReach = s.statesOnlyByMass() ? &ContextScorer::copiesReach : nullptr;
    row.reachSelf = &s;
    bool done = false;
    placeVariableMods(true, view, s.unsuspectedRows, row, tolerance, narrow(lowDelta),
                      narrow(highDelta), done, candidate.start, candidate.end, state.counts, used,
                      state.terminalGroup, state.massSet);
    if (done) return restart();
    const CModPlacement& placed = row.placement;
    if (positional != nullptr) {
      *positional = {placed.placedKind, placed.position, placed.placedDelta,
                     placed.placedDeltaLessLoss};
    }
    placementDelta = placed.placedDelta;
    return true;
  }

  // Moves the walk past the unsuspected modifications none of whose
  // placements on the state meets a query (stateMeetsAQuery): the matcher
  // would compare none of those states with a query (with no tag queries,
  // which compare states of any mass), so only their enumeration is
  // saved. Judged at a modification's start only; a residue modification
  // in copies by every number of copies the site limit leaves.
  // A residue modification none of whose residues the candidate holds is
  // passed over too: it has no site.
  // Without tag queries, which compare states of any mass, a state that
  // meets no query is compared with none.
  bool statesOnlyByMass() const {
    return group.inputs.limits.firstEtagQuery < 0 && !group.inputs.limits.tagQueries;
  }

  // Whether the state delta heavier meets a query of its mass set.
  bool landsAt(const MatchState& state, std::int64_t delta) const {
    const std::int64_t mass = std::int64_t{state.mass} + delta;
    const MatchMassSet& matchSet = sets[static_cast<std::size_t>(state.massSet)];
    return mass >= 0 && mass <= std::numeric_limits<std::uint32_t>::max() &&
           stateMeetsAQuery(group.inputs.queries, matchSet.bins, state.massSet,
                            group.inputs.limits.isotopeErrors, matchSet.isotopeSpacing,
                            static_cast<std::uint32_t>(mass));
  }

  static bool copiesReach(void* self, std::int64_t delta) {
    const auto& s = *static_cast<const ContextScorer*>(self);
    return s.landsAt(*s.placing, delta);
  }

  // The candidate's residues by their bit of residueLetterMask.
  void countLetters(const char* residues, std::int32_t count) {
    letterCounts.fill(0);
    for (std::int32_t i = 0; i < count; ++i) {
      const char c = residues[i];
      ++letterCounts[c >= 'A' && c <= 'Z' ? c - 'A' : 31];
    }
  }
  std::int32_t residuesWithLetters(std::uint32_t mask) const {
    std::int32_t count = 0;
    for (; mask != 0; mask &= mask - 1) {
      count += letterCounts[static_cast<std::size_t>(std::countr_zero(mask))];
    }
    return count;
  }

  void passOverUnreachable(CModRowWork& row, const MatchState& state, std::int32_t used) {
    if (!statesOnlyByMass()) return;
    const auto set = static_cast<std::size_t>(state.massSet);
    if (set >= group.setParts.size()) return;
    const std::vector<std::uint32_t>& letters = group.setParts[set]->unsuspectedLetters;
    const CModRowLists lists = unsuspectedRows.rowLists(state.massSet);
    if (static_cast<std::size_t>(lists.placeableCount) > letters.size()) return;
    const PeptideSpan& candidate = *state.candidate;
    if (candidate.start != lettersStart || candidate.end != lettersEnd ||
        state.candidate != lettersOf) {
      lettersOf = state.candidate;
      lettersStart = candidate.start;
      lettersEnd = candidate.end;
      candidateLetters = residueLetterMask(context.entry().residues + candidate.start,
                                          candidate.end - candidate.start + 1);
      countLetters(context.entry().residues + candidate.start, candidate.end - candidate.start + 1);
    }
    if (state.terminalGroup < 0 || state.terminalGroup >= lists.terminalBaseCount) return;
    const CModification& base = *lists.terminalBases[state.terminalGroup];
    const std::int32_t copyLimit = row.maxPepNumModifiedSites - used;
    const auto lands = [&](std::int64_t delta) { return landsAt(state, delta); };
    CModdedPeptide& record = row.work;
    CModPlacement& placement = row.placement;
    while (record.modIndex >= 0 && record.modIndex < lists.placeableCount &&
           placement.position == -1) {
      const CModification& m = *lists.placeable[record.modIndex];
      bool reaches = false;
      if (m.kind == CModification::kResidueKind) {
        // No more copies than the candidate has residues of the
        // modification's letters: an arrangement of more is never made.
        const std::uint32_t sited = letters[static_cast<std::size_t>(record.modIndex)] & candidateLetters;
        const std::int32_t most = sited == 0    ? 0
                                  : m.singleSite ? 1
                                                 : std::min(copyLimit, residuesWithLetters(sited));
        for (std::int32_t copies = 1; copies <= most && !reaches; ++copies) {
          reaches = lands(std::int64_t{copies} * m.delta);
        }
      } else if ((m.kind & CModification::kNTermKinds) != 0) {
        reaches = lands(std::int64_t{m.nTermMass} - base.nTermMass);
      } else if ((m.kind & CModification::kCTermKinds) != 0) {
        reaches = lands(std::int64_t{m.cTermMass} - base.cTermMass);
      } else {
        reaches = true;
      }
      if (reaches) return;
      placement.placedDelta = 0;
      ++record.modIndex;
    }
  }

  static void storeModifications(void* self, const MatchState& state, const MatchQuery& query,
                                 QueryMatch& match) {
    auto& s = *static_cast<ContextScorer*>(self);
    CModdedPeptide* stored = storedRecordOf(match);
    CModdedPeptide* work = s.workRecord(state);
    if (stored == nullptr || work == nullptr) return;
    storeMatchModifications(*stored, *work, s.group.rows, state, query);
  }

  static void mapModString(void* self, const MatchQuery& query, QueryMatch& match) {
    auto& s = *static_cast<ContextScorer*>(self);
    CModdedPeptide* stored = storedRecordOf(match);
    const auto slot = static_cast<std::size_t>(query.slot);
    if (stored == nullptr || s.group.component == nullptr || slot >= s.group.sourceIndexes.size()) {
      return;
    }
    mapMatchModString(*s.group.component, *stored, s.context.entry().residues + match.start,
                      match.end - match.start, query.massSet, s.group.sourceIndexes[slot]);
  }

  static bool findTagMatches(void* self, const MatchState& state, std::int32_t query, bool) {
    auto& s = *static_cast<ContextScorer*>(self);
    return s.tags != nullptr && s.tags->findMatches(state, query);
  }

  static double tagScore(void* self, const MatchState& state, std::int32_t query) {
    auto& s = *static_cast<ContextScorer*>(self);
    const auto set = static_cast<std::size_t>(state.massSet);
    CThreadLocalTemps* temps = s.context.workArea();
    if (s.tags == nullptr || temps == nullptr || set >= s.group.setParts.size() ||
        state.candidate == nullptr) {
      return 0.0;
    }
    const MassSetParts& parts = *s.group.setParts[set];
    const PeptideSpan& candidate = *state.candidate;
    if (temps != s.alternativesBuiltFor) s.buildLossAlternatives(*temps);
    TagScoreRequest request;
    request.state = &state;
    request.query = query;
    request.slot = state.massSet;
    request.mods = &parts.scorerView->view();
    if (set < temps->positionalMods.size()) request.positional = &temps->positionalMods[set];
    request.variableMods = parts.variableMods.data();
    request.variableCount = static_cast<std::int32_t>(parts.variableMods.size());
    request.work = s.workRecord(state);
    QueryMatch* match = s.matchOf(query);
    if (match != nullptr) {
      request.best = storedRecordOf(*match);
      request.bestSummary = match->tagMatch.get();
      request.queryBestScore = match->matchScore;
    }
    request.entry = &s.entry;
    request.workArea = &s.work;
    request.position.start = candidate.start;
    request.position.end = candidate.end;
    request.position.atNTerminus = candidate.start == 0 ? 1 : 0;
    request.position.atCTerminus = candidate.end + 1 >= s.context.entry().length ? 1 : 0;
    request.peptideMass = static_cast<std::int32_t>(state.mass);
    request.missedCleavages = state.missedCleavages;
    return s.tags->scoreTagQuery(request, *temps, s.currentResults());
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
    if (static_cast<std::size_t>(query) < g.losses.size()) {
      scorer.lossGroups = &g.losses[static_cast<std::size_t>(query)].groups;
    }
    scorer.temps = s.context.workArea();
    if (scorer.temps != s.alternativesBuiltFor) s.buildLossAlternatives(*scorer.temps);
    scorer.results = s.currentResults();
    // The arrangements start from the candidate's work record.
    s.workRecord(state);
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
    if (parts.scorerView->view().loopLink) s.placeLoopEnds(parts, state, request);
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
    CrosslinkedPeptides pair;
    if (const CrosslinkPairInScoring* linked = s.context.crosslinkPair()) {
      pair = crosslinkedPeptides(*linked, *scorer.component, state, parts);
      // A crosslinker site group links a terminus; the pair's own terminal
      // groups are then the plain ones.
      const auto terminals =
          static_cast<std::int32_t>(g.inputs.massSets[static_cast<std::size_t>(state.massSet)]
                                        .terminals.size());
      const auto linkGroup = static_cast<std::size_t>(state.terminalGroup - terminals);
      if (state.terminalGroup >= terminals &&
          linkGroup < g.inputs.crosslinkPartner.linkerSiteGroups.size()) {
        const std::int8_t terminus =
            g.inputs.crosslinkPartner.linkerSiteGroups[linkGroup].linkTerminus;
        if (terminus >= 0) pair.terminalLinks[static_cast<std::size_t>(terminus)] = true;
        request.terminalIndex = 0;
      }
      request.crosslink = &pair;
      request.atProteinN = pair.firstAtProteinN;
      request.atProteinC = pair.partnerAtProteinC;
    }
    // The query's match keeps the best arrangement itself: the matcher
    // records exactly the candidates that beat the query's best so far.
    QueryMatch* match = s.matchOf(query);
    CModdedPeptide* stored = match != nullptr ? storedRecordOf(*match) : nullptr;
    request.queryBestScore = match != nullptr ? match->matchScore : 0.0;
    ionMatchSummary summary;
    const double score =
        ionScoreForMatch(scorer, request, summary, stored != nullptr ? *stored : s.best);
    if (stored != nullptr && scoreKey(score) > scoreKey(request.queryBestScore)) {
      stored->length = state.length;
    }
    values.ionsMatched = summary.matchedCount;
    values.seriesA = summary.chosenSeries;
    values.seriesB = summary.significantSeries;
    return score;
  }

  // The matcher counts one copy of a loop-link modification per loop, with
  // the linker's mass once; the scorer places both ends of each loop, the
  // opening and the closing, on the modification's own sites. A loop opened
  // at one terminus of the terminal group closes on a residue: the first
  // loop-link modification with a site to spare.
  void placeLoopEnds(const MassSetParts& parts, const MatchState& state,
                     PeptideMatchRequest& request) {
    request.isLoopLinkMod = parts.loopMods.get();
    const auto group = static_cast<std::size_t>(state.terminalGroup);
    if (state.terminalGroup >= 0 && group < parts.terminals.size()) {
      request.loopLinkAtNTerm = parts.terminals[group].loopAtN;
      request.loopLinkAtCTerm = parts.terminals[group].loopAtC;
    }
    bool spare = request.loopLinkAtNTerm != request.loopLinkAtCTerm;
    const std::size_t mods = parts.variableMods.size();
    siteCopies.assign(mods, 0);
    for (std::size_t i = 0; i < mods; ++i) {
      const std::int32_t copies = state.counts != nullptr ? state.counts[i] : 0;
      if (!parts.loopMods[i]) {
        siteCopies[i] = copies;
        continue;
      }
      siteCopies[i] = 2 * copies;
      if (!spare) continue;
      const CModification& mod = *parts.variableMods[i];
      std::int32_t sites = 0;
      for (std::int32_t k = 0; k < state.length; ++k) {
        sites += mod.modifies(state.peptide[k]) ? 1 : 0;
      }
      if (sites > siteCopies[i]) {
        ++siteCopies[i];
        spare = false;
      }
    }
    request.copies = siteCopies.data();
  }

  // The pair as the scorer reads it: the link modifications are the
  // crosslinkers' own, and each peptide's residue mass is the ladders'.
  static CrosslinkedPeptides crosslinkedPeptides(const CrosslinkPairInScoring& linked,
                                                 const FragmentMasses& masses,
                                                 const MatchState& state,
                                                 const MassSetParts& parts) {
    CrosslinkedPeptides pair;
    pair.firstLength = std::min(linked.firstLength(), state.length);
    const auto residueMass = [&](std::int32_t from, std::int32_t to) {
      std::uint32_t sum = 0;
      for (std::int32_t i = from; i < to; ++i) {
        sum += static_cast<std::uint32_t>(masses.residue(state.peptide[i]));
      }
      return static_cast<std::int32_t>(sum);
    };
    pair.firstResidueMass = residueMass(0, pair.firstLength);
    pair.partnerResidueMass = residueMass(pair.firstLength, state.length);
    pair.firstAtProteinN = linked.first().atProteinN;
    pair.firstAtProteinC = linked.first().atProteinC;
    pair.partnerAtProteinN = linked.partner().atProteinN;
    pair.partnerAtProteinC = linked.partner().atProteinC;
    pair.isLinkMod = parts.linkMods.get();
    pair.candidate = &linked;
    return pair;
  }

  // The work area is made when the database opens, after the binding: its
  // neutral-loss alternatives are built at its first match.
  void buildLossAlternatives(CThreadLocalTemps& temps) {
    alternativesBuiltFor = &temps;
    std::vector<std::int32_t> rowOfSlot(group.sets.size());
    std::iota(rowOfSlot.begin(), rowOfSlot.end(), 0);
    buildSlotAlternatives(temps, group.rows, rowOfSlot, group.component->fixedModifications.data(),
                          group.component->fixedCount);
  }

  const Group& group;
  seqIterateExtra* owner;
  CResultsBase* results;
  SearchContext& context;
  ContextEntryView entry;
  ContextWorkView work;
  PeptideMatchScorer scorer;
  CModdedPeptide best;
  std::unique_ptr<TagQueryScorer> tags;
  std::vector<CModdedPeptide> ownRecords;
  MassComponentRows unsuspectedRows;
  std::unique_ptr<CModRowWork[]> placements;
  // The state whose placements are being made (copiesReach).
  const MatchState* placing = nullptr;
  // The residues of the candidate the placement last walked.
  const PeptideSpan* lettersOf = nullptr;
  std::int32_t lettersStart = -1;
  std::int32_t lettersEnd = -1;
  std::uint32_t candidateLetters = 0;
  std::array<std::int32_t, 32> letterCounts{};
  std::vector<MatchMassSet> sets;
  const CThreadLocalTemps* alternativesBuiltFor = nullptr;
  // The sites the scorer places per variable modification (loop links).
  std::vector<std::int32_t> siteCopies;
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
  parts.minResidue = residueMass;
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
    // The crosslinker's own modification carries the monolink mark; the
    // crosslinker mark is on the monolinks and loop links derived from it.
    v.crosslinker = m->isMonolink;
    v.loopLink = m->looplinkAllowed;
    parts.mods.push_back(v);
    parts.variableMods.push_back(m);
    for (std::size_t c = 0; c < 256; ++c) {
      if (m->residueFlags[c] != 0 && m->delta > 0) {
        parts.maxResidue[c] = std::max(parts.maxResidue[c],
                                       residueMass[c] + static_cast<std::uint32_t>(m->delta));
      }
    }
  }
  parts.linkMods = std::make_unique<bool[]>(parts.variableMods.size() + 1);
  parts.loopMods = std::make_unique<bool[]>(parts.variableMods.size() + 1);
  for (std::size_t i = 0; i < parts.variableMods.size(); ++i) {
    parts.linkMods[i] = parts.variableMods[i]->isMonolink;
    parts.loopMods[i] = parts.variableMods[i]->looplinkAllowed;
  }
  for (const CModification* m : parts.variableMods) parts.siteTables.push_back(m->residueFlags.data());
  const auto classes = static_cast<std::int32_t>(parts.classSites.size());
  for (std::int32_t k = 0; k < classes; ++k) {
    parts.classSiteTables.push_back(static_cast<std::int32_t>(parts.siteTables.size()));
    parts.siteTables.push_back(parts.classSites[static_cast<std::size_t>(k)].data());
  }
}

// The residue tables of the chunk's bounds widen the set's own, so that
// the pre-filter never drops a candidate the matcher could modify into a
// query's window. In error-tolerant work the unsuspected modifications are
// left out of them (unsuspectedResidueSteps bounds those).
void widenToChunkBounds(MassSetParts& parts, const CMassComponent& component, int set,
                        bool errorTolerant) {
  const auto s = static_cast<std::size_t>(set);
  const auto& lows = errorTolerant ? component.setOwnResidueMin : component.setResidueMin;
  const auto& highs = errorTolerant ? component.setOwnResidueMax : component.setResidueMax;
  if (s >= lows.size() || s >= highs.size()) return;
  for (std::size_t c = 0; c < 256; ++c) {
    const int low = lows[s][c];
    const int high = highs[s][c];
    if (low > 0) {
      parts.minResidue[c] = std::min(parts.minResidue[c], static_cast<std::uint32_t>(low));
    }
    if (high > 0) {
      parts.maxResidue[c] = std::max(parts.maxResidue[c], static_cast<std::uint32_t>(high));
    }
  }
}

// Per residue, the most an unsuspected residue modification of the set
// placed on it takes away and adds (at most 0, at least 0), as the matcher
// places them: one modification per candidate, in as many copies as the
// candidate has sites for it (one for a single-site modification). A
// substitution is placed the same way, so it counts per residue too: bounded
// once per candidate, four copies of a lysine's substitution would be passed
// over in a chunk whose heaviest query lies just below the candidate's plain
// mass and compared in another. An ambiguous letter takes the extremes of the
// residues it stands for.
void unsuspectedResidueSteps(MassSetParts& parts, const CMassComponent& component, int set) {
  parts.unsuspectedResidueDown.fill(0);
  parts.unsuspectedResidueUp.fill(0);
  const auto s = static_cast<std::size_t>(set);
  if (s >= component.errorTolerantSetMods.size()) return;
  auto& down = parts.unsuspectedResidueDown;
  auto& up = parts.unsuspectedResidueUp;
  for (const CModification* m : component.errorTolerantSetMods[s]) {
    if (m == nullptr || m->kind != CModification::kResidueKind) continue;
    for (std::size_t c = 0; c < 256; ++c) {
      if (m->residueFlags[c] == 0) continue;
      down[c] = std::min(down[c], m->delta);
      up[c] = std::max(up[c], m->delta);
    }
  }
  const auto standFor = [&](unsigned char letter, std::string_view residues) {
    for (const char r : residues) {
      const auto c = static_cast<unsigned char>(r);
      down[letter] = std::min(down[letter], down[c]);
      up[letter] = std::max(up[letter], up[c]);
    }
  };
  standFor('X', "ABCDEFGHIJKLMNOPQRSTUVWYZ");
  standFor('B', "DN");
  standFor('Z', "EQ");
  for (const CModification* m : component.errorTolerantSetMods[s]) {
    std::uint32_t mask = 0;
    for (std::size_t c = 0; m != nullptr && c < 256; ++c) {
      if (m->residueFlags[c] == 0) continue;
      const char letter = static_cast<char>(c);
      mask |= residueLetterMask(&letter, 1);
    }
    parts.unsuspectedLetters.push_back(mask);
  }
}

// The smallest and largest mass (at most 0 and at least 0) that one
// unsuspected terminal modification of error-tolerant work adds to a
// candidate beyond its residue tables: its difference from each terminal
// group of the set. (Substitutions are residue steps.)
std::pair<std::int32_t, std::int32_t> unsuspectedPeptideDeltas(const CMassComponent& component,
                                                               int set) {
  const auto s = static_cast<std::size_t>(set);
  std::int64_t low = 0;
  std::int64_t high = 0;
  if (s >= component.errorTolerantSetMods.size() || s >= component.terminalCombinations.size()) {
    return {static_cast<std::int32_t>(low), static_cast<std::int32_t>(high)};
  }
  for (const CModification* m : component.errorTolerantSetMods[s]) {
    if (m == nullptr) continue;
    const bool nEnd = (m->kind & CModification::kNTermKinds) != 0;
    const bool cEnd = (m->kind & CModification::kCTermKinds) != 0;
    for (const CModification* base : component.terminalCombinations[s]) {
      if (base == nullptr) continue;
      std::int64_t added = 0;
      if (nEnd) added = std::int64_t{m->nTermMass} - base->nTermMass;
      if (cEnd) added = std::int64_t{m->cTermMass} - base->cTermMass;
      low = std::min(low, added);
      high = std::max(high, added);
    }
  }
  const auto clamp = [](std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  };
  return {clamp(low), clamp(high)};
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
  group.ionQueries.reserve(array.queries.size());
  for (std::size_t q = 0; q < array.queries.size(); ++q) {
    IonScoreQuery view = ionScoreQueryOf(*array.queries[q]);
    view.queryNumber = static_cast<std::int32_t>(q);  // the result lists' numbering
    group.ionQueries.push_back(view);
  }
  group.losses.clear();
  if (component.hasPepNeutralLosses) {
    // Sized first: the views point into the records.
    group.losses.resize(array.queries.size());
    for (std::size_t q = 0; q < array.queries.size(); ++q) {
      QueryLossRecords& records = group.losses[q];
      const auto& lists = array.queries[q]->fragmentEntryLists;
      for (std::size_t l = 0; l < lists.size(); ++l) {
        if (static_cast<std::size_t>(index) < lists[l].size()) {
          records.lists[l] = unpackPeptideLossPeaks(lists[l][static_cast<std::size_t>(index)]);
        }
      }
      const auto view = [](const std::vector<CPepNeutralLossPeaks>& list) {
        return list.empty() ? nullptr : list.data();
      };
      using Lists = ModGroupsQuerySource;
      const auto& variable = records.lists[Lists::kVariableMods];
      const auto& terminal = records.lists[Lists::kTerminalCombinations];
      const auto& fixed = records.lists[Lists::kFixedMods];
      records.groups.variable = view(variable);
      records.groups.variableCount = static_cast<std::int32_t>(variable.size());
      records.groups.terminal = view(terminal);
      records.groups.terminalCount = static_cast<std::int32_t>(terminal.size());
      records.groups.fixedMods = view(fixed);
      records.groups.fixedCount = static_cast<std::int32_t>(fixed.size());
    }
  }

  const std::vector<CQueryMassIndex>& rows = array.massIndexes[static_cast<std::size_t>(index)];
  GroupSearchInputs& in = group.inputs;
  in.entry.tables.residueMass = group.residueMass.data();
  in.entry.tables.mainResidueMass = group.mainResidueMass.data();
  bool modified = false;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    auto parts = std::make_unique<MassSetParts>();
    parts->scorerView = std::make_unique<MatchModComponentFromMass>();
    MatchModComponentLimits limits;
    limits.maxPepModArrangements = src.modLimits.maxPepModArrangements;
    limits.maxPepNumVarMods = src.modLimits.maxPepNumVarMods;
    limits.maxPepNumModifiedSites = src.modLimits.maxPepNumModifiedSites;
    limits.tableDimension = src.modLimits.tableDimension;
    limits.loopLink = src.limits.loopLinks;
    limits.pairRules = &src.pairRules;
    limits.plainNTermMass =
        static_cast<std::int32_t>(component.elementMassFixed[CMassComponent::kH][mt]);
    limits.plainCTermMass =
        static_cast<std::int32_t>(component.elementMassFixed[CMassComponent::kOH][mt]);
    parts->scorerView->build(component, static_cast<int>(r), limits);
    addResidueMods(*parts, component, static_cast<int>(r), group.residueMass);
    const bool errorTolerant = src.limits.errorTolerantPass || src.limits.manualErrorTolerant;
    widenToChunkBounds(*parts, component, static_cast<int>(r), errorTolerant);
    if (errorTolerant) unsuspectedResidueSteps(*parts, component, static_cast<int>(r));
    const MatchModComponent& view = parts->scorerView->view();
    std::uint32_t terminalMass = static_cast<std::uint32_t>(group.fragments.water);
    if (view.terminalGroupCount > 0) {
      terminalMass = static_cast<std::uint32_t>(view.terminalGroups[0].nTermMass +
                                                view.terminalGroups[0].cTermMass);
    }
    parts->terminals = terminalGroupsOf(component, static_cast<int>(r), terminalMass);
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
    for (const TerminalGroup& t : parts->terminals) {
      filter.minTerminalMass = std::min(filter.minTerminalMass, t.mass);
      filter.maxTerminalMass = std::max(filter.maxTerminalMass, t.mass);
    }
    // The fast pre-filter looks at the unmodified mass only.
    modified = modified || !parts->mods.empty() || parts->terminals.size() > 1;
    // Error-tolerant work places one unsuspected modification on a
    // candidate: the bounds allow for the most it can add or take away, so
    // that which candidates it sees never depends on the chunk's other
    // queries.
    if (errorTolerant) {
      std::tie(filter.minPeptideDelta, filter.maxPeptideDelta) =
          unsuspectedPeptideDeltas(component, static_cast<int>(r));
      filter.unsuspectedResidueDown = parts->unsuspectedResidueDown.data();
      filter.unsuspectedResidueUp = parts->unsuspectedResidueUp.data();
      filter.unsuspectedCopies = std::max(1, src.modLimits.maxPepNumModifiedSites);
      for (std::size_t c = 0; c < 256; ++c) {
        if (std::int64_t{parts->minResidue[c]} + parts->unsuspectedResidueDown[c] < 0) {
          filter.unsuspectedStepsKeepGrowth = false;
        }
      }
    }
    filter.minResidueMass = parts->minResidue.data();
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
  in.dispatch.alternativeMasses = src.dispatch.alternativeMasses || modified;
  in.queries = group.table.queries();
  in.massSets = group.sets;
  in.filters = group.filters;
  in.digestion.minLength = std::max(1, array.minLength);
  in.digestion.maxLength = std::clamp(array.maxLength, 1, CIonScoreWorkArea::kMaxLength);
  in.digestion.allowAmbiguity = src.allowAmbiguity;
  in.maxWindow = in.digestion.maxLength;
  in.limits = src.limits;
  // A crosslinked pair's junction termini: the plain N- and C-terminal
  // groups (H and OH).
  in.crosslinkPartner = src.crosslinkPartner;
  in.crosslinkPartner.defaultTerminalMass = static_cast<std::uint32_t>(
      component.elementMassFixed[CMassComponent::kH][mt] +
      component.elementMassFixed[CMassComponent::kOH][mt]);
  group.linkerGroups.clear();
  if (!group.sets.empty() && !group.sets.front().terminals.empty()) {
    group.linkerGroups =
        crosslinkerSiteGroups(in.crosslinkPartner, group.sets.front().terminals.front());
  }
  in.crosslinkPartner.linkerSiteGroups = group.linkerGroups;
  for (std::size_t r = 0; r < group.sets.size(); ++r) {
    if (!linksPairs(group.sets[r])) continue;
    QueryWindowTable& table = group.setParts[r]->windowTable;
    table = queryWindowTable(in.queries, group.sets[r], static_cast<std::int32_t>(r),
                             in.limits.isotopeErrors, in.crosslinkPartner);
    group.sets[r].windowRuns = table.runs();
  }
  in.ionQueries = group.ionQueries;
  in.fragmentMasses = &group.fragments;
  in.limits.tagQueries = array.hasTagQueries || array.hasEtagQueries;
  in.limits.keepUnscoredModifications = src.pmfModel != nullptr && src.protein != nullptr;
  in.limits.firstEtagQuery = array.hasEtagQueries ? array.nonEtagCount : -1;
  in.limits.minEtagDelta = static_cast<std::int32_t>(std::lround(src.minEtagMassDelta * 65536.0));
  in.limits.maxEtagDelta = static_cast<std::int32_t>(std::lround(src.maxEtagMassDelta * 65536.0));
  group.component = &component;
  group.rows = MassComponentRows(component, mt);
  group.tolerances = src.tolerances;
  std::vector<const QUERY*> queries;
  group.sourceIndexes.clear();
  for (const auto& query : array.queries) {
    queries.push_back(query.get());
    group.sourceIndexes.push_back(query->sourceIndex);
  }
  if (in.limits.tagQueries) group.tagQueries = queries;
  in.services.testPattern = &testQueryPattern;
  in.services.ionScore = src.ionContext != nullptr ? &ContextScorer::ionScore : nullptr;
  in.services.tolerance = &ContextScorer::tolerance;
  in.services.storeModifications = &ContextScorer::storeModifications;
  in.services.mapModString = &ContextScorer::mapModString;
  in.services.placeNext = &ContextScorer::placeNext;
  in.services.poll = &ContextScorer::poll;
  in.services.findTagMatches = group.tagQueries.empty() ? nullptr : &ContextScorer::findTagMatches;
  in.services.tagScore = group.tagQueries.empty() ? nullptr : &ContextScorer::tagScore;
  in.geneticCode = codonIndexTable(src.geneticCodes, 1, standardCodonIndexTable());
  in.geneticCodes = src.geneticCodes;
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
  in.temps.tagQueries = in.limits.tagQueries;
  in.ionScoring = src.ionContext != nullptr;
  in.tempsOptions = src.tempsOptions;
  in.keepFragments = src.keepFragments;
  if (src.pmfModel != nullptr && src.protein != nullptr) {
    buildPmfQueries(group, index);
    in.model = src.pmfModel;
    in.pmfQueries = &group.pmfArray;
    in.protein = src.protein;
    // The array's fingerprint tables are built for chunks scored entry by
    // entry through the fast screen.
    in.pmfScreen = array.pmfTablesBuilt;
    if (in.pmfScreen) {
      group.pmfRows = pmfComponentRowsOf(component, mt, static_cast<int>(rows.size()));
      in.pmfRows = group.pmfRows;
    }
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
    p.refinedWindowFactor = query->refinedWindowFactor();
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
  addPmfScreenTables(array, index, group.pmfQueries, group.pmfArray);
}

const GroupSearchInputs& ChunkGroupInputs::groupInputs(int group) const {
  return m_groups[static_cast<std::size_t>(group)]->inputs;
}

const PmfQueryArray* ChunkGroupInputs::pmfQueries(int group) const {
  if (group < 0 || group >= static_cast<int>(m_groups.size())) return nullptr;
  return m_groups[static_cast<std::size_t>(group)]->inputs.pmfQueries;
}

void* ChunkGroupInputs::bindContext(int, int group, seqIterateExtra& owner,
                                    SearchContext& context) {
  const Group& g = *m_groups[static_cast<std::size_t>(group)];
  m_scorers.push_back(std::make_unique<ContextScorer>(g, group, &owner, context, m_sources));
  context.bindMassSets(m_scorers.back()->sets);
  return m_scorers.back().get();
}

void* ChunkGroupInputs::bindStandalone(int group, SearchContext& context, CResultsBase& results) {
  const Group& g = *m_groups[static_cast<std::size_t>(group)];
  m_scorers.push_back(
      std::make_unique<ContextScorer>(g, group, nullptr, context, m_sources, &results));
  context.bindMassSets(m_scorers.back()->sets);
  return m_scorers.back().get();
}

}  // namespace korvex
