// ShuffledPeptideScoring: the search's scorer of shuffled copies of a
// query's best peptide, which sharpens the query's score-spread threshold
// in the master lists. For each query it is asked about it loads a private
// query array with that one query (as the chunk prepared it: the query is
// shared, not prepared again; the array's mass indexes are built anew),
// builds every modification group's search inputs over that array the way
// the chunk's are built, and gives each shuffle to every group as an entry
// of its own, named "TEST", searched by an owner-less SearchContext into
// that group's CResultsSimple: the same peptide-to-query matching and MS/MS
// ion score as the search, against the one query.
//
// The entry is not digested: the whole shuffle is its only candidate (its
// ambiguous residues, if any, expanded as the search expands them).
//
// Main thread only, after the chunk's search threads were joined; it reads
// the chunk's group-input sources, which stay unchanged until the next
// chunk. The job is not polled. The scoring frame is built per query;
// scoring a shuffle allocates nothing.
#pragma once

#include <memory>
#include <vector>

#include "nph_korvex/results/master_results.h"

namespace korvex {

class ChunkGroupInputs;
class ResultsContext;

class ShuffledPeptideScoring final : public ShuffledPeptideScorer {
 public:
  // chunk: the search's group inputs (their sources name the chunk's
  // prepared query array); results: the search's result-list context. Both
  // must outlive this object.
  ShuffledPeptideScoring(ChunkGroupInputs& chunk, const ResultsContext& results);
  ~ShuffledPeptideScoring() override;
  ShuffledPeptideScoring(const ShuffledPeptideScoring&) = delete;
  ShuffledPeptideScoring& operator=(const ShuffledPeptideScoring&) = delete;

  // One best-score list per modification group; none when the query's
  // frame cannot be built.
  std::vector<std::vector<double>> scoreShuffles(const ShuffleRequest& request) override;

 private:
  struct Frame;
  bool buildFrame(int query, int length);

  ChunkGroupInputs& m_chunk;
  const ResultsContext& m_results;
  std::unique_ptr<Frame> m_frame;
};

}  // namespace korvex
