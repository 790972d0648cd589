// The "query<n>" sections of the results file: one per query, holding the
// query as it was searched (its source's parameters, charge, modifications,
// instrument, peak list with its statistics, and its sequence, composition,
// tag and tolerance terms), so that a report can redraw the spectrum and a
// search can be repeated from the file alone.
//
// A section is formatted whole into a text (formatQuerySection) and then
// written; the sequential path and the concurrent one (query_output.h) use
// the same formatter, so both give the same bytes and line numbers.
//
// Every value is written on one line: carriage returns and line feeds
// inside a text become blanks, so no text adds a line the index does not
// count. Format of every key: docs/formats/results-file.md.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace korvex {

// The ion series a peak belongs to, from the query's ions terms; also the
// order of the ion lines.
enum class QueryPeakSeries : std::uint8_t { kUnassigned = 0, kB = 1, kY = 2 };

struct QuerySectionPeak {
  double mass = 0.0;
  double intensity = -1.0;  // < 0: the query gave none
  QueryPeakSeries series = QueryPeakSeries::kUnassigned;
  std::int32_t aux = 0;    // second sort key within a series
  std::int16_t charge = 0;  // 0: none
};

// The query's own instrument.
struct QuerySectionInstrument {
  std::string name;
  // Known to the search: its rules and internal fragment limits are written.
  bool known = false;
  std::array<bool, 26> rules{};  // 1..25, index 0 unused
  double minInternalMass = 0.0;  // Da
  double maxInternalMass = 0.0;
};

// One query as its section shows it. Filled by the search process from the
// query array (or by tests); only read while sections are formatted.
struct QuerySectionRecord {
  // Each parameter of the query source as text ("NAME=value",
  // "NAME[i]=value"), in the source's order; empty texts are skipped.
  std::vector<std::string> parameters;
  std::string charge;  // the charge list as text
  // The query's own variable modifications (empty: none of its own).
  std::vector<std::string> itMods;
  std::optional<QuerySectionInstrument> instrument;
  bool hasPeaks = false;
  std::vector<QuerySectionPeak> peaks;
  std::optional<double> ionMobility;
  std::vector<std::string> seq;
  // The comp() terms in use, numbered over these.
  std::vector<std::string> comp;
  struct Tag {
    bool errorTolerant = false;
    std::string text;
  };
  std::vector<Tag> tags;
  // The query's own peptide tolerance: value and unit name.
  std::optional<std::pair<double, std::string>> peptideTolerance;
};

// The queries of one chunk by position. query may be called from several
// threads at once and must not change while sections are written.
class QuerySectionSource {
 public:
  virtual ~QuerySectionSource() = default;
  virtual int count() const = 0;
  virtual const QuerySectionRecord& query(int position) const = 0;
};

// Where the peaks of a query are filed for the Percolator features (query
// number, peaks sorted as written). The default files nothing: the feature
// finder plugs in here once it exists.
class QueryPeakStore {
 public:
  virtual ~QueryPeakStore() = default;
  virtual void fileQuery(int /*queryNumber*/, std::span<const QuerySectionPeak> /*peaks*/,
                         int /*intensitySigFigs*/) {}
};

// A section's text and the lines it completes.
struct QuerySectionText {
  std::string text;
  std::int32_t lines = 0;
  // Reused between sections so that formatting allocates once per buffer.
  std::vector<QuerySectionPeak> sortedPeaks;

  void clear() {
    text.clear();
    lines = 0;
  }
};

// Appends query number's section for record to out (opening lines
// included) and files its peaks in store when one is given.
void formatQuerySection(QuerySectionText& out, int queryNumber, const QuerySectionRecord& record,
                        int intensitySigFigs, QueryPeakStore* store = nullptr);

}  // namespace korvex
