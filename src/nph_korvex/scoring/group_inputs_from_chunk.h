// ChunkGroupInputs: the GroupSearchInputs of every modification group of a
// chunk, built from the chunk's prepared query array (its queries and the
// per-group query mass indexes), the group's mass component and the search
// settings, and one MS/MS ion scorer per search context that hands the
// matcher's candidates to ionScoreForMatch.
//
// Per group, one mass set per row of the group's query mass indexes: the
// set's residue modifications (each its own site table, modifications on
// the same residues one site class) and every terminal combination. The
// matcher's services (tolerance, tag pre-test, stored modifications and
// their output codes, the placement of unsuspected modifications) run on
// each context's scorer, which also keeps the thread's modified-peptide work
// record in step with the candidate. The placement rewrites its work record
// per candidate, so each bound context reads its own copy of the mass sets,
// pointing at its own records.
//
// Built on the main thread in prepareChunk; everything the threads read
// stays unchanged until the next prepareChunk. Per candidate the scorer
// allocates nothing: its records are sized when the context is bound.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nph_korvex/mods/modded_peptide.h"
#include "nph_korvex/scoring/group_inputs.h"
#include "nph_korvex/scoring/group_match_services.h"
#include "nph_korvex/scoring/peptide_match_scoring.h"
#include "nph_korvex/scoring/search_context.h"

namespace korvex {

class CCleaveRules;
class CMassComponent;
class CQueryArray;
class CResultsBase;
class IAsyncRequest;
struct IonScoreContext;

// The search's limits on modified peptides, as the scorer applies them.
struct GroupScoringLimits {
  std::int32_t maxPepModArrangements = 64;
  std::int32_t maxPepNumVarMods = 3;
  std::int32_t maxPepNumModifiedSites = 5;
  // The ion-score tables' dimension.
  std::int32_t tableDimension = 0;
};

struct ChunkGroupSources {
  // The chunk's prepared queries with their mass indexes, one array of
  // indexes per group.
  const CQueryArray* queries = nullptr;
  // One component per group and the main component (for the entry
  // description's main residue masses; null: the group's).
  std::vector<const CMassComponent*> components;
  const CMassComponent* mainComponent = nullptr;
  const CCleaveRules* rules = nullptr;  // null: no enzyme
  std::int32_t missedCleavages = 0;
  int massType = 0;
  std::int32_t maxSequenceLen = 80000;
  std::int32_t maxNumPeptides = 20000;
  DispatchFlags dispatch;
  MatchLimits limits;
  // The crosslinking method's MinPrecursorMr and MinCharge for pairs.
  CrosslinkPartner crosslinkPartner;
  // The crosslinking method's sites that do not pair, by site (empty:
  // every site pairs with every other).
  DoesNotPairWith pairRules;
  GroupScoringLimits modLimits;
  bool allowAmbiguity = false;
  // MS/MS ion scoring; null context: the matcher scores nothing.
  const IonScoreContext* ionContext = nullptr;
  std::int32_t maxSeriesColumns = 1;
  CModdedPeptideOptions tempsOptions;
  // Each match keeps the fragments of its best arrangement (matched-ion
  // records for the Percolator fragment features).
  bool keepFragments = false;
  // The job's mapped control word and its poller, read between
  // arrangements (null: never polled).
  const std::int32_t* controlWord = nullptr;
  IAsyncRequest* poller = nullptr;
  // Fingerprint searches: the process's probability model and protein
  // scoring settings (null: no protein scoring).
  const CPepProb* pmfModel = nullptr;
  const ProteinScoringSettings* protein = nullptr;
  // The matcher's services: the search's tolerances, the error-tolerant
  // tag delta limits (Da), and the genetic codes nucleic-acid entries are
  // translated with (null: the standard code).
  MatchTolerances tolerances;
  double minEtagMassDelta = -130.0;
  double maxEtagMassDelta = 1770.0;
  const tessolin::GeneticCodeTables* geneticCodes = nullptr;
};

class ChunkGroupInputs final : public GroupInputsProvider {
 public:
  explicit ChunkGroupInputs(ChunkGroupSources sources);
  ~ChunkGroupInputs() override;
  ChunkGroupInputs(const ChunkGroupInputs&) = delete;
  ChunkGroupInputs& operator=(const ChunkGroupInputs&) = delete;

  // The run loop updates the sources between chunks.
  ChunkGroupSources& sources() { return m_sources; }

  int groupCount() const override { return static_cast<int>(m_sources.components.size()); }
  bool prepareChunk() override;
  const GroupSearchInputs& groupInputs(int group) const override;
  // The fingerprint view of the chunk's queries for a group; null when the
  // chunk is not scored as proteins.
  const PmfQueryArray* pmfQueries(int group) const;
  void* bindContext(int thread, int group, seqIterateExtra& owner,
                    SearchContext& context) override;
  // The scorer of a context that reads no database (the shuffled-peptide
  // scoring): it scores into results, its entry is named "TEST".
  void* bindStandalone(int group, SearchContext& context, CResultsBase& results);

 private:
  struct Group;
  struct ContextScorer;
  void buildGroup(Group& group, int index) const;
  void buildPmfQueries(Group& group, int index) const;

  ChunkGroupSources m_sources;
  std::vector<std::unique_ptr<Group>> m_groups;
  std::vector<std::unique_ptr<ContextScorer>> m_scorers;
};

}  // namespace korvex
