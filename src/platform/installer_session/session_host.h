// The host's side of the installer session: opening the one session of the
// process from a fixture, the log every message goes to, the running action,
// the installation script that deferred actions are queued into, and what is
// left at the end (properties, temporary rows). msi-host and the tests use
// it; action libraries use installer_session.h only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/installer_session/installer_session.h"
#include "platform/installer_session/session_fixture.h"

namespace korvex::installer_session {

// A row of the CustomAction table.
struct CustomActionRow {
  std::u16string action;
  std::uint32_t type = 0;
  std::u16string source;  // a key of the Binary table
  std::u16string target;  // the export to call
};

enum class ScriptKind { Execute, Rollback, Commit };
KORVEX_SESSION_API ScriptKind scriptKindOf(std::uint32_t type);

struct ScriptEntry {
  CustomActionRow row;
  std::u16string customActionData;
};

// Receives each log line, UTF-8, without a line break.
using LogSink = std::function<void(const std::string& line)>;

// Opens the process's session (closing one left open, with all its handles)
// and gives its handle.
KORVEX_SESSION_API MSIHANDLE openSession(Fixture fixture, LogSink sink);
KORVEX_SESSION_API void closeSession();

KORVEX_SESSION_API void logLine(const std::string& line);

// Logs "Action start: NAME." and makes NAME the caption whose answers message
// boxes take; endAction logs "Action ended: NAME. Return value CODE.".
KORVEX_SESSION_API void beginAction(std::u16string_view action);
KORVEX_SESSION_API void endAction(std::u16string_view action, unsigned code);

KORVEX_SESSION_API std::optional<CustomActionRow> findCustomAction(std::u16string_view action);
// The Data cell of the Binary table's row NAME, formatted.
KORVEX_SESSION_API std::optional<std::u16string> binaryData(std::u16string_view name);
KORVEX_SESSION_API const std::filesystem::path& fixtureFolder();
// A value of the fixture's [Accounts] or [Elevation] section.
KORVEX_SESSION_API std::optional<std::u16string> fixtureSetting(std::u16string_view section,
                                                                std::u16string_view key);

// The script queued so far, emptied.
KORVEX_SESSION_API std::vector<ScriptEntry> takeScript();
// While an entry runs, its CustomActionData (with ProductCode and UserSID) is
// all the properties there are, getMode answers for its kind and there is
// no database.
KORVEX_SESSION_API void enterScriptEntry(const ScriptEntry& entry);
KORVEX_SESSION_API void leaveScriptEntry();

KORVEX_SESSION_API std::vector<std::pair<std::u16string, std::u16string>> properties();
// "TABLE: {cell, ...}" for each temporary row, in the order added.
KORVEX_SESSION_API std::vector<std::u16string> temporaryRows();

}  // namespace korvex::installer_session
