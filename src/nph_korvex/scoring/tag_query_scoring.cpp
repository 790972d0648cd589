/*
 * Scores a peptide against a query that carries sequence tags, trying the arrangements of its
 * variable modifications and, inside each, the main neutral-loss alternatives. findMatches must
 * run first for the same peptide and query, because it fills the match lists that scoreArrangement
 * reads. scoreTagQuery walks the arrangements, scoreAlternatives picks the best loss combination
 * of each, and scoreArrangement makes the scoring call. Marks, corrections, losses and the current
 * summary are members shared by these steps, so one scorer cannot serve two threads at once. keep
 * passes good scores to the result list and to the caller's best record.
 */
#include "nph_korvex/scoring/tag_query_scoring.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "nph_korvex/input/query.h"
#include "nph_korvex/mods/mod_alternatives.h"
#include "nph_korvex/mods/mod_arrangements.h"
#include "nph_korvex/mods/modification.h"
#include "nph_korvex/results/modded_peptide_part.h"
#include "nph_korvex/results/score_key.h"
#include "nph_korvex/input/ion_series_table.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {

namespace {

constexpr int kTooManyCombinations = 9;

// Points into the list without copying it, so the table must outlive the series built from it.
TagSeriesFamily familyOf(const IonOffsetList& list) {
  return {list.codes.data(), list.offsets.data(), list.count, list.min, list.max};
}

}  // namespace

// Compares scoreKey values rather than the doubles, so two scores with the same key are a tie.
// With score and best both 30.0 the answer is equalReplaces itself.
bool tagScoreReplacesBest(double score, double best, bool equalReplaces) {
  const std::int64_t bar = scoreKey(best);
  return scoreKey(score) > bar || (equalReplaces && scoreKey(score) == bar);
}

TagInstrumentSeries tagSeriesOf(const ionSeriesTable& table, const InstrumentRules& rules) {
  TagInstrumentSeries series;
  series.families = {familyOf(table.nSingle), familyOf(table.nDouble), familyOf(table.cSingle),
                     familyOf(table.cDouble)};
  series.singleSeriesCount = table.singleSeriesCount;
  series.doubleSeriesCount = table.doubleSeriesCount;
  series.rules = rules.ruleFlags;
  series.maxInternalMass = rules.maxInternalMass;
  return series;
}

// m_queries keeps the caller's indexes: a null query or one without tags holds its place but gets
// no patterns, and findMatches then returns false for it. The queries, the residue masses, the
// context and its tables are held by pointer and must outlive the scorer.
TagQueryScorer::TagQueryScorer(std::span<const QUERY* const> queries,
                               const FragmentMasses& masses, const IonScoreContext* context,
                               ScoringJobPoll poll)
    : m_queries(queries.size()), m_context(context), m_poll(poll) {
  for (std::size_t q = 0; q < queries.size(); ++q) {
    QueryTags& own = m_queries[q];
    own.query = queries[q];
    if (own.query == nullptr || own.query->tags.empty()) continue;
    // A compiled expression cannot be shared between threads: each context
    // compiles its own.
    for (const CSeqTag& tag : own.query->tags) own.patterns.push_back(tag.forwardRegex);
    own.forward.prepare(static_cast<std::int32_t>(own.query->tags.size()));
    own.reverse.prepare(static_cast<std::int32_t>(own.query->tags.size()));
  }
  m_masses.hydrogen = masses.hydrogen;
  m_masses.electron = masses.electron;
  m_masses.carbonMonoxide = masses.carbonMonoxide;
  m_masses.fragmentResidueMasses = masses.residueMasses.data();
  if (context != nullptr && context->tables != nullptr) {
    m_masses.binomialScores = context->tables->binomialScores;
    // Ion counts run from 0 to maxIons, hence one row more: 50 ions need 51 rows.
    m_masses.binomialRows = context->tables->maxIons + 1;
  }
  // The hooks carry this object's address, so it must not move while m_scorer can call them.
  m_scorer.hooks = {this, &TagQueryScorer::poll, &TagQueryScorer::choicesBounded};
}

void TagQueryScorer::poll(void* self) { pollJobControl(static_cast<TagQueryScorer*>(self)->m_poll); }

// exchange returns the old value, so only the first call in the process reports, whichever scorer
// or thread makes it.
void TagQueryScorer::choicesBounded(void*) {
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return;
  tessolin::errorReporter().report(kTooManyCombinations, modificationsJob(), __LINE__, __FILE__,
                                   static_cast<int>(kMaxTagChoices),
                                   static_cast<int>(kMaxTagChoices));
}

// Runs the same patterns over state.peptide and state.reversed into separate lists, clearing the
// previous peptide's matches first. One match in either list is enough for true.
bool TagQueryScorer::findMatches(const MatchState& state, std::int32_t query) {
  if (query < 0 || static_cast<std::size_t>(query) >= m_queries.size()) return false;
  QueryTags& own = m_queries[static_cast<std::size_t>(query)];
  if (own.patterns.empty() || state.peptide == nullptr || state.reversed == nullptr) return false;
  own.forward.clear();
  own.reverse.clear();
  const std::span<const CSeqTag> tags = own.query->tags;
  own.forward.findMatches(state.peptide, tags, own.patterns);
  own.reverse.findMatches(state.reversed, tags, own.patterns);
  return own.forward.count > 0 || own.reverse.count > 0;
}

