#include "nph_korvex/scoring/crosslink_candidate_screen.h"

#include <algorithm>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "nph_korvex/scoring/crosslink_pair_windows.h"
#include "nph_korvex/scoring/fragment_series.h"

namespace korvex {

namespace {

bool inSomeWindow(const IonScoreQuery& peaks, std::uint32_t mass) {
  for (std::int32_t w = firstWindowFor(peaks, mass);
       w >= 0 && w < peaks.windowCount && windowLower(peaks.peakWindows[w]) <= mass; ++w) {
    if (windowUpper(peaks.peakWindows[w]) >= mass) return true;
  }
  return false;
}

// One ion's singly charged form, and its doubly charged one where the
// precursor's charge leaves room for it.
std::int32_t ionHits(const ScreenQuery& query, std::uint32_t neutral, std::uint32_t proton) {
  std::int32_t hits = inSomeWindow(*query.peaks, neutral + proton) ? 1 : 0;
  if (query.charge >= 3 && inSomeWindow(*query.peaks, (neutral + 2 * proton) >> 1)) ++hits;
  return hits;
}

// Which residue masses the candidates have, to 1/64 Da: whether some
// candidate can complete a pair sum, without searching them.
class PartnerMasses {
 public:
  explicit PartnerMasses(const std::vector<CrosslinkCandidateTuple>& candidates) {
    std::uint32_t heaviest = 0;
    std::uint32_t lightest = std::numeric_limits<std::uint32_t>::max();
    for (const CrosslinkCandidateTuple& c : candidates) {
      heaviest = std::max(heaviest, c.massMinusOne);
      lightest = std::min(lightest, c.massMinusOne);
    }
    m_below.assign(((std::size_t{heaviest} + 1) >> kShift) + 2, 0);
    for (const CrosslinkCandidateTuple& c : candidates) {
      ++m_below[((std::size_t{c.massMinusOne} + 1) >> kShift) + 1];
    }
    for (std::size_t b = 1; b < m_below.size(); ++b) m_below[b] += m_below[b - 1];
    m_lowest = candidates.empty() ? binsEnd() : ((std::int64_t{lightest} + 1) >> kShift) << kShift;
  }
  // Whether some residue mass may lie in [low, high] (1/65536 Da); the
  // bins at the ends may say so of masses just outside.
  bool anyBetween(std::int64_t low, std::int64_t high) const {
    low = std::max<std::int64_t>(low, 0);
    if (high < low) return false;
    const auto last = static_cast<std::int64_t>(m_below.size()) - 2;
    const std::int64_t first = low >> kShift;
    if (first > last) return false;
    const std::int64_t end = std::min(high >> kShift, last) + 1;
    return m_below[static_cast<std::size_t>(end)] > m_below[static_cast<std::size_t>(first)];
  }
  // anyBetween is false for every range that ends below lowest() or
  // starts at binsEnd() or above.
  std::int64_t lowest() const { return m_lowest; }
  std::int64_t binsEnd() const { return (static_cast<std::int64_t>(m_below.size()) - 1) << kShift; }

 private:
  static constexpr int kShift = 10;
  // Per bin, the candidates in the bins before it.
  std::vector<std::uint32_t> m_below;
  // Where the lightest candidate's bin starts.
  std::int64_t m_lowest = 0;
};

// Whether a candidate has some partner mass in a query's pair sums, asked
// of the candidates in ascending mass. A query's sums are hundreds of
// ranges (one per state a pair can carry), and a candidate reaches
// partners through few of them: those whose sum less its own mass falls
// within the partners' masses, a span that only moves up the ranges as
// the candidates grow heavier.
class SumCompletion {
 public:
  SumCompletion(const std::optional<PairMassRanges>& sums, const PartnerMasses& partners)
      : m_partners(partners) {
    if (sums) m_sums = mergePairMassRanges(*sums);  // sorted by both ends
  }
  // own, a residue mass in 1/65536 Da: no less than at the last call.
  bool completes(std::int64_t own) {
    if (!m_sums) return true;
    const PairMassRanges& sums = *m_sums;
    while (m_from < sums.size() && sums[m_from].second - own < m_partners.lowest()) ++m_from;
    while (m_to < sums.size() && sums[m_to].first - own < m_partners.binsEnd()) ++m_to;
    for (std::size_t r = m_from; r < m_to; ++r) {
      if (m_partners.anyBetween(sums[r].first - own, sums[r].second - own)) return true;
    }
    return false;
  }

