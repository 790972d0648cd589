/*
 * Gives a crosslinked pair's modification states from a listing shared by pairs alike in
 * everything the walk reads, so one pair per class is walked. startFirst must come before
 * statesWith: it reads the inputs once and fixes the first peptide, whose partners are then asked
 * for in turn. Each side's sums and site counts are kept by candidate index, and the two sides'
 * values make the key that finds the class. An empty answer means the pair has no shared listing.
 * Everything kept rests on one set of inputs and candidates until clear.
 */
#include "nph_korvex/scoring/crosslink_pair_classes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "nph_korvex/scoring/crosslink_candidate_screen.h"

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
bool groupMassApplies(std::uint32_t groupMass, std::uint32_t residueMass) {
  // The sum wraps in 32 bits, so a negative mass stored unsigned subtracts: -17 on a residue mass
  // of 10 gives -7 and does not apply.
  return static_cast<std::int32_t>(residueMass + groupMass) > 0;
}

template <typename T>
void appendBytes(std::string& key, const T& value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

}  // namespace

// These go together: m_pairClasses, m_recent and m_last point at listings in m_classes, and
// m_siteCounts points at keys of m_siteNumbers. With m_first null, statesWith returns before it
// touches the emptied m_recent.
void CrosslinkPairClasses::clear() {
  m_sides.clear();
  m_siteNumbers.clear();
  m_siteCounts.clear();
  m_inputsRead = false;
  m_groupMasses.clear();
  m_pairClasses.clear();
  m_classes.clear();
  m_listedStates = 0;
  m_first = nullptr;
  m_recent.clear();
  m_last = RecentClass{};
}

void CrosslinkPairClasses::readInputs(const MatchInputs& inputs) {
  // Later calls return here even with other inputs, so a change of inputs needs clear first.
  if (m_inputsRead) return;
  m_inputsRead = true;
  m_readsEndResidues = false;
  m_groupMasses.clear();
  for (const MatchMassSet& set : inputs.massSets) {
    for (const TerminalGroup& group : set.terminals) {
      if (readsResidues(group.nKind) || readsResidues(group.cKind)) m_readsEndResidues = true;
      m_groupMasses.push_back(group.mass);
    }
  }
  if (inputs.partner != nullptr) {
    for (const TerminalGroup& group : inputs.partner->linkerSiteGroups) {
      m_groupMasses.push_back(group.mass);
    }
  }
  // A group applies where the pair's mass with it, its mass read as
  // signed, stays within 1 and the largest positive 32-bit number.
  std::int64_t lightest = 0;
  std::int64_t heaviest = 0;
  for (const std::uint32_t mass : m_groupMasses) {
    lightest = std::min<std::int64_t>(lightest, static_cast<std::int32_t>(mass));
    heaviest = std::max<std::int64_t>(heaviest, static_cast<std::int32_t>(mass));
  }
  // With groups of -17 and 42, every group applies from 18 to 2147483605, and a mass in that range
  // needs no test per group.
  m_allGroupsFrom = 1 - lightest;
  m_allGroupsTo = std::int64_t{std::numeric_limits<std::int32_t>::max()} - heaviest;
  m_recent.assign(kRecentClasses, RecentClass{});
}

// Bit i stands for m_groupMasses[i]. More groups than a word has bits give nothing, and the caller
// then goes by the byte key.
std::optional<std::uint64_t> CrosslinkPairClasses::applyingGroups(std::uint32_t residueMass) const {
  if (m_groupMasses.size() > 64) return std::nullopt;
  if (residueMass >= m_allGroupsFrom && residueMass <= m_allGroupsTo) {
    // Shifting a 64-bit one by 64 is undefined, so a full set of 64 groups is written out.
    return m_groupMasses.size() == 64 ? ~std::uint64_t{0}
                                      : (std::uint64_t{1} << m_groupMasses.size()) - 1;
  }
  std::uint64_t groups = 0;
  for (std::size_t bit = 0; bit < m_groupMasses.size(); ++bit) {
    if (groupMassApplies(m_groupMasses[bit], residueMass)) {
      groups |= std::uint64_t{1} << bit;
    }
  }
  return groups;
}

