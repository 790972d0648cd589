// libFuzzer entry point for the results-file reader: every input is written
// as a results file and opened, then every section, key and query is read
// back. When fuzzing, an input is opened in one mode only, memory or cache,
// chosen by a hash of its bytes: the fuzzer so runs nearly twice the inputs
// per second, an input always meets the same mode (a finding reproduces),
// and since nearly every mutation picks the mode afresh, about half the
// corpus goes each way and both modes stay covered. (A single byte would not
// do: every well-formed file begins and ends alike.) The replay program of
// the seeds (KORVEX_FUZZ_REPLAY) opens every input in both modes. Built as a
// fuzzer with clang (KORVEX_FUZZ) and, in every build, as the replay
// program.
#include <cstddef>
#include <cstdint>

#include "kxparser/resfile/resfile_exercise.h"
#include "support/fuzz_scratch_directory.h"

namespace {

tessolin::test::ResultsOpenModes resfileFuzzModes(const std::uint8_t* data, std::size_t size) {
  using tessolin::test::ResultsOpenModes;
#ifdef KORVEX_FUZZ_REPLAY
  static_cast<void>(data);
  static_cast<void>(size);
  return ResultsOpenModes::kBoth;
#else
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return (hash >> 16 & 1) != 0 ? ResultsOpenModes::kCache : ResultsOpenModes::kMemory;
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static korvex::test::FuzzScratchDirectory scratch("korvex-resfile-fuzz");
  tessolin::test::exerciseResultsBytes(scratch.path().string(), data, size,
                                       resfileFuzzModes(data, size));
  return 0;
}