 private:
  const PartnerMasses& m_partners;
  std::optional<PairMassRanges> m_sums;  // nothing: every candidate completes one
  std::size_t m_from = 0;
  std::size_t m_to = 0;
};

// The candidates as the rating visits them, in ascending mass (ties in
// their own order). Every query reads the masses of them all, which lie
// side by side here rather than in records far apart; only the few whose
// mass a partner completes have their residues and link sites read.
class CandidatesByMass {
 public:
  CandidatesByMass(const std::vector<CrosslinkCandidateTuple>& candidates,
                   const LinkerSites& linkerSites)
      : m_candidates(candidates) {
    // Sorted as mass and number in one word: each record read once, in order.
    std::vector<std::uint64_t> keys(candidates.size());
    m_sitesFrom.reserve(candidates.size() + 1);
    m_sitesFrom.push_back(0);
    std::vector<std::int32_t> sites;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      keys[c] = std::uint64_t{candidates[c].massMinusOne} << 32 | c;
      linkSitesOf(linkerSites, candidates[c], sites);
      m_sites.insert(m_sites.end(), sites.begin(), sites.end());
      m_sitesFrom.push_back(m_sites.size());
    }
    std::sort(keys.begin(), keys.end());
    m_numbers.reserve(keys.size());
    m_massesMinusOne.reserve(keys.size());
    for (std::uint64_t key : keys) {
      m_numbers.push_back(static_cast<std::uint32_t>(key));
      m_massesMinusOne.push_back(static_cast<std::uint32_t>(key >> 32));
    }
  }
  std::size_t size() const { return m_numbers.size(); }
  // Of the i-th lightest: its place in the candidates, mass, residues and
  // link sites.
  std::uint32_t number(std::size_t i) const { return m_numbers[i]; }
  std::uint32_t massMinusOne(std::size_t i) const { return m_massesMinusOne[i]; }
  std::string_view peptide(std::size_t i) const { return m_candidates[m_numbers[i]].peptide; }
  std::span<const std::int32_t> sites(std::size_t i) const {
    const std::uint32_t c = m_numbers[i];
    return std::span<const std::int32_t>(m_sites).subspan(m_sitesFrom[c],
                                                          m_sitesFrom[c + 1] - m_sitesFrom[c]);
  }

 private:
  const std::vector<CrosslinkCandidateTuple>& m_candidates;
  std::vector<std::uint32_t> m_numbers;
  std::vector<std::uint32_t> m_massesMinusOne;
  // Per candidate in its own order, its link sites.
  std::vector<std::int32_t> m_sites;
  std::vector<std::size_t> m_sitesFrom;
};

struct Rated {
  std::int32_t ions = 0;
  std::uint32_t candidate = 0;
};

}  // namespace

std::int32_t openMassIonCount(const FragmentMasses& masses, const ScreenQuery& query,
                              std::string_view peptide, std::span<const std::int32_t> sites,
                              std::uint32_t carried) {
  if (query.peaks == nullptr || query.peaks->windowCount <= 0 || peptide.size() < 2) return 0;
  const auto length = static_cast<std::int32_t>(peptide.size());
  const auto proton = static_cast<std::uint32_t>(masses.hydrogen - masses.electron);
  const auto water = static_cast<std::uint32_t>(masses.water);
  std::uint32_t whole = 0;
  for (char residue : peptide) whole += static_cast<std::uint32_t>(masses.residue(residue));
  std::int32_t best = 0;
  for (std::int32_t site : sites) {
    std::int32_t hits = 0;
    std::uint32_t prefix = 0;
    // b_i holds residues 0..i-1, y its complement i..length-1.
    for (std::int32_t i = 1; i < length; ++i) {
      prefix +=
          static_cast<std::uint32_t>(masses.residue(peptide[static_cast<std::size_t>(i - 1)]));
      const bool linkOnB = site < i;
      hits += ionHits(query, prefix + (linkOnB ? carried : 0u), proton);
      hits += ionHits(query, whole - prefix + water + (linkOnB ? 0u : carried), proton);
    }
    best = std::max(best, hits);
  }
  return best;
}

