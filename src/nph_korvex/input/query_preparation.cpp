/*
 * Turns a parsed query into the form the search compares peptides with. prepareQuery comes first:
 * it sets the flags, has prepareIons decharge, sort, optionally merge and rank the peaks, and
 * derives the integer mass window from the tolerances. setLengthLimits then reads that window, and
 * computeLengthPriors depends on the pattern flag set there, so neither gives a useful result
 * before prepareQuery has run. The remaining functions estimate how likely sequence, composition
 * and tag constraints are by chance, or match patterns against peptides. Peak work records are a
 * caller's buffer reused between queries, while the search parameters are shared and receive a
 * flag from here.
 */
#include "nph_korvex/input/query_preparation.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/params/tolerance_units.h"
#include "nph_korvex/params/score_constants.h"

namespace korvex {
namespace {

// Composition priors are worked out up to this length; longer peptides
// reuse the last value.
constexpr int kCompositionLengths = 128;
constexpr double kWindowWidth = 100.0;
// Masses of the unmodified standard residues and termini (Da), monoisotopic
// and average.
constexpr double kGlycine[2] = {57.021464, 57.0519};
// Glycine is the lightest standard residue and tryptophan the heaviest, so together they bracket
// how many residues a given mass can hold.
constexpr double kTryptophan[2] = {186.079313, 186.2132};
constexpr double kWater[2] = {18.010565, 18.01528};
constexpr double kCarbon13Step = 1.003355;

// Falls back to the global parameters when the query has no context or its context has no search.
// The reference is mutable because prepareQuery raises a flag through it.
CSearchParameters& searchOf(const QUERY& query) {
  return query.context != nullptr && query.context->search != nullptr ? *query.context->search
                                                                      : getSearchParameters();
}

const EngineOptions& optionsOf(const QUERY& query) {
  return query.context != nullptr && query.context->options != nullptr ? *query.context->options
                                                                       : getOptions();
}

const SearchData& dataOf(const QUERY& query) {
  return query.context != nullptr && query.context->data != nullptr ? *query.context->data
                                                                    : getSearchData();
}

// Folds case and gives 0 for anything but a letter, so brackets and other punctuation add nothing
// when a caller sums over a residue set. The casts keep a negative char out of toupper, where it
// would be undefined.
double frequency(const QUERY& query, char letter) {
  const unsigned char upper =
      static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(letter)));
  if (upper < 'A' || upper > 'Z') return 0.0;
  const SearchData& data = dataOf(query);
  const std::array<double, 26>& table =
      data.residueFrequencies != nullptr ? *data.residueFrequencies : defaultResidueFrequencies();
  return table[static_cast<std::size_t>(upper - 'A')];
}

// An argument outside the precomputed table yields 1.0 instead of an out-of-range read.
double factorial(const QUERY& query, int n) {
  const SearchData& data = dataOf(query);
  if (n < 0 || n >= static_cast<int>(data.factorials.size())) return 1.0;
  return data.factorials[static_cast<std::size_t>(n)];
}

// Removes one proton per charge and adds one back; the proton is hydrogen less an electron, and
// its sign follows the charge. With hydrogen 1.007825, m/z 500 at charge 2 becomes (500 -
// 1.007276) * 2 + 1.007276 = 998.992724.
double singlyCharged(double mz, int charge, double hydrogen) {
  const double proton = charge < 0 ? -(hydrogen - 0.000549) : hydrogen - 0.000549;
  return (mz - proton) * std::abs(charge) + proton;
}

// Peaks of charge 2 up to min(|z|, d) become singly charged unless that
// would put them above the precursor.
void dechargePeaks(QUERY& query, int decharge, int massType) {
  const int z = query.charge;
  if (decharge == 0 || z == 0) return;
  const double hydrogen = massType == 0 ? 1.007825035 : 1.00794;
  // The limit must itself be a singly charged value to compare with the converted peaks; at charge
  // 1 or -1 the precursor m/z already is one.
  const double precursor =
      std::abs(z) <= 1 ? query.precursorMz : singlyCharged(query.precursorMz, z, hydrogen);
  const int highest = std::min(std::abs(z), decharge);
  for (PeakRecord& peak : query.peaks) {
    const int c = peak.charge;
    if (std::abs(c) < 2 || std::abs(c) > highest) continue;
    const double mz = singlyCharged(peak.mz, c, hydrogen);
    if (mz > precursor) continue;
    // The new m/z can lie far above the old one, which breaks the list's order; prepareIons
    // therefore sorts after this step. Setting the charge to 1 or -1 keeps a peak from being
    // converted twice.
    peak.mz = mz;
    peak.charge = static_cast<std::int16_t>(c < 0 ? -1 : 1);
  }
}

