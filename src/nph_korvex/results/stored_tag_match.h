// StoredTagMatch: the tag-match summary (CTagMatchSummary) that a match or
// a query keeps for tag queries, behind the result lists' record interface.
#pragma once

#include "nph_korvex/mods/tag_match_summary.h"
#include "nph_korvex/results/match_interfaces.h"

namespace korvex {

class StoredTagMatch : public TagMatchRecord {
 public:
  // The source must be a StoredTagMatch; anything else throws std::bad_cast.
  void copyFrom(const TagMatchRecord& source) override;
  void reset() override { summary.reset(); }

  CTagMatchSummary summary;
};

// The summary behind record, or null when it is no StoredTagMatch.
const CTagMatchSummary* tagMatchSummaryOf(const TagMatchRecord* record);

}  // namespace korvex
