#include "nph_korvex/scoring/crosslink_candidate_screen.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "nph_korvex/scoring/crosslink_pair_windows.h"
#include "nph_korvex/scoring/fragment_series.h"
#include "tessolin/process/worker_threads.h"

namespace korvex {

using tessolin::runWorkers;
using tessolin::shareStart;
using tessolin::sortOnWorkers;
using tessolin::workersFor;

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
bool inSomeWindow(const ScreenQuery& query, std::uint32_t mass) {
  if (query.bins != nullptr) {
    if (!query.bins->mayHold(mass)) return false;
    if (query.bins->surelyHolds(mass)) return true;
  }
  return inSomeWindow(*query.peaks, mass);
}

std::int32_t ionHits(const ScreenQuery& query, std::uint32_t neutral, std::uint32_t proton) {
  std::int32_t hits = inSomeWindow(query, neutral + proton) ? 1 : 0;
  if (query.charge >= 3 && inSomeWindow(query, (neutral + 2 * proton) >> 1)) ++hits;
  return hits;
}

// Which residue masses the candidates have, to 1/64 Da: whether some
// candidate can complete a pair sum, without searching them.
class PartnerMasses {
 public:
  // massesMinusOne: every candidate's residue mass - 1, ascending.
  explicit PartnerMasses(std::span<const std::uint32_t> massesMinusOne) {
    const std::uint32_t heaviest = massesMinusOne.empty() ? 0 : massesMinusOne.back();
    m_below.assign(((std::size_t{heaviest} + 1) >> kShift) + 2, 0);
    for (const std::uint32_t mass : massesMinusOne) {
      ++m_below[((std::size_t{mass} + 1) >> kShift) + 1];
    }
    for (std::size_t b = 1; b < m_below.size(); ++b) m_below[b] += m_below[b - 1];
    m_lowest = massesMinusOne.empty()
                   ? binsEnd()
                   : ((std::int64_t{massesMinusOne.front()} + 1) >> kShift) << kShift;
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
    // The next candidate, a little heavier, mostly finds partners through
    // the same range as the last: asked first, it spares the walk.
    const auto reaches = [&](std::size_t r) {
      return m_partners.anyBetween(sums[r].first - own, sums[r].second - own);
    };
    if (m_lastReached >= m_from && m_lastReached < m_to && reaches(m_lastReached)) return true;
    for (std::size_t r = m_from; r < m_to; ++r) {
      if (reaches(r)) {
        m_lastReached = r;
        return true;
      }
    }
    return false;
  }

