// Test doubles for what the ion score reads of query preparation, the
// ion-series and ion-score tables and the modification group's masses: a
// synthetic search (monoisotopic masses, tables for a fragment tolerance)
// and queries made from a list of peaks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "nph_korvex/scoring/fragment_series.h"
#include "nph_korvex/input/ion_score_inputs.h"
#include "nph_korvex/scoring/primary_series.h"
#include "nph_korvex/scoring/thread_local_temps.h"

namespace korvex::test {

// Masses are fixed point with 65536 units to the Da, rounded to the nearest unit with halves going
// up: 1.007825035 Da is 66048.82 units and becomes 66049. The signed 32-bit result limits the
// input to below 32768 Da.
inline std::int32_t toUnits(double da) {
  return static_cast<std::int32_t>(std::floor(da * 65536.0 + 0.5));
}
// Takes the unsigned form, so ladder sums up to just under 65536 Da convert without turning
// negative.
inline double toDa(std::uint32_t units) { return units / 65536.0; }

// Each mass is rounded on its own, so a sum of parts can differ by a unit from the rounded whole:
// water is 1180340 units, but two hydrogens and an oxygen give 2 * 66049 + 1048243 = 1180341.
// Expected masses must therefore be built from the same fields as the code under test uses.
inline FragmentMasses monoisotopicMasses() {
  FragmentMasses m;
  m.hydrogen = toUnits(1.007825035);
  m.carbon = toUnits(12.0);
  m.nitrogen = toUnits(14.003074);
  m.oxygen = toUnits(15.99491463);
  m.carbonMonoxide = toUnits(27.99491463);
  m.ammonia = toUnits(17.02654910);
  m.water = toUnits(18.0105647);
  m.electron = toUnits(0.000549);
  const std::pair<char, double> residues[] = {
      {'G', 57.02146},  {'A', 71.03711},  {'S', 87.03203},  {'P', 97.05276},  {'V', 99.06841},
      {'T', 101.04768}, {'C', 103.00919}, {'L', 113.08406}, {'I', 113.08406}, {'N', 114.04293},
      {'D', 115.02694}, {'Q', 128.05858}, {'K', 128.09496}, {'E', 129.04259}, {'M', 131.04049},
      {'H', 137.05891}, {'F', 147.06841}, {'R', 156.10111}, {'Y', 163.06333}, {'W', 186.07931}};
  for (const auto& [letter, mass] : residues) {
    // The cast keeps the subscript from going negative where char is signed. Letters outside the
    // list keep whatever FragmentMasses starts with.
    m.residueMasses[static_cast<unsigned char>(letter)] = toUnits(mass);
  }
  return m;
}

// One instrument: its rules and the series columns they give (enabled main
// series first, in the ion-series table's order).
inline IonSeriesColumns columnsFor(const InstrumentRuleFlags& rules) {
  // Every series id gets one column: front takes the enabled series, back the rest, and
  // primaryCount is the length of front. With rules 2, 5, 8 and 13 on, front is 0, 3, 6, 2, 5, 8,
  // so id 2 lands in column 3 and primaryCount is 6.
  IonSeriesColumns s;
  const bool doubly = rules.on(2) || rules.on(3);
  const int mains[] = {0, 3, 9, 11, 6, 13, 27, 48};
  // The three arrays run in parallel: entry i of doubles is the doubly charged partner of
  // mains[i], and mainRules[i] is the rule that enables both. Reordering one means reordering all
  // three.
  const int doubles[] = {2, 5, 10, 12, 8, 14, 28, 49};
  const int mainRules[] = {5, 8, 11, 12, 13, 16, 21, 25};
  std::vector<int> front;
  std::vector<int> back;
  for (int i = 0; i < 8; ++i) (rules.on(mainRules[i]) ? front : back).push_back(mains[i]);
  // A doubly charged series is enabled only if its main series' rule is on as well as rule 2 or 3.
  // Without either of those two, all eight go to the back.
  for (int i = 0; i < 8; ++i) {
    (doubly && rules.on(mainRules[i]) ? front : back).push_back(doubles[i]);
  }
  s.primaryCount = static_cast<std::int32_t>(front.size());
  // Ids in neither list are appended in ascending order, after the disabled mains and doubles, so
  // the positions given out below have no gap or repeat.
  for (int id = 0; id < kSeriesColumns; ++id) {
    if (std::find(mains, mains + 8, id) == mains + 8 &&
        std::find(doubles, doubles + 8, id) == doubles + 8) {
      back.push_back(id);
    }
  }
  int position = 0;
  for (int id : front) s.positionOfCode[static_cast<std::size_t>(id)] = position++;
  for (int id : back) s.positionOfCode[static_cast<std::size_t>(id)] = position++;
  // Callers name series by id, and the masks are gathered only after each id has been given its
  // position.
  const auto mask = [&](std::initializer_list<int> ids) {
    std::uint64_t out = 0;
    for (int id : ids) out |= s.bit(id);
    return out;
  };
  s.aLossMask = mask({1, 15, 16, 21, 34, 35});
  s.bLossMask = mask({4, 17, 18, 22, 36, 37});
  s.yLossMask = mask({7, 19, 20, 23, 38, 39});
  s.cAltMask = mask({40, 41});
  s.xAltMask = mask({42, 43});
  s.zAltMask = mask({44, 45});
  s.z1AltMask = mask({46, 47});
  s.z2AltMask = mask({50, 51});
  s.specialMask = mask({24, 25, 26, 29, 30, 31, 32, 33});
  // Either of two rules is enough for each of these two flags, while the y flags below each hang
  // on a single rule.
  s.hasAmmoniaLossSeries = rules.on(6) || rules.on(9);
  s.hasWaterLossSeries = rules.on(7) || rules.on(10);
  s.hasYAmmoniaLoss = rules.on(14);
  s.hasYWaterLoss = rules.on(15);
  return s;
}

inline InstrumentRuleFlags rulesOn(std::initializer_list<int> on) {
  InstrumentRuleFlags r;
  for (int rule : on) r.ruleFlags[static_cast<std::size_t>(rule)] = 1;
  return r;
}

// The search's tables for a fragment tolerance of +-toleranceDa.
struct SyntheticTables {
  // These vectors own the numbers and view only points into them, so the object must outlive its
  // users, and the view of a copy would still point at the source's vectors.
  std::vector<double> binomial;
  std::vector<double> ion;
  std::vector<std::int32_t> threshold;
  IonScoreTables view;

