// Fuzz target: query lines, as the upload reader checks them and as a chunk
// reader parses them for the search, then the preparation of every query
// built. Each input is up to 16 lines of one search.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_engine_context.h"
#include "nph_korvex/input/query_parser.h"
#include "nph_korvex/input/query_preparation.h"

namespace {

constexpr int kMostLines = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  fuzz::EngineContext engine;
  std::vector<QueryPrecursor> precursors;
  QueryLineBuffers buffers;
  std::string_view rest = fuzz::textOf(data, size);
  for (int number = 1; number <= kMostLines && !rest.empty(); ++number) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    int peaks = 0;
    CQueryArray& array = engine.holder.array;
    if (!parseQuery(&engine.context, array, line, precursors, number, true, false, &peaks,
                    buffers, false, 0)) {
      continue;
    }
    parseQuery(&engine.context, array, line, precursors, number, false, false, &peaks, buffers,
               true, number - 1);
  }
  static std::vector<PeakWorkRecord> work(SearchData::kPeakCount);
  for (const auto& query : engine.holder.array.queries) prepareQuery(*query, work);
  return 0;
}