 private:
  const PartnerMasses& m_partners;
  std::optional<PairMassRanges> m_sums;  // nothing: every candidate completes one
  std::size_t m_from = 0;
  std::size_t m_to = 0;
  std::size_t m_lastReached = 0;
};

// The candidates as the rating visits them, in ascending mass (ties in
// their own order). Every query reads the masses of them all, and the
// residues and link sites of those whose mass a partner completes: all lie
// side by side here, in that order, rather than in records far apart.
class CandidatesByMass {
 public:
  // Reads the records on up to workers workers, a share each.
  CandidatesByMass(const std::vector<CrosslinkCandidateTuple>& candidates,
                   const LinkerSites& linkerSites, std::size_t workers) {
    const std::size_t n = candidates.size();
    workers = workersFor(n, workers);
    // Sorted as mass and number in one word: each record read once, in order.
    std::vector<std::uint64_t> keys(n);
    std::vector<std::uint32_t> lengths(n);
    std::vector<std::uint32_t> siteCounts(n);
    std::vector<std::vector<std::int32_t>> shareSites(workers);
    runWorkers(workers, [&](std::size_t w) {
      std::vector<std::int32_t> sites;
      for (std::size_t c = shareStart(n, workers, w); c < shareStart(n, workers, w + 1); ++c) {
        keys[c] = std::uint64_t{candidates[c].massMinusOne} << 32 | c;
        lengths[c] = static_cast<std::uint32_t>(candidates[c].peptide.size());
        linkSitesOf(linkerSites, candidates[c], sites);
        siteCounts[c] = static_cast<std::uint32_t>(sites.size());
        shareSites[w].insert(shareSites[w].end(), sites.begin(), sites.end());
      }
    });
    // Where each candidate's sites start among the shares' (candidate order).
    std::vector<std::size_t> ownSitesFrom(n + 1, 0);
    for (std::size_t c = 0; c < n; ++c) ownSitesFrom[c + 1] = ownSitesFrom[c] + siteCounts[c];
    std::vector<std::int32_t> ownSites;
    ownSites.reserve(ownSitesFrom[n]);
    for (const std::vector<std::int32_t>& share : shareSites) {
      ownSites.insert(ownSites.end(), share.begin(), share.end());
    }
    sortOnWorkers(keys, workers);
    m_numbers.resize(n);
    m_massesMinusOne.resize(n);
    m_textFrom.assign(n + 1, 0);
    m_sitesFrom.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = static_cast<std::uint32_t>(keys[i]);
      m_numbers[i] = c;
      m_massesMinusOne[i] = static_cast<std::uint32_t>(keys[i] >> 32);
      m_textFrom[i + 1] = m_textFrom[i] + lengths[c];
      m_sitesFrom[i + 1] = m_sitesFrom[i] + siteCounts[c];
    }
    // Every query reads the residues and sites of the candidates it rates in
    // mass order: copied into that order once, rather than read from
    // records scattered over the candidates by every query.
    m_text.resize(m_textFrom[n]);
    m_sites.resize(m_sitesFrom[n]);
    runWorkers(workers, [&](std::size_t w) {
      for (std::size_t i = shareStart(n, workers, w); i < shareStart(n, workers, w + 1); ++i) {
        const std::uint32_t c = m_numbers[i];
        const std::string& peptide = candidates[c].peptide;
        std::copy(peptide.begin(), peptide.end(),
                  m_text.begin() + static_cast<std::ptrdiff_t>(m_textFrom[i]));
        std::copy(ownSites.begin() + static_cast<std::ptrdiff_t>(ownSitesFrom[c]),
                  ownSites.begin() + static_cast<std::ptrdiff_t>(ownSitesFrom[c + 1]),
                  m_sites.begin() + static_cast<std::ptrdiff_t>(m_sitesFrom[i]));
      }
    });
  }
  // Every candidate's residue mass - 1, ascending.
  std::span<const std::uint32_t> massesMinusOne() const { return m_massesMinusOne; }
  std::size_t size() const { return m_numbers.size(); }
  // Of the i-th lightest: its place in the candidates, mass, residues and
  // link sites.
  std::uint32_t number(std::size_t i) const { return m_numbers[i]; }
  std::uint32_t massMinusOne(std::size_t i) const { return m_massesMinusOne[i]; }
  // How many candidates have a residue mass below mass (1/65536 Da).
  std::size_t lighterThan(std::uint32_t mass) const {
    if (mass == 0) return 0;
    return static_cast<std::size_t>(
        std::lower_bound(m_massesMinusOne.begin(), m_massesMinusOne.end(), mass - 1) -
        m_massesMinusOne.begin());
  }
  std::string_view peptide(std::size_t i) const {
    return std::string_view(m_text).substr(m_textFrom[i], m_textFrom[i + 1] - m_textFrom[i]);
  }
  std::span<const std::int32_t> sites(std::size_t i) const {
    return std::span<const std::int32_t>(m_sites).subspan(m_sitesFrom[i],
                                                          m_sitesFrom[i + 1] - m_sitesFrom[i]);
  }

 private:
  // In ascending mass: the candidates' places, masses, residues (one after
  // another) and link sites.
  std::vector<std::uint32_t> m_numbers;
  std::vector<std::uint32_t> m_massesMinusOne;
  std::string m_text;
  std::vector<std::size_t> m_textFrom;
  std::vector<std::int32_t> m_sites;
  std::vector<std::size_t> m_sitesFrom;
};

struct Rated {
  std::int32_t ions = 0;
  std::uint32_t candidate = 0;
};

