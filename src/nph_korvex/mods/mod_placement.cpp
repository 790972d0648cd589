#include "nph_korvex/mods/mod_placement.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "nph_korvex/mods/modification.h"

namespace korvex {

namespace {

constexpr char kPlaced = CModdedPeptide::kPlaced;
constexpr std::size_t kMinSiteDeltas = 256;

bool isNTermKind(std::uint32_t kind) { return kind == 2 || kind == 8 || kind == 32 || kind == 128; }
bool isCTermKind(std::uint32_t kind) {
  return kind == 4 || kind == 16 || kind == 64 || kind == 256;
}

// How many copies of a residue modification of integer delta d the mass
// window lowDelta..highDelta allows.
struct CopyBounds {
  std::int32_t most = 0;
  std::int32_t fewest = 0;
  bool oneFits = false;
};

CopyBounds copyBounds(std::int32_t d, std::int32_t low, std::int32_t high) {
  CopyBounds bounds;
  if (d == 0) {
    // Only the loss-reduced delta differs: the mass does not bound the
    // copies, and one copy fits when the window holds no change at all.
    bounds.most = std::numeric_limits<std::int32_t>::max();
    bounds.oneFits = low <= 0 && 0 <= high;
    return bounds;
  }
  const std::int64_t size = d > 0 ? std::int64_t{d} : -std::int64_t{d};
  if (d > 0) {
    if (!(low < 0 && high < 0)) {
      bounds.most = static_cast<std::int32_t>(high / size);
      bounds.fewest = low >= 0 ? static_cast<std::int32_t>(low / size) : 0;
    }
    bounds.oneFits = d <= high;
  } else {
    if (low < 0) {
      bounds.most = static_cast<std::int32_t>(-(low / size));
      bounds.fewest = high < 0 ? static_cast<std::int32_t>(-(high / size)) : 0;
    }
    bounds.oneFits = d >= low;
  }
  return bounds;
}

// The residues of entry start..end that m modifies.
std::int32_t sitesInPeptide(const CModEntryView& entry, const CModification& m, std::int32_t j,
                            std::int32_t start, std::int32_t end) {
  if (entry.countedSitePrefix != nullptr && entry.countedSitePrefix[j] != nullptr) {
    return entry.countedSitePrefix[j][end + 1] - entry.countedSitePrefix[j][start];
  }
  std::int32_t count = 0;
  for (std::int32_t i = start; i <= end; ++i) count += m.modifies(entry.residues[i]) ? 1 : 0;
  return count;
}

// One call's view of the row being placed.
struct PlacementCall {
  const CModEntryView& entry;
  const CModRowLists& lists;
  CModRowWork& work;
  std::int32_t start;
  std::int32_t end;
  const std::int32_t* sitesCounts;
  std::int32_t usedSites;

  CModdedPeptide& record() const { return work.work; }
  CModPlacement& placement() const { return work.placement; }
  // Slot of entry position i in the work record.
  char& slot(std::int32_t i) const { return work.work.positions[i - start + 1]; }

  // The current modification is passed over: the row moves to the next.
  void moveOn() const {
    placement().position = -1;
    placement().placedDelta = 0;
    ++record().modIndex;
  }

  // A counted residue modification of the row that already has a copy on
  // every one of its sites and modifies residue.
  bool coveredByCounted(char residue) const {
    if (sitesCounts == nullptr) return false;
    for (std::int32_t j = 0; j < lists.countedCount; ++j) {
      const CModification& counted = *lists.counted[j];
      if (counted.modifies(residue) &&
          sitesCounts[j] == sitesInPeptide(entry, counted, j, start, end)) {
        return true;
      }
    }
    return false;
  }

