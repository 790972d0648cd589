// CMasterResults: the ranked lists of one chunk after its search threads
// have been joined, one per role (target, decoy, library, crosslink). It
// merges the lists of every search context, decides per query the score
// above which a match is significant (from the spread of the query's best
// scores, optionally sharpened by scoring shuffled copies of its best
// peptide), picks the best fingerprint intensity iteration, and hands the
// significant matches of the standard pass to the false-discovery-rate data
// or to the error-tolerant protein sets.
//
// The master list borrows the contexts' rank records instead of copying
// them; the contexts must stay alive until the list is destroyed. Only
// occurrences are copied, when two threads found the same peptide.
//
// Every operation runs on the main thread after the search threads of the
// chunk have been joined, so nothing is locked.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nph_korvex/results/seq_iterate_results.h"

namespace korvex {

struct FdrQueryData;

// The chunk's queries as the master lists read them: spectrum groups of
// precursor entries, each entry standing for one or more queries (one per
// precursor charge tried).
class MasterQueryState {
 public:
  virtual ~MasterQueryState() = default;
  virtual int groupCount() const = 0;
  virtual int groupEntryCount(int group) const = 0;
  // The query made first from the entry.
  virtual int entryFirstQuery(int group, int entry) const = 0;
  virtual int queryGroup(int query) const = 0;
  virtual int queryEntry(int query) const = 0;  // within its group
  virtual int queryPeakCount(int query) const = 0;
  virtual std::uint32_t queryFlags(int query) const = 0;
  // Query units of the earlier chunks (precursor entries with automatic
  // charge selection, queries otherwise).
  virtual int earlierUnits(bool byPrecursorEntry) const = 0;
};

// One search context's lists as the merge reads them.
struct ContextLists {
  CSeqIterateResults* list = nullptr;  // its current list; null: nothing
  bool errorTolerantPass = false;
  // The list may hold the very records another list of the grid holds
  // (cluster nodes that each search a whole spectral library): a record
  // repeating a merged match is dropped.
  bool repeatsOtherLists = false;
};
// [thread][modification group].
using ContextGrid = std::vector<std::vector<ContextLists>>;

// Calls range(first, last) for shares of the queries 0 .. queries - 1 that
// together cover each query once, side by side where it can; the calls
// touch no query outside their share. Returns when every call has; the
// first exception of a call is thrown on the caller's thread.
using QueryShares =
    std::function<void(int queries, const std::function<void(int first, int last)>& range)>;

// What a thread's first context read of a database.
struct ThreadDatabaseCounts {
  std::int32_t entriesRead = 0;
  std::int32_t entriesAfterTaxonomy = 0;
  std::int64_t residuesSearched = 0;
  bool taxonomyApplied = false;
};

// Shuffled copies of a peptide, one after another: the peptide with its
// replacement residues written, its residues between the kept ends
// permuted by Fisher-Yates from the left with a 32-bit Mersenne Twister
// seeded by seed, j = floor(u * (i + 1)) with u the twister's output / 2^32
// (so j never reaches i + 1). Each shuffle starts again from the peptide;
// the twister runs on. Makes no allocation after construction.
class PeptideShuffler {
 public:
  PeptideShuffler(std::string_view peptide, const Substitutions& replaced, bool keepFirst,
                  bool keepLast, std::uint32_t seed);
  // The next shuffle; valid until the next call.
  std::string_view next();