// A candidate's residue sum and site counts, as the matcher would read
// them from a pair's entry, made at its first pair.
CrosslinkPairClasses::Side CrosslinkPairClasses::sideOf(const CrosslinkCandidateTuple& candidate,
                                                        std::size_t index,
                                                        const CSequenceInfo& entry,
                                                        const MatchInputs& inputs) {
  // Growing m_sides can move its elements, which is why sides are handed out by value and
  // m_firstSide is a copy.
  if (index >= m_sides.size()) m_sides.resize(index + 1);
  Side& side = m_sides[index];
  // known is 0 for a side not yet read, 1 for one that can be used and 2 for one left to the walk,
  // so a refusal is also settled once.
  if (side.known != 0) return side;
  const std::string_view peptide = candidate.peptide;
  // Ambiguous residues: left to the walk, which reads them as the entry has them.
  // So are lengths past the table's field, which no entry description holds.
  side.known = hasAmbiguousResidue(peptide) || peptide.empty() ||
                       peptide.size() > std::numeric_limits<std::uint16_t>::max()
                   ? 2
                   : 1;
  if (side.known != 1) return side;
  side.residueSum = entry.residueSumOf(peptide);
  side.length = static_cast<std::uint16_t>(peptide.size());
  side.marks = (candidate.atProteinN ? 1U : 0U) | (candidate.atProteinC ? 2U : 0U);
  side.front = peptide.front();
  side.back = peptide.back();
  const CrosslinkCandidateScreen* screen =
      inputs.partner != nullptr ? inputs.partner->screen : nullptr;
  // Without a screen every bit is set, the word for which mayKeep rules out no query.
  side.keepers = screen != nullptr ? screen->keeperWord(index) : ~std::uint32_t{0};
  // The counts follow the order of the inputs' sets, mods and tables, the same for every
  // candidate, so makeKey can add two sides' lists place by place.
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
  auto at = m_siteNumbers.find(m_ownSites);
  if (at == m_siteNumbers.end()) {
    // More distinct site counts than the field numbers: walked.
    if (m_siteCounts.size() > std::numeric_limits<std::uint16_t>::max()) {
      side.known = 2;
      return side;
    }
    at = m_siteNumbers.emplace(m_ownSites, static_cast<std::uint16_t>(m_siteCounts.size())).first;
    // The pointer leads from a number back to its counts, so the map must not move its keys.
    m_siteCounts.push_back(&at->first);
  }
  side.sites = at->second;
  return side;
}

// The class of a pair: its summed site counts, its four terminus marks,
// which groups its mass lets apply, and its end residues where read.
void CrosslinkPairClasses::makeKey(const Side& one, const Side& two, std::uint32_t residueMass) {
  m_key.clear();
  const std::vector<std::int32_t>& a = *m_siteCounts[one.sites];
  const std::vector<std::int32_t>& b = *m_siteCounts[two.sites];
  // Only the sums matter: counts of 2 and 0 with 1 and 3 make the same class as 3 and 0 with 0 and
  // 3.
  for (std::size_t i = 0; i < a.size(); ++i) appendBytes(m_key, a[i] + b[i]);
  appendBytes(m_key, static_cast<std::uint8_t>(one.marks | two.marks << 2));
  for (const std::uint32_t groupMass : m_groupMasses) {
    m_key.push_back(groupMassApplies(groupMass, residueMass) ? 1 : 0);
  }
  if (m_readsEndResidues) {
    m_key.push_back(one.front);
    m_key.push_back(two.back);
  }
}

const CrosslinkPairClasses::ListedStates& CrosslinkPairClasses::listClass(
    const CrosslinkCandidateTuple& first, const CrosslinkCandidateTuple& second,
    CSequenceInfo& entry, const MatchInputs& inputs, MatchScratch& scratch) {
  // The new entry starts empty and stays so if any step below gives up, so a class that cannot be
  // listed is not tried again. References to entries are kept in m_pairClasses and must stay valid
  // as m_classes grows.
  const auto [at, added] = m_classes.try_emplace(m_key);
  if (!added) return at->second;
  // Tested before a listing starts, so the last class admitted may carry the total past the limit.
  if (m_listedStates >= kMaxListedStates) return at->second;
  m_joined.assign(first.peptide).append(second.peptide);
  const auto length = static_cast<std::int32_t>(m_joined.size());
  if (!entry.describe(m_joined.data(), length)) return at->second;
  PeptideSpan span;
  span.start = 0;
  span.end = length - 1;
  span.startsAtSite = span.endsAtSite = 1;
  std::vector<PairStateMasses> perSet(inputs.massSets.size());
  std::vector<std::int64_t> offsets;
  for (std::size_t s = 0; s < perSet.size(); ++s) {
    if (!listPairStates(inputs, scratch, span, static_cast<std::int32_t>(s), kMaxClassStates,
                        offsets)) {
      return at->second;
    }
    m_listedStates += offsets.size();
    perSet[s] = PairStateMasses::of(offsets);
  }
  // Stored only once every mass set is listed, so no class shows a partial listing.
  at->second = std::move(perSet);
  return at->second;
}

