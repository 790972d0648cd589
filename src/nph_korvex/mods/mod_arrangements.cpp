/*
 * Turns numbers of modification copies into concrete sites on a peptide, one arrangement at a
 * time. After init(), reset() lists each modification's candidate slots, and first() computes how
 * many ways each set of copies can be chosen. If some modification has several ways,
 * CModSiteSampler draws one combination number per modification, and advance() unranks those
 * numbers into candidate indexes and writes the sites; otherwise placeInOrder() fills the only
 * choice. nextArrangement() then steps the sampler. All of this works on the caller's position and
 * delta arrays, so each step must clear its old copies before the bookkeeping that describes them
 * changes.
 */
#include "nph_korvex/mods/mod_arrangements.h"

#include <algorithm>
#include <array>
#include <limits>

#include "nph_korvex/mods/modification.h"

namespace korvex {

namespace {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();
// Rows 0 to 65 fit in 64 bits with room to spare: the largest entry, C(65, 32), is about 3.6e18.
constexpr int kExactRows = 66;
// unrankCombination answers k <= 10 and rank < 200 from a table.
constexpr int kTableK = 10;
constexpr int kTableRanks = 200;

struct BinomialTable {
  std::array<std::array<std::uint64_t, kExactRows>, kExactRows> value{};
};

// Pascal's triangle. Entries with k > n stay 0, which the k == n step relies on: it adds the 0 to
// the right of the previous row's last 1.
constexpr BinomialTable makeBinomials() {
  BinomialTable t;
  for (int n = 0; n < kExactRows; ++n) {
    t.value[n][0] = 1;
    for (int k = 1; k <= n; ++k) t.value[n][k] = t.value[n - 1][k - 1] + t.value[n - 1][k];
  }
  return t;
}

constexpr BinomialTable kBinomials = makeBinomials();

// The smallest m >= j with C(m, j) > rank.
std::int64_t smallestAbove(std::uint64_t rank, std::int64_t j) {
  std::int64_t low = j;
  std::int64_t high = j;
  while (binomialCoefficient(high, j) <= rank) {
    low = high + 1;
    high = high * 2 + 1;
  }
  while (low < high) {
    const std::int64_t middle = low + (high - low) / 2;
    if (binomialCoefficient(middle, j) > rank) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

// One precomputed unranking step: m is smallestAbove() for the rank, so m - 1 is the element
// chosen, and nextRank is what remains for the j - 1 smaller elements.
struct UnrankStep {
  std::int16_t m = 0;
  std::int16_t nextRank = 0;
};

using UnrankTable = std::array<std::array<UnrankStep, kTableRanks>, kTableK>;

const UnrankTable& unrankTable() {
  // Built on the first call only; initialization of a local static is thread-safe, and the table
  // is constant afterwards.
  static const UnrankTable table = [] {
    UnrankTable t{};
    for (int j = 1; j <= kTableK; ++j) {
      for (int rank = 0; rank < kTableRanks; ++rank) {
        const std::int64_t m = smallestAbove(static_cast<std::uint64_t>(rank), j);
        // For j 2 and rank 5, m is 4 and taken is C(3, 2) = 3, so the entry is {4, 2}.
        const auto taken = static_cast<std::int64_t>(binomialCoefficient(m - 1, j));
        t[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(rank)] = {
            static_cast<std::int16_t>(m), static_cast<std::int16_t>(rank - taken)};
      }
    }
    return t;
  }();
  return table;
}

}  // namespace

std::uint64_t binomialCoefficient(std::int64_t n, std::int64_t k) {
  if (n < 0 || k < 0 || k > n) return 0;
  // Symmetry keeps the loop below short: C(70, 68) is computed as C(70, 2).
  k = std::min(k, n - k);
  if (n < kExactRows)
    return kBinomials.value[static_cast<std::size_t>(n)][static_cast<std::size_t>(k)];
  std::uint64_t p = 1;
  for (std::int64_t i = 0; i < k; ++i) {
    std::uint64_t product = 0;
    // After each pass p is C(n, i + 1), so the division leaves no remainder: C(70, 2) goes 70 / 1
    // = 70, then 70 * 69 / 2 = 2415. Overflow is tested on the product before dividing.
    if (__builtin_mul_overflow(p, static_cast<std::uint64_t>(n - i), &product)) return kSaturated;
    p = product / static_cast<std::uint64_t>(i + 1);
  }
  return p;
}

// Fills out from the largest element down. Rank 5 with k 2 takes 3 and leaves rank 2, which gives
// 2, so out is {2, 3}. Requires room for k values and a rank below the number of combinations the
// caller draws from.
void unrankCombination(std::uint64_t rank, std::int32_t k, std::int32_t* out) {
  const UnrankTable& table = unrankTable();
  for (std::int32_t j = k; j >= 1; --j) {
    // The rank never grows from step to step, so once both tests hold, the remaining steps all
    // come from the table.
    if (j <= kTableK && rank < static_cast<std::uint64_t>(kTableRanks)) {
      const UnrankStep step = table[static_cast<std::size_t>(j - 1)][rank];
      out[j - 1] = step.m - 1;
      rank = static_cast<std::uint64_t>(step.nextRank);
      continue;
    }
    const std::int64_t m = smallestAbove(rank, j);
    out[j - 1] = static_cast<std::int32_t>(m - 1);
    rank -= binomialCoefficient(m - 1, j);
  }
}

void CRandomPermutation::create(std::uint64_t digitSize, std::int32_t limit) {
  rng.seed(1);
  size = remaining = digitSize;
  tableSize = 1;
  tableBits = 0;
  // The size is a power of two so that draw() can mask an index instead of dividing: a limit of 5
  // gives 8 slots.
  while (tableSize < static_cast<std::uint64_t>(std::max(limit, 1))) {
    tableSize <<= 1;
    ++tableBits;
  }
  table.assign(tableSize, Slot{});
  // Starting at 1 makes the zero stamps of new slots stale.
  generation = 1;
}

// One step of a lazy Fisher-Yates shuffle: the table holds, for the
// current generation, the values that moved; a stale stamp means the index
// still holds itself.
std::uint64_t CRandomPermutation::draw() {
  if (remaining == 0) {
    value = 0;
    return 0;
  }
  const std::uint64_t r = rng.nextBelow(remaining);
  lastRandom = r;
  const std::uint64_t mask = tableSize - 1;
  const std::uint64_t s = r & mask;
  const std::uint64_t t = (remaining - 1) & mask;
  // The drawn value must be read before the next line overwrites its slot with the value of the
  // last index. With size 4 and r = 1, this returns 1 and index 1 then holds 3; drawing r = 1
  // again returns 3.
  value = table[s].stamp == generation ? table[s].value : r;
  table[s].value = table[t].stamp == generation ? table[t].value : remaining - 1;
  table[s].stamp = generation;
  // The last index leaves the range. This must follow the write to s, so that the slot ends stale
  // when s and t are the same.
  table[t].stamp = 0;
  slotDrawn = static_cast<std::int32_t>(s);
  slotLast = static_cast<std::int32_t>(t);
  --remaining;
  return value;
}

void CModSiteSampler::init(const std::vector<std::uint64_t>& counts, std::int32_t checksum,
                           std::int32_t limit) {
  const std::size_t n = counts.size();
  // Digits are created once and reused for later peptides, so limit only matters when a digit is
  // first made.
  while (digits.size() < n) {
    digits.emplace_back();
    digits.back().create(counts[digits.size() - 1], limit);
  }
  if (current.size() < n) current.resize(n);
  digitCount = static_cast<std::int32_t>(n);
  currentDigit = digitCount - 1;
  for (std::size_t i = 0; i < n; ++i) {
    CRandomPermutation& digit = digits[i];
    const std::uint32_t low =
        (static_cast<std::uint32_t>(checksum) + static_cast<std::uint32_t>(i)) & 0xffffu;
    // Puts the low 16 bits of checksum + i in the upper half of the seed, so neighbouring digits
    // start differently: checksum 0x12345 and digit 1 give 0x23460000.
    digit.rng.seed(low * 65536u);
    digit.size = digit.remaining = counts[i];
    // A new generation makes every stamp stale at once, which resets the permutation without
    // touching the table.
    ++digit.generation;
    current[i] = digit.draw();
  }
}

// Works like an odometer: an exhausted digit starts a new permutation and carries to its left. The
// generator is not reseeded here, so the new order may differ. Counts {2, 3} give 6 combinations,
// the first from init() and five from here.
bool CModSiteSampler::next() {
  std::int32_t i = currentDigit;
  while (i >= 0 && digits[static_cast<std::size_t>(i)].remaining == 0) {
    CRandomPermutation& digit = digits[static_cast<std::size_t>(i)];
    ++digit.generation;
    digit.remaining = digit.size;
    current[static_cast<std::size_t>(i)] = digit.draw();
    --i;
  }
  // When every digit was exhausted this stores -1, so later calls skip the loop and return false.
  currentDigit = i;
  if (i < 0) return false;
  current[static_cast<std::size_t>(i)] = digits[static_cast<std::size_t>(i)].draw();
  currentDigit = digitCount - 1;
  return true;
}

void CModArrangements::init(std::int32_t arrangementLimit, std::int32_t maxSites) {
  free();
  sampler = CModSiteSampler{};
  // A caller with other marks must set them after init() and before reset(), which already tests
  // slots against freeMark.
  freeMark = -1;
  codeBase = 0;
  // A limit below 1 would leave the sampler's digits without a table.
  limit = std::max(arrangementLimit, 1);
  produced = 0;
  sampling = false;
  checksum = 0;
  checksumKnown = false;
  residues = nullptr;
  rankScratch.assign(static_cast<std::size_t>(2 * std::max(maxSites, 0) + 1), 0);
}

// Setting modCount to 0 makes the next reset() with modifications resize the emptied vectors, and
// the null positions turn the clearing methods into no-ops.
void CModArrangements::free() {
  mods = {};
  copies = {};
  candidates = {};
  candidateCounts = {};
  rankScratch = {};
  combinations = {};
  available = {};
  shareWith = {};
  shareResolved = {};
  ranks = {};
  changed = {};
  sampler = CModSiteSampler{};
  modCount = 0;
  positions = nullptr;
  siteDeltas = nullptr;
}

// The position string must already carry freeMark in its free slots, because candidates are
// collected from it here and not again until the next reset.
void CModArrangements::reset(const char* entryResidues, std::int32_t first, std::int32_t last,
                             char* positionString, std::int32_t* deltas, std::int32_t count,
                             CModification* const* modifications) {
  positions = positionString;
  siteDeltas = deltas;
  sampling = false;
  count = std::max(count, 0);
  if (count != modCount) {
    const auto n = static_cast<std::size_t>(count);
    mods.resize(n);
    copies.resize(n);
    candidates.resize(n);
    candidateCounts.resize(n);
    combinations.resize(n);
    available.resize(n);
    shareWith.resize(n);
    shareResolved.resize(n);
    ranks.resize(n);
    changed.resize(n);
    modCount = count;
  }
  start = first;
  end = last;
  length = std::max(last - first + 1, 0);
  totalCandidates = 0;
  // Room for every residue: a long (crosslinked) peptide may offer more
  // sites than the usual lists hold.
  const auto room = static_cast<std::size_t>(std::max(kCandidateRoom, length));
  for (std::int32_t i = 0; i < modCount; ++i) {
    const auto index = static_cast<std::size_t>(i);
    // The copies of the previous peptide are forgotten, so clearModification() will not look for
    // them in the new one.
    copies[index] = 0;
    shareWith[index] = -1;
    mods[index] = modifications[i];
    if (candidates[index].size() < room) candidates[index].resize(room);
    collectPositions(entryResidues, i);
  }
  for (std::int32_t i = 1; i < modCount; ++i) {
    for (std::int32_t k = 0; k < i; ++k) {
      if (mods[static_cast<std::size_t>(i)]->residues ==
          mods[static_cast<std::size_t>(k)]->residues) {
        // The last match wins, so each modification points to its nearest earlier partner: three
        // with equal residues get -1, 0, 1.
        shareWith[static_cast<std::size_t>(i)] = k;
      }
    }
  }
  residues = entryResidues;
  checksumKnown = false;
}

void CModArrangements::collectPositions(const char* entryResidues, std::int32_t i) {
  const auto index = static_cast<std::size_t>(i);
  const CModification& m = *mods[index];
  std::vector<std::int32_t>& list = candidates[index];
  std::int32_t count = 0;
  if (!m.isMonolink) {
    for (std::int32_t j = 0; j < length; ++j) {
      if (m.modifies(entryResidues[start + j]) && isFree(j)) {
        list[static_cast<std::size_t>(count++)] = j;
      }
    }
  }
  // Monolinks end up with an empty list and so never take a site.
  candidateCounts[index] = available[index] = count;
  totalCandidates += count;
}

void CModArrangements::place(std::int32_t i, std::int32_t slot) {
  positions[slot] = static_cast<char>(codeBase + i);
  siteDeltas[slot] = mods[static_cast<std::size_t>(i)]->deltaLessLoss;
}

void CModArrangements::freeSlot(std::int32_t slot) {
  positions[slot] = static_cast<char>(freeMark);
  siteDeltas[slot] = 0;
}

bool CModArrangements::first(const std::int32_t* copyCounts) {
  sampling = false;
  produced = 0;
  std::int32_t mostCopies = 0;
  for (std::int32_t i = 0; i < modCount; ++i) {
    const auto index = static_cast<std::size_t>(i);
    std::int32_t share = shareWith[index];
    // Partners without copies in this call are skipped along the chain. Earlier entries of copies
    // are already the new ones; with copies 1, 0, 2 the third modification resolves to the first.
    while (share != -1 && copies[static_cast<std::size_t>(share)] == 0) {
      share = shareWith[static_cast<std::size_t>(share)];
    }
    shareResolved[index] = share;
    const bool monolink = mods[index]->isMonolink;
    // No drawn rank equals -1, so advance() places every modification that has copies afresh.
    ranks[index] = monolink ? 0 : -1;
    // Must run before copies is overwritten, since the old number tells it how many slots to free.
    clearModification(i);
    copies[index] = monolink ? 0 : std::max(copyCounts[i], 0);
    // Without a sharing partner in force the modification has all its own
    // candidates again, whatever an earlier call took from it.
    if (share >= 0 && !mods[static_cast<std::size_t>(share)]->isMonolink) {
      // The partner's figure already excludes earlier sharers: 5 sites with copies 2 and 1 leave 3
      // for the second and 2 for the third.
      available[index] =
          available[static_cast<std::size_t>(share)] - copies[static_cast<std::size_t>(share)];
    } else {
      available[index] = candidateCounts[index];
    }
    if (copies[index] > available[index]) {
      // Later modifications may still have copies from the previous arrangement, so all codes are
      // wiped, not just those handled so far.
      clearPositions();
      return false;
    }
    combinations[index] = binomialCoefficient(available[index], copies[index]);
    sampling = sampling || combinations[index] > 1;
    mostCopies = std::max(mostCopies, copies[index]);
  }
  if (rankScratch.size() < static_cast<std::size_t>(mostCopies)) {
    rankScratch.resize(static_cast<std::size_t>(mostCopies));
  }
  if (sampling) {
    // Only a sampled order needs the peptide's checksum: most peptides
    // walked are reset for a modification whose copies are placed in order
    // or not at all.
    if (!checksumKnown) {
      checksum = static_cast<std::int32_t>(
          tessolin::sequenceChecksum(residues + start, static_cast<std::size_t>(length)));
      checksumKnown = true;
    }
    sampler.init(combinations, checksum, limit);
    advance();
    produced = 1;
    return true;
  }
  return placeInOrder();
}

// Reached when each modification has exactly one way: no copies, or one on every available site.
// Candidates can still be occupied if lists overlap without equal residue strings, which available
// does not count; then everything placed is taken back.
bool CModArrangements::placeInOrder() {
  for (std::int32_t i = 0; i < modCount; ++i) {
    const auto index = static_cast<std::size_t>(i);
    std::int32_t placed = 0;
    for (std::int32_t c = 0; c < candidateCounts[index] && placed < copies[index]; ++c) {
      const std::int32_t slot = candidates[index][static_cast<std::size_t>(c)];
      if (!isFree(slot)) continue;
      place(i, slot);
      ++placed;
    }
    if (placed < copies[index]) {
      for (std::int32_t k = 0; k <= i; ++k) clearModification(k);
      return false;
    }
  }
  return true;
}

bool CModArrangements::nextArrangement() {
  // The limit is tested first so that no draw is spent beyond it. On false the last arrangement
  // stays in the arrays until the caller clears it or calls first().
  if (!sampling || produced >= limit || !sampler.next()) return false;
  advance();
  ++produced;
  return true;
}

// Runs in two passes: all outdated copies are removed before any new one is placed, so that the
// scan for free sites does not trip over them. Modifications whose rank is unchanged keep their
// sites.
void CModArrangements::advance() {
  for (std::int32_t i = 0; i < modCount; ++i) {
    const auto index = static_cast<std::size_t>(i);
    if (copies[index] <= 0) continue;
    changed[index] = false;
    const std::int32_t share = shareResolved[index];
    const auto rank = static_cast<std::int64_t>(sampler.current[index]);
    // A sharer's rank counts free sites, so it must be placed again when its partner moves, even
    // with the same rank.
    if (ranks[index] != rank || (share >= 0 && changed[static_cast<std::size_t>(share)])) {
      changed[index] = true;
      clearModification(i);
      ranks[index] = rank;
    }
  }
  for (std::int32_t i = 0; i < modCount; ++i) {
    const auto index = static_cast<std::size_t>(i);
    if (copies[index] <= 0 || !changed[index]) continue;
    unrankCombination(sampler.current[index], copies[index], rankScratch.data());
    const std::vector<std::int32_t>& list = candidates[index];
    const std::int32_t count = candidateCounts[index];
    if (shareResolved[index] < 0) {
      for (std::int32_t c = 0; c < copies[index]; ++c) {
        const std::int32_t r = rankScratch[static_cast<std::size_t>(c)];
        if (r < count) place(i, list[static_cast<std::size_t>(r)]);
      }
      continue;
    }
    // Sites shared with an earlier modification: rank r is the (r+1)-th
    // candidate that is still free.
    std::int32_t scanned = 0;
    // Both counters carry over between copies because the ranks increase. With candidates 2, 4, 7,
    // 9 and slot 4 taken, ranks 0 and 2 land on slots 2 and 9 in one pass.
    std::int32_t freeSeen = 0;
    for (std::int32_t c = 0; c < copies[index]; ++c) {
      const std::int32_t r = rankScratch[static_cast<std::size_t>(c)];
      while (scanned < count) {
        const std::int32_t slot = list[static_cast<std::size_t>(scanned++)];
        if (!isFree(slot)) continue;
        if (++freeSeen == r + 1) {
          place(i, slot);
          break;
        }
      }
    }
  }
}

// Looks at every slot of the peptide for any modification's code, without relying on copies; other
// marks are left alone.
void CModArrangements::clearPositions() {
  if (positions == nullptr || modCount == 0) return;
  for (std::int32_t j = 0; j < length; ++j) {
    for (std::int32_t i = 0; i < modCount; ++i) {
      if (positions[j] == static_cast<char>(codeBase + i)) {
        freeSlot(j);
        break;
      }
    }
  }
}

// Visits only the modification's own candidates and stops once copies[i] slots are freed, so that
// number must still match what was placed.
void CModArrangements::clearModification(std::int32_t i) {
  if (positions == nullptr || i < 0 || i >= modCount) return;
  const auto index = static_cast<std::size_t>(i);
  const std::int32_t wanted = copies[index];
  std::int32_t freed = 0;
  const char code = static_cast<char>(codeBase + i);
  for (std::int32_t c = 0; c < candidateCounts[index] && freed < wanted; ++c) {
    const std::int32_t slot = candidates[index][static_cast<std::size_t>(c)];
    if (positions[slot] != code) continue;
    freeSlot(slot);
    ++freed;
  }
}

}  // namespace korvex
