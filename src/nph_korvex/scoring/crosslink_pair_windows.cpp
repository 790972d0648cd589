#include "nph_korvex/scoring/crosslink_pair_windows.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tessolin/process/worker_threads.h"

namespace korvex {

using tessolin::runWorkers;
using tessolin::shareStart;
using tessolin::workersFor;

namespace {

// Beyond this many visits of the modification counts the deltas are not
// listed: the windows would hardly narrow the pairs anyway.
constexpr std::size_t kMaxDeltaVisits = 1 << 18;

// The residue masses of a pair's two candidates are summed from the
// candidates' own records, the state's from the joined residues: a few
// units of rounding apart at most.
constexpr std::int64_t kRoundingMargin = 16;

// Past this the windows per profile cost more to make and hold than the
// pairs they leave out: one set of windows serves every pair.
constexpr std::size_t kMaxProfileRanges = std::size_t{1} << 22;

// What a pair's own sites allow its states: per modification of the set
// and per site class (modifications sharing residues share their sites),
// the sites at most. Empty: the site limit alone.
struct SiteCaps {
  std::span<const std::int32_t> mods;
  std::span<const std::int32_t> classes;
};

// The deltas of states by the crosslinker sites they use (0, 1, 2).
using DeltasByLinks = std::array<std::set<std::int64_t>, 3>;

// Every modification delta a state of the set can carry: counts per
// modification within its sites, its class's and the site limit, at most
// maxInUse modifications in use, a crosslinker's mass once however many of
// its sites are used.
class DeltaLister {
 public:
  DeltaLister(const MatchMassSet& set, std::int32_t maxSites, std::int32_t maxInUse, SiteCaps caps)
      : m_set(set),
        m_maxSites(maxSites),
        m_maxInUse(maxInUse),
        m_caps(caps),
        m_classUsed(caps.classes.size(), 0) {}

  // More than two linker sites link no pair: those states are left out.
  bool list(DeltasByLinks& deltas) {
    m_deltas = &deltas;
    walk(0, 0, 0, 0, 0);
    return m_visits <= kMaxDeltaVisits;
  }

 private:
  void walk(std::size_t mod, std::int32_t sites, std::int32_t inUse, std::int32_t links,
            std::int64_t delta) {
    if (++m_visits > kMaxDeltaVisits) return;
    if (mod == m_set.mods.size()) {
      if (links < static_cast<std::int32_t>(m_deltas->size())) {
        (*m_deltas)[static_cast<std::size_t>(links)].insert(delta);
      }
      return;
    }
    walk(mod + 1, sites, inUse, links, delta);
    if (inUse >= m_maxInUse) return;
    const VariableMod& m = m_set.mods[mod];
    std::int32_t most = m_maxSites - sites;
    if (mod < m_caps.mods.size()) most = std::min(most, m_caps.mods[mod]);
    const auto siteClass = static_cast<std::size_t>(m.siteClass);
    const bool classed = m.siteClass >= 0 && siteClass < m_caps.classes.size();
    if (classed) most = std::min(most, m_caps.classes[siteClass] - m_classUsed[siteClass]);
    if (m.crosslinker) most = std::min(most, 2);
    for (std::int32_t copies = 1; copies <= most; ++copies) {
      const std::int64_t added = m.crosslinker ? m.delta : std::int64_t{m.delta} * copies;
      if (classed) m_classUsed[siteClass] += copies;
      walk(mod + 1, sites + copies, inUse + 1, links + (m.crosslinker ? copies : 0), delta + added);
      if (classed) m_classUsed[siteClass] -= copies;
    }
  }

