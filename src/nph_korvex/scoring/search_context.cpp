/*
 * Takes the current database entry through digestion, matching and protein scoring, and keeps the
 * state these steps share. The constructor builds the entry description and the bins, openDatabase
 * sizes them, and prepareChunk binds queries, mass sets and limits before searchCurrentEntry runs
 * per entry. That call either scores the entry as a fingerprint or hands the context to the
 * dispatch, with digest sending candidates back through the static sinks. The crosslink pass
 * reuses the same path with a pair of candidates as the entry, and countUnscoredPairs settles
 * beforehand the pairs that need no search. m_match carries the current results and partner
 * between these methods, and m_progress the work done.
 */
#include "nph_korvex/scoring/search_context.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "nph_korvex/results/peptide_match.h"
#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/results/seq_iterate_results.h"
#include "nph_korvex/scoring/crosslink_candidate_screen.h"
#include "nph_korvex/scoring/group_match_services.h"
#include "nph_korvex/scoring/pmf_entry_from_description.h"
#include "nph_korvex/scoring/pmf_inputs.h"
#include "nph_korvex/scoring/pmf_model.h"
#include "nph_korvex/scoring/protein_score.h"
#include "nph_korvex/scoring/residue_bins.h"
#include "nph_korvex/scoring/residue_bins_for_entry.h"
#include "nph_korvex/util/seq_iterate_extra.h"
#include "nph_korvex/util/seq_iterator_array.h"

namespace korvex {

// The entry's matches go where the matcher records them (the current
// results' work record); when the digestion ends the new occurrences get
// their protein details, as after the dispatch.
class SearchContext::PmfTarget final : public PmfMatchTarget {
 public:
  // Holds a reference to the context, which owns this target and so outlives it.
  explicit PmfTarget(SearchContext& context) : m_context(context) {}
  void begin(CProteinWorkRecord& record) override { m_record = &record; }
  bool end() override {
    // Runs before the answer is given, so the occurrences added by the digestion have their count
    // and mass when the caller goes on.
    m_context.assignProteinToMatches(m_context.m_inputs.dispatch.quantitation);
    return m_record != nullptr && m_record->hasMatches;
  }

