// Fuzz target: the argument texts of seq() and comp() query commands, and
// the patterns a seq() command compiles matched against a peptide. An
// input is the command text, then optionally a line feed and the peptide.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_engine_context.h"
#include "nph_korvex/input/query_preparation.h"
#include "nph_korvex/input/seq_comp_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  fuzz::forgetMessages();
  const std::string input(fuzz::textOf(data, size));
  const std::size_t split = input.find('\n');
  const std::string command = input.substr(0, split);
  const std::string peptide = split == std::string::npos ? "PEPTIDEK" : input.substr(split + 1);

  std::string error;
  SeqPatterns patterns;
  if (parseSeqCommand(command, patterns, error)) {
    matchSeqPatterns(peptide.c_str(), patterns.anywhere.data(), patterns.anywhereCount);
    matchSeqPatterns(peptide.c_str(), patterns.wholeSequence.data(),
                     static_cast<int>(patterns.wholeSequence.size()));
  }
  std::shared_ptr<CompositionTable> table;
  parseCompCommand(command, table, error);
  std::string reversed;
  reversePattern(command, reversed);
  return 0;
}