  SyntheticTables(std::int32_t maxIons, double toleranceDa) {
    // The window width is floored at 0.00001 so that neither probability is zero, whose logarithm
    // would be infinite. For 0.5 Da, w is 1, e is 1/111 = 0.00901 and p is 1 * sqrt(0.0000812 +
    // 0.0025), about 0.0508. The caps at 0.99999 likewise keep log10(1 - p) and log10(1 - m)
    // finite.
    const double w = std::max(2 * toleranceDa, 0.00001);
    const double e = w / 111.0;
    const double p = std::min(std::ceil(w * 0.25) * std::sqrt(e * e + 0.0025), 0.99999);
    const double m = std::min(e, 0.99999);
    const auto rows = static_cast<std::size_t>(maxIons) + 1;
    binomial.assign(rows * rows, 0.0);
    ion.assign(rows * rows, 0.0);
    // No k in a row reaches maxIons + 1, so this start means "never significant" until a smaller k
    // is found.
    threshold.assign(rows, maxIons + 1);
    // A score above 13.01 means a probability below 0.05.
    const double cut = -10.0 * std::log10(0.05);
    for (std::size_t n = 0; n < rows; ++n) {
      double* row = &binomial[n * rows];
      for (std::size_t k = 0; k < n; ++k) {
        // Builds -10 log10 of the binomial coefficient from its neighbour, adding logs instead of
        // multiplying factorials that would overflow. For n = 4, row[1] is -6.02 (4 ways) and
        // row[2] is -7.78 (6 ways).
        row[k + 1] = row[k] - 10.0 * (std::log10(double(n - k)) - std::log10(double(k + 1)));
      }
      for (std::size_t k = 0; k < rows; ++k) {
        auto& t = threshold[n];
        // More matches than trials cannot happen, so a row without a significant k ends at n + 1.
        // The last row has no such k and keeps its start value, which is n + 1 too.
        if (k > n) {
          t = std::min<std::int32_t>(t, static_cast<std::int32_t>(k));
          continue;
        }
        // Only counts above the expected n * m qualify; an unusually low count is improbable as
        // well but is no evidence. For n = 10 at 0.5 Da, k = 1 scores 10.8 and fails, k = 2 scores
        // 24.7 and passes, so the threshold becomes 2.
        if (k > n * m) {
          const double sw = row[k] - 10.0 * ((n - k) * std::log10(1 - m) + k * std::log10(m));
          if (sw > cut) t = std::min<std::int32_t>(t, static_cast<std::int32_t>(k));
        }
      }
      const double c = std::ceil(n * p);
      for (std::size_t k = 0; k < rows; ++k) {
        // Scores at or below the rounded-up expectation stay 0. For n = 10 at 0.5 Da, c is 1 and k
        // = 2 scores about 11.2, which is stored but is under the cut, so the threshold of 2 still
        // comes from m. The smaller of the two results wins.
        if (k > c && k <= n) {
          const double sw = row[k] - 10.0 * ((n - k) * std::log10(1 - p) + k * std::log10(p));
          ion[n * rows + k] = sw;
          if (sw > cut) {
            threshold[n] = std::min<std::int32_t>(threshold[n], static_cast<std::int32_t>(k));
          }
        }
      }
    }
    // Square while built, kept as the engine keeps them: k <= n only.
    const auto keepLowerTriangle = [rows](std::vector<double>& square) {
      std::vector<double> triangle;
      for (std::size_t n = 0; n < rows; ++n) {
        // Row n contributes n + 1 values, so entry (n, k) ends up at n * (n + 1) / 2 + k; for n =
        // 3 and k = 2 that is 8.
        triangle.insert(triangle.end(), square.begin() + static_cast<std::ptrdiff_t>(n * rows),
                        square.begin() + static_cast<std::ptrdiff_t>(n * rows + n + 1));
      }
      square = std::move(triangle);
    };
    keepLowerTriangle(binomial);
    keepLowerTriangle(ion);
    view.maxIons = maxIons;
    view.matchProbability = p;
    // The pointers are taken after the triangles are made, because the move assignment there
    // replaces the vectors' storage.
    view.binomialScores = binomial.data();
    view.ionScores = ion.data();
    view.minSignificantMatches = threshold.data();
  }
};

struct SyntheticPeak {
  double mz;
  double intensity;
  int rank;
};

// A prepared query made from peaks: +-toleranceDa windows, both sides.
struct SyntheticQuery {
  std::vector<SelectedPeak> windows;
  std::vector<std::int16_t> bins;
  IonScoreQuery view;

