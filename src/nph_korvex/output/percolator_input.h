// PercolatorInputWriter: the Percolator input lines of a search. It owns the
// search's feature finder, keeps the peaks the query sections file for each
// query (as 100-Da bins), and, as the peptide writer's Percolator hook,
// fills the finder per query and per chosen match and gives the match's
// data line. makePercolatorInputWriter builds it for the checked search.
//
// splitPercolatorFile is the finishing step: it copies the temporary file
// into the input file that the after-search command and the results reader
// look for, header first, then target lines, then decoy lines.
//
// Format: docs/formats/percolator-input.md. Used from the writer's thread
// only.
#pragma once

#include <fstream>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "nph_korvex/output/feature_finder.h"
#include "nph_korvex/output/peptide_writer.h"
#include "nph_korvex/output/query_sections.h"
#include "platform/regular_file.h"

namespace tessolin {
class kx_korvexoptions;
}

namespace korvex {

class CGlobalContext;
class CSearchParameters;

class PercolatorInputWriter final : public PercolatorHook, public QueryPeakStore {
 public:
  explicit PercolatorInputWriter(std::unique_ptr<CFeatureFinder> finder);

  std::string header() const { return m_finder->writeHeader(); }
  CFeatureFinder& finder() { return *m_finder; }

  // Forgets the peaks of earlier chunks.
  void beginChunk() { m_peaks.clear(); }
  void fileQuery(int queryNumber, std::span<const QuerySectionPeak> peaks,
                 int intensitySigFigs) override;

  void prepareQuery(int queryNumber, const OutfileQueryMatches& query) override;
  std::string matchLine(int rankIndex, const OutfileQueryMatches& query, const std::string& R,
                        bool isDecoy) override;

 private:
  struct QueryPeaks {
    double highestIntensity = 0.0;
    std::vector<tessolin::PeakBin> bins;
  };

  std::unique_ptr<CFeatureFinder> m_finder;
  std::map<int, QueryPeaks> m_peaks;
};

// The search's writer: the feature list of the options with the retention
// time off unless some query has one, the rules of the search's
// instrument, its fragment tolerance and the main component's variable
// modifications.
std::unique_ptr<PercolatorInputWriter> makePercolatorInputWriter(
    const CSearchParameters& parameters, const tessolin::kx_korvexoptions& options,
    CGlobalContext* context, int jobNumber);

// Whether a search writes Percolator input: Percolator on in the options,
// an MS/MS search with decoys.
bool percolatorSearch(const CSearchParameters& parameters,
                      const tessolin::kx_korvexoptions& options);

// Where the finishing step puts the Percolator input file of a results file:
// the feature file that the Percolator settings of the process's Options
// name beside the file's cache index; "" when no name can be derived.
std::string percolatorInputFor(const std::string& resultsFile);

// Joins Percolator input lines into one input file: the first header line
// met, then every target data line, then every decoy data line, each kind
// in the order added; every other line is dropped. The file is written
// beside under a temporary name (".part", with the decoy lines in
// ".decoy") and renamed into place only by a finish that found a header:
// otherwise no input file is left. The directory is created when it is
// missing. Failures are reported.
class PercolatorInputJoin {
 public:
  static constexpr std::size_t kCopyBlockSize = 1000000;
  // The search's query number of a data line's query; empty: lines as read.
  using Renumber = std::function<unsigned(unsigned query)>;

  explicit PercolatorInputJoin(const std::string& inputFile);
  ~PercolatorInputJoin();
  PercolatorInputJoin(const PercolatorInputJoin&) = delete;
  PercolatorInputJoin& operator=(const PercolatorInputJoin&) = delete;

  bool begin();
  // False when in could not be read.
  bool add(std::istream& in, const Renumber& renumber);
  bool finish();

 private:
  std::string m_input;
  std::string m_part;
  std::string m_decoy;
  korvex::platform::RegularFileOutput m_out;
  korvex::platform::RegularFileOutput m_decoys;
  bool m_headerFound = false;
};

// Copies the temporary file's header line and data lines into inputFile,
// target lines first, then decoy lines, each in their order; every other
// line is dropped. The file is written beside under a temporary name and
// renamed into place only when complete: on failure (reported) no input
// file is left. False on failure.
bool splitPercolatorFile(const std::string& temporaryFile, const std::string& inputFile);

}  // namespace korvex
