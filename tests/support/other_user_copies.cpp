/*
 * Gathers programs and the shared libraries they load in one folder, and builds the command prefix
 * that runs them from there under another id. The constructor opens the folder to everyone, then
 * climbs its parents and records the first one closed to others instead of failing. copy follows
 * the libraries ldd reports by calling itself, so runAs has just this one folder to give the
 * loader.
 */
#include "support/other_user_copies.h"

#include <sys/stat.h>

#include <sstream>

#include "support/program_run.h"

namespace korvex::test {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kEveryoneReadsAndRuns = fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec;

// Only the execute bit for others counts: a folder open through its group alone is closed here, as
// is one stat fails on.
bool othersMayEnter(const fs::path& folder) {
  struct stat status {};
  return ::stat(folder.c_str(), &status) == 0 && (status.st_mode & S_IXOTH) != 0;
}

// "/lib" has no closing slash, so it also covers paths such as /lib64/libc.so.6.
bool isSystemLibrary(const std::string& path) {
  for (const char* system : {"/lib", "/usr/", "/etc/"}) {
    if (path.rfind(system, 0) == 0) return true;
  }
  return false;
}

// The shared libraries the loader finds for file: the paths after "=>" in
// ldd's lines.
std::vector<std::string> loadedLibraries(const fs::path& file) {
  std::vector<std::string> libraries;
  std::istringstream lines(runProgram("/usr/bin/ldd", {file.string()}).output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t arrow = line.find("=> /");
    if (arrow == std::string::npos) continue;
    // Skips "=> " but keeps the slash: "liba.so => /opt/liba.so (0x10)" gives "/opt/liba.so".
    const std::string rest = line.substr(arrow + 3);
    libraries.push_back(rest.substr(0, rest.find(" (")));
  }
  return libraries;
}

}  // namespace

OtherUserCopies::OtherUserCopies(const fs::path& folder) : m_folder(fs::absolute(folder)) {
  fs::permissions(m_folder, kEveryoneReadsAndRuns);
  // Ends at the root, which has no relative part: for /tmp/a/b it checks /tmp/a, then /tmp.
  for (fs::path above = m_folder.parent_path(); above.has_relative_path();
       above = above.parent_path()) {
    if (!othersMayEnter(above)) {
      m_unreachable =
          above.string() + ", above " + m_folder.string() + ", is closed to other users";
      break;
    }
  }
}

fs::path OtherUserCopies::copy(const fs::path& file) {
  const fs::path target = m_folder / file.filename();
  fs::copy_file(file, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, kEveryoneReadsAndRuns);
  for (const std::string& library : loadedLibraries(file)) {
    // Skipping names already present ends the recursion when libraries share or need one another.
    if (isSystemLibrary(library) || fs::exists(m_folder / fs::path(library).filename())) continue;
    copy(library);
  }
  return target;
}

std::vector<std::string> OtherUserCopies::runAs(int id,
                                                const std::vector<std::string>& settings) const {
  std::vector<std::string> command = {"/usr/bin/setpriv",
                                      "--reuid=" + std::to_string(id),
                                      "--regid=" + std::to_string(id),
                                      "--clear-groups",
                                      "/usr/bin/env",
                                      "LD_LIBRARY_PATH=" + m_folder.string()};
  command.insert(command.end(), settings.begin(), settings.end());
  return command;
}

}  // namespace korvex::test
