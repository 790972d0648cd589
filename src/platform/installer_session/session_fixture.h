// The content of an installer session as a fixture file gives it: properties,
// feature and component states, tables of the installer database, files,
// scripted message-box answers and folder choices, accounts and elevation settings. The file
// format is docs/formats/installer-session.md; parseFixture reads it and
// names the file and line of anything it refuses.
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#define KORVEX_SESSION_API __attribute__((visibility("default")))

namespace korvex::installer_session {

// A table cell or record value; none is the installer's null.
using Cell = std::optional<std::u16string>;

struct Table {
  std::vector<std::u16string> columns;
  std::vector<bool> keys;  // per column
  std::vector<std::vector<Cell>> rows;
  std::vector<bool> temporary;  // per row: added during the session, not kept

  std::optional<std::size_t> columnIndex(std::u16string_view name) const;
  // True when a row has the same key cells as cells (all columns when the
  // table marks no key).
  bool hasKey(const std::vector<Cell>& cells) const;
};

struct InstallStates {
  int installed = -1;
  int action = -1;
};

struct Component {
  InstallStates states;
  std::u16string directory;
};

struct InstalledFile {
  std::u16string path;
  std::u16string version;
};

struct Fixture {
  std::map<std::u16string, std::u16string> properties;
  std::map<std::u16string, InstallStates> features;
  std::map<std::u16string, Component> components;
  std::map<std::u16string, Table> tables;
  std::map<std::u16string, InstalledFile> files;
  // Per action (the message box's caption), the answers still to give.
  std::map<std::u16string, std::deque<int>> answers;
  // Per action, the folders its folder dialogs choose in turn ("" cancels).
  std::map<std::u16string, std::deque<std::u16string>> folders;
  std::map<std::u16string, std::u16string> accounts;
  std::map<std::u16string, std::u16string> elevation;
  // [System] (registry and service files, the process's registry view),
  // [Product] (the installed product), [SourceList] (its source list) and
  // [Dialogs] (a dialog's result): NAME=VALUE each.
  std::map<std::u16string, std::map<std::u16string, std::u16string>> settings;
  // Relative library paths of the Binary table are taken from here.
  std::filesystem::path folder;
};

// Throws std::runtime_error "SOURCE:LINE: what is wrong".
KORVEX_SESSION_API Fixture parseFixture(std::string_view text, const std::string& source);
// Reads the file and parses it; its folder becomes the fixture's folder.
KORVEX_SESSION_API Fixture loadFixture(const std::filesystem::path& path);

// The answer for a name (IDOK, IDCANCEL, ...) or a number; none when neither.
std::optional<int> answerFromName(std::u16string_view name);
// IDOK for 1 and so on; the number for others.
std::string answerName(int answer);

}  // namespace korvex::installer_session