void sortPeaksByMz(QUERY& query) {
  // Peak lists mostly come in m/z order, and the second sort of a query
  // finds them so unless centroiding moved a peak: a stable sort leaves a
  // list already in order as it is, so it is not run. A NaN is never in
  // order here, so a list holding one is sorted as before.
  const std::vector<PeakRecord>& peaks = query.peaks;
  // Lists of zero or one peak skip the loop and count as ordered.
  bool inOrder = true;
  for (std::size_t i = 1; inOrder && i < peaks.size(); ++i) {
    inOrder = peaks[i].mz >= peaks[i - 1].mz;
  }
  if (inOrder) return;
  std::stable_sort(query.peaks.begin(), query.peaks.end(),
                   [](const PeakRecord& a, const PeakRecord& b) { return a.mz < b.mz; });
}

// Needs masses in ascending order. The first mass not below mz - width decides: if it lies above
// mz + width, so do the ones after it. With masses 100 and 200, mz 199.8 and width 0.5, the search
// finds 200, which is within 200.3, so the result is true.
bool nearExclusion(const std::vector<double>* masses, double mz, double width) {
  if (masses == nullptr || masses->empty()) return false;
  const auto found = std::lower_bound(masses->begin(), masses->end(), mz - width);
  return found != masses->end() && *found <= mz + width;
}

void markExclusions(const QUERY& query, std::vector<PeakWorkRecord>& work, std::size_t count) {
  // The flag now means eligible for selection. mergePeaks used the same field for finished
  // centres, so it has to be reset for each of the count records, even when no group excludes
  // peaks.
  for (std::size_t i = 0; i < count; ++i) work[i].flag = 1;
  const QueryModGroupSource& groups = modGroupsOf(query.context);
  if (!groups.excludesPeaks()) return;
  const CSearchParameters& search = searchOf(query);
  for (std::size_t i = 0; i < count; ++i) {
    const double mz = query.peaks[i].mz;
    // Only the upper side of the fragment tolerance is measured; nearExclusion applies that width
    // on both sides of the peak.
    const double width =
        getMassUpperLimit(mz, search.fragmentTolerance, search.fragmentToleranceUnit) - mz;
    // Group -1 is asked first with the query's own modGroupIndex, then each group with the list
    // chosen for it in perGroup, or list 0 when the query has no entry for that group. One hit is
    // enough.
    bool excluded = nearExclusion(groups.exclusionMasses(-1, query.modGroupIndex), mz, width);
    for (int g = 0; !excluded && g < groups.groupCount(); ++g) {
      const int list = static_cast<std::size_t>(g) < query.perGroup.size()
                           ? query.perGroup[static_cast<std::size_t>(g)]
                           : 0;
      excluded = nearExclusion(groups.exclusionMasses(g, list), mz, width);
    }
    if (excluded) work[i].flag = 0;
  }
}

// Ten rounds; in each, every 100-Da window below Mr gives its most intense
// eligible peak not yet selected the round's level.
void assignLevels(QUERY& query, std::vector<PeakWorkRecord>& work, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // A level equal to kPeakLevels means not selected; the later rounds and listSelectedPeaks both
    // test for it.
    query.peaks[i].level = kPeakLevels;
    query.peaks[i].selectionOrder = -1;
  }
  query.levelCounts = {};
  query.levelIntensity = {};
  if (count == 0) return;
  const double first = std::max(0.0, query.peaks.front().mz);
  const double mr = query.mr;
  // Windows are counted from the first peak, not from zero. With a first peak at 150 and Mr 1000,
  // ceil(8.5) gives 9 windows, and a peak at 420 falls into window 2. When Mr is not above the
  // first peak there are no windows and nothing is selected.
  const std::size_t windows =
      mr > first ? static_cast<std::size_t>(std::ceil((mr - first) / kWindowWidth)) : 0;
  std::vector<long> best(windows);
  int order = 0;
  for (int level = 0; level < kPeakLevels; ++level) {
    // Counts and intensities are cumulative: each level starts from the totals of the level
    // before, so an entry covers its own level and those above it in rank.
    if (level > 0) {
      query.levelCounts[static_cast<std::size_t>(level)] =
          query.levelCounts[static_cast<std::size_t>(level - 1)];
      query.levelIntensity[static_cast<std::size_t>(level)] =
          query.levelIntensity[static_cast<std::size_t>(level - 1)];
    }
    std::fill(best.begin(), best.end(), -1);
    for (std::size_t i = 0; i < count; ++i) {
      const PeakRecord& peak = query.peaks[i];
      // Skips excluded peaks, peaks taken in an earlier round, and those not below Mr. Writing the
      // last test as a negation also drops a NaN m/z.
      if (work[i].flag == 0 || peak.level < kPeakLevels || !(peak.mz < mr)) continue;
      // The floor at zero keeps a negative offset from being cast to an unsigned window index.
      const double offset = std::max(0.0, peak.mz - first);
      const std::size_t w = static_cast<std::size_t>(offset / kWindowWidth);
      if (w >= windows) continue;
      // The comparison is strict, so of equally intense peaks in a window the one earlier in the
      // list wins.
      if (best[w] < 0 ||
          peak.intensity > query.peaks[static_cast<std::size_t>(best[w])].intensity) {
        best[w] = static_cast<long>(i);
      }
    }
    PeakLevelCounts& counts = query.levelCounts[static_cast<std::size_t>(level)];
    for (const long chosen : best) {
      if (chosen < 0) continue;
      PeakRecord& peak = query.peaks[static_cast<std::size_t>(chosen)];
      peak.level = level;
      // The order number runs on across rounds, and within a round follows the windows from low to
      // high m/z, not the intensities.
      peak.selectionOrder = static_cast<std::int16_t>(order++);
      const std::uint32_t sides = static_cast<std::uint32_t>(peak.seriesBits) & kSeriesBoth;
      if (sides == kSeriesB) {
        ++counts.bOnly;
      } else if (sides == kSeriesY) {
        ++counts.yOnly;
      } else {
        ++counts.bothOrNeither;
      }
      ++counts.all;
      query.levelIntensity[static_cast<std::size_t>(level)] += peak.intensity;
    }
  }
}

