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
// In a chunk scored entry by entry (the fingerprint search mode) the
// context scores each entry through the fingerprint entry scorer, whose
// digestion is the context's own, instead of the dispatch.
//
// Fingerprint searches with cleavage rules also give the entry description
// residue bins, sized when a database opens, which the protein scoring's
// refined pass fills for the entries that reach it.
//
// The progress counter: the digester writes a plain counter of this
// thread's, the context publishes it to the seqIterateExtra's atomic one
// after each entry, so the main thread's monitoring never reads a word that
// is being written.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nph_korvex/input/ion_score_inputs.h"
#include "nph_korvex/scoring/crosslink_first_scorers.h"
#include "nph_korvex/scoring/crosslink_pair_classes.h"
#include "nph_korvex/scoring/digestion.h"
#include "nph_korvex/scoring/entry_description.h"
#include "nph_korvex/scoring/entry_dispatch.h"
#include "nph_korvex/scoring/nucleotide_variants.h"
#include "nph_korvex/scoring/peptide_matching.h"
#include "nph_korvex/scoring/pmf_entry_score.h"
#include "nph_korvex/scoring/thread_local_temps.h"
#include "nph_korvex/util/crosslink_candidates.h"

namespace tessolin {
class GeneticCodeTables;
}

namespace korvex {

class CPepProb;
class CResidueBins;
class CResultsBase;
class PmfEntryFromDescription;
class ResidueBinsForEntry;
class CSeqIterateResults;
class ProteinScorer;
class seqIterateExtra;
struct CrosslinkSlot;
struct Occurrence;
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
  // The crosslink pass's partner terms; the pair's protein-terminus marks
  // are filled per entry.
  CrosslinkPartner crosslinkPartner;
  // Per query (as queries), its peak windows as the ion score reads them,
  // and the group's fragment masses: what rating a crosslink candidate
  // alone against a query reads. Empty and null outside a chunk's search.
  std::span<const IonScoreQuery> ionQueries;
  const FragmentMasses* fragmentMasses = nullptr;
  // Sizes of the matcher's scratch: the largest numbers of variable
  // modifications and site classes of any mass set.
  std::size_t maxMods = 1;
  std::size_t maxClasses = 1;
  // Before a candidate is matched against mass set massSet: fills that
  // set's work record (CModdedPeptide::setFromCandidate). Optional.
  void (*prepareCandidate)(void* self, const CSequenceInfo& entry, const PeptideSpan& candidate,
                           std::int32_t massSet) = nullptr;
  void* prepareSelf = nullptr;
  // Nucleic-acid databases: the genetic code's 64 letters, the tables each
  // entry's own code (its taxonomy's, chosen by the iterator) comes from
  // (null: every entry uses geneticCode), and the largest translation
  // window in residues.
  const char* geneticCode = nullptr;
  const tessolin::GeneticCodeTables* geneticCodes = nullptr;
  std::int32_t maxWindow = 254;
  // Fingerprint searches: the model, the queries and the protein-scoring
  // settings (null model: no protein scoring).
  const CPepProb* model = nullptr;
  const PmfQueryArray* pmfQueries = nullptr;
  const ProteinScoringSettings* protein = nullptr;
  int intensityIterations = 1;
  // A chunk scored entry by entry (the fingerprint search mode): every
  // entry goes through the fast screen and, when it passes, the full
  // scoring of the entry, instead of the dispatch. The screen combines
  // the modification mass differences of the group's component rows.
  bool pmfScreen = false;
  std::span<const PmfComponentRow> pmfRows;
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

// The crosslinked pair the iterator delivered in the crosslink pass, as the
// result lists keep it: the two candidates' occurrence lists and the
// partner's text, all owned by the iterator array for the whole pass.
class CrosslinkPairInScoring final : public CrosslinkCandidate {
 public:
  void set(const CrosslinkCandidateTuple& first, const CrosslinkCandidateTuple& partner) {
    m_first = &first;
    m_partner = &partner;
  }
  const CrosslinkCandidateTuple& first() const { return *m_first; }
  const CrosslinkCandidateTuple& partner() const { return *m_partner; }
  std::int32_t firstLength() const { return static_cast<std::int32_t>(m_first->peptide.size()); }
  const CrosslinkOccurrenceList* list(int which) const override {
    return which == 0 ? &m_first->occurrenceList : &m_partner->occurrenceList;
  }
  std::string_view partnerPeptide() const override { return m_partner->peptide; }

