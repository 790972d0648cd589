// StoredTagMatch: the tag-match summary (CTagMatchSummary) that a match or
// a query keeps for tag queries, behind the result lists' record interface.
#pragma once

#include "nph_korvex/mods/tag_match_summary.h"
#include "nph_korvex/results/match_interfaces.h"
#include "nph_korvex/results/result_packing.h"

namespace korvex {

class StoredTagMatch : public TagMatchRecord {
 public:
  // The source must be a StoredTagMatch; anything else throws std::bad_cast.
  void copyFrom(const TagMatchRecord& source) override;
  void reset() override { summary.reset(); }

  CTagMatchSummary summary;
};

// The 604-byte transfer form of the summary in the cluster's result blocks
// (copyMatchScores / copyMatchScoresFrom). Both records must be
// StoredTagMatch; anything else throws std::bad_cast.
class StoredTagMatchTransfer : public TagMatchTransfer {
 public:
  void pack(const TagMatchRecord& record, std::uint8_t* out) const override;
  void unpack(TagMatchRecord& record, const std::uint8_t* in) const override;
};

// The summary behind record, or null when it is no StoredTagMatch.
const CTagMatchSummary* tagMatchSummaryOf(const TagMatchRecord* record);

}  // namespace korvex
