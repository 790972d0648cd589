// StoredTagMatch: the tag-match record a match or a query keeps for tag
// queries: 302 16-bit values, for each of up to 100 tags a first, second and
// third value, then two more. "No tag position set" is the first 100 values
// at -1, the last two at -1 and 255, everything else 0.
#pragma once

#include <array>
#include <cstdint>

#include "nph_korvex/results/match_interfaces.h"

namespace korvex {

class StoredTagMatch : public TagMatchRecord {
 public:
  static constexpr int kTags = 100;
  static constexpr int kValues = 3 * kTags + 2;

  StoredTagMatch() { reset(); }
  // The source must be a StoredTagMatch; anything else throws std::bad_cast.
  void copyFrom(const TagMatchRecord& source) override;
  void reset() override;

  std::array<std::int16_t, kValues> values{};
};

}  // namespace korvex
