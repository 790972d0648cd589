// SearchContext: the scoring side of one search thread's context for one
// modification group. The iterator array's seqIterateExtra reads the
// database and makes each entry current (target or decoy form); this object
// holds what searching that entry takes: the entry description
// (CSequenceInfo, installed in the seqIterateExtra so that every entry the
// iterator delivers is described into it), the digester with its candidate
// sink, the matcher's scratch, the codon translator of nucleic-acid
// entries, the protein scorer of fingerprint searches and the thread's work
// area, and it runs the per-entry dispatch.
//
// The search run makes one per seqIterateExtra and keeps them side by side
// (thread x group); everything that is the same for all threads of a group
// comes in through GroupSearchInputs, which must outlive the contexts and
// stay unchanged while the threads run.
//
// The progress counter: the digester writes a plain counter of this
// thread's, the context publishes it to the seqIterateExtra's atomic one
// after each entry, so the main thread's monitoring never reads a word that
// is being written.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "nph_korvex/scoring/digestion.h"
#include "nph_korvex/scoring/entry_description.h"
#include "nph_korvex/scoring/entry_dispatch.h"
#include "nph_korvex/scoring/nucleotide_variants.h"
#include "nph_korvex/scoring/peptide_matching.h"
#include "nph_korvex/scoring/thread_local_temps.h"

namespace korvex {

class CPepProb;
class CResultsBase;
class CSeqIterateResults;
class ProteinScorer;
class seqIterateExtra;
struct PmfQueryArray;
struct ProteinScoringSettings;

// The same for every context of one modification group.
struct GroupSearchInputs {
  // Entry description: enzyme, residue and site tables, limits.
  EntryDescriptionSetup entry;
  // Enzyme kind and search switches (translated is set per database).
  DispatchFlags dispatch;
  bool recordPmfSites = false;  // sites also go to the fingerprint bins
  // The chunk's queries as the matcher and the pre-filters read them, and
  // the group's mass sets; set per chunk before the threads start.
  std::span<const MatchQuery> queries;
  std::span<const MatchMassSet> massSets;
  std::span<const MassSetFilter> filters;
  DigestionSettings digestion;
  MatchLimits limits;
  MatchServices services;
  // Sizes of the matcher's scratch: the largest numbers of variable
  // modifications and site classes of any mass set.
  std::size_t maxMods = 1;
  std::size_t maxClasses = 1;
  // Before a candidate is matched against mass set massSet: fills that
  // set's work record (CModdedPeptide::setFromCandidate). Optional.
  void (*prepareCandidate)(void* self, const CSequenceInfo& entry, const PeptideSpan& candidate,
                           std::int32_t massSet) = nullptr;
  void* prepareSelf = nullptr;
  // Nucleic-acid databases: the genetic code's 64 letters and the largest
  // translation window in residues.
  const char* geneticCode = nullptr;
  std::int32_t maxWindow = 254;
  // Fingerprint searches: the model, the queries and the protein-scoring
  // settings (null model: no protein scoring).
  const CPepProb* model = nullptr;
  const PmfQueryArray* pmfQueries = nullptr;
  const ProteinScoringSettings* protein = nullptr;
  int intensityIterations = 1;
  // The protein-terminal group masses (Da) of the occurrences' protein
  // mass when there are no protein-scoring settings.
  double proteinNTermMass = 0.0;
  double proteinCTermMass = 0.0;
  // The thread work area; null sizing context: none.
  ThreadTempsSizing temps;
  bool ionScoring = true;
  bool slotEnumerators = false;
  CModdedPeptideOptions tempsOptions;
  bool keepFragments = false;
};

class SearchContext final : public EntryDigestion {
 public:
  // owner null: the context keeps its own entry description (tests, the
  // shuffled-peptide scoring).
  SearchContext(seqIterateExtra* owner, const GroupSearchInputs& inputs);
  ~SearchContext() override;
  SearchContext(const SearchContext&) = delete;
  SearchContext& operator=(const SearchContext&) = delete;

  // Per database: the entry description's tables for the longest entry
  // (frame for nucleic acid), the translator, the work area.
  bool openDatabase(std::int32_t longestEntry, bool nucleicAcid);
  // Per chunk, after the group inputs were updated: the matcher's scratch.
  void prepareChunk();
  // The services' own object for this context (each thread scores with its
  // own); null keeps the group's.
  void bindServices(void* self) { m_servicesSelf = self; }
  // Searches the entry made current by startEntry or startDecoyEntry into
  // results (the owner's current list when null); true when it matched.
  bool searchCurrentEntry(bool errorTolerantPass, CResultsBase* results = nullptr);

  CSequenceInfo& entry() { return *m_entry; }
  CThreadLocalTemps* workArea() const { return m_temps.get(); }
  // Entries the entry description refused (longer than its tables).
  std::int32_t refusedEntries() const { return m_entry->refusedEntries; }
  std::int64_t localProgress() const { return m_progress; }
  double lastProteinMass() const { return m_proteinMass; }

  // EntryDigestion.
  void buildFragments(const CleaveRulePair* pair) override;
  bool digest(const RoutineChoice& choice, const CleaveRulePair* pair,
              bool errorTolerant) override;
  void assignProteinToMatches(bool quantitation) override;
  void scoreProtein() override;
  void countEntryWithoutMatch() override;

 private:
  static bool sinkMatch(void* self, const PeptideSpan& candidate, std::int32_t missed,
                        std::int32_t massSet);
  FrameSource frameSource() const;
  void fillNewOccurrences(CSeqIterateResults& results) const;

  seqIterateExtra* m_owner;
  const GroupSearchInputs& m_inputs;
  std::unique_ptr<CSequenceInfo> m_ownEntry;
  CSequenceInfo* m_entry = nullptr;
  MatchScratch m_scratch;
  MatchInputs m_match;
  std::unique_ptr<CDnaTranslator> m_translator;
  std::unique_ptr<ProteinScorer> m_proteinScorer;
  std::unique_ptr<CThreadLocalTemps> m_temps;
  std::vector<CleaveRulePair> m_ruleSets;
  CResultsBase* m_results = nullptr;
  bool m_nucleicAcid = false;
  std::int64_t m_progress = 0;
  double m_proteinMass = 0.0;
  void* m_servicesSelf = nullptr;
};

}  // namespace korvex
