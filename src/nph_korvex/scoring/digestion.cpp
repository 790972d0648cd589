/*
 * Walks the candidate peptides of one entry and hands those that pass the mass tests to the sink's
 * match callback and, while collecting, crosslink candidates to its collect callback. The walks
 * are joins of whole fragments, sweeps with one end at a site, sweeps from each start without
 * sites, and nucleotide variants. A sweep's filter gives a verdict that ends it, skips the
 * candidate or lets process run its ambiguity variants through match. Masses are read from the
 * entry as it stands, so a variant must be in place before match is called.
 */
#include "nph_korvex/scoring/digestion.h"

#include <algorithm>
#include <array>
#include <limits>

namespace korvex {

namespace {
// Ceiling for the general filter's upper mass bound, which is summed in 64 bits: 2147483647.
constexpr std::int64_t kHighestBound = std::numeric_limits<std::int32_t>::max();
}  // namespace

// One exact residue mass per residue: the candidate's residue sum against
// the residue window, widened by the ambiguity allowances when the
// candidate holds ambiguous residues.
struct EntryDigester::FastFilter {
  // Makes process test each variant with exactFits: the verdict here may rest on a widened window,
  // and a variant has an exact mass of its own.
  static constexpr bool kExact = true;
  const EntryDigester& digester;

  // Nothing is kept between candidates: check reads the sum anew, so the sweeps can call reset and
  // grow on either filter alike.
  void reset(std::size_t, std::int32_t, std::int32_t) {}
  void grow(std::size_t, std::int32_t) {}
  Verdict check(std::size_t massSet, const PeptideSpan& candidate) const {
    const MassSetFilter& set = digester.m_massSets[massSet];
    const std::int64_t r =
        std::int64_t{digester.m_entry.residueSum(candidate.start, candidate.end)} - 1;
    // The lightest and heaviest reading of the candidate. With r = 1000, xBelow 50, xAbove 80 and
    // both B/Z allowances 1, an X widens it to 949..1081.
    std::int64_t down = r;
    std::int64_t up = r;
    if (digester.ambiguous(candidate)) {
      if (candidate.countX > 0) {
        down -= set.xBelow;
        up += set.xAbove;
      }
      down -= set.bzBelow;
      up += set.bzAbove;
    }
    // Too heavy needs even the lightest reading above the window, too light even the heaviest one
    // below it; a window that merely overlaps fits.
    if (down > std::int64_t{set.highestResidueMass}) return Verdict::kTooHeavy;
    if (up < std::int64_t{set.lowestResidueMass}) return Verdict::kTooLight;
    return Verdict::kFits;
  }
};

// Bounds from per-residue extremes, kept incrementally as a sweep grows the
// candidate (the largest unsuspected step of its residues beside the sums);
// a stop of a translated frame ends the sweep.
struct EntryDigester::GeneralFilter {
  static constexpr bool kExact = false;
  const EntryDigester& digester;
  // One running state per mass set. A set's values hold for the candidate last built by reset and
  // grow, so a sweep must reset the set before it checks.
  std::array<std::int64_t, kMaxMassSets> low{};
  std::array<std::int64_t, kMaxMassSets> high{};
  // The unsuspected steps of the candidate's residues: their sums and
  // their extremes.
  std::array<std::int64_t, kMaxMassSets> sumDown{};
  std::array<std::int64_t, kMaxMassSets> sumUp{};
  std::array<std::int32_t, kMaxMassSets> stepDown{};
  std::array<std::int32_t, kMaxMassSets> stepUp{};