// Builds the compact list in the order of query.peaks, each with integer tolerance bounds, plus an
// index from mass bin to list position. It needs the levels from assignLevels and a binIndex
// already sized and filled with -1.
void listSelectedPeaks(QUERY& query) {
  const CSearchParameters& search = searchOf(query);
  const double t = search.fragmentTolerance;
  const int unit = search.fragmentToleranceUnit;
  query.selectedPeaks.clear();
  for (const PeakRecord& peak : query.peaks) {
    if (peak.level >= kPeakLevels) continue;
    SelectedPeak selected;
    // Clamped at zero because the bound, shifted right by 17, serves as an index into binIndex.
    selected.lowerBound = massToInt(std::max(0.0, getMassLowerLimit(peak.mz, t, unit)));
    selected.upperBound = massToInt(getMassUpperLimit(peak.mz, t, unit));
    selected.intensity = peak.intensity;
    selected.seriesBits = peak.seriesBits;
    selected.level = static_cast<std::int16_t>(peak.level);
    selected.selectionOrder = peak.selectionOrder;
    const auto position = static_cast<std::int16_t>(query.selectedPeaks.size());
    // A bin spans 131072 integer mass units. Bounds 262000 and 262300 shift to bins 1 and 2, so
    // that peak is entered in both. The cap at binCount stays inside binIndex, which has binCount
    // + 1 entries.
    const std::int32_t lastBin = std::min(selected.upperBound >> 17, query.binCount);
    for (std::int32_t bin = selected.lowerBound >> 17; bin <= lastBin; ++bin) {
      std::int16_t& entry = query.binIndex[static_cast<std::size_t>(bin)];
      // The first peak to reach a bin keeps it, so the entry is the lowest list position whose
      // window touches that bin, and -1 means none does.
      if (entry == -1) entry = position;
    }
    query.selectedPeaks.push_back(selected);
  }
  query.selectedPeakCount = static_cast<std::int32_t>(query.selectedPeaks.size());
  SelectedPeak end;
  // One extra record with the unselected level closes the list. selectedPeakCount is taken before
  // it is added, so the vector is one longer than the count.
  end.level = kPeakLevels;
  query.selectedPeaks.push_back(end);
}

void fillFragmentEntryLists(QUERY& query) {
  const QueryModGroupSource& groups = modGroupsOf(query.context);
  if (!groups.needsFragmentEntryLists()) return;
  const std::int32_t precursor = massToInt(query.precursorMz);
  // Becomes the last list position whose lower bound does not exceed the precursor m/z, or -1 when
  // there is none; it is handed to the groups as the limit.
  int last = -1;
  for (int i = 0; i < query.selectedPeakCount; ++i) {
    if (query.selectedPeaks[static_cast<std::size_t>(i)].lowerBound <= precursor) last = i;
  }
  const CSearchParameters& search = searchOf(query);
  // The fourth list is prepared only for an error tolerant search. Each list gets one empty entry
  // per group before the groups fill them.
  const std::size_t lists = search.errorTolerant ? 4 : 3;
  for (std::size_t l = 0; l < lists; ++l) {
    query.fragmentEntryLists[l].assign(static_cast<std::size_t>(groups.groupCount()), {});
  }
  for (int g = 0; g < groups.groupCount(); ++g) {
    groups.fillFragmentEntryLists(query, g, query.precursorMz, search.massType, last);
  }
}

