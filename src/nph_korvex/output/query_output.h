// Writing a chunk's query sections into the queries temporary file, one
// after another or concurrently.
//
// ConcurrentQueryOutput keeps up to eight sections in hand: the calling
// thread dispatches positions into free slots, four formatting threads
// (two slots each) format them, and one writing thread writes them in
// position order. A slot passes between them by its atomic state (free,
// filled, formatted); nothing is locked, and whoever waits for a state
// blocks on the atomic rather than spinning. A slot's buffer grows to hold
// any section, however many peaks it has.
//
// Both paths give the same bytes and the same line numbers.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "nph_korvex/output/outfile.h"
#include "nph_korvex/output/query_sections.h"

namespace korvex {

class CountedFile;

// A test seam: added to the formatted and written counts before they are
// checked, to show the mismatch report.
struct QueryOutputCounterSkew {
  int formatted = 0;
  int written = 0;
};

class ConcurrentQueryOutput {
 public:
  static constexpr int kThreads = 4;
  static constexpr int kSlotsPerThread = 2;
  static constexpr std::size_t kSlotBufferSize = 300000;

  using CounterSkew = QueryOutputCounterSkew;

  // Formats and writes the sections of pairs (position j of the chunk is
  // pairs[j], under its query number), in order; adds the lines written to
  // file's counter and to each pair's line the lines written before its
  // section in this call. A count that disagrees at the end is reported
  // (message 624, a warning); what was written stays.
  static void writeQuerySections(const QuerySectionSource& source, int intensitySigFigs,
                                 CountedFile& file,
                                 std::span<COutfile::query_line_pair> pairs,
                                 CounterSkew skew = {});
};

// How a chunk's sections are written.
enum class QueryOutputPath {
  kAuto,  // concurrent with at least 6 hardware threads and no peak store
  kSequential,
  kConcurrent,
  // Formatted in shares, a batch of sections at a time, on the search's
  // idle threads (runWorkers), and written in order by the caller: for
  // sections written when the search threads have nothing else to do.
  kShares,
};

struct QueryOutputSettings {
  int intensitySigFigs = 4;  // IntensitySigFigs
  QueryOutputPath path = QueryOutputPath::kAuto;
  // The most threads a database of the search runs (0: not known): kAuto
  // starts the output threads only for a search given as many processors.
  int searchThreads = 0;
  // Percolator on: peaks are filed here, which only the sequential path
  // does.
  QueryPeakStore* peakStore = nullptr;
  ConcurrentQueryOutput::CounterSkew skew;  // tests only
};

// Whether kAuto takes the concurrent path on this machine.
bool concurrentQueryOutputChosen(const QueryOutputSettings& settings);

// Writes the sections of every query of source into queries, each under the
// next query number of outfile, and records their lines there.
void writeChunkQuerySections(COutfile& outfile, CountedFile& queries,
                             const QuerySectionSource& source,
                             const QueryOutputSettings& settings);

}  // namespace korvex