void linkSitesOf(const LinkerSites& sites, const CrosslinkCandidateTuple& candidate,
                 std::vector<std::int32_t>& out) {
  out.clear();
  const std::string& peptide = candidate.peptide;
  const auto length = static_cast<std::int32_t>(peptide.size());
  bool nTerminus = false;
  bool cTerminus = false;
  for (std::size_t s = 0; s < sites.kinds.size(); ++s) {
    switch (sites.kinds[s]) {
      case LinkerSites::kResidues:
        for (std::int32_t p = 0; p < length; ++p) {
          if (sites.residues[s].find(peptide[static_cast<std::size_t>(p)]) != std::string::npos) {
            out.push_back(p);
          }
        }
        break;
      case LinkerSites::kPeptideN:
        nTerminus = true;
        break;
      case LinkerSites::kPeptideC:
        cTerminus = true;
        break;
      case LinkerSites::kProteinN:
        nTerminus = nTerminus || candidate.atProteinN;
        break;
      case LinkerSites::kProteinC:
        cTerminus = cTerminus || candidate.atProteinC;
        break;
      default:
        break;
    }
  }
  if (nTerminus) out.push_back(-1);
  if (cTerminus) out.push_back(length);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

CrosslinkCandidateScreen::CrosslinkCandidateScreen(
    const GroupSearchInputs& inputs, std::span<const IonScoreQuery> peaks,
    const FragmentMasses& masses, const LinkerSites& sites,
    const std::vector<CrosslinkCandidateTuple>& candidates, int threads, std::size_t kept)
    : m_first(candidates.data()), m_count(candidates.size()) {
  const std::size_t queries = std::min(inputs.queries.size(), peaks.size());
  m_kept.resize(inputs.queries.size());
  if (candidates.size() <= kept) {
    indexKeepers();
    return;
  }
  const auto water = static_cast<std::uint32_t>(masses.water);
  const PartnerMasses partnerMasses(candidates);
  const CandidatesByMass byMass(candidates, sites);
  // The query alone, to make its own pair sums.
  const auto rateQuery = [&](std::size_t q, GroupSearchInputs& alone, std::vector<Rated>& rated) {
    const MatchQuery& match = inputs.queries[q];
    if (!inputs.crosslinkPartner.admits(match)) return;
    const ScreenQuery query{&peaks[q], match.precursor, match.charge};
    alone.queries = inputs.queries.subspan(q, 1);
    SumCompletion completion(crosslinkPairWindows(alone), partnerMasses);
    rated.clear();
    for (std::size_t i = 0; i < byMass.size(); ++i) {
      // The partner, its termini and the linker: what the precursor
      // leaves beside this peptide with its own. A candidate no partner
      // completes the precursor with is no use to the query.
      const std::uint32_t own = byMass.massMinusOne(i) + 1 + water;
      if (own >= match.precursor) break;
      if (!completion.completes(std::int64_t{byMass.massMinusOne(i)} + 1)) continue;
      rated.push_back({openMassIonCount(masses, query, byMass.peptide(i), byMass.sites(i),
                                        match.precursor - own),
                       byMass.number(i)});
    }
    if (rated.size() <= kept) return;
    // The most ions first, ties to the earlier candidate: the same choice
    // on any number of threads.
    const auto better = [](const Rated& a, const Rated& b) {
      return a.ions != b.ions ? a.ions > b.ions : a.candidate < b.candidate;
    };
    std::nth_element(rated.begin(), rated.begin() + static_cast<std::ptrdiff_t>(kept), rated.end(),
                     better);
    std::vector<std::uint32_t> best;
    best.reserve(kept);
    for (std::size_t k = 0; k < kept; ++k) best.push_back(rated[k].candidate);
    std::sort(best.begin(), best.end());
    m_kept[q] = std::move(best);
  };

  const std::size_t workers =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1, queries);
  // A query left unrated (out of memory) scores every pair, as before.
  const auto work = [&](std::size_t worker) {
    try {
      std::vector<Rated> rated;
      GroupSearchInputs alone = inputs;
      for (std::size_t q = worker; q < queries; q += workers) rateQuery(q, alone, rated);
    } catch (const std::bad_alloc&) {
    }
  };
  if (workers <= 1) {
    if (queries > 0) work(0);
    indexKeepers();
    return;
  }
  {
    std::vector<std::jthread> pool;
    for (std::size_t w = 1; w < workers; ++w) {
      try {
        pool.emplace_back(work, w);
      } catch (const std::system_error&) {
        work(w);
      }
    }
    work(0);
  }
  indexKeepers();
}

CrosslinkCandidateScreen::CrosslinkCandidateScreen(
    const std::vector<CrosslinkCandidateTuple>& candidates,
    std::vector<std::optional<std::vector<std::uint32_t>>> kept)
    : m_first(candidates.data()), m_count(candidates.size()), m_kept(std::move(kept)) {
  for (std::optional<std::vector<std::uint32_t>>& list : m_kept) {
    if (!list) continue;
    std::erase_if(*list, [this](std::uint32_t c) { return c >= m_count; });
  }
  indexKeepers();
}

