/*
 * Free functions that pass the host's calls on to the one SessionState. A custom action's row is
 * looked up in the fixture's tables, and its run is bracketed by beginAction and endAction.
 * Entries queued meanwhile are taken with takeScript, and each is run between enterScriptEntry and
 * leaveScriptEntry, which change what property lookups show.
 */
#include "platform/installer_session/session_host.h"

#include "pal/pal_code_cvt_utf8.h"
#include "platform/installer_session/installer_formatter.h"
#include "platform/installer_session/session_state.h"

namespace korvex::installer_session {

namespace pal = WIDE_CHAR_PAL;

namespace {

// The cell of the row whose first column is key, in the named column.
std::optional<Cell> tableCell(std::u16string_view table, std::u16string_view key,
                              std::u16string_view column) {
  // An outer none means no such table, column or row; an inner none is a null cell that was found.
  // Callers have to unwrap both.
  const auto found = state().fixture().tables.find(std::u16string(table));
  if (found == state().fixture().tables.end()) return std::nullopt;
  const auto index = found->second.columnIndex(column);
  if (!index) return std::nullopt;
  // Only the first column is compared, whatever the table marks as keys, and the first matching
  // row wins.
  for (const auto& row : found->second.rows)
    if (!row.empty() && row[0] == Cell(std::u16string(key))) return row[*index];
  return std::nullopt;
}

}  // namespace

ScriptKind scriptKindOf(std::uint32_t type) {
  // Rollback is tested first, so a type with both bits set counts as Rollback.
  if (type & kTypeRollback) return ScriptKind::Rollback;
  if (type & kTypeCommit) return ScriptKind::Commit;
  return ScriptKind::Execute;
}

MSIHANDLE openSession(Fixture fixture, LogSink sink) {
  return state().open(std::move(fixture), std::move(sink));
}

void closeSession() { state().close(); }

void logLine(const std::string& line) { state().log(line); }

void beginAction(std::u16string_view action) {
  state().runningAction() = action;
  state().log("Action start: " + pal::toUtf8(action) + ".");
}

void endAction(std::u16string_view action, unsigned code) {
  state().log("Action ended: " + pal::toUtf8(action) + ". Return value " + std::to_string(code) +
              ".");
  // One name is held, not a stack, so pairs of beginAction and endAction must not nest.
  state().runningAction().clear();
}

std::optional<CustomActionRow> findCustomAction(std::u16string_view action) {
  const auto type = tableCell(u"CustomAction", action, u"Type");
  if (!type) return std::nullopt;
  CustomActionRow row;
  row.action = action;
  // A null Type reads as 0. Text that does not start with a number, or one out of range, makes
  // stoul throw, and the action then counts as not found.
  try {
    row.type = static_cast<std::uint32_t>(std::stoul(pal::toUtf8(type->value_or(u"0"))));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The first value_or covers a missing column, the second a null cell; both end as "".
  row.source = tableCell(u"CustomAction", action, u"Source").value_or(Cell()).value_or(u"");
  row.target = tableCell(u"CustomAction", action, u"Target").value_or(Cell()).value_or(u"");
  return row;
}

std::optional<std::u16string> binaryData(std::u16string_view name) {
  const auto data = tableCell(u"Binary", name, u"Data");
  if (!data || !*data) return std::nullopt;
  return formatTemplate(**data, state());
}

const std::filesystem::path& fixtureFolder() { return state().fixture().folder; }

std::optional<std::u16string> fixtureSetting(std::u16string_view section,
                                             std::u16string_view key) {
  const auto& settings =
      section == u"Accounts" ? state().fixture().accounts : state().fixture().elevation;
  // The choice above falls to elevation for every name but Accounts, so other sections are turned
  // away here.
  if (section != u"Accounts" && section != u"Elevation") return std::nullopt;
  const auto found = settings.find(std::u16string(key));
  if (found == settings.end()) return std::nullopt;
  return found->second;
}

// The exchange leaves an empty queue, so no entry is handed out twice.
std::vector<ScriptEntry> takeScript() { return std::exchange(state().script(), {}); }

void enterScriptEntry(const ScriptEntry& entry) { state().runningEntry() = entry; }

void leaveScriptEntry() { state().runningEntry().reset(); }

std::vector<std::pair<std::u16string, std::u16string>> properties() {
  // Read straight from the fixture, so a running script entry hides nothing here; the map gives
  // them in name order.
  const auto& all = state().fixture().properties;
  return {all.begin(), all.end()};
}

std::vector<std::u16string> temporaryRows() {
  std::vector<std::u16string> rows;
  // Each pair holds a table name and a row index, and at() throws if either no longer exists.
  for (const auto& [table, row] : state().temporaryRows())
    rows.push_back(table + u": " + rowText(state().fixture().tables.at(table).rows.at(row)));
  return rows;
}

}  // namespace korvex::installer_session
