// Results files for the reader's tests: texts built in code (MIME or bracket
// form, with the writer's framing) and the fixtures under
// tests/data/kxparser/resfile, written into a scratch directory and opened.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "support/temp_dir.h"

namespace tessolin::test {

inline constexpr const char* kBoundary = "gc0p4Jq0M2Yt08jU534c0p";

// Sections in file order, each a name and its lines (without line ends).
class ResultsText {
 public:
  ResultsText& section(const std::string& name, std::vector<std::string> lines);
  // The writer's MIME framing; lineEnd "\r\n" gives a CR LF file.
  std::string mime(const std::string& lineEnd = "\n") const;
  // "[DO ZuvUdozi]" and "[NAME]" headers.
  std::string bracket() const;
  // parameters, masses, header (with queries when >= 0) and index sections.
  static ResultsText minimal(int queries = -1);

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> m_sections;
};

// A fixture of tests/data/kxparser/resfile.
std::string fixtureText(const std::string& name);

// Every message number of a list, in order.
std::vector<int> messageNumbers(const kx_errs& errors);

// A scratch directory holding results files and a cache directory.
class ResultsFiles {
 public:
  // Writes text as name and returns its path.
  std::string write(const std::string& name, const std::string& text);
  std::string cacheDirectory() const { return (m_dir / "cache").string(); }
  std::unique_ptr<kx_korvexresfile> open(const std::string& path, bool cached);
  const std::filesystem::path& dir() const { return m_dir.path(); }

 private:
  korvex::test::TempDir m_dir;
};

}  // namespace tessolin::test