void CrosslinkPairClasses::startFirst(const CrosslinkCandidateTuple& first, std::size_t firstIndex,
                                      const CSequenceInfo& entry, const MatchInputs& inputs) {
  readInputs(inputs);
  // Only the address is kept: first must outlive the calls for its partners.
  m_first = &first;
  m_firstSide = sideOf(first, firstIndex, entry, inputs);
}

const CrosslinkPairClasses::ListedStates* CrosslinkPairClasses::findClass(
    const Side& two, std::uint32_t residueMass, const CrosslinkCandidateTuple& second,
    CSequenceInfo& entry, const MatchInputs& inputs, MatchScratch& scratch,
    CrosslinkPartner& terms) {
  const auto list = [&]() -> const ListedStates* {
    makeKey(m_firstSide, two, residueMass);
    // The walk reads these flags through inputs.partner, so they are set just before it. A class
    // already found leaves terms as it was.
    terms.atProteinC = (two.marks & 2) != 0;
    terms.partnerAtProteinN = (two.marks & 1) != 0;
    return &listClass(*m_first, second, entry, inputs, scratch);
  };
  const std::optional<std::uint64_t> groups = applyingGroups(residueMass);
  if (!groups) return list();
  PairKey key;
  key.first = m_firstSide.sites;
  key.second = two.sites;
  // The first's marks take bits 0 and 1, the second's bits 2 and 3: a first at the protein's
  // N-terminus with a second at its C-terminus gives 1 + 8 = 9. End residues, where read, fill
  // bits 8 to 23.
  key.marksAndResidues = m_firstSide.marks | std::uint32_t{two.marks} << 2;
  if (m_readsEndResidues) {
    key.marksAndResidues |= std::uint32_t{static_cast<unsigned char>(m_firstSide.front)} << 8 |
                            std::uint32_t{static_cast<unsigned char>(two.back)} << 16;
  }
  key.groups = *groups;
  // A first's partners come by profile, whose pairs mostly share a class.
  if (m_last.listed != nullptr && m_last.key == key) return m_last.listed;
  RecentClass& recent = m_recent[PairKeyHash{}(key) & (kRecentClasses - 1)];
  // A blank slot's key could equal a real one, so the pointer tells whether the slot is filled.
  // Keys that share a slot overwrite each other, and m_pairClasses still holds both.
  if (recent.listed != nullptr && recent.key == key) {
    m_last = recent;
    return recent.listed;
  }
  const ListedStates* listed = nullptr;
  if (const auto found = m_pairClasses.find(key); found != m_pairClasses.end()) {
    listed = found->second;
  } else {
    listed = list();
    // Several pair keys may lead to one class, as when two sides' site counts differ but their
    // sums agree. Classes without a listing are entered too.
    m_pairClasses.emplace(key, listed);
  }
  recent = RecentClass{key, listed};
  m_last = recent;
  return listed;
}

std::optional<CrosslinkPairClasses::PairStates> CrosslinkPairClasses::statesWith(
    const CrosslinkCandidateTuple& second, std::size_t secondIndex, CSequenceInfo& entry,
    const MatchInputs& inputs, MatchScratch& scratch, CrosslinkPartner& terms) {
  // listClass sets the terminus flags in terms while the walk reads inputs.partner, so the two
  // must be one object.
  if (inputs.partner != &terms || m_first == nullptr || m_firstSide.known != 1) {
    return std::nullopt;
  }
  const Side two = sideOf(second, secondIndex, entry, inputs);
  if (two.known != 1) return std::nullopt;
  PairStates states;
  // Added in 32 bits, since two 16-bit lengths such as 40000 and 40000 would not fit in 16.
  states.length = std::int32_t{m_firstSide.length} + two.length;
  // A pair longer than the entry description holds is one it refuses.
  if (states.length > entry.capacity()) return std::nullopt;
  states.residueMass = m_firstSide.residueSum + two.residueSum - 1;
  states.keepers = two.keepers;
  const ListedStates* listed =
      findClass(two, states.residueMass, second, entry, inputs, scratch, terms);
  // The pointer is never null here; the empty optional behind it marks a class that could not be
  // listed.
  if (!*listed) return std::nullopt;
  states.perSet = **listed;
  return states;
}

}  // namespace korvex
