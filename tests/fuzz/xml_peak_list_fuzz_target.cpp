// Fuzz target: the XML peak lists (mzML, mzData, Bruker XML) through the
// peak-list dispatch and the program's XML readers, schemas installed as
// the program has them, the readers kept across inputs. The first byte of an input picks the format; the
// rest is the uploaded file.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_engine_context.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  if (size == 0) return 0;
  constexpr int kXmlFormats[] = {kFormatBrukerXml, kFormatMzData, kFormatMzMl};
  fuzz::PeakListReading reading;
  reading.read(fuzz::textOf(data + 1, size - 1), kXmlFormats[data[0] % 3], &fuzz::xmlReaders());
  return 0;
}