// The pattern's positions: a letter, or a bracket expression as one unit.
std::vector<std::string> patternPositions(const std::string& pattern) {
  // For example, "AC[DE]X" gives the four positions A, C, [DE] and X. An unclosed bracket runs to
  // the end of the text, and other characters outside brackets are dropped.
  std::vector<std::string> positions;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '[') {
      const std::size_t close = pattern.find(']', i);
      const std::size_t end = close == std::string::npos ? pattern.size() : close + 1;
      positions.push_back(pattern.substr(i, end - i));
      i = end - 1;
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      positions.emplace_back(1, c);
    }
  }
  return positions;
}

bool isX(const std::string& position) { return position == "X" || position == "x"; }

// The chance of at least one hit in independent placements is 1 - (1 - g)^n: g 0.05 with 3
// placements gives 0.142625. For tiny g the subtraction from 1 would lose precision, so the linear
// form n * g is used.
double atLeastOnce(double g, int placements) {
  if (g < 0.00001) return placements * g;
  return 1.0 - std::pow(1.0 - g, placements);
}

// Multiplies the chance that the pattern occurs into the prior of each length from 1 to last - 1.
// A text may start with a one-letter prefix and a dash, which selects how the placements are
// counted.
void applySeqPrior(QUERY& query, const std::string& text, int last) {
  const bool hasPrefix = text.size() > 1 && text[1] == '-';
  const char prefix =
      hasPrefix ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))) : 0;
  const std::vector<std::string> positions = patternPositions(hasPrefix ? text.substr(2) : text);
  double g = 1.0;
  for (const std::string& position : positions) {
    if (position.front() != '[') {
      const double f = frequency(query, position.front());
      // A plain letter with frequency zero leaves g as it is, while a bracket is multiplied in
      // whatever its sum.
      if (f != 0.0) g *= f;
      continue;
    }
    double sum = 0.0;
    for (const char letter : position) {
      if (std::isalpha(static_cast<unsigned char>(letter))) sum += frequency(query, letter);
    }
    g *= sum;
  }
  const int s = static_cast<int>(positions.size());
  // Tests whether the pattern reads the same in both directions, with X equal to anything: "ACXA"
  // pairs A with A and C with X, so it is symmetric.
  bool symmetric = true;
  for (int i = 0; i < s / 2; ++i) {
    const std::string& a = positions[static_cast<std::size_t>(i)];
    const std::string& b = positions[static_cast<std::size_t>(s - 1 - i)];
    if (a != b && !isX(a) && !isX(b)) symmetric = false;
  }
  for (int length = 1; length < last; ++length) {
    // A pattern of 3 positions fits a peptide of 5 residues in 5 + 1 - 3 = 3 places; one longer
    // than the peptide has none.
    const int placements = std::max(0, length + 1 - s);
    double& factor = query.lengthPriors[static_cast<std::size_t>(length)];
    // A symmetric pattern under '*' counts its placements once, as both directions are the same
    // pattern; an asymmetric one gets twice as many. Prefixes other than B, Y and '*' multiply g
    // in once, regardless of length.
    if (!hasPrefix || prefix == 'B' || prefix == 'Y' || (prefix == '*' && symmetric)) {
      factor *= atLeastOnce(g, placements);
    } else if (symmetric) {
      factor *= g;
    } else if (prefix == '*') {
      factor *= g < 0.00001 ? 2.0 * g * placements : 1.0 - std::pow(1.0 - g, 2 * placements);
    } else {
      factor *= g;
    }
  }
}

// The composition prior of length: fixed rows as given, each starred row
// at least once, summed over the starred counts until a term is negligible.
double compositionPrior(const QUERY& query, const std::vector<std::string>& fixedSets,
                        const std::vector<int>& fixedCounts,
                        const std::vector<std::string>& starred, int fixedTotal, int length) {
  if (starred.empty()) return compositionProbability(query, fixedSets, fixedCounts, length);
  // Residues left for the starred rows. Each needs at least one, so too little room, or fixed rows
  // longer than the peptide, gives 0.
  const int room = length - fixedTotal;
  const int n = static_cast<int>(starred.size());
  if (room < n) return 0.0;
  std::vector<std::string> sets = fixedSets;
  sets.insert(sets.end(), starred.begin(), starred.end());
  std::vector<int> counts = fixedCounts;
  counts.resize(sets.size(), 1);
  const std::size_t firstStarred = fixedSets.size();
  double sum = 0.0;
  for (;;) {
    const double term = compositionProbability(query, sets, counts, length);
    if (term < 0.01) break;
    sum += term;
    // Odometer: the last starred count turns fastest; a count vector whose
    // sum passes the room is skipped by carrying.
    std::size_t digit = sets.size();
    // With two starred rows and room 3, the counts run (1,1), (1,2), (2,1); then both digits
    // overflow, are reset to 1, and the loop ends because nothing advanced.
    bool advanced = false;
    while (digit > firstStarred) {
      --digit;
      ++counts[digit];
      const int used =
          std::accumulate(counts.begin() + static_cast<long>(firstStarred), counts.end(), 0);
      if (used <= room) {
        advanced = true;
        break;
      }
      counts[digit] = 1;
    }
    if (!advanced) break;
  }
  return sum;
}

