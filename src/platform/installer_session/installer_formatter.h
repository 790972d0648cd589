// The installer's text templates: [Property] gives the property's value,
// [[Property]] the value of the property whose name the inner one holds,
// [#key] and [!key] the path of a file, [$component] the folder of a
// component the installation acts on, [%NAME] an environment variable, [\c]
// the character c, [~] a null character and [n] field n of a record. An
// opening bracket without its closing one is kept as text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/installer_session/session_lookup.h"

namespace korvex::installer_session {

// Field n of the record being formatted, none without one.
using FieldText = std::function<std::optional<std::u16string>(unsigned field)>;

std::u16string formatTemplate(std::u16string_view text, const SessionLookup& session,
                              const FieldText& fieldText = {});

}  // namespace korvex::installer_session