  SyntheticQuery(std::vector<SyntheticPeak> peaks, double toleranceDa, double mr,
                 std::int32_t charge = 2) {
    // index is the inverse of byRank: it gives each peak its place when peaks are ordered by rank,
    // ties keeping input order. Ranks 1, 0, 0 give byRank 1, 2, 0 and index 2, 0, 1.
    std::vector<std::size_t> byRank(peaks.size());
    for (std::size_t i = 0; i < peaks.size(); ++i) byRank[i] = i;
    std::stable_sort(byRank.begin(), byRank.end(),
                     [&](std::size_t a, std::size_t b) { return peaks[a].rank < peaks[b].rank; });
    std::vector<std::uint16_t> index(peaks.size());
    for (std::size_t i = 0; i < byRank.size(); ++i) {
      index[byRank[i]] = static_cast<std::uint16_t>(i);
    }
    for (std::size_t i = 0; i < peaks.size(); ++i) {
      SelectedPeak w;
      // A peak closer to zero than the tolerance would get a negative lower edge, so it is cut off
      // at 0.
      w.lowerBound = std::max(0, toUnits(peaks[i].mz - toleranceDa));
      w.upperBound = toUnits(peaks[i].mz + toleranceDa);
      w.intensity = peaks[i].intensity;
      w.seriesBits = static_cast<std::int32_t>(kSeriesBoth);
      w.level = static_cast<std::int16_t>(peaks[i].rank);
      w.selectionOrder = static_cast<std::int16_t>(index[i]);
      windows.push_back(w);
    }
    // rebuildBins looks for the first window that reaches a bin, which needs the windows in
    // ascending order. The selection order was stored in each window beforehand, so it survives
    // the sort.
    std::sort(windows.begin(), windows.end(), [](const SelectedPeak& a, const SelectedPeak& b) {
      return a.lowerBound < b.lowerBound;
    });
    // Added after the sort so that it stays last, and left out of windowCount.
    windows.push_back(SelectedPeak{});  // end record
    view.windowCount = static_cast<std::int32_t>(peaks.size());
    double total = 0;
    for (int m = 0; m < kRankCount; ++m) {
      std::int16_t count = 0;
      // The counts are cumulative: ranks 0, 0, 2 give 2, 2, 3 for the first three levels.
      for (const auto& p : peaks) count = static_cast<std::int16_t>(count + (p.rank <= m));
      view.rankCounts[static_cast<std::size_t>(m)] = {count, 0, 0, count};
    }
    for (const auto& p : peaks) total += p.intensity;
    rebuildBins();
    view.mr = mr;
    view.totalIntensity = total;
    view.charge = charge;
  }