 private:
  SearchContext& m_context;
  CProteinWorkRecord* m_record = nullptr;
};

// The order matters: the bins and their feed must exist before the description is initialised with
// them, and the description must exist before the feed can be bound to it.
SearchContext::SearchContext(seqIterateExtra* owner, const GroupSearchInputs& inputs)
    : m_owner(owner), m_inputs(inputs) {
  EntryDescriptionSetup setup = inputs.entry;
  // Without cleavage rules the refined pass has no sites to read: such
  // entries keep their first-pass scores.
  if (inputs.model != nullptr && inputs.protein != nullptr && inputs.entry.rules != nullptr) {
    m_bins = std::make_unique<CResidueBins>(residueBinsSetupFor(*inputs.model, inputs.entry.rules));
    m_binsFeed = std::make_unique<ResidueBinsForEntry>(*m_bins);
    setup.residueBins = m_binsFeed.get();
  }
  auto entry = std::make_unique<CSequenceInfo>();
  entry->init(setup);
  // The plain pointer is taken before ownership moves to the iterator or to m_ownEntry; moving the
  // unique_ptr does not move the object, so it stays valid.
  m_entry = entry.get();
  if (m_binsFeed) m_binsFeed->bindEntry(m_entry);
  // The iterator's entries are described straight into this description.
  if (owner != nullptr) {
    owner->setSequenceInfo(std::move(entry));
  } else {
    m_ownEntry = std::move(entry);
  }
  m_ruleSets = ruleSetsFor(inputs.entry.rules);
  if (inputs.model != nullptr && inputs.protein != nullptr) {
    m_proteinScorer = std::make_unique<ProteinScorer>(*inputs.model, *inputs.protein);
  }
}

SearchContext::~SearchContext() {
  // The buffers exist only if openDatabase was given a temps context.
  if (m_temps) m_temps->freeBuffers();
}

// Prepares for one database and may be called again for the next. The result is that of the temps'
// initialisation, or true when the search uses none.
bool SearchContext::openDatabase(std::int32_t longestEntry, bool nucleicAcid) {
  m_nucleicAcid = nucleicAcid;
  m_entry->openDatabase(longestEntry, nucleicAcid);
  // Every entry the description takes fits the bins.
  if (m_bins) m_bins->init(m_entry->capacity());
  if (nucleicAcid && m_inputs.geneticCode != nullptr) {
    m_translator = std::make_unique<CDnaTranslator>(m_inputs.geneticCode, m_inputs.maxWindow);
  } else {
    // digest tests this pointer, so a translator left from an earlier nucleic-acid database must
    // not survive into a protein one.
    m_translator.reset();
  }
  if (m_owner != nullptr) m_progress = m_owner->progress();
  if (m_inputs.temps.context == nullptr) return true;
  // The object is kept from one database to the next, and init below sets it up anew.
  if (!m_temps) m_temps = std::make_unique<CThreadLocalTemps>();
  const int group = m_owner != nullptr ? m_owner->modGroup() : 0;
  // The work records of a nucleic-acid database keep the codons of a
  // variant they place, for the match that is kept from them.
  CModdedPeptideOptions options = m_inputs.tempsOptions;
  // Changed on a local copy: the shared inputs keep their options, and a request for nucleotides
  // is added to but not withdrawn.
  options.withNucleotides = options.withNucleotides || nucleicAcid;
  options.nucleicAcid = nucleicAcid;
  return m_temps->init(m_inputs.temps, m_inputs.ionScoring, group,
                       static_cast<std::int32_t>(m_inputs.queries.size()), m_inputs.slotEnumerators,
                       options, m_inputs.keepFragments);
}

// Binds what stays the same for a run of entries. The results, work record and partner in m_match
// are filled in per entry by searchCurrentEntry.
void SearchContext::prepareChunk() {
  m_scratch.reserve(m_inputs.maxMods, m_inputs.maxClasses, m_inputs.queries.size());
  m_match.entry = m_entry;
  m_match.queries = m_inputs.queries;
  // Mass sets bound to this context take precedence over those of the inputs.
  m_match.massSets = m_boundSets.empty() ? m_inputs.massSets : m_boundSets;
  m_match.limits = m_inputs.limits;
  m_match.services = m_inputs.services;
  if (m_servicesSelf != nullptr) m_match.services.self = m_servicesSelf;
  MatchLimits firstPass = m_match.limits;
  // The reach is worked out for the ordinary pass, because digest does not apply it in the
  // error-tolerant one.
  firstPass.errorTolerantPass = false;
  m_reach.clear();
  m_pairClasses.clear();
  for (const MatchMassSet& set : m_match.massSets) {
    // One reach per mass set, in the order of the sets.
    m_reach.push_back(residueReach(set, firstPass, false));
  }
  preparePmfScreen();
}

// Builds the fingerprint chain, or leaves m_pmfScorer null when a part it needs is absent;
// searchCurrentEntry takes the null as the sign to search normally.
void SearchContext::preparePmfScreen() {
  // Dropped from the user down to the used: the entry adapter was built on the target and the
  // digester, so it goes before them.
  m_pmfScorer.reset();
  m_pmfEntry.reset();
  m_pmfTarget.reset();
  m_pmfDigester.reset();
  const CCleaveRules* rules = m_inputs.entry.rules;
  if (!m_inputs.pmfScreen || rules == nullptr || m_inputs.model == nullptr ||
      m_inputs.protein == nullptr || m_inputs.pmfQueries == nullptr) {
    return;
  }
  // The collecting sink is null, so this digester gathers no crosslink candidates. It shares
  // m_progress, which is why scorePmfEntry has to reset the count.
  m_pmfDigester = std::make_unique<EntryDigester>(
      *m_entry, m_inputs.digestion, m_inputs.filters,
      CandidateSink{this, &SearchContext::sinkMatch, nullptr}, &m_progress);
  m_pmfTarget = std::make_unique<PmfTarget>(*this);
  m_pmfEntry = std::make_unique<PmfEntryFromDescription>(
      *m_entry, *m_pmfDigester, *m_pmfTarget, m_binsFeed.get(),
      rules->semiSpecific ? &EntryDigester::digestSemiSpecific : &EntryDigester::digestSpecific);
  const ProteinScoringSettings& protein = *m_inputs.protein;
  PmfEntrySettings settings;
  // An enzyme without separate rule sets still digests once, hence at least 1.
  settings.ruleSets = m_ruleSets.empty() ? 1 : static_cast<int>(m_ruleSets.size());
  settings.missedCleavages = m_inputs.entry.missedCleavages;
  settings.allowAmbiguous = m_inputs.digestion.allowAmbiguity;
  settings.currentDatabase = protein.currentDatabase;
  settings.proteinNTermMass = protein.proteinNTermMass;
  settings.proteinCTermMass = protein.proteinCTermMass;
  m_pmfScorer = std::make_unique<PmfEntryScorer>(*m_inputs.model, m_inputs.pmfRows, settings);
}

void SearchContext::scorePmfEntry(CSeqIterateResults& results) {
  // Remembered because the digester advances m_progress while it runs; the entry is then charged a
  // fixed amount from this base.
  const std::int64_t base = m_progress;
  // Must be read before scoring: nameKeptRecord tells a kept record by comparing this pointer with
  // the one the results hand out afterwards.
  CProteinWorkRecord* record = results.getWorkRecord();
  m_pmfScorer->scorePmfEntry(*m_pmfEntry, *m_inputs.pmfQueries, results,
                             m_binsFeed ? &m_binsFeed->bins() : nullptr);
  // One entry, whatever its digestion counted.
  m_progress = base + PmfEntryScorer::kWorkPerEntry;
  nameKeptRecord(record, results);
}

// Entries may differ in genetic code, so the table is set again before a sequence is given to the
// translator. The caller must have checked that m_translator exists.
CDnaTranslator& SearchContext::entryTranslator() {
  m_translator->setCode(
      codonIndexTable(m_inputs.geneticCodes, m_entry->geneticCode, m_inputs.geneticCode));
  return *m_translator;
}

FrameSource SearchContext::frameSource() const {
  FrameSource source;
  // Without an iterator there are no stored nucleotides, and the source keeps its defaults.
  if (m_owner == nullptr) return source;
  tessolin::CSeqIterator& it = m_owner->iterator();
  source.nucleotides = it.getRealResidues();
  source.length = it.getRawLength();
  source.frame = it.getFrame();
  // The iterator keeps a nucleic-acid entry as it is stored: two
  // nucleotides a byte.
  source.packed = true;
  return source;
}

// Searches the entry the description holds now and returns whether the dispatch matched something.
// Results passed in win over the owner's current ones; with neither, nothing is searched.
bool SearchContext::searchCurrentEntry(bool errorTolerantPass, CResultsBase* results) {
  m_results =
      results != nullptr ? results : (m_owner != nullptr ? m_owner->currentResults() : nullptr);
  if (m_results == nullptr) return false;
  // The reset comes first, and the work record is fetched from the results after it.
  m_results->reset();
  m_match.results = m_results;
  m_match.workRecord = m_results->getWorkRecord();
  m_match.limits.errorTolerantPass = errorTolerantPass;
  // The fingerprint route serves the ordinary pass alone: the error-tolerant and crosslink passes
  // go on to the dispatch, and so do results that are not a CSeqIterateResults.
  if (m_pmfScorer && !errorTolerantPass && (m_owner == nullptr || !m_owner->crosslinkPass())) {
    if (auto* pmfResults = dynamic_cast<CSeqIterateResults*>(m_results)) {
      scorePmfEntry(*pmfResults);
      if (m_owner != nullptr) m_owner->setProgress(m_progress);
      // The fingerprint scoring reports no match of its own.
      return false;
    }
  }
  m_match.partner = currentPartner();
  // Cleared so that an entry which collects nothing can't file its mass under the accession of the
  // entry before.
  m_collectAccession.clear();
  m_collecting = startCrosslinkCollection();
  DispatchFlags flags = m_inputs.dispatch;
  flags.translated = m_nucleicAcid;
  const bool withRules =
      m_inputs.entry.rules != nullptr || (m_owner != nullptr && m_owner->crosslinkPass());
  const bool matched =
      withRules ? searchEntryWithRules(*this, flags, m_ruleSets, errorTolerantPass, m_progress)
                : searchEntry(*this, flags);
  if (m_owner != nullptr) m_owner->setProgress(m_progress);
  // The crosslink pass reads each protein's mass by accession.
  if (CrosslinkSlot* slot = collectingSlot(); slot != nullptr && !m_collectAccession.empty()) {
    // Done after the dispatch, once the entry's mass has been worked out. A protein that is not
    // collected is filed too, since startCrosslinkCollection sets the accession before it decides.
    slot->proteinMasses[m_collectAccession] = m_proteinMass;
  }
  return matched;
}

void SearchContext::buildFragments(const CleaveRulePair* pair) {
  const bool partner =
      m_owner != nullptr && m_owner->crosslinkSlot() != nullptr && m_owner->crosslinkPass();
  m_entry->buildFragments(pair, m_inputs.recordPmfSites, partner);
}

// The digester calls this through a plain function pointer, with the context passed as self. The
// optional hook sees the candidate before it is matched.
bool SearchContext::sinkMatch(void* self, const PeptideSpan& candidate, std::int32_t missed,
                              std::int32_t massSet) {
  auto* context = static_cast<SearchContext*>(self);
  const GroupSearchInputs& in = context->m_inputs;
  if (in.prepareCandidate != nullptr) {
    in.prepareCandidate(in.prepareSelf, *context->m_entry, candidate, massSet);
  }
  return matchPeptideToQueries(context->m_match, context->m_scratch, candidate, missed, massSet);
}

// Sets the context's count and the owner's together, as searchCurrentEntry would otherwise
// continue from the old value and overwrite the owner's.
void SearchContext::resumeProgressAt(std::int64_t progress) {
  m_progress = progress;
  if (m_owner != nullptr) m_owner->setProgress(progress);
}

// Reads the pair from the iterator's library entry, whose two pointers hold candidate tuples
// during this pass. The result points at m_partner and is overwritten by the next call; null means
// that the entry is searched as an ordinary one.
const CrosslinkPartner* SearchContext::currentPartner() {
  if (m_owner == nullptr || !m_owner->crosslinkPass()) return nullptr;
  const tessolin::LibraryEntry& pair = m_owner->iterator().getLibraryEntry();
  if (pair.entry == nullptr || pair.peptide == nullptr) return nullptr;
  const auto& first = *static_cast<const CrosslinkCandidateTuple*>(pair.entry);
  const auto& second = *static_cast<const CrosslinkCandidateTuple*>(pair.peptide);
  m_partner = partnerTermsOf(first, second);
  // matchWholePair takes the missed cleavages from here.
  m_pair.set(first, second);
  return &m_partner;
}

// Starts from the terms common to the search and adds those of the pair. The tuples are kept by
// address, so they must outlive the returned value.
CrosslinkPartner SearchContext::partnerTermsOf(const CrosslinkCandidateTuple& first,
                                               const CrosslinkCandidateTuple& second) const {
  CrosslinkPartner partner = m_inputs.crosslinkPartner;
  partner.atProteinN = first.atProteinN;
  partner.atProteinC = second.atProteinC;
  partner.firstAtProteinC = first.atProteinC;
  partner.partnerAtProteinN = second.atProteinN;
  partner.screen = m_screen;
  partner.first = &first;
  partner.partner = &second;
  return partner;
}

// Splits the partners of one first candidate: pairs whose outcome is known without a search are
// counted here, and the others go to walked in their original order for the normal search.
void SearchContext::countUnscoredPairs(const std::vector<CrosslinkCandidateTuple>& candidates,
                                       std::size_t firstIndex,
                                       std::span<const std::int64_t> partners,
                                       std::vector<std::int64_t>& walked) {
  walked.clear();
  CResultsBase* results = nullptr;
  if (m_owner != nullptr && m_owner->crosslinkPass() && m_screen != nullptr &&
      firstIndex < candidates.size()) {
    m_owner->selectPassResults();
    results = m_owner->currentResults();
  }
  if (results == nullptr) {
    // Without the crosslink pass, a screen, a valid first candidate or results, nothing can be
    // ruled out, so the whole list is walked.
    walked.assign(partners.begin(), partners.end());
    return;
  }
  m_match.results = results;
  m_match.workRecord = results->getWorkRecord();
  m_match.limits.errorTolerantPass = false;
  const CrosslinkCandidateTuple& first = candidates[firstIndex];
  CrosslinkPartner partner = partnerTermsOf(first, first);
  // The match state is lent a local partner during the loop and must get its own pointer back, or
  // it would refer to a dead object after the return.
  const CrosslinkPartner* walkedPartner = m_match.partner;
  m_match.partner = &partner;
  m_pairClasses.startFirst(first, firstIndex, *m_entry, m_match);
  m_firstScorers.startFirst(*m_screen, firstIndex);
  // Each rule set digests a pair whole, so counts it once.
  const std::size_t digests = std::max<std::size_t>(m_ruleSets.size(), 1);
  std::int32_t unscored = 0;
  constexpr std::size_t kSidesAhead = 16;
  for (std::size_t k = 0; k < partners.size(); ++k) {
    // Asks for the side 16 partners ahead while the present one is worked on; the bound stops this
    // near the end of the list.
    if (k + kSidesAhead < partners.size()) {
      m_pairClasses.prefetchSide(static_cast<std::size_t>(partners[k + kSidesAhead]));
    }
    const std::int64_t second = partners[k];
    // The signed value is tested for being negative before the converted index is used, so a
    // negative partner is walked rather than looked up.
    const auto index = static_cast<std::size_t>(second);
    if (second >= 0 && index < candidates.size() &&
        countUnscoredPair(candidates[index], index, partner, digests)) {
      ++unscored;
    } else {
      walked.push_back(second);
    }
  }
  m_match.partner = walkedPartner;
  // Returning here leaves the results without a reset when no pair was counted.
  if (unscored == 0) return;

  // What the pairs' searches would leave: their counts, their progress,
  // and their entries in the score histograms as ones without a match.
  m_results = results;
  results->reset();
  // Only the slots touched are visited. Their counts go back to 0 because countUnscoredPair uses 0
  // to tell that a slot is not listed yet.
  for (const std::int32_t slot : m_pendingSlots) {
    std::int64_t& count = m_pendingCounts[static_cast<std::size_t>(slot)];
    results->addToCount(slot, count);
    count = 0;
  }
  m_pendingSlots.clear();
  // 100 units a pair, so 7 counted pairs advance the progress by 700.
  m_progress += std::int64_t{100} * unscored;
  m_owner->setProgress(m_progress);
  if (auto* list = dynamic_cast<CSeqIterateResults*>(results)) {
    korvex::countEntryWithoutMatch(*list, m_inputs.intensityIterations, unscored);
  }
  // One poll covers the whole batch, since the counted pairs don't reach the search.
  if (m_match.services.poll != nullptr) m_match.services.poll(m_match.services.self);
}

// True means that the pair is settled and its counts are pending; false sends it to the search.
// The refusals come before the first change to the pending counts, so a refused pair leaves
// nothing there to be counted twice.
bool SearchContext::countUnscoredPair(const CrosslinkCandidateTuple& second,
                                      std::size_t secondIndex, CrosslinkPartner& partner,
                                      std::size_t digests) {
  // The screen tells the partner by its place among the candidates.
  partner.partner = &second;
  const std::optional<CrosslinkPairClasses::PairStates> states =
      m_pairClasses.statesWith(second, secondIndex, *m_entry, m_match, m_scratch, partner);
  if (!states) return false;
  m_compared.clear();
  for (std::size_t s = 0; s < states->perSet.size(); ++s) {
    // The mass sets add to the same m_compared, so the tests below see the queries matched under
    // any of them.
    if (!comparePairStatesByMass(m_match, static_cast<std::int32_t>(s), states->perSet[s],
                                 states->residueMass, m_compared)) {
      return false;
    }
  }
  if (scoredBySome(states->keepers, secondIndex)) return false;
  const bool longEnough = states->length >= m_match.limits.minPepLenInSearch;
  // A short pair in the window of a query is recorded unscored.
  if (!longEnough && m_match.limits.recordShortPeptides && !m_compared.empty()) return false;
  // Too short to be scored and with nothing to record: the pair is settled without adding to a
  // query's count.
  if (!longEnough) return true;
  for (const ComparedQuery& compared : m_compared) {
    const std::int32_t slot = m_match.queries[static_cast<std::size_t>(compared.query)].slot;
    // A query with a negative slot has no counter.
    if (slot < 0) continue;
    const auto at = static_cast<std::size_t>(slot);
    if (at >= m_pendingCounts.size()) m_pendingCounts.resize(at + 1, 0);
    if (m_pendingCounts[at] == 0) m_pendingSlots.push_back(slot);
    // With two rule sets, a query compared with 3 states of the pair gets 6, as two digestions
    // would have given.
    m_pendingCounts[at] += static_cast<std::int64_t>(compared.states * digests);
  }
  return true;
}

// False when no query was compared. The tests run from cheap to dear, and the partner's list is
// read only if its word leaves the query possible.
bool SearchContext::scoredBySome(std::uint32_t keepers, std::size_t secondIndex) const {
  return std::any_of(m_compared.begin(), m_compared.end(), [&](const ComparedQuery& compared) {
    const std::int32_t query = compared.query;
    // Most queries keep neither candidate: told by a bit for the first
    // and by the partner's word, without its list.
    return m_firstScorers.scoresEveryPair(query) ||
           (m_screen->mayKeep(keepers, query) && m_screen->keeps(secondIndex, query));
  });
}

// A pair is matched as one candidate from the first to the last residue, with both ends taken as
// sites, instead of being digested.
bool SearchContext::matchWholePair() {
  PeptideSpan span;
  span.start = 0;
  span.end = m_entry->length - 1;
  span.startsAtSite = span.endsAtSite = 1;
  // The halves' counts add up: 1 and 2 missed cleavages make a pair with 3.
  const std::int32_t missed = m_pair.first().missedCleavages + m_pair.partner().missedCleavages;
  bool matched = false;
  const auto sets = static_cast<std::int32_t>(m_match.massSets.size());
  // No early exit, because a match under one mass set does not stand for the others.
  for (std::int32_t set = 0; set < sets; ++set) {
    if (sinkMatch(this, span, missed, set)) matched = true;
  }
  return matched;
}

// The slot that candidates of this entry may go to, or null. The crosslink pass itself,
// nucleic-acid databases and a slot without rules collect nothing.
CrosslinkSlot* SearchContext::collectingSlot() const {
  if (m_owner == nullptr || m_owner->crosslinkPass() || m_nucleicAcid) return nullptr;
  CrosslinkSlot* slot = m_owner->crosslinkSlot();
  if (slot == nullptr || slot->rules == nullptr) return nullptr;
  // Decoy forms are never linked.
  if (m_results == nullptr || m_results == m_owner->results(ResultRole::kDecoy)) return nullptr;
  return slot;
}

// Decides whether this entry's candidates are collected and, if so, opens it in the slot. Needs
// m_results to be set, since collectingSlot compares it with the decoy results.
bool SearchContext::startCrosslinkCollection() {
  CrosslinkSlot* slot = collectingSlot();
  if (slot == nullptr) return false;
  const tessolin::CSeqIterator& it = m_owner->iterator();
  const char* block = it.getTitleBlock();
  const std::size_t width =
      block != nullptr
          ? strnlen(block, static_cast<std::size_t>(std::max(0, it.getTitleBlockLength())))
          : 0;
  m_collectAccession.assign(block != nullptr ? block : "", width);
  const CrosslinkCollectionRules& rules = *slot->rules;
  if (slot->closed ||
      !isCrosslinkProtein(rules.linkedProteins, rules.databaseName, m_collectAccession)) {
    return false;
  }
  CrosslinkEntryFacts facts;
  facts.accession = m_collectAccession;
  facts.entryNumber = m_entry->entryNumber;
  facts.frame = m_entry->frame;
  beginCrosslinkEntry(*slot, facts);
  // The minimum length is set on a copy, which digest uses while m_collecting holds; the shared
  // digestion settings stay as they are.
  m_digestion = m_inputs.digestion;
  m_digestion.crosslinkMinLength = rules.minLength;
  return true;
}

void SearchContext::sinkCollect(void* self, const PeptideSpan& candidate, std::int32_t missed) {
  auto* context = static_cast<SearchContext*>(self);
  // Not tested for null: digest passes this sink only while collecting, and that starts only with
  // a slot.
  CrosslinkSlot* slot = context->m_owner->crosslinkSlot();
  const CSequenceInfo& entry = *context->m_entry;
  CrosslinkEntryFacts facts;
  facts.accession = context->m_collectAccession;
  facts.entryNumber = entry.entryNumber;
  facts.frame = entry.frame;
  facts.geneticCode = entry.geneticCode;
  facts.residues = entry.residues;
  facts.length = entry.length;
  CrosslinkSpan span;
  span.start = candidate.start;
  span.end = candidate.end;
  span.startsAtSite = candidate.startsAtSite != 0;
  span.endsAtSite = candidate.endsAtSite != 0;
  span.missedCleavages = missed;
  span.massMinusOne = entry.residueSum(candidate.start, candidate.end) - 1;
  collectCrosslinkCandidate(*slot, facts, span);
}

// Runs the routine the dispatch chose for one rule pair, and returns whether a candidate matched.
bool SearchContext::digest(const RoutineChoice& choice, const CleaveRulePair* pair,
                           bool errorTolerant) {
  // Comes first because a crosslinked pair is taken whole, whatever routine was chosen.
  if (m_match.partner != nullptr) return matchWholePair();
  // The digester keeps references only for this call; binding it anew per
  // routine costs nothing and keeps the chunk's spans current.
  EntryDigester digester(*m_entry, m_collecting ? m_digestion : m_inputs.digestion,
                         m_inputs.filters,
                         CandidateSink{this, &SearchContext::sinkMatch,
                                       m_collecting ? &SearchContext::sinkCollect : nullptr},
                         &m_progress);
  // The error-tolerant pass places unsuspected modifications on every
  // candidate; the crosslink pass never comes here.
  if (!m_match.limits.errorTolerantPass) digester.limitToReach(m_reach);
  const FrameSource source = frameSource();
  switch (choice.routine) {
    case DigestRoutine::kSpecific:
      // Without a translator the variants are left out and the specific digestion runs on its own.
      if (choice.withVariants && m_translator) {
        entryTranslator().setSequence(*m_entry);
        digester.useNucleotideVariants(m_translator.get(), &source);
      }
      return digester.digestSpecific(pair);
    case DigestRoutine::kSemiSpecific:
      return digester.digestSemiSpecific(pair);
    case DigestRoutine::kSemiSpecificFast:
      return digester.digestSemiSpecificFast(pair);
    case DigestRoutine::kNoEnzymeFast:
      return digester.digestNoEnzymeFast();
    case DigestRoutine::kNucleotideVariants:
      // Nucleotide variants can't be made without a translator, so the entry is digested as
      // without an enzyme.
      if (!m_translator) return digester.digestNoEnzyme();
      entryTranslator().setSequence(*m_entry);
      return digester.digestNucleotideVariants(*m_translator, source, pair, errorTolerant);
    case DigestRoutine::kNoEnzyme:
      break;
  }
  return digester.digestNoEnzyme();
}

void SearchContext::assignProteinToMatches(bool) {
  // The protein mass of this entry; the terminal groups are the scorer's.
  double nTerm = m_inputs.proteinNTermMass;
  double cTerm = m_inputs.proteinCTermMass;
  // The scoring settings' terminal masses replace those of the inputs when there are any.
  if (m_inputs.protein != nullptr) {
    nTerm = m_inputs.protein->proteinNTermMass;
    cTerm = m_inputs.protein->proteinCTermMass;
  }
  const std::int32_t n = m_entry->length;
  // The last index is inclusive, so an empty entry is given 0 instead of a range ending at -1.
  const std::uint32_t sum = n > 0 ? m_entry->residueSum(0, n - 1) : 0;
  m_proteinMass = proteinMassDa(sum, m_entry->wrapCount, nTerm, cTerm);
  if (auto* results = dynamic_cast<CSeqIterateResults*>(m_results)) {
    fillNewOccurrences(*results);
  }
}

// A crosslinked pair is no protein: its occurrences take the mass the
// standard pass recorded for their accession.
double SearchContext::proteinMassFor(const Occurrence& occurrence) const {
  // Outside the crosslink pass, or without an accession to look up, the mass of the current entry
  // applies. It is also the value handed to the lookup as its default.
  if (m_owner == nullptr || !m_owner->crosslinkPass() || occurrence.accession == nullptr) {
    return m_proteinMass;
  }
  const auto* array = static_cast<const CSeqIteratorArray*>(m_owner->crosslinkSource());
  return array != nullptr ? array->proteinMassOf(occurrence.accession, m_proteinMass)
                          : m_proteinMass;
}

// The occurrences this entry added are the trailing ones still without a
// candidate count: they get the query's count in this entry and the
// protein's mass.
void SearchContext::fillNewOccurrences(CSeqIterateResults& results) const {
  const CProteinWorkRecord* record = results.getWorkRecord();
  for (const std::int32_t q : results.changedQueries()) {
    // A query beyond the work record's list gets 0, which still marks its occurrences as filled.
    const std::int32_t count =
        record != nullptr && static_cast<std::size_t>(q) < record->queries.size()
            ? record->queries[static_cast<std::size_t>(q)].matchFlags
            : 0;
    for (CPeptideMatch* match : results.ranks(q)) {
      if (match == nullptr) continue;
      const std::span<Occurrence> occurrences = match->occurrences();
      // Walks back from the newest and stops at the first one with a count. Counts of 3, 2, -1, -1
      // have the last two filled; a second call then finds nothing to do.
      for (auto it = occurrences.rbegin(); it != occurrences.rend() && it->candidateCount == -1;
           ++it) {
        it->candidateCount = count;
        it->proteinMass = proteinMassFor(*it);
      }
    }
  }
}

// The entry is noted as matched before the test for a scorer, so that searches without protein
// scoring record it as well.
void SearchContext::scoreProtein() {
  auto* results = dynamic_cast<CSeqIterateResults*>(m_results);
  if (results != nullptr) {
    results->noteMatchedEntry(entryKey(m_databaseNumber, m_entry->frame, m_entry->entryNumber));
  }
  if (!m_proteinScorer || m_inputs.pmfQueries == nullptr || results == nullptr) return;
  ProteinEntry e;
  e.length = m_entry->length;
  e.entryNumber = m_entry->entryNumber;
  e.frame = m_entry->frame;
  e.geneticCode = m_entry->geneticCode;
  e.residueSum = e.length > 0 ? m_entry->residueSum(0, e.length - 1) : 0;
  e.wraps = m_entry->wrapCount;
  // Fetched before scoring for the comparison in nameKeptRecord.
  CProteinWorkRecord* record = results->getWorkRecord();
  // The feed is passed rather than the bins, so that they are filled when a first window is asked
  // for. It is null when the search has no rules.
  m_proteinScorer->scoreEntryProtein(e, *m_inputs.pmfQueries, *results, m_binsFeed.get());
  nameKeptRecord(record, *results);
}

void SearchContext::nameKeptRecord(CProteinWorkRecord* record, CSeqIterateResults& results) const {
  // A record the hit list kept hands back another spare; only then is the
  // accession worth a copy. The block's first accession names the entry.
  if (record != nullptr && results.getWorkRecord() != record && m_owner != nullptr &&
      m_owner->iterator().getTitleBlock() != nullptr) {
    const tessolin::CSeqIterator& it = m_owner->iterator();
    const std::string_view block(it.getTitleBlock(),
                                 static_cast<std::size_t>(std::max(0, it.getTitleBlockLength())));
    // Without a zero in the block, find returns npos and substr takes the whole block.
    record->accession.assign(block.substr(0, block.find('\0')));
  }
}

// Enters one unmatched entry in the score histograms; results of another kind are left alone.
void SearchContext::countEntryWithoutMatch() {
  if (auto* results = dynamic_cast<CSeqIterateResults*>(m_results)) {
    korvex::countEntryWithoutMatch(*results, m_inputs.intensityIterations);
  }
}

}  // namespace korvex
