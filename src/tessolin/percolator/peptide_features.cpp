/*
 * Turns one query's peaks and one peptide match into numbers for the Percolator input file.
 * setPeaks must run first, since it fills the peak map and the intensity total that later steps
 * divide by. calculateFeatures then clears the previous match's results, compares the peaks with
 * the fragments that the derived class supplies, and derives intensity shares, error statistics
 * and, when its column is on, the raw score. Results stay in the object's fields until the next
 * match or reset.
 */
#include "tessolin/percolator/peptide_features.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <set>

#include "kxparser/common/kx_errs.h"
#include "kxparser/common/kx_parserutils.h"
#include "kxparser/configfiles/chemistry/kx_fragmentvector.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/numeric/numeric_routines.h"

namespace tessolin {

namespace {

constexpr int kRawScoreSeries[] = {5, 8, 11, 12, 13, 21, 25};

// Each main series of a, b and y with its two loss series.
struct LossGroup {
  int main;
  int loss1;
  int loss2;
};
constexpr LossGroup kLossGroups[] = {{5, 6, 7}, {8, 9, 10}, {13, 14, 15}};

bool takesPart(const kx_fragmentationrules& rules, int rule) {
  return rules.isSeriesUsed(rule) &&
         (kx_fragmentationrules::isMainSeries(rule) || kx_fragmentationrules::isLossSeries(rule));
}

// Quantile q of an ascending list, interpolating between neighbours.
double quantile(const std::vector<double>& sorted, double q) {
  // The list must not be empty, as n - 1 is unsigned and would wrap. The position h counts from 1:
  // four values with q = 0.25 give h = 1.75, so i = 1 and f = 0.75. With a single value h equals
  // n, and there is no right neighbour to read.
  const std::size_t n = sorted.size();
  const double h = static_cast<double>(n - 1) * q + 1.0;
  const auto i = static_cast<std::size_t>(h);
  const double f = h - static_cast<double>(i);
  if (i < n) return sorted[i - 1] + f * (sorted[i] - sorted[i - 1]);
  return sorted[i - 1];
}

int longestRun(const std::vector<bool>& columns) {
  int longest = 0, run = 0;
  for (bool set : columns) {
    run = set ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

}  // namespace

// What the fragment matching of one match collects for the statistics.
struct CFeatureFinderBase::ErrorCollections {
  std::vector<double> errorsDa;
  std::vector<double> errorsPpm;
  std::multimap<double, double> errorsByMz;
  // A set, so a peak claimed by several fragments or series adds its intensity to matchedIntensity
  // once.
  std::set<std::pair<double, double>> matchedPeaks;
};

CFeatureFinderBase::CFeatureFinderBase(const PercolatorFeatureList& list,
                                       const kx_fragmentationrules& rules)
    : residueSites(256, 0),
      nTermSites(256, 0),
      cTermSites(256, 0),
      m_features(list) {
  m_rules.copyFrom(rules);
  useSinglyChargedFragments = m_rules.isCharge1Plus();
  useDoublyChargedFragments = m_rules.isCharge2PlusIf2Plus() || m_rules.isCharge2PlusIf3Plus();
  needsFragments = hasFragmentFeatures(m_features);
  // Called by its qualified name because a derived override can't run while the base is being
  // constructed. It also gives series its records, which later index accesses rely on.
  CFeatureFinderBase::reset();
}

void CFeatureFinderBase::reset() {
  queryNumber = -1;
  rank = -1;
  peptide.clear();
  varModString.clear();
  lineReady = false;
  mrCalc = 0.0;
  charge = 0;
  missedCleavages = 0;
  retentionTime = -1.0;
  dM = 0.0;
  kScore = 0.0;
  totalIntensity = 0.0;
  totInt = 0.0;
  peaks.clear();
  qmatch = 0;
  KHT = 0.0;
  KIT = 0.0;
  resetMatchValues();
}

void CFeatureFinderBase::resetMatchValues() {
  rawScore = 0.0;
  matchedIntensity = intMatchedTot = relIntMatchedTot = 0.0;
  fragDeltaMed = fragDeltaMedPPM = fragDeltaIqr = fragDeltaIqrPPM = fragDeltaPolyFit = 0.0;
  RMS = RMSppm = meanAbsFragDa = meanAbsFragPPM = 0.0;
  // -1 marks a count as not yet computed, as 0 is a valid count. After a change of peptide or
  // varModString, an old count stays until calculateFeatures or reset runs.
  varmodsCountCache = modifiableCache = modifiedCache = -1;
  series.assign(kSeriesRecords, SeriesFeatureCounts{});
}

void CFeatureFinderBase::setQmatch(double value) {
  if (value >= 2147483647.0) {
    qmatch = INT_MAX;
    return;
  }
  char text[512];
  // Halves go to the even neighbour in the default rounding mode, so 2.5 becomes 2. NaN prints
  // without digits, strtol then stops at the start, and qmatch is 0.
  std::snprintf(text, sizeof text, "%.0f", value);
  errno = 0;
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  const bool bad = errno != 0 || end == text || number < INT_MIN || number > INT_MAX;
  qmatch = bad ? 0 : static_cast<std::int32_t>(number);
}

void CFeatureFinderBase::setPeaks(double highestIntensity, const std::vector<PeakBin>& bins) {
  totalIntensity = 0.0;
  totInt = 0.0;
  peaks.clear();
  for (const PeakBin& bin : bins) {
    if (bin.empty()) continue;
    // The bin must be in ascending order: back() is taken as its highest peak, and the loop walks
    // down from there.
    const double floor = 0.01 * bin.back().first;
    int taken = 0;
    for (auto it = bin.rbegin(); it != bin.rend() && taken < kPeaksPerBin; ++it, ++taken) {
      const auto [intensity, mz] = *it;
      // The two limits are independent. With a query maximum of 2000 and a bin maximum of 1000, a
      // peak of 5 enters the total, being above 2, but isn't kept for matching, being below 10.
      if (intensity > 0.001 * highestIntensity) totalIntensity += intensity;
      // emplace keeps the first entry for an m/z, so of two peaks in a bin with equal m/z the more
      // intense one stays.
      if (intensity > floor) peaks.emplace(mz, intensity);
    }
  }
  if (totalIntensity > 0.0) totInt = std::log(totalIntensity);
}

bool CFeatureFinderBase::usesDoublyChargedFragments() const {
  return (m_rules.isCharge2PlusIf2Plus() && charge > 1) ||
         (m_rules.isCharge2PlusIf3Plus() && charge > 2);
}

void CFeatureFinderBase::calculateFeatures() {
  // Clearing comes before the early return, so a match without fragments shows zeros and not the
  // values of the match before it.
  resetMatchValues();
  if (!needsFragments || !prepareFragments()) return;
  ErrorCollections errors;
  for (int s = kx_fragmentationrules::getMinSeriesRule();
       s <= kx_fragmentationrules::getMaxSeriesRule(); ++s) {
    if (takesPart(m_rules, s)) matchSeries(s, errors);
  }
  for (const auto& [mz, intensity] : errors.matchedPeaks) matchedIntensity += intensity;
  lumpNeutralLossSeries();
  computeFragmentErrorStatistics(errors);
  if (matchedIntensity > 0.0) {
    intMatchedTot = std::log(matchedIntensity);
    if (totalIntensity > 0.0) relIntMatchedTot = matchedIntensity / totalIntensity;
  }
  // The sums take every matched fragment, loss series included; the count
  // is that of the non-loss matched peaks.
  const auto n = static_cast<double>(errors.errorsDa.size());
  if (n > 0) {
    RMS = std::sqrt(RMS / n);
    RMSppm = std::sqrt(RMSppm / n);
    meanAbsFragDa /= n;
    meanAbsFragPPM /= n;
  } else {
    // Loss series can leave nonzero sums while n is 0; they are cleared so that raw sums don't
    // pass for averages.
    RMS = RMSppm = meanAbsFragDa = meanAbsFragPPM = 0.0;
  }
  if (isPercolatorFeatureEnabled(m_features, kFeatureRawScore)) computeRawScore();
}

void CFeatureFinderBase::matchSeries(int s, ErrorCollections& errors) {
  // Shared by both charges, so a position counts towards the longest run when either charge has a
  // peak there.
  std::vector<bool> columns(peptide.size() + 2, false);
  const bool lossSeries = kx_fragmentationrules::isLossSeries(s);
  for (int k = 1; k <= 2; ++k) {
    if ((k == 1 && !useSinglyChargedFragments) || (k == 2 && !usesDoublyChargedFragments())) {
      continue;
    }
    kx_fragmentvector fragments;
    kx_errs messages(2, true, 3);
    if (getFragments(s, k, fragments, messages)) {
      fragments.setExperimentalPeaks(peaks, fragmentTolerance, fragmentToleranceUnit, true);
      const int n = fragments.getNumberOfFragments();
      if (n > 0) {
        int matched = 0;
        double sum = 0.0;
        std::vector<double> masses, intensities;
        for (int i = 0; i < n; ++i) {
          const kx_fragment& g = *fragments.getFragmentByNumber(static_cast<std::size_t>(i));
          const double best = g.getBestMatchMass();
          if (best > 0.0) {
            // These sums take one best peak per fragment, while the error lists below take each
            // matched peak. The ppm value here is relative to the measured mass, in the lists to
            // the calculated one.
            const double e = best - g.getMass();
            const double ppm = e * 1e6 / best;
            RMS += e * e;
            RMSppm += ppm * ppm;
            meanAbsFragDa += std::fabs(e);
            meanAbsFragPPM += std::fabs(ppm);
          }
          if (g.getMatchedPeaks(masses, intensities) == 0) continue;
          const auto column = static_cast<std::size_t>(g.getColumn());
          // A negative column becomes a huge unsigned value, so this one test drops columns beyond
          // either end.
          if (column < columns.size()) columns[column] = true;
          ++matched;
          for (std::size_t p = 0; p < masses.size(); ++p) {
            sum += intensities[p];
            const double d = masses[p] - g.getMass();
            if (!lossSeries) {
              errors.errorsDa.push_back(d);
              errors.errorsPpm.push_back(d * 1e6 / g.getMass());
              errors.errorsByMz.emplace(g.getMass(), d);
            }
            errors.matchedPeaks.emplace(masses[p], intensities[p]);
          }
        }
        SeriesFeatureCounts& counts = series[static_cast<std::size_t>(s)];
        counts.matched[k] = matched;
        counts.calculated[k] = n;
        counts.percentMatched[k] = static_cast<int>(matched * 100.0 / n + 0.5);
        // Still in the peaks' own units; lumpNeutralLossSeries turns it into a percentage. A peak
        // matched by two fragments counts twice here, unlike in matchedPeaks.
        counts.intensity[k] = sum;
      }
    }
    for (int e = 1; e <= messages.count(); ++e) {
      errorReporter().reportUnchecked(557, jobNumber, 939, __FILE__, messages.severityAt(e),
                                      messages.textAt(e).c_str());
    }
  }
  series[static_cast<std::size_t>(s)].longest = longestRun(columns);
}

void CFeatureFinderBase::lumpNeutralLossSeries() {
  for (int k = 1; k <= 2; ++k) {
    for (const LossGroup& g : kLossGroups) {
      series[g.main].intensityDeriv[k] =
          series[g.loss2].intensity[k] + series[g.main].intensity[k] + series[g.loss1].intensity[k];
    }
    if (totalIntensity > 0.0) {
      // Makes the intensities percentages of the query's total, the sums formed above included: a
      // total of 5000 gives a divisor of 50, and an intensity of 250 becomes 5.
      const double scale = totalIntensity / 100.0;
      for (int s = 4; s < kSeriesRecords; ++s) {
        series[s].intensity[k] /= scale;
        series[s].intensityDeriv[k] /= scale;
      }
    }
    for (const LossGroup& g : kLossGroups) {
      const int total = series[g.main].calculated[k] + series[g.loss1].calculated[k] +
                        series[g.loss2].calculated[k];
      if (total == 0) continue;
      // Counts are pooled before the percentage is taken, so a longer series weighs more: 4 of 10,
      // 1 of 10 and 0 of 5 give 5 of 25, or 20 percent.
      const int matched =
          series[g.main].matched[k] + series[g.loss1].matched[k] + series[g.loss2].matched[k];
      series[g.main].percentMatchedDeriv[k] = static_cast<int>(matched * 100.0 / total + 0.5);
    }
  }
}

void CFeatureFinderBase::computeFragmentErrorStatistics(const ErrorCollections& errors) {
  const double t = fragmentToleranceUnit == "mmu" ? fragmentTolerance / 1000.0 : fragmentTolerance;
  // The tolerance stands in where there are no errors to measure, so a match without hits doesn't
  // look perfect. 20 mmu gives 0.02 Da, and 20 as the ppm value, which is that error at m/z 1000.
  fragDeltaMed = fragDeltaIqr = t;
  fragDeltaMedPPM = fragDeltaIqrPPM = t * 1000.0;
  const std::size_t n = errors.errorsDa.size();
  if (n >= 1) {
    std::vector<double> da = errors.errorsDa, ppm = errors.errorsPpm;
    std::sort(da.begin(), da.end());
    std::sort(ppm.begin(), ppm.end());
    fragDeltaMed = quantile(da, 0.5);
    fragDeltaMedPPM = quantile(ppm, 0.5);
    // With fewer than four errors the quartile range isn't computed and stays at the tolerance.
    if (n > 3) {
      fragDeltaIqr = quantile(da, 0.75) - quantile(da, 0.25);
      fragDeltaIqrPPM = quantile(ppm, 0.75) - quantile(ppm, 0.25);
    }
  }
  if (errors.errorsByMz.size() >= 10) {
    std::vector<double> x, y;
    for (const auto& [mz, error] : errors.errorsByMz) {
      x.push_back(mz);
      y.push_back(error);
    }
    // Equal errors leave no variance to explain: no fit, 0 (never NaN).
    if (std::adjacent_find(y.begin(), y.end(), std::not_equal_to<>()) == y.end()) return;
    std::vector<double> coefficients;
    double rSquared = 0.0, chiSquare = 0.0;
    if (fitPolynomial(x, y, coefficients, rSquared, chiSquare, 3)) {
      // Weighted by the number of points, so an equally good fit over more peaks counts more: 50
      // points with an R squared of 0.4 give 0.2.
      fragDeltaPolyFit = static_cast<double>(x.size()) * rSquared / 100.0;
    }
  }
}

void CFeatureFinderBase::computeRawScore() {
  // Bins of 100 Da of the peaks up to the peptide's mass; the first (up to
  // m/z 100) never contributes.
  std::vector<PeakBin> bins(1);
  double boundary = 100.0;
  for (const auto& [mz, intensity] : peaks) {
    if (mz > mrCalc) break;
    // Gaps get empty bins so that an index keeps its m/z range: a first peak at m/z 350 opens bins
    // 1 to 3, and bin 3 covers 300 to 400.
    while (mz > boundary) {
      bins.emplace_back();
      boundary += 100.0;
    }
    bins.back().emplace_back(intensity, mz);
  }
  for (PeakBin& bin : bins) {
    std::sort(bin.begin(), bin.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  }
  // p0 is the chance of a random hit, the window of twice the tolerance over a 100 Da bin. 0.5 Da
  // gives 0.01; 20 mmu, or 20 ppm taken at m/z 1000, gives 0.0004. An unknown unit keeps 0.01.
  double p0 = 0.01;
  if (fragmentToleranceUnit == "ppm" || fragmentToleranceUnit == "mmu") {
    p0 = 2.0 * fragmentTolerance / 100000.0;
  } else if (fragmentToleranceUnit == "Da") {
    p0 = 2.0 * fragmentTolerance / 100.0;
  }
  // Wide tolerances would make the chance of a hit 1 or more, and a
  // certain miss a probability of 0: both give Percolator inf or NaN.
  const double highestChance = std::nextafter(1.0, 0.0);
  const double lowestChance = std::numeric_limits<double>::min();

  // Lives across the depths, so depth m adds the m-th most intense peak of a bin to those already
  // there. That is why the chance of a hit below is m times p0.
  std::map<double, double> depthPeaks;
  for (int m = 1; m <= kRawScoreDepths; ++m) {
    for (std::size_t b = 1; b < bins.size(); ++b) {
      if (static_cast<int>(bins[b].size()) >= m) {
        const auto& [intensity, mz] = bins[b][static_cast<std::size_t>(m - 1)];
        depthPeaks.emplace(mz, intensity);
      }
    }
    int matched = 0, total = 0;
    for (int s : kRawScoreSeries) {
      if (!takesPart(m_rules, s)) continue;
      for (int k = 1; k <= 2; ++k) {
        if ((k == 1 && !useSinglyChargedFragments) || (k == 2 && !usesDoublyChargedFragments())) {
          continue;
        }
        kx_fragmentvector fragments;
        kx_errs ignored(2, true, 3);
        if (!getFragments(s, k, fragments, ignored)) continue;
        fragments.setExperimentalPeaks(depthPeaks, fragmentTolerance, fragmentToleranceUnit, true);
        total += fragments.getNumberOfFragments();
        for (int i = 0; i < fragments.getNumberOfFragments(); ++i) {
          if (fragments.getFragmentByNumber(static_cast<std::size_t>(i))->getBestMatchMass() > 0.0) {
            ++matched;
          }
        }
      }
    }
    const double p = std::clamp(m * p0, lowestChance, highestChance);
    const double probability = std::max(binomialProbability(matched, total, p), lowestChance);
    // The best depth wins. A probability of 0.001 scores 30, and the lower limit on the
    // probability keeps the logarithm finite.
    rawScore = std::max(rawScore, -10.0 * std::log10(probability));
  }
}

int CFeatureFinderBase::countModifiableSites() const {
  if (modifiableCache >= 0) return modifiableCache;
  int sites = 0;
  // An end residue can count twice, as a residue and as a terminus. If M has 1 in both
  // residueSites and nTermSites and the other entries are 0, MKM gives 3.
  for (char r : peptide) sites += residueSites[static_cast<unsigned char>(r)];
  if (!peptide.empty()) {
    sites += nTermSites[static_cast<unsigned char>(peptide.front())];
    sites += cTermSites[static_cast<unsigned char>(peptide.back())];
  }
  return modifiableCache = sites;
}

int CFeatureFinderBase::countModifiedSites() const {
  if (modifiedCache < 0) {
    modifiedCache = static_cast<int>(std::count_if(varModString.begin(), varModString.end(),
                                                   [](char c) { return c != '0'; }));
  }
  return modifiedCache;
}

int CFeatureFinderBase::countDistinctModifications() const {
  if (varmodsCountCache < 0) {
    std::set<char> codes(varModString.begin(), varModString.end());
    // Dropping the code for unmodified leaves the kinds in use: 0110200 gives 2 here, where
    // countModifiedSites gives 3.
    codes.erase('0');
    varmodsCountCache = static_cast<int>(codes.size());
  }
  return varmodsCountCache;
}

double CFeatureFinderBase::isoDeltaMass() const {
  const double a = std::fabs(dM);
  // Distances of |dM| from one and two isotope spacings at the match's charge; the smallest of the
  // three values is returned. At charge 2, a dM of 0.503 is 0.0015 away from 0.5015 and gives
  // 0.0015. Charge 0 makes both spacings infinite, so |dM| itself is returned.
  const double b = std::fabs(1.003 / charge - a);
  const double c = std::fabs(2.006 / charge - a);
  return a < b ? a : std::min(b, c);
}

std::string CFeatureFinderBase::formatPercolatorPeptide() const {
  return kx_parserutils::percolatorPeptide(peptide, varModString);
}

}  // namespace tessolin