  bool placeSingleSite(const CModification& m) const {
    CModPlacement& p = placement();
    std::int32_t from = start;
    if (p.position >= start && p.position <= end) {
      slot(p.position) = 0;
      from = p.position + 1;
    }
    for (std::int32_t i = from; i <= end; ++i) {
      const char residue = entry.residues[i];
      if (!m.modifies(residue) || entry.isExpandedX(i) || coveredByCounted(residue)) continue;
      p.position = i;
      p.placedDelta = m.delta;
      p.placedDeltaLessLoss = m.deltaLessLoss;
      p.placedKind = 1;
      slot(i) = kPlaced;
      return true;
    }
    moveOn();
    return false;
  }

  // Moves p.copies past the numbers of copies whose mass meets no query;
  // true when a number within the limits is left.
  bool firstReachingCopies(std::int32_t d, std::int32_t copyLimit) const {
    CModPlacement& p = placement();
    const std::int32_t most = std::min(copyLimit, p.maxCopies);
    if (work.copiesReach != nullptr) {
      while (p.copies <= most &&
             !work.copiesReach(work.reachSelf, std::int64_t{p.copies} * std::int64_t{d})) {
        ++p.copies;
      }
    }
    return p.copies <= most;
  }

  bool placeCopies(CModification* const* m) const {
    CModPlacement& p = placement();
    CModArrangements& arrangements = work.arrangements;
    const std::int32_t d = (*m)->delta;
    const CopyBounds bounds = copyBounds(d, low, high);
    const std::int32_t copyLimit = std::min(work.maxPepNumModifiedSites - usedSites, bounds.most);
    bool placed = false;
    if (p.position == -1) {
      // A first call: an enumerator left from earlier work is never asked.
      if (bounds.oneFits) {
        arrangements.freeMark = 0;
        arrangements.codeBase = kPlaced;
        arrangements.reset(entry.residues, start, end, record().positions + 1,
                           work.siteDeltas.data(), 1, m);
        p.maxCopies = arrangements.candidateCounts[0];
        if (p.maxCopies >= 1) {
          p.position = start;
          p.copies = std::max(bounds.fewest, 1);
          placed = firstReachingCopies(d, copyLimit) && arrangements.first(&p.copies);
        }
      }
    } else if (arrangements.nextArrangement()) {
      placed = true;
    } else {
      ++p.copies;
      if (bounds.oneFits && firstReachingCopies(d, copyLimit)) {
        placed = arrangements.first(&p.copies);
      } else {
        arrangements.clearPositions();
      }
    }
    if (placed) {
      p.placedDelta = p.copies * d;
      p.placedDeltaLessLoss = (*m)->deltaLessLoss;
      p.placedKind = 1;
      return true;
    }
    arrangements.sampling = false;
    p.copies = 0;
    moveOn();
    return false;
  }

