#include "nph_korvex/scoring/crosslink_pair_classes.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace korvex {

namespace {

bool readsResidues(TerminalKind kind) {
  return kind == TerminalKind::kResidue || kind == TerminalKind::kProteinResidue;
}

bool hasAmbiguousResidue(std::string_view peptide) {
  return peptide.find_first_of("BXZ") != std::string_view::npos;
}

// The walk takes a group only when the pair's mass with it stays positive
// in 32 bits.
bool groupApplies(const TerminalGroup& group, std::uint32_t residueMass) {
  return static_cast<std::int32_t>(residueMass + group.mass) > 0;
}

// The pair's four protein-terminus marks, a bit each.
std::uint32_t terminusMarks(const CrosslinkCandidateTuple& first,
                            const CrosslinkCandidateTuple& second) {
  return (first.atProteinN ? 1U : 0U) | (first.atProteinC ? 2U : 0U) |
         (second.atProteinN ? 4U : 0U) | (second.atProteinC ? 8U : 0U);
}

template <typename T>
void appendBytes(std::string& key, const T& value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

}  // namespace

void CrosslinkPairClasses::clear() {
  m_sides.clear();
  m_siteNumbers.clear();
  m_siteCounts.clear();
  m_readsEndResidues.reset();
  m_pairClasses.clear();
  m_classes.clear();
  m_listedStates = 0;
}

bool CrosslinkPairClasses::readsEndResidues(const MatchInputs& inputs) const {
  for (const MatchMassSet& set : inputs.massSets) {
    for (const TerminalGroup& group : set.terminals) {
      if (readsResidues(group.nKind) || readsResidues(group.cKind)) return true;
    }
  }
  return false;
}

// A candidate's residue sum and site counts, as the matcher would read
// them from a pair's entry, made at its first pair.
CrosslinkPairClasses::Side CrosslinkPairClasses::sideOf(const CrosslinkCandidateTuple& candidate,
                                                        std::size_t index,
                                                        const CSequenceInfo& entry,
                                                        const MatchInputs& inputs) {
  if (index >= m_sides.size()) m_sides.resize(index + 1);
  Side& side = m_sides[index];
  if (side.known != 0) return side;
  const std::string_view peptide = candidate.peptide;
  // Ambiguous residues: left to the walk, which reads them as the entry has them.
  side.known = hasAmbiguousResidue(peptide) || peptide.empty() ? 2 : 1;
  side.residueSum = entry.residueSumOf(peptide);
  side.length = static_cast<std::int32_t>(peptide.size());
  m_ownSites.clear();
  for (const MatchMassSet& set : inputs.massSets) {
    const auto slot = static_cast<std::size_t>(set.slot);
    if (slot >= entry.siteSlotCount()) continue;
    for (const VariableMod& mod : set.mods) {
      m_ownSites.push_back(
          entry.siteCountIn(slot, static_cast<std::size_t>(mod.siteTable), peptide));
    }
    for (const std::int32_t table : set.classSiteTables) {
      m_ownSites.push_back(entry.siteCountIn(slot, static_cast<std::size_t>(table), peptide));
    }
  }
  const auto [at, added] =
      m_siteNumbers.try_emplace(m_ownSites, static_cast<std::uint32_t>(m_siteCounts.size()));
  if (added) m_siteCounts.push_back(&at->first);
  side.sites = at->second;
  return side;
}

std::optional<CrosslinkPairClasses::PairKey> CrosslinkPairClasses::pairKey(
    const Side& one, const Side& two, std::uint32_t residueMass,
    const CrosslinkCandidateTuple& first, const CrosslinkCandidateTuple& second,
    const MatchInputs& inputs) {
  PairKey key;
  key.first = one.sites;
  key.second = two.sites;
  key.marksAndResidues = terminusMarks(first, second);
  if (!m_readsEndResidues) m_readsEndResidues = readsEndResidues(inputs);
  if (*m_readsEndResidues) {
    key.marksAndResidues |=
        static_cast<std::uint32_t>(static_cast<unsigned char>(first.peptide.front())) << 8 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(second.peptide.back())) << 16;
  }
  std::size_t bit = 0;
  const auto mark = [&](const TerminalGroup& group) {
    if (bit < 64 && groupApplies(group, residueMass)) key.groups |= std::uint64_t{1} << bit;
    ++bit;
  };
  for (const MatchMassSet& set : inputs.massSets) {
    for (const TerminalGroup& group : set.terminals) mark(group);
  }
  for (const TerminalGroup& group : inputs.partner->linkerSiteGroups) mark(group);
  if (bit > 64) return std::nullopt;
  return key;
}

