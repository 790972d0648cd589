// The installer's conditional expressions. Operands: a property's value,
// %ENVIRONMENT, $component and ?component (action and installed state),
// &feature and !feature (action and installed state), "text" and integers.
// Comparisons = <> < > <= >= (numeric when both sides are integers, a
// property holding an integer counts as one), >< contains, << starts with,
// >> ends with, each ignoring case when prefixed with ~. An integer against
// text is false, except for <>, which is true. Logical operators, binding
// tighter first: NOT, AND, OR, XOR, EQV, IMP. An operand alone is true when
// it is a nonzero integer or non-empty text.
#pragma once

#include <string_view>

#include "platform/installer_session/installer_session.h"
#include "platform/installer_session/session_lookup.h"

namespace korvex::installer_session {

// None for an empty (or blank) condition, Error for a syntax error.
ConditionResult evaluateConditionText(std::u16string_view condition, const SessionLookup& session);

}  // namespace korvex::installer_session
