// The header and data lines of the Percolator input file.
#include <cmath>
#include <locale>
#include <ostream>
#include <sstream>

#include "tessolin/numeric/numeric_routines.h"
#include "tessolin/percolator/peptide_features.h"

namespace tessolin {

namespace {

using namespace featureflag;

// The column of the charge k, or of its "deriv" twin, of one series.
struct ChargeColumn {
  // One entry stands for one column. Header and data lines both walk lists of these entries, which
  // keeps names and values in step.
  int series;
  int charge;
  bool derivative;
};

}  // namespace

// Returns the series that get columns, in ascending rule number with both bounds included. The
// header and the data lines each call it, so the rules must not change between writing the header
// and the last line, or the columns no longer match.
std::vector<int> CFeatureFinderBase::columnSeries() const {
  std::vector<int> rules;
  for (int s = kx_fragmentationrules::getMinSeriesRule();
       s <= kx_fragmentationrules::getMaxSeriesRule(); ++s) {
    // Loss series get no columns under their own rule number. Their share appears in the "deriv"
    // column of the main series instead.
    if (m_rules.isSeriesUsed(s) && kx_fragmentationrules::isMainSeries(s) &&
        !kx_fragmentationrules::isLossSeries(s)) {
      rules.push_back(s);
    }
  }
  return rules;
}

namespace {

// The per-charge columns of a feature, in header order.
std::vector<ChargeColumn> chargeColumns(const PercolatorFeature& feature,
                                        const std::vector<int>& seriesRules,
                                        const kx_fragmentationrules& rules, bool singly,
                                        bool doubly) {
  // The series is the outer order, then the charge, with the derivative directly after its plain
  // column. With both charges and losses in use, a series s gives s1, s1deriv, s2, s2deriv; with
  // doubly charged fragments alone it gives s2 and s2deriv. If neither charge is in use, the list
  // is empty and the feature has no column.
  std::vector<ChargeColumn> columns;
  for (int s : seriesRules) {
    for (int k = 1; k <= 2; ++k) {
      if ((k == 1 && !singly) || (k == 2 && !doubly)) continue;
      columns.push_back({s, k, false});
      if ((feature.flags & kDerivative) != 0 && rules.isLossSeriesUsed(s)) {
        columns.push_back({s, k, true});
      }
    }
  }
  return columns;
}

}  // namespace

// Applies the same row filter and flag tests as writePeptideLine. A change to one has to be made
// in the other as well, since nothing in the output ties a value to its name except its position.
std::string CFeatureFinderBase::writeHeader() const {
  std::string header = "id\tlabel\tscannr";
  const std::vector<int> seriesRules = columnSeries();
  for (const PercolatorFeature& feature : m_features) {
    if (feature.id == kFeatureEnd) break;
    if (!feature.enabled) continue;
    // The per-series bit is tested first, so the per-charge bit has an effect only on rows that
    // carry both.
    if ((feature.flags & kPerSeries) == 0) {
      header += std::string("\t") + feature.name;
    } else if ((feature.flags & kPerCharge) == 0) {
      for (int s : seriesRules) {
        header += std::string("\t") + feature.name + kx_fragmentationrules::getSeriesName(s);
      }
    } else {
      for (const ChargeColumn& c : chargeColumns(feature, seriesRules, m_rules,
                                                 useSinglyChargedFragments,
                                                 useDoublyChargedFragments)) {
        // The name is joined without separators: feature, series, charge, then the suffix, as in
        // fracIonsMatchedB2deriv.
        header += std::string("\t") + feature.name + kx_fragmentationrules::getSeriesName(c.series) +
                  std::to_string(c.charge) + (c.derivative ? "deriv" : "");
      }
    }
  }
  return header + "\n";
}

void CFeatureFinderBase::writePeptideLine(bool isDecoy, std::ostream& out) const {
  // A match whose features are not ready adds nothing to the output, not even an empty line.
  if (!lineReady) return;
  // Doubles go out with the stream's default notation in the "C" locale,
  // whatever the process's locale.
  std::ostringstream line;
  // Must come before the first insertion, because a locale with digit grouping would alter even
  // the query number. Building the line in its own stream also keeps the caller's precision and
  // flags from affecting it. The default precision is six significant digits, so 1234.56789 is
  // written as 1234.57.
  line.imbue(std::locale::classic());
  // These three cells match the fixed start of the header. Rank 1 of query 12 gives
  // "query:12;rank:1", then 1 for a target or -1 for a decoy, then 12 again.
  line << "query:" << queryNumber << ";rank:" << rank << '\t' << (isDecoy ? "-1" : "1") << '\t'
       << queryNumber;
  for (const PercolatorFeature& feature : m_features) {
    if (feature.id == kFeatureEnd) break;
    if (!feature.enabled) continue;
    if ((feature.flags & kPerSeries) != 0) {
      // The callee writes a tab before each of its cells, so a feature that expands to no columns
      // adds no stray tab.
      writeSeriesColumns(feature, line);
    } else {
      line << '\t';
      writeValue(feature, line);
    }
  }
  line << '\n';
  out << line.str();
}

void CFeatureFinderBase::writeSeriesColumns(const PercolatorFeature& feature,
                                            std::ostream& out) const {
  const std::vector<int> seriesRules = columnSeries();
  if ((feature.flags & kPerCharge) == 0) {
    // Any per-series feature without the charge bit lands here whatever its id, so a second one
    // would need its own branch.
    for (int s : seriesRules) out << '\t' << series[static_cast<std::size_t>(s)].longest;
    return;
  }
  for (const ChargeColumn& c : chargeColumns(feature, seriesRules, m_rules,
                                             useSinglyChargedFragments,
                                             useDoublyChargedFragments)) {
    // The rule number is used directly as the index, so series must reach up to the highest used
    // rule. The arrays inside are indexed by the charge itself, 1 or 2, and therefore need three
    // elements.
    const SeriesFeatureCounts& counts = series[static_cast<std::size_t>(c.series)];
    out << '\t';
    if (feature.id == kFeatureFracIonsMatched) {
      out << (c.derivative ? counts.percentMatchedDeriv[c.charge] : counts.percentMatched[c.charge]);
    } else {
      const double value =
          c.derivative ? counts.intensityDeriv[c.charge] : counts.intensity[c.charge];
      // Drops the fraction toward zero, so 1234.9 becomes 1234. Writing an integer also avoids the
      // exponent form: 1234567.8 would otherwise come out as 1.23457e+06. The value must fit in a
      // long long.
      out << static_cast<long long>(std::trunc(value));
    }
  }
}

void CFeatureFinderBase::writeValue(const PercolatorFeature& feature, std::ostream& out) const {
  // Factor from Da to ppm of the calculated mass. With mrCalc 1000 it is 1000, so a dM of 0.002 Da
  // becomes 2 ppm. The ppm cells that use it are finite only for a non-zero mrCalc.
  const double ppm = 1e6 / mrCalc;
  switch (feature.id) {
    case kFeatureRetentionTime: out << retentionTime; break;
    case kFeatureDM: out << dM; break;
    case kFeatureKScore: out << kScore; break;
    case kFeatureLgDScore: out << getLgDScore(); break;
    case kFeatureMrCalc: out << mrCalc; break;
    case kFeatureCharge: out << charge; break;
    // The four charge cells split the charges from 1 up into separate bands, so exactly one of
    // them is 1. Charge 5, for example, sets z4 alone.
    case kFeatureZ1: out << (charge == 1 ? 1 : 0); break;
    case kFeatureZ2: out << (charge == 2 || charge == 3 ? 1 : 0); break;
    case kFeatureZ4: out << (charge >= 4 && charge <= 6 ? 1 : 0); break;
    case kFeatureZ7: out << (charge > 6 ? 1 : 0); break;
    case kFeatureDMppm: out << dM * ppm; break;
    case kFeatureAbsDM: out << std::fabs(dM); break;
    case kFeatureAbsDMppm: out << std::fabs(dM * ppm); break;
    case kFeatureIsoDM: out << isoDeltaMass(); break;
    case kFeatureIsoDMppm: out << isoDeltaMass() * ppm; break;
    case kFeatureIsoSysDM: out << getIsoSysDM(); break;
    case kFeatureIsoSysDMppm: out << getIsoSysDMppm(); break;
    case kFeatureIsoSysDMz: out << getIsoSysDMz(); break;
    case kFeature12C: out << (is12C() ? 1 : 0); break;
    case kFeatureMc: out << missedCleavages; break;
    case kFeatureMc0: out << (missedCleavages == 0 ? 1 : 0); break;
    // Overlaps with mc0: a peptide without missed cleavages sets both. It is the exact opposite of
    // mc2.
    case kFeatureMc1: out << (missedCleavages < 2 ? 1 : 0); break;
    case kFeatureMc2: out << (missedCleavages > 1 ? 1 : 0); break;
    case kFeatureVarmods: {
      const int modifiable = countModifiableSites();
      // A peptide without modifiable sites gives 0 instead of a division by zero. The cast keeps
      // the fraction: 1 site of 4 gives 0.25, where integer division would give 0.
      out << (modifiable == 0 ? 0.0
                              : static_cast<double>(countModifiedSites()) / modifiable);
      break;
    }
    case kFeatureVarmodsCount: out << countDistinctModifications(); break;
    case kFeatureModifiable: out << countModifiableSites(); break;
    case kFeatureModified: out << countModifiedSites(); break;
    case kFeatureTotInt: out << totInt; break;
    case kFeatureIntMatchedTot: out << intMatchedTot; break;
    case kFeatureRelIntMatchedTot: out << relIntMatchedTot; break;
    // The four median and range cells are inserted as ready-made text, so the stream's number
    // formatting does not touch them.
    case kFeatureFragDeltaMed: out << formatSignificant(fragDeltaMed); break;
    case kFeatureFragDeltaIqr: out << formatSignificant(fragDeltaIqr); break;
    case kFeatureFragDeltaMedPPM: out << formatSignificant(fragDeltaMedPPM); break;
    case kFeatureFragDeltaIqrPPM: out << formatSignificant(fragDeltaIqrPPM); break;
    case kFeatureFragDeltaPolyFit: out << fragDeltaPolyFit; break;
    case kFeatureQmatch: out << qmatch; break;
    case kFeaturePeptide: out << formatPercolatorPeptide(); break;
    // The list can itself contain tabs, so it takes up a varying number of cells. Any column after
    // it would shift, which is why its row stands directly before the terminator.
    case kFeatureProteins: out << getProteins(); break;
    case kFeatureRawScore: out << rawScore; break;
    case kFeatureKHT: out << KHT; break;
    case kFeatureKIT: out << KIT; break;
    case kFeaturePeptideLength: out << peptide.size(); break;
    case kFeatureRMS: out << RMS; break;
    case kFeatureRMSppm: out << RMSppm; break;
    case kFeatureMeanAbsFragDa: out << meanAbsFragDa; break;
    case kFeatureMeanAbsFragPPM: out << meanAbsFragPPM; break;
    // An id without a case leaves its cell empty. The caller has already written the tab, so later
    // columns keep their place.
    default: break;
  }
}

}  // namespace tessolin