void CrosslinkCandidateScreen::indexKeepers() {
  m_scoresEveryPair.assign(m_kept.size(), 0);
  std::vector<std::uint32_t> keepers(m_count, 0);
  for (std::size_t q = 0; q < m_kept.size(); ++q) {
    if (!m_kept[q]) {
      m_scoresEveryPair[q] = 1;
      continue;
    }
    for (std::uint32_t candidate : *m_kept[q]) ++keepers[candidate];
  }
  m_keptBits.assign((m_count + 63) / 64, 0);
  m_keeperWords.assign(m_count, 0);
  m_keeperLists.clear();
  for (std::size_t c = 0; c < m_count; ++c) {
    if (keepers[c] > 0) m_keptBits[c / 64] |= std::uint64_t{1} << (c % 64);
    if (keepers[c] < 2) continue;
    m_keeperWords[c] = kSeveralKeepers | static_cast<std::uint32_t>(m_keeperLists.size());
    m_keeperLists.push_back(0);
    m_keeperLists.resize(m_keeperLists.size() + keepers[c]);
  }
  // Queries in ascending order leave each candidate's keepers ascending.
  for (std::size_t q = 0; q < m_kept.size(); ++q) {
    if (!m_kept[q]) continue;
    for (std::uint32_t candidate : *m_kept[q]) {
      if (keepers[candidate] == 1) {
        m_keeperWords[candidate] = static_cast<std::uint32_t>(q) + 1;
        continue;
      }
      const std::size_t list = m_keeperWords[candidate] & ~kSeveralKeepers;
      const std::uint32_t listed = ++m_keeperLists[list];
      m_keeperLists[list + listed] = static_cast<std::uint32_t>(q);
    }
  }
}

bool CrosslinkCandidateScreen::keeps(std::size_t candidate, std::int32_t query) const {
  if ((m_keptBits[candidate / 64] >> (candidate % 64) & 1) == 0) return false;
  const std::uint32_t word = m_keeperWords[candidate];
  const auto q = static_cast<std::uint32_t>(query);
  if ((word & kSeveralKeepers) == 0) return word == q + 1;
  const auto list = m_keeperLists.begin() + (word & ~kSeveralKeepers);
  return std::binary_search(list + 1, list + 1 + *list, q);
}

std::size_t CrosslinkCandidateScreen::numberOf(const CrosslinkCandidateTuple& candidate) const {
  const std::ptrdiff_t index = &candidate - m_first;
  return index < 0 ? m_count : static_cast<std::size_t>(index);
}

bool CrosslinkCandidateScreen::scoresPair(std::int32_t query, const CrosslinkCandidateTuple& first,
                                          const CrosslinkCandidateTuple& partner) const {
  return scoresPair(query, numberOf(first), numberOf(partner));
}

bool CrosslinkCandidateScreen::scoresPair(std::int32_t query, std::size_t first,
                                          std::size_t partner) const {
  if (query < 0 || static_cast<std::size_t>(query) >= m_kept.size()) return true;
  if (m_scoresEveryPair[static_cast<std::size_t>(query)] != 0) return true;
  if (first >= m_count || partner >= m_count) return true;
  return keeps(first, query) || keeps(partner, query);
}

bool CrosslinkCandidateScreen::keptBySome(std::size_t candidate) const {
  return candidate >= m_count || (m_keptBits[candidate / 64] >> (candidate % 64) & 1) != 0;
}

std::uint32_t CrosslinkCandidateScreen::keeperWord(std::size_t candidate) const {
  if (candidate >= m_count) return ~std::uint32_t{0};
  if (!keptBySome(candidate)) return 0;
  const std::uint32_t word = m_keeperWords[candidate];
  if ((word & kSeveralKeepers) == 0) return word;
  const auto list = m_keeperLists.begin() + (word & ~kSeveralKeepers);
  std::uint32_t bits = kSeveralKeepers;
  for (auto query = list + 1; query != list + 1 + *list; ++query) bits |= 1U << (*query % 31);
  return bits;
}

bool CrosslinkCandidateScreen::mayKeep(std::uint32_t word, std::int32_t query) {
  const auto q = static_cast<std::uint32_t>(query);
  if ((word & kSeveralKeepers) == 0) return word == q + 1;
  return (word >> (q % 31) & 1) != 0;
}

const std::optional<std::vector<std::uint32_t>>& CrosslinkCandidateScreen::keptOf(
    std::int32_t query) const {
  static const std::optional<std::vector<std::uint32_t>> kEveryPair;
  if (query < 0 || static_cast<std::size_t>(query) >= m_kept.size()) return kEveryPair;
  return m_kept[static_cast<std::size_t>(query)];
}

}  // namespace korvex
