/*
 * Looks for sets of proteins that together explain the queries better than their members do alone.
 * Each hit becomes a pack of per-query expectations and match flags; findMixtures walks
 * combinations depth first, adding packs to one running mixture and taking them off again, with a
 * new score each time. The best mixtures stay in m_slots in descending score order.
 * PmfMixtureSearch wraps this: addHits comes first, in descending score order, then run with the
 * same iteration, then the readers.
 */
#include "nph_korvex/scoring/pmf_mixtures.h"

#include <algorithm>
#include <cmath>

#include "nph_korvex/results/master_results.h"
#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/results/score_key.h"
#include "nph_korvex/params/score_constants.h"

namespace korvex {

namespace {

// Margin within which two mixture scores count as equal, as repeated adding and removing of packs
// leaves rounding remainders in the expectation sums.
constexpr double kScoreSlack = 0.001;

std::size_t packed(const PmfPackContext* context) {
  return static_cast<std::size_t>(std::clamp(context->packedQueryCount, 0, kPackQueries));
}

}  // namespace

void base_info_pack::clear() {
  queryCount = 0;
  matchedCount = 0;
  positive = false;
  expectation.fill(0.0);
  matched.fill(0);
  excluded.fill(0);
  score = 0.0;
}

// Copies only the packed queries, so entries beyond them keep their old contents. The score is
// copied too, not worked out again.
void base_info_pack::assign(const base_info_pack& other) {
  queryCount = other.queryCount;
  matchedCount = other.matchedCount;
  score = other.score;
  positive = other.positive;
  const std::size_t n = packed(context);
  std::copy_n(other.expectation.begin(), n, expectation.begin());
  std::copy_n(other.matched.begin(), n, matched.begin());
  std::copy_n(other.excluded.begin(), n, excluded.begin());
}

// Recomputes everything from the per-query arrays over the intensity order up to the iteration's
// end, which includes all earlier iterations. A query excluded by any member of a mixture is left
// out.
void base_info_pack::scorePack(int iteration) {
  score = 0.0;
  queryCount = 0;
  matchedCount = 0;
  const PmfQueryArray& queries = *context->queries;
  const int packedCount = static_cast<int>(packed(context));
  const int end = std::min<int>(queries.rangeEnd(std::clamp(iteration, 0, kPmfMaxIterations - 1)),
                                static_cast<int>(queries.intensityOrder.size()));
  double total = 0.0;
  double sumUnmatched = 0.0;
  double sumLog = 0.0;
  for (int at = 0; at < end; ++at) {
    const int q = queries.intensityOrder[static_cast<std::size_t>(at)];
    // Queries beyond the pack take no part.
    if (q < 0 || q >= packedCount || excluded[static_cast<std::size_t>(q)] != 0) continue;
    ++queryCount;
    const double v = expectation[static_cast<std::size_t>(q)];
    const double w = CPepProb::probabilityOf(v);
    total += w;
    if (matched[static_cast<std::size_t>(q)] == 0) {
      sumUnmatched += v;
    } else {
      ++matchedCount;
      sumLog += std::log10(w);
    }
  }
  double value = 0.0;
  // No score is given when chance alone predicts more matches than were found, or when the matched
  // evidence is below the unmatched share. Five queries of probability 0.5 predict 2.5 matches, so
  // two matches give 0 and three go on to the second test.
  if (!(total > matchedCount || -10.0 * sumLog < kTenOverLn10 * sumUnmatched)) {
    value = context->model->binomialScore(queryCount, matchedCount) + kTenOverLn10 * sumUnmatched -
            10.0 * sumLog;
  }
  // The penalty comes off after the floor at 0, so a mixture can go negative: a value of 80 with a
  // penalty of 100 gives -20 and is not positive.
  score = std::max(0.0, value) - penalty();
  positive = score > 0.0;
}

// In a mixture, matched and excluded are counts over its members, not flags. That is what lets
// removePack undo a single member while the others' marks remain.
void base_info_pack::addPack(const base_info_pack& pack, int iteration) {
  for (std::size_t q = 0; q < packed(context); ++q) {
    excluded[q] += pack.excluded[q];
    expectation[q] += pack.expectation[q];
    matched[q] += pack.matched[q];
  }
  scorePack(iteration);
}

void base_info_pack::removePack(const base_info_pack& pack, int iteration) {
  for (std::size_t q = 0; q < packed(context); ++q) {
    excluded[q] -= pack.excluded[q];
    expectation[q] -= pack.expectation[q];
    matched[q] -= pack.matched[q];
  }
  scorePack(iteration);
}

// Tests whether the queries matched here are a subset of the other's; a pack without matches is
// within every pack.
bool base_info_pack::matchedWithin(const base_info_pack& other) const {
  for (std::size_t q = 0; q < packed(context); ++q) {
    if (matched[q] != 0 && other.matched[q] == 0) return false;
  }
  return true;
}

void protein_info_pack::clear() {
  base_info_pack::clear();
  hit = -1;
}

void protein_info_pack::assignWithHit(const protein_info_pack& other) {
  assign(other);
  hit = other.hit;
}

void mixture_info_pack::clear() {
  base_info_pack::clear();
  hits.clear();
}

// A base pack carries no hit numbers, so the list is emptied and the caller has to fill it in
// again.
void mixture_info_pack::assign(const base_info_pack& other) {
  hits.clear();
  base_info_pack::assign(other);
}

// The first protein is free and each further one costs P: three hits with P = 50 cost 100.
double mixture_info_pack::penalty() const {
  return hits.empty() ? 0.0 : static_cast<double>(hits.size() - 1) * context->P;
}

void mixture_info_pack::assignWithHit(const protein_info_pack& other) {
  assign(other);
  hits.assign(1, other.hit);
}

// All slots are allocated once and point to this object's context. The queries and the model are
// held by address and must outlive it.
CPmfMixtures::CPmfMixtures(const PmfQueryArray& queries, const CPepProb& model) {
  m_context.queries = &queries;
  m_context.model = &model;
  m_context.packedQueryCount = std::min(queries.count(), kPackQueries);
  for (auto& slot : m_slots) slot = std::make_unique<mixture_info_pack>(&m_context);
}

void CPmfMixtures::setSignificance(std::int64_t entriesSearched) {
  // Raised to at least 1 so that the logarithm is defined; 100000 entries give P = 50.
  const double n = static_cast<double>(std::max<std::int64_t>(entriesSearched, 1));
  m_context.T = fingerprintSignificanceThreshold(entriesSearched);
  m_context.P = 10.0 * std::log10(n);
}

// Returns false when the pack list is full, which tells addHits to stop.
bool CPmfMixtures::buildProteinPack(int iteration, const CProteinWorkRecord& record, int hitIndex) {
  if (proteinPackCount() >= kMaxProteinPacks) return false;
  const PmfQueryArray& queries = *m_context.queries;
  m_context.packedQueryCount = std::min(queries.count(), kPackQueries);
  auto pack = std::make_unique<protein_info_pack>(&m_context);
  pack->hit = hitIndex;
  const int it = std::clamp(iteration, 0, kPmfMaxIterations - 1);
  const bool refined = record.iterationRefined[static_cast<std::size_t>(it)] != 0;
  const int n = std::min(m_context.packedQueryCount, static_cast<int>(record.queries.size()));
  for (int q = 0; q < n; ++q) {
    const QueryMatch& m = record.queries[static_cast<std::size_t>(q)];
    const auto i = static_cast<std::size_t>(q);
    pack->expectation[i] = refined ? m.refinedPerQueryExpectation : m.perQueryExpectation;
    // Matches of queries from later intensity iterations, or marked to count as unmatched, enter
    // the pack as unmatched.
    pack->matched[i] = queries.query(q).intensityIteration <= it && m.matched != 0 &&
                               m.countAsUnmatched == 0
                           ? 1
                           : 0;
    pack->excluded[i] = m.usable == 0 ? 1 : 0;
  }
  pack->scorePack(it);
  m_proteinPacks.push_back(std::move(pack));
  return true;
}

// Rotates the dropped slot to just behind the kept ones, so the order holds and its object can be
// reused: A B C without B becomes A C, with B free.
void CPmfMixtures::release(int keptIndex) {
  std::rotate(m_slots.begin() + keptIndex, m_slots.begin() + keptIndex + 1,
              m_slots.begin() + m_keptCount);
  --m_keptCount;
}

int CPmfMixtures::record(const mixture_info_pack& mixture) {
  const std::int32_t key = scoreKey(mixture.score);
  int place = 0;
  // Mixtures with an equal score key stay ahead of the new one, so ties keep their order of
  // discovery.
  while (place < m_keptCount && scoreKey(m_slots[static_cast<std::size_t>(place)]->score) >= key) {
    ++place;
  }
  if (place >= kMaxKept) return -1;
  // The free slot after the kept ones (the overflow slot when 50 are kept)
  // takes the copy and moves into place; a 51st falls off.
  mixture_info_pack& slot = *m_slots[static_cast<std::size_t>(m_keptCount)];
  slot.assign(mixture);
  slot.hits = mixture.hits;
  std::rotate(m_slots.begin() + place, m_slots.begin() + m_keptCount,
              m_slots.begin() + m_keptCount + 1);
  m_keptCount = std::min(m_keptCount + 1, kMaxKept);
  return place;
}

// Returns false only when the step limit ends the search early; the mixtures kept so far remain
// available. The caller's step count is added to, not reset.
bool CPmfMixtures::findMixtures(int iteration, std::int64_t entriesSearched, std::int64_t& steps,
                                int hitsToReport) {
  setSignificance(entriesSearched);
  m_keptCount = 0;
  m_extraHits.clear();
  const int count = proteinPackCount();
  if (count == 0) return true;
  const double T = m_context.T;
  const double P = m_context.P;
  mixture_info_pack M(&m_context);
  M.clear();
  M.assignWithHit(*m_proteinPacks[0]);

  // Used on the exits after the first pack is loaded, so that even a search cut short collects the
  // kept hits that lie beyond the reported ones.
  auto finish = [&](bool result) {
    for (int k = 0; k < m_keptCount; ++k) {
      for (std::int32_t hit : m_slots[static_cast<std::size_t>(k)]->hits) {
        if (hit >= hitsToReport) m_extraHits.insert(hit);
      }
    }
    return result;
  };
  if (count < 2) return finish(true);

  auto dominated = [&](double u) {
    for (int k = 0; k < m_keptCount; ++k) {
      const mixture_info_pack& K = *m_slots[static_cast<std::size_t>(k)];
      if (!M.matchedWithin(K)) continue;
      // The first kept mixture covering M's matches decides alone: slots are in descending score
      // order, so no later one would score higher.
      return u - kScoreSlack <= K.score;
    }
    return false;
  };

  enum class Step { kExamine, kNext, kBacktrack };
  // candidate[d] is the pack tried at depth d, and n is the number of hits in M. Entry 0 is zero,
  // matching pack 0 already loaded in M, so backtracking to depth 0 removes that pack and moves on
  // to pack 1 as the new first member.
  std::array<int, kMaxProteins + 2> candidate{};
  int depth = 1;
  candidate[1] = 1;
  int n = 1;
  Step step = Step::kExamine;
  for (;;) {
    if (step == Step::kBacktrack) {
      --n;
      --depth;
      // Tested before the pop, because at this point M holds no hit to take off.
      if (n < 0) return finish(true);
      M.hits.pop_back();
      M.removePack(*m_proteinPacks[static_cast<std::size_t>(candidate[static_cast<std::size_t>(depth)])],
                   iteration);
      step = Step::kNext;
    }
    int& index = candidate[static_cast<std::size_t>(depth)];
    if (step == Step::kNext) {
      if (++index >= count) {
        step = Step::kBacktrack;
        continue;
      }
      ++steps;
    }
    if (steps > kStepLimit) return finish(false);
    const protein_info_pack& C = *m_proteinPacks[static_cast<std::size_t>(index)];
    // Later packs score no higher, so the whole level ends here: with T = 60, a candidate scoring
    // 30 or less stops it.
    if (2.0 * C.score <= T) {  // packs are in descending score order
      step = Step::kBacktrack;
      continue;
    }
    const double t = M.score;
    // The hit list must change before addPack or removePack, because both rescore and the penalty
    // is taken from the number of hits.
    M.hits.push_back(C.hit);
    M.addPack(C, iteration);
    const double u = M.score;
    // u already has P taken off for the new member, so the test asks for a gain of at least T
    // before the penalty. With T = 60 and P = 50, u must reach t + 10.
    if (M.hits.size() >= 2 && u < t + T - P) M.positive = false;
    // A single protein is always accepted as a start for extension but is never recorded as a
    // mixture.
    bool accept = M.hits.size() == 1;
    if (!accept && M.positive) {
      accept = true;
      // A dominated mixture is not recorded, yet it is still extended, as a further protein may
      // lift it above the kept one.
      if (!dominated(u)) {
        // Runs from the end because release shifts the later slots down; the indices still to be
        // visited stay valid.
        for (int k = m_keptCount - 1; k >= 0; --k) {
          const mixture_info_pack& K = *m_slots[static_cast<std::size_t>(k)];
          if (K.matchedWithin(M) && K.score <= u + kScoreSlack) release(k);
        }
        record(M);
      }
    }
    if (accept && n + 1 < kMaxProteins) {
      ++n;
      ++depth;
      // Going on from the next index means each set of proteins is tried in one order only.
      candidate[static_cast<std::size_t>(depth)] = index + 1;
      if (candidate[static_cast<std::size_t>(depth)] >= count) {
        // The backtrack step takes off the pack just added, since it steps back to the depth where
        // its index is stored.
        step = Step::kBacktrack;
        continue;
      }
      step = Step::kExamine;
      continue;
    }
    // Refused, or a full mixture that is never extended.
    M.hits.pop_back();
    M.removePack(C, iteration);
    step = Step::kNext;
  }
}

PmfMixtureSearch::PmfMixtureSearch(const PmfQueryArray& queries, const CPepProb& model,
                                   int hitsToReport)
    : m_queries(queries),
      m_model(model),
      m_hitsToReport(hitsToReport),
      m_mixtures(std::make_unique<CPmfMixtures>(queries, model)) {}

// Running a search does not empty the pack list, so a new set of hits needs this call first, or it
// is appended to the old one.
void PmfMixtureSearch::clear() { m_mixtures = std::make_unique<CPmfMixtures>(m_queries, m_model); }

void PmfMixtureSearch::addHits(std::span<CProteinWorkRecord* const> hits, int iteration) {
  for (std::size_t i = 0; i < hits.size(); ++i) {
    // Skipped records still use up their index, so hit numbers remain positions in the caller's
    // list.
    if (hits[i] == nullptr) continue;
    if (!m_mixtures->buildProteinPack(iteration, *hits[i], static_cast<int>(i))) break;
  }
}

bool PmfMixtureSearch::run(int iteration, std::int64_t population) {
  std::int64_t steps = 0;
  return m_mixtures->findMixtures(iteration, population, steps, m_hitsToReport);
}

// Slot 0 holds the highest score; 0.0 means no mixture was kept.
double PmfMixtureSearch::bestMixtureScore() const {
  return m_mixtures->keptCount() > 0 ? m_mixtures->kept(0).score : 0.0;
}

// Returns copies, which stay valid after clear or another run reuses the slots.
std::vector<KeptMixture> PmfMixtureSearch::keptMixtures() const {
  std::vector<KeptMixture> kept;
  for (int i = 0; i < m_mixtures->keptCount(); ++i) {
    const mixture_info_pack& pack = m_mixtures->kept(i);
    KeptMixture mixture;
    mixture.score = pack.score;
    mixture.queryCount = pack.queryCount;
    mixture.matchedCount = pack.matchedCount;
    mixture.hits.assign(pack.hits.begin(), pack.hits.end());
    kept.push_back(std::move(mixture));
  }
  return kept;
}

std::vector<int> PmfMixtureSearch::extraHits() const {
  return {m_mixtures->extraHits().begin(), m_mixtures->extraHits().end()};
}

}  // namespace korvex
