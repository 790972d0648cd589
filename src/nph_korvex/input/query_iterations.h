// The query order of the peptide mass fingerprint search: intensity
// iterations (the queries ranked by precursor intensity within blocks of
// ten, the first iteration holding enough ranks to cover ten queries), and
// the per-chunk fingerprint tables of the array: each query's w and v per
// probability row, and per iteration a 2-Da bucket index of the queries.
//
// Built on the main thread when a chunk is prepared; read-only afterwards.
#pragma once

#include <cstdint>

namespace korvex {

class CQueryArray;
class QueryModGroupSource;

inline constexpr int kMaxIterations = 10;
inline constexpr int kPmfBucketCount = 8010;
inline constexpr int kMaxPmfProteinLength = 100000;

// Ranks, iterations and the intensity order of the array's queries (in
// mass order). Without iterations: one iteration in mass order.
void buildIntensityIterations(CQueryArray& array, bool useIntensityIterations);

// What the fingerprint tables need of the probability model's tables.
class PmfExpectationSource {
 public:
  virtual ~PmfExpectationSource() = default;
  // Rows 1..rowCount exist.
  virtual int rowCount() const = 0;
  virtual int rowForLength(int proteinLength) const = 0;
  virtual double expectation(int row, int peptideLength) const = 0;
  virtual double modFactor(int peptideLength) const = 0;
};

// The fingerprint tables of the chunk; nothing when already built.
void buildPmfTables(CQueryArray& array, const QueryModGroupSource& groups,
                    const PmfExpectationSource& model, int maxProteinLength);

}  // namespace korvex
