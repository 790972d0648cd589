// The process's one installer session behind installer_session.h and
// session_host.h: the fixture's content as the actions change it, the
// handles given out, the queued script and the log. Not thread-safe: the
// installer runs one action at a time.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/installer_session/installer_query.h"
#include "platform/installer_session/session_host.h"
#include "platform/installer_session/session_lookup.h"
#include "platform/registry_file.h"

namespace korvex::installer_session {

using Field = std::variant<std::monostate, int, std::u16string>;

// A stream field: the file whose bytes it holds, and how far it was read.
struct Stream {
  std::filesystem::path file;
  std::uint64_t position = 0;
};

struct Record {
  std::vector<Field> fields;  // 0 to count
  std::map<unsigned, Stream> streams;
};

struct View {
  Query query;
  std::vector<std::size_t> columns;  // of the table, in the view's order
  std::vector<std::size_t> rows;     // found by the last execute
  std::size_t next = 0;
  bool executed = false;
};

struct SessionObject {};
struct DatabaseObject {};
struct RegistryKey {
  std::size_t key = 0;
};

using HandleObject = std::variant<SessionObject, DatabaseObject, View, Record, RegistryKey>;

class SessionState : public SessionLookup {
 public:
  static SessionState& instance();

  MSIHANDLE open(Fixture fixture, LogSink sink);
  void close();
  bool isSession(MSIHANDLE handle) const { return handle != 0 && handle == m_session; }

  MSIHANDLE add(HandleObject object);
  template <typename T>
  T* find(MSIHANDLE handle) {
    const auto found = m_handles.find(handle);
    return found == m_handles.end() ? nullptr : std::get_if<T>(&found->second);
  }
  bool remove(MSIHANDLE handle) { return m_handles.erase(handle) > 0; }

  // SessionLookup, as the running code sees it (a script entry sees less).
  std::u16string property(std::u16string_view name) const override;
  std::optional<InstallStates> featureStates(std::u16string_view feature) const override;
  const Component* component(std::u16string_view name) const override;
  const InstalledFile* file(std::u16string_view key) const override;

  Fixture& fixture() { return m_fixture; }
  const std::optional<ScriptEntry>& runningEntry() const { return m_entry; }
  std::optional<ScriptEntry>& runningEntry() { return m_entry; }
  std::vector<ScriptEntry>& script() { return m_script; }
  std::u16string& runningAction() { return m_action; }
  std::vector<std::pair<std::u16string, std::size_t>>& temporaryRows() { return m_temporary; }

  // A NAME=VALUE of a [System], [Product], [SourceList] or [DialogResults] section.
  std::optional<std::u16string> setting(std::u16string_view section, std::u16string_view name) const;
  // The registry file [System] names, read on first use; none without one.
  // Throws std::runtime_error for a file that cannot be read.
  const platform::RegistryFile* registry();
  // The same for the session's calls: 0, or ERROR_INVALID_DATA (logged) for
  // a file that cannot be read.
  unsigned readRegistry(const platform::RegistryFile*& file);
  // A path the fixture gives, relative to its folder.
  std::filesystem::path fixturePath(std::u16string_view path) const;

  void log(const std::string& line) const;
  // Logs the box and gives the next scripted answer for the caption, IDOK
  // when none is left.
  int answerBox(std::u16string_view caption);

 private:
  Fixture m_fixture;
  LogSink m_sink;
  MSIHANDLE m_session = 0;
  MSIHANDLE m_nextHandle = 1;
  std::map<MSIHANDLE, HandleObject> m_handles;
  std::vector<ScriptEntry> m_script;
  std::optional<ScriptEntry> m_entry;
  std::u16string m_action;
  std::vector<std::pair<std::u16string, std::size_t>> m_temporary;  // table, row
  std::optional<platform::RegistryFile> m_registry;
};

inline SessionState& state() { return SessionState::instance(); }

// The record's field as text: "" for null, decimal for an integer.
std::u16string fieldText(const Field& field);
// "{"text", <null>, "5"}" as the log shows a row.
std::u16string rowText(const std::vector<Cell>& cells);

}  // namespace korvex::installer_session
