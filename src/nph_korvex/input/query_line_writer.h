// The query-line writer's inputs and the mass-range filter it shares with
// the query parser. The writer itself is CUploadForm::writeQueryString (two
// forms) and CUploadForm::writeQueryTerms (upload_form.h); it writes the
// forms the splitter and the query parser read back:
//
//   "%f FROM(%f,%s) " then, per further precursor i, "Mr[i](%f) FROM[i](%f,%s) ",
//   the INTENSITY and ION_MOBILITY terms, then peptol, seq, tag/etag, comp,
//   IT_MODS, INSTRUMENT, IONS, the stored source parameters and INDEX, each
//   term followed by one blank.
//
// A line is never cut: the pool's buffer grows with it, and a line that
// would pass the pool's maxLineLength is refused with message 60 and its
// buffer given back.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nph_korvex/params/charge_list.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/input/query_terms.h"

namespace korvex {

class InputContext;

// Precursor masses outside this range are dropped (upper bound less the
// search's peptide tolerance).
inline constexpr double kMinPeptideMass = 100.0;
inline constexpr double kMaxPeptideMass = 16000.0;
// The most fragment peaks a query line carries.
inline constexpr std::size_t kMaxQueryPeaks = 10000;

// A real number as query lines write it: "%f" as ever for ordinary values,
// the shortest text that reads back for a value "%f" would spell out in
// hundreds of digits (1e308).
std::string queryNumberText(double value);

// One precursor of a spectrum.
struct QueryPrecursor {
  double mz = 0.0;
  ChargeList charges;  // 0 means the value is Mr
  double intensity = 0.0;
  double ionMobility = 0.0;
  bool hasIonMobility = false;
};

struct QueryTagText {
  std::string text;
  bool isEtag = false;  // etag(), else tag()
};

// What follows the precursor terms of a query line.
struct QueryTermInputs {
  // The query's own tolerance; written as peptol() when it differs from the
  // search's.
  double peptideTolerance = 0.0;
  int peptideToleranceUnit = 0;
  // seq() texts; the list ends at its first empty text.
  std::span<const std::string> seqs;
  // tag() and etag() texts; the list ends at its first empty text.
  std::span<const QueryTagText> tags;
  std::string_view comp;
  std::span<const std::string> itMods;
  std::string_view instrument;
  std::span<const PeakRecord> peaks;
  const QueryParameters* parameters = nullptr;
  // The running query index written as INDEX() and advanced; none when null
  // or -1.
  int* queryIndex = nullptr;
  // The peak-list line number for messages.
  int lineNumber = 0;
};

enum class QueryWriteResult {
  kWritten,
  kNoMass,   // no precursor mass in range: no line
  kRefused,  // the line would be too long: message 60, no line
};

// Drops every mass outside kMinPeptideMass to the lower bound of
// kMaxPeptideMass under the search's peptide tolerance, with its charge,
// through the process's peptide mass check (warnings 133 and 134 when report
// is set).
void removeOutOfRangeMasses(std::vector<double>& masses, std::vector<int>& charges,
                            InputContext& context, bool report);

}  // namespace korvex