// The class of a pair: its summed site counts, its four terminus marks,
// which groups its mass lets apply, and its end residues where read.
void CrosslinkPairClasses::makeKey(const Side& one, const Side& two, std::uint32_t residueMass,
                                   const CrosslinkCandidateTuple& first,
                                   const CrosslinkCandidateTuple& second,
                                   const MatchInputs& inputs) {
  m_key.clear();
  const std::vector<std::int32_t>& a = *m_siteCounts[one.sites];
  const std::vector<std::int32_t>& b = *m_siteCounts[two.sites];
  for (std::size_t i = 0; i < a.size(); ++i) appendBytes(m_key, a[i] + b[i]);
  appendBytes(m_key, static_cast<std::uint8_t>(terminusMarks(first, second)));
  for (const MatchMassSet& set : inputs.massSets) {
    for (const TerminalGroup& group : set.terminals) {
      m_key.push_back(groupApplies(group, residueMass) ? 1 : 0);
    }
  }
  for (const TerminalGroup& group : inputs.partner->linkerSiteGroups) {
    m_key.push_back(groupApplies(group, residueMass) ? 1 : 0);
  }
  if (!m_readsEndResidues) m_readsEndResidues = readsEndResidues(inputs);
  if (*m_readsEndResidues) {
    m_key.push_back(first.peptide.front());
    m_key.push_back(second.peptide.back());
  }
}

const CrosslinkPairClasses::ListedStates& CrosslinkPairClasses::listClass(
    const CrosslinkCandidateTuple& first, const CrosslinkCandidateTuple& second,
    CSequenceInfo& entry, const MatchInputs& inputs, MatchScratch& scratch) {
  const auto [at, added] = m_classes.try_emplace(m_key);
  if (!added) return at->second;
  if (m_listedStates >= kMaxListedStates) return at->second;
  m_joined.assign(first.peptide).append(second.peptide);
  const auto length = static_cast<std::int32_t>(m_joined.size());
  if (!entry.describe(m_joined.data(), length)) return at->second;
  PeptideSpan span;
  span.start = 0;
  span.end = length - 1;
  span.startsAtSite = span.endsAtSite = 1;
  std::vector<std::vector<std::int64_t>> perSet(inputs.massSets.size());
  for (std::size_t s = 0; s < perSet.size(); ++s) {
    if (!listPairStates(inputs, scratch, span, static_cast<std::int32_t>(s), kMaxClassStates,
                        perSet[s])) {
      return at->second;
    }
    m_listedStates += perSet[s].size();
  }
  at->second = std::move(perSet);
  return at->second;
}

std::optional<CrosslinkPairClasses::PairStates> CrosslinkPairClasses::statesOf(
    const CrosslinkCandidateTuple& first, std::size_t firstIndex,
    const CrosslinkCandidateTuple& second, std::size_t secondIndex, CSequenceInfo& entry,
    const MatchInputs& inputs, MatchScratch& scratch) {
  if (inputs.partner == nullptr) return std::nullopt;
  // Copies: the second may grow the table the first lies in.
  const Side one = sideOf(first, firstIndex, entry, inputs);
  const Side two = sideOf(second, secondIndex, entry, inputs);
  if (one.known != 1 || two.known != 1) return std::nullopt;
  PairStates states;
  states.length = one.length + two.length;
  // A pair longer than the entry description holds is one it refuses.
  if (states.length > entry.capacity()) return std::nullopt;
  states.residueMass = one.residueSum + two.residueSum - 1;
  const std::optional<PairKey> key = pairKey(one, two, states.residueMass, first, second, inputs);
  const ListedStates* listed = nullptr;
  if (key) {
    const auto found = m_pairClasses.find(*key);
    if (found != m_pairClasses.end()) listed = found->second;
  }
  if (listed == nullptr) {
    makeKey(one, two, states.residueMass, first, second, inputs);
    listed = &listClass(first, second, entry, inputs, scratch);
    if (key) m_pairClasses.emplace(*key, listed);
  }
  if (!*listed) return std::nullopt;
  states.perSet = **listed;
  return states;
}

}  // namespace korvex
