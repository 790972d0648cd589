/*
 * Turns the places where sequence tags occur in a candidate peptide into one score for that
 * arrangement. Occurrences from the forward and reversed strings are tested against cumulative N-
 * and C-terminal fragment masses, and those that agree are stored as hits per tag. The combining
 * step then walks the choices of hits, joins neighbouring tags into groups so that shared residues
 * are not counted twice, and keeps the best binomial score with its summary. Hit lists, ladders
 * and choice digits are members that successive calls overwrite, so one scorer must serve one
 * arrangement at a time.
 */
#include "nph_korvex/mods/tag_scoring.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>

namespace korvex {

namespace {

using namespace tag_series;

// The count of choices is tested against multiples of this, so a query with fewer than 4096
// choices is scored without a poll.
constexpr std::int32_t kPollEvery = 4096;

// An inclusive mass range. A high end below the low end holds nothing, which a large negative
// shift can produce.
struct Window {
  std::int64_t low = 0;
  std::int64_t high = 0;
};

// The low window moved by shift (a lower bound below 0 becomes 0).
Window shifted(Window w, std::int64_t shift) {
  // Only the lower bound is clamped: 5..8 moved by -6 becomes 0..2, while moved by -10 it becomes
  // 0..-2, which matches nothing.
  return {std::max<std::int64_t>(0, w.low + shift), w.high + shift};
}

// Residues that permit the water-loss series; isRknq below does the same for the ammonia-loss
// series.
bool isStde(char c) { return c == 'S' || c == 'T' || c == 'D' || c == 'E'; }
bool isRknq(char c) { return c == 'R' || c == 'K' || c == 'N' || c == 'Q'; }

// The losses a series needs at position p of the ladder.
struct LossSites {
  // The n values are the shortest prefix length that contains a suitable residue, the c values the
  // highest index of one. For ASK, nH2O is 2 and cH2O is 1, nNH3 is 3 and cNH3 is 2.
  std::int32_t nH2O, nNH3, cH2O, cNH3;

