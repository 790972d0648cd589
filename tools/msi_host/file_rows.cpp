/*
 * Carries out the RemoveFile and MoveFile tables of an installer session on the file system. Both
 * tables are read into rows of text first, then each row is judged by its component's requested
 * action and its folder properties, and the files matching its wildcard are deleted, copied or
 * moved. Removals run before moves, so a removal pattern can't delete a file that a move row has
 * just delivered. A file that fails is logged and remembered while the rest go on, and the final
 * result tells whether any failed.
 */
#include "msi_host/file_rows.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "pal/pal_code_cvt_utf8.h"
#include "platform/file_copy.h"
#include "platform/wildcard_match.h"

namespace korvex::msi_host {

namespace fs = std::filesystem;
namespace session = installer_session;
namespace pal = WIDE_CHAR_PAL;

namespace {

constexpr unsigned kFailed = 1603;

// RemoveFile.InstallMode bits and MoveFile.Options.
constexpr int kRemoveOnInstall = 1;
constexpr int kRemoveOnUninstall = 2;
constexpr int kMoveNotCopy = 1;

// The rows of a table, fields 1.. as text (null fields empty); none when the
// session has no such table.
std::vector<std::vector<std::u16string>> rowsOf(session::MSIHANDLE handle,
                                                std::u16string_view table) {
  std::vector<std::vector<std::u16string>> rows;
  const session::MSIHANDLE database = session::getActiveDatabase(handle);
  session::MSIHANDLE view = 0;
  if (session::databaseOpenView(database, u"SELECT * FROM `" + std::u16string(table) + u"`", view) !=
          0 ||
      session::viewExecute(view, 0) != 0) {
    // A missing table ends here as an empty result, which the caller can't tell from a table
    // without rows.
    session::closeHandle(view);
    session::closeHandle(database);
    return rows;
  }
  session::MSIHANDLE record = 0;
  while (session::viewFetch(view, record) == 0) {
    std::vector<std::u16string>& row = rows.emplace_back();
    const int count = session::recordGetFieldCount(record);
    // Record fields count from 1 and the vector from 0, so field 5 lands in row[4]. The string is
    // appended before it is filled, which keeps later columns in position when a field is null.
    for (int field = 1; field <= count; ++field)
      session::recordGetString(record, static_cast<unsigned>(field), row.emplace_back());
    session::closeHandle(record);
  }
  session::closeHandle(view);
  session::closeHandle(database);
  return rows;
}

int actionState(session::MSIHANDLE handle, const std::u16string& component) {
  int installed = 0;
  int action = 0;
  // A failed query gives -1, so a component whose state can't be read counts as neither being
  // installed nor removed.
  if (session::getComponentState(handle, component, installed, action) != 0) return -1;
  return action;
}

bool installing(int state) {
  return state == session::INSTALLSTATE_LOCAL || state == session::INSTALLSTATE_SOURCE;
}

// The folder a row's folder property names, or none when it is unset.
std::optional<fs::path> folderOf(session::MSIHANDLE handle, const std::u16string& property) {
  std::u16string value;
  session::getProperty(handle, property, value);
  if (value.empty()) return std::nullopt;
  return fs::path(pal::toUtf8(value));
}

// The files (not folders) of the folder whose names match the pattern.
std::vector<fs::path> matchingFiles(const fs::path& folder, const std::u16string& pattern) {
  // The matches are collected before the caller touches them, because deleting or adding files
  // during a directory walk leaves it unspecified what the walk still sees. A folder that can't be
  // opened yields no files and no failure.
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (!entry.is_regular_file(error)) continue;
    if (platform::matchesWildcard(pal::fromUtf8(entry.path().filename().string()), pattern))
      files.push_back(entry.path());
  }
  return files;
}

class FileRows {
 public:
  FileRows(session::MSIHANDLE handle, const session::LogSink& log) : m_handle(handle), m_log(log) {}

  // FileKey, Component_, FileName, DirProperty, InstallMode.
  void remove(const std::vector<std::u16string>& row) {
    if (row.size() < 5) return;
    // The leading "0" lets an empty field parse as 0 instead of throwing; "2" becomes "02", still
    // 2 in decimal.
    const int mode = std::stoi("0" + pal::toUtf8(row[4]));
    const int state = actionState(m_handle, row[1]);
    // The bits are tested separately: mode 3 removes the files both when the component is
    // installed and when it is removed, mode 2 only in the latter case.
    const bool wanted = (installing(state) && (mode & kRemoveOnInstall)) ||
                        (state == session::INSTALLSTATE_ABSENT && (mode & kRemoveOnUninstall));
    const auto folder = folderOf(m_handle, row[3]);
    if (!wanted || !folder) return;
    for (const fs::path& file : matchingFiles(*folder, row[2])) {
      std::error_code error;
      fs::remove(file, error);
      report(error, "Removing file: " + file.string());
    }
  }

  // FileKey, Component_, SourceName, DestName, SourceFolder, DestFolder,
  // Options.
  void move(const std::vector<std::u16string>& row) {
    if (row.size() < 7 || !installing(actionState(m_handle, row[1]))) return;
    const auto source = folderOf(m_handle, row[4]);
    const auto target = folderOf(m_handle, row[5]);
    if (!source || !target) return;
    const bool moveNotCopy = (std::stoi("0" + pal::toUtf8(row[6])) & kMoveNotCopy) != 0;
    for (const fs::path& file : matchingFiles(*source, row[2])) {
      const fs::path destination =
          *target / (row[3].empty() ? file.filename() : fs::path(pal::toUtf8(row[3])));
      std::error_code error;
      // Done per file, so a row that matches nothing creates no folder; one that already exists is
      // no error.
      fs::create_directories(*target, error);
      if (!error) {
        const int copyError = korvex::platform::copyFile(file, destination, true);
        if (copyError != 0) error = std::error_code(copyError, std::generic_category());
      }
      // The source goes only after its copy succeeded, so a failed move leaves the original in
      // place.
      if (!error && moveNotCopy) fs::remove(file, error);
      report(error, std::string(moveNotCopy ? "Moving" : "Copying") + " file: " + file.string() +
                        " to " + destination.string());
    }
  }

  unsigned result() const { return m_failed ? kFailed : 0; }

 private:
  void report(const std::error_code& error, const std::string& what) {
    m_log(what + (error ? " failed: " + error.message() : "") + ".");
    // Never reset, so one failure decides the result even when later files succeed.
    if (error) m_failed = true;
  }

  session::MSIHANDLE m_handle;
  const session::LogSink& m_log;
  bool m_failed = false;
};

}  // namespace

unsigned carryOutFileRows(session::MSIHANDLE handle, const session::LogSink& log) {
  const auto removals = rowsOf(handle, u"RemoveFile");
  const auto moves = rowsOf(handle, u"MoveFile");
  if (removals.empty() && moves.empty()) return 0;
  log("Removing and moving files.");
  FileRows rows(handle, log);
  for (const auto& row : removals) rows.remove(row);
  for (const auto& row : moves) rows.move(row);
  return rows.result();
}

}  // namespace korvex::msi_host
