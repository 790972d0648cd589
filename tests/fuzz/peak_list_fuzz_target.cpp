// Fuzz target: the text peak-list formats through the peak-list dispatch,
// which also recognises a format from the content. The first byte of an
// input picks the search's format (generic, DTA, ASC, PKL, PKS, PKM, Sciex,
// Bruker report); the rest is the uploaded file.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_engine_context.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  if (size == 0) return 0;
  constexpr int kTextFormats = kFormatBrukerReport + 1;
  fuzz::PeakListReading reading;
  reading.read(fuzz::textOf(data + 1, size - 1), data[0] % kTextFormats);
  return 0;
}
