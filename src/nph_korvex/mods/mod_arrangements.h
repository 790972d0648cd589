// Arrangements of modification copies over a peptide's sites.
//
// CModArrangements takes one peptide and a few residue modifications, each
// with a number of copies to place, and walks the ways of choosing their
// sites. When some modification has more than one way, the combinations are
// visited in a pseudo-random order that depends only on the peptide's
// residues (so every run and every thread sees the same order), at most
// `limit` of them per set of copy numbers. Two modifications with the same
// residue string share their sites: the later one only takes sites the
// earlier one left free.
//
// The peptide is seen through the caller's position string (slot j for
// residue j, 0-based) and a parallel integer array: a site is free when its
// character equals freeMark; a copy of the i-th modification writes
// codeBase + i and the modification's deltaLessLoss, freeing writes freeMark
// and 0. Both arrays must outlive the enumerator's use of them.
//
// The order comes from CModSiteSampler, a mixed-radix counter (the last
// digit fastest) whose digits each run through a lazily shuffled random
// permutation of their range (CRandomPermutation), seeded from the
// peptide's checksum.
//
// Nothing is allocated per arrangement: vectors grow only when the number
// of modifications or the peptide length grows, and a digit's table is
// made once. Every enumerator belongs to one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "tessolin/seqdb/random_sequence.h"

namespace korvex {

class CModification;

// The k ranks (increasing) of combination number rank in the combinatorial
// number system: rank 0 with k = 3 is 0, 1, 2; rank 1 is 0, 1, 3.
void unrankCombination(std::uint64_t rank, std::int32_t k, std::int32_t* out);
// C(n, k), exact for n <= 65; above, the largest uint64 when it does not fit.
std::uint64_t binomialCoefficient(std::int64_t n, std::int64_t k);

// One digit of the sampler: draws 0..size-1 in random order without
// repetition while size does not exceed the table (indexes sharing their
// low bits share a slot beyond that).
class CRandomPermutation {
 public:
  struct Slot {
    std::uint64_t stamp = 0;
    std::uint64_t value = 0;
  };

  // A new digit whose table has room for limit values (at least 1).
  void create(std::uint64_t digitSize, std::int32_t limit);
  std::uint64_t draw();

  tessolin::CSimpleRandom rng;
  std::uint64_t size = 0;
  std::uint64_t remaining = 0;
  std::uint64_t tableSize = 0;
  std::vector<Slot> table;
  std::uint64_t generation = 0;
  std::int32_t tableBits = 0;
  std::uint64_t lastRandom = 0;
  std::uint64_t value = 0;
  std::int32_t slotDrawn = 0;
  std::int32_t slotLast = 0;
};

class CModSiteSampler {
 public:
  // One digit per count, digit i counting 0..counts[i]-1.
  void init(const std::vector<std::uint64_t>& counts, std::int32_t checksum, std::int32_t limit);
  // The next combination into current; false when every one was given
  // (and from then on, until the next init).
  bool next();

  std::int32_t digitCount = 0;
  std::int32_t currentDigit = -1;
  std::vector<CRandomPermutation> digits;
  std::vector<std::uint64_t> current;
};

class CModArrangements {
 public:
  // Candidate lists have at least this room; a longer peptide gets more.
  static constexpr std::int32_t kCandidateRoom = 254;

  // limit: most arrangements per set of copy numbers (at least 1 is used);
  // maxSites: most copies a caller asks for at once.
  void init(std::int32_t limit, std::int32_t maxSites);
  void free();
  // Prepares the peptide entryResidues[start..end] with modCount
  // modifications. positions and siteDeltas are indexed by the peptide's
  // residue (0-based).
  void reset(const char* entryResidues, std::int32_t start, std::int32_t end, char* positionString,
             std::int32_t* deltas, std::int32_t count, CModification* const* modifications);
  void collectPositions(const char* entryResidues, std::int32_t i);
  // Sets the copy numbers (one per modification) and places the first
  // arrangement; false when some modification has too few free sites.
  bool first(const std::int32_t* copyCounts);
  // The next arrangement of the same copy numbers; false when there is none
  // left or limit arrangements were made.
  bool nextArrangement();
  void advance();
  void clearPositions();
  void clearModification(std::int32_t i);

  std::int32_t start = 0;
  std::int32_t end = -1;
  std::int32_t length = 0;
  std::int32_t modCount = 0;
  std::vector<CModification*> mods;
  std::vector<std::int32_t> copies;
  char* positions = nullptr;
  std::int32_t* siteDeltas = nullptr;
  CModSiteSampler sampler;
  std::vector<std::vector<std::int32_t>> candidates;
  std::vector<std::int32_t> candidateCounts;
  std::vector<std::int32_t> rankScratch;
  std::vector<std::uint64_t> combinations;
  std::vector<std::int32_t> available;
  std::int32_t totalCandidates = 0;
  std::vector<std::int32_t> shareWith;
  std::vector<std::int32_t> shareResolved;
  std::vector<std::int64_t> ranks;
  std::vector<bool> changed;
  std::int32_t freeMark = -1;
  std::int32_t codeBase = 0;
  std::int32_t limit = 1;
  std::int32_t produced = 0;
  bool sampling = false;
  // The peptide's checksum seeds the sampled order; made at the first
  // arrangement that samples after a reset.
  std::int32_t checksum = 0;
  bool checksumKnown = false;
  const char* residues = nullptr;

 private:
  bool isFree(std::int32_t slot) const { return positions[slot] == static_cast<char>(freeMark); }
  void place(std::int32_t i, std::int32_t slot);
  void freeSlot(std::int32_t slot);
  bool placeInOrder();
};

}  // namespace korvex
