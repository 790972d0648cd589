// CSeqIterateResults: what one search context finds while it digests the
// entries of one database for one chunk of queries. Per query: the ten best
// peptide matches with every protein they occur in, the number of candidate
// peptides tested, the 50 best distinct scores (which later set the
// significance thresholds) and a changed flag; for a peptide mass
// fingerprint search the best protein records and ten score histograms.
// The master lists derive from it and merge the per-thread objects after the
// search threads are joined.
//
// Rank records are made when a query's ranks first need them and then
// recycled: a full list refills the record of the rank that falls off, so a
// warm list does not allocate per candidate (only an occurrence pool or a
// crosslink description may grow). Scores are
// compared by their integer forms (scoreKey).
//
// Lifecycle: init() at the start of every chunk (it clears what the previous
// chunk left), reset() before each entry, the slot operations during the
// entry, clear(false) or clear(true) when the owner is done. Storage that
// clear(false) sets aside is kept until the next init, clear(true) or the
// destructor, so lists that merged this one may still point at its records.
//
// A list that is initialised again keeps its rank records when they are
// made for the new chunk's peptides (as long, the same strings), and only
// empties them. With deferRankRecords, init only records what it is
// asked and buildPendingRanks does the work (the hit list, the per-query
// arrays, the rank positions), so that the owner can prepare the lists of
// several threads at once, each on a thread of its own; until then the
// list shows no queries.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "nph_korvex/results/best_score_blocks.h"
#include "nph_korvex/results/peptide_match.h"
#include "nph_korvex/results/query_hit_list.h"
#include "nph_korvex/results/results_base.h"
#include "nph_korvex/results/score_histograms.h"

namespace korvex {

class CSeqIterateResults : public CResultsBase {
 public:
  static constexpr int kRanks = 10;
  static constexpr int kBestScores = static_cast<int>(BestScoreBlocks::kScoresPerQuery);
  static constexpr int kHistogramBins = ScoreHistograms::kBins;

  // With scoresWrittenInShares, several threads record scores at once,
  // each for queries of its own.
  CSeqIterateResults(const ResultsContext& context, bool hasPeptideRanks,
                     bool scoresWrittenInShares = false);
  ~CSeqIterateResults() override;

  void init(bool keepProteinHits, bool codonFlag, bool recordFlag, bool scoreOnly,
            bool terminalFlag);
  // For the following inits: leave the work to buildPendingRanks.
  void deferRankRecords(bool defer) { m_deferRecords = defer; }
  bool ranksPending() const { return m_ranksPending; }
  // Does what the last init left pending. Touches this list only (and
  // reads the results context), so the lists of different owners may be
  // prepared at the same time.
  void buildPendingRanks();
  void clear(bool free);
  // Counts the work record's iteration scores, times times.
  void accumulateScoreHistograms(int iterations, std::int32_t times = 1);

  CProteinWorkRecord* getWorkRecord() override;
  void reset() override;
  void incrementCount(int query) override;
  void addToCount(int query, std::int64_t count) override;
  std::int64_t getCount(int query) const override;
  bool scoreReachesTop(int query, double score) const override;
  void addPeptideMatch(const PeptideMatchOffer& offer) override;
  void recordScore(int query, double score) override;

  // For the master lists, the writer and the cluster exchange.
  int queryCount() const { return m_queryCount; }
  int rankSlotCount() const { return m_rankSlotCount; }
  int rankCount(int query) const { return m_rankCount[static_cast<std::size_t>(query)]; }
  void setRankCount(int query, int count) { m_rankCount[static_cast<std::size_t>(query)] = count; }
  // The ten rank positions of a query; records may be null in a list
  // without peptide ranks of its own until its owner fills them, and in a
  // list with ranks until a match needs them (past rankCount).
  std::span<CPeptideMatch*, kRanks> ranks(int query) {
    return std::span<CPeptideMatch*, kRanks>(
        m_ranks.data() + static_cast<std::size_t>(query) * kRanks, kRanks);
  }
  std::span<const double> bestScores(int query) const {
    return m_bestScores.of(static_cast<std::size_t>(query));
  }
  // The unpacking of a node's lists fills these.
  std::span<double> bestScoresForWriting(int query) {
    return m_bestScores.forWriting(static_cast<std::size_t>(query));
  }
  void setCount(int query, std::int64_t count) {
    m_candidateCounts[static_cast<std::size_t>(query)] = count;
  }
  bool changed(int query) const { return m_changed[static_cast<std::size_t>(query)] != 0; }
  // The queries changed since the last reset, in the order they changed.
  std::span<const std::int32_t> changedQueries() const { return m_changedQueries; }
  std::span<const std::int32_t> histogram(int iteration) const {
    return m_histograms.row(iteration);
  }
  // The entries of the chunk that matched a query (ScoreHistograms).
  void noteMatchedEntry(std::uint64_t entry) { m_histograms.noteMatchedEntry(entry); }
  std::span<const std::uint64_t> matchedEntries() const { return m_histograms.matchedEntries(); }
  CQueryHitList* hitList() { return m_hitList.get(); }
  const CQueryHitList* hitList() const { return m_hitList.get(); }
  CPeptideMatch* scratchMatch() { return m_scratchMatch.get(); }
  // The record at a rank position, made when the position has none yet;
  // null in a list without peptide ranks of its own.
  CPeptideMatch* rankRecord(int query, int rank);
  void setNodeCandidateCounts(std::vector<std::int64_t> counts);
  const std::vector<std::int64_t>* nodeCandidateCounts() const {
    return m_nodeCandidateCounts.get();
  }

 private:
  void buildRanks(bool codonFlag, bool recordFlag, bool scoreOnly, bool terminalFlag);
  CPeptideMatch* makeRankRecord(int query);
  void reuseRankRecords();
  void addOccurrenceFrom(CPeptideMatch& match, const PeptideMatchOffer& offer,
                         const CrosslinkDescription* crosslink) const;
  static void keepCrosslink(CPeptideMatch& match, const PeptideMatchOffer& offer);
  void markChanged(int query);

  const ResultsContext& m_context;
  std::vector<CPeptideMatch*> m_ranks;  // kRanks per query slot
  // kRanks per query slot, made on first use.
  std::vector<std::unique_ptr<CPeptideMatch>> m_rankRecords;
  std::vector<std::int32_t> m_rankCount;
  BestScoreBlocks m_bestScores;  // kBestScores per query, descending
  std::vector<std::uint8_t> m_changed;
  std::vector<std::int32_t> m_changedQueries;  // reserved for every query
  ScoreHistograms m_histograms;
  std::unique_ptr<CQueryHitList> m_hitList;
  std::vector<std::int64_t> m_candidateCounts;
  std::unique_ptr<CPeptideMatch> m_scratchMatch;
  bool m_hasPeptideRanks = false;
  bool m_scoresWrittenInShares = false;
  int m_queryCount = 0;
  int m_rankSlotCount = 0;
  int m_rankLength = 0;  // peptide length the rank records were made for
  bool m_ranksBuilt = false;
  // How the rank records are made: kept from init for buildPendingRanks,
  // and compared before records are reused.
  ModStringOptions m_rankOptions;
  bool m_rankScoreOnly = false;
  bool m_rankTags = false;
  bool m_deferRecords = false;
  bool m_ranksPending = false;
  struct InitFlags {
    bool keepProteinHits = false;
    bool codonFlag = false;
    bool recordFlag = false;
    bool scoreOnly = false;
    bool terminalFlag = false;
  };
  InitFlags m_pendingInit;
  std::unique_ptr<std::vector<std::int64_t>> m_nodeCandidateCounts;
};

}  // namespace korvex
