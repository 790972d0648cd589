// The decisions of a chunk's preparation that the scoring tables depend on:
// whether a protein mass is dropped, whether the fingerprint scoring skips
// its refined pass, the peptide-score scale and table, and the search mode
// the search threads dispatch on. Plain functions of the chunk's facts, so
// the process's chunk preparation only gathers the facts and applies the
// answers.
#pragma once

#include <vector>

namespace korvex {

// The query array's search mode.
enum ChunkSearchMode : int {
  kSearchModeFingerprint = 0,
  kSearchModeCleavage = 1,
  kSearchModeNoEnzyme = 2,
};

struct ChunkFacts {
  int queries = 0;
  bool proteinMassSet = false;
  bool massOnlyQueries = false;
  bool semiSpecific = false;
  bool tagQueries = false;
  bool etagQueries = false;
  bool cleavageRules = true;
  bool mixtureMode = false;
  int isotopeErrors = 0;
};

// A protein mass means nothing with one mass value (message 237).
bool dropsProteinMass(const ChunkFacts& chunk);
// The fingerprint scoring skips its refined pass.
bool noRefinement(const ChunkFacts& chunk);
ChunkSearchMode chunkSearchMode(const ChunkFacts& chunk);

// K = 0.5 sqrt(w² + 0.25) for the fragment window w at 1000 Da.
double peptideScoreScale(double fragmentWindowAt1000);
// 100 entries: 0, then K · 10 log10(n).
std::vector<double> peptideScoreTable(double scale);

}  // namespace korvex
