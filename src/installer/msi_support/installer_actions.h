// Running other installer actions and changing feature requests, for the
// common action library: the installer's result codes that an action may
// pass on, feature requests, and feature lists from the Feature table or
// from a list property such as REMOVE.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace msiu {

// Ordered by plain code-unit comparison: letter case matters.
using FeatureSet = std::set<std::u16string>;

// The installer's result of running the action: 0, 234 (skip the remaining
// actions), 1602 (cancelled), 1603 (failed) or 1604 (suspended) are given
// back; any other result throws "Calling action \"%s\" failed" with its
// HRESULT.
unsigned DoAction(std::u16string_view action);

// Throws "Failed to set state of feature \"%s\" to %d".
void SetFeatureState(std::u16string_view feature, int state);

// Every row of the Feature table.
FeatureSet GetAllFeatures();
// REMOVE's features: every feature for "ALL" in any letter case, else the
// items of its list; none when it is unset.
FeatureSet GetFeaturesToRemove();

// The set is replaced by the property's non-empty, trimmed items.
void GetPropertySet(std::u16string_view name, FeatureSet& set, bool mustExist, bool formatted,
                    char16_t separator);

}  // namespace msiu