 private:
  std::string m_base;
  std::string m_current;
  std::mt19937 m_twister;
  int m_first = 0;
  int m_shuffled = 0;
};

// What the permutations ask of the scorer for one query: count shuffles of
// the rank-1 record's peptide, as a PeptideShuffler with these ends and
// seed makes them.
struct ShuffleRequest {
  int query = 0;
  const CPeptideMatch* rankOne = nullptr;
  bool keepFirst = false;
  bool keepLast = false;
  std::uint32_t seed = 0;
  int count = 0;
};

// Scores shuffled copies of a query's best peptide against that query
// alone; one best-score list (descending, at most 50) per modification
// group. Built by the scoring side of the search.
class ShuffledPeptideScorer {
 public:
  virtual ~ShuffledPeptideScorer() = default;
  virtual std::vector<std::vector<double>> scoreShuffles(const ShuffleRequest& request) = 0;
};

// A mixture the search kept: its score, the two query counts of its pack
// (queries considered, queries matched) and its proteins as indexes into
// the sorted protein hit list, in the order they joined it.
struct KeptMixture {
  double score = 0.0;
  int queryCount = 0;
  int matchedCount = 0;
  std::vector<int> hits;
};

// The fingerprint mixture search as chooseBestIteration drives it, and as
// the results writer reads its outcome.
class MixtureSearch {
 public:
  virtual ~MixtureSearch() = default;
  virtual void clear() = 0;
  virtual void addHits(std::span<CProteinWorkRecord* const> hits, int iteration) = 0;
  // Runs for the iteration; false: later iterations need not be tried.
  virtual bool run(int iteration, std::int64_t population) = 0;
  virtual double bestMixtureScore() const = 0;
  // The mixtures of the last run, best first.
  virtual std::vector<KeptMixture> keptMixtures() const { return {}; }
  // The hits of kept mixtures beyond the hits a summary reports, ascending:
  // the summary writes them after its own.
  virtual std::vector<int> extraHits() const { return {}; }
};

struct MasterSettings {
  int modGroupCount = 1;
  bool storeModPermutations = true;
  bool autoSelectCharge = true;
  // -1: no permutations (see parseHomologyPermutations).
  int homologyPermutations = -1;
  int minPeaksForHomology = 6;
  int accessionWidth = 1;
  bool automaticErrorTolerant = false;
  bool decoySearch = false;
  bool reportsProteinHits = false;  // fingerprint protein hits
  bool intensityIteration = false;
  bool mixtureMode = false;
  // Adds an entry to the error-tolerant protein set of a database.
  std::function<void(int database, int entry)> addErrorTolerantProtein;
  // Makes the mixture search (null: none).
  std::function<std::unique_ptr<MixtureSearch>()> makeMixtureSearch;
};

// The Options value of HomologyPermutations: -1 when empty, not a number,
// or outside -1..10000.
int parseHomologyPermutations(const std::string& text);

// The threshold estimate from the spread of a descending score list over
// its first n scores.
double estimateScoreThreshold(std::span<const double> scores, int n);

// The identity threshold of a query that was compared with `candidates`
// peptides: 10 log10 of the count (at least 20), never below 13.
double identityThreshold(std::int64_t candidates);

// The first count shuffles of a PeptideShuffler, kept.
std::vector<std::string> shufflePeptide(std::string_view peptide, const Substitutions& replaced,
                                        bool keepFirst, bool keepLast, std::uint32_t seed,
                                        int count);

// Merges other into list (both descending): equal integer forms keep list's
// value, the result is cut or padded with 0.0 to 50.
void mergeBestScores(std::vector<double>& list, std::span<const double> other);

// The false-discovery-rate expectation of a top score s under threshold t.
double fdrExpectation(double threshold, double score);

// The score threshold a query's matches are judged against: its homology
// threshold (never below 13) where it can be trusted (estimated from more
// than 100 candidates, below the identity threshold, not a tag query), else
// its identity threshold.
double queryScoreThreshold(std::int64_t candidates, double homologyThreshold, bool tagQuery);

// The protein score of a fingerprint that a random protein among entries
// reaches with expectation 0.05: 10 log10(20 entries).
double fingerprintSignificanceThreshold(std::int64_t entries);

// The lowest score of a query's best match that takes part in the
// false-discovery-rate threshold search.
inline constexpr double kFdrMinimumScore = 13.0;
// Whether a query's best match of score takes part in that search.
inline bool takesPartInFdrCut(double score) { return score != 0.0 && score >= kFdrMinimumScore; }

// The expectation that a query's best match of score brings to the
// threshold search under the query's score threshold; none for a match that
// takes no part. The search's own threshold and every later count of a
// results file at a rate go through it, so that they cut at one value.
std::optional<double> fdrCandidateExpectation(double scoreThreshold, double score);

class CMasterResults : public CSeqIterateResults {
 public:
  CMasterResults(const ResultsContext& context, const MasterQueryState& queries,
                 MasterSettings settings);
  ~CMasterResults() override;

  void clearChunkState();
  void collectThreadCounts(int database, std::span<const ThreadDatabaseCounts> threads);
  void addDatabaseCounts(int database, std::int32_t sequences, std::int64_t residues,
                         std::int32_t sequencesAfterTaxonomy);
  std::int64_t getSequencesAfterTaxonomy(int database) const;
  // Hit lists and histograms of each thread's first context (workers).
  void addThreadHistograms(const ContextGrid& contexts);
  // The entries the merged threads matched a query in (ScoreHistograms).
  std::span<const std::uint64_t> matchedEntries() const { return m_histograms.matchedEntries(); }
  // Entries that matched only in earlier chunks of the search leave bin 0
  // of the distributions, which then are the whole search's.
  void countMatchedInEarlierChunks(std::int32_t entries) { m_histograms.removeFromBinZero(entries); }
  void mergeNodeResults(CQueryHitList& hits,
                        std::span<const std::span<const std::int32_t>> histograms);
  void chooseBestIteration(bool errorTolerantPass);
  // group -1: every modification group. Each query's merge reads and
  // writes that query's records and lists alone: shares, when given, merge
  // the queries side by side; without them they merge in turn.
  void mergeThreadMatches(const ContextGrid& contexts, int group, const QueryShares& shares = {});
  void computeQueryThresholds(bool noPermutations, ShuffledPeptideScorer* scorer);
  void collectSignificantMatches(bool errorTolerantPass, bool decoy, FdrQueryData* data);
  int getQueryUnitCount() const;