  // Gives each bin of 2 Da (1 << 17 units) the first window whose upper edge lies above the bin's
  // start, so a scan can begin there. One window at 500 +-0.005 fills bins 0 to 250 with 0. Run it
  // again after changing windows, since it also renews the view's pointers.
  void rebuildBins() {
    // The end record is not a window. With no peaks highest stays -1 and the index is empty.
    const std::int32_t count = static_cast<std::int32_t>(windows.size()) - 1;
    std::int32_t highest = -1;
    for (std::int32_t i = 0; i < count; ++i) {
      highest =
          std::max<std::int32_t>(highest, static_cast<std::int32_t>(windowUpper(windows[i]) >> 17));
    }
    bins.assign(static_cast<std::size_t>(highest + 1), -1);
    for (std::int32_t b = 0; b <= highest; ++b) {
      const std::uint32_t binStart = static_cast<std::uint32_t>(b) << 17;
      for (std::int32_t i = 0; i < count; ++i) {
        // The comparison is strict, so a last window that ends exactly on a bin's start leaves
        // that bin at -1.
        if (windowUpper(windows[static_cast<std::size_t>(i)]) > binStart) {
          bins[static_cast<std::size_t>(b)] = static_cast<std::int16_t>(i);
          break;
        }
      }
    }
    view.peakWindows = windows.data();
    view.binIndex = bins.data();
    view.highestBin = highest;
  }
};

// A search of one instrument around the synthetic tables.
struct SyntheticSearch {
  // context points at the members of this same object, so a search has to stay where it was
  // constructed. Changing rules in place afterwards is seen through context, but columns and
  // tables are not recomputed.
  FragmentMasses masses = monoisotopicMasses();
  InstrumentRuleFlags rules;
  IonSeriesColumns columns;
  SyntheticTables tables;
  IonScoreContext context;

  explicit SyntheticSearch(InstrumentRuleFlags r, std::int32_t maxIons = 300,
                           double toleranceDa = 0.5)
      : rules(r), columns(columnsFor(r)), tables(maxIons, toleranceDa) {
    context.tables = &tables.view;
    context.instrumentRules = &rules;
    context.ionSeries = &columns;
  }

