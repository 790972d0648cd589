/*
 * Creates a uniquely named directory with mkdtemp, which overwrites the X's in pattern itself, and
 * ignores errors when deleting it again.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>

namespace korvex::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvex-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

}  // namespace korvex::test
