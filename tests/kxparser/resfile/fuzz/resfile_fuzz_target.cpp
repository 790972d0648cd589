// libFuzzer entry point for the results-file reader: every input is written
// as a results file and opened in memory mode and in cache mode, then every
// section, key and query is read back. Built as a fuzzer with clang
// (KORVEX_FUZZ) and, in every build, as the replay program of the seeds.
#include <cstddef>
#include <cstdint>

#include "kxparser/resfile/resfile_exercise.h"
#include "support/fuzz_scratch_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static korvex::test::FuzzScratchDirectory scratch("korvex-resfile-fuzz");
  tessolin::test::exerciseResultsBytes(scratch.path().string(), data, size);
  return 0;
}
