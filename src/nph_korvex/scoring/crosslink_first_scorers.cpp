#include "nph_korvex/scoring/crosslink_first_scorers.h"

#include "nph_korvex/scoring/crosslink_candidate_screen.h"

namespace korvex {

void CrosslinkFirstScorers::readEveryPairQueries(const CrosslinkCandidateScreen& screen) {
  m_screen = &screen;
  m_queries = static_cast<std::uint32_t>(screen.queryCount());
  m_bits.assign((std::size_t{m_queries} + 63) / 64, 0);
  for (std::uint32_t q = 0; q < m_queries; ++q) {
    if (!screen.keptOf(static_cast<std::int32_t>(q))) {
      m_bits[q >> 6] |= std::uint64_t{1} << (q & 63);
    }
  }
  m_marked = std::numeric_limits<std::size_t>::max();
}

void CrosslinkFirstScorers::markKeepers(std::size_t candidate, bool on) {
  // A keeper keeps a list, so is no query that scores every pair: clearing
  // its bit leaves those queries' bits as they were.
  for (const std::uint32_t q : m_screen->keepersOf(candidate)) {
    const std::uint64_t bit = std::uint64_t{1} << (q & 63);
    m_bits[q >> 6] = on ? m_bits[q >> 6] | bit : m_bits[q >> 6] & ~bit;
  }
}

void CrosslinkFirstScorers::startFirst(const CrosslinkCandidateScreen& screen, std::size_t first) {
  if (m_screen != &screen) {
    readEveryPairQueries(screen);
  } else if (m_marked < screen.candidateCount()) {
    markKeepers(m_marked, false);
  }
  m_every = first >= screen.candidateCount();
  m_marked = first;
  if (!m_every) markKeepers(first, true);
}

}  // namespace korvex
