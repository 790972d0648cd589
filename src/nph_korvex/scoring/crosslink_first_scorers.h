// The queries that score every pair of one first candidate of the
// crosslink pass, a bit per query: those that keep it and those that score
// every pair. A search thread checks a first's pairs one after another,
// each against the few queries the pair reaches; whether one of them
// scores the pair because of the first is then one bit, however many
// queries keep the first, rather than a search of the first's keepers per
// pair and query. Moving to the next first clears only the last one's
// keepers.
//
// Threads: one per search thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace korvex {

class CrosslinkCandidateScreen;

class CrosslinkFirstScorers {
 public:
  // Marks the queries that score every pair of the candidate numbered
  // first under screen (a number past its candidates: every query).
  void startFirst(const CrosslinkCandidateScreen& screen, std::size_t first);
  // Whether query (its position in the chunk's queries) scores every pair
  // of startFirst's candidate; a query past the screen's: true.
  bool scoresEveryPair(std::int32_t query) const {
    const auto q = static_cast<std::uint32_t>(query);
    if (m_every || q >= m_queries) return true;
    return (m_bits[q >> 6] >> (q & 63) & 1) != 0;
  }
  // To be called when the screen changes: the next startFirst reads it
  // whole rather than clearing the last first's keepers.
  void forgetScreen() { m_screen = nullptr; }

 private:
  void readEveryPairQueries(const CrosslinkCandidateScreen& screen);
  void markKeepers(std::size_t candidate, bool on);

  const CrosslinkCandidateScreen* m_screen = nullptr;
  std::vector<std::uint64_t> m_bits;
  std::uint32_t m_queries = 0;
  // The candidate whose keepers are marked; past the screen's: none.
  std::size_t m_marked = std::numeric_limits<std::size_t>::max();
  bool m_every = false;
};

}  // namespace korvex
