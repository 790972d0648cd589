// How an action library marks the functions a host may call as custom
// actions. Beside each action's export NAME the library exports a marker,
// NAME with kCustomActionMarkerPrefix in front; a host calls an export only
// when the marker is there and lies in the same library as the export. A
// name looked up in a loaded library also finds the C library's functions
// and those of every library it pulls in, so the export alone proves nothing.
#pragma once

#include <string_view>

namespace korvex::installer_session {

inline constexpr std::string_view kCustomActionMarkerPrefix = "msiu_custom_action_";

}  // namespace korvex::installer_session

// The marker's name for an action, spelled as kCustomActionMarkerPrefix.
#define KORVEX_CUSTOM_ACTION_MARKER(Name) msiu_custom_action_##Name