  // For N-terminal series p is the number of residues in the fragment, for C-terminal ones the
  // index of its first residue, hence the opposite comparisons. In ASK a b fragment may lose water
  // from p = 2 on, a y fragment up to p = 1.
  bool allow(int id, std::int32_t p) const {
    switch (id) {
      case kANh3: case kBNh3: case kANh32: case kBNh32:
        return nNH3 <= p;
      case kAH2o: case kBH2o: case kAH2o2: case kBH2o2:
        return nH2O <= p;
      case kYNh3: case kYNh32:
        return p <= cNH3;
      case kYH2o: case kYH2o2:
        return p <= cH2O;
      case kX: case kX2:
        // At p = 0 the C-terminal fragment would be the whole peptide, so the x series needs at
        // least one residue before it.
        return p >= 1;
      default:
        return true;
    }
  }
};

// The first series of family whose fragment from base falls in window, is
// marked in block (when one is named) and has its loss site; -1 for none.
std::int32_t walkSeries(const TagSeriesFamily& family, std::int64_t base, Window window,
                        const TagSeriesBlock* block, const LossSites& losses, std::int32_t p) {
  if (family.count == 0) return -1;
  // Rejects the family without a walk when even its extreme offsets miss. With base 1000 and
  // offsets from -20 to 5, a window of 1010..1020 is out of reach because 1005 is the largest
  // value.
  if (base + family.max < window.low || base + family.min > window.high) return -1;
  for (std::int32_t i = 0; i < family.count; ++i) {
    const std::int64_t value = base + family.offsets[i];
    // The offsets ascend, so once one value passes the window the later ones do too. An unsorted
    // table would lose matches here.
    if (value > window.high) break;
    if (value < window.low) continue;
    const std::int32_t id = family.codes[i];
    // A series inside the window can still be refused by its mark or its loss site. The walk then
    // goes on, since a later offset may also fall in the window.
    if (block != nullptr && block->seriesFits[static_cast<std::size_t>(id)] == 0) continue;
    if (!losses.allow(id, p)) continue;
    return id;
  }
  return -1;
}

// Compares a mass difference with the widest range that the two windows allow. Low 100..102 and
// high 300..302 accept gaps from 198 to 202. The lower limit is held at 0 for windows that
// overlap.
bool gapAgrees(std::int64_t gap, Window low, Window high) {
  return gap >= std::max<std::int64_t>(0, high.low - low.high) && gap <= high.high - low.low;
}

}  // namespace

// Emptying a list only resets its last index; the old entries stay in place and are overwritten
// later. The outer vector grows but does not shrink, so hits must be asked for with tags of the
// current query.
void CTagScorer::clearHits(std::size_t tagCount) {
  if (m_hits.size() < tagCount) m_hits.resize(tagCount);
  for (std::size_t t = 0; t < tagCount; ++t) m_hits[t].last = -1;
}

// Appends a hit unless the tag's latest one has the same start and the same pass. Only that latest
// entry is compared, so the check relies on equal starts arriving one after another.
void CTagScorer::addTagHit(std::int32_t tag, std::int32_t start, std::int32_t end,
                           std::int32_t seriesCode, std::int32_t pass) {
  HitList& list = m_hits[static_cast<std::size_t>(tag)];
  const bool firstPass = pass == 1;
  if (list.last >= 0) {
    const TagHit& last = list.entries[static_cast<std::size_t>(list.last)];
    if (last.start == start && (last.shiftedNSide != 0) == firstPass) return;
  }
  // A tag found more often than the list holds keeps its first hits.
  if (list.last + 1 >= kMaxTagHits) return;
  ++list.last;
  list.entries[static_cast<std::size_t>(list.last)] = {start, end, seriesCode,
                                                       static_cast<std::uint8_t>(firstPass)};
}

// The view points into the tag's own list, and a last index of -1 gives an empty span. A later
// clearHits or addTagHit can make it stale.
std::span<const TagHit> CTagScorer::hits(std::int32_t tag) const {
  const HitList& list = m_hits[static_cast<std::size_t>(tag)];
  return {list.entries.data(), static_cast<std::size_t>(list.last + 1)};
}

// Fills both ladders by running sums. ladderN[k] covers the first k residues, ladderC[k] the
// residues from k to the end, each with its terminal group and z. It also finds the loss sites. A
// residue without a positive fragment mass makes it return false, with the ladders only partly
// filled.
bool CTagScorer::buildLadders(const TagArrangement& a, const TagScoringMasses& masses,
                              std::int32_t z) {
  const std::int32_t L = a.length;
  ladderN.resize(static_cast<std::size_t>(L) + 1);
  ladderC.resize(static_cast<std::size_t>(L) + 1);
  const auto fragment = [&](std::int32_t i) {
    const std::int64_t mass =
        masses.fragmentResidueMasses[static_cast<unsigned char>(a.peptide[i])];
    return mass > 0 ? mass + (a.corrections != nullptr ? a.corrections[i] : 0) : mass;
  };
  // The empty prefix is 0 rather than the terminal group, so a gap that starts at residue 0
  // includes the group and z. ladderC[L] follows the same rule at the other end.
  ladderN[0] = 0;
  std::int64_t sum = std::int64_t{a.nTermFragment} + z;
  // L + 1 is longer than any prefix, so a peptide without a suitable residue refuses the loss at
  // each position. The C-terminal counterpart is -1.
  m_nH2O = m_nNH3 = L + 1;
  for (std::int32_t k = 1; k <= L; ++k) {
    if (masses.fragmentResidueMasses[static_cast<unsigned char>(a.peptide[k - 1])] <= 0) {
      return false;
    }
    sum += fragment(k - 1);
    // The loss is taken from the stored value and not from the running sum, because nLoss[k] is
    // already cumulative; subtracting it from sum would count earlier losses again.
    ladderN[static_cast<std::size_t>(k)] = sum - (a.nLoss != nullptr ? a.nLoss[k] : 0);
    if (m_nH2O > L && isStde(a.peptide[k - 1])) m_nH2O = k;
    if (m_nNH3 > L && isRknq(a.peptide[k - 1])) m_nNH3 = k;
  }
  ladderC[static_cast<std::size_t>(L)] = 0;
  sum = std::int64_t{a.cTermFragment} + z;
  m_cH2O = m_cNH3 = -1;
  // Runs from the end so that the first suitable residue met is the one with the highest index.
  // Residue masses need no test here, as the first loop has already refused the non-positive ones.
  for (std::int32_t k = L - 1; k >= 0; --k) {
    sum += fragment(k);
    ladderC[static_cast<std::size_t>(k)] = sum - (a.cLoss != nullptr ? a.cLoss[k] : 0);
    if (m_cH2O < 0 && isStde(a.peptide[k])) m_cH2O = k;
    if (m_cNH3 < 0 && isRknq(a.peptide[k])) m_cNH3 = k;
  }
  return true;
}

// Runs the occurrences of each pass through a chain of checks that stops at the first success,
// then hands the collected hits to combineTagScore. The query's forward, reverse and series
// pointers must be set, since they are used without a test.
double CTagScorer::scoreTagArrangement(const TagScoringQuery& query,
                                       const TagArrangement& arrangement,
                                       const TagScoringMasses& masses) {
  const std::int32_t L = arrangement.length;
  const TagInstrumentSeries& series = *query.series;
  const std::int64_t delta = query.etag ? query.massDifference : 0;
  // The mass adjustment for one charge, chosen by the sign of the query's charge. The ladders
  // contain it once, and half adds it a second time before dividing by two.
  const std::int32_t z =
      query.charge >= 0 ? -masses.electron : 2 * masses.hydrogen - masses.electron;
  const std::int32_t size = std::abs(query.charge);
  const bool doublyCharged =
      (series.rules[2] != 0 && size >= 2) || (series.rules[3] != 0 && size >= 3);
  // Cleared once before the passes, not in each, because the hits of both passes are combined
  // together.
  clearHits(query.tags.size());
  bool laddersBuilt = false;
  bool anyHit = false;
  const auto half = [z](std::int64_t v) { return (v + z) / 2; };
  const auto& family = series.families;

  // A query without etag runs pass 2 alone with a delta of 0, so its windows stay put and its hits
  // are not marked as shifted on the N-terminal side.
  for (std::int32_t pass = query.etag ? 1 : 2; pass <= 2; ++pass) {
    // The loops below use up the occurrences through next, so each pass has to search again.
    query.forward->findMatches(arrangement.peptide, query.tags, query.patterns);
    query.reverse->findMatches(arrangement.reversed, query.tags, query.patterns);
    // Ladders are built at the first occurrence and reused in the second pass, since they do not
    // depend on the pass. Candidates without an occurrence skip the cost.
    if (!laddersBuilt && (query.forward->count > 0 || query.reverse->count > 0)) {
      if (!buildLadders(arrangement, masses, z)) return 0.0;
      laddersBuilt = true;
    }
    const LossSites losses{m_nH2O, m_nNH3, m_cH2O, m_cNH3};
    // Records a found series and reports success. An id of -1 gives false, which lets the chain of
    // checks fall through to the next one. Success is reported even if addTagHit drops the entry
    // as a repeat or because the list is full.
    const auto hit = [&](std::int32_t t, std::int32_t start, std::int32_t end, std::int32_t id) {
      if (id < 0) return false;
      addTagHit(t, start, end, id, pass);
      anyHit = true;
      return true;
    };

    while (query.forward->hasNext()) {
      const TagOccurrence o = query.forward->next(arrangement.peptide, query.patterns);
      const CSeqTag& tag = query.tags[static_cast<std::size_t>(o.tagIndex)];
      const std::int32_t s = o.start;
      const std::int32_t e = o.end;
      const Window low{tag.lowWindow[0], tag.lowWindow[1]};
      const Window high{tag.highWindow[0], tag.highWindow[1]};
      const Window lowN = pass == 1 ? shifted(low, delta) : low;
      // A doubly charged fragment shows half of a mass difference, so its window moves by delta /
      // 2.
      const Window lowN2 = pass == 1 ? shifted(low, delta / 2) : low;
      const auto& ln = ladderN;
      const auto at = [&](std::int32_t k) { return ln[static_cast<std::size_t>(k)]; };
      const auto first = [&](const TagSeriesFamily& f) { return f.count > 0 ? f.codes[0] : -1; };
      // A whole-peptide match needs no walk; it is recorded under the first code of the N-terminal
      // singly charged family. If that family is empty the id is -1 and the later checks still get
      // their turn.
      if (s == 0 && e == L && tag.wholeFits && hit(o.tagIndex, s, e, first(family[0]))) continue;
      if (s == 0 && tag.fromTerminusN.singlyFits &&
          hit(o.tagIndex, s, e,
              walkSeries(family[0], at(e), high, &tag.fromTerminusN, losses, e))) {
        continue;
      }
      if (s == 0 && tag.fromTerminusN.doublyFits &&
          hit(o.tagIndex, s, e,
              walkSeries(family[1], half(at(e)), high, &tag.fromTerminusN, losses, e))) {
        continue;
      }
      // The tag's high end is the precursor here, so the evidence is the low end: the prefix of s
      // residues must fall in the low window, moved by delta in the first pass.
      if (e == L && tag.toPrecursorN.singlyFits &&
          hit(o.tagIndex, s, e, walkSeries(family[0], at(s), lowN, &tag.toPrecursorN, losses, s))) {
        continue;
      }
      if (e == L && tag.toPrecursorN.doublyFits &&
          hit(o.tagIndex, s, e,
              walkSeries(family[1], half(at(s)), lowN2, &tag.toPrecursorN, losses, s))) {
        continue;
      }
      // The gap covers just the tag's own residues, so it is tested with unshifted windows; a
      // difference beside the tag cancels out. The walk then places the low end, with no block to
      // restrict the series.
      if (tag.gapFits && gapAgrees(at(e) - at(s), low, high) &&
          hit(o.tagIndex, s, e, walkSeries(family[0], at(s), lowN, nullptr, losses, s))) {
        continue;
      }
      if (tag.doubleGapFits && doublyCharged &&
          gapAgrees(half(at(e)) - half(at(s)), low, high) &&
          hit(o.tagIndex, s, e, walkSeries(family[1], half(at(s)), lowN2, nullptr, losses, s))) {
        continue;
      }
      if (!tag.gapFits || series.maxInternalMass < high.low) continue;
      // Internal fragments yb and ya, the tag read inside a longer stretch.
      for (const auto& [rule, id, c] :
           {std::tuple{17, kInternalYb, std::int64_t{masses.hydrogen}},
            std::tuple{18, kInternalYa,
                       std::int64_t{masses.hydrogen} - masses.carbonMonoxide}}) {
        if (series.rules[static_cast<std::size_t>(rule)] == 0) continue;
        bool found = false;
        // j is the first residue of the internal fragment. Starting at s - 2 leaves at least two
        // residues before the tag, and stopping at 1 excludes the terminus. For s = 4 it tries j =
        // 2, then j = 1.
        for (std::int32_t j = s - 2; j >= 1; --j) {
          // Lower j means a longer, heavier fragment, so the first one above the limit ends the
          // search.
          if (at(e) + c - at(j) > series.maxInternalMass) break;
          const std::int64_t lowValue = at(s) + c - at(j);
          const std::int64_t highValue = at(e) + c - at(j);
          if (lowValue >= low.low && lowValue <= low.high && highValue >= high.low &&
              highValue <= high.high) {
            found = hit(o.tagIndex, s, e, id);
            break;
          }
        }
        // Once the yb reading explains the tag, ya is not tried, so one occurrence gives one hit.
        if (found) break;
      }
    }

    while (query.reverse->hasNext()) {
      const TagOccurrence o = query.reverse->next(arrangement.reversed, query.patterns);
      const CSeqTag& tag = query.tags[static_cast<std::size_t>(o.tagIndex)];
      // Converts positions in the reversed string to peptide order. With L = 10, an occurrence
      // 2..5 becomes s = 5 and e = 8.
      const std::int32_t s = L - o.end;
      const std::int32_t e = L - o.start;
      const Window low{tag.lowWindow[0], tag.lowWindow[1]};
      const Window high{tag.highWindow[0], tag.highWindow[1]};
      // The mirror of the forward loop: in pass 2 the difference lies on the C-terminal side, so
      // it is the C-terminal low fragment that moves.
      const Window lowC = pass == 2 ? shifted(low, delta) : low;
      const Window lowC2 = pass == 2 ? shifted(low, delta / 2) : low;
      const auto at = [&](std::int32_t k) { return ladderC[static_cast<std::size_t>(k)]; };
      const auto first = [&](const TagSeriesFamily& f) { return f.count > 0 ? f.codes[0] : -1; };
      // Stores the range back to front, which tells a reversed reading from a forward one. s = 5
      // and e = 8 are stored as start 7 and end 4, from which firstResidue gives 5 and lastResidue
      // 7.
      const auto add = [&](std::int32_t id) { return hit(o.tagIndex, e - 1, s - 1, id); };
      if (s == 0 && e == L && tag.wholeFits && add(first(family[2]))) continue;
      if (e == L && tag.fromTerminusC.singlyFits &&
          add(walkSeries(family[2], at(s), high, &tag.fromTerminusC, losses, s))) {
        continue;
      }
      if (e == L && tag.fromTerminusC.doublyFits &&
          add(walkSeries(family[3], half(at(s)), high, &tag.fromTerminusC, losses, s))) {
        continue;
      }
      if (s == 0 && tag.toPrecursorC.singlyFits &&
          add(walkSeries(family[2], at(e), lowC, &tag.toPrecursorC, losses, e))) {
        continue;
      }
      if (s == 0 && tag.toPrecursorC.doublyFits &&
          add(walkSeries(family[3], half(at(e)), lowC2, &tag.toPrecursorC, losses, e))) {
        continue;
      }
      if (tag.gapFits && gapAgrees(at(s) - at(e), low, high) &&
          add(walkSeries(family[2], at(e), lowC, nullptr, losses, e))) {
        continue;
      }
      if (tag.doubleGapFits && doublyCharged && gapAgrees(half(at(s)) - half(at(e)), low, high)) {
        add(walkSeries(family[3], half(at(e)), lowC2, nullptr, losses, e));
      }
    }
  }
  // Leaving before combineTagScore does not reset the summary, so after a score from here it still
  // describes an earlier arrangement.
  if (!anyHit) return 0.0;
  return combineTagScore(query, arrangement.peptide, masses);
}

// Walks the pattern's elements along the hit's residues in ascending peptide order and appends one
// run for each, with its probability. It does not clear out, so the caller has to.
void CTagScorer::mapTagElements(const CSeqTag& tag, const TagHit& hit, const char* peptide,
                                std::vector<TagElementRun>& out) const {
  const bool forward = hit.start < hit.end;
  const std::vector<std::string> elements =
      tagPatternElements(forward ? tag.forwardPattern : tag.reversePattern);
  const std::vector<double>& probabilities =
      forward ? tag.forwardElementProbability : tag.reverseElementProbability;
  std::int32_t position = hit.firstResidue();
  const std::int32_t last = hit.lastResidue();
  for (std::size_t i = 0; i < elements.size() && position <= last; ++i) {
    const std::string& element = elements[i];
    // An element that is not a parenthesised list of alternatives covers one residue, and so does
    // a list in which no alternative fits.
    std::int32_t width = 1;
    if (element.size() > 1 && element.front() == '(') {
      // The alternative written at this place of the peptide.
      std::size_t begin = 1;
      while (begin < element.size()) {
        std::size_t bar = element.find('|', begin);
        // The last alternative ends at the closing parenthesis. In (GG|N) the options are GG and
        // N; on a peptide stretch GGK the first fits and the element takes two residues.
        if (bar == std::string::npos) bar = element.size() - 1;
        const std::string_view option(element.data() + begin, bar - begin);
        std::string_view text(peptide + position,
                              static_cast<std::size_t>(last - position + 1));
        if (!forward) {
          // Read in peptide order, a reversed alternative is written backwards.
          std::string flipped(option.rbegin(), option.rend());
          if (text.substr(0, flipped.size()) == flipped) {
            width = static_cast<std::int32_t>(flipped.size());
            break;
          }
        } else if (text.substr(0, option.size()) == option) {
          width = static_cast<std::int32_t>(option.size());
          break;
        }
        begin = bar + 1;
      }
    }
    // An element without a stored probability counts as 1, which leaves the product unchanged.
    const double p = i < probabilities.size() ? probabilities[i] : 1.0;
    out.push_back({position, position + width - 1, p});
    position += width;
  }
}

// Both inputs must be ordered by position, and out must not be the storage behind either of them,
// as it is cleared first. For runs 3..3 (0.5) and 4..4 (0.4) against 3..4 (0.3), the products are
// 0.2 and 0.3, giving one run 3..4 with 0.2.
void mergeTagRuns(std::span<const TagElementRun> first, std::span<const TagElementRun> second,
                  std::vector<TagElementRun>& out) {
  out.clear();
  std::size_t i = 0;
  std::size_t j = 0;
  const auto overlaps = [](const TagElementRun& a, const TagElementRun& b) {
    return a.from <= b.to && b.from <= a.to;
  };
  while (i < first.size() || j < second.size()) {
    // Takes the list whose next element starts first; on a tie the first list leads. An exhausted
    // list leaves the other to be copied through.
    const bool takeFirst =
        j >= second.size() || (i < first.size() && first[i].from <= second[j].from);
    if (takeFirst ? (j >= second.size() || !overlaps(first[i], second[j]))
                  : (i >= first.size() || !overlaps(first[i], second[j]))) {
      out.push_back(takeFirst ? first[i++] : second[j++]);
      continue;
    }
    // A run of overlapping elements, extended until the two lists' element
    // boundaries coincide.
    TagElementRun run{std::min(first[i].from, second[j].from), 0, 1.0};
    double productFirst = 1.0;
    double productSecond = 1.0;
    std::int32_t endFirst = first[i].to;
    std::int32_t endSecond = second[j].to;
    productFirst *= first[i++].probability;
    productSecond *= second[j++].probability;
    while (endFirst != endSecond) {
      // The list that ends earlier is extended, until both ends meet or its next element starts
      // beyond the other's end.
      if (endFirst < endSecond) {
        if (i >= first.size() || first[i].from > endSecond) break;
        endFirst = first[i].to;
        productFirst *= first[i++].probability;
      } else {
        if (j >= second.size() || second[j].from > endFirst) break;
        endSecond = second[j].to;
        productSecond *= second[j++].probability;
      }
    }
    run.to = std::max(endFirst, endSecond);
    run.probability = std::min(productFirst, productSecond);
    out.push_back(run);
  }
}

// Gives the sequence probability of tags that cover adjoining residues. A lone tag uses its stored
// value; otherwise the members' runs are merged one by one and the merged probabilities
// multiplied. It reads m_choice, so each member must have a hit chosen at that moment.
double CTagScorer::groupProbability(const TagScoringQuery& query,
                                    std::span<const std::int32_t> members, const char* peptide) {
  const CSeqTag& head = query.tags[static_cast<std::size_t>(members[0])];
  if (members.size() == 1) return head.sequenceProbability;
  m_merged.clear();
  for (const std::int32_t t : members) {
    const TagHit& hit = hits(t)[static_cast<std::size_t>(m_choice[static_cast<std::size_t>(t)])];
    m_next.clear();
    mapTagElements(query.tags[static_cast<std::size_t>(t)], hit, peptide, m_next);
    if (m_merged.empty()) {
      m_merged.swap(m_next);
      continue;
    }
    mergeTagRuns(m_merged, m_next, m_combined);
    // Swapping instead of copying keeps the buffers' storage, and mergeTagRuns writes to a vector
    // other than its inputs.
    m_merged.swap(m_combined);
  }
  double product = 1.0;
  for (const TagElementRun& run : m_merged) product *= run.probability;
  return product;
}

// Treats each unmatched valid tag and each group of matched tags as m trials, one per usable
// series, with one success per group. Only choices that score above 0 can win, and the first of
// equal scores is kept. The hit lists must already cover the query's tags.
double CTagScorer::combineTagScore(const TagScoringQuery& query, const char* peptide,
                                   const TagScoringMasses& masses) {
  const TagInstrumentSeries& series = *query.series;
  const std::int32_t size = std::abs(query.charge);
  const bool doublyCharged =
      (series.rules[2] != 0 && size >= 2) || (series.rules[3] != 0 && size >= 3);
  const std::int32_t m =
      series.singleSeriesCount + (doublyCharged ? series.doubleSeriesCount : 0);
  summary.reset();
  const auto tagCount = static_cast<std::int32_t>(query.tags.size());
  // Digit t: 0..hits-1 a hit of tag t, hits: none; invalid tags stay none.
  m_choice.assign(static_cast<std::size_t>(tagCount), 0);
  for (std::int32_t t = 0; t < tagCount; ++t) {
    if (query.tags[static_cast<std::size_t>(t)].valid == 0) {
      // An invalid tag is fixed at the digit for none, and the step to the next choice passes over
      // it, so it never adds to the score.
      m_choice[static_cast<std::size_t>(t)] = static_cast<std::int32_t>(hits(t).size());
    }
  }
  m_groupOf.assign(static_cast<std::size_t>(tagCount), -1);
  double best = 0.0;
  std::int64_t choices = 0;

  for (;;) {
    if (++choices % kPollEvery == 0 && hooks.poll != nullptr) hooks.poll(hooks.self);
    std::int32_t siteTo = CTagMatchSummary::kUnrestrictedTo;
    std::int32_t siteFrom = CTagMatchSummary::kUnrestrictedFrom;
    const auto chosen = [&](std::int32_t t) -> const TagHit* {
      const auto d = static_cast<std::size_t>(m_choice[static_cast<std::size_t>(t)]);
      const std::span<const TagHit> list = hits(t);
      return d < list.size() ? &list[d] : nullptr;
    };
    for (std::int32_t t = 0; t < tagCount; ++t) {
      const TagHit* h = chosen(t);
      if (h == nullptr) continue;
      if (h->shiftedNSide != 0) {
        siteTo = std::min(siteTo, h->firstResidue() - 1);
      } else {
        siteFrom = std::max(siteFrom, h->lastResidue() + 1);
      }
    }
    // The mass difference needs a place that suits each chosen hit. A C-side hit on residues 2..4
    // and an N-side hit on 8..10 leave sites 5..7; with the two sides exchanged the range would be
    // empty and the choice is dropped.
    if (siteTo >= siteFrom) {
      double s0 = 0.0;
      double s1 = 0.0;
      std::int32_t n = 0;
      std::int32_t k = 0;
      std::fill(m_groupOf.begin(), m_groupOf.end(), -1);
      for (std::int32_t t = 0; t < tagCount; ++t) {
        const CSeqTag& tag = query.tags[static_cast<std::size_t>(t)];
        if (tag.valid == 0 || chosen(t) != nullptr) continue;
        s1 += m * std::log10(1.0 - tag.massProbability * tag.sequenceProbability);
        n += m;
      }
      for (std::int32_t t = 0; t < tagCount; ++t) {
        if (chosen(t) == nullptr || m_groupOf[static_cast<std::size_t>(t)] >= 0) continue;
        // A group: the tag and every later one whose range overlaps or
        // touches the group's, the range growing as tags join.
        m_members.assign(1, t);
        m_groupOf[static_cast<std::size_t>(t)] = t;
        std::int32_t from = chosen(t)->firstResidue();
        std::int32_t to = chosen(t)->lastResidue();
        // With t on 2..4 and later tags on 8..9 and 5..7, the first is skipped, the second extends
        // the range to 2..7, and the restart then takes in 8..9. Each restart has added a member,
        // so the loop ends.
        for (std::int32_t u = t + 1; u < tagCount; ++u) {
          const TagHit* h = chosen(u);
          if (h == nullptr || m_groupOf[static_cast<std::size_t>(u)] >= 0) continue;
          if (h->firstResidue() > to + 1 || h->lastResidue() < from - 1) continue;
          m_members.push_back(u);
          m_groupOf[static_cast<std::size_t>(u)] = t;
          from = std::min(from, h->firstResidue());
          to = std::max(to, h->lastResidue());
          u = t;  // restart: the grown range may now reach earlier tags
        }
        // Only the group's first tag contributes a mass probability; the other members act through
        // the merged sequence probability.
        const double p = query.tags[static_cast<std::size_t>(t)].massProbability *
                         groupProbability(query, m_members, peptide);
        s0 += std::log10(p);
        s1 += (m - 1) * std::log10(1.0 - p);
        n += m;
        ++k;
      }
      // The row limits keep the lookup inside the binomial table, and the matches must be less
      // probable than the misses. One tag with m = 10 and p = 0.001 gives n = 10 and k = 1: -10
      // from the table plus about 30.04, a score near 20.04.
      if (k > 0 && s0 < s1 && n < masses.binomialRows && k < masses.binomialRows) {
        const double binomial = masses.binomialScore(n, k);
        const double score = binomial - 10.0 * (s0 + s1);
        if (score > best) {
          best = score;
          summary.siteFrom = static_cast<std::int16_t>(siteFrom);
          summary.siteTo = static_cast<std::int16_t>(siteTo);
          // Tags beyond kTags still count in the score but are not recorded. A first residue of -1
          // marks a tag without a hit; its other two entries are not written, so test the first
          // residue before reading them.
          for (std::int32_t t = 0; t < tagCount && t < CTagMatchSummary::kTags; ++t) {
            const TagHit* h = chosen(t);
            const auto i = static_cast<std::size_t>(t);
            summary.firstResidue[i] = static_cast<std::int16_t>(h ? h->firstResidue() : -1);
            if (h == nullptr) continue;
            summary.lastResidue[i] = static_cast<std::int16_t>(h->lastResidue());
            summary.seriesCode[i] = static_cast<std::int16_t>(h->seriesCode);
          }
        }
      }
    }
    // Next choice: tag 0 fastest.
    std::int32_t t = 0;
    // Works like a counter with hits + 1 values per valid tag: a digit that stands at none returns
    // to 0 and carries to the next tag. Two tags with 2 hits and 1 hit give 3 * 2 = 6 choices.
    for (; t < tagCount; ++t) {
      if (query.tags[static_cast<std::size_t>(t)].valid == 0) continue;
      auto& digit = m_choice[static_cast<std::size_t>(t)];
      if (digit < static_cast<std::int32_t>(hits(t).size())) {
        ++digit;
        break;
      }
      digit = 0;
    }
    // Tested before the bound, so a query whose last choice is exactly number kMaxTagChoices
    // counts as complete and is not reported as bounded.
    if (t == tagCount) break;
    if (choices >= kMaxTagChoices) {
      if (hooks.choicesBounded != nullptr) hooks.choicesBounded(hooks.self);
      break;
    }
  }
  return best;
}

}  // namespace korvex
