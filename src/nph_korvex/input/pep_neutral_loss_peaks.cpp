/*
 * Finds the selected-peak windows that a precursor would fall into after a modification's neutral
 * losses, and converts the results to and from a flat integer array. findPeptideLossPeaks locates
 * the precursor once, and findPeaks walks down from there for each loss. Windows must be ordered
 * by rising lower and upper bounds, in units of 1/65536 of m/z.
 */
#include "nph_korvex/input/pep_neutral_loss_peaks.h"

#include <algorithm>
#include <cstdlib>

#include "nph_korvex/mods/modification.h"

namespace korvex {

namespace {

// Appends the windows that hold target, walking down from startIndex; the
// walk stops at the first window wholly below it. Returns the most intense
// rank among them (kNoPeakRank when none).
std::int32_t collect(std::span<const SelectedPeak> windows, std::int32_t startIndex,
                     std::uint32_t target, std::vector<std::int32_t>& out) {
  std::int32_t best = CPepNeutralLossPeaks::kNoPeakRank;
  const auto last = static_cast<std::int32_t>(windows.size()) - 1;
  // A start of -1 or an empty window list skips the loop and leaves the result at kNoPeakRank.
  for (std::int32_t j = std::min(startIndex, last); j >= 0; --j) {
    const SelectedPeak& w = windows[static_cast<std::size_t>(j)];
    // Relies on upper bounds falling along the walk; both bounds count as inside the window.
    if (static_cast<std::uint32_t>(w.upperBound) < target) break;
    if (static_cast<std::uint32_t>(w.lowerBound) > target) continue;
    out.push_back(j);
    best = std::min<std::int32_t>(best, w.level);
  }
  return best;
}

// For m/z 500, loss 98 and charge 2 the target is 451, or 29556736 units. The charge must not be
// 0.
std::uint32_t targetUnits(double precursorMz, double loss, std::int32_t charge) {
  return static_cast<std::uint32_t>((precursorMz - loss / charge) * 65536.0 + 0.5);
}

}  // namespace

void CPepNeutralLossPeaks::findPeaks(const CModification& modification,
                                     std::span<const SelectedPeak> windows, std::int32_t charge,
                                     double precursorMz, int massType, std::int32_t startIndex) {
  peaks.clear();
  count = 0;
  requiredRank = 0;
  const bool mono = massType == 0;
  const std::vector<double>& losses = mono ? modification.pepLossMono : modification.pepLossAvg;
  const std::vector<double>& required =
      mono ? modification.reqPepLossMono : modification.reqPepLossAvg;
  if (losses.empty() && required.empty()) return;
  // The sign is irrelevant to the shift, and 0 becomes 1 to keep the division defined.
  const std::int32_t c = charge == 0 ? 1 : std::abs(charge);

  for (const double loss : losses) {
    collect(windows, startIndex, targetUnits(precursorMz, loss, c), peaks);
  }
  for (const double loss : required) {
    const std::int32_t rank =
        collect(windows, startIndex, targetUnits(precursorMz, loss, c), peaks);
    // Keeps the worst of the required losses' best ranks: 3 and 7 give 7.
    requiredRank = std::max(requiredRank, rank);
  }
  // Duplicates stay: a window hit by two losses is listed and counted twice.
  std::sort(peaks.begin(), peaks.end());
  count = static_cast<std::int32_t>(peaks.size());
}

// For lower bounds 100, 200, 300 and target 250 the result is index 1; below 100 it is -1.
std::int32_t lastWindowNotAbove(std::span<const SelectedPeak> windows, double precursorMz) {
  const auto target = static_cast<std::uint32_t>(precursorMz * 65536.0 + 0.5);
  const auto after = std::upper_bound(windows.begin(), windows.end(), target,
                                      [](std::uint32_t t, const SelectedPeak& w) {
                                        return t < static_cast<std::uint32_t>(w.lowerBound);
                                      });
  return static_cast<std::int32_t>(after - windows.begin()) - 1;
}

void findPeptideLossPeaks(std::span<const CModification* const> modifications,
                          std::span<const SelectedPeak> windows, std::int32_t charge,
                          double precursorMz, int massType,
                          std::vector<CPepNeutralLossPeaks>& records) {
  records.resize(modifications.size());
  const std::int32_t start = lastWindowNotAbove(windows, precursorMz);
  for (std::size_t i = 0; i < modifications.size(); ++i) {
    if (modifications[i] == nullptr) {
      // Clears what a reused records vector held from an earlier call.
      records[i] = CPepNeutralLossPeaks{};
      continue;
    }
    records[i].findPeaks(*modifications[i], windows, charge, precursorMz, massType, start);
  }
}

// Each record becomes rank, count, then indices: rank 7 with windows 4 and 9 gives 7, 2, 4, 9.
std::vector<std::int32_t> packPeptideLossPeaks(std::span<const CPepNeutralLossPeaks> records) {
  std::vector<std::int32_t> packed;
  for (const CPepNeutralLossPeaks& record : records) {
    packed.push_back(record.requiredRank);
    packed.push_back(record.count);
    packed.insert(packed.end(), record.peaks.begin(), record.peaks.begin() + record.count);
  }
  return packed;
}

std::vector<CPepNeutralLossPeaks> unpackPeptideLossPeaks(std::span<const std::int32_t> packed) {
  std::vector<CPepNeutralLossPeaks> records;
  std::size_t at = 0;
  while (at + 2 <= packed.size()) {
    CPepNeutralLossPeaks record;
    record.requiredRank = packed[at];
    const std::int32_t count = packed[at + 1];
    at += 2;
    // A count that overruns the data ends the reading, keeping the complete records before it; 7,
    // 2, 4 yields none.
    if (count < 0 || static_cast<std::size_t>(count) > packed.size() - at) break;
    record.count = count;
    record.peaks.assign(packed.begin() + static_cast<std::ptrdiff_t>(at),
                        packed.begin() + static_cast<std::ptrdiff_t>(at) + count);
    at += static_cast<std::size_t>(count);
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace korvex
