/*
 * Implements the installer's session, database, view and record calls on top of the shared object
 * behind state(), whose fixture supplies properties, tables, features and prepared dialog answers.
 * Databases, views and records are kept in that state and reached by handle; a handle that does
 * not lead to the expected kind of object is refused. A query runs in the order databaseOpenView,
 * viewExecute, viewFetch, and the view carries the matching row indexes and the read position
 * between the calls. While a script entry is running, calls that would change properties, folders
 * or feature states, schedule actions or open the database are refused.
 */
#include "platform/installer_session/installer_session.h"
#include "platform/regular_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "pal/pal_code_cvt_utf8.h"
#include "platform/installer_session/installer_condition.h"
#include "platform/installer_session/installer_formatter.h"
#include "platform/installer_session/session_state.h"
#include "platform/win32_errors.h"

namespace korvex::installer_session {

namespace pal = WIDE_CHAR_PAL;
using namespace korvex::platform::win32;

namespace {

// A folder cannot be made where the path, or a folder above it, names a
// file that is not a folder.
bool CrossesAFile(std::u16string_view path) {
  std::error_code error;
  // Climbs from the path to the nearest part that exists, and that part alone decides. With a
  // plain file at /opt/a, the path /opt/a/b/c climbs two steps and gives true.
  for (std::filesystem::path at = pal::toUtf8(path); !at.empty(); at = at.parent_path()) {
    const auto status = std::filesystem::status(at, error);
    if (std::filesystem::exists(status)) return !std::filesystem::is_directory(status);
    // The root is its own parent, so without this the loop would not end.
    if (at == at.parent_path()) break;
  }
  return false;
}

// Field 0 passes as well; it holds a record's template, and the values start at field 1.
bool validField(const Record& record, unsigned field) { return field < record.fields.size(); }

// The installer database keeps the Binary table's data as streams.
bool isStreamColumn(const View& view, const Table& table, std::size_t column) {
  return view.query.table == u"Binary" && table.columns[column] == u"Data";
}

Cell cellOf(const Field& field) {
  if (std::holds_alternative<std::monostate>(field)) return std::nullopt;
  return fieldText(field);
}

// The table is looked up by name on each use and not kept in the view, so callers must handle null
// even after a successful open.
Table* tableOf(const View& view) {
  const auto found = state().fixture().tables.find(view.query.table);
  return found == state().fixture().tables.end() ? nullptr : &found->second;
}

// The view's columns in the table, none when a name is unknown.
std::optional<std::vector<std::size_t>> viewColumns(const Table& table, const Query& query) {
  std::vector<std::size_t> columns;
  if (query.columns.empty()) {
    for (std::size_t i = 0; i < table.columns.size(); ++i) columns.push_back(i);
    return columns;
  }
  for (const auto& name : query.columns) {
    const auto index = table.columnIndex(name);
    if (!index) return std::nullopt;
    columns.push_back(*index);
  }
  return columns;
}

// databaseOpenView calls this before it stores a view. passes and viewExecute rely on that when
// they dereference columnIndex without testing it.
bool namesKnown(const Table& table, const Query& query) {
  for (const auto& test : query.tests)
    if (!table.columnIndex(test.column)) return false;
  for (const auto& name : query.orderBy)
    if (!table.columnIndex(name)) return false;
  return true;
}

bool passes(const Table& table, const std::vector<Cell>& row, const QueryTest& test,
            const Record* parameters) {
  const Cell& cell = row[*table.columnIndex(test.column)];
  switch (test.kind) {
    case QueryTest::Kind::IsNull: return !cell;
    case QueryTest::Kind::IsNotNull: return cell.has_value();
    default: break;
  }
  Cell wanted = test.value;
  if (test.parameter > 0) {
    const auto field = static_cast<unsigned>(test.parameter);
    // A marker without a record, or beyond the record's last field, counts as null instead of
    // failing the query.
    wanted = parameters && validField(*parameters, field) ? cellOf(parameters->fields[field])
                                                           : Cell();
  }
  // Two nulls count as equal, and a null cell differs from any text: for a null cell and <> 'x'
  // both sides are false, so the row passes.
  return (cell == wanted) == (test.kind == QueryTest::Kind::Equal);
}

// Adds a row to the table but not to the view's own row list, so a view that has already been
// executed does not return it until it is executed again.
unsigned insertRow(View& view, const Record& record, bool temporary) {
  Table* table = tableOf(view);
  if (!table) return ERROR_INVALID_HANDLE_STATE;
  std::vector<Cell> cells(table->columns.size());
  // Record field i + 1 goes to the view's column i. With view columns {2, 0}, field 1 fills cell 2
  // and field 2 fills cell 0. Columns outside the view and fields missing from the record stay
  // null.
  for (std::size_t i = 0; i < view.columns.size() && i + 1 < record.fields.size(); ++i)
    cells[view.columns[i]] = cellOf(record.fields[i + 1]);
  // The key is tested before anything is stored, so a duplicate leaves the table unchanged.
  if (table->hasKey(cells)) return ERROR_FUNCTION_FAILED;
  table->rows.push_back(std::move(cells));
  // rows and temporary run in parallel and must grow together.
  table->temporary.push_back(temporary);
  if (temporary) state().temporaryRows().emplace_back(view.query.table, table->rows.size() - 1);
  return ERROR_SUCCESS;
}

// Field 0, when set, is the template for the other fields. Otherwise the fields are listed with
// their numbers: a null field 0 followed by "a" and "b" gives "1: a 2: b".
std::u16string messageText(const Record& record) {
  const FieldText fields = [&record](unsigned field) -> std::optional<std::u16string> {
    if (!validField(record, field)) return std::nullopt;
    return fieldText(record.fields[field]);
  };
  if (!record.fields.empty() && !std::holds_alternative<std::monostate>(record.fields[0]))
    return formatTemplate(fieldText(record.fields[0]), state(), fields);
  std::u16string text;
  for (unsigned field = 1; field < record.fields.size(); ++field) {
    if (field > 1) text += u" ";
    text += pal::fromUtf8(std::to_string(field)) + u": " + fieldText(record.fields[field]);
  }
  return text;
}

// Shared tail of the feature and component queries. A bad session is reported ahead of an unknown
// name, and the two outputs are written only on success.
unsigned readStates(MSIHANDLE session, const std::optional<InstallStates>& found, int& installed,
                    int& action, unsigned unknown) {
  if (!state().isSession(session)) return ERROR_INVALID_HANDLE;
  if (!found) return unknown;
  installed = found->installed;
  action = found->action;
  return ERROR_SUCCESS;
}

}  // namespace

unsigned getProperty(MSIHANDLE session, std::u16string_view name, std::u16string& value) {
  if (!state().isSession(session)) return ERROR_INVALID_HANDLE;
  value = state().property(name);
  return ERROR_SUCCESS;
}

unsigned setProperty(MSIHANDLE session, std::u16string_view name, std::u16string_view value) {
  if (!state().isSession(session)) return ERROR_INVALID_HANDLE;
  if (name.empty()) return ERROR_INVALID_PARAMETER;
  if (state().runningEntry()) return ERROR_FUNCTION_FAILED;
  auto& properties = state().fixture().properties;
  // An empty value removes the property, so setting one to nothing and never having set it are the
  // same.
  if (value.empty())
    properties.erase(std::u16string(name));
  else
    properties[std::u16string(name)] = value;
  return ERROR_SUCCESS;
}

unsigned formatRecord(MSIHANDLE session, MSIHANDLE record, std::u16string& text) {
  if (!state().isSession(session)) return ERROR_INVALID_HANDLE;
  const Record* found = state().find<Record>(record);
  if (!found) return ERROR_INVALID_HANDLE;
  text = messageText(*found);
  return ERROR_SUCCESS;
}

ConditionResult evaluateCondition(MSIHANDLE session, std::u16string_view condition) {
  if (!state().isSession(session)) return ConditionResult::Error;
  return evaluateConditionText(condition, state());
}

// Tells a running script entry which kind it is. Each kind answers true to exactly one mode, and
// with no entry running the answer is false for all modes.
bool getMode(MSIHANDLE session, int runMode) {
  const auto& entry = state().runningEntry();
  if (!state().isSession(session) || !entry) return false;
  switch (scriptKindOf(entry->row.type)) {
    case ScriptKind::Execute: return runMode == MSIRUNMODE_SCHEDULED;
    case ScriptKind::Rollback: return runMode == MSIRUNMODE_ROLLBACK;
    case ScriptKind::Commit: return runMode == MSIRUNMODE_COMMIT;
  }
  return false;
}

unsigned getFeatureState(MSIHANDLE session, std::u16string_view feature, int& installed,
                         int& action) {
  return readStates(session, state().featureStates(feature), installed, action,
                    ERROR_UNKNOWN_FEATURE);
}

unsigned getComponentState(MSIHANDLE session, std::u16string_view component, int& installed,
                           int& action) {
  const Component* found = state().component(component);
  // The component's states are wrapped in an optional so that a missing component reaches
  // readStates in the same form as a missing feature.
  return readStates(session, found ? std::optional(found->states) : std::nullopt, installed,
                    action, ERROR_UNKNOWN_COMPONENT);
}

unsigned setTargetPath(MSIHANDLE session, std::u16string_view folder, std::u16string_view path) {
  if (!state().isSession(session)) return ERROR_INVALID_HANDLE;
  if (state().runningEntry()) return ERROR_FUNCTION_FAILED;
  // Only absolute paths are taken, and the disk is consulted only once the cheaper tests have
  // passed.
  if (folder.empty() || !path.starts_with(u'/') || CrossesAFile(path)) return ERROR_DIRECTORY;
  const auto directories = state().fixture().tables.find(u"Directory");
  if (directories != state().fixture().tables.end()) {
    // Builds a probe row with just the first column filled, which hasKey can compare with the
    // existing rows. A fixture without a Directory table accepts any folder name.
    std::vector<Cell> key(directories->second.columns.size());
    if (!key.empty()) key[0] = std::u16string(folder);
    if (!directories->second.hasKey(key)) return ERROR_DIRECTORY;
  }
  std::u16string value(path);
  // Folder properties end in a slash, so a file name can be appended directly: "/opt/app" is
  // stored as "/opt/app/".
  if (!value.ends_with(u'/')) value += u'/';
  state().fixture().properties[std::u16string(folder)] = value;
  return ERROR_SUCCESS;
}

// Looks for a prepared dialog result first, then for a custom action of the in-script type. Such
// an action is not run here but appended to the script; any other name gives
// ERROR_FUNCTION_NOT_CALLED.
unsigned doAction(MSIHANDLE session, std::u16string_view action) {
  if (!state().isSession(session)) return ERROR_INVALID_HANDLE;
  if (state().runningEntry()) return ERROR_FUNCTION_FAILED;
  if (const auto dialog = state().setting(u"DialogResults", action)) {
    const std::string result = pal::toUtf8(*dialog);
    state().log("Dialog " + pal::toUtf8(action) + ": result " + result + ".");
    try {
      return static_cast<unsigned>(std::stoul(result));
    } catch (const std::exception&) {
      return ERROR_FUNCTION_FAILED;
    }
  }
  const auto row = findCustomAction(action);
  if (!row || !(row->type & kTypeInScript)) return ERROR_FUNCTION_NOT_CALLED;
  // The property named like the action is read now, at scheduling time, and goes into the script
  // together with the row.
  state().script().push_back({*row, state().property(action)});
  return ERROR_SUCCESS;
}

int processMessage(MSIHANDLE session, int type, MSIHANDLE record) {
  const Record* found = state().find<Record>(record);
  if (!state().isSession(session) || !found) return -1;
  state().log(pal::toUtf8(messageText(*found)));
  // Only the top byte tells the kind of message; the lower bits carry button and icon choices. A
  // type of 0x01000004 is therefore compared as 0x01000000.
  const auto kind = static_cast<unsigned>(type) & 0xFF000000u;
  // Kinds above the user message are logged and return 0 without using up a prepared answer.
  if (kind > static_cast<unsigned>(INSTALLMESSAGE_USER)) return 0;
  return state().answerBox(state().runningAction());
}

int showMessageBox(std::u16string_view text, std::u16string_view caption, unsigned /*flags*/) {
  state().log("Message box \"" + pal::toUtf8(caption) + "\": " + pal::toUtf8(text));
  return state().answerBox(caption);
}

unsigned getFileVersion(std::u16string_view path, std::u16string& version) {
  version.clear();
  // Both sides are normalised as text, so "/a/../b/x" matches "/b/x". The disk is not touched and
  // links are not followed.
  const auto wanted = std::filesystem::path(pal::toUtf8(path)).lexically_normal();
  for (const auto& [key, file] : state().fixture().files) {
    // A file without a version is skipped, so it gives the same error as a path that is not
    // listed.
    if (file.version.empty()) continue;
    if (std::filesystem::path(pal::toUtf8(file.path)).lexically_normal() == wanted) {
      version = file.version;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_FILE_INVALID;
}

bool browseForFolder(std::u16string_view title, std::u16string& folder) {
  folder.clear();
  // Answers are queued per running action and used up from the front. Indexing creates an empty
  // queue for an action that has none, which then reads as a cancelled dialog; an empty entry also
  // cancels, but is consumed.
  auto& choices = state().fixture().folders[state().runningAction()];
  if (!choices.empty()) {
    folder = choices.front();
    choices.pop_front();
  }
  state().log("Folder dialog \"" + pal::toUtf8(title) + "\": " +
              (folder.empty() ? std::string("cancelled") : pal::toUtf8(folder)));
  return !folder.empty();
}

bool nextDialogEvent(std::u16string& line) {
  line.clear();
  auto& lines = state().fixture().dialogs[state().runningAction()];
  // False means that the queue has run out. An empty line in the queue is still an event and
  // returns true.
  if (lines.empty()) return false;
  line = lines.front();
  lines.pop_front();
  state().log("Dialog event: " + pal::toUtf8(line));
  return true;
}

void noteDialogScript(std::u16string_view note) {
  state().log("Dialog script: " + pal::toUtf8(note));
}

unsigned lookupAccountSid(std::u16string_view sid, std::u16string& account) {
  account.clear();
  const auto& accounts = state().fixture().accounts;
  const auto found = accounts.find(std::u16string(sid));
  // An account listed with an empty name counts as unmapped, just like one that is not listed.
  if (found == accounts.end() || found->second.empty()) return ERROR_NONE_MAPPED;
  account = found->second;
  return ERROR_SUCCESS;
}

// Gives the prepared result of the consent prompt as a decimal error code. No entry means consent,
// and so does an empty one, because code then stays 0.
unsigned elevationConsent() {
  const auto& elevation = state().fixture().elevation;
  const auto found = elevation.find(u"Consent");
  if (found == elevation.end()) return ERROR_SUCCESS;
  unsigned code = 0;
  for (char16_t c : found->second) {
    // Tested before multiplying: at most 268435455 * 10 + 9 = 2684354559 is reached, which still
    // fits in 32 bits.
    if (c < u'0' || c > u'9' || code > 0xFFFFFFFu) return ERROR_INVALID_DATA;
    code = code * 10 + (c - u'0');
  }
  return code;
}

MSIHANDLE getActiveDatabase(MSIHANDLE session) {
  if (!state().isSession(session) || state().runningEntry()) return 0;
  // Each call adds a new object, so each handle returned needs its own closeHandle.
  return state().add(DatabaseObject{});
}

unsigned databaseOpenView(MSIHANDLE database, std::u16string_view query, MSIHANDLE& view) {
  if (!state().find<DatabaseObject>(database)) return ERROR_INVALID_HANDLE;
  const auto parsed = parseQuery(query);
  if (!parsed) return ERROR_BAD_QUERY_SYNTAX;
  // The view is built before the checks because tableOf needs one, but it gets a handle only after
  // they have all passed. A failed open leaves nothing to close and does not touch the output.
  View opened{*parsed, {}, {}, 0, false};
  const Table* table = tableOf(opened);
  if (!table || !namesKnown(*table, *parsed)) return ERROR_BAD_QUERY_SYNTAX;
  const auto columns = viewColumns(*table, *parsed);
  if (!columns) return ERROR_BAD_QUERY_SYNTAX;
  opened.columns = *columns;
  view = state().add(std::move(opened));
  return ERROR_SUCCESS;
}

unsigned viewExecute(MSIHANDLE handle, MSIHANDLE parameters) {
  View* view = state().find<View>(handle);
  if (!view) return ERROR_INVALID_HANDLE;
  // Handle 0 means no parameters; any other value has to be a record.
  const Record* values = parameters ? state().find<Record>(parameters) : nullptr;
  if (parameters && !values) return ERROR_INVALID_HANDLE;
  const Table* table = tableOf(*view);
  if (!table) return ERROR_INVALID_HANDLE_STATE;
  // The view keeps indexes into the table and not copies of rows. insertRow only appends, so
  // indexes collected here keep pointing at the same rows after an insert.
  view->rows.clear();
  for (std::size_t row = 0; row < table->rows.size(); ++row) {
    const bool wanted = std::all_of(view->query.tests.begin(), view->query.tests.end(),
                                    [&](const QueryTest& test) {
                                      return passes(*table, table->rows[row], test, values);
                                    });
    if (wanted) view->rows.push_back(row);
  }
  std::vector<std::size_t> order;
  for (const auto& name : view->query.orderBy) order.push_back(*table->columnIndex(name));
  // Columns are compared in ORDER BY order until two cells differ, and a null cell sorts first.
  // The sort is stable, so ties, and queries without ORDER BY, keep the table's order.
  std::stable_sort(view->rows.begin(), view->rows.end(), [&](std::size_t a, std::size_t b) {
    for (std::size_t column : order) {
      const Cell& left = table->rows[a][column];
      const Cell& right = table->rows[b][column];
      if (left != right) return left < right;
    }
    return false;
  });
  // Executing again starts the reading over from the first row.
  view->next = 0;
  view->executed = true;
  return ERROR_SUCCESS;
}

unsigned viewFetch(MSIHANDLE handle, MSIHANDLE& record) {
  // Cleared first, so every failure, including the end of the rows, leaves the caller with handle
  // 0.
  record = 0;
  View* view = state().find<View>(handle);
  if (!view) return ERROR_INVALID_HANDLE;
  if (!view->executed) return ERROR_FUNCTION_FAILED;
  if (view->next >= view->rows.size()) return ERROR_NO_MORE_ITEMS;
  const Table* table = tableOf(*view);
  if (!table) return ERROR_INVALID_HANDLE_STATE;
  const auto& row = table->rows[view->rows[view->next++]];
  Record fetched;
  // One field more than there are columns, since field 0 stays null: two columns give fields 0 to
  // 2.
  fetched.fields.resize(view->columns.size() + 1);
  for (std::size_t i = 0; i < view->columns.size(); ++i) {
    const Cell& cell = row[view->columns[i]];
    if (!cell) continue;
    fetched.fields[i + 1] = *cell;
    // For a stream column the cell holds a path template. It is expanded with the session's
    // current properties at fetch time, and reading starts at position 0.
    if (isStreamColumn(*view, *table, view->columns[i]))
      fetched.streams[static_cast<unsigned>(i + 1)] = {state().fixturePath(formatTemplate(*cell, state())), 0};
  }
  record = state().add(std::move(fetched));
  return ERROR_SUCCESS;
}

unsigned viewModify(MSIHANDLE handle, int mode, MSIHANDLE record) {
  View* view = state().find<View>(handle);
  const Record* values = state().find<Record>(record);
  if (!view || !values) return ERROR_INVALID_HANDLE;
  if (mode != MSIMODIFY_INSERT && mode != MSIMODIFY_INSERT_TEMPORARY) return ERROR_INVALID_PARAMETER;
  return insertRow(*view, *values, mode == MSIMODIFY_INSERT_TEMPORARY);
}

MSIHANDLE createRecord(unsigned count) {
  if (count > 0xFFFF) return 0;
  Record record;
  // The extra field is the template field 0, so even a count of 0 gives a record with one field.
  record.fields.resize(count + 1);
  return state().add(std::move(record));
}

unsigned recordSetString(MSIHANDLE handle, unsigned field, std::u16string_view value) {
  Record* record = state().find<Record>(handle);
  if (!record) return ERROR_INVALID_HANDLE;
  if (!validField(*record, field)) return ERROR_INVALID_PARAMETER;
  // Empty text is stored as null, so recordIsNull is true afterwards.
  record->fields[field] = value.empty() ? Field() : Field(std::u16string(value));
  return ERROR_SUCCESS;
}

unsigned recordSetInteger(MSIHANDLE handle, unsigned field, int value) {
  Record* record = state().find<Record>(handle);
  if (!record) return ERROR_INVALID_HANDLE;
  if (!validField(*record, field)) return ERROR_INVALID_PARAMETER;
  // MSI_NULL_INTEGER is the marker for null and clears the field; it cannot be stored as a number.
  record->fields[field] = value == MSI_NULL_INTEGER ? Field() : Field(value);
  return ERROR_SUCCESS;
}

unsigned recordGetString(MSIHANDLE handle, unsigned field, std::u16string& value) {
  const Record* record = state().find<Record>(handle);
  if (!record) return ERROR_INVALID_HANDLE;
  // Reading past the last field succeeds with empty text, whereas setting such a field is an
  // error.
  value = validField(*record, field) ? fieldText(record->fields[field]) : std::u16string();
  return ERROR_SUCCESS;
}

int recordGetInteger(MSIHANDLE handle, unsigned field) {
  const Record* record = state().find<Record>(handle);
  if (!record || !validField(*record, field)) return MSI_NULL_INTEGER;
  if (const int* number = std::get_if<int>(&record->fields[field])) return *number;
  return MSI_NULL_INTEGER;
}

bool recordIsNull(MSIHANDLE handle, unsigned field) {
  const Record* record = state().find<Record>(handle);
  return !record || !validField(*record, field) ||
         std::holds_alternative<std::monostate>(record->fields[field]);
}

int recordGetFieldCount(MSIHANDLE handle) {
  const Record* record = state().find<Record>(handle);
  // Field 0 is left out of the count, and -1 marks a bad handle, so a record without value fields
  // still gives 0.
  return record ? static_cast<int>(record->fields.size()) - 1 : -1;
}

// size is the buffer's capacity on entry and the number of bytes read on return, so the caller
// must set it before each call. The file is reopened every time and the position kept in the
// record: a 10-byte file read with size 4 gives 4, 4, 2 and then 0 bytes.
unsigned recordReadStream(MSIHANDLE handle, unsigned field, char* buffer, std::uint32_t& size) {
  Record* record = state().find<Record>(handle);
  if (!record) return ERROR_INVALID_HANDLE;
  const auto stream = record->streams.find(field);
  if (stream == record->streams.end()) return ERROR_INVALID_DATATYPE;
  korvex::platform::RegularFileInput in(stream->second.file, std::ios::binary);
  if (!in) return ERROR_FILE_NOT_FOUND;
  in.seekg(static_cast<std::streamoff>(stream->second.position));
  in.read(buffer, size);
  size = static_cast<std::uint32_t>(in.gcount());
  stream->second.position += size;
  return ERROR_SUCCESS;
}

unsigned setFeatureState(MSIHANDLE session, std::u16string_view feature, int requested) {
  if (!state().isSession(session)) return ERROR_INVALID_HANDLE;
  if (state().runningEntry()) return ERROR_FUNCTION_FAILED;
  auto& features = state().fixture().features;
  const auto found = features.find(std::u16string(feature));
  if (found == features.end()) return ERROR_UNKNOWN_FEATURE;
  // Only the requested action changes; the installed state is left alone.
  found->second.action = requested;
  return ERROR_SUCCESS;
}

unsigned closeHandle(MSIHANDLE handle) {
  if (handle == 0) return ERROR_SUCCESS;
  // Closing the session handle, like closing 0, succeeds without removing anything, so the session
  // stays usable for later calls.
  if (state().isSession(handle)) return ERROR_SUCCESS;
  return state().remove(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // namespace korvex::installer_session
