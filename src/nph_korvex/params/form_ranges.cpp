#include "nph_korvex/params/form_ranges.h"

#include <array>
#include <cfloat>

#include "nph_korvex/params/form_data.h"

namespace korvex {

namespace {

// No measured mass or tolerance comes near it; it keeps 1e308 and its like
// out of arithmetic that would overflow on them.
constexpr double kHugeFormNumber = 1e12;
constexpr int kIntMin = INT_MIN;
constexpr int kIntMax = INT_MAX;

constexpr FormRange kRanges[] = {
#define FORM_RANGE(slot, name, kind, low, high, bounds, message) \
  {slot,                                                         \
   name,                                                         \
   FormNumberKind::kind,                                         \
   static_cast<double>(low),                                     \
   static_cast<double>(high),                                    \
   FormRangeBounds::bounds,                                      \
   FormRangeMessage::message},
#include "nph_korvex/params/form_ranges.def"
};

}  // namespace

std::span<const FormRange> formRanges() { return kRanges; }

const FormRange* formRange(int slot) {
  for (const FormRange& range : kRanges) {
    if (range.slot == slot) return &range;
  }
  return nullptr;
}

}  // namespace korvex