  const MatchMassSet& m_set;
  std::int32_t m_maxSites;
  std::int32_t m_maxInUse;
  SiteCaps m_caps;
  std::vector<std::int32_t> m_classUsed;
  DeltasByLinks* m_deltas = nullptr;
  std::size_t m_visits = 0;
};

// One mass set of a group whose queries the crosslink pass can match.
struct SetWindowsPlan {
  const GroupSearchInputs* inputs = nullptr;
  std::size_t set = 0;
  std::vector<const MatchQuery*> queries;
  // A pair is two peptides: the matcher doubles the modification limits.
  std::int32_t maxSites = 0;
  std::int32_t maxInUse = 0;
};

// The group's mass sets with queries to reach; false when some query
// leaves the pair sums unbounded.
bool planSets(const GroupSearchInputs& inputs, std::vector<SetWindowsPlan>& plans) {
  if (inputs.limits.firstEtagQuery >= 0) return false;
  for (std::size_t s = 0; s < inputs.massSets.size(); ++s) {
    SetWindowsPlan plan;
    plan.inputs = &inputs;
    plan.set = s;
    plan.maxSites = 2 * inputs.limits.maxPepNumModifiedSites;
    plan.maxInUse = 2 * inputs.limits.maxPepNumVarMods;
    for (const MatchQuery& query : inputs.queries) {
      if (query.massSet != static_cast<std::int32_t>(s) || !inputs.crosslinkPartner.admits(query)) {
        continue;
      }
      if ((query.flags & kMatchHasWindow) == 0) return false;
      plan.queries.push_back(&query);
    }
    if (!plan.queries.empty()) plans.push_back(std::move(plan));
  }
  return true;
}

// Adds the pair sums of the plan's set whose states, within caps, reach
// its queries; false when the states are too many to list.
bool addSetWindows(const SetWindowsPlan& plan, SiteCaps caps, PairMassRanges& ranges) {
  const GroupSearchInputs& inputs = *plan.inputs;
  const MatchMassSet& set = inputs.massSets[plan.set];
  const CrosslinkPartner& partner = inputs.crosslinkPartner;
  DeltasByLinks byLinks;
  if (!DeltaLister(set, plan.maxSites, plan.maxInUse, caps).list(byLinks)) return false;
  std::set<std::int64_t> anyLinks;
  for (const std::set<std::int64_t>& deltas : byLinks)
    anyLinks.insert(deltas.begin(), deltas.end());
  // The matcher compares a state only when it links the pair: two linker
  // sites, or one beside a crosslinker site group's terminus. A set
  // without a linker leaves the link to the scorer.
  const bool linkerInSet = std::any_of(set.mods.begin(), set.mods.end(),
                                       [](const VariableMod& mod) { return mod.crosslinker; });
  const auto linkedBy = [&](std::size_t siteLinks) -> const std::set<std::int64_t>& {
    return linkerInSet ? byLinks[siteLinks] : anyLinks;
  };
  // What the terminal groups add: the matcher's first state keeps the
  // fixed terminal mass, the later ones take it off.
  std::set<std::int64_t> added;
  const auto addGroup = [&](std::int64_t groupMass, const std::set<std::int64_t>& deltas) {
    const std::int64_t mass = groupMass + partner.defaultTerminalMass;
    for (const std::int64_t terminal : {mass, mass - partner.fixedTerminalMass}) {
      for (const std::int64_t d : deltas) added.insert(terminal + d);
    }
  };
  for (const TerminalGroup& group : set.terminals) addGroup(group.mass, linkedBy(2));
  for (const TerminalGroup& group : partner.linkerSiteGroups) addGroup(group.mass, linkedBy(1));
  // Without terminal groups the walk's groups are told apart differently:
  // any linking.
  if (set.terminals.empty()) addGroup(0, anyLinks);
  for (const MatchQuery* query : plan.queries) {
    for (std::int32_t step = 0; step <= std::max(0, inputs.limits.isotopeErrors); ++step) {
      const std::int64_t shift = std::int64_t{step} * set.isotopeSpacing;
      // The state's mass is the pair's residue sum - 1 + what it adds.
      const std::int64_t low = std::int64_t{query->low} - shift + 1 - kRoundingMargin;
      const std::int64_t high = std::int64_t{query->high} - shift + 1 + kRoundingMargin;
      for (const std::int64_t a : added) ranges.emplace_back(low - a, high - a);
    }
  }
  return true;
}

std::optional<PairMassRanges> windowsWithinSiteLimit(const std::vector<SetWindowsPlan>& plans) {
  PairMassRanges ranges;
  for (const SetWindowsPlan& plan : plans) {
    if (!addSetWindows(plan, {}, ranges)) return std::nullopt;
  }
  return mergePairMassRanges(std::move(ranges));
}

// The distinct site tables of the plans' modifications and site classes,
// and per plan the table of each of its modifications and classes.
class SiteRows {
 public:
  explicit SiteRows(const std::vector<SetWindowsPlan>& plans) {
    for (const SetWindowsPlan& plan : plans) {
      const GroupSearchInputs& inputs = *plan.inputs;
      const MatchMassSet& set = inputs.massSets[plan.set];
      std::vector<std::size_t>& mods = m_rowOfMod.emplace_back();
      for (const VariableMod& mod : set.mods) mods.push_back(rowOf(inputs, set, mod.siteTable));
      std::vector<std::size_t>& classes = m_rowOfClass.emplace_back();
      for (const std::int32_t table : set.classSiteTables) {
        classes.push_back(rowOf(inputs, set, table));
      }
      m_cap = std::max(m_cap, plan.maxSites);
    }
    m_cap = std::clamp(m_cap, 0, 255);
  }