  // The merged candidate count; the master list keeps its own counts.
  std::int64_t getCount(int query) const override;
  void setCount(int query, std::int64_t count);
  // The merged histograms (the master list keeps its own).
  std::span<const std::int32_t> histogram(int iteration) const;

  double homologyThreshold(int query) const {
    return m_homologyThreshold[static_cast<std::size_t>(query)];
  }
  int entryQuery(int entry) const { return m_entryQuery[static_cast<std::size_t>(entry)]; }
  double entryBestScore(int entry) const {
    return m_entryBestScore[static_cast<std::size_t>(entry)];
  }
  int entrySource(int entry) const { return m_entrySource[static_cast<std::size_t>(entry)]; }
  int bestIteration() const { return m_bestIteration; }
  MixtureSearch* mixtureSearch() const { return m_mixture.get(); }
  int homologyPermutations() const { return m_settings.homologyPermutations; }
  void setMoreChunksFollow(bool more) { m_moreChunksFollow = more; }
  const std::vector<std::int32_t>& sequencesSearched() const { return m_sequencesSearched; }
  const std::vector<std::int64_t>& residuesSearched() const { return m_residuesSearched; }
  const std::vector<bool>& taxonomyApplied() const { return m_taxonomyApplied; }

 private:
  void growDatabases(int database);
  void addHistograms(std::span<const std::span<const std::int32_t>> histograms);
  // The lists of the chosen groups that hold anything, threads in order.
  struct MergeSource {
    CSeqIterateResults* list;
    bool errorTolerantPass;
    bool repeatsOtherLists;
    int thread;
    int group;
  };
  // Each merges the queries first .. last - 1; the sources' records of
  // queries beyond the master list's are left as they are unless last is
  // its query count.
  void mergeRankLists(std::span<const MergeSource> sources, int first, int last);
  void mergeCounts(const ContextGrid& contexts, std::span<const int> groups, int first, int last);
  void mergeScoreLists(const ContextGrid& contexts, std::span<const int> groups, int first,
                       int last);
  void buildEntries();
  void chooseChargePerEntry();
  void runPermutations(ShuffledPeptideScorer& scorer);
  int unitQuery(int unit) const;
  void addMixtureHits(int iteration);

  const ResultsContext& m_resultsContext;
  const MasterQueryState& m_queries;
  MasterSettings m_settings;
  std::vector<std::int32_t> m_sequencesSearched;
  std::vector<std::int32_t> m_sequencesAfterTaxonomy;
  std::vector<std::int64_t> m_residuesSearched;
  std::vector<bool> m_taxonomyApplied;
  std::vector<std::int32_t> m_entrySource;
  std::vector<std::int32_t> m_entryQuery;
  std::vector<double> m_entryBestScore;
  std::vector<double> m_homologyThreshold;
  std::vector<std::int64_t> m_counts;
  ScoreHistograms m_histograms;
  std::unique_ptr<MixtureSearch> m_mixture;
  int m_bestIteration = 0;
  bool m_moreChunksFollow = true;
};

// The score-only list of the shuffled-peptide scoring: one query, the 50
// best distinct scores.
class CResultsSimple : public CResultsBase {
 public:
  CResultsSimple(const ResultsContext& context, const WorkRecordShape& shape);
  ~CResultsSimple() override;
  CProteinWorkRecord* getWorkRecord() override { return m_record.get(); }
  void reset() override;
  void incrementCount(int) override {}
  void addToCount(int, std::int64_t) override {}
  std::int64_t getCount(int) const override { return 0; }
  bool scoreReachesTop(int, double score) const override { return score > 0.0; }
  void recordScore(int query, double score) override;
  std::vector<double>& bestScores() { return m_scores; }

 private:
  std::unique_ptr<CProteinWorkRecord> m_record;
  std::vector<double> m_scores;
};

}  // namespace korvex
