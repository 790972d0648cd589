// Runs a block from another working directory, as the engine and the CGI
// programs run from their own folders, and restores the previous one
// however the block ends.
#pragma once

#include <filesystem>

namespace korvex::test {

class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& path)
      : m_saved(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() { std::filesystem::current_path(m_saved); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path m_saved;
};

}  // namespace korvex::test