// Returns the best score over the main loss combinations, or the single score without losses when
// the slot has no active alternatives. A negative slot converts to a huge index and so also finds
// none.
double TagQueryScorer::scoreAlternatives(const TagScoreRequest& request,
                                         CThreadLocalTemps& temps,
                                         const std::int32_t* corrections) {
  const auto slot = static_cast<std::size_t>(request.slot);
  CModAlternatives* alternatives =
      slot < temps.modAlternatives.size() ? temps.modAlternatives[slot].get() : nullptr;
  if (alternatives == nullptr || !alternatives->hasAlternatives) {
    return scoreArrangement(request, corrections);
  }
  const MatchState& state = *request.state;
  const std::int32_t positionalKind = request.positional != nullptr ? request.positional->kind : 0;
  alternatives->start(state.peptide, state.length, m_marks.data(), request.work->modIndex,
                      positionalKind == 2, positionalKind == 3, state.terminalGroup, nullptr,
                      nullptr);
  if (!alternatives->active) return scoreArrangement(request, corrections);
  double best = 0.0;
  // A scoreArrangement call that reaches the scorer overwrites m_current.summary, so the winner's
  // summary is saved here and put back after the loop, where keep copies it.
  CTagMatchSummary bestSummary = m_current.summary;
  while (alternatives->mainRemains()) {
    alternatives->applyCurrentTrimmed(m_nLoss.data(), m_cLoss.data());
    const double score = scoreArrangement(request, corrections, m_nLoss.data(), m_cLoss.data());
    // Strictly greater, so the first of equal alternatives stays: of 12, 20 and 20 the second is
    // kept.
    if (scoreKey(score) > scoreKey(best)) {
      best = score;
      bestSummary = m_current.summary;
    }
    alternatives->increment(true);
  }
  m_current.summary = bestSummary;
  return best;
}

double TagQueryScorer::scoreArrangement(const TagScoreRequest& request,
                                        const std::int32_t* corrections,
                                        const std::int32_t* nLoss, const std::int32_t* cLoss) {
  QueryTags& own = m_queries[static_cast<std::size_t>(request.query)];
  const QUERY& query = *own.query;
  const MatchState& state = *request.state;
  TagScoringQuery view;
  view.tags = query.tags;
  view.patterns = own.patterns;
  view.forward = &own.forward;
  view.reverse = &own.reverse;
  // A negative instrument index falls back to the first one.
  const auto instrument = static_cast<std::size_t>(std::max(0, query.instrumentIndex));
  if (m_context == nullptr || m_context->tagSeries == nullptr ||
      instrument >= m_context->tagSeriesCount || m_masses.binomialScores == nullptr) {
    return 0.0;
  }
  view.series = &m_context->tagSeries[instrument];
  view.charge = query.charge;
  view.etag = (query.flags & kQueryHasEtags) != 0;
  // Widened to 64 bits before the subtraction so that the difference does not wrap at 32 bits. It
  // is positive when the peptide is heavier than the query: 1500 against 1480 gives 20.
  view.massDifference = std::int64_t{static_cast<std::int32_t>(state.mass)} - query.mass;

  TagArrangement arrangement;
  arrangement.peptide = state.peptide;
  arrangement.reversed = state.reversed;
  arrangement.length = state.length;
  arrangement.corrections = corrections;
  arrangement.nLoss = nLoss;
  arrangement.cLoss = cLoss;
  const MatchModComponent& mods = *request.mods;
  if (mods.terminalGroups != nullptr && state.terminalGroup >= 0 &&
      state.terminalGroup < mods.terminalGroupCount) {
    arrangement.nTermFragment = mods.terminalGroups[state.terminalGroup].nTermMass;
    arrangement.cTermFragment = mods.terminalGroups[state.terminalGroup].cTermMass;
  }
  // The positional delta comes on top of the terminal group's mass, so it must follow the
  // assignments above: kind 2 changes the N-terminal side, kind 3 the C-terminal side.
  if (request.positional != nullptr && request.positional->kind == 2) {
    arrangement.nTermFragment += request.positional->fragmentDelta;
  } else if (request.positional != nullptr && request.positional->kind == 3) {
    arrangement.cTermFragment += request.positional->fragmentDelta;
  }
  const double score = m_scorer.scoreTagArrangement(view, arrangement, m_masses);
  m_current.summary = m_scorer.summary;
  return score;
}

