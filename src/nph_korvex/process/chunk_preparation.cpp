/*
 * Turns the facts of one chunk into scoring choices and tables, each function depending on its
 * arguments alone.
 */
#include "nph_korvex/process/chunk_preparation.h"

#include <cmath>

namespace korvex {

namespace {
constexpr int kPeptideScoreEntries = 100;
}  // namespace

bool dropsProteinMass(const ChunkFacts& chunk) { return chunk.queries == 1 && chunk.proteinMassSet; }

bool noRefinement(const ChunkFacts& chunk) {
  return !chunk.massOnlyQueries || chunk.semiSpecific || chunk.tagQueries || chunk.etagQueries ||
         chunk.queries <= 1;
}

ChunkSearchMode chunkSearchMode(const ChunkFacts& chunk) {
  // Tested first, so a chunk without cleavage rules never gets the fingerprint mode, even with
  // mixtureMode set.
  if (!chunk.cleavageRules) return kSearchModeNoEnzyme;
  if (chunk.mixtureMode && chunk.isotopeErrors == 0) return kSearchModeFingerprint;
  return kSearchModeCleavage;
}

double peptideScoreScale(double fragmentWindowAt1000) {
  return 0.5 * std::sqrt(fragmentWindowAt1000 * fragmentWindowAt1000 + 0.25);
}

std::vector<double> peptideScoreTable(double scale) {
  std::vector<double> table(kPeptideScoreEntries, 0.0);
  // Starts at 1 because log10(0) is minus infinity; entry 1 is also 0, and entry 10 is 10 times
  // the scale.
  for (int n = 1; n < kPeptideScoreEntries; ++n) table[n] = scale * 10 * std::log10(n);
  return table;
}

}  // namespace korvex