  void reset(std::size_t massSet, std::int32_t start, std::int32_t end) {
    const MassSetFilter& set = digester.m_massSets[massSet];
    // The bounds start from what lies outside the residues, the terminal masses and the
    // peptide-wide deltas; grow then adds residue by residue.
    low[massSet] = std::int64_t{set.minTerminalMass} + set.minPeptideDelta;
    high[massSet] = std::int64_t{set.maxTerminalMass} + set.maxPeptideDelta;
    sumDown[massSet] = sumUp[massSet] = 0;
    stepDown[massSet] = stepUp[massSet] = 0;
    for (std::int32_t i = start; i <= end; ++i) grow(massSet, i);
  }
  // Sums and extremes do not depend on order, so the position may be added at either end: the
  // forward sweep grows to the right, the backward one to the left.
  void grow(std::size_t massSet, std::int32_t position) {
    const MassSetFilter& set = digester.m_massSets[massSet];
    const auto residue = static_cast<unsigned char>(digester.m_entry.residues[position]);
    if (set.minResidueMass != nullptr) low[massSet] += set.minResidueMass[residue];
    if (set.maxResidueMass != nullptr) high[massSet] += set.maxResidueMass[residue];
    if (set.unsuspectedResidueDown != nullptr) {
      const std::int32_t down = set.unsuspectedResidueDown[residue];
      sumDown[massSet] += down;
      // The extremes start at 0, so stepDown is at most 0 and stepUp at least 0: a residue without
      // a useful step leaves them alone.
      stepDown[massSet] = std::min(stepDown[massSet], down);
    }
    if (set.unsuspectedResidueUp != nullptr) {
      const std::int32_t up = set.unsuspectedResidueUp[residue];
      sumUp[massSet] += up;
      stepUp[massSet] = std::max(stepUp[massSet], up);
    }
  }
  // kTooHeavy ends a sweep, so it is judged by a bound that only grows as
  // the candidate does: each residue's lightest mass plus its step down,
  // when none of those is negative. The copies bound, tighter on a long
  // candidate, only passes one over.
  Verdict check(std::size_t massSet, const PeptideSpan& candidate) const {
    const MassSetFilter& set = digester.m_massSets[massSet];
    // Every residue takes its own step down here, however many copies are allowed, which is what
    // keeps this bound from falling when a residue is added.
    const std::int64_t growing = low[massSet] + sumDown[massSet];
    if (set.unsuspectedStepsKeepGrowth && growing > 0 &&
        growing > std::int64_t{set.highestQueryMass}) {
      return Verdict::kTooHeavy;
    }
    const CSequenceInfo& entry = digester.m_entry;
    if (entry.nucleicAcid()) {
      // A stop lies within the candidate when the segment number at its end differs from the one
      // just before its start, taken as 0 at the entry's start. Any longer candidate of the sweep
      // would hold the same stop, so the verdict is the one that ends it.
      const std::int32_t reference =
          candidate.start == 0 ? 0
                               : entry.stopSegments[static_cast<std::size_t>(candidate.start) - 1];
      if (entry.stopSegments[static_cast<std::size_t>(candidate.end)] != reference ||
          entry.residues[candidate.start] == '@') {
        return Verdict::kTooHeavy;
      }
    }
    const std::int64_t copies = set.unsuspectedCopies;
    // Two limits on the unsuspected gain, the smaller counts: each residue stepping once, or the
    // largest step taken copies times. Steps of 16, 80 and 16 sum to 112; with one copy the gain
    // is min(112, 80) = 80, with two it is min(112, 160) = 112.
    const std::int64_t highest =
        high[massSet] + std::min(sumUp[massSet], copies * stepUp[massSet]);
    if (std::min(highest, kHighestBound) < std::int64_t{set.lowestQueryMass}) {
      return Verdict::kTooLight;
    }
    // The copies bound can fall as the candidate grows: with 3 copies and no step so far, a
    // residue of mass 57 and step -50 adds 57 but takes off 150. So being too heavy by it skips
    // this candidate and lets the sweep go on.
    const std::int64_t lowest = std::max(growing, low[massSet] + copies * stepDown[massSet]);
    if (lowest > 0 && lowest > std::int64_t{set.highestQueryMass}) return Verdict::kPassedOver;
    return Verdict::kFits;
  }
};

PeptideSpan EntryDigester::span(std::int32_t start, std::int32_t end, bool startsAtSite,
                                bool endsAtSite) const {
  // The X and B/Z counts are running totals with a leading entry, so the count within start..end
  // is the entry at end + 1 less the one at start.
  const auto first = static_cast<std::size_t>(start);
  const auto after = static_cast<std::size_t>(end) + 1;
  PeptideSpan candidate;
  candidate.start = start;
  candidate.end = end;
  candidate.countX = static_cast<std::int32_t>(m_entry.xCounts[after] - m_entry.xCounts[first]);
  candidate.countBZ = static_cast<std::int32_t>(m_entry.bzCounts[after] - m_entry.bzCounts[first]);
  candidate.startsAtSite = startsAtSite ? 1 : 0;
  candidate.endsAtSite = endsAtSite ? 1 : 0;
  return candidate;
}

// The length the walks start from. While collecting it may lie below minLength, so callers must
// still test minLength before they match.
std::int32_t EntryDigester::shortestCollected() const {
  std::int32_t shortest = std::max(1, m_settings.minLength);
  if (collecting() && m_settings.crosslinkMinLength > 0) {
    shortest = std::min(shortest, m_settings.crosslinkMinLength);
  }
  return shortest;
}

// The window alone would let through masses in the gaps between queries. The bucket table closes
// most of that: buckets are 32768 units wide, so a mass of 100000 is in bucket 3, entry 1 when
// firstBucket is 2, and an entry of -1 means no query there.
bool EntryDigester::exactFits(const MassSetFilter& set, const PeptideSpan& candidate) const {
  const std::uint32_t r = m_entry.residueSum(candidate.start, candidate.end) - 1;
  if (r < set.lowestResidueMass || r > set.highestResidueMass) return false;
  const std::int64_t bin = std::int64_t{(r + set.terminalMass) >> 15} - set.firstBucket;
  if (bin < 0 || bin >= static_cast<std::int64_t>(set.lastQuery.size())) return false;
  return set.lastQuery[static_cast<std::size_t>(bin)] != -1;
}

template <bool kExact>
bool EntryDigester::process(const PeptideSpan& candidate, std::int32_t missed, std::size_t first,
                            std::size_t last, bool matchIt, bool siteTested, std::int32_t offset,
                            const CleaveRulePair* pair) {
  bool any = false;
  bool expanding = false;
  // When the candidate is expanded, only its variants are collected and matched, not the ambiguous
  // form itself; an expansion without variants yields nothing.
  if (m_settings.allowAmbiguity && !m_entry.nucleicAcid() && CSequenceInfo::qualifies(candidate)) {
    expanding = siteTested
                    ? m_entry.prepareSiteTestedExpansion(candidate, missed + offset, offset, pair)
                    : m_entry.prepareAmbiguityExpansion(candidate);
  }
  // Crosslink candidates are taken once, with the first mass set.
  const bool collectIt = collecting() && first == 0;
  // Runs once for a candidate that is not expanded, otherwise once per variant until
  // nextAmbiguityVariant reports no more.
  for (;;) {
    if (expanding && !m_entry.nextAmbiguityVariant()) break;
    const std::int32_t variantMissed = expanding ? m_entry.variantMissedCleavages() : missed;
    if (collectIt) m_sink.collect(m_sink.self, candidate, variantMissed);
    if (matchIt) {
      for (std::size_t set = first; set < last; ++set) {
        // Tested inside the variant loop, because a substitution changes the residue sum.
        if (kExact && !exactFits(m_massSets[set], candidate)) continue;
        if (match(candidate, variantMissed, set)) any = true;
      }
    }
    if (!expanding) break;
  }
  // Closes the expansion opened above; the sole way out of the loop while expanding is the break
  // at its top, so it is reached each time.
  if (expanding) m_entry.endExpansion();
  return any;
}

// Walks the joins of fragments p..p+k that the missed-cleavage allowances
// permit: body(p, k, first, last) returns false to end the joins of p.
template <class Body>
void EntryDigester::joinFragments(Body body) {
  const std::int64_t base = m_progress != nullptr ? *m_progress : 0;
  const std::int32_t count = m_entry.fragmentCount;
  for (std::int32_t p = 0; p < count; ++p) {
    const PeptideSpan& first = m_entry.fragments[static_cast<std::size_t>(p)];
    // The last k that may be joined, lowered as fragments with smaller allowances come in. With
    // allowances 2, 1, 0 it stays 2 and the joins are k = 0, 1, 2; with 2, 0 it drops to 1 after
    // the second fragment and the joins end there. The allowances must end the joins by the last
    // fragment, since p + k is not compared with count.
    std::int32_t limit = first.allowance;
    for (std::int32_t k = 0;; ++k) {
      const PeptideSpan& last = m_entry.fragments[static_cast<std::size_t>(p + k)];
      // A fragment whose end lies before its start is empty and ends the joins of p.
      if (last.end < last.start) break;
      if (!body(p, k, first, last)) break;
      limit = std::min<std::int32_t>(limit, k + last.allowance);
      if (limit <= k) break;
    }
    setProgress(base, p + 1, count);
  }
  // A walk accounts for 100 units of progress, set outright so that an entry without fragments
  // reports them too.
  if (m_progress != nullptr) *m_progress = base + 100;
}

bool EntryDigester::digestSpecific(const CleaveRulePair* pair) {
  const std::int32_t shortest = shortestCollected();
  bool any = false;
  joinFragments(
      [&](std::int32_t, std::int32_t k, const PeptideSpan& first, const PeptideSpan& last) {
        const std::int32_t length = last.end - first.start + 1;
        // Later joins of the same first fragment are longer still, so they end here; a join that
        // is too short returns true instead, as the next may be long enough.
        if (length > m_settings.maxLength) return false;
        // A candidate taken as it stands (no crosslink collection, no
        // nucleotide variants) that no mass set can take costs nothing
        // more. Without the ambiguity flag an ambiguous one is never
        // taken, and every later join holds its X, B or Z too.
        const bool asItStands = !collecting() && m_translator == nullptr;
        if (asItStands && !m_settings.allowAmbiguity && !reachesAnySet(first.start, last.end)) {
          return true;
        }
        const PeptideSpan candidate =
            span(first.start, last.end, first.startsAtSite != 0, last.endsAtSite != 0);
        if (!m_settings.allowAmbiguity && ambiguous(candidate)) return false;
        if (length < shortest) return true;
        // With the flag, each substituted variant has a mass of its own.
        if (asItStands && m_settings.allowAmbiguity && !ambiguous(candidate) &&
            !reachesAnySet(first.start, last.end)) {
          return true;
        }
        // The cut behind the initiator is not a missed cleavage: joining fragments 0 and 1 over it
        // gives k = 1 but 0 missed.
        const bool initiator = first.start == 0 && m_entry.initiatorCut && k > 0;
        const std::int32_t missed = k - (initiator ? 1 : 0);
        // Nucleotide variants are matched straight from the translator, without collection or
        // ambiguity expansion. A join below minLength goes to process instead, with matching off,
        // so it can do no more than be collected.
        if (m_translator != nullptr && length >= m_settings.minLength) {
          m_translator->startWindow(*m_source, candidate.start, length, true);
          do {
            if (matchAllSets(candidate, missed)) any = true;
          } while (m_translator->nextVariant());
        } else if (process<false>(candidate, missed, 0, m_massSets.size(),
                                  length >= m_settings.minLength, false, 0, pair)) {
          any = true;
        }
        return true;
      });
  return any;
}

template <class Filter>
bool EntryDigester::semiSpecific(const CleaveRulePair* pair) {
  const std::int32_t shortest = shortestCollected();
  const std::int32_t longest = m_settings.maxLength;
  // The filter's arrays hold kMaxMassSets entries, so the set index has to stay below that.
  const std::size_t sets = std::min(m_massSets.size(), kMaxMassSets);
  Filter filter{*this};
  std::array<bool, kMaxMassSets> forwardDone{};
  bool any = false;
  // One candidate of a sweep; false ends the sweep.
  auto offer = [&](std::size_t set, const PeptideSpan& candidate, std::int32_t missed,
                   std::int32_t offset) {
    // Growing cannot remove an ambiguous residue, so without the flag the whole sweep ends.
    if (!m_settings.allowAmbiguity && ambiguous(candidate)) return false;
    const Verdict verdict = filter.check(set, candidate);
    if (verdict == Verdict::kTooHeavy) return false;
    // Collection goes by the first mass set's sweep and does not ask for a fit: a candidate too
    // light for the queries, or passed over, can still be one half of a crosslinked pair.
    const bool matchIt = verdict == Verdict::kFits && candidate.length() >= m_settings.minLength;
    if ((matchIt || (collecting() && set == 0)) &&
        process<Filter::kExact>(candidate, missed, set, set + 1, matchIt, true, offset, pair)) {
      any = true;
    }
    return true;
  };
  joinFragments(
      [&](std::int32_t p, std::int32_t k, const PeptideSpan& first, const PeptideSpan& last) {
        const std::int32_t d = first.start;
        const std::int32_t offset = (p == 0 && d == 0 && m_entry.initiatorCut) ? 1 : 0;
        // A forward sweep that was cut short stays so for the further joins of this first
        // fragment, which go on from the same start; a new first fragment starts afresh.
        if (k == 0) forwardDone.fill(false);
        const std::int32_t missed = std::max(0, k - offset);
        for (std::size_t set = 0; set < sets; ++set) {
          if (forwardDone[set]) continue;
          // Each join sweeps the ends within its last fragment, so no end comes twice. With
          // fragments 0..9 and 10..19, k = 0 covers ends up to 9 and k = 1 ends 10 to 19.
          const std::int32_t endFirst = std::max(last.start, d + shortest - 1);
          const std::int32_t endLast = std::min(d + longest - 1, last.end);
          if (endFirst > endLast) continue;
          filter.reset(set, d, endFirst);
          for (std::int32_t e = endFirst; e <= endLast; ++e) {
            if (e > endFirst) filter.grow(set, e);
            // The end counts as a site only at the fragment's last residue, which is where the
            // whole join is offered.
            if (!offer(set, span(d, e, true, e == last.end), missed, offset)) {
              forwardDone[set] = true;
              break;
            }
          }
        }
        // Starts inside the first fragment, the end at a site; start d itself
        // belongs to the forward sweep.
        const std::int32_t f = last.end;
        for (std::size_t set = 0; set < sets; ++set) {
          // Starts stay within the first fragment, as later ones belong to later values of p. For
          // fragments 0..9 and 10..19 joined, they run from 9 down to 1, less those the length
          // limits rule out.
          const std::int32_t startFirst = std::min(f - shortest + 1, first.end);
          const std::int32_t startLast = std::max(d + 1, f - longest + 1);
          if (startFirst < startLast) continue;
          filter.reset(set, startFirst, f);
          for (std::int32_t s = startFirst; s >= startLast; --s) {
            if (s < startFirst) filter.grow(set, s);
            // These starts lie past the fragment's first residue, so no initiator cut is taken off
            // k. Ending this sweep says nothing about the next join, which has another end, so no
            // flag is kept.
            if (!offer(set, span(s, f, false, true), k, 0)) break;
          }
        }
        return true;
      });
  return any;
}

template <class Filter>
bool EntryDigester::noEnzyme() {
  const std::int64_t base = m_progress != nullptr ? *m_progress : 0;
  const std::int32_t length = m_entry.length;
  const std::int32_t shortest = shortestCollected();
  const std::size_t sets = std::min(m_massSets.size(), kMaxMassSets);
  // With 10 residues and a shortest length of 6 the starts are 0 to 4; an entry that is too short
  // gives no start.
  const std::int32_t starts = length - shortest + 1;
  Filter filter{*this};
  // Per mass set, the first end that passed the filter for the last start:
  // shorter ends are too light for every later start as well.
  std::array<std::int32_t, kMaxMassSets> firstPassed;
  firstPassed.fill(-1);
  bool any = false;
  for (std::int32_t s = 0; s < starts; ++s) {
    const std::int32_t endLast = std::min(length - 1, s + m_settings.maxLength - 1);
    for (std::size_t set = 0; set < sets; ++set) {
      // If start 0 first passed at end 11, start 1 begins at 11 too, or later if the shortest
      // length asks for it.
      const std::int32_t endFirst = std::max(firstPassed[set], s + shortest - 1);
      // Cleared before the sweep: if nothing passes for this start, the next one begins again at
      // its shortest candidate.
      firstPassed[set] = -1;
      if (endFirst > endLast) continue;
      filter.reset(set, s, endFirst);
      for (std::int32_t e = endFirst; e <= endLast; ++e) {
        if (e > endFirst) filter.grow(set, e);
        const PeptideSpan candidate = span(s, e, false, false);
        if (!m_settings.allowAmbiguity && ambiguous(candidate)) break;
        const Verdict verdict = filter.check(set, candidate);
        if (verdict == Verdict::kTooHeavy) break;
        if (verdict == Verdict::kTooLight) continue;
        // Not too light: no later start's candidate ending before e fits.
        if (firstPassed[set] < 0) firstPassed[set] = e;
        // Comes after firstPassed is set: a candidate passed over is too heavy rather than too
        // light, so its end still bounds the later starts.
        if (verdict == Verdict::kPassedOver) continue;
        if (process<Filter::kExact>(candidate, 0, set, set + 1,
                                    candidate.length() >= m_settings.minLength, false, 0,
                                    nullptr)) {
          any = true;
        }
      }
    }
    setProgress(base, s + 1, starts);
  }
  if (m_progress != nullptr) *m_progress = base + 100;
  return any;
}

bool EntryDigester::matchAllSets(const PeptideSpan& candidate, std::int32_t missed) {
  bool any = false;
  for (std::size_t set = 0; set < m_massSets.size(); ++set) {
    // No early return on a match: every mass set has to reach the sink.
    if (match(candidate, missed, set)) any = true;
  }
  return any;
}

// The residue sum is read here, after any substitution of the variant in
// hand, as the matcher reads it.
bool EntryDigester::match(const PeptideSpan& candidate, std::int32_t missed, std::size_t massSet) {
  // A mass set without an entry in m_reach is not limited, so an empty span given to limitToReach
  // turns this test off.
  if (massSet < m_reach.size() &&
      !m_reach[massSet].reaches(m_entry.residueSum(candidate.start, candidate.end) - 1)) {
    return false;
  }
  return m_sink.match(m_sink.self, candidate, missed, static_cast<std::int32_t>(massSet));
}

void EntryDigester::limitToReach(std::span<const ResidueReach> reach) {
  // The reach is held as a view, so the caller's array must outlive the matching.
  m_reach = reach;
  m_anyReach = ResidueReach{};
  // A joint range is built only when every mass set has a reach of its own; otherwise the default
  // one stays.
  if (reach.size() < m_massSets.size() || m_massSets.empty()) return;
  m_anyReach.low = std::numeric_limits<std::uint32_t>::max();
  m_anyReach.high = 0;
  for (std::size_t set = 0; set < m_massSets.size(); ++set) {
    const ResidueReach& one = reach[set];
    // Empty ranges are left out so they cannot stretch the joint one. Ranges 100..200 and 500..600
    // give 100..600 with the gap included, so this is coarser than the reach match asks per set.
    if (one.low <= one.high) {
      m_anyReach.low = std::min(m_anyReach.low, one.low);
      m_anyReach.high = std::max(m_anyReach.high, one.high);
    }
    m_anyReach.walkedFrom = std::min(m_anyReach.walkedFrom, one.walkedFrom);
  }
}

bool EntryDigester::digestNucleotideVariants(CDnaTranslator& translator, const FrameSource& source,
                                             const CleaveRulePair* pair, bool errorTolerant) {
  const std::int64_t base = m_progress != nullptr ? *m_progress : 0;
  const std::int32_t length = m_entry.length;
  const CCleaveRules* rules = m_entry.rules();
  // Sites are tested only with rules at hand, which is what lets the lambda below dereference
  // them.
  const bool siteTested = pair != nullptr && errorTolerant && rules != nullptr;
  const char* residues = m_entry.residues;
  // Reads the residue after before as well, so callers rule out the entry's start and end first.
  // It captures residues by reference and thus sees the pointer reread for each variant.
  auto site = [&](std::int32_t before) {
    return isCleavageSite(*rules, pair, static_cast<unsigned char>(residues[before]),
                          static_cast<unsigned char>(residues[before + 1]));
  };
  bool any = false;
  for (std::int32_t s = 0; s < length; ++s) {
    translator.startWindow(source, s, 0, false);
    do {
      residues = m_entry.residues;
      const std::int32_t changed = translator.changedPosition();
      // Ends before the changed residue would repeat candidates without the change: for s = 5 and
      // a change at offset 3 the ends begin at 8. A negative offset means no change, and every end
      // counts.
      const std::int32_t endFirst = changed < 0 ? s : s + changed;
      std::int32_t endLast = std::min(length - 1, s + m_settings.maxLength - 1);
      if (translator.state() == CDnaTranslator::kDeletion ||
          translator.state() == CDnaTranslator::kInsertion) {
        endLast = std::min(endLast, translator.stretchEnd() - 1);
      }
      // A stop before the change ends every candidate of this state.
      bool stopped = false;
      for (std::int32_t i = s; i < endFirst && !stopped; ++i) stopped = residues[i] == '@';
      for (std::int32_t e = endFirst; e <= endLast && !stopped; ++e) {
        if (residues[e] == '@') {
          // A stop on the first end leaves this state no candidate; one further on merely ends
          // this variant's ends.
          stopped = e <= endFirst;
          break;
        }
        // Tested after the stop, so a stop within the part that is still too short is not missed.
        if (e - s + 1 < m_settings.minLength) continue;
        PeptideSpan candidate = span(s, e, false, false);
        if (siteTested) {
          const bool startSite = s == 0 || site(s - 1);
          const bool endSite = e == length - 1 || site(e);
          // One end at a site is enough; the entry's own ends count as sites.
          if (!startSite && !endSite) continue;
          candidate.startsAtSite = startSite ? 1 : 0;
          candidate.endsAtSite = endSite ? 1 : 0;
        }
        if (matchAllSets(candidate, 0)) any = true;
      }
      // Leaves the state whose change lies at or behind a stop, instead of trying its remaining
      // variants.
      if (stopped && changed >= 0) translator.nextState();
    } while (translator.nextVariant());
    setProgress(base, s + 1, length);
  }
  if (m_progress != nullptr) *m_progress = base + 100;
  return any;
}

// The fast forms need one exact mass per residue, the others work from per-residue bounds; the
// caller has to pick the one its mass sets allow.
bool EntryDigester::digestSemiSpecificFast(const CleaveRulePair* pair) {
  return semiSpecific<FastFilter>(pair);
}

bool EntryDigester::digestSemiSpecific(const CleaveRulePair* pair) {
  return semiSpecific<GeneralFilter>(pair);
}

bool EntryDigester::digestNoEnzymeFast() { return noEnzyme<FastFilter>(); }

bool EntryDigester::digestNoEnzyme() { return noEnzyme<GeneralFilter>(); }

}  // namespace korvex
