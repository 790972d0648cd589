#include "nph_korvex/results/stored_tag_match.h"

namespace korvex {

void StoredTagMatch::copyFrom(const TagMatchRecord& source) {
  summary = dynamic_cast<const StoredTagMatch&>(source).summary;
}

const CTagMatchSummary* tagMatchSummaryOf(const TagMatchRecord* record) {
  const auto* stored = dynamic_cast<const StoredTagMatch*>(record);
  return stored != nullptr ? &stored->summary : nullptr;
}

}  // namespace korvex
