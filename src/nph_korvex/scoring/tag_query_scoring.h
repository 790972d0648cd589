// The peptide matcher's tag services for one search context: finding a
// tag query's occurrences in a candidate (findMatches) and scoring the
// candidate against the query (scoreTagQuery).
//
// scoreTagQuery walks the arrangements of the candidate's variable
// modifications (polling the job between them), scores each one with the
// thread's CTagScorer, offers what reaches the query's ranks to the result
// list with its tag-match summary, and keeps the best arrangement and
// summary in the query's match for the matcher to record.
//
// Each context owns one TagQueryScorer: its own compiled copies of the
// chunk's tag patterns, the two occurrence lists per query, the scorer's
// work area. Nothing is allocated per candidate once the ladders have grown
// to the longest peptide.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "nph_korvex/mods/tag_matches.h"
#include "nph_korvex/mods/tag_scoring.h"
#include "nph_korvex/results/stored_tag_match.h"
#include "nph_korvex/scoring/peptide_match_scoring.h"
#include "nph_korvex/scoring/peptide_matching.h"

namespace korvex {

class QUERY;
class ionSeriesTable;
struct InstrumentRules;

// The tag scoring views of one instrument's ion-series table; point into
// the table, which must outlive them.
TagInstrumentSeries tagSeriesOf(const ionSeriesTable& table, const InstrumentRules& rules);

// One candidate and query as the tag scoring needs them.
struct TagScoreRequest {
  const MatchState* state = nullptr;
  std::int32_t query = 0;  // in the context's query list
  std::int32_t slot = 0;   // the modification group's mass set
  const MatchModComponent* mods = nullptr;
  // An unsuspected modification placed on the candidate (null: none).
  const PositionalMod* positional = nullptr;
  CModification* const* variableMods = nullptr;
  std::int32_t variableCount = 0;
  // The candidate's work record, in its modification state.
  CModdedPeptide* work = nullptr;
  // The query's best match so far: its record, summary and score.
  CModdedPeptide* best = nullptr;
  TagMatchRecord* bestSummary = nullptr;
  double queryBestScore = 0.0;
  // Passed on to the result list.
  const EntryDescription* entry = nullptr;
  const WorkArea* workArea = nullptr;
  MatchPosition position;
  std::int32_t peptideMass = 0;
  std::int32_t missedCleavages = 0;
};

// Whether a candidate's score takes the query's best match from the best
// so far: a strictly higher score does, and an equal one only where
// equalReplaces (an etag() query scored without variable modifications).
// Scores compare at 1/100000.
bool tagScoreReplacesBest(double score, double best, bool equalReplaces);

class TagQueryScorer {
 public:
  // queries: the chunk's queries in the matcher's order.
  TagQueryScorer(std::span<const QUERY* const> queries, const FragmentMasses& masses,
                 const IonScoreContext* context, ScoringJobPoll poll);

  // Recomputes the query's occurrences in the candidate; true when a tag
  // occurs in either reading.
  bool findMatches(const MatchState& state, std::int32_t query);
  // The best score of the candidate for the query (0: none).
  double scoreTagQuery(const TagScoreRequest& request, CThreadLocalTemps& temps,
                       CResultsBase* results);
  // The summary of the arrangement scored last (the work area's record).
  const TagMatchRecord* currentSummary() const { return &m_current; }

 private:
  struct QueryTags {
    const QUERY* query = nullptr;
    std::vector<platform::ExtendedRegex> patterns;
    CTagMatches forward;
    CTagMatches reverse;
  };
  double scoreArrangement(const TagScoreRequest& request, const std::int32_t* corrections,
                          const std::int32_t* nLoss = nullptr,
                          const std::int32_t* cLoss = nullptr);
  // The best of the arrangement's mass alternatives (the main enumeration
  // of the slot's CModAlternatives), or the one score without any; the
  // summary is the best alternative's.
  double scoreAlternatives(const TagScoreRequest& request, CThreadLocalTemps& temps,
                           const std::int32_t* corrections);
  void keep(const TagScoreRequest& request, double score, const CModdedPeptide& record,
            CResultsBase* results, double& callBest, bool equalReplaces);
  static void poll(void* self);
  static void choicesBounded(void* self);

  std::vector<QueryTags> m_queries;
  TagScoringMasses m_masses;
  const IonScoreContext* m_context = nullptr;
  ScoringJobPoll m_poll;
  CTagScorer m_scorer;
  StoredTagMatch m_current;
  std::vector<std::int32_t> m_fragmentMasses;
  std::array<std::int32_t, kPositionArraySize> m_corrections{};
  std::array<std::int8_t, kPositionArraySize> m_marks{};
  std::array<std::int32_t, kPositionArraySize> m_nLoss{};
  std::array<std::int32_t, kPositionArraySize> m_cLoss{};
};

}  // namespace korvex