  ThreadTempsSizing sizing() const {
    ThreadTempsSizing s;
    s.context = &context;
    s.component = &masses;
    s.slots = 1;
    // Room is asked for the enabled series only, the ones columnsFor put in front.
    s.maxSeriesColumns = columns.primaryCount;
    return s;
  }
};

// Singly charged b and y ion m/z of a plain peptide.
inline std::vector<double> bIons(const FragmentMasses& m, const std::string& peptide) {
  // Starts from a proton, hydrogen less electron, and leaves out the full-length sum, so n
  // residues give n - 1 ions. GAK gives about 58.029 and 129.066.
  std::vector<double> out;
  double e = toDa(static_cast<std::uint32_t>(m.hydrogen - m.electron));
  for (std::size_t i = 0; i + 1 < peptide.size(); ++i) {
    e += toDa(static_cast<std::uint32_t>(m.residue(peptide[i])));
    out.push_back(e);
  }
  return out;
}
inline std::vector<double> yIons(const FragmentMasses& m, const std::string& peptide) {
  // Walks from the last residue and stops before the first; for GAK the first value is water, a
  // proton and K, about 147.113. The peptide needs at least one residue, as the loop starts at
  // size() - 1.
  std::vector<double> out;
  double c = toDa(static_cast<std::uint32_t>(m.water + m.hydrogen - m.electron));
  for (std::size_t i = peptide.size() - 1; i > 0; --i) {
    c += toDa(static_cast<std::uint32_t>(m.residue(peptide[i])));
    out.push_back(c);
  }
  return out;
}

}  // namespace korvex::test

namespace korvex::test {

// One plain peptide through the first phase, owners, positions and the
// score (the order the match driver keeps), without a second phase.
struct PeptideScorer {
  // Held by reference, so the search must outlive the scorer. deltas has one mass shift per
  // residue, by zero-based index, and a test sets it before the ladders are built.
  const SyntheticSearch& search;
  CThreadLocalTemps temps;
  std::vector<std::int32_t> deltas = std::vector<std::int32_t>(kLadderSize, 0);
  ionMatchSummary summary;

  explicit PeptideScorer(const SyntheticSearch& s) : search(s) {
    temps.init(s.sizing(), true, 0, 1, false, CModdedPeptideOptions{}, true);
  }

  // Has to run for a query before matchFirstPhase, which only resets counts and does not
  // initialise the work area.
  void prepare(const IonScoreQuery& query) {
    temps.ionWorkArea->init(search.tables.view.maxIons, query);
  }

  // False when no series was significant (no score).
  bool matchFirstPhase(const IonScoreQuery& query, const std::string& peptide) {
    CIonScoreWorkArea& area = *temps.ionWorkArea;
    const auto length = static_cast<std::int32_t>(peptide.size());
    // Counts and fragments of an earlier peptide are dropped first, so one scorer can be used for
    // several peptides in turn.
    area.resetCounts(query, query.windowCount);
    temps.clearFragments();
    area.buildLadders(query, 0, length, search.masses.hydrogen,
                      search.masses.water - search.masses.hydrogen, nullptr, deltas.data(),
                      peptide.c_str(), nullptr, nullptr, nullptr, nullptr);
    matchPrimarySeries(search.context, search.masses, temps, query, length);
    return area.findSignificantSeries(query);
  }

  // Returns 0.0 and leaves summary as it was when no series is significant. Otherwise peak owners
  // and the position table are settled before the score is computed from them.
  double score(const IonScoreQuery& query, const std::string& peptide) {
    prepare(query);
    if (!matchFirstPhase(query, peptide)) return 0.0;
    CIonScoreWorkArea& area = *temps.ionWorkArea;
    const auto length = static_cast<std::int32_t>(peptide.size());
    area.resolvePeakOwners(query);
    area.buildPositionTable(query, length);
    return computeIonScore(search.context, temps, query, length, summary, 0, query.totalIntensity);
  }
};

}  // namespace korvex::test