void applyCompositionPrior(QUERY& query, int last) {
  // A query too heavy for the computed lengths is reported with the mass limit, and its priors
  // stay as the sequence patterns left them.
  if (query.mr / kAverageResidue > kCompositionLengths) {
    reportSearchMessage(361, __LINE__, __FILE__,
                        static_cast<int>(kCompositionLengths * kAverageResidue));
    return;
  }
  if (!query.composition) return;
  std::vector<std::string> fixedSets;
  std::vector<int> fixedCounts;
  std::vector<std::string> starred;
  int fixedTotal = 0;
  for (const CompRow& row : query.composition->rows) {
    if (row.residues.empty()) continue;
    if (row.count == kCompAnyCount) {
      starred.push_back(row.residues);
    } else {
      fixedSets.push_back(row.residues);
      fixedCounts.push_back(row.count);
      fixedTotal += row.count;
    }
  }
  const int computed = std::min(last, kCompositionLengths);
  double d = 0.0;
  for (int k = 1; k <= computed; ++k) {
    d = compositionPrior(query, fixedSets, fixedCounts, starred, fixedTotal, k);
    if (d > 0.0) query.lengthPriors[static_cast<std::size_t>(k)] *= d;
  }
  // The loop inside runs only when last exceeds kCompositionLengths; d then holds the value of
  // exactly that length.
  if (d > 0.0) {
    for (int k = kCompositionLengths + 1; k <= last; ++k) {
      query.lengthPriors[static_cast<std::size_t>(k)] *= d;
    }
  }
}

// The probability of one tag pattern position.
double positionProbability(const QUERY& query, const std::string& position) {
  if (position.empty()) return 1.0;
  // Alternatives are summed, and the letters within one are multiplied: "(AC|D)" gives f(A) * f(C)
  // + f(D). The closing bracket adds the last alternative. Any other position is a letter or a
  // set, whose frequencies are summed below.
  if (position.front() == '(') {
    double sum = 0.0;
    double product = 1.0;
    for (std::size_t i = 1; i < position.size(); ++i) {
      const char c = position[i];
      if (c == '|' || c == ')') {
        sum += product;
        product = 1.0;
      } else {
        product *= frequency(query, c);
      }
    }
    return sum;
  }
  double sum = 0.0;
  for (const char c : position) {
    if (std::isalpha(static_cast<unsigned char>(c))) sum += frequency(query, c);
  }
  return sum;
}

// Returns true only when the matcher itself failed, after reporting it. A plain mismatch returns
// false with matched false, so callers must look at both results.
bool reportsFailure(const CSequencePattern& matcher, const char* peptide, bool& matched) {
  int start = -1;
  int end = -1;
  std::string error;
  const auto result = matcher.regex.findMatch(peptide, start, end, error);
  matched = result == platform::ExtendedRegex::MatchResult::kMatch;
  if (result != platform::ExtendedRegex::MatchResult::kFailed) return false;
  if (!matcher.compiled()) error = "pattern " + matcher.text() + " not compiled";
  reportSearchMessage(6, __LINE__, __FILE__, error);
  return true;
}

}  // namespace

std::int32_t PlainResidueSource::isotopeStep(int) const { return massToInt(kCarbon13Step); }

// Any mass type but 1 is taken as monoisotopic. Water, the mass of both termini together, serves
// as the lower and the upper terminal bound.
ResidueMassBounds PlainResidueSource::residueBounds(int massType) const {
  const int type = massType == 1 ? 1 : 0;
  return {massToInt(kGlycine[type]), massToInt(kTryptophan[type]), massToInt(kWater[type]),
          massToInt(kWater[type])};
}

// Callers need no null check: without groups they get one shared, constant source of plain
// residues.
const QueryModGroupSource& modGroupsOf(const QueryContext* context) {
  static const PlainResidueSource plain;
  return context != nullptr && context->modGroups != nullptr ? *context->modGroups : plain;
}

