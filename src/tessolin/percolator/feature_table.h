// The Percolator feature table and the feature list of one search.
//
// The table holds every feature the feature finder can compute, in the order
// of the Percolator input file's columns, ended by a terminator row (id 50).
// A feature list is a copy of the whole table whose enabled flags carry one
// search's selection, made from the Options section (PercolatorFeatures,
// PercolatorUseRT). Column names, flags and descriptions:
// docs/formats/percolator-input.md.
#pragma once

#include <cstdint>
#include <vector>

namespace tessolin {

class kx_korvexoptions;

// Flag bits of a feature row.
namespace featureflag {
constexpr std::uint32_t kSelectable = 0x1;     // the configuration may switch it on
constexpr std::uint32_t kFragments = 0x10;     // needs the match's fragment matches
constexpr std::uint32_t kPerSeries = 0x100;    // one column per ion series
constexpr std::uint32_t kPerCharge = 0x1000;   // one column per fragment charge
constexpr std::uint32_t kDerivative = 0x10000;  // a "deriv" column where losses are in use
}  // namespace featureflag

// Feature ids (not the row order).
enum PercolatorFeatureId : std::int32_t {
  kFeatureRetentionTime = 0,
  kFeatureDM = 1,
  kFeatureKScore = 2,
  kFeatureLgDScore = 3,
  kFeatureMrCalc = 4,
  kFeatureCharge = 5,
  kFeatureZ1 = 6,
  kFeatureZ2 = 7,
  kFeatureZ4 = 8,
  kFeatureZ7 = 9,
  kFeatureDMppm = 10,
  kFeatureAbsDM = 11,
  kFeatureAbsDMppm = 12,
  kFeatureIsoDM = 13,
  kFeatureIsoDMppm = 14,
  kFeatureIsoSysDM = 15,
  kFeatureIsoSysDMppm = 16,
  kFeatureIsoSysDMz = 17,
  kFeature12C = 18,
  kFeatureMc = 19,
  kFeatureMc0 = 20,
  kFeatureMc1 = 21,
  kFeatureMc2 = 22,
  kFeatureVarmods = 23,
  kFeatureVarmodsCount = 24,
  kFeatureModifiable = 25,
  kFeatureModified = 26,
  kFeatureTotInt = 27,
  kFeatureIntMatchedTot = 28,
  kFeatureRelIntMatchedTot = 29,
  kFeatureFragDeltaMed = 30,
  kFeatureFragDeltaIqr = 31,
  kFeatureFragDeltaMedPPM = 32,
  kFeatureFragDeltaIqrPPM = 33,
  kFeatureFragDeltaPolyFit = 34,
  kFeatureLongest = 35,
  kFeatureFracIonsMatched = 36,
  kFeatureMatchedIntensity = 37,
  kFeatureNumUniqPeps = 38,
  kFeatureQmatch = 39,
  kFeaturePeptide = 40,
  kFeatureProteins = 41,
  kFeatureRawScore = 42,
  kFeatureKHT = 43,
  kFeatureKIT = 44,
  kFeaturePeptideLength = 45,
  kFeatureRMS = 46,
  kFeatureRMSppm = 47,
  kFeatureMeanAbsFragDa = 48,
  kFeatureMeanAbsFragPPM = 49,
  kFeatureEnd = 50,
};

struct PercolatorFeature {
  std::int32_t id;
  const char* name;
  std::uint32_t flags;
  bool enabled;
  const char* description;
};

using PercolatorFeatureList = std::vector<PercolatorFeature>;

// A copy of the whole table, terminator included, with its own defaults.
PercolatorFeatureList percolatorFeatureTable();

// The table with the selection of options applied.
PercolatorFeatureList makePercolatorFeatureList(const kx_korvexoptions& options);

// Switches on each selectable feature that PercolatorFeatures names exactly
// (tokens separated by commas, blanks and tabs; unknown names change
// nothing), then sets the retention time from PercolatorUseRT.
void selectPercolatorFeatures(PercolatorFeatureList& list, const kx_korvexoptions& options);
// The same from the two option values.
void selectPercolatorFeatures(PercolatorFeatureList& list, const char* features,
                              bool useRetentionTime);

// Sets enabled on the first selectable row with that id; false when there
// is none.
bool setPercolatorFeatureEnabled(PercolatorFeatureList& list, std::int32_t id, bool value);

// Whether an enabled feature before the terminator needs fragment matches:
// the search then keeps each peptide match's matched-ion records.
bool hasFragmentFeatures(const PercolatorFeatureList& list);

// Whether the row with that id is enabled (false when absent).
bool isPercolatorFeatureEnabled(const PercolatorFeatureList& list, std::int32_t id);

}  // namespace tessolin
