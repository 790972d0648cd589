#include "nph_korvex/util/crosslink_candidates.h"

#include <algorithm>
#include <cctype>

namespace korvex {

namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool overlaps(const CPepResProtein& a, const CPepResProtein& b) {
  return a.accession == b.accession && a.start < b.endPlusOne && b.start < a.endPlusOne;
}

}  // namespace

bool LinkerSites::fit(std::string_view peptide, bool atProteinN, bool atProteinC) const {
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    switch (kinds[i]) {
      case kResidues:
        if (i < residues.size() && peptide.find_first_of(residues[i]) != std::string_view::npos) {
          return true;
        }
        break;
      case kPeptideN:
      case kPeptideC:
        return true;
      case kProteinN:
        if (atProteinN) return true;
        break;
      case kProteinC:
        if (atProteinC) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

bool isCrosslinkProtein(const std::vector<std::pair<std::string, std::string>>& linkedProteins,
                        std::string_view database, std::string_view accession) {
  if (linkedProteins.empty()) return true;
  return std::any_of(linkedProteins.begin(), linkedProteins.end(), [&](const auto& linked) {
    return (linked.first.empty() || sameIgnoringCase(linked.first, database)) &&
           (linked.second.empty() || linked.second == accession);
  });
}

void beginCrosslinkEntry(CrosslinkSlot& slot, const CrosslinkEntryFacts& entry) {
  CrosslinkEntryRecord record;
  record.accession.assign(entry.accession);
  record.entryNumber = entry.entryNumber;
  record.frame = entry.frame;
  slot.entries.push_back(std::move(record));
}

bool collectCrosslinkCandidate(CrosslinkSlot& slot, const CrosslinkEntryFacts& entry,
                               const CrosslinkSpan& span) {
  if (slot.closed || slot.rules == nullptr || slot.entries.empty()) return false;
  if (span.start < 0 || span.end < span.start || span.end >= entry.length) return false;
  const CrosslinkCollectionRules& rules = *slot.rules;
  const std::int32_t length = span.end - span.start + 1;
  if (length < rules.minLength) return false;
  const std::string_view peptide(entry.residues + span.start, static_cast<std::size_t>(length));
  const bool atN = span.start == 0 || (span.start == 1 && entry.residues[0] == 'M');
  const bool atC = span.end == entry.length - 1;
  if (!rules.sites.fit(peptide, atN, atC)) return false;

  CPepResProtein& occurrence = slot.occurrences.emplace_back();
  occurrence.start = span.start;
  occurrence.endPlusOne = span.end + 1;
  occurrence.startsAtSite = span.startsAtSite;
  occurrence.endsAtSite = span.endsAtSite;
  occurrence.accessionText.assign(entry.accession);
  occurrence.residueBefore = span.start > 0 ? entry.residues[span.start - 1] : '-';
  occurrence.residueAfter = span.end + 1 < entry.length ? entry.residues[span.end + 1] : '-';
  occurrence.accession.assign(entry.accession);
  occurrence.database = rules.databaseNumber;
  occurrence.entryNumber = entry.entryNumber;
  occurrence.frame = entry.frame;
  occurrence.geneticCode = entry.geneticCode;

  CrosslinkCandidateTuple candidate;
  candidate.peptide.assign(peptide);
  candidate.occurrences.push_back(&occurrence);
  candidate.accession.assign(entry.accession);
  candidate.massMinusOne = span.massMinusOne;
  candidate.missedCleavages = span.missedCleavages;
  candidate.atProteinN = atN;
  candidate.atProteinC = atC;
  candidate.firstResidue = static_cast<unsigned char>(peptide.front());
  candidate.lastResidue = static_cast<unsigned char>(peptide.back());
  slot.entries.back().candidates.push_back(std::move(candidate));
  return true;
}

void buildCrosslinkOccurrences(CrosslinkCandidateTuple& tuple) {
  CrosslinkTupleOccurrences& list = tuple.occurrenceList;
  list.m_items.clear();
  list.m_items.reserve(tuple.occurrences.size());
  for (const CPepResProtein* p : tuple.occurrences) {
    CrosslinkItem item;
    item.database = p->database;
    item.entry = p->entryNumber;
    item.frame = p->frame;
    item.geneticCode = p->geneticCode;
    item.accession = p->accession.c_str();
    item.start = p->start;
    item.endPlusOne = p->endPlusOne;
    item.residueBefore = p->residueBefore;
    item.residueAfter = p->residueAfter;
    list.m_items.push_back(item);
  }
  list.m_residueMass = tuple.massMinusOne + 1;
  list.m_missedCleavages = tuple.missedCleavages;
}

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

PairMassRanges mergePairMassRanges(PairMassRanges ranges) {
  std::sort(ranges.begin(), ranges.end());
  PairMassRanges merged;
  for (const auto& range : ranges) {
    if (range.first > range.second) continue;
    if (!merged.empty() && range.first <= merged.back().second + 1) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

std::vector<CrosslinkPair> pairsInMassRanges(const std::vector<CrosslinkCandidateTuple>& candidates,
                                             const PairMassRanges& ranges,
                                             const CrosslinkIteratorFunctor& rules) {
  const std::size_t n = candidates.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  const auto massOf = [&](std::size_t i) { return std::int64_t{candidates[i].massMinusOne} + 1; };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return massOf(a) < massOf(b); });
  std::vector<std::int64_t> mass(n);
  for (std::size_t k = 0; k < n; ++k) mass[k] = massOf(order[k]);

  std::vector<CrosslinkPair> pairs;
  const auto offer = [&](std::size_t a, std::size_t b) {
    if (rules.accepts(candidates[a], candidates[b])) {
      pairs.push_back({static_cast<std::int64_t>(a), static_cast<std::int64_t>(b)});
    }
  };
  // Each unordered pair {p, q} with q at or below p in mass order is met
  // once per range; both of its orders are offered to the rules.
  for (const auto& [low, high] : ranges) {
    if (n == 0) break;
    // p runs upwards from the lightest candidate that can be the heavier of
    // a pair reaching low; the mass window of its partners moves downwards,
    // and with it both ends of their positions.
    auto p = static_cast<std::size_t>(
        std::lower_bound(mass.begin(), mass.end(), (low + 1) / 2) - mass.begin());
    if (p == n) continue;
    auto upper = static_cast<std::size_t>(
        std::upper_bound(mass.begin(), mass.end(), high - mass[p]) - mass.begin());
    auto lower = static_cast<std::size_t>(
        std::lower_bound(mass.begin(), mass.end(), low - mass[p]) - mass.begin());
    for (; p < n && mass[p] + mass[0] <= high; ++p) {
      while (upper > 0 && mass[upper - 1] > high - mass[p]) --upper;
      while (lower > 0 && mass[lower - 1] >= low - mass[p]) --lower;
      const std::size_t end = std::min(upper, p + 1);
      for (std::size_t q = lower; q < end; ++q) {
        offer(order[p], order[q]);
        if (q != p) offer(order[q], order[p]);
      }
    }
  }
  // Ranges are apart, so no pair is met twice.
  std::sort(pairs.begin(), pairs.end(), [](const CrosslinkPair& a, const CrosslinkPair& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  return pairs;
}

}  // namespace korvex