void prepareQuery(QUERY& query, std::vector<PeakWorkRecord>& work) {
  // Must come first, since the flags decide which of the steps below run.
  query.setSearchFlags();
  CSearchParameters& search = searchOf(query);
  if ((query.flags & kQueryHasPeaks) != 0) {
    prepareIons(query, work);
    sortPeaksByMz(query);
  }
  if ((query.flags & (kQueryHasTags | kQueryHasEtags)) != 0) {
    const double t = search.fragmentTolerance;
    const int unit = search.fragmentToleranceUnit;
    for (CSeqTag& tag : query.tags) {
      const double startLow = getMassLowerLimit(tag.lowMass, t, unit);
      const double startHigh = getMassUpperLimit(tag.lowMass, t, unit);
      tag.lowWindow = {static_cast<std::uint32_t>(massToInt(startLow)),
                       static_cast<std::uint32_t>(massToInt(startHigh))};
      tag.highWindow = {static_cast<std::uint32_t>(massToInt(getMassLowerLimit(tag.highMass, t, unit))),
                        static_cast<std::uint32_t>(massToInt(getMassUpperLimit(tag.highMass, t, unit)))};
      // The width of the low mass window drives the estimate. The 0.0025 under the root is 0.05
      // squared, so for a window narrow against kAverageResidue the result is close to e * 0.25 *
      // 0.05; a width of 0.1 gives about 0.00125.
      const double e = startHigh - startLow;
      tag.massProbability =
          e * 0.25 * std::sqrt((e / kAverageResidue) * (e / kAverageResidue) + 0.0025);
    }
    setSearchFlag(search.ionScoringNeeded, true);
  }
  // Without a mass, the window, tolerance and residue fields below are left untouched.
  if ((query.flags & kQueryHasMass) == 0) return;
  query.mass = massToInt(query.mr);
  constexpr std::int32_t kPatternKinds =
      kQuerySeqKindA | kQuerySeqKindB | kQuerySeqKindC | kQuerySeqKindD;
  if ((query.flags & kPatternKinds) != 0) {
    // computeLengthPriors tests this summary flag, not the four kinds.
    query.flags |= kQueryHasPatterns;
    setSearchFlag(search.ionScoringNeeded, true);
  }
  const double upper =
      getMassUpperLimit(query.mr, search.peptideTolerance, search.peptideToleranceUnit);
  const double lower =
      getMassLowerLimit(query.mr, search.peptideTolerance, search.peptideToleranceUnit);
  // The 0.25 under the root keeps the width from falling below 0.5 Da before the division: a
  // window of 1.2 gives sqrt(1.44 + 0.25) = 1.3, and a window of 0 gives 0.5.
  query.toleranceWidth = std::sqrt((upper - lower) * (upper - lower) + 0.25) / kAverageResidue;
  query.residueEstimate =
      std::max(1, static_cast<int>(std::floor(query.mr / kAverageResidue + 0.5)));
  if (query.hasPeptideTolerance != 0) {
    const double ownLower =
        getMassLowerLimit(query.mr, query.peptideTolerance, query.peptideToleranceUnit);
    const double ownUpper =
        getMassUpperLimit(query.mr, query.peptideTolerance, query.peptideToleranceUnit);
    // Kept before it is overwritten, because the ratio relates the query's own window to the
    // search-wide one. The floor under the root also keeps this divisor above zero.
    const double searchWidth = query.toleranceWidth;
    query.toleranceWidth = ownUpper - ownLower;
    query.toleranceRatio = query.toleranceWidth / searchWidth;
    query.lowerMass = massToInt(ownLower);
    query.upperMass = massToInt(ownUpper);
  } else {
    query.lowerMass = massToInt(lower);
    query.upperMass = massToInt(upper);
    query.toleranceRatio = 1.0;
  }
}

// The order matters: decharging moves peaks, merging needs neighbours side by side, and exclusion
// flags and levels refer to positions in the final list. The selected list is built last, from the
// levels and the emptied bin index.
void prepareIons(QUERY& query, std::vector<PeakWorkRecord>& work) {
  const CSearchParameters& search = searchOf(query);
  const EngineOptions& options = optionsOf(query);
  dechargePeaks(query, options.dechargeFragmentPeaks, search.massType);
  sortPeaksByMz(query);
  if (search.centroidPeaks && static_cast<int>(query.peaks.size()) > options.centroidWidthCount) {
    mergePeaks(query, work);
  }
  query.peakCount = static_cast<std::int32_t>(query.peaks.size());
  // The buffer only grows and may hold records of an earlier, longer query, so the count is passed
  // along instead of its size.
  if (work.size() < query.peaks.size()) work.resize(query.peaks.size());
  const std::size_t count = query.peaks.size();
  markExclusions(query, work, count);

  const double highest = query.peaks.empty() ? 0.0 : query.peaks.back().mz;
  // This is the highest bin number, not the number of bins, hence the + 1 when the index is
  // allocated. Without peaks the highest m/z counts as 0.
  query.binCount = massToInt(getMassUpperLimit(highest, search.fragmentTolerance,
                                               search.fragmentToleranceUnit)) >>
                   17;
  query.binIndex.assign(static_cast<std::size_t>(query.binCount) + 1, -1);
  assignLevels(query, work, count);
  listSelectedPeaks(query);
  fillFragmentEntryLists(query);
}

