#include "nph_korvex/results/seq_iterate_results.h"

#include <algorithm>

#include "nph_korvex/params/pass_plan.h"
#include "nph_korvex/results/score_key.h"

namespace korvex {

namespace {

// Rank records are made for peptide lengths in steps of this many residues.
constexpr int kRecordLengthStep = 32;

// Flanking residue of the peptide, "-" past either end of the entry.
char residueAt(std::string_view residues, std::int64_t i) {
  if (i < 0 || i >= static_cast<std::int64_t>(residues.size())) return '-';
  return residues[static_cast<std::size_t>(i)];
}

std::string_view peptideOf(std::string_view residues, const MatchPosition& p) {
  if (p.start < 0 || p.end < p.start) return {};
  const auto start = static_cast<std::size_t>(p.start);
  if (start >= residues.size()) return {};
  return residues.substr(start, static_cast<std::size_t>(p.end - p.start) + 1);
}

}  // namespace

CSeqIterateResults::CSeqIterateResults(const ResultsContext& context, bool hasPeptideRanks,
                                       bool scoresWrittenInShares)
    : m_context(context),
      m_hasPeptideRanks(hasPeptideRanks),
      m_scoresWrittenInShares(scoresWrittenInShares) {}

CSeqIterateResults::~CSeqIterateResults() = default;

void CSeqIterateResults::init(bool keepProteinHits, bool codonFlag, bool recordFlag, bool scoreOnly,
                              bool terminalFlag) {
  m_pendingInit = {keepProteinHits, codonFlag, recordFlag, scoreOnly, terminalFlag};
  m_ranksPending = true;
  // Until the pending step, the list shows no queries.
  m_queryCount = 0;
  if (!m_deferRecords) buildPendingRanks();
}

void CSeqIterateResults::buildPendingRanks() {
  if (!m_ranksPending) return;
  const InitFlags f = m_pendingInit;
  clear(true);
  m_hitList = std::make_unique<CQueryHitList>(m_context);
  WorkRecordShape shape;
  shape.options.withNucleotides = f.codonFlag;
  shape.options.nucleicAcid = f.recordFlag;
  shape.options.neutralLossStrings = m_context.keepsNeutralLossStrings();
  shape.options.alternativeStrings = m_context.keepsAlternativeStrings();
  shape.options.localStrings = m_context.keepsLocalStrings();
  shape.options.terminalPairs = f.terminalFlag;
  shape.tagQueries = m_context.hasTagQueries();
  m_hitList->init(f.keepProteinHits, shape);

  m_queryCount = std::max(m_context.queryCount(), 0);
  const auto nq = static_cast<std::size_t>(m_queryCount);
  m_candidateCounts.assign(nq, 0);
  m_bestScores.reset(nq, m_scoresWrittenInShares);
  m_changed.assign(nq, 0);
  m_changedQueries.clear();
  m_changedQueries.reserve(nq);
  m_histograms.clear();
  buildRanks(f.codonFlag, f.recordFlag, f.scoreOnly, f.terminalFlag);
  // Only once built: a build that ran out of memory is tried again whole.
  m_ranksPending = false;
}

namespace {

bool sameOptions(const ModStringOptions& a, const ModStringOptions& b) {
  return a.withNucleotides == b.withNucleotides && a.nucleicAcid == b.nucleicAcid &&
         a.neutralLossStrings == b.neutralLossStrings &&
         a.alternativeStrings == b.alternativeStrings && a.localStrings == b.localStrings &&
         a.terminalPairs == b.terminalPairs;
}

}  // namespace

void CSeqIterateResults::buildRanks(bool codonFlag, bool recordFlag, bool scoreOnly,
                                    bool terminalFlag) {
  const int length = std::clamp(m_context.longestPeptide(), 0, kMaxPeptideText) +
                     (m_context.clusterMode() == 1 ? 1 : 0);
  ModStringOptions options;
  options.withNucleotides = (codonFlag || m_context.nucleicAcidSearch()) && !scoreOnly;
  options.nucleicAcid = recordFlag;
  if (!scoreOnly) {
    options.neutralLossStrings = m_context.keepsNeutralLossStrings();
    options.alternativeStrings = m_context.keepsAlternativeStrings();
    options.localStrings = m_context.keepsLocalStrings();
  }
  options.terminalPairs = terminalFlag;
  const bool tags = m_context.hasTagQueries() && !scoreOnly;

  m_scratchMatch = std::make_unique<CPeptideMatch>(m_context, length, options, scoreOnly);
  if (tags) m_scratchMatch->tagMatch() = m_context.makeTagMatch();

  // Records made for shorter peptides or other strings than this chunk
  // needs are dropped even when the query state says nothing changed;
  // records of more slots than this chunk has are kept for a later, larger
  // chunk.
  const int slots = std::max(m_context.querySlotCount(), 0);
  const std::size_t positions = static_cast<std::size_t>(slots) * kRanks;
  const bool reuse = !m_context.queriesChanged() && m_ranksBuilt && length <= m_rankLength &&
                     sameOptions(options, m_rankOptions) && scoreOnly == m_rankScoreOnly;
  m_rankCount.assign(static_cast<std::size_t>(slots), 0);
  m_rankSlotCount = slots;
  m_rankTags = tags;
  m_ranksBuilt = true;
  if (m_hasPeptideRanks && reuse) {
    reuseRankRecords();
    return;
  }
  m_ranks.assign(positions, nullptr);
  if (!m_hasPeptideRanks) return;
  m_rankRecords.clear();
  m_rankRecords.resize(positions);
  // Room for at least a step's more residues than this chunk needs, so that
  // the chunks after it (their queries often heavier) keep the records.
  const int roomy = (length + 2 * kRecordLengthStep - 1) / kRecordLengthStep * kRecordLengthStep;
  m_rankLength = std::max(length, std::min(roomy, kMaxPeptideText));
  m_rankOptions = options;
  m_rankScoreOnly = scoreOnly;
}

// Most queries of a chunk never keep a match (or keep fewer than ten), so a
// query's records are made when its ranks first need them: the records of
// query q are m_rankRecords[q * kRanks ...], each at most once in its rank
// positions.
CPeptideMatch* CSeqIterateResults::makeRankRecord(int query) {
  const auto first = static_cast<std::size_t>(query) * kRanks;
  if (first + kRanks > m_rankRecords.size()) return nullptr;
  for (std::size_t i = first; i < first + kRanks; ++i) {
    std::unique_ptr<CPeptideMatch>& owned = m_rankRecords[i];
    if (owned) continue;
    owned =
        std::make_unique<CPeptideMatch>(m_context, m_rankLength, m_rankOptions, m_rankScoreOnly);
    if (m_rankTags && query < m_queryCount) owned->tagMatch() = m_context.makeTagMatch();
    return owned.get();
  }
  return nullptr;
}

CPeptideMatch* CSeqIterateResults::rankRecord(int query, int rank) {
  CPeptideMatch*& slot =
      m_ranks[static_cast<std::size_t>(query) * kRanks + static_cast<std::size_t>(rank)];
  if (slot == nullptr) slot = makeRankRecord(query);
  return slot;
}

// Kept records are emptied back to what a new record holds, so that
// nothing of an earlier chunk's queries (a tag match, a crosslink partner)
// stays with them. A query's records stay its own (in the order its ranks
// left them): records never move from one query to another, so the
// records of query q are m_rankRecords[q * kRanks ...] in some order.
void CSeqIterateResults::reuseRankRecords() {
  const std::size_t positions = static_cast<std::size_t>(m_rankSlotCount) * kRanks;
  const std::size_t kept = std::min(m_ranks.size(), positions);
  if (m_rankRecords.size() < positions) m_rankRecords.resize(positions);
  m_ranks.resize(positions);
  for (std::size_t i = kept; i < positions; ++i) m_ranks[i] = m_rankRecords[i].get();
  for (std::size_t i = 0; i < positions; ++i) {
    if (m_ranks[i] == nullptr) continue;
    CPeptideMatch& record = *m_ranks[i];
    record.resetForReuse();
    record.crosslink().reset();
    const auto q = static_cast<int>(i / kRanks);
    if (m_rankTags && q < m_queryCount) {
      record.tagMatch() = m_context.makeTagMatch();
    } else {
      record.tagMatch().reset();
    }
  }
}

void CSeqIterateResults::clear(bool free) {
  if (free) {
    m_hitList.reset();
    m_bestScores.release();
    std::vector<std::uint8_t>().swap(m_changed);
    std::vector<std::int32_t>().swap(m_changedQueries);
  } else {
    // Set aside, not released: lists that merged this one may still point
    // at the hit list's records.
    if (m_hitList) m_hitList->free(false);
    m_bestScores.reset(0, false);
    m_changed.clear();
    m_changedQueries.clear();
  }
  m_candidateCounts.clear();
  m_queryCount = 0;
}

void CSeqIterateResults::accumulateScoreHistograms(int iterations, std::int32_t times) {
  const CProteinWorkRecord* record = getWorkRecord();
  if (record == nullptr) return;
  const int n = std::min(iterations, kMaxIntensityIterations);
  for (int i = 0; i < n; ++i) {
    const double diff = record->iterationScore[static_cast<std::size_t>(i)] - record->histogramBase;
    // Truncated first, then masked: a negative difference lands in the
    // upper bins.
    const auto bin = static_cast<std::uint32_t>(truncateToInt32(diff)) & (kHistogramBins - 1);
    m_histograms.count(i, bin, times);
  }
}

CProteinWorkRecord* CSeqIterateResults::getWorkRecord() {
  return m_hitList ? m_hitList->spare() : nullptr;
}

void CSeqIterateResults::reset() {
  if (CProteinWorkRecord* record = getWorkRecord()) record->reset();
  for (const std::int32_t q : m_changedQueries) m_changed[static_cast<std::size_t>(q)] = 0;
  m_changedQueries.clear();
}

void CSeqIterateResults::markChanged(int query) {
  std::uint8_t& flag = m_changed[static_cast<std::size_t>(query)];
  if (flag != 0) return;
  flag = 1;
  m_changedQueries.push_back(query);
}

void CSeqIterateResults::incrementCount(int query) {
  ++m_candidateCounts[static_cast<std::size_t>(query)];
}

void CSeqIterateResults::addToCount(int query, std::int64_t count) {
  m_candidateCounts[static_cast<std::size_t>(query)] += count;
}

std::int64_t CSeqIterateResults::getCount(int query) const {
  return m_candidateCounts[static_cast<std::size_t>(query)];
}

bool CSeqIterateResults::scoreReachesTop(int query, double score) const {
  const std::int32_t a = scoreKey(score);
  if (a <= 0) return false;
  const CPeptideMatch* tenth = m_ranks[static_cast<std::size_t>(query) * kRanks + (kRanks - 1)];
  const std::int32_t b = tenth != nullptr ? scoreKey(tenth->score) : 0;
  return a >= b;
}

void CSeqIterateResults::recordScore(int query, double score) {
  const std::int32_t a = scoreKey(score);
  if (a <= 0) return;
  const std::span<const double> kept = bestScores(query);
  int p = kBestScores - 1;
  while (p >= 0 && scoreKey(kept[static_cast<std::size_t>(p)]) < a) --p;
  if (p == kBestScores - 1) return;  // full of scores at least as good
  if (p >= 0 && scoreKey(kept[static_cast<std::size_t>(p)]) == a) return;  // no duplicates
  double* scores = bestScoresForWriting(query).data();
  const int at = p + 1;
  std::copy_backward(scores + at, scores + kBestScores - 1, scores + kBestScores);
  scores[at] = score;
}

void CSeqIterateResults::addOccurrenceFrom(CPeptideMatch& match, const PeptideMatchOffer& offer,
                                           const CrosslinkDescription* crosslink) const {
  const EntryDescription& entry = *offer.entry;
  const std::string_view residues = entry.residues();
  match.addOccurrence(m_context.currentDatabase(), entry.entryNumber(), entry.frame(),
                      entry.geneticCode(), offer.position, -1, entry.accession(),
                      entry.accessionWidth(), residueAt(residues, offer.position.start - 1),
                      residueAt(residues, static_cast<std::int64_t>(offer.position.end) + 1),
                      crosslink);
}

void CSeqIterateResults::keepCrosslink(CPeptideMatch& match, const PeptideMatchOffer& offer) {
  std::unique_ptr<CrosslinkDescription>& d = match.crosslink();
  if (offer.crosslink == nullptr) {
    d.reset();
    return;
  }
  if (!d) d = std::make_unique<CrosslinkDescription>();
  d->lists[0] = offer.crosslink->list(0);
  d->lists[1] = offer.crosslink->list(1);
  d->partnerPeptide = offer.crosslink->partnerPeptide();
  d->sites.assign(offer.crosslinkSites.begin(), offer.crosslinkSites.end());
}

void CSeqIterateResults::addPeptideMatch(const PeptideMatchOffer& offer) {
  const int q = offer.query;
  const std::string_view residues = offer.entry->residues();
  const std::string_view partner =
      offer.crosslink != nullptr ? offer.crosslink->partnerPeptide() : std::string_view();

  // The crosslink lists that the occurrences of this candidate come from.
  CrosslinkDescription lists;
  const CrosslinkDescription* crosslinkLists = nullptr;
  if (offer.crosslink != nullptr) {
    lists.lists[0] = offer.crosslink->list(0);
    lists.lists[1] = offer.crosslink->list(1);
    crosslinkLists = &lists;
  }

  MatchCandidate candidate;
  candidate.peptide = peptideOf(residues, offer.position);
  candidate.substitutions = &offer.entry->substitutions();
  candidate.modded = offer.modded;
  candidate.modGroup = offer.work->modGroup();
  candidate.score = offer.score;
  candidate.tieValue = offer.tieValue;
  candidate.partnerPeptide = offer.crosslink != nullptr ? &partner : nullptr;
  CompareFlags flags;
  flags.errorTolerantTag = offer.errorTolerantTag;
  flags.fullModifications = m_context.fullModificationComparison();
  flags.errorTolerantPass = m_context.passNumber() >= kErrorTolerantPass;
  flags.groupIsIdentity = m_context.groupIsMatchIdentity();

  CPeptideMatch** slot = m_ranks.data() + static_cast<std::size_t>(q) * kRanks;
  std::int32_t& count = m_rankCount[static_cast<std::size_t>(q)];
  int pos = kRanks;
  int j = 0;
  while (j < count) {
    switch (slot[j]->compareCandidate(candidate, flags)) {
      case kDropCandidate:
        return;
      case kSameMatch:
        addOccurrenceFrom(*slot[j], offer, crosslinkLists);
        markChanged(q);
        return;
      case kRanksAbove:
        pos = std::min(pos, j);
        ++j;
        break;
      case kReplaceStored: {
        CPeptideMatch* removed = slot[j];
        std::copy(slot + j + 1, slot + kRanks, slot + j);
        slot[kRanks - 1] = removed;
        removed->empty();
        --count;
        pos = std::min(pos, j);
        break;  // compare the record that moved up into j
      }
      default:
        ++j;
        break;
    }
  }

  const int n = std::min(count, pos);
  if (n >= kRanks) return;
  CPeptideMatch* record = rankRecord(q, kRanks - 1);
  if (record == nullptr) return;  // a list without peptide ranks of its own
  count = std::min(count + 1, kRanks);
  std::copy_backward(slot + n, slot + kRanks - 1, slot + kRanks);
  slot[n] = record;

  record->setPeptide(candidate.peptide);
  record->modGroup = candidate.modGroup;
  record->empty();
  record->missedCleavages = offer.missedCleavages;
  record->peptideMass = offer.peptideMass;
  record->tieValue = offer.tieValue;
  const IonSummaryValues ions = offer.ions != nullptr ? offer.ions->values() : IonSummaryValues{};
  record->ionsMatched = ions.ionsMatched;
  std::copy(std::begin(ions.peaksUsed), std::end(ions.peaksUsed), std::begin(record->peaksUsed));
  record->modded().copyFrom(*offer.modded);
  if ((offer.tagQuery || offer.errorTolerantTag) && offer.work->tagMatch() != nullptr) {
    if (!record->tagMatch()) record->tagMatch() = m_context.makeTagMatch();
    record->tagMatch()->copyFrom(*offer.work->tagMatch());
  }
  record->substitutions = offer.entry->substitutions();
  record->score = offer.score;
  record->seriesA = ions.seriesA;
  record->seriesB = ions.seriesB;
  record->permutationCycle = offer.permutationCycle;

  addOccurrenceFrom(*record, offer, crosslinkLists);
  record->filterMatchedIons(offer.work->annotations(), m_context.instrument(offer.instrument));
  keepCrosslink(*record, offer);
  markChanged(q);
}

void CSeqIterateResults::setNodeCandidateCounts(std::vector<std::int64_t> counts) {
  m_nodeCandidateCounts = std::make_unique<std::vector<std::int64_t>>(std::move(counts));
}

}  // namespace korvex
