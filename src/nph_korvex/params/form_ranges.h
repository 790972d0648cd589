// The search form's table of ranges (form_ranges.def): for each numeric
// field, its kind of number, its bounds and the message a value outside
// them is refused with. The form reader bounds every number through it.
#pragma once

#include <climits>
#include <span>

namespace korvex {

enum class FormNumberKind { Int, Real };
enum class FormRangeBounds { Closed, OpenLow };
// How a field says its value is refused; see form_ranges.def.
enum class FormRangeMessage { Invalid, Tolerance, FdrPercent, ProteinMass, MissedCleavages };

struct FormRange {
  int slot;
  const char* name;
  FormNumberKind kind;
  double low;  // every int bound is exact in a double
  double high;
  FormRangeBounds bounds;
  FormRangeMessage message;

  bool contains(double value) const {
    const bool aboveLow = bounds == FormRangeBounds::OpenLow ? value > low : value >= low;
    return aboveLow && value <= high;
  }
};

// The rows, in table order.
std::span<const FormRange> formRanges();
// The row of slot; null for a field without one.
const FormRange* formRange(int slot);

}  // namespace korvex
