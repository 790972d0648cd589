/*
 * Merges the match lists, candidate counts and best scores of the search threads into one set per
 * query, and derives score thresholds from them. mergeThreadMatches has to run first:
 * computeQueryThresholds works on the merged counts and scores, and collectSignificantMatches then
 * uses the thresholds to store expectations or to name proteins for the error-tolerant search. The
 * merged ranks only point at records held by the thread contexts, so those must outlive them. For
 * protein hits chooseBestIteration picks the intensity iteration with the highest score. The free
 * functions hold the threshold formulas and the seeded peptide shuffling.
 */
#include "nph_korvex/results/master_results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>

#include "nph_korvex/results/fdr_threshold.h"
#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/results/score_key.h"
#include "tessolin/seqdb/random_sequence.h"

namespace korvex {

namespace {

constexpr int kBest = CSeqIterateResults::kBestScores;
// Upper limit on the hits handed to the mixture search for one iteration; addMixtureHits takes
// them from the front of the sorted hit list.
constexpr int kMixtureHits = 400;
// The error-tolerant tag flag, and both sequence-tag flags, of a query.
constexpr std::uint32_t kErrorTolerantTagFlag = 0x200;
constexpr std::uint32_t kTagQueryFlags = 0x300;

// A null string means that nothing is modified. As runPermutations indexes it, 0 is the
// N-terminus, 1 to length are the residues and length + 1 is the C-terminus.
bool isFree(const char* positions, std::size_t at) {
  return positions == nullptr || positions[at] == 0;
}

// Whether match is record as another list holds it: the same peptide,
// score, modifications and places of occurrence. (Score-only lists, as a
// library's, never call two of their records the same match.)
bool isRepeatOf(const CPeptideMatch& match, const CPeptideMatch& record) {
  // The peptides are compared first because the modification comparison uses the length of match's
  // peptide for both records. Scores are compared by their integer key, so differences below the
  // key's resolution do not separate two records.
  if (match.peptide() != record.peptide() || scoreKey(match.score) != scoreKey(record.score) ||
      match.occurrenceCount() != record.occurrenceCount() ||
      CPeptideMatch::compareModifications(match.modded().strings(), record.modded().strings(),
                                          static_cast<int>(match.peptide().size()), true) != 0) {
    return false;
  }
  // The places must also stand in the same order; the same set in another order is not a repeat.
  return std::ranges::equal(match.occurrences(), record.occurrences(),
                            [](const Occurrence& a, const Occurrence& b) {
                              return a.database == b.database && a.entry == b.entry &&
                                     a.frame == b.frame && a.start == b.start && a.end == b.end;
                            });
}

}  // namespace

// Gives -1, which turns the permutations off, for empty text, text without a leading number and
// values outside -1 to 10000. Text after the number is ignored, so "200x" gives 200. An
// overflowing number is clamped by strtol and so fails the range check.
int parseHomologyPermutations(const std::string& text) {
  if (text.empty()) return -1;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return -1;
  if (value < -1 || value > 10000) return -1;
  return static_cast<int>(value);
}

// Expects scores in descending order and looks at the first n. With 40, 39, 30, 24, 8 the spread
// is (40 - 8) / 16 = 2 and the cut 38; the first score not above it is 30, so the result is 30 + 2
// + 13 = 45. Without a positive top score the result is 0.0, which queryScoreThreshold takes as no
// homology threshold.
double estimateScoreThreshold(std::span<const double> scores, int n) {
  n = std::min(n, static_cast<int>(scores.size()));
  if (n < 1 || scoreKey(scores[0]) <= 0) return 0.0;
  const double spread = (scores[0] - scores[static_cast<std::size_t>(n - 1)]) * 0.0625;
  const double cut = scores[0] - spread;
  int c = n - 1;
  for (int i = 0; i < n; ++i) {
    // With a single score, or all scores equal, the spread is 0 and the cut is the top score
    // itself, so the loop stops at index 0 and the result is the top score + 13.
    if (!(scores[static_cast<std::size_t>(i)] > cut)) {
      c = i;
      break;
    }
  }
  return scores[static_cast<std::size_t>(c)] + spread + 13.0;
}

// The replacements are written into the base sequence once, so every shuffle moves the replaced
// residues. Positions outside the peptide are skipped.
PeptideShuffler::PeptideShuffler(std::string_view peptide, const Substitutions& replaced,
                                 bool keepFirst, bool keepLast, std::uint32_t seed)
    : m_base(peptide), m_twister(seed) {
  for (int k = 0; k < std::min<int>(replaced.count, Substitutions::kMax); ++k) {
    const int at = replaced.positions[k];
    if (at >= 0 && static_cast<std::size_t>(at) < m_base.size()) {
      m_base[static_cast<std::size_t>(at)] = replaced.replacementResidues[k];
    }
  }
  m_current = m_base;
  const int length = static_cast<int>(m_base.size());
  // A kept end is left out of the shuffled range. With 10 residues and both ends kept, m_first is
  // 1, last is 8 and m_shuffled is 8. For very short peptides m_shuffled can be 0 or negative; the
  // loop in next() then does not run and the peptide comes back unchanged.
  m_first = keepFirst ? 1 : 0;
  const int last = keepLast ? length - 2 : length - 1;
  m_shuffled = last - m_first + 1;
}

// Every call starts from the base again, and only the random generator carries on, so the n-th
// shuffle depends on the seed and on the number of calls before it. The returned view shows
// m_current, which the next call overwrites; shufflePeptide therefore copies each result into its
// own string.
std::string_view PeptideShuffler::next() {
  std::copy(m_base.begin(), m_base.end(), m_current.begin());
  for (int i = 1; i < m_shuffled; ++i) {
    // The 32-bit output over 2^32 stays below 1, so j never reaches i + 1.
    const double u = static_cast<double>(m_twister()) / 4294967296.0;
    // j is drawn from 0 to i, with i itself allowed, as a Fisher-Yates shuffle requires; leaving i
    // out would favour some orders over others.
    const int j = static_cast<int>(u * (i + 1));
    if (j != i) {
      std::swap(m_current[static_cast<std::size_t>(m_first + i)],
                m_current[static_cast<std::size_t>(m_first + j)]);
    }
  }
  return m_current;
}

std::vector<std::string> shufflePeptide(std::string_view peptide, const Substitutions& replaced,
                                        bool keepFirst, bool keepLast, std::uint32_t seed,
                                        int count) {
  std::vector<std::string> out;
  if (count <= 0) return out;
  out.reserve(static_cast<std::size_t>(count));
  PeptideShuffler shuffler(peptide, replaced, keepFirst, keepLast, seed);
  for (int p = 0; p < count; ++p) out.emplace_back(shuffler.next());
  return out;
}

// Both inputs must be in descending order, because a duplicate is recognised only against the last
// value pushed. Of values with equal keys the first one is kept, and list goes before other.
void mergeBestScores(std::vector<double>& list, std::span<const double> other) {
  std::vector<double> merged;
  merged.reserve(list.size() + other.size());
  std::size_t a = 0;
  std::size_t b = 0;
  const auto push = [&merged](double v) {
    if (merged.empty() || scoreKey(v) != scoreKey(merged.back())) merged.push_back(v);
  };
  while (a < list.size() || b < other.size()) {
    if (b >= other.size() || (a < list.size() && scoreKey(list[a]) >= scoreKey(other[b]))) {
      push(list[a++]);
    } else {
      push(other[b++]);
    }
  }
  // Cuts or zero-pads the result to exactly kBest values. Callers may therefore read front() even
  // when both inputs were empty; it is then 0.0.
  merged.resize(static_cast<std::size_t>(kBest), 0.0);
  list = std::move(merged);
}

// A score at the threshold gives 0.05, and each 10 points above it divide that by ten: threshold
// 30 and score 40 give 0.005.
double fdrExpectation(double threshold, double score) {
  return 0.05 * std::pow(10.0, (threshold - score) / 10.0);
}

// The homology threshold can only lower the bar, and only with more than 100 candidates and no
// sequence tag. With 100000 candidates identity is 50: a homology value of 42 gives 42, one of 9
// is raised to 13, and one of 55 leaves 50.
double queryScoreThreshold(std::int64_t candidates, double homologyThreshold, bool tagQuery) {
  const double identity = identityThreshold(candidates);
  const bool homology =
      !tagQuery && homologyThreshold > 0.0 && homologyThreshold < identity && candidates > 100;
  return homology ? std::max(13.0, homologyThreshold) : identity;
}

// 500000 entries give 10 * log10(10000000) = 70. Counts below 1 are taken as 1, which keeps the
// logarithm finite.
double fingerprintSignificanceThreshold(std::int64_t entries) {
  return 10.0 * std::log10(20.0 * static_cast<double>(std::max<std::int64_t>(entries, 1)));
}

// An empty result means that the score takes no part in the cut; collectSignificantMatches then
// stores no entry for that query unit.
std::optional<double> fdrCandidateExpectation(double scoreThreshold, double score) {
  if (!takesPartInFdrCut(score)) return std::nullopt;
  return fdrExpectation(scoreThreshold, score);
}

// ---- CMasterResults ----

CMasterResults::CMasterResults(const ResultsContext& context, const MasterQueryState& queries,
                               MasterSettings settings)
    : CSeqIterateResults(context, false, true),
      m_resultsContext(context),
      m_queries(queries),
      m_settings(std::move(settings)) {
  // Applies the same range as parseHomologyPermutations, for settings that were filled in some
  // other way.
  const int p = m_settings.homologyPermutations;
  if (p < -1 || p > 10000) m_settings.homologyPermutations = -1;
}

CMasterResults::~CMasterResults() {
  // The rank records belong to the contexts: forget them before the base
  // part could recycle them.
  for (int q = 0; q < rankSlotCount(); ++q) std::ranges::fill(ranks(q), nullptr);
  clear(m_moreChunksFollow);
  clearChunkState();
}

// Forgets the counts, thresholds and mixture of the finished chunk. The rank slots are set to null
// without freeing the records, since those belong to the contexts.
void CMasterResults::clearChunkState() {
  m_sequencesSearched.clear();
  m_sequencesAfterTaxonomy.clear();
  m_residuesSearched.clear();
  m_taxonomyApplied.clear();
  m_entrySource.clear();
  m_entryQuery.clear();
  m_entryBestScore.clear();
  m_homologyThreshold.clear();
  m_mixture.reset();
  m_bestIteration = 0;
  m_counts.clear();
  m_histograms.clear();
  for (int q = 0; q < rankSlotCount(); ++q) std::ranges::fill(ranks(q), nullptr);
}

// The four vectors grow together, so the size of the first one answers for all of them. Values
// already gathered stay, and new databases start at zero.
void CMasterResults::growDatabases(int database) {
  const auto n = static_cast<std::size_t>(database) + 1;
  if (m_sequencesSearched.size() >= n) return;
  m_sequencesSearched.resize(n, 0);
  m_sequencesAfterTaxonomy.resize(n, 0);
  m_residuesSearched.resize(n, 0);
  m_taxonomyApplied.resize(n, false);
}

// Adds to the totals instead of replacing them. The taxonomy flag is only ever set here, so one
// thread that applied the filter is enough to mark the database.
void CMasterResults::collectThreadCounts(int database,
                                         std::span<const ThreadDatabaseCounts> threads) {
  if (database < 0) return;
  growDatabases(database);
  const auto d = static_cast<std::size_t>(database);
  for (const ThreadDatabaseCounts& t : threads) {
    m_sequencesSearched[d] += t.entriesRead;
    m_sequencesAfterTaxonomy[d] += t.entriesAfterTaxonomy;
    m_residuesSearched[d] += t.residuesSearched;
    if (t.taxonomyApplied) m_taxonomyApplied[d] = true;
  }
}

void CMasterResults::addDatabaseCounts(int database, std::int32_t sequences,
                                       std::int64_t residues,
                                       std::int32_t sequencesAfterTaxonomy) {
  if (database < 0) return;
  growDatabases(database);
  const auto d = static_cast<std::size_t>(database);
  m_sequencesSearched[d] += sequences;
  m_residuesSearched[d] += residues;
  m_sequencesAfterTaxonomy[d] += sequencesAfterTaxonomy;
}

// Database -1 asks for the sum over all databases, which chooseBestIteration uses as the
// population; it is built in 64 bits from 32-bit counts. An unknown database gives 0.
std::int64_t CMasterResults::getSequencesAfterTaxonomy(int database) const {
  if (database == -1) {
    std::int64_t sum = 0;
    for (std::int32_t v : m_sequencesAfterTaxonomy) sum += v;
    return sum;
  }
  if (database < 0 || static_cast<std::size_t>(database) >= m_sequencesAfterTaxonomy.size()) {
    return 0;
  }
  return m_sequencesAfterTaxonomy[static_cast<std::size_t>(database)];
}

void CMasterResults::addHistograms(std::span<const std::span<const std::int32_t>> histograms) {
  // Rows beyond the number of intensity iterations are ignored, so a caller may pass a full set of
  // kMaxIntensityIterations rows.
  const int n = std::min({static_cast<int>(histograms.size()),
                          m_resultsContext.intensityIterations(), kMaxIntensityIterations});
  for (int i = 0; i < n; ++i) m_histograms.add(i, histograms[static_cast<std::size_t>(i)]);
}

void CMasterResults::addThreadHistograms(const ContextGrid& contexts) {
  for (const auto& thread : contexts) {
    // Only the first list of a thread is read for hits, histograms and matched entries; its lists
    // for further groups add nothing here.
    if (thread.empty() || thread.front().list == nullptr) continue;
    CSeqIterateResults& list = *thread.front().list;
    if (hitList() != nullptr && list.hitList() != nullptr) hitList()->merge(*list.hitList());
    std::vector<std::span<const std::int32_t>> histograms;
    for (int i = 0; i < kMaxIntensityIterations; ++i) histograms.push_back(list.histogram(i));
    addHistograms(histograms);
    m_histograms.addMatchedEntries(list.matchedEntries());
  }
}

void CMasterResults::mergeNodeResults(CQueryHitList& hits,
                                      std::span<const std::span<const std::int32_t>> histograms) {
  if (hitList() != nullptr) hitList()->merge(hits);
  addHistograms(histograms);
}

std::span<const std::int32_t> CMasterResults::histogram(int iteration) const {
  return m_histograms.row(iteration);
}

std::int64_t CMasterResults::getCount(int query) const {
  // A negative query turns into a very large index in this cast, so it gives 0 just like a query
  // past the end.
  const auto q = static_cast<std::size_t>(query);
  return q < m_counts.size() ? m_counts[q] : 0;
}

void CMasterResults::setCount(int query, std::int64_t count) {
  const auto q = static_cast<std::size_t>(query);
  if (m_counts.size() <= q) m_counts.resize(q + 1, 0);
  m_counts[q] = count;
}

// ---- merging the threads ----

void CMasterResults::mergeThreadMatches(const ContextGrid& contexts, int group,
                                        const QueryShares& shares) {
  // A group of 0 or more merges that group alone, and a negative one merges all modification
  // groups.
  std::vector<int> groups;
  if (group >= 0) {
    groups.push_back(group);
  } else {
    for (int g = 0; g < m_settings.modGroupCount; ++g) groups.push_back(g);
  }
  std::vector<MergeSource> sources;
  for (std::size_t t = 0; t < contexts.size(); ++t) {
    for (int g : groups) {
      if (static_cast<std::size_t>(g) >= contexts[t].size()) continue;
      const ContextLists& c = contexts[t][static_cast<std::size_t>(g)];
      if (c.list != nullptr) {
        sources.push_back(
            {c.list, c.errorTolerantPass, c.repeatsOtherLists, static_cast<int>(t), g});
      }
    }
  }
  const int n = queryCount();
  // Sized before the work is divided, so that the shares only write elements of their own queries
  // and never resize the vector.
  m_counts.assign(static_cast<std::size_t>(n), 0);
  // Works only on the state of queries first to last - 1: their rank slots, record marks, counts
  // and score lists. Shares over separate ranges therefore do not touch each other's data.
  const auto merge = [&](int first, int last) {
    mergeRankLists(sources, first, last);
    mergeCounts(contexts, groups, first, last);
    mergeScoreLists(contexts, groups, first, last);
  };
  if (shares && n > 0) {
    shares(n, merge);
  } else {
    merge(0, n);
  }
}

// Fills the ranks of each query by repeated selection. For each rank the best unmarked record of
// all sources is found, then equal records from the other sources are folded into it. A mark of 1
// means placed, folded or dropped, and 0 means still available.
void CMasterResults::mergeRankLists(std::span<const MergeSource> sources, int first, int last) {
  const int n = queryCount();
  for (int q = first; q < last; ++q) {
    setRankCount(q, 0);
    std::ranges::fill(ranks(q), nullptr);
  }
  for (const MergeSource& s : sources) {
    // The share that reaches the last query also clears the marks of any further queries a longer
    // source list may hold.
    const int end = last == n ? s.list->queryCount() : std::min(last, s.list->queryCount());
    for (int q = first; q < end; ++q) {
      const auto r = s.list->ranks(q);
      for (int k = 0; k < s.list->rankCount(q); ++k) {
        if (r[static_cast<std::size_t>(k)] != nullptr) r[static_cast<std::size_t>(k)]->mark = 0;
      }
    }
  }
  CompareFlags flags;
  flags.fullModifications = m_settings.storeModPermutations;
  flags.groupIsIdentity = m_resultsContext.groupIsMatchIdentity();

  for (int q = last - 1; q >= first; --q) {
    flags.errorTolerantTag = (m_queries.queryFlags(q) & kErrorTolerantTagFlag) != 0;
    int filled = 0;
    for (int k = 0; k < kRanks; ++k) {
      CPeptideMatch* best = nullptr;
      const MergeSource* bestSource = nullptr;
      for (const MergeSource& s : sources) {
        if (q >= s.list->queryCount()) continue;
        const auto r = s.list->ranks(q);
        // The flag belongs to the source of rec, so it has to be set again for each source before
        // its records are compared.
        flags.errorTolerantPass = s.errorTolerantPass;
        for (int j = 0; j < s.list->rankCount(q); ++j) {
          CPeptideMatch* rec = r[static_cast<std::size_t>(j)];
          if (rec == nullptr || rec->mark != 0) continue;
          if (best == nullptr) {
            best = rec;
            bestSource = &s;
            continue;
          }
          // Dropped and replaced records are marked and are out for good. A record that is merely
          // outranked stays unmarked, so it can still win a lower rank.
          switch (best->compareToMatch(rec, flags)) {
            case kDropCandidate:
              rec->mark = 1;
              break;
            case kReplaceStored:
              best->mark = 1;
              [[fallthrough]];
            case kRanksAbove:
              best = rec;
              bestSource = &s;
              break;
            default:
              break;
          }
        }
      }
      // No unmarked record is left, so the remaining slots stay null and the rank count is smaller
      // than kRanks.
      if (best == nullptr) break;
      ranks(q)[static_cast<std::size_t>(k)] = best;
      best->mark = 1;
      ++filled;
      for (const MergeSource& s : sources) {
        if (q >= s.list->queryCount()) continue;
        // The list that supplied best is skipped, so folding only joins records from different
        // lists.
        if (s.thread == bestSource->thread && s.group == bestSource->group) continue;
        const auto r = s.list->ranks(q);
        flags.errorTolerantPass = s.errorTolerantPass;
        for (int j = 0; j < s.list->rankCount(q); ++j) {
          CPeptideMatch* rec = r[static_cast<std::size_t>(j)];
          if (rec == nullptr || rec->mark != 0) continue;
          // Such a list holds matches that another list found too, with the same places. Folding
          // one in as a same match would list every occurrence twice, so it is only marked.
          if (s.repeatsOtherLists && isRepeatOf(*rec, *best)) {
            rec->mark = 1;
            continue;
          }
          if (best->compareToMatch(rec, flags) != kSameMatch) continue;
          const int width = std::max(m_settings.accessionWidth, 1);
          // The occurrences are added to the context's own record, as the rank slot points at it
          // and holds no copy.
          best->reserveOccurrences(best->occurrenceCount() + rec->occurrenceCount(), width);
          const auto occ = rec->occurrences();
          for (auto it = occ.rbegin(); it != occ.rend(); ++it) {
            MatchPosition position;
            position.start = it->start;
            // MatchPosition takes the end one lower than Occurrence stores it; an end of 25 is
            // passed as 24.
            position.end = it->end - 1;
            position.atNTerminus = it->atNTerminus;
            position.atCTerminus = it->atCTerminus;
            best->addOccurrence(it->database, it->entry, it->frame, it->geneticCode, position,
                                it->occurrenceTag, it->accession, width, it->residueBefore,
                                it->residueAfter, nullptr);
            // The candidate count and protein mass are not among addOccurrence's arguments, so
            // they are copied into the new last element afterwards.
            Occurrence& added = best->occurrences().back();
            added.candidateCount = it->candidateCount;
            added.proteinMass = it->proteinMass;
          }
          rec->mark = 1;
        }
      }
    }
    setRankCount(q, filled);
  }
}

// Sums a query's candidates over all threads and chosen groups. A list with node counts is read
// through those alone, and its own getCount is then not added.
void CMasterResults::mergeCounts(const ContextGrid& contexts, std::span<const int> groups,
                                 int first, int last) {
  for (int q = first; q < last; ++q) {
    std::int64_t sum = 0;
    for (const auto& thread : contexts) {
      for (int g : groups) {
        if (static_cast<std::size_t>(g) >= thread.size()) continue;
        const CSeqIterateResults* list = thread[static_cast<std::size_t>(g)].list;
        if (list == nullptr) continue;
        if (const std::vector<std::int64_t>* node = list->nodeCandidateCounts()) {
          // A node's counts cover its own queries only.
          if (static_cast<std::size_t>(q) < node->size()) sum += (*node)[static_cast<std::size_t>(q)];
        } else if (q < list->queryCount()) {
          sum += list->getCount(q);
        }
      }
    }
    m_counts[static_cast<std::size_t>(q)] = sum;
  }
}

void CMasterResults::mergeScoreLists(const ContextGrid& contexts, std::span<const int> groups,
                                     int first, int last) {
  std::vector<double> gathered;
  for (int q = first; q < last; ++q) {
    gathered.clear();
    for (int g : groups) {
      for (const auto& thread : contexts) {
        if (static_cast<std::size_t>(g) >= thread.size()) continue;
        const CSeqIterateResults* list = thread[static_cast<std::size_t>(g)].list;
        if (list == nullptr || q >= list->queryCount()) continue;
        for (double v : list->bestScores(q)) {
          // The lists are in descending order and padded with zeros, so the first zero ends the
          // real scores.
          if (scoreKey(v) == 0) break;
          gathered.push_back(v);
        }
      }
    }
    std::ranges::stable_sort(gathered, [](double a, double b) { return a > b; });
    // recordScore keeps the distinct best in order, exactly the merge wanted.
    for (double v : gathered) recordScore(q, v);
  }
}

// ---- thresholds ----

void CMasterResults::buildEntries() {
  // Numbers the entries of all groups in one run: with groups of 2 and 3 entries, entry 1 of group
  // 1 gets index 3. chooseChargePerEntry computes the same index from its group starts, so the two
  // orders must agree. Each entry begins with its first query as the chosen one.
  m_entrySource.clear();
  m_entryQuery.clear();
  for (int g = 0; g < m_queries.groupCount(); ++g) {
    for (int e = 0; e < m_queries.groupEntryCount(g); ++e) {
      m_entrySource.push_back(g);
      m_entryQuery.push_back(m_queries.entryFirstQuery(g, e));
    }
  }
  m_entryBestScore.assign(m_entryQuery.size(), 0.0);
}

// Where several queries stand for one entry, the one with the highest top score is chosen, and the
// counts and scores of the others are added to it. It needs the counts as merged: a second run on
// the same counts would add them again.
void CMasterResults::chooseChargePerEntry() {
  std::vector<int> groupStart(static_cast<std::size_t>(m_queries.groupCount()) + 1, 0);
  for (int g = 0; g < m_queries.groupCount(); ++g) {
    groupStart[static_cast<std::size_t>(g) + 1] =
        groupStart[static_cast<std::size_t>(g)] + m_queries.groupEntryCount(g);
  }
  const auto entryOf = [&](int q) {
    return groupStart[static_cast<std::size_t>(m_queries.queryGroup(q))] + m_queries.queryEntry(q);
  };
  const auto topScore = [&](int q) {
    return rankCount(q) > 0 && ranks(q)[0] != nullptr ? ranks(q)[0]->score : 0.0;
  };
  for (std::size_t e = 0; e < m_entryQuery.size(); ++e) {
    m_entryBestScore[e] = topScore(m_entryQuery[e]);
  }
  const int n = queryCount();
  for (int q = 0; q < n; ++q) {
    if (rankCount(q) == 0) continue;
    const auto e = static_cast<std::size_t>(entryOf(q));
    if (m_entryQuery[e] == q) continue;
    const double s = topScore(q);
    // The small margin keeps the query chosen so far when two top scores are equal apart from
    // rounding.
    if (s - m_entryBestScore[e] > 0.00001) {
      m_entryQuery[e] = q;
      m_entryBestScore[e] = s;
    }
  }
  for (int q = 0; q < n; ++q) {
    const int chosen = m_entryQuery[static_cast<std::size_t>(entryOf(q))];
    if (chosen == q) continue;
    // The chosen query has to stand for all candidates tried: with counts of 300 and 500 it ends
    // with 800, which raises its identity threshold accordingly.
    setCount(chosen, getCount(chosen) + getCount(q));
    for (double v : bestScores(q)) {
      if (scoreKey(v) <= 0) break;
      recordScore(chosen, v);
    }
  }
}

// The order matters. Charges are chosen first because that changes counts and score lists, then
// the spread thresholds are estimated, and last the permutations replace some of them. Queries
// with too few peaks keep 0.0.
void CMasterResults::computeQueryThresholds(bool noPermutations, ShuffledPeptideScorer* scorer) {
  buildEntries();
  const int n = queryCount();
  m_homologyThreshold.assign(static_cast<std::size_t>(n), 0.0);
  if (m_settings.autoSelectCharge) chooseChargePerEntry();
  for (int q = 0; q < n; ++q) {
    if (m_queries.queryPeakCount(q) < m_settings.minPeaksForHomology) continue;
    const int count = static_cast<int>(std::min<std::int64_t>(getCount(q), kBest));
    m_homologyThreshold[static_cast<std::size_t>(q)] = estimateScoreThreshold(bestScores(q), count);
  }
  if (!noPermutations && scorer != nullptr) runPermutations(*scorer);
}

void CMasterResults::runPermutations(ShuffledPeptideScorer& scorer) {
  const int permutations = m_settings.homologyPermutations;
  if (permutations == -1) return;
  for (int q = 0; q < queryCount(); ++q) {
    // Shuffles serve only queries with few candidates, those whose count does not exceed the
    // number of permutations.
    if (getCount(q) > permutations || rankCount(q) == 0) continue;
    // A query with too few peaks has no score-spread threshold; shuffles
    // must not give it one.
    if (m_queries.queryPeakCount(q) < m_settings.minPeaksForHomology) continue;
    const CPeptideMatch* top = ranks(q)[0];
    if (top == nullptr || !(top->score > 0.0)) continue;
    const std::string_view peptide = top->peptide();
    const auto length = peptide.size();
    const char* positions = top->modded().strings().summed;
    ShuffleRequest request;
    request.query = q;
    request.rankOne = top;
    // An end stays in place when it is modified, or when any occurrence lies at that end of its
    // protein.
    request.keepFirst = !isFree(positions, 0);
    request.keepLast = !isFree(positions, length + 1);
    for (const Occurrence& o : top->occurrences()) {
      request.keepFirst = request.keepFirst || o.atNTerminus != 0;
      request.keepLast = request.keepLast || o.atCTerminus != 0;
    }
    // The seed comes from the peptide alone, so the same peptide gets the same shuffles in every
    // run and on every thread.
    request.seed = tessolin::sequenceChecksum(peptide.data(), length);
    request.count = permutations;
    std::vector<std::vector<double>> lists = scorer.scoreShuffles(request);
    if (lists.empty()) lists.emplace_back();
    std::vector<double> merged = std::move(lists.front());
    // The query's own scores are merged in with those of the shuffles. If the scorer returned no
    // lists, the query's own scores are all there is.
    mergeBestScores(merged, bestScores(q));
    for (std::size_t g = 1; g < lists.size(); ++g) mergeBestScores(merged, lists[g]);
    if (scoreKey(merged.front()) > 0) {
      // The count is still the query's candidate count without the shuffles, so the estimate looks
      // at only that many leading scores of the merged list.
      const int count = static_cast<int>(std::min<std::int64_t>(getCount(q), kBest));
      m_homologyThreshold[static_cast<std::size_t>(q)] = estimateScoreThreshold(merged, count);
    }
  }
}

// A unit is an entry when the charge is chosen automatically, and otherwise a query. unitQuery
// translates a unit into the query that stands for it.
int CMasterResults::getQueryUnitCount() const {
  if (!m_settings.autoSelectCharge) return queryCount();
  int units = 0;
  for (int g = 0; g < m_queries.groupCount(); ++g) units += m_queries.groupEntryCount(g);
  return units;
}

int CMasterResults::unitQuery(int unit) const {
  if (!m_settings.autoSelectCharge) return unit;
  if (static_cast<std::size_t>(unit) < m_entryQuery.size()) {
    return m_entryQuery[static_cast<std::size_t>(unit)];
  }
  // Thresholds not computed: the entry's first query stands for it.
  int u = unit;
  for (int g = 0; g < m_queries.groupCount(); ++g) {
    if (u < m_queries.groupEntryCount(g)) return m_queries.entryFirstQuery(g, u);
    u -= m_queries.groupEntryCount(g);
  }
  return -1;
}

// Counts below 20 are taken as 20, so the result does not fall below about 13.01; 1000 candidates
// give 30.
double identityThreshold(std::int64_t candidates) {
  return std::max(13.0,
                  10.0 * std::log10(static_cast<double>(std::max<std::int64_t>(candidates, 20))));
}

// With data given, stores an expectation for each unit that takes part in the cut, for the later
// threshold search. Without it, the proteins of units at or above their threshold go straight to
// the error-tolerant search.
void CMasterResults::collectSignificantMatches(bool errorTolerantPass, bool decoy,
                                               FdrQueryData* data) {
  if (errorTolerantPass) return;
  if (!m_settings.automaticErrorTolerant && !m_settings.decoySearch) return;
  const int units = getQueryUnitCount();
  const int earlier = m_queries.earlierUnits(m_settings.autoSelectCharge);
  for (int u = 0; u < units; ++u) {
    const int q = unitQuery(u);
    if (q < 0 || q >= queryCount()) continue;
    const double h = static_cast<std::size_t>(q) < m_homologyThreshold.size()
                         ? m_homologyThreshold[static_cast<std::size_t>(q)]
                         : 0.0;
    const double t =
        queryScoreThreshold(getCount(q), h, (m_queries.queryFlags(q) & kTagQueryFlags) != 0);

    double s = 0.0;
    std::vector<FdrProtein> proteins;
    if (rankCount(q) > 0 && ranks(q)[0] != nullptr) {
      const double top = ranks(q)[0]->score;
      char text[64];
      // The score is rounded to two decimals through its text, so 40.126 counts as 40.13 in the
      // comparison and the expectation. The tie test below still uses the unrounded score.
      std::snprintf(text, sizeof text, "%.2f", top);
      s = std::strtod(text, nullptr);
      for (int k = 0; k < rankCount(q); ++k) {
        const CPeptideMatch* rec = ranks(q)[static_cast<std::size_t>(k)];
        // Proteins are taken from rank one and from the following records that tie with it; the
        // first lower score ends the loop.
        if (rec == nullptr || (k > 0 && rec->score < top)) break;
        for (const Occurrence& o2 : rec->occurrences()) proteins.push_back({o2.entry, o2.database});
      }
    }
    if (data != nullptr) {
      const std::optional<double> expectation = fdrCandidateExpectation(t, s);
      if (!expectation) continue;
      auto entry = std::make_unique<FdrEntry>();
      // Unit numbers run from 1 over the whole search: with 300 earlier units, unit 0 here becomes
      // 301, which store() puts in slot 300.
      entry->queryNumber = earlier + u + 1;
      entry->decoy = decoy;
      entry->expectation = *expectation;
      entry->proteins = std::move(proteins);
      data->store(std::move(entry));
    } else if (m_settings.automaticErrorTolerant && scoreKey(s) >= scoreKey(t) &&
               m_settings.addErrorTolerantProtein) {
      for (const FdrProtein& p : proteins) m_settings.addErrorTolerantProtein(p.database, p.entry);
    }
  }
}

// ---- fingerprint intensity iterations ----

void CMasterResults::addMixtureHits(int iteration) {
  CQueryHitList* hits = hitList();
  m_mixture->clear();
  // Takes the hits in their present order, so the list has to be sorted by the same iteration
  // beforehand. m_mixture must not be null.
  const auto kept = hits->kept();
  m_mixture->addHits(kept.first(std::min<std::size_t>(kept.size(), kMixtureHits)), iteration);
}

// The sequence counts must be complete before this runs, since the population comes from them. In
// an error-tolerant pass, or without protein hits, iteration 0 stands and there is no mixture.
void CMasterResults::chooseBestIteration(bool errorTolerantPass) {
  m_bestIteration = 0;
  m_mixture.reset();
  CQueryHitList* hits = hitList();
  if (errorTolerantPass || !m_settings.reportsProteinHits || hits == nullptr) return;
  if (m_settings.makeMixtureSearch) m_mixture = m_settings.makeMixtureSearch();
  const bool mixtures = m_settings.mixtureMode && m_mixture != nullptr;
  const std::int64_t population = getSequencesAfterTaxonomy(-1);
  int best = 0;
  const int iterations = std::min(m_resultsContext.intensityIterations(), kMaxIntensityIterations);
  if (m_settings.intensityIteration && iterations >= 1) {
    double bestScore = 0.0;
    for (int i = 0; i < iterations; ++i) {
      hits->sortByIteration(i);
      double e = 0.0;
      bool goOn = true;
      if (mixtures) {
        addMixtureHits(i);
        goOn = m_mixture->run(i, population);
        e = m_mixture->bestMixtureScore();
      }
      if (hits->count() > 0) {
        e = std::max(e, hits->kept().front()->iterationScore[static_cast<std::size_t>(i)]);
      }
      // Only a strictly higher score takes over, so the earliest iteration wins a tie. The first
      // one is always accepted, even with a score of 0.
      if (i == 0 || e > bestScore) {
        best = i;
        bestScore = e;
      }
      // Tested after the comparison, so the iteration at which the mixture search asks to stop
      // still counts.
      if (!goOn) break;
    }
  }
  // Sort scores of the chosen iteration, ties by entry number.
  hits->sortByIteration(best);
  // The mixture still holds the last iteration tried, so it is filled and run again for the chosen
  // one.
  if (mixtures) {
    addMixtureHits(best);
    m_mixture->run(best, population);
  }
  m_bestIteration = best;
}

// ---- CResultsSimple ----

CResultsSimple::CResultsSimple(const ResultsContext& context, const WorkRecordShape& shape)
    : m_record(std::make_unique<CProteinWorkRecord>(context, shape)),
      m_scores(static_cast<std::size_t>(kBest), 0.0) {}

CResultsSimple::~CResultsSimple() = default;

// Resets the work record only; the scores gathered so far stay, so they build up over several
// peptides.
void CResultsSimple::reset() { m_record->reset(); }

// Keeps the kBest highest distinct scores in descending order, whatever the query. With 50, 40, 30
// held, a 45 stops the search at 50 and goes in behind it, giving 50, 45, 40, 30.
void CResultsSimple::recordScore(int, double score) {
  const std::int32_t a = scoreKey(score);
  if (a <= 0) return;
  int p = kBest - 1;
  while (p >= 0 && scoreKey(m_scores[static_cast<std::size_t>(p)]) < a) --p;
  // The score does not beat the last slot, so the list stays as it is.
  if (p == kBest - 1) return;
  if (p >= 0 && scoreKey(m_scores[static_cast<std::size_t>(p)]) == a) return;
  const auto at = static_cast<std::size_t>(p + 1);
  // Moves the lower scores one slot down from the back, so none is overwritten before it is
  // copied; the last one drops out.
  std::copy_backward(m_scores.begin() + static_cast<std::ptrdiff_t>(at), m_scores.end() - 1,
                     m_scores.end());
  m_scores[at] = score;
}

}  // namespace korvex
