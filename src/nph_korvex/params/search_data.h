// SearchData: the process's one record of search-wide work areas. It holds
// the form (the upload reader's entries and the CFormData they are merged
// into), the per-query instrument names collected while queries are read,
// and the constant tables that the upload, matching and scoring code share:
// the residue frequencies, the factorial table and the ion-score tables.
// The peak-list readers, the upload reader and the matching code keep their
// line, peak and sequence buffers in work areas of their own, sized by use:
// a process-wide copy of each, zero-filled at start, cost every search about
// 1 MB of fresh pages that nothing read.
//
// getSearchData builds it on first use (initSearchData) and keeps it until
// the process ends. It is filled on the main thread while a search is
// prepared; search threads only read it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "nph_korvex/params/form_data.h"

namespace korvex {

// One peak of a data set. The peak-list readers write m/z, intensity and
// charge; query preparation uses the rest.
struct PeakRecord {
  double mz = 0.0;
  double intensity = 0.0;
  std::int32_t seriesBits = 0;
  std::int16_t selectionOrder = 0;
  std::int32_t level = 0;
  std::int16_t charge = 0;  // 0 = not known
};

class SearchData {
 public:
  // The most peaks of one data set that query preparation works on.
  static constexpr std::size_t kPeakCount = 10000;
  static constexpr std::size_t kFactorialCount = 255;
  // n! fits a double up to n = 169; later entries repeat 169!.
  static constexpr int kLargestFactorial = 169;
  static constexpr const char* kMarkerText = "/#########################";

  explicit SearchData(CGlobalContext* context);
  SearchData(const SearchData&) = delete;
  SearchData& operator=(const SearchData&) = delete;

  // Values of the cluster node code.
  std::int32_t clusterValue1 = 0;
  std::int32_t clusterValue2 = 0;
  std::int64_t clusterValue3 = 0;

  // Handed to the query-line parser.
  std::uint64_t queryParserValue1 = 0;
  std::uint64_t queryParserValue2 = 0;

  std::vector<FormEntry> entries;
  // Entries in `entries`; reset to 0 before each upload is read.
  int entryCount = 0;
  CFormData form;

  // The per-query instrument names collected while queries are read;
  // replaced by the search's instrument list when instruments are prepared
  // (index 0 is the search's own instrument).
  std::vector<std::string> instrumentNames;

  const char* markerText = kMarkerText;
  // The 26 residue frequencies indexed 'A' - 'A' to 'Z' - 'A'.
  const std::array<double, 26>* residueFrequencies;

  std::int64_t chunkValue = 0;
  std::int32_t chunkCount = 0;

  // Ion-score tables (setupIonScoreTables); empty until built. The two
  // tables hold k = 0..n of rows n = 0..maxIons (ionScoreCell).
  std::int32_t maxIons = 0;
  double matchProbability = 0.0;
  // The error fraction the tables were built with, beside matchProbability.
  double ionErrorFraction = 0.0;
  std::vector<std::int32_t> minSignificantMatches;
  std::vector<double> ionScores;
  std::vector<double> binomialScores;

  CGlobalContext* context;
  std::uint8_t flag = 0;
  std::array<double, kFactorialCount> factorials{};
};

// The default frequencies of the 26 letters A to Z (B, J, O, U, X and Z are
// 0); they sum to 1.
const std::array<double, 26>& defaultResidueFrequencies();

// Builds the process's record with context on the first call; later calls
// return it.
SearchData& initSearchData(CGlobalContext* context);
// The process's record, built on first use.
SearchData& getSearchData(CGlobalContext* context = nullptr);

}  // namespace korvex