  bool usable() const { return m_usable; }
  std::size_t size() const { return m_accepts.size(); }
  std::span<const std::size_t> modRows(std::size_t plan) const { return m_rowOfMod[plan]; }
  std::span<const std::size_t> classRows(std::size_t plan) const { return m_rowOfClass[plan]; }
  std::uint8_t cap() const { return static_cast<std::uint8_t>(m_cap); }

  // The peptide's sites per row, each at most cap(). An ambiguous residue
  // counts as a site of every row: whatever it stands for may be one.
  std::vector<std::uint8_t> profileOf(const std::string& peptide) const {
    std::vector<std::uint8_t> counts(m_accepts.size(), 0);
    for (std::size_t r = 0; r < m_accepts.size(); ++r) {
      std::int32_t sites = 0;
      for (const char c : peptide) sites += m_accepts[r][static_cast<unsigned char>(c)];
      counts[r] = static_cast<std::uint8_t>(std::min(sites, m_cap));
    }
    return counts;
  }

 private:
  using Accepts = std::array<std::uint8_t, 256>;

  std::size_t rowOf(const GroupSearchInputs& inputs, const MatchMassSet& set,
                    std::int32_t siteTable) {
    const auto& slots = inputs.entry.tables.siteTables;
    const auto slot = static_cast<std::size_t>(set.slot);
    const auto table = static_cast<std::size_t>(siteTable);
    Accepts accepts{};
    if (slot < slots.size() && table < slots[slot].size() && slots[slot][table] != nullptr) {
      for (std::size_t r = 0; r < accepts.size(); ++r) {
        accepts[r] = slots[slot][table][r] != 0 ? 1 : 0;
      }
    } else {
      // Sites the matcher reads from a table not here: no profile tells them.
      m_usable = false;
    }
    for (const char ambiguous : {'B', 'Z', 'X'}) accepts[static_cast<unsigned char>(ambiguous)] = 1;
    const auto same = std::find(m_accepts.begin(), m_accepts.end(), accepts);
    if (same != m_accepts.end()) return static_cast<std::size_t>(same - m_accepts.begin());
    m_accepts.push_back(accepts);
    return m_accepts.size() - 1;
  }

