#include "nph_korvex/results/stored_tag_match.h"

#include <algorithm>

namespace korvex {

void StoredTagMatch::copyFrom(const TagMatchRecord& source) {
  values = dynamic_cast<const StoredTagMatch&>(source).values;
}

void StoredTagMatch::reset() {
  values.fill(0);
  std::fill_n(values.begin(), kTags, std::int16_t{-1});
  values[kValues - 2] = -1;
  values[kValues - 1] = 255;
}

}  // namespace korvex
