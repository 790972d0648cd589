#include "nph_korvex/util/crosslink_candidates.h"

namespace korvex {

namespace {

bool overlaps(const CPepResProtein& a, const CPepResProtein& b) {
  return a.accession == b.accession && a.start < b.endPlusOne && b.start < a.endPlusOne;
}

}  // namespace

bool CrosslinkIteratorFunctor::accepts(const CrosslinkCandidateTuple& first,
                                       const CrosslinkCandidateTuple& second) const {
  if (m_bothOrders == 0) {
    const std::size_t a = first.peptide.size();
    const std::size_t b = second.peptide.size();
    const bool canonical = a > b || (a == b && (first.massMinusOne > second.massMinusOne ||
                                                (first.massMinusOne == second.massMinusOne &&
                                                 first.peptide.compare(second.peptide) >= 0)));
    if (!canonical) return false;
  }
  if (static_cast<std::int64_t>(first.peptide.size() + second.peptide.size()) < m_minimumLength) {
    return false;
  }
  if (m_differentProteins) return true;
  bool sameProtein = false;
  for (const CPepResProtein* p : first.occurrences) {
    for (const CPepResProtein* q : second.occurrences) {
      if (overlaps(*p, *q)) return false;
      if (p->accession == q->accession) sameProtein = true;
    }
  }
  return sameProtein;
}

bool CrosslinkIteratorFunctor::operator()(const crossLinkData& data, std::int64_t a,
                                          CrosslinkPair& out) const {
  out = CrosslinkPair{};
  if (data.candidates == nullptr || a < 0 || a >= data.pairCount) return false;
  const auto n = static_cast<std::int64_t>(data.candidates->size());
  if (n == 0) return false;
  const std::int64_t first = a / n;
  const std::int64_t second = a % n;
  if (first >= n) return false;
  if (accepts((*data.candidates)[static_cast<std::size_t>(first)],
              (*data.candidates)[static_cast<std::size_t>(second)])) {
    out.first = first;
    out.second = second;
  }
  return true;
}

}  // namespace korvex
