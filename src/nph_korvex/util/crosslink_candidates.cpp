/*
 * Collects peptides that a crosslinker can join and finds the pairs of them that fit given mass
 * ranges. Each database entry is begun once, and its peptide spans are then tested and stored
 * under it as candidates. The pairing rules in CrosslinkIteratorFunctor decide on two candidates,
 * reached either by counting through all ordered pairs or through CrosslinkPartnerIndex. That
 * index sorts partners by profile and mass, so that only those whose sum lies in a range are put
 * to the rules. It refers to the candidate list by position, so the list must stay unchanged while
 * the index is used.
 */
#include "nph_korvex/util/crosslink_candidates.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

namespace korvex {

namespace {

// The length test comes first because std::equal reads as many characters of b as a has. The casts
// matter since tolower is undefined for negative char values.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The ranges are half-open, so neighbours do not overlap: 3 to 8 and 8 to 12 share no residue,
// while 3 to 8 and 7 to 12 do.
bool overlaps(const CPepResProtein& a, const CPepResProtein& b) {
  return a.accession == b.accession && a.start < b.endPlusOne && b.start < a.endPlusOne;
}

}  // namespace

// One matching kind is enough. The residue lists run parallel to kinds, and a residue kind without
// a list is passed over. Each peptide has both its own ends, so those kinds fit without a test.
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

// An empty list admits every protein. Within a pair an empty half matches anything; the database
// name is compared without regard to case, the accession exactly.
bool isCrosslinkProtein(const std::vector<std::pair<std::string, std::string>>& linkedProteins,
                        std::string_view database, std::string_view accession) {
  if (linkedProteins.empty()) return true;
  return std::any_of(linkedProteins.begin(), linkedProteins.end(), [&](const auto& linked) {
    return (linked.first.empty() || sameIgnoringCase(linked.first, database)) &&
           (linked.second.empty() || linked.second == accession);
  });
}

// Must come before the spans of the entry are collected: collectCrosslinkCandidate adds to the
// last entry in the slot and refuses a slot without one.
void beginCrosslinkEntry(CrosslinkSlot& slot, const CrosslinkEntryFacts& entry) {
  CrosslinkEntryRecord record;
  record.accession.assign(entry.accession);
  record.entryNumber = entry.entryNumber;
  record.frame = entry.frame;
  slot.entries.push_back(std::move(record));
}

// Stores the span as an occurrence and a candidate if it lies within the entry, is long enough and
// offers a site. False means that nothing was added.
bool collectCrosslinkCandidate(CrosslinkSlot& slot, const CrosslinkEntryFacts& entry,
                               const CrosslinkSpan& span) {
  if (slot.closed || slot.rules == nullptr || slot.entries.empty()) return false;
  // The end is the last residue itself, so it must be below the entry's length, and a span of one
  // residue has equal start and end.
  if (span.start < 0 || span.end < span.start || span.end >= entry.length) return false;
  const CrosslinkCollectionRules& rules = *slot.rules;
  const std::int32_t length = span.end - span.start + 1;
  if (length < rules.minLength) return false;
  const std::string_view peptide(entry.residues + span.start, static_cast<std::size_t>(length));
  // The first methionine is often removed from a finished protein, so a peptide at position 1
  // behind an M counts as protein N-terminal too. In MAKR both MAK and AK qualify.
  const bool atN = span.start == 0 || (span.start == 1 && entry.residues[0] == 'M');
  const bool atC = span.end == entry.length - 1;
  if (!rules.sites.fit(peptide, atN, atC)) return false;

  // The candidate below keeps the address of this element, so occurrences added later must not
  // move it.
  CPepResProtein& occurrence = slot.occurrences.emplace_back();
  occurrence.start = span.start;
  occurrence.endPlusOne = span.end + 1;
  occurrence.startsAtSite = span.startsAtSite;
  occurrence.endsAtSite = span.endsAtSite;
  // A dash stands in where the peptide touches the end of the entry, which also keeps the reads
  // inside the residues.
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

// Rewrites the tuple's list from its occurrences. Clearing it first makes a second call replace
// the items instead of doubling them.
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
  // The tuple holds its mass less one; the list takes the full value.
  list.m_residueMass = tuple.massMinusOne + 1;
  list.m_missedCleavages = tuple.missedCleavages;
}

// Applies the rules from the cheapest to the dearest: order, joint length, then proteins. settle
// repeats the first two from bare numbers, so a change here must be made there as well.
bool CrosslinkIteratorFunctor::accepts(const CrosslinkCandidateTuple& first,
                                       const CrosslinkCandidateTuple& second) const {
  if (m_bothOrders == 0) {
    const std::size_t a = first.peptide.size();
    const std::size_t b = second.peptide.size();
    // When one order is wanted, the longer peptide goes first, then the heavier, then the one
    // later in text order. Full equality passes, so this test lets a candidate pair with itself.
    const bool canonical = a > b || (a == b && (first.massMinusOne > second.massMinusOne ||
                                                (first.massMinusOne == second.massMinusOne &&
                                                 first.peptide.compare(second.peptide) >= 0)));
    if (!canonical) return false;
  }
  if (static_cast<std::int64_t>(first.peptide.size() + second.peptide.size()) < m_minimumLength) {
    return false;
  }
  // With different proteins allowed, the occurrences are not looked at.
  if (m_differentProteins) return true;
  bool sameProtein = false;
  for (const CPepResProtein* p : first.occurrences) {
    for (const CPepResProtein* q : second.occurrences) {
      // A single overlap anywhere refuses the pair, even if other occurrences lie apart. Spans 0
      // to 8 and 8 to 15 of one accession can pair; 0 to 8 and 5 to 12 cannot. A candidate paired
      // with itself fails here.
      if (overlaps(*p, *q)) return false;
      if (p->accession == q->accession) sameProtein = true;
    }
  }
  return sameProtein;
}

// Decides from lengths and masses as far as they go. kAccept is final, as the caller then skips
// accepts, so it may be given only where accepts would surely agree. kAsk is returned when the
// peptide text must break a tie or the occurrences must be compared.
CrosslinkIteratorFunctor::Verdict CrosslinkIteratorFunctor::settle(std::size_t firstLength,
                                                                   std::int64_t firstMass,
                                                                   std::size_t secondLength,
                                                                   std::int64_t secondMass) const {
  if (m_bothOrders == 0 &&
      (firstLength < secondLength || (firstLength == secondLength && firstMass < secondMass))) {
    return Verdict::kRefuse;
  }
  if (static_cast<std::int64_t>(firstLength + secondLength) < m_minimumLength) {
    return Verdict::kRefuse;
  }
  const bool tie = m_bothOrders == 0 && firstLength == secondLength && firstMass == secondMass;
  return tie || !m_differentProteins ? Verdict::kAsk : Verdict::kAccept;
}

// With one order wanted, a partner longer than the first peptide is refused anyway, and the index
// uses this bound to cut its walk short. Otherwise there is no bound.
std::size_t CrosslinkIteratorFunctor::longestPartner(std::size_t firstLength) const {
  return m_bothOrders == 0 ? firstLength : std::numeric_limits<std::size_t>::max();
}

// Reads a as a cell in a square of all ordered pairs, row by row: with 5 candidates, a = 13 is
// first 2 and second 3. True means that the number names a cell, not that the pair was accepted; a
// refused pair leaves out at its default.
bool CrosslinkIteratorFunctor::operator()(const crossLinkData& data, std::int64_t a,
                                          CrosslinkPair& out) const {
  out = CrosslinkPair{};
  if (data.candidates == nullptr || a < 0 || a >= data.pairCount) return false;
  const auto n = static_cast<std::int64_t>(data.candidates->size());
  if (n == 0) return false;
  const std::int64_t first = a / n;
  const std::int64_t second = a % n;
  // pairCount may be larger than the square of the candidates, so the row is checked too.
  if (first >= n) return false;
  if (accepts((*data.candidates)[static_cast<std::size_t>(first)],
              (*data.candidates)[static_cast<std::size_t>(second)])) {
    out.first = first;
    out.second = second;
  }
  return true;
}

// Gives ascending ranges with gaps between them, the form the partner index relies on. Bounds are
// inclusive whole numbers, so 1 to 4 and 5 to 9 join into 1 to 9, while 1 to 4 and 6 to 9 stay
// apart. A range whose low exceeds its high is dropped.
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

namespace {

// Widened before the one is added, so the largest stored mass does not wrap to 0.
std::int64_t residueMassOf(const CrosslinkCandidateTuple& candidate) {
  return std::int64_t{candidate.massMinusOne} + 1;
}

// Lengths past this are compared from the records: no peptide this long is
// scored, but the rules still order them.
constexpr std::size_t kLengthKeyCap = std::numeric_limits<std::uint16_t>::max();

// A key at the cap means that length or more. Two such keys say nothing about which peptide is
// longer, so offerInRanges falls back to the records for them.
std::uint16_t lengthKey(const CrosslinkCandidateTuple& candidate) {
  return static_cast<std::uint16_t>(std::min(candidate.peptide.size(), kLengthKeyCap));
}

}  // namespace

// Puts every candidate in profile 0, whose only table cell names window set 0.
ProfilePairWindows ProfilePairWindows::single(std::size_t candidates, PairMassRanges ranges) {
  ProfilePairWindows out;
  out.profileOf.assign(candidates, 0);
  out.windowsOf.assign(1, 0);
  out.windows.push_back(std::move(ranges));
  return out;
}

// Checks that each candidate has a valid profile and that each cell of the square table names an
// existing window set. The index later uses these numbers as subscripts without testing them
// again.
bool ProfilePairWindows::consistent(std::size_t candidates) const {
  const std::size_t squares = std::size_t{profiles} * profiles;
  return profiles > 0 && profileOf.size() == candidates && windowsOf.size() == squares &&
         std::all_of(profileOf.begin(), profileOf.end(),
                     [&](std::uint32_t p) { return p < profiles; }) &&
         std::all_of(windowsOf.begin(), windowsOf.end(),
                     [&](std::uint32_t w) { return w < windows.size(); });
}

CrosslinkPartnerIndex::CrosslinkPartnerIndex(const std::vector<CrosslinkCandidateTuple>& candidates,
                                             std::optional<PairMassRanges> ranges)
    : CrosslinkPartnerIndex(candidates, ranges ? std::optional(ProfilePairWindows::single(
                                                     candidates.size(), std::move(*ranges)))
                                               : std::nullopt) {}

// Keeps the address of the candidates, not a copy, so they must outlive the index. Windows that
// are absent or fail consistent leave nothing indexed.
CrosslinkPartnerIndex::CrosslinkPartnerIndex(const std::vector<CrosslinkCandidateTuple>& candidates,
                                             std::optional<ProfilePairWindows> windows)
    : m_candidates(&candidates) {
  if (!windows || !windows->consistent(candidates.size())) return;
  m_byWindows = true;
  m_profiles = windows->profiles;
  m_windowsOf = std::move(windows->windowsOf);
  indexPartners(windows->profileOf);
  indexRanges(windows->windows);
  // Moved last, because indexPartners still reads the profiles from windows. m_profiles is
  // likewise set beforehand, since it sizes the tables built there.
  m_profileOf = std::move(windows->profileOf);
}

void CrosslinkPartnerIndex::indexPartners(const std::vector<std::uint32_t>& profileOf) {
  const std::vector<CrosslinkCandidateTuple>& candidates = *m_candidates;
  const std::size_t n = candidates.size();
  // By profile and mass, ties in candidate order: the keys are read from
  // the records once, in order, rather than at every comparison.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(n);
  std::vector<std::uint16_t> lengths(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Profile in the upper 32 bits and mass in the lower, so one integer comparison sorts by both.
    // Profile 2 with a stored mass of 1000 gives 2 * 2^32 + 1000.
    keyed[i] = {std::uint64_t{profileOf[i]} << 32 | candidates[i].massMinusOne,
                static_cast<std::uint32_t>(i)};
    lengths[i] = lengthKey(candidates[i]);
  }
  std::sort(keyed.begin(), keyed.end());
  m_partners.resize(n);
  std::vector<std::int64_t> masses;
  m_longerFrom.assign(m_profiles * (kCutLengths + 1), LengthCut{});
  m_lightest.assign(m_profiles, 0);
  std::size_t k = 0;
  for (std::size_t profile = 0; profile < m_profiles; ++profile) {
    const std::size_t begin = k;
    masses.clear();
    // k runs on through all profiles, as sorting has put each profile's partners side by side.
    for (; k < n && keyed[k].first >> 32 == profile; ++k) {
      const std::uint32_t candidate = keyed[k].second;
      masses.push_back(std::int64_t{static_cast<std::uint32_t>(keyed[k].first)} + 1);
      m_partners[k] = PartnerSlot{candidate, lengths[candidate]};
    }
    // A profile without partners adds an empty run, which keeps run numbers equal to profile
    // numbers. The runs follow each other without gaps, so a position in m_partnerMasses is also
    // the position in m_partners.
    m_partnerMasses.add(masses);
    if (!masses.empty()) m_lightest[profile] = masses.front();
    // Walking back from the heaviest, the shortest partner from each
    // position on tells where a length stops finding partners short enough.
    std::vector<std::uint32_t> longerFrom(kCutLengths + 1, static_cast<std::uint32_t>(k));
    std::size_t shortest = kLengthKeyCap;
    // For partner lengths 5, 9, 7 at positions 0 to 2, a limit of 7 or more ends at 3, a limit of
    // 5 or 6 ends at 1, and the loop below sets smaller limits to the start. A partner before the
    // end may still be too long, so the rules are asked all the same.
    for (std::size_t at = k; at-- > begin;) {
      for (std::size_t length = m_partners[at].length; length < std::min(shortest, kCutLengths);
           ++length) {
        longerFrom[length] = static_cast<std::uint32_t>(at + 1);
      }
      shortest = std::min<std::size_t>(shortest, m_partners[at].length);
    }
    for (std::size_t length = 0; length < std::min(shortest, kCutLengths); ++length) {
      longerFrom[length] = static_cast<std::uint32_t>(begin);
    }
    for (std::size_t length = 0; length <= kCutLengths; ++length) {
      const std::uint32_t end = longerFrom[length];
      // The heaviest mass before the cut is kept with it, so that a profile out of reach can be
      // skipped at once. An empty stretch has no such mass and gets 0.
      m_longerFrom[profile * (kCutLengths + 1) + length] =
          LengthCut{end, end > begin ? masses[end - 1 - begin] : 0};
    }
  }
}

// Each set must be ascending and free of overlaps, as mergePairMassRanges leaves it: the highs are
// searched as an ascending run, and the extent is taken from the first low and the last high. Lows
// and highs share positions.
void CrosslinkPartnerIndex::indexRanges(const std::vector<PairMassRanges>& windows) {
  std::vector<std::int64_t> highs;
  for (const PairMassRanges& ranges : windows) {
    highs.clear();
    for (const auto& [low, high] : ranges) {
      m_rangeLows.push_back(low);
      highs.push_back(high);
    }
    m_rangeHighs.add(highs);
    // An empty set is stored as 0 to -1, which offerInRanges recognises by the low exceeding the
    // high.
    m_windowExtent.emplace_back(ranges.empty() ? 0 : ranges.front().first,
                                ranges.empty() ? -1 : ranges.back().second);
  }
}

const CrosslinkPartnerIndex::LengthCut& CrosslinkPartnerIndex::acceptableEnd(
    std::size_t profile, std::size_t firstLength, const CrosslinkIteratorFunctor& rules) const {
  // Limits from kCutLengths up share the last column, whose end is the end of the profile, so
  // nothing is cut there.
  const std::size_t longest = std::min(rules.longestPartner(firstLength), kCutLengths);
  return m_longerFrom[profile * (kCutLengths + 1) + longest];
}

// Replaces out with the partners that the rules accept for first. Without windows each candidate
// is tried in turn; with them each profile adds its partners by mass, so the list is in candidate
// order only after the final sort.
void CrosslinkPartnerIndex::partnersOf(std::size_t first, const CrosslinkIteratorFunctor& rules,
                                       std::vector<std::int64_t>& out, PartnerOrder order) const {
  out.clear();
  if (m_candidates == nullptr || first >= m_candidates->size()) return;
  const std::vector<CrosslinkCandidateTuple>& candidates = *m_candidates;
  if (!m_byWindows) {
    const CrosslinkCandidateTuple& one = candidates[first];
    for (std::size_t second = 0; second < candidates.size(); ++second) {
      if (rules.accepts(one, candidates[second])) out.push_back(static_cast<std::int64_t>(second));
    }
    return;
  }
  // The table is stored row by row: with 3 profiles, profile 2 starts at cell 6, and its windows
  // with profile 1 are in cell 7.
  const std::size_t row = std::size_t{m_profileOf[first]} * m_profiles;
  for (std::size_t profile = 0; profile < m_profiles; ++profile) {
    offerInRanges(first, profile, m_windowsOf[row + profile], rules, out);
  }
  if (order == PartnerOrder::kByIndex) std::sort(out.begin(), out.end());
}

// Walks the partner masses and the ranges forward together. Take own mass 500, partners 300, 450
// and 700, and ranges 900 to 960 and 1190 to 1210: 450 is offered for the first range with sum
// 950, and 700 for the second with sum 1200. As ranges do not overlap, no partner is offered
// twice.
void CrosslinkPartnerIndex::offerInRanges(std::size_t first, std::size_t profile,
                                          std::size_t windowSet,
                                          const CrosslinkIteratorFunctor& rules,
                                          std::vector<std::int64_t>& out) const {
  const std::vector<CrosslinkCandidateTuple>& candidates = *m_candidates;
  const CrosslinkCandidateTuple& one = candidates[first];
  const std::uint16_t ownLength = lengthKey(one);
  const std::size_t from = m_partnerMasses.begin(profile);
  const LengthCut& cut = acceptableEnd(profile, ownLength, rules);
  const std::size_t to = cut.end;
  const auto [lowestSum, highestSum] = m_windowExtent[windowSet];
  if (from >= to || lowestSum > highestSum) return;
  // Both sides of the later comparisons are full masses, with the one added back.
  const std::int64_t own = residueMassOf(one);
  // Most profiles' masses cannot reach the ranges at all.
  if (m_lightest[profile] + own > highestSum || cut.heaviest + own < lowestSum) return;
  const std::size_t rangesFrom = m_rangeHighs.begin(windowSet);
  const std::size_t rangesTo = m_rangeHighs.end(windowSet);
  const auto offer = [&](std::size_t second) {
    if (rules.accepts(one, candidates[second])) out.push_back(static_cast<std::int64_t>(second));
  };
  // Partners in mass order: their lengths and masses sit side by side, so
  // most are settled without reading their records.
  const auto offerAt = [&](std::size_t k) {
    const PartnerSlot& partner = m_partners[k];
    const std::size_t second = partner.candidate;
    if (ownLength == kLengthKeyCap || partner.length == kLengthKeyCap) {
      offer(second);
      return;
    }
    switch (rules.settle(ownLength, own, partner.length, m_partnerMasses.at(k))) {
      case CrosslinkIteratorFunctor::Verdict::kRefuse:
        return;
      case CrosslinkIteratorFunctor::Verdict::kAccept:
        out.push_back(static_cast<std::int64_t>(second));
        return;
      case CrosslinkIteratorFunctor::Verdict::kAsk:
        offer(second);
        return;
    }
  };
  std::size_t at = from;
  // Starts at the first range whose high reaches the lightest sum; the ranges before it lie wholly
  // below.
  std::size_t range = m_rangeHighs.lowerBound(windowSet, rangesFrom, m_partnerMasses.at(at) + own);
  while (range < rangesTo) {
    // Lows ascend, so the search goes on from at and never has to turn back.
    at = m_partnerMasses.lowerBound(profile, at, m_rangeLows[range] - own);
    // Later ranges need partners at least as heavy, and those lie past the cut as well.
    if (at >= to) break;
    const std::int64_t sum = m_partnerMasses.at(at) + own;
    const std::int64_t high = m_rangeHighs.at(range);
    if (sum > high) {
      // The lightest partner left lies past this range: on to the first
      // range that reaches it.
      range = m_rangeHighs.lowerBound(windowSet, range + 1, sum);
      continue;
    }
    // The lower bound has already met the range's low, so only the high needs testing as the sums
    // rise.
    for (; at < to && m_partnerMasses.at(at) + own <= high; ++at) offerAt(at);
    ++range;
  }
}

// Merges the ranges first, since the index needs them ascending and apart. An empty list of ranges
// yields no pairs, unlike an index built without ranges, which tries every candidate. The partners
// vector is reused because partnersOf clears it.
std::vector<CrosslinkPair> pairsInMassRanges(const std::vector<CrosslinkCandidateTuple>& candidates,
                                             const PairMassRanges& ranges,
                                             const CrosslinkIteratorFunctor& rules) {
  const CrosslinkPartnerIndex index(candidates, mergePairMassRanges(ranges));
  std::vector<CrosslinkPair> pairs;
  std::vector<std::int64_t> partners;
  for (std::size_t first = 0; first < candidates.size(); ++first) {
    index.partnersOf(first, rules, partners);
    for (const std::int64_t second : partners) {
      pairs.push_back({static_cast<std::int64_t>(first), second});
    }
  }
  return pairs;
}

}  // namespace korvex