// The queries a rating visits, those with the most candidates lighter
// than their precursor first (ties in query order).
std::vector<std::uint32_t> costliestFirst(std::span<const MatchQuery> queries,
                                          const CandidatesByMass& byMass) {
  std::vector<std::pair<std::size_t, std::uint32_t>> costs;
  costs.reserve(queries.size());
  for (std::size_t q = 0; q < queries.size(); ++q) {
    costs.emplace_back(byMass.lighterThan(queries[q].precursor), static_cast<std::uint32_t>(q));
  }
  std::sort(costs.begin(), costs.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<std::uint32_t> order;
  order.reserve(costs.size());
  for (const auto& cost : costs) order.push_back(cost.second);
  return order;
}

}  // namespace

void PeakWindowBins::set(std::vector<std::uint64_t>& bits, std::size_t first, std::size_t last) {
  if (last < first) return;
  if ((last >> 6) >= bits.size()) bits.resize((last >> 6) + 1, 0);
  for (std::size_t bin = first; bin <= last; ++bin)
    bits[bin >> 6] |= std::uint64_t{1} << (bin & 63);
}

void PeakWindowBins::cover(const IonScoreQuery& peaks) {
  std::fill(m_reached.begin(), m_reached.end(), 0);
  std::fill(m_whole.begin(), m_whole.end(), 0);
  constexpr std::uint64_t kBin = std::uint64_t{1} << kShift;
  for (std::int32_t w = 0; w < peaks.windowCount; ++w) {
    const std::uint64_t low = windowLower(peaks.peakWindows[w]);
    const std::uint64_t high = windowUpper(peaks.peakWindows[w]);
    if (high < low) continue;
    set(m_reached, low >> kShift, high >> kShift);
    // The bins from the first that starts at or above low to the last that
    // ends at or below high.
    const std::uint64_t firstWhole = (low + kBin - 1) >> kShift;
    const std::uint64_t endWhole = (high + 1) >> kShift;
    if (endWhole > firstWhole) set(m_whole, firstWhole, endWhole - 1);
  }
}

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
  const CandidatesByMass byMass(candidates, sites, static_cast<std::size_t>(std::max(threads, 1)));
  const PartnerMasses partnerMasses(byMass.massesMinusOne());
  // The query alone, to make its own pair sums.
  const auto rateQuery = [&](std::size_t q, GroupSearchInputs& alone, std::vector<Rated>& rated,
                             PeakWindowBins& bins) {
    const MatchQuery& match = inputs.queries[q];
    if (!inputs.crosslinkPartner.admits(match)) return;
    bins.cover(peaks[q]);
    const ScreenQuery query{&peaks[q], match.precursor, match.charge, &bins};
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

  // A query's rating costs about as many candidates as are lighter than
  // its precursor, and those counts differ widely between queries:
  // the workers take the queries one at a time, the costliest first, so
  // that no worker is left with a costly query after the others are done.
  const std::vector<std::uint32_t> order = costliestFirst(inputs.queries.first(queries), byMass);
  std::atomic<std::size_t> next{0};
  // A query left unrated (out of memory) scores every pair, as before.
  const auto work = [&] {
    try {
      std::vector<Rated> rated;
      PeakWindowBins bins;
      GroupSearchInputs alone = inputs;
      for (std::size_t taken = next++; taken < order.size(); taken = next++) {
        rateQuery(order[taken], alone, rated, bins);
      }
    } catch (const std::bad_alloc&) {
    }
  };
  runWorkers(std::min(static_cast<std::size_t>(std::max(threads, 1)), order.size()),
             [&](std::size_t) { work(); });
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
  m_keeperFrom.assign(m_count + 1, 0);
  for (std::size_t q = 0; q < m_kept.size(); ++q) {
    if (!m_kept[q]) {
      m_scoresEveryPair[q] = 1;
      continue;
    }
    for (std::uint32_t candidate : *m_kept[q]) ++m_keeperFrom[candidate + 1];
  }
  m_keptBits.assign((m_count + 63) / 64, 0);
  for (std::size_t c = 0; c < m_count; ++c) {
    if (m_keeperFrom[c + 1] > 0) m_keptBits[c / 64] |= std::uint64_t{1} << (c % 64);
    m_keeperFrom[c + 1] += m_keeperFrom[c];
  }
  m_keepers.resize(m_keeperFrom[m_count]);
  // Queries in ascending order leave each candidate's keepers ascending.
  std::vector<std::uint32_t> filled(m_keeperFrom.begin(), m_keeperFrom.end() - 1);
  for (std::size_t q = 0; q < m_kept.size(); ++q) {
    if (!m_kept[q]) continue;
    for (std::uint32_t candidate : *m_kept[q]) {
      m_keepers[filled[candidate]++] = static_cast<std::uint32_t>(q);
    }
  }
  m_wordBlocks = QueryBlocks(kKeeperBlocks, m_kept.size());
  indexKeeperRows();
}

