/*
 * Runs shuffled copies of a peptide against one query of the chunk and returns the best scores
 * that each modification group collected. scoreShuffles has buildFrame set up a throwaway Frame: a
 * one-query array, group inputs built from an altered copy of the chunk's sources, and a search
 * context with a result list for each group. It then passes the shuffles through the groups, reads
 * the lists and drops the frame. Inside the frame the query has index 0, and OneQueryContext turns
 * that back into the chunk's index where the search's context needs it.
 */
#include "nph_korvex/scoring/shuffled_peptide_scorer.h"

#include <string_view>

#include "nph_korvex/input/query.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_context.h"
#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/scoring/group_inputs_from_chunk.h"
#include "nph_korvex/scoring/search_context.h"

namespace korvex {

// The search's result-list context narrowed to one query of the chunk: the
// records of a CResultsSimple then hold that query alone, so resetting one
// costs the same however large the chunk.
class OneQueryContext final : public ResultsContext {
 public:
  // Keeps a reference to the search's context, which must outlive this object; query is the index
  // in the chunk.
  OneQueryContext(const ResultsContext& search, int query) : m_search(search), m_query(query) {}
  std::unique_ptr<ModdedPeptidePart> makeModdedPeptide(
      int maxLength, const ModStringOptions& options) const override {
    return m_search.makeModdedPeptide(maxLength, options);
  }
  std::unique_ptr<TagMatchRecord> makeTagMatch() const override {
    return m_search.makeTagMatch();
  }
  int queryCount() const override { return 1; }
  bool hasTagQueries() const override { return m_search.hasTagQueries(); }
  // The argument is ignored: the frame knows its query as 0, while the search's context needs the
  // index in the chunk.
  int queryLongestPeptide(int) const override { return m_search.queryLongestPeptide(m_query); }
  int querySlotCount() const override { return 1; }
  int longestPeptide() const override { return m_search.longestPeptide(); }
  bool queriesChanged() const override { return m_search.queriesChanged(); }
  int intensityIterations() const override { return m_search.intensityIterations(); }
  int proteinHitsToReport() const override { return m_search.proteinHitsToReport(); }
  bool reportsProteinHits() const override { return false; }
  bool keepsNeutralLossStrings() const override { return m_search.keepsNeutralLossStrings(); }
  bool keepsAlternativeStrings() const override { return m_search.keepsAlternativeStrings(); }
  bool keepsLocalStrings() const override { return m_search.keepsLocalStrings(); }
  bool nucleicAcidSearch() const override { return m_search.nucleicAcidSearch(); }
  int currentDatabase() const override { return m_search.currentDatabase(); }
  const InstrumentSeries& instrument(int index) const override {
    return m_search.instrument(index);
  }
  int passNumber() const override { return m_search.passNumber(); }
  bool fullModificationComparison() const override {
    return m_search.fullModificationComparison();
  }
  int clusterMode() const override { return m_search.clusterMode(); }
  bool groupIsMatchIdentity() const override { return m_search.groupIsMatchIdentity(); }

 private:
  const ResultsContext& m_search;
  int m_query;
};

// Destroyed in reverse order of its members: the groups' contexts and
// lists first, then the inputs that bound their scorers, then the array
// those inputs read.
struct ShuffledPeptideScoring::Frame {
  struct Group {
    // The group's chunk inputs, narrowed to the shuffled entry; the
    // context keeps a reference to them.
    GroupSearchInputs inputs;
    std::unique_ptr<CResultsSimple> results;
    std::unique_ptr<SearchContext> context;
  };

  Frame(QueryContext* queryContext, const ResultsContext& search, int query)
      : array(queryContext), resultsContext(search, query) {}

