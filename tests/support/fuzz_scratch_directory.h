// A scratch directory for a fuzz target's files: one per process, made on
// first use and removed at exit; on the memory file system (/dev/shm) where
// there is one, so that a file costs no disk.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace korvex::test {

class FuzzScratchDirectory {
 public:
  explicit FuzzScratchDirectory(const std::string& prefix) {
    std::random_device random;
    std::error_code error;
    const std::filesystem::path memory = "/dev/shm";
    const std::filesystem::path base = std::filesystem::is_directory(memory, error)
                                           ? memory
                                           : std::filesystem::temp_directory_path();
    m_path = base / (prefix + "-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(m_path);
  }
  ~FuzzScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  FuzzScratchDirectory(const FuzzScratchDirectory&) = delete;
  FuzzScratchDirectory& operator=(const FuzzScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace korvex::test
