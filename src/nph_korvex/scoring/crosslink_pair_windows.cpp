#include "nph_korvex/scoring/crosslink_pair_windows.h"

#include <algorithm>
#include <set>
#include <vector>

namespace korvex {

namespace {

// Beyond this many visits of the modification counts the deltas are not
// listed: the windows would hardly narrow the pairs anyway.
constexpr std::size_t kMaxDeltaVisits = 1 << 18;

// The residue masses of a pair's two candidates are summed from the
// candidates' own records, the state's from the joined residues: a few
// units of rounding apart at most.
constexpr std::int64_t kRoundingMargin = 16;

// Every modification delta a state of the set can carry: counts per
// modification within the site limit, at most maxInUse modifications in
// use, a crosslinker's mass once however many of its sites are used.
class DeltaLister {
 public:
  DeltaLister(const MatchMassSet& set, std::int32_t maxSites, std::int32_t maxInUse)
      : m_set(set), m_maxSites(maxSites), m_maxInUse(maxInUse) {}

  bool list(std::set<std::int64_t>& deltas) {
    walk(0, 0, 0, 0, deltas);
    return m_visits <= kMaxDeltaVisits;
  }

 private:
  void walk(std::size_t mod, std::int32_t sites, std::int32_t inUse, std::int64_t delta,
            std::set<std::int64_t>& deltas) {
    if (++m_visits > kMaxDeltaVisits) return;
    if (mod == m_set.mods.size()) {
      deltas.insert(delta);
      return;
    }
    walk(mod + 1, sites, inUse, delta, deltas);
    if (inUse >= m_maxInUse) return;
    const VariableMod& m = m_set.mods[mod];
    const std::int32_t most = m.crosslinker ? std::min(2, m_maxSites - sites) : m_maxSites - sites;
    for (std::int32_t copies = 1; copies <= most; ++copies) {
      const std::int64_t added = m.crosslinker ? m.delta : std::int64_t{m.delta} * copies;
      walk(mod + 1, sites + copies, inUse + 1, delta + added, deltas);
    }
  }

  const MatchMassSet& m_set;
  std::int32_t m_maxSites;
  std::int32_t m_maxInUse;
  std::size_t m_visits = 0;
};

bool partnerAdmits(const MatchQuery& query, const CrosslinkPartner& partner) {
  return (query.flags & kMatchHasIons) != 0 && query.precursorDa >= partner.minPrecursorMr &&
         query.charge >= partner.minCharge;
}

}  // namespace

std::optional<PairMassRanges> crosslinkPairWindows(const GroupSearchInputs& inputs) {
  if (inputs.limits.firstEtagQuery >= 0) return std::nullopt;
  const CrosslinkPartner& partner = inputs.crosslinkPartner;
  // A pair is two peptides: the matcher doubles the modification limits.
  const std::int32_t maxSites = 2 * inputs.limits.maxPepNumModifiedSites;
  const std::int32_t maxInUse = 2 * inputs.limits.maxPepNumVarMods;
  PairMassRanges ranges;
  for (std::size_t s = 0; s < inputs.massSets.size(); ++s) {
    const MatchMassSet& set = inputs.massSets[s];
    std::vector<const MatchQuery*> queries;
    for (const MatchQuery& query : inputs.queries) {
      if (query.massSet != static_cast<std::int32_t>(s) || !partnerAdmits(query, partner)) continue;
      if ((query.flags & kMatchHasWindow) == 0) return std::nullopt;
      queries.push_back(&query);
    }
    if (queries.empty()) continue;
    std::set<std::int64_t> deltas;
    if (!DeltaLister(set, maxSites, maxInUse).list(deltas)) return std::nullopt;
    // What the terminal groups add: the matcher's first state keeps the
    // fixed terminal mass, the later ones take it off.
    std::set<std::int64_t> terminals;
    const auto addTerminal = [&](const TerminalGroup& group) {
      const std::int64_t mass = std::int64_t{group.mass} + partner.defaultTerminalMass;
      terminals.insert(mass);
      terminals.insert(mass - partner.fixedTerminalMass);
    };
    for (const TerminalGroup& group : set.terminals) addTerminal(group);
    for (const TerminalGroup& group : partner.linkerSiteGroups) addTerminal(group);
    if (terminals.empty()) terminals.insert(partner.defaultTerminalMass);

    std::set<std::int64_t> added;
    for (const std::int64_t t : terminals) {
      for (const std::int64_t d : deltas) added.insert(t + d);
    }
    for (const MatchQuery* query : queries) {
      for (std::int32_t step = 0; step <= std::max(0, inputs.limits.isotopeErrors); ++step) {
        const std::int64_t shift = std::int64_t{step} * set.isotopeSpacing;
        // The state's mass is the pair's residue sum - 1 + what it adds.
        const std::int64_t low = std::int64_t{query->low} - shift + 1 - kRoundingMargin;
        const std::int64_t high = std::int64_t{query->high} - shift + 1 + kRoundingMargin;
        for (const std::int64_t a : added) ranges.emplace_back(low - a, high - a);
      }
    }
  }
  return mergePairMassRanges(std::move(ranges));
}

}  // namespace korvex
