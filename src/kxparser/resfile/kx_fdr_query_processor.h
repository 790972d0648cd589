// The expect-value threshold at which the ratio of decoy to target matches
// first reaches a requested false discovery rate. The per-query values come
// through an abstract extractor, so any list of target and decoy matches can
// be searched: the engine hands in its first-pass lists to choose the
// threshold of the error-tolerant pass.
//
// A processor is made on the stack for one search and is not shared.
#pragma once

#include <string>

#include "kxparser/common/kx_errs.h"

namespace kxparser_internal {

// The source of per-query matches; queries are numbered 1 to getNumQueries.
class kx_fdr_query_data_extractor {
 public:
  virtual ~kx_fdr_query_data_extractor() = default;
  virtual int getNumQueries() const = 0;
  // Whether the query has a target (decoy false) or decoy (true) match.
  virtual bool hasMatch(int query, bool decoy) const = 0;
  // The match's expect value; option is passed through from the caller.
  virtual double getExpectValue(int query, bool option, bool decoy) const = 0;
  // In merged mode, matches with the same key count once.
  virtual std::string getUniqueKey(int query, bool decoy) const = 0;
};

class kx_fdr_query_processor {
 public:
  // Decoy modes.
  static constexpr int kDecoyModeFirst = 0;   // allowed while secondFlag is clear
  static constexpr int kDecoyModeAny = 3;     // always allowed
  static constexpr int kDecoyModeSecond = 4;  // allowed while secondFlag is set
  // mode value under which matches sharing a unique key count once.
  static constexpr int kMergedMode = 1;

  // The search refuses to run while firstFlag is clear. The extractor is
  // borrowed. Debug messages go to the processor's own list (level 2: none
  // kept unless the level is raised).
  kx_fdr_query_processor(bool firstFlag, bool secondFlag, kx_fdr_query_data_extractor* extractor);

  // Finds the threshold for targetFdr (a fraction). Values are grouped by
  // their first four significant digits (cut, not rounded), and a group is
  // kept or dropped whole. closestFDR and minProbability receive the rate
  // reached and the threshold (the largest value kept), the count outputs
  // (may be null; the decoy count only with the target count) the matches
  // that isCounted at that threshold; all -1 when nothing was found. True
  // when a
  // rate within targetFdr of the target (0 to twice targetFdr) was found.
  // Refused, returning false without touching the extractor: targetFdr not
  // above 0, firstFlag clear, a decoy mode not allowed.
  bool getThresholdForFDR(bool option, double targetFdr, int mode, int decoyMode,
                          double& closestFDR, double& minProbability, int* numTargetMatches,
                          int* numDecoyMatches);

  // Whether a match of that expect value counts at a threshold found
  // here: every figure shown beside the threshold counts by this, so that
  // each is the number of matches at or under it.
  static bool isCounted(double expectValue, double threshold) {
    return expectValue > 0 && expectValue <= 1 && expectValue <= threshold;
  }

  tessolin::kx_errs& errs() { return m_errs; }

 private:
  bool decoyModeAllowed(int decoyMode) const;

  bool m_firstFlag;
  bool m_secondFlag;
  kx_fdr_query_data_extractor* m_extractor;
  tessolin::kx_errs m_errs{2};
};

}  // namespace kxparser_internal
