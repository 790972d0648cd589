/*
 * Reaches the summary behind the abstract record by checked casts, to copy it, convert it to and
 * from transfer bytes, or lend it out.
 */
#include "nph_korvex/results/stored_tag_match.h"

namespace korvex {

void StoredTagMatch::copyFrom(const TagMatchRecord& source) {
  summary = dynamic_cast<const StoredTagMatch&>(source).summary;
}

// Stops the build if only one of the two sizes changes.
static_assert(CTagMatchSummary::kTransferSize == MatchPartTransfer::kTagMatchBytes);

void StoredTagMatchTransfer::pack(const TagMatchRecord& record, std::uint8_t* out) const {
  copyMatchScores(dynamic_cast<const StoredTagMatch&>(record).summary, out);
}

void StoredTagMatchTransfer::unpack(TagMatchRecord& record, const std::uint8_t* in) const {
  copyMatchScoresFrom(dynamic_cast<StoredTagMatch&>(record).summary, in);
}

const CTagMatchSummary* tagMatchSummaryOf(const TagMatchRecord* record) {
  // A null record also gives null here; the result points into the record and lives no longer.
  const auto* stored = dynamic_cast<const StoredTagMatch*>(record);
  return stored != nullptr ? &stored->summary : nullptr;
}

}  // namespace korvex