  CQueryArray array;
  OneQueryContext resultsContext;
  std::unique_ptr<ChunkGroupInputs> inputs;
  std::vector<std::unique_ptr<Group>> groups;
};

ShuffledPeptideScoring::ShuffledPeptideScoring(ChunkGroupInputs& chunk,
                                               const ResultsContext& results)
    : m_chunk(chunk), m_results(results) {}

// Defined here because a unique_ptr to Frame can be destroyed only where Frame is a complete type.
ShuffledPeptideScoring::~ShuffledPeptideScoring() = default;

// Returns false when the query index is out of range or a preparation step fails. A failure after
// the Frame was made leaves it half built in m_frame, and scoreShuffles then clears it.
bool ShuffledPeptideScoring::buildFrame(int query, int length) {
  m_frame.reset();
  const CQueryArray* chunkArray = m_chunk.sources().queries;
  if (chunkArray == nullptr || query < 0 ||
      static_cast<std::size_t>(query) >= chunkArray->queries.size()) {
    return false;
  }
  m_frame = std::make_unique<Frame>(chunkArray->context, m_results, query);
  Frame& frame = *m_frame;

  // The query is the chunk's, prepared once; only the array's mass indexes
  // are its own. The chunk's length limits built indexes before, so they
  // build these too.
  CQueryArray& array = frame.array;
  array.queries.push_back(chunkArray->queries[static_cast<std::size_t>(query)]);
  const std::int32_t flags = array.queries.front()->flags;
  array.hasTagQueries = (flags & kQueryHasTags) != 0;
  array.hasEtagQueries = (flags & kQueryHasEtags) != 0;
  array.nonEtagCount = array.hasEtagQueries ? 0 : 1;
  array.minLength = chunkArray->minLength;
  array.maxLength = chunkArray->maxLength;
  array.maxLengthNonEtag = chunkArray->maxLengthNonEtag;
  neighboursOf(array.context).buildWorkArrays(array);

  // A copy, so the changes below do not reach the chunk's own sources. It points at the frame's
  // array, whose address is stable because the Frame lives on the heap.
  ChunkGroupSources sources = m_chunk.sources();
  sources.queries = &array;
  // Each shuffle is one candidate: no enzyme, no protein scoring, and no
  // job poll on the main thread.
  sources.rules = nullptr;
  sources.dispatch.semiSpecific = false;
  sources.dispatch.independent = false;
  sources.pmfModel = nullptr;
  sources.protein = nullptr;
  sources.controlWord = nullptr;
  sources.poller = nullptr;
  frame.inputs = std::make_unique<ChunkGroupInputs>(sources);
  if (!frame.inputs->prepareChunk()) return false;

  WorkRecordShape shape;
  shape.options.neutralLossStrings = m_results.keepsNeutralLossStrings();
  shape.options.alternativeStrings = m_results.keepsAlternativeStrings();
  shape.options.localStrings = m_results.keepsLocalStrings();
  shape.tagQueries = m_results.hasTagQueries();
  for (int g = 0; g < frame.inputs->groupCount(); ++g) {
    // Allocated one by one so that inputs keeps its address when the vector grows, since the
    // context refers to it.
    auto group = std::make_unique<Frame::Group>();
    group->inputs = frame.inputs->groupInputs(g);
    GroupSearchInputs& in = group->inputs;
    in.entry.maxSequenceLen = length;
    in.entry.residueBins = nullptr;
    in.recordPmfSites = false;
    // Equal limits admit only the full length: for a 12-residue peptide both are 12.
    in.digestion.minLength = length;
    in.digestion.maxLength = length;
    group->results = std::make_unique<CResultsSimple>(frame.resultsContext, shape);
    group->context = std::make_unique<SearchContext>(nullptr, in);
    group->context->bindServices(frame.inputs->bindStandalone(g, *group->context, *group->results));
    // One group that fails to open fails the whole frame, so the caller gets no partial set of
    // lists.
    if (!group->context->openDatabase(length, false)) return false;
    group->context->prepareChunk();
    frame.groups.push_back(std::move(group));
  }
  return true;
}

// Returns the lists in group order, or an empty vector when there is no rank-one match, the count
// is not positive, the length is outside 1 to kMaxPeptideText, or the frame fails. The result
// lists are not reset between shuffles here, so each one gathers scores over the whole run.
std::vector<std::vector<double>> ShuffledPeptideScoring::scoreShuffles(
    const ShuffleRequest& request) {
  std::vector<std::vector<double>> lists;
  if (request.rankOne == nullptr || request.count <= 0) return lists;
  const CPeptideMatch& top = *request.rankOne;
  const std::string_view peptide = top.peptide();
  const auto length = static_cast<int>(peptide.size());
  if (length < 1 || length > kMaxPeptideText) return lists;
  if (!buildFrame(request.query, length)) {
    m_frame.reset();
    return lists;
  }

  // One shuffler serves the whole loop, so each call of next goes on from the one before and the
  // groups are given the same shuffle.
  PeptideShuffler shuffler(peptide, top.substitutions, request.keepFirst, request.keepLast,
                           request.seed);
  for (int p = 0; p < request.count; ++p) {
    const std::string_view shuffle = shuffler.next();
    for (const auto& group : m_frame->groups) {
      SearchContext& context = *group->context;
      // A group that cannot describe the shuffle skips it; the other groups still search it.
      if (!context.entry().describe(shuffle.data(), length)) continue;
      context.searchCurrentEntry(false, group->results.get());
    }
  }
  // The result lists belong to the frame, so they are read before it is dropped.
  for (const auto& group : m_frame->groups) lists.push_back(group->results->bestScores());
  m_frame.reset();
  return lists;
}

}  // namespace korvex
