// A fresh directory under the system's temporary folder, removed with
// everything in it when the object goes away. Tests that write files work
// inside one so that parallel ctest runs never meet.
#pragma once

#include <filesystem>
#include <string>

namespace korvex::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

}  // namespace korvex::test