void CrosslinkCandidateScreen::indexKeeperRows() {
  m_keptBefore.assign(m_keptBits.size(), 0);
  std::uint32_t kept = 0;
  for (std::size_t word = 0; word < m_keptBits.size(); ++word) {
    m_keptBefore[word] = kept;
    kept += static_cast<std::uint32_t>(std::popcount(m_keptBits[word]));
  }
  const std::size_t queries = m_kept.size();
  m_rowBlocks = QueryBlocks(kKeeperRowBlocks, queries);
  m_rowsExact = queries <= kKeeperRowBlocks;
  m_keeperRows.assign(kept, KeeperRow{});
  std::size_t row = 0;
  for (std::size_t c = 0; c < m_count; ++c) {
    if (m_keeperFrom[c + 1] == m_keeperFrom[c]) continue;
    KeeperRow& bits = m_keeperRows[row++];
    for (const std::uint32_t query : keepersOf(c)) {
      const std::uint32_t block = m_rowBlocks.of(query);
      bits.bits[block >> 6] |= std::uint64_t{1} << (block & 63);
    }
  }
}

bool CrosslinkCandidateScreen::keeps(std::size_t candidate, std::int32_t query) const {
  if (candidate >= m_count) return true;
  const std::uint64_t word = m_keptBits[candidate / 64];
  const std::uint64_t below = (std::uint64_t{1} << (candidate % 64)) - 1;
  if ((word >> (candidate % 64) & 1) == 0) return false;
  const auto q = static_cast<std::uint32_t>(query);
  if (q >= m_kept.size()) return false;
  const KeeperRow& row = m_keeperRows[m_keptBefore[candidate / 64] +
                                      static_cast<std::uint32_t>(std::popcount(word & below))];
  const std::uint32_t block = m_rowBlocks.of(q);
  if ((row.bits[block >> 6] >> (block & 63) & 1) == 0) return false;
  if (m_rowsExact) return true;
  const std::span<const std::uint32_t> keepers = keepersOf(candidate);
  return std::binary_search(keepers.begin(), keepers.end(), q);
}

std::span<const std::uint32_t> CrosslinkCandidateScreen::keepersOf(std::size_t candidate) const {
  if (candidate >= m_count) return {};
  return std::span<const std::uint32_t>(m_keepers).subspan(
      m_keeperFrom[candidate], m_keeperFrom[candidate + 1] - m_keeperFrom[candidate]);
}

std::uint32_t CrosslinkCandidateScreen::keeperWord(std::size_t candidate) const {
  if (candidate >= m_count) return ~std::uint32_t{0};
  const std::span<const std::uint32_t> keepers = keepersOf(candidate);
  if (keepers.size() < 2) return keepers.empty() ? 0 : keepers.front() + 1;
  std::uint32_t bits = kSeveralKeepers;
  for (const std::uint32_t query : keepers) bits |= 1U << keeperBlock(query);
  return bits;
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

const std::optional<std::vector<std::uint32_t>>& CrosslinkCandidateScreen::keptOf(
    std::int32_t query) const {
  static const std::optional<std::vector<std::uint32_t>> kEveryPair;
  if (query < 0 || static_cast<std::size_t>(query) >= m_kept.size()) return kEveryPair;
  return m_kept[static_cast<std::size_t>(query)];
}

}  // namespace korvex