 private:
  const CrosslinkCandidateTuple* m_first = nullptr;
  const CrosslinkCandidateTuple* m_partner = nullptr;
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
  // The search's number of the database being searched, which with the
  // entry's number and frame names an entry that matched (entryKey).
  void setDatabaseNumber(int database) { m_databaseNumber = database; }
  // Per chunk, after the group inputs were updated: the matcher's scratch.
  void prepareChunk();
  // The services' own object for this context (each thread scores with its
  // own); null keeps the group's.
  void bindServices(void* self) { m_servicesSelf = self; }
  // The context's own copy of the group's mass sets (each holding this
  // context's work record); empty keeps the group's.
  void bindMassSets(std::span<const MatchMassSet> sets) {
    m_boundSets = sets;
    if (!sets.empty()) m_match.massSets = sets;
    // Worked out again by prepareChunk; until then nothing is held back.
    m_reach.clear();
    m_pairClasses.clear();
  }
  // The mass sets the matcher reads in this context.
  std::span<const MatchMassSet> massSets() const { return m_match.massSets; }
  // Searches the entry made current by startEntry or startDecoyEntry into
  // results (the owner's current list when null); true when it matched.
  bool searchCurrentEntry(bool errorTolerantPass, CResultsBase* results = nullptr);

  CSequenceInfo& entry() { return *m_entry; }
  CThreadLocalTemps* workArea() const { return m_temps.get(); }
  // Which queries score which pairs in the crosslink pass (null: every
  // query every pair); it must outlive the pass.
  void setCrosslinkScreen(const CrosslinkCandidateScreen* screen) {
    m_screen = screen;
    m_firstScorers.forgetScreen();
  }
  // In the crosslink pass: of the pairs of the candidate of firstIndex with
  // each of partners (candidates' indices), those that no query they reach
  // scores are left as their searches would leave them (each query's count
  // of the states it compares, the progress, the score histograms) without
  // being searched; walked gets the other partners, in partners' order,
  // whose pairs must be searched.
  void countUnscoredPairs(const std::vector<CrosslinkCandidateTuple>& candidates,
                          std::size_t firstIndex, std::span<const std::int64_t> partners,
                          std::vector<std::int64_t>& walked);
  // The pair of the current entry in the crosslink pass; null otherwise.
  const CrosslinkPairInScoring* crosslinkPair() const {
    return m_match.partner != nullptr ? &m_pair : nullptr;
  }
  // The nucleotide-variant translator of a nucleic-acid database (null
  // otherwise); its variant marks the candidates it makes.
  const CDnaTranslator* translator() const { return m_translator.get(); }
  // The entry's fingerprint residue bins (null without protein scoring or
  // cleavage rules).
  ResidueBinsForEntry* residueBins() const { return m_binsFeed.get(); }
  // Entries the entry description refused (longer than its tables).
  std::int32_t refusedEntries() const { return m_entry->refusedEntries; }
  std::int64_t localProgress() const { return m_progress; }
  // Sets the progress count, the owner's too (the crosslink pass counts a
  // candidate once however many pairs it searched).
  void resumeProgressAt(std::int64_t progress);
  double lastProteinMass() const { return m_proteinMass; }

  // EntryDigestion.
  void buildFragments(const CleaveRulePair* pair) override;
  bool digest(const RoutineChoice& choice, const CleaveRulePair* pair, bool errorTolerant) override;
  void assignProteinToMatches(bool quantitation) override;
  void scoreProtein() override;
  void countEntryWithoutMatch() override;

