// libFuzzer entry point for the results-file reader: every input is written
// as a results file and opened in memory mode and in cache mode, then every
// section, key and query is read back. Built as a fuzzer with clang
// (KORVEX_FUZZ) and, in every build, as the replay program of the seeds.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "kxparser/resfile/resfile_exercise.h"

namespace {

// One scratch directory per process, removed at exit.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::random_device random;
    m_path = std::filesystem::temp_directory_path() /
             ("korvex-resfile-fuzz-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(m_path);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  std::string path() const { return m_path.string(); }

 private:
  std::filesystem::path m_path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ScratchDirectory scratch;
  tessolin::test::exerciseResultsBytes(scratch.path(), data, size);
  return 0;
}
