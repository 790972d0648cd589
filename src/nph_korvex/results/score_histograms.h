// ScoreHistograms: per intensity iteration, how many proteins scored in
// each of 1024 bins, as a result list collects them for a peptide mass
// fingerprint. Each row is made at its first count or the first non-zero
// counts added to it, and reads zeros until then: a list that never scores
// a protein makes none, and one that counts only its first iteration makes
// only that row.
//
// Not thread-safe: each list owns its histograms and is written by one
// thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "nph_korvex/results/protein_work_record.h"

namespace korvex {

// One entry of a search: its database, its translation frame and its number.
constexpr std::uint64_t entryKey(int database, int frame, std::int32_t entryNumber) {
  return (std::uint64_t{static_cast<std::uint16_t>(database)} << 40) |
         (std::uint64_t{static_cast<std::uint8_t>(frame)} << 32) |
         std::uint64_t{static_cast<std::uint32_t>(entryNumber)};
}

class ScoreHistograms {
 public:
  static constexpr int kBins = 1024;

  // times more scores in bin of iteration (both within range).
  void count(int iteration, std::uint32_t bin, std::int32_t times = 1);
  // Adds counts (at most kBins of them) to iteration's row.
  void add(int iteration, std::span<const std::int32_t> counts);
  // kBins counts, zeros while nothing was counted.
  std::span<const std::int32_t> row(int iteration) const;
  // Every count back to zero, the matched entries forgotten.
  void clear();

  // An entry (entryKey) that matched a query and so is not counted in bin 0
  // as one without a match. Which entries these are lets a search of
  // several chunks of queries count in bin 0 only the entries that matched
  // no query of any chunk (EntriesMatchedAcrossChunks).
  // An entry searched again straight after (another rule set, the same
  // entry described again) is noted once; the list keeps its storage from
  // chunk to chunk.
  void noteMatchedEntry(std::uint64_t entry) {
    if (m_matchedEntries.empty() || m_matchedEntries.back() != entry) {
      m_matchedEntries.push_back(entry);
    }
  }
  void addMatchedEntries(std::span<const std::uint64_t> entries);
  std::span<const std::uint64_t> matchedEntries() const { return m_matchedEntries; }
  // Takes entries out of bin 0 of every row counted so far.
  void removeFromBinZero(std::int32_t entries);

 private:
  std::int32_t* make(int iteration);

  // Per iteration: empty, or kBins counts.
  std::array<std::vector<std::int32_t>, kMaxIntensityIterations> m_rows;
  std::vector<std::uint64_t> m_matchedEntries;
};

}  // namespace korvex