  std::int32_t low = 0;
  std::int32_t high = 0;
};

}  // namespace

bool CModRowWork::init(std::int32_t maxLength, const CModdedPeptideOptions& options,
                       std::int32_t arrangementLimit, std::int32_t modifiedSiteLimit) {
  maxPepModArrangements = arrangementLimit;
  maxPepNumModifiedSites = std::max(modifiedSiteLimit, 0);
  placement.clear();
  arrangements.init(arrangementLimit, maxPepNumModifiedSites);
  arrangements.rankScratch.resize(static_cast<std::size_t>(2 * maxPepNumModifiedSites + 3));
  siteDeltas.assign(std::max(kMinSiteDeltas, static_cast<std::size_t>(std::max(maxLength, 0)) + 3),
                    0);
  return work.init(maxLength, options);
}

void CModRowWork::free() {
  work.free();
  arrangements.free();
  siteDeltas = {};
  placement.clear();
}

// Each call: the row's current modification m (modIndex) is placed in its
// next way, or passed over, until one placement is made or the row's list
// is exhausted. Terminal kinds give one placement each; a residue
// modification gives one per site (single-site) or one per arrangement of
// each number of copies the mass window allows.
int placeVariableMods(bool errorTolerantPass, const CModEntryView& entry, const CModRowSource& rows,
                      CModRowWork& work, std::int32_t tolerance, std::int32_t lowDelta,
                      std::int32_t highDelta, bool& done, std::int32_t start, std::int32_t end,
                      const std::int32_t* sitesCounts, std::int32_t usedSites,
                      std::int32_t terminalIndex, std::int32_t row) {
  CModdedPeptide& record = work.work;
  CModPlacement& placement = work.placement;
  done = false;
  // A record marking a translation variant carries no placements.
  if (record.modIndex == -1) {
    done = true;
    return 1;
  }
  const auto finish = [&] {
    placement.clear();
    record.modIndex = -2;
    done = true;
    return 1;
  };
  if (record.modIndex == -2) {
    record.modIndex = 0;
    placement.clear();
    work.arrangements.sampling = false;
  }
  const CModRowLists lists = rows.rowLists(row);
  const std::int32_t length = end - start + 1;
  if (lists.placeableCount <= 0 || length < 1 || length > record.maxLength ||
      record.positions == nullptr || entry.residues == nullptr || start < 0 ||
      end >= entry.length || terminalIndex < 0 || terminalIndex >= lists.terminalBaseCount) {
    return finish();
  }
  PlacementCall call{entry, lists, work, start, end, sitesCounts, usedSites};
  call.low = lowDelta;
  call.high = highDelta;
  const CModification& base = *lists.terminalBases[terminalIndex];
  const char* residues = entry.residues;

  while (record.modIndex >= 0 && record.modIndex < lists.placeableCount) {
    CModification* const* current = &lists.placeable[record.modIndex];
    const CModification& m = **current;
    if (errorTolerantPass) {
      std::int64_t effective = 0;
      if (m.kind == CModification::kResidueKind) {
        effective = m.delta;
      } else if (isNTermKind(m.kind)) {
        effective = std::int64_t{m.nTermMass} - base.nTermMass;
      } else if (isCTermKind(m.kind)) {
        effective = std::int64_t{m.cTermMass} - base.cTermMass;
      }
      if ((effective < 0 ? -effective : effective) <= tolerance) {
        call.moveOn();
        continue;
      }
    }
    record.positions[0] = static_cast<char>(base.nTermCode);
    record.positions[length + 1] = static_cast<char>(base.cTermCode);

    if (m.kind == CModification::kResidueKind) {
      const bool placed = m.singleSite ? call.placeSingleSite(m) : call.placeCopies(current);
      if (placed) return 0;
      continue;
    }
    bool fits = false;
    switch (m.kind) {
      case 2:
      case 4:
        fits = true;
        break;
      case 8:
        fits = start == 0 || (start == 1 && residues[0] == 'M');
        break;
      case 16:
        fits = end + 1 == entry.length;
        break;
      case 32:
        fits = m.modifies(residues[start]);
        break;
      case 64:
        fits = m.modifies(residues[end]);
        break;
      case 128:
        fits = (start == 0 && m.modifies(residues[0])) ||
               (start == 1 && residues[0] == 'M' && m.modifies(residues[1]));
        break;
      case 256:
        fits = end + 1 == entry.length && m.modifies(residues[end]);
        break;
      default:
        break;
    }
    if (!fits || placement.position != -1) {
      call.moveOn();
      continue;
    }
    placement.position = 0;
    if (isNTermKind(m.kind)) {
      placement.placedDelta = m.nTermMass - base.nTermMass;
      placement.placedDeltaLessLoss = m.nTermMassLessLoss - base.nTermMassLessLoss;
      placement.placedKind = 2;
      record.positions[0] = kPlaced;
    } else {
      placement.placedDelta = m.cTermMass - base.cTermMass;
      placement.placedDeltaLessLoss = m.cTermMassLessLoss - base.cTermMassLessLoss;
      placement.placedKind = 3;
      record.positions[length + 1] = kPlaced;
    }
    return 0;
  }
  return finish();
}

}  // namespace korvex