// Drops scores whose key is not positive, offers the rest to the result list, then raises callBest
// and, if the score wins, replaces the caller's best record and summary.
void TagQueryScorer::keep(const TagScoreRequest& request, double score,
                          const CModdedPeptide& record, CResultsBase* results, double& callBest,
                          bool equalReplaces) {
  if (scoreKey(score) <= 0) return;
  const QUERY& query = *m_queries[static_cast<std::size_t>(request.query)].query;
  if (results != nullptr && results->scoreReachesTop(request.query, score)) {
    // The offer points at this local view, which lives only until the end of the block.
    const ModdedPeptideView modded(record);
    PeptideMatchOffer offer;
    offer.entry = request.entry;
    offer.work = request.workArea;
    offer.position = request.position;
    offer.modded = &modded;
    offer.query = request.query;
    offer.tagQuery = (query.flags & kQueryHasTags) != 0;
    offer.errorTolerantTag = (query.flags & kQueryHasEtags) != 0;
    offer.score = score;
    offer.peptideMass = request.peptideMass;
    offer.missedCleavages = request.missedCleavages;
    offer.instrument = query.instrumentIndex;
    results->addPeptideMatch(offer);
  }
  // Judged before callBest is raised, or the score would be compared with itself. With callBest
  // 20, queryBestScore 35 and a score of 30, callBest becomes 30 but the caller's record stays.
  const bool better =
      tagScoreReplacesBest(score, std::max(callBest, request.queryBestScore), equalReplaces);
  callBest = std::max(callBest, score);
  if (!better) return;
  if (request.best != nullptr) {
    CModdedPeptide::copy(*request.best, record);
    request.best->length = request.state->length;
  }
  if (request.bestSummary != nullptr) request.bestSummary->copyFrom(m_current);
}

// Returns the best score of this call, or 0.0 when nothing scored. Requests rejected by the checks
// at the top return without recording a score in results.
double TagQueryScorer::scoreTagQuery(const TagScoreRequest& request, CThreadLocalTemps& temps,
                                     CResultsBase* results) {
  if (request.query < 0 || static_cast<std::size_t>(request.query) >= m_queries.size() ||
      request.mods == nullptr || request.work == nullptr) {
    return 0.0;
  }
  const MatchState& state = *request.state;
  const std::int32_t L = state.length;
  // L also bounds the fills of m_marks and m_corrections below.
  if (L < 1 || L > kMaxScoredLength) return 0.0;
  const QUERY& query = *m_queries[static_cast<std::size_t>(request.query)].query;
  const bool etag = (query.flags & kQueryHasEtags) != 0;

  bool anyVariable = false;
  for (std::int32_t i = 0; i < request.variableCount && state.counts != nullptr; ++i) {
    anyVariable = anyVariable || state.counts[i] > 0;
  }
  double best = 0.0;
  if (!anyVariable || temps.arrangements == nullptr) {
    // scoreAlternatives reads the marks on this path too, so those left by an earlier peptide must
    // be cleared; -1 means no variable modification on the residue.
    std::fill_n(m_marks.begin(), L, std::int8_t{-1});
    const double score = scoreAlternatives(request, temps, nullptr);
    // For an etag query a later tie replaces the stored best here; on the arrangement path below
    // the earlier one stays.
    keep(request, score, *request.work, results, best, etag);
  } else {
    // Every arrangement is stored in the finished record with the codes of
    // its variable modifications.
    CModdedPeptide& finished = temps.finishedRecords[static_cast<std::size_t>(request.slot)];
    CModArrangements& walker = *temps.arrangements;
    walker.limit = std::max(1, request.mods->maxPepModArrangements);
    // With these settings a mark is either -1 or an index into variableMods, which the code lookup
    // below relies on.
    walker.freeMark = -1;
    walker.codeBase = 0;
    std::fill_n(m_marks.begin(), L, std::int8_t{-1});
    std::fill_n(m_corrections.begin(), L, 0);
    walker.reset(state.peptide, 0, L - 1,
                 reinterpret_cast<char*>(m_marks.data()), m_corrections.data(),
                 request.variableCount, request.variableMods);
    if (walker.first(state.counts)) {
      do {
        pollJobControl(m_poll);
        const double score = scoreAlternatives(request, temps, m_corrections.data());
        // continue in a do-while goes to the condition, so the walker still advances.
        if (scoreKey(score) <= 0) continue;
        // Copied afresh each time so that codes from the previous arrangement do not linger.
        CModdedPeptide::copy(finished, *request.work);
        for (std::int32_t i = 0; i < L && finished.positions != nullptr &&
                                 i + 1 < finished.slotCapacity();
             ++i) {
          const std::int32_t marker = m_marks[static_cast<std::size_t>(i)];
          if (marker >= 0 && marker < request.variableCount) {
            // Residue i is stored one slot later: mark 1 on residue 4 writes the code of
            // variableMods[1] to positions[5].
            finished.positions[i + 1] = static_cast<char>(request.variableMods[marker]->code);
          }
        }
        keep(request, score, finished, results, best, false);
      } while (walker.nextArrangement());
    }
  }
  // Recorded once per call with the best over the arrangements, even when that is 0.0.
  if (results != nullptr) results->recordScore(request.query, best);
  return best;
}

}  // namespace korvex
