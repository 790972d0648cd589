/*
 * Keeps a constant table of feature rows and turns a copy of it into one search's selection.
 * Selection starts from the table's own defaults, switches on rows named in the option text, and
 * sets the retention time last, so that its own option has the final word. The setters and queries
 * go through one row walker that stops at the terminator, so the closing row is neither matched
 * nor changed. No state is shared between lists: each caller edits its own copy, and the order of
 * rows stays that of the table.
 */
#include "tessolin/percolator/feature_table.h"

#include <array>
#include <cstring>
#include <string_view>

#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"

namespace tessolin {

namespace {

using namespace featureflag;
// The masks build on each other: 0x11 here, 0x111 with the per-series bit, and 0x11111 once the
// charge and derivative bits are added. A per-charge row therefore also carries the per-series
// bit, which the line writers test first.
constexpr std::uint32_t kFragmentFeature = kSelectable | kFragments;
constexpr std::uint32_t kSeriesFeature = kFragmentFeature | kPerSeries;
constexpr std::uint32_t kChargeSeriesFeature = kSeriesFeature | kPerCharge | kDerivative;

// The rows stand in the order of the input file's columns.
constexpr std::array<PercolatorFeature, 51> kFeatureTable = {{
    {0, "retentionTime", kSelectable, false, "Retention time in seconds if available"},
    {1, "dM", kSelectable, false, "Calculated minus observed peptide mass in Da"},
    {2, "kScore", kSelectable, true, "Korvex score (always on)"},
    {44, "KIT", kSelectable, false, "Korvex identity threshold"},
    {43, "KHT", kSelectable, false, "Korvex homology threshold"},
    {45, "peptideLength", kSelectable, false, "Peptide length"},
    {3, "lgDScore", kSelectable, false,
     "Korvex score minus Korvex score of next best non-isobaric peptide hit"},
    {4, "mrCalc", kSelectable, false, "Calculated Mr "},
    {5, "charge", kSelectable, false, "Charge"},
    {6, "z1", kSelectable, false, "Charge == 1"},
    {7, "z2", kSelectable, false, "Charge == 2 or 3"},
    {8, "z4", kSelectable, false, "Charge == 4,5 or 6"},
    {9, "z7", kSelectable, false, "Charge == 7 or more"},
    {10, "dMppm", kSelectable, false, "Calculated minus observed peptide mass in ppm"},
    {11, "absDM", kSelectable, false,
     "Absolute value of calculated minus observed peptide mass in Da"},
    {12, "absDMppm", kSelectable, false,
     "Absolute value of calculated minus observed peptide mass in ppm"},
    {13, "isoDM", kSelectable, false,
     "Calculated minus observed peptide mass, after eliminating possible isotope errors up to 2 "
     "Da, in Da"},
    {14, "isoDMppm", kSelectable, false,
     "Calculated minus observed peptide mass, after eliminating possible isotope errors up to 2 "
     "Da, in ppm"},
    {15, "isoSysDM", kSelectable, false,
     "Absolute value of calculated minus observed peptide Mr. Corrected for #13C and systematic "
     "offset, in Da"},
    {16, "isoSysDMppm", kSelectable, false,
     "Absolute value of calculated minus observed peptide Mr.  Corrected for #13C and systematic "
     "offset, in ppm"},
    {17, "isoSysDMz", kSelectable, false,
     "Absolute value of calculated minus observed peptide m/z"},
    {18, "12C", kSelectable, false, "1 if peptide mass is 12C value (No isotope error)"},
    {19, "mc", kSelectable, false, "Number of missed cleavages (always 0 if no enzyme)"},
    {20, "mc0", kSelectable, false, "Number of missed cleavages == 0 or no enzyme"},
    {21, "mc1", kSelectable, false, "Number of missed cleavages == 0 or 1"},
    {22, "mc2", kSelectable, false, "Number of missed cleavages == 2 or more"},
    {23, "varmods", kSelectable, false,
     "Number of modified sites divided by number of modifiable sites"},
    {24, "varmodsCount", kSelectable, false,
     "The number of variable mods used in the peptide. That is, if there are 10 Met and 5 of "
     "these are oxidised, this counts as 1. A peptide with Met-OX, phosphoS, deamidation, and "
     "acetylation, would count as 5."},
    {25, "modifiable", kSelectable, false, "Total number of modifiable sites"},
    {26, "modified", kSelectable, false, "Total number of modified residues and terminii"},
    {27, "totInt", kSelectable, false,
     "Log total ion intensity. The 20 most intense peaks in each 100 Da bin are used for all "
     "features, and totInt reports this value"},
    {28, "intMatchedTot", kFragmentFeature, false, "Log total matched ion intensity"},
    {29, "relIntMatchedTot", kFragmentFeature, false,
     "Total matched ion intensity divided by total ion intensity as a percentage (no logs "
     "involved)"},
    {30, "fragDeltaMed", kFragmentFeature, false,
     "Median value of all matched fragment errors in Da"},
    {31, "fragDeltaIqr", kFragmentFeature, false,
     "Interquartile range value of all matched fragment errors in Da"},
    {32, "fragDeltaMedPPM", kFragmentFeature, false,
     "Median value of all matched fragment errors in ppm"},
    {33, "fragDeltaIqrPPM", kFragmentFeature, false,
     "Interquartile range value of all matched fragment errors in ppm"},
    {34, "fragDeltaPolyFit", kFragmentFeature, false,
     "2nd order polynomial fit to m/z vs delta. Result is RSquared multiplied by the number of "
     "points divided by 100"},
    {35, "longest", kSeriesFeature, false,
     "Longest sequence matched ions, reported separately for each ion series (backbone only), as "
     "with fracIonsMatched"},
    {36, "fracIonsMatched", kChargeSeriesFeature, false,
     "Fraction of calculated ions matched, reported separately for each ion series, with NLs "
     "lumped together (e.g. fracIonsMatchedB1, fracIonsMatchedB1deriv, fracIonsMatchedB2, "
     "fracIonsMatchedB2deriv)"},
    {37, "matchedIntensity", kChargeSeriesFeature, false,
     "Matched ion intensity, reported separately for each ion series, as with fracIonsMatched"},
    {38, "numUniqPeps", 0x0, false,
     "The excess of the number of unique peptide matches (unique primary sequence) over the "
     "number of matches expected by chance"},
    {39, "qmatch", kSelectable, false,
     "The number of peptide matches for which an ms-ms match was attempted"},
    {46, "RMS", kFragmentFeature, false, "RMS m/z error for matched fragments"},
    {47, "RMSppm", kFragmentFeature, false, "RMS ppm error for matched fragments"},
    {48, "meanAbsFragDa", kFragmentFeature, false, "Mean absolute m/z error for matched fragments"},
    {49, "meanAbsFragPPM", kFragmentFeature, false,
     "Mean absolute PPM error for matched fragments"},
    {42, "rawScore", kFragmentFeature, false, "Raw score"},
    {40, "peptide", kSelectable, true, "The peptide string that was matched"},
    {41, "proteins", kSelectable, true,
     "A tab separated list of accessions of proteins that contain this peptide. Must be last"},
    {50, "", 0x0, false, ""},
}};

// Rows before the terminator.
template <typename List, typename Visit>
void forEachRow(List& list, Visit visit) {
  // List is deduced as const or non-const, so the same walk serves both the setters and the
  // queries. A list without a terminator row is simply walked to its end.
  for (auto& row : list) {
    if (row.id == kFeatureEnd) return;
    // The visitor returns true to go on and false to stop, which lets a lookup end at its first
    // match.
    if (!visit(row)) return;
  }
}

// Other characters, a semicolon or a line break included, stay part of the token, so "dM;charge"
// is one unknown name and selects nothing.
bool isFieldSeparator(char c) { return c == ',' || c == ' ' || c == '\t'; }

}  // namespace

// The copied rows still point at the string literals for name and description. These live as long
// as the program, so a list may be copied and kept freely.
PercolatorFeatureList percolatorFeatureTable() {
  return PercolatorFeatureList(kFeatureTable.begin(), kFeatureTable.end());
}

// Starting from a fresh copy means a selection made for earlier options can't carry over. With no
// names given, kScore, peptide and proteins are still on, because the table enables them by
// default.
PercolatorFeatureList makePercolatorFeatureList(const kx_korvexoptions& options) {
  PercolatorFeatureList list = percolatorFeatureTable();
  selectPercolatorFeatures(list, options);
  return list;
}

void selectPercolatorFeatures(PercolatorFeatureList& list, const kx_korvexoptions& options) {
  // The character pointer needs to stay valid only until this call returns, since the overload
  // below keeps no reference to the text.
  selectPercolatorFeatures(list, options.getPercolatorFeatures().c_str(),
                           options.isPercolatorUseRT());
}

// Names only ever switch rows on. Calling this twice on one list adds the second selection to the
// first, except for the retention time, which takes the latest value.
void selectPercolatorFeatures(PercolatorFeatureList& list, const char* features,
                              bool useRetentionTime) {
  // A null pointer is read as an empty text, so the loop is skipped and just the retention time is
  // set.
  const std::string_view text = features != nullptr ? features : "";
  std::size_t at = 0;
  // For "dM, charge" the first pass takes positions 0 to 2 as "dM", the second skips the comma and
  // the blank and takes 4 to 10 as "charge", and the loop ends at 10.
  while (at < text.size()) {
    while (at < text.size() && isFieldSeparator(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !isFieldSeparator(text[end])) ++end;
    // Trailing separators leave end equal to at. Without this test they would yield an empty
    // token.
    if (end > at) {
      const std::string_view token = text.substr(at, end - at);
      forEachRow(list, [&token](PercolatorFeature& row) {
        // The comparison is by whole text and case-sensitive: "mc" does not select "mc0", and "dm"
        // does not select "dM". A row without the selectable bit is passed over even when named,
        // so numUniqPeps stays off.
        if ((row.flags & kSelectable) == 0 || token != row.name) return true;
        row.enabled = true;
        return false;
      });
    }
    // Continuing at the end of the token guarantees progress, as at least one character was
    // consumed or the text is finished.
    at = end;
  }
  // This must follow the token loop. With "retentionTime,dM" and useRetentionTime false, the loop
  // enables both columns and this call switches the retention time off again, leaving dM.
  setPercolatorFeatureEnabled(list, kFeatureRetentionTime, useRetentionTime);
}

// The result tells whether a row was found, not whether its flag changed: setting a row to the
// value it already has also returns true. The terminator's id returns false, because the walk ends
// before that row.
bool setPercolatorFeatureEnabled(PercolatorFeatureList& list, std::int32_t id, bool value) {
  bool found = false;
  forEachRow(list, [&](PercolatorFeature& row) {
    if (row.id != id || (row.flags & kSelectable) == 0) return true;
    row.enabled = value;
    found = true;
    return false;
  });
  return found;
}

bool hasFragmentFeatures(const PercolatorFeatureList& list) {
  bool any = false;
  forEachRow(list, [&any](const PercolatorFeature& row) {
    // The result is overwritten for each row, so the walk has to stop at the first hit; otherwise
    // a later row without the fragment bit would reset it to false.
    any = row.enabled && (row.flags & kFragments) != 0;
    return !any;
  });
  return any;
}

// Unlike the setter, this lookup ignores the selectable bit, so it reports the stored flag of a
// row that the options can't switch on.
bool isPercolatorFeatureEnabled(const PercolatorFeatureList& list, std::int32_t id) {
  bool enabled = false;
  forEachRow(list, [&](const PercolatorFeature& row) {
    if (row.id != id) return true;
    enabled = row.enabled;
    return false;
  });
  return enabled;
}

}  // namespace tessolin