// Replaces each cluster of peaks by its intensity-weighted centre, starting from the most intense.
// Peaks must arrive in m/z order, since a cluster is gathered by walking outward from its centre.
// In the work records an m/z of 0 marks a peak that was absorbed.
void mergePeaks(QUERY& query, std::vector<PeakWorkRecord>& work) {
  const std::size_t count = query.peaks.size();
  if (work.size() < count) work.resize(count);
  const double width = optionsOf(query).centroidWidth;
  for (std::size_t i = 0; i < count; ++i) {
    work[i].flag = 0;
    work[i].mz = query.peaks[i].mz;
    work[i].intensity = query.peaks[i].intensity;
    work[i].peak = query.peaks[i];
  }
  // Intensities of records not yet merged never change, so one ordering by
  // intensity (m/z order on ties) gives the centres in turn.
  std::vector<std::size_t> byIntensity(count);
  std::iota(byIntensity.begin(), byIntensity.end(), std::size_t{0});
  std::stable_sort(byIntensity.begin(), byIntensity.end(), [&](std::size_t a, std::size_t b) {
    return work[a].intensity > work[b].intensity;
  });
  for (const std::size_t c : byIntensity) {
    PeakWorkRecord& centre = work[c];
    if (centre.flag != 0 || centre.mz == 0.0 || !(centre.intensity > 0.0)) continue;
    double sum = centre.intensity;
    double weighted = centre.mz * centre.intensity;
    // Distance is measured from the centre's original m/z, which changes only after both walks.
    // Peaks of 500.0 with intensity 100 and 500.1 with intensity 50 merge into 500.0333 with
    // intensity 150.
    const auto absorb = [&](PeakWorkRecord& neighbour) {
      if (neighbour.mz == 0.0 || std::fabs(neighbour.mz - centre.mz) > width) return false;
      sum += neighbour.intensity;
      weighted += neighbour.mz * neighbour.intensity;
      neighbour.mz = 0.0;
      return true;
    };
    // Each walk stops at the first neighbour that is too far away or already absorbed, so a
    // cluster is an unbroken run.
    for (std::size_t i = c; i > 0 && absorb(work[i - 1]); --i) {
    }
    for (std::size_t i = c + 1; i < count && absorb(work[i]); ++i) {
    }
    if (sum != 0.0) centre.mz = weighted / sum;
    centre.intensity = sum;
    centre.flag = 1;
  }
  query.peaks.clear();
  for (std::size_t i = 0; i < count; ++i) {
    if (work[i].mz == 0.0) continue;
    // Charge, series bits and the other fields come from the centre's own record; only m/z and
    // intensity are replaced by merged values.
    PeakRecord peak = work[i].peak;
    peak.mz = work[i].mz;
    peak.intensity = work[i].intensity;
    query.peaks.push_back(peak);
  }
}

void setLengthLimits(QUERY& query) {
  const CSearchParameters& search = searchOf(query);
  const QueryModGroupSource& groups = modGroupsOf(query.context);
  const ResidueMassBounds bounds = groups.residueBounds(search.massType);
  // Signed 64-bit: a light query or a negative isotope count must not wrap
  // into a huge bound.
  const std::int64_t allowance =
      std::int64_t{std::max(0, search.isotopeErrors)} * groups.isotopeStep(search.massType);
  // Isotope errors widen the window downward only, as the measured mass may include extra
  // neutrons; the result is floored at zero.
  const std::int64_t lowest = std::max<std::int64_t>(0, std::int64_t{query.lowerMass} - allowance);
  std::int64_t minLength = 0;
  // Fewest residues assumes the heaviest ones, with one taken off as a margin. For 2000 Da and the
  // plain masses, (2000 - 18.01) / 186.08 gives 10, so 9.
  if (lowest > bounds.maxTerminal && bounds.maxResidue > 0) {
    const std::int64_t m = (lowest - bounds.maxTerminal) / bounds.maxResidue;
    minLength = m > 0 ? m - 1 : m;
  }
  std::int64_t maxLength = kLongestPeptide;
  if (bounds.minResidue > 0) {
    const std::int64_t room =
        std::max<std::int64_t>(0, std::int64_t{query.upperMass} - bounds.minTerminal);
    // Most residues assumes the lightest ones, plus one as a margin: (2000 - 18.01) / 57.02 gives
    // 34, so 35, capped at kLongestPeptide.
    maxLength = std::min<std::int64_t>(room / bounds.minResidue + 1, kLongestPeptide);
  }
  if ((query.flags & (kQueryHasTags | kQueryHasEtags)) != 0 && !query.tags.empty()) {
    int shortest = query.tags.front().minResidues;
    for (const CSeqTag& tag : query.tags) shortest = std::min(shortest, tag.minResidues);
    // An ordinary tag can only raise the minimum. An etag overrides the mass-based limits on both
    // sides, also when the query has both kinds.
    if ((query.flags & kQueryHasTags) != 0) minLength = std::max<std::int64_t>(minLength, shortest);
    if ((query.flags & kQueryHasEtags) != 0) {
      maxLength = kLongestPeptide;
      minLength = shortest;
    }
  }
  query.minLength = static_cast<std::int32_t>(minLength <= 0 ? 1 : minLength);
  query.maxLength = static_cast<std::int32_t>(maxLength);
}

