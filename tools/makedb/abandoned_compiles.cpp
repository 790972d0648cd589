/*
 * Finds and deletes what compiles left in database folders when their process ended early. The
 * overload taking the datfile reads the set of registered directories once, lists the database
 * folders and runs the folder overload on each with that same set. The folder overload takes a
 * process id out of a marked hidden name and acts only when no such process runs. Without the set,
 * because the control file could not be read, it still deletes work directories but no finished
 * copies.
 */
#include "makedb/abandoned_compiles.h"

#include <charconv>
#include <string_view>
#include <system_error>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "platform/process_start_time.h"
#include "tessolin/jobs/kx_controlfile.h"

namespace korvex::makedb {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWorkMark = ".new-";
constexpr std::string_view kUnregisteredMark = ".unregistered-";

// The process id that follows mark in name, up to the next "-" or the end;
// 0 when there is none.
int processIdAfter(const std::string& name, std::string_view mark) {
  // The last occurrence counts, since the stem in front may contain the mark itself. In
  // ".human.new-4242-77" parsing starts after ".new-" and stops at the next "-", giving 4242;
  // ".human.new-42x" gives 0.
  const std::size_t at = name.rfind(mark);
  if (at == std::string::npos) return 0;
  const char* begin = name.data() + at + mark.size();
  const char* end = name.data() + name.size();
  int pid = 0;
  const auto [stop, error] = std::from_chars(begin, end, pid);
  if (error != std::errc() || (stop != end && *stop != '-')) return 0;
  return pid;
}

// A pid of 0, meaning that the name held no id, does not count as gone, so such a name is left
// alone. An id since taken by another process counts as running, and the leftover stays.
bool processGone(int pid) { return pid > 0 && !platform::processStartTime(pid); }

std::string normalised(const fs::path& path) {
  std::error_code error;
  return fs::absolute(path, error).lexically_normal().string();
}

}  // namespace

// The ending has to stay equal to kWorkMark, which removeAbandonedCompiles looks for.
std::string workDirectoryPrefix(const std::string& stem) { return "." + stem + ".new-"; }

std::string unregisteredMarkerName(const std::string& copyName, int pid) {
  return "." + copyName + std::string(kUnregisteredMark) + std::to_string(pid);
}

std::optional<std::set<std::string>> registeredDirectories(
    const tessolin::kx_korvexoptions& options) {
  std::error_code error;
  // When the existence check itself fails, control goes on to open, so only a file known to be
  // absent gives the empty set.
  if (!fs::exists(options.getKorvexControlFile(), error) && !error) return std::set<std::string>{};
  tessolin::kx_controlfile controlFile;
  try {
    controlFile.open(&options, true, false);
  } catch (const tessolin::CControlFileError&) {
    return std::nullopt;
  }
  std::set<std::string> directories;
  for (int record = 0; record < controlFile.getRecordCount(); ++record) {
    for (int copy = 0; copy < 2; ++copy) {
      const tessolin::CONTROL_FILE_DB* database = controlFile.getDatabaseCopy(record, copy);
      if (database == nullptr) continue;
      const std::string directory = tessolin::fieldText(database->compiledDirectory);
      if (!directory.empty()) directories.insert(normalised(directory));
    }
  }
  return directories;
}

std::vector<fs::path> removeAbandonedCompiles(
    const fs::path& folder, const std::optional<std::set<std::string>>& registered) {
  std::vector<fs::path> removed;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with('.')) continue;
    // is_directory follows links, so the symlink test is what keeps a link to a directory from
    // being taken for a work directory.
    if (entry.is_directory(error) && !entry.is_symlink(error) &&
        name.find(kWorkMark) != std::string::npos && processGone(processIdAfter(name, kWorkMark))) {
      if (fs::remove_all(entry.path(), error) > 0) removed.push_back(entry.path());
      continue;
    }
    const std::size_t mark = name.rfind(kUnregisteredMark);
    // Without the registered set the marker stays too, so that a later call can still judge its
    // copy.
    if (mark == std::string::npos || !entry.is_regular_file(error) ||
        !processGone(processIdAfter(name, kUnregisteredMark)) || !registered) {
      continue;
    }
    // Drops the leading dot and the mark with its pid: ".human-20300102-030405.unregistered-4242"
    // gives "human-20300102-030405".
    const fs::path copy = folder / name.substr(1, mark - 1);
    if (!registered->contains(normalised(copy)) && fs::is_directory(copy, error) &&
        !fs::is_symlink(copy, error) && fs::remove_all(copy, error) > 0) {
      removed.push_back(copy);
    }
    fs::remove(entry.path(), error);
  }
  return removed;
}

std::vector<fs::path> databaseFolders(tessolin::kx_datfile& datfile) {
  std::set<std::string> seen;
  std::vector<fs::path> folders;
  const tessolin::kx_databases& databases = *datfile.getDatabases();
  for (int i = 0; i < databases.getNumberOfDatabases(); ++i) {
    const std::string folder =
        normalised(fs::path(databases.getDatabase(i)->getPath()).parent_path());
    if (seen.insert(folder).second) folders.emplace_back(folder);
  }
  return folders;
}

std::vector<fs::path> removeAbandonedCompiles(tessolin::kx_datfile& datfile) {
  const std::optional<std::set<std::string>> registered =
      registeredDirectories(*datfile.getKorvexOptions());
  std::vector<fs::path> removed;
  for (const fs::path& folder : databaseFolders(datfile)) {
    for (fs::path& path : removeAbandonedCompiles(folder, registered)) {
      removed.push_back(std::move(path));
    }
  }
  return removed;
}

}  // namespace korvex::makedb