 private:
  static bool sinkMatch(void* self, const PeptideSpan& candidate, std::int32_t missed,
                        std::int32_t massSet);
  static void sinkCollect(void* self, const PeptideSpan& candidate, std::int32_t missed);
  // Whether this entry's candidates go to the crosslink slot; when so, its
  // candidate list is started.
  bool startCrosslinkCollection();
  // The crosslink slot of the standard pass's target entries, or null.
  CrosslinkSlot* collectingSlot() const;
  // In the crosslink pass: the partner of the pair the iterator delivered
  // (null for a refused pair, and outside the pass).
  const CrosslinkPartner* currentPartner();
  CrosslinkPartner partnerTermsOf(const CrosslinkCandidateTuple& first,
                                  const CrosslinkCandidateTuple& second) const;
  // Counts the pair of the current first peptide (partner's) with second
  // into m_pendingCounts, true, when no query scores it; false when it must
  // be searched.
  bool countUnscoredPair(const CrosslinkCandidateTuple& second, std::size_t secondIndex,
                         CrosslinkPartner& partner, std::size_t digests);
  // Whether some query of m_compared scores the pair of the current first
  // peptide and the candidate of secondIndex, keepers the queries that may
  // keep the latter (the screen's keeperWord).
  bool scoredBySome(std::uint32_t keepers, std::size_t secondIndex) const;
  // A pair is matched whole, once per mass set: its peptides were cut by
  // the standard pass.
  bool matchWholePair();
  FrameSource frameSource() const;
  class PmfTarget;
  void preparePmfScreen();
  void scorePmfEntry(CSeqIterateResults& results);
  // Names a record the hit list kept after the entry it came from.
  void nameKeptRecord(CProteinWorkRecord* record, CSeqIterateResults& results) const;
  // The translator, set to the current entry's genetic code.
  CDnaTranslator& entryTranslator();
  void fillNewOccurrences(CSeqIterateResults& results) const;
  double proteinMassFor(const Occurrence& occurrence) const;

  seqIterateExtra* m_owner;
  const GroupSearchInputs& m_inputs;
  int m_databaseNumber = 0;
  std::unique_ptr<CSequenceInfo> m_ownEntry;
  CSequenceInfo* m_entry = nullptr;
  MatchScratch m_scratch;
  MatchInputs m_match;
  std::unique_ptr<CDnaTranslator> m_translator;
  std::unique_ptr<ProteinScorer> m_proteinScorer;
  std::unique_ptr<CResidueBins> m_bins;
  std::unique_ptr<ResidueBinsForEntry> m_binsFeed;
  // The fingerprint search mode's entry scoring, made per chunk.
  std::unique_ptr<EntryDigester> m_pmfDigester;
  std::unique_ptr<PmfTarget> m_pmfTarget;
  std::unique_ptr<PmfEntryFromDescription> m_pmfEntry;
  std::unique_ptr<PmfEntryScorer> m_pmfScorer;
  std::unique_ptr<CThreadLocalTemps> m_temps;
  std::vector<CleaveRulePair> m_ruleSets;
  CResultsBase* m_results = nullptr;
  bool m_nucleicAcid = false;
  std::int64_t m_progress = 0;
  double m_proteinMass = 0.0;
  void* m_servicesSelf = nullptr;
  std::span<const MatchMassSet> m_boundSets;
  // Per mass set, the residue masses whose candidates can reach a query
  // of the chunk (outside the error-tolerant pass).
  std::vector<ResidueReach> m_reach;
  // The standard pass of a crosslink search files the candidates of linked
  // proteins; the digestion then keeps the method's shorter MinLen.
  CrosslinkPartner m_partner;
  CrosslinkPairInScoring m_pair;
  const CrosslinkCandidateScreen* m_screen = nullptr;
  CrosslinkPairClasses m_pairClasses;
  // countUnscoredPair's comparisons, and the counts of the pairs counted
  // unscored per query slot (m_pendingSlots lists the slots touched).
  std::vector<ComparedQuery> m_compared;
  std::vector<std::int64_t> m_pendingCounts;
  std::vector<std::int32_t> m_pendingSlots;
  // The queries that score every pair of the current first peptide.
  CrosslinkFirstScorers m_firstScorers;
  bool m_collecting = false;
  std::string m_collectAccession;
  DigestionSettings m_digestion;
};

}  // namespace korvex
