/*
 * Finds fixtures, source files and built programs for the tests, and reads and writes whole files.
 * Fixture and source paths both start from testDataDir, so one environment variable moves both.
 * Several helpers report trouble as a failure of the running test and still return.
 */
#include "support/test_data.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace korvex::test {

std::filesystem::path testDataDir() {
  if (const char* dir = std::getenv("KORVEX_TEST_DATA"); dir && *dir) return dir;
  // Two steps up from tests/support/test_data.cpp give tests, and from there tests/data.
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "data";
}

std::filesystem::path testDataPath(const std::string& relative) { return testDataDir() / relative; }

std::filesystem::path sourceTreePath(const std::string& relative) {
  // With tests/data and config/a.txt, the ".." steps cancel to config/a.txt, purely as text and
  // without touching the disk.
  return (testDataDir() / ".." / ".." / relative).lexically_normal();
}

std::string builtProgram(const char* variable) {
  if (const char* program = std::getenv(variable); program && *program) return program;
  ADD_FAILURE() << variable << " is not set: run the test through ctest";
  return {};
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << "cannot write " << path;
}

std::string readGzipFile(const std::filesystem::path& path) {
  std::string text;
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char buffer[1 << 16];
  // gzread gives 0 at the end and -1 on an error, so a damaged file yields the text read up to
  // there.
  for (int got; (got = gzread(file, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  gzclose(file);
  return text;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A last line without a newline still counts, and "a\n" gives one line, not two.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::filesystem::path> filesEndingIn(const std::filesystem::path& directory,
                                                 const std::string& suffix) {
  std::vector<std::filesystem::path> found;
  if (!std::filesystem::exists(directory)) return found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    if (entry.path().string().ends_with(suffix)) found.push_back(entry.path());
  }
  return found;
}

}  // namespace korvex::test