  std::vector<Accepts> m_accepts;
  std::vector<std::vector<std::size_t>> m_rowOfMod;
  std::vector<std::vector<std::size_t>> m_rowOfClass;
  std::int32_t m_cap = 0;
  bool m_usable = true;
};

// From level on, a site count stands for the limit: a coarser profile
// that still claims every site its candidates have.
void saturate(std::span<std::uint8_t> counts, std::int32_t level, std::uint8_t cap) {
  for (std::uint8_t& count : counts) {
    if (count >= level) count = cap;
  }
}

// The highest level at which the distinct profiles are at most
// maxProfiles; nothing when even every count past zero standing for the
// limit leaves more.
std::optional<std::int32_t> saturationLevel(const std::set<std::vector<std::uint8_t>>& distinct,
                                            std::uint8_t cap, std::size_t maxProfiles) {
  for (std::int32_t level = std::max<std::int32_t>(cap, 1); level >= 1; --level) {
    std::set<std::vector<std::uint8_t>> coarse;
    for (std::vector<std::uint8_t> counts : distinct) {
      saturate(counts, level, cap);
      coarse.insert(std::move(counts));
      if (coarse.size() > maxProfiles) break;
    }
    if (coarse.size() <= maxProfiles) return level;
  }
  return std::nullopt;
}

// Every candidate's site counts, one row after another, counted on workers
// (a share of the candidates each).
std::vector<std::uint8_t> siteCountsOf(const SiteRows& rows,
                                       const std::vector<CrosslinkCandidateTuple>& candidates,
                                       std::size_t workers) {
  const std::size_t n = candidates.size();
  std::vector<std::uint8_t> counts(n * rows.size());
  workers = workersFor(n, workers);
  runWorkers(workers, [&](std::size_t w) {
    for (std::size_t c = shareStart(n, workers, w); c < shareStart(n, workers, w + 1); ++c) {
      const std::vector<std::uint8_t> own = rows.profileOf(candidates[c].peptide);
      std::copy(own.begin(), own.end(),
                counts.begin() + static_cast<std::ptrdiff_t>(c * rows.size()));
    }
  });
  return counts;
}

// The windows of each summed profile (the two profiles' site counts added,
// capped), made on workers, one summed profile at a time; nothing when some
// set's states are too many to list or the windows pass kMaxProfileRanges
// ranges in all.
std::optional<std::vector<PairMassRanges>> windowsOfSummedProfiles(
    const std::vector<SetWindowsPlan>& plans, const SiteRows& rows,
    const std::vector<const std::vector<std::uint8_t>*>& summedProfiles, std::size_t workers) {
  std::vector<PairMassRanges> windows(summedProfiles.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> rangeCount{0};
  std::atomic<bool> failed{false};
  runWorkers(std::min(std::max<std::size_t>(workers, 1), summedProfiles.size()), [&](std::size_t) {
    std::vector<std::int32_t> modCaps;
    std::vector<std::int32_t> classCaps;
    const auto capsOf = [](std::span<const std::size_t> rowsOf,
                           const std::vector<std::uint8_t>& summed,
                           std::vector<std::int32_t>& caps) {
      caps.clear();
      for (const std::size_t row : rowsOf) caps.push_back(summed[row]);
    };
    for (std::size_t id = next++; id < summedProfiles.size() && !failed; id = next++) {
      PairMassRanges ranges;
      for (std::size_t p = 0; p < plans.size(); ++p) {
        capsOf(rows.modRows(p), *summedProfiles[id], modCaps);
        capsOf(rows.classRows(p), *summedProfiles[id], classCaps);
        if (!addSetWindows(plans[p], {modCaps, classCaps}, ranges)) failed = true;
      }
      windows[id] = mergePairMassRanges(std::move(ranges));
      if ((rangeCount += windows[id].size()) > kMaxProfileRanges) failed = true;
    }
  });
  if (failed) return std::nullopt;
  return windows;
}

// The windows per pair of profiles; nothing when the profiles or their
// windows are too many.
std::optional<ProfilePairWindows> windowsPerProfilePair(
    const std::vector<SetWindowsPlan>& plans,
    const std::vector<CrosslinkCandidateTuple>& candidates, std::size_t maxProfiles,
    std::size_t workers) {
  const SiteRows rows(plans);
  if (!rows.usable()) return std::nullopt;
  const std::vector<std::uint8_t> counts = siteCountsOf(rows, candidates, workers);
  // Candidates share a few hundred site counts at most: each distinct one
  // is saturated and numbered once, the candidates only look theirs up.
  const auto countsOf = [&](std::size_t c) {
    return std::string_view(reinterpret_cast<const char*>(counts.data()) + c * rows.size(),
                            rows.size());
  };
  std::unordered_map<std::string_view, std::uint32_t> idOfCounts;
  std::vector<std::string_view> distinctCounts;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    if (idOfCounts.try_emplace(countsOf(c), 0).second) distinctCounts.push_back(countsOf(c));
  }
  std::set<std::vector<std::uint8_t>> distinct;
  for (const std::string_view own : distinctCounts) distinct.emplace(own.begin(), own.end());
  const std::optional<std::int32_t> level = saturationLevel(distinct, rows.cap(), maxProfiles);
  if (!level) return std::nullopt;
  ProfilePairWindows out;
  std::map<std::vector<std::uint8_t>, std::uint32_t> profileIds;
  std::vector<const std::vector<std::uint8_t>*> profiles;
  // Numbered as the candidates first show each saturated profile.
  for (const std::string_view own : distinctCounts) {
    std::vector<std::uint8_t> saturated(own.begin(), own.end());
    saturate(saturated, *level, rows.cap());
    const auto [at, added] =
        profileIds.try_emplace(std::move(saturated), static_cast<std::uint32_t>(profiles.size()));
    if (added) profiles.push_back(&at->first);
    idOfCounts[own] = at->second;
  }
  out.profileOf.reserve(candidates.size());
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    out.profileOf.push_back(idOfCounts.find(countsOf(c))->second);
  }
  const std::size_t n = std::max<std::size_t>(profiles.size(), 1);
  out.profiles = static_cast<std::uint32_t>(n);
  out.windowsOf.assign(n * n, 0);
  if (profiles.empty()) {
    out.windows.emplace_back();
    return out;
  }
  // Pairs of profiles with the same summed counts share their windows.
  std::map<std::vector<std::uint8_t>, std::uint32_t> windowIds;
  std::vector<const std::vector<std::uint8_t>*> summedProfiles;
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = a; b < n; ++b) {
      std::vector<std::uint8_t> summed(rows.size());
      for (std::size_t r = 0; r < summed.size(); ++r) {
        summed[r] = static_cast<std::uint8_t>(
            std::min<std::int32_t>((*profiles[a])[r] + (*profiles[b])[r], rows.cap()));
      }
      const auto [at, added] = windowIds.try_emplace(
          std::move(summed), static_cast<std::uint32_t>(summedProfiles.size()));
      if (added) summedProfiles.push_back(&at->first);
      out.windowsOf[a * n + b] = out.windowsOf[b * n + a] = at->second;
    }
  }
  std::optional<std::vector<PairMassRanges>> windows =
      windowsOfSummedProfiles(plans, rows, summedProfiles, workers);
  if (!windows) return std::nullopt;
  out.windows = std::move(*windows);
  return out;
}

}  // namespace

std::optional<PairMassRanges> crosslinkPairWindows(const GroupSearchInputs& inputs) {
  std::vector<SetWindowsPlan> plans;
  if (!planSets(inputs, plans)) return std::nullopt;
  return windowsWithinSiteLimit(plans);
}

std::optional<ProfilePairWindows> crosslinkProfilePairWindows(
    std::span<const GroupSearchInputs* const> groups,
    const std::vector<CrosslinkCandidateTuple>& candidates, std::size_t maxProfiles,
    std::size_t workers) {
  std::vector<SetWindowsPlan> plans;
  for (const GroupSearchInputs* inputs : groups) {
    if (!planSets(*inputs, plans)) return std::nullopt;
  }
  if (std::optional<ProfilePairWindows> perProfile =
          windowsPerProfilePair(plans, candidates, maxProfiles, workers)) {
    return perProfile;
  }
  std::optional<PairMassRanges> ranges = windowsWithinSiteLimit(plans);
  if (!ranges) return std::nullopt;
  return ProfilePairWindows::single(candidates.size(), std::move(*ranges));
}

}  // namespace korvex