void computeLengthPriors(QUERY& query, int last) {
  if ((query.flags & (kQueryHasPatterns | kQueryHasComp)) == 0) return;
  last = std::max(0, last);
  // Indexed by peptide length, starting from the neutral factor 1.0; entry 0 is not used by the
  // steps below. Sequence and composition priors are multiplied together as if independent.
  query.lengthPriors.assign(static_cast<std::size_t>(last) + 1, 1.0);
  for (int i = 0; i < query.seqCount && static_cast<std::size_t>(i) < query.seqTexts.size(); ++i) {
    applySeqPrior(query, query.seqTexts[static_cast<std::size_t>(i)], last);
  }
  if ((query.flags & kQueryHasComp) != 0) applyCompositionPrior(query, last);
}

// The tag's sequence probability is the product over its pattern elements. The reverse list is the
// forward one read backwards, so no second pattern has to be evaluated.
void computeTagProbabilities(QUERY& query) {
  if ((query.flags & (kQueryHasTags | kQueryHasEtags)) == 0) return;
  for (CSeqTag& tag : query.tags) {
    tag.forwardElementProbability.clear();
    tag.sequenceProbability = 1.0;
    for (const std::string& element : tagPatternElements(tag.forwardPattern)) {
      const double p = positionProbability(query, element);
      tag.forwardElementProbability.push_back(p);
      tag.sequenceProbability *= p;
    }
    tag.reverseElementProbability.assign(tag.forwardElementProbability.rbegin(),
                                         tag.forwardElementProbability.rend());
  }
}

double compositionProbability(const QUERY& query, const std::vector<std::string>& residues,
                              const std::vector<int>& counts, int length) {
  int total = 0;
  double frequencies = 0.0;
  double product = 1.0;
  double countFactorials = 1.0;
  for (std::size_t i = 0; i < residues.size() && i < counts.size(); ++i) {
    double f = 0.0;
    for (const char letter : residues[i]) f += frequency(query, letter);
    total += counts[i];
    frequencies += f;
    product *= std::pow(f, counts[i]);
    countFactorials *= factorial(query, counts[i]);
  }
  // More fixed residues than the peptide holds cannot happen.
  if (total > length) return 0.0;
  // The multinomial probability of exactly these counts, with the remaining residues outside the
  // sets. One set of frequency 0.1 with count 2 at length 3 gives 0.9 * 3! / (1! * 2!) * 0.01 =
  // 0.027.
  return std::pow(1.0 - frequencies, length - total) * factorial(query, length) /
         (factorial(query, length - total) * countFactorials) * product;
}

// Each pattern must match. A matcher failure is reported and counts as no match, and a count of 0
// accepts the peptide.
bool matchSeqPatterns(const char* peptide, const CSequencePattern* matchers, int count) {
  for (int i = 0; i < count; ++i) {
    bool matched = false;
    if (reportsFailure(matchers[i], peptide, matched) || !matched) return false;
  }
  return true;
}

// Each pattern may match in either direction; its reversed partner is stored kMaxSeqPatterns
// places further on. A failed forward matcher is reported and the reversed one still tried. A
// query without patterns accepts any peptide.
bool matchSeqPatternPairs(const QUERY& query, const char* peptide) {
  if (!query.seqPatterns) return true;
  const SeqPatterns& patterns = *query.seqPatterns;
  for (int i = 0; i < patterns.anywhereCount; ++i) {
    bool forward = false;
    bool reversed = false;
    reportsFailure(patterns.anywhere[static_cast<std::size_t>(i)], peptide, forward);
    if (forward) continue;
    reportsFailure(patterns.anywhere[static_cast<std::size_t>(i + kMaxSeqPatterns)], peptide,
                   reversed);
    if (!reversed) return false;
  }
  return true;
}

// Searches from offset but returns positions in the whole text: a match at 2 to 5 after offset 4
// is returned as 6 to 9. An offset equal to the text's length is allowed and searches an empty
// rest. Mismatch and matcher failure both return false with start and end at -1.
bool CRegex::findMatch(const platform::ExtendedRegex& matcher, const std::string& text, int offset,
                       int& start, int& end) {
  start = -1;
  end = -1;
  if (offset < 0 || static_cast<std::size_t>(offset) > text.size()) return false;
  std::string error;
  int s = -1;
  int e = -1;
  if (matcher.findMatch(text.c_str() + offset, s, e, error) !=
      platform::ExtendedRegex::MatchResult::kMatch) {
    return false;
  }
  start = s + offset;
  end = e + offset;
  return true;
}

}  // namespace korvex
