// What a test runs as another user (an unprivileged account such as
// nobody), copied out of the build tree into one folder that user may
// enter. The build tree may lie below folders only its owner may enter (a
// home folder, a `mktemp -d` folder), so nothing run as another user may be
// read from there; the copies' shared libraries are found through
// LD_LIBRARY_PATH, not the build tree's run paths.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvex::test {

class OtherUserCopies {
 public:
  // folder becomes readable and enterable by everyone.
  explicit OtherUserCopies(const std::filesystem::path& folder);

  // Why the user cannot reach the folder (a folder above it it may not
  // enter); "" when it can.
  const std::string& unreachable() const { return m_unreachable; }

  // A copy of file in the folder, readable and runnable by everyone, with
  // the shared libraries it loads from outside the system's folders.
  std::filesystem::path copy(const std::filesystem::path& file);

  // The command that starts a program as user and group id: setpriv, then
  // env with LD_LIBRARY_PATH and the settings ("NAME=value") given.
  std::vector<std::string> runAs(int id, const std::vector<std::string>& settings = {}) const;

 private:
  std::filesystem::path m_folder;
  std::string m_unreachable;
};

}  // namespace korvex::test
