// CFeatureFinderBase: the peptide features of one match for the Percolator
// input file. It holds a copy of the search's feature list and of its
// instrument's fragmentation rules, the values of the current query (its
// selected peaks, retention time, qmatch) and of the current match, computes
// the fragment, intensity and raw-score features (calculateFeatures) and
// writes the file's header and data lines.
//
// The fragments of a match come from the derived class (getFragments,
// prepareFragments): the engine's finder builds them from the match's
// matched-ion records. Values, units and column names:
// docs/formats/percolator-input.md.
//
// One finder serves a whole search and is reused for every line; not
// thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_fragmentationrules.h"
#include "tessolin/percolator/feature_table.h"

namespace tessolin {

class kx_errs;
class kx_fragmentvector;

// The fragment-match counts of one ion series (indexed by its rule
// number); per-charge fields are indexed by the fragment charge 1 or 2.
struct SeriesFeatureCounts {
  std::array<std::int32_t, 3> matched{};
  std::array<std::int32_t, 3> calculated{};
  std::array<std::int32_t, 3> percentMatched{};
  std::array<std::int32_t, 3> percentMatchedDeriv{};
  std::int32_t longest = 0;
  std::array<double, 3> intensity{};
  std::array<double, 3> intensityDeriv{};
};

// A 100-Da bin of a query's peaks as (intensity, m/z), ordered by that pair.
using PeakBin = std::vector<std::pair<double, double>>;

class CFeatureFinderBase {
 public:
  static constexpr int kSeriesRecords = 26;
  static constexpr int kPeaksPerBin = 20;
  static constexpr int kRawScoreDepths = 10;

  CFeatureFinderBase(const PercolatorFeatureList& list, const kx_fragmentationrules& rules);
  virtual ~CFeatureFinderBase() = default;
  CFeatureFinderBase(const CFeatureFinderBase&) = delete;
  CFeatureFinderBase& operator=(const CFeatureFinderBase&) = delete;

  virtual double getLgDScore() const = 0;
  virtual double getIsoSysDM() const = 0;
  virtual double getIsoSysDMppm() const = 0;
  virtual double getIsoSysDMz() const = 0;
  virtual bool is12C() const = 0;
  // The accessions joined by tabs ("" for none).
  virtual std::string getProteins() const = 0;
  // Per query: back to no query and no match.
  virtual void reset();
  // The match's fragments of one series rule and charge; true when any.
  virtual bool getFragments(int rule, int charge, kx_fragmentvector& fragments,
                            kx_errs& errors) = 0;
  // Builds the match's fragment lists; false when the match has none.
  virtual bool prepareFragments() = 0;

  // qmatch from a count held as a double; saturates at 2147483647.
  void setQmatch(double value);
  // Selects the query's peaks: per bin at most the 20 most intense, those
  // above 0.1 % of the query's highest intensity in the total, those above
  // 1 % of the bin's highest kept for matching.
  void setPeaks(double highestIntensity, const std::vector<PeakBin>& bins);
  // The fragment, intensity and raw-score features of the current match.
  void calculateFeatures();

  // Value operations of the line writer.
  // Computed once per match (cached until the next calculateFeatures).
  int countModifiableSites() const;
  int countModifiedSites() const;
  int countDistinctModifications() const;
  // |dM| with an isotope error of up to two 13C removed.
  double isoDeltaMass() const;
  // X.<peptide with modification codes>.X
  std::string formatPercolatorPeptide() const;

  // The header line with its "\n".
  std::string writeHeader() const;
  // The current match's data line with its "\n"; nothing when no match is
  // ready.
  void writePeptideLine(bool isDecoy, std::ostream& out) const;

  const PercolatorFeatureList& features() const { return m_features; }
  const kx_fragmentationrules& rules() const { return m_rules; }
  const SeriesFeatureCounts& seriesCounts(int rule) const { return series.at(rule); }
  const std::map<double, double>& selectedPeaks() const { return peaks; }

  // Modifiable sites of the search's variable modifications.
  std::vector<std::int32_t> residueSites;
  std::vector<std::int32_t> nTermSites;
  std::vector<std::int32_t> cTermSites;
  double fragmentTolerance = 0.0;
  std::string fragmentToleranceUnit = "Da";
  bool useSinglyChargedFragments = false;
  bool useDoublyChargedFragments = false;
  bool needsFragments = false;
  std::int32_t jobNumber = 0;

  // The current line: per query.
  std::int32_t queryNumber = -1;
  double retentionTime = -1.0;
  std::int32_t qmatch = 0;
  double KHT = 0.0;
  double KIT = 0.0;
  // Per match.
  std::int32_t rank = -1;
  std::string peptide;
  std::string varModString;
  bool lineReady = false;
  double mrCalc = 0.0;
  std::int32_t charge = 0;
  std::int32_t missedCleavages = 0;
  double dM = 0.0;
  double kScore = 0.0;

  // Computed.
  double rawScore = 0.0;
  double totalIntensity = 0.0;
  double totInt = 0.0;
  double matchedIntensity = 0.0;
  double intMatchedTot = 0.0;
  double relIntMatchedTot = 0.0;
  double fragDeltaMed = 0.0;
  double fragDeltaMedPPM = 0.0;
  double fragDeltaIqr = 0.0;
  double fragDeltaIqrPPM = 0.0;
  double fragDeltaPolyFit = 0.0;
  double RMS = 0.0;
  double RMSppm = 0.0;
  double meanAbsFragDa = 0.0;
  double meanAbsFragPPM = 0.0;

 protected:
  bool usesDoublyChargedFragments() const;

 private:
  struct ErrorCollections;
  void resetMatchValues();
  void matchSeries(int rule, ErrorCollections& errors);
  void lumpNeutralLossSeries();
  void computeFragmentErrorStatistics(const ErrorCollections& errors);
  void computeRawScore();
  void writeSeriesColumns(const PercolatorFeature& feature, std::ostream& out) const;
  void writeValue(const PercolatorFeature& feature, std::ostream& out) const;
  // The series that get columns: main, not loss, used by the instrument.
  std::vector<int> columnSeries() const;

  PercolatorFeatureList m_features;
  kx_fragmentationrules m_rules;
  std::map<double, double> peaks;
  mutable std::int32_t varmodsCountCache = -1;
  mutable std::int32_t modifiableCache = -1;
  mutable std::int32_t modifiedCache = -1;
  std::vector<SeriesFeatureCounts> series;
};

}  // namespace tessolin
