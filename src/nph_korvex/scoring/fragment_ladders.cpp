// CIonScoreWorkArea::buildLadders: the two cumulative mass ladders of one
// arrangement and the first fragment lengths that can lose water or ammonia.
#include <algorithm>
#include <numeric>

#include "nph_korvex/scoring/ion_score_work_area.h"

namespace korvex {

namespace {

bool losesWater(char r) { return r == 'S' || r == 'T' || r == 'D' || r == 'E'; }
bool losesAmmonia(char r) { return r == 'R' || r == 'K' || r == 'N' || r == 'Q'; }

// Sorts ladder[0..length] by mass; map (when given) receives, per sorted
// index, the position whose entry moved there.
void sortLadder(std::array<std::uint32_t, kLadderSize>& ladder, std::int32_t length,
                std::array<std::int16_t, kLadderSize>* map) {
  const auto count = static_cast<std::size_t>(length) + 1;
  if (map == nullptr) {
    // Without a map only the sorted masses are read, and they are the same
    // whichever way equal masses are ordered: sort them in place.
    std::sort(ladder.begin(), ladder.begin() + static_cast<std::ptrdiff_t>(count));
    return;
  }
  // The map decides which position's losses a sorted entry reads, so equal
  // masses (the string's ends, loop interiors) keep the order this sort
  // gives them.
  std::array<std::int16_t, kLadderSize> order;
  std::iota(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), std::int16_t{0});
  std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count),
            [&](std::int16_t a, std::int16_t b) {
              return ladder[static_cast<std::size_t>(a)] < ladder[static_cast<std::size_t>(b)];
            });
  std::array<std::uint32_t, kLadderSize> sorted;
  for (std::size_t i = 0; i < count; ++i) sorted[i] = ladder[static_cast<std::size_t>(order[i])];
  std::copy(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count), ladder.begin());
  std::copy(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), map->begin());
}

}  // namespace

bool CIonScoreWorkArea::buildLadders(const IonScoreQuery& /*query*/, std::int32_t start,
                                     std::int32_t stop, std::int32_t nTerm, std::int32_t cTerm,
                                     const CModdedPeptide* /*finished*/,
                                     const std::int32_t* modDelta, const char* residues,
                                     const CrosslinkLadderInfo* crosslink,
                                     LadderLossFlags* lossFlags, LadderPositionMaps* positionMaps,
                                     const LoopLinkInfo* loop) {
  const std::int32_t length = stop - start;
  // The ladders hold kLadderSize entries: a longer string (a crosslinked
  // pair of two long peptides) is refused rather than written past them.
  if (length < 1 || length > kMaxLength) return false;
  const char* peptide = residues + start;
  const auto n = static_cast<std::uint32_t>(nTerm);
  const auto c = static_cast<std::uint32_t>(cTerm);
  if (crosslink != nullptr) {
    buildCrosslinkLadders(length, n, c, modDelta, peptide, *crosslink, lossFlags, positionMaps,
                          loop);
  } else {
    buildPlainLadders(length, n, c, modDelta, peptide, loop);
  }
  return true;
}

void CIonScoreWorkArea::buildPlainLadders(std::int32_t length, std::uint32_t nTerm,
                                          std::uint32_t cTerm, const std::int32_t* modDelta,
                                          const char* peptide, const LoopLinkInfo* loop) {
  const auto offset = static_cast<std::uint32_t>(terminalOffset);
  const FragmentMasses& masses = *m_component;
  if (loop == nullptr) {
    buildUnlinkedLadders(length, nTerm + offset, cTerm + offset, modDelta, peptide);
    return;
  }

  ammoniaLossFromN = waterLossFromN = length + 1;
  std::uint32_t e = nTerm + offset;
  bool inLoop = loop != nullptr && loop->nTermCode < 0;
  nTermLadder[0] = inLoop ? 0 : e;
  for (std::int32_t i = 1; i <= length; ++i) {
    const char r = peptide[i - 1];
    const auto delta = static_cast<std::uint32_t>(modDelta[i - 1]);
    e += static_cast<std::uint32_t>(masses.residue(r));
    bool closes = false;
    if (loop == nullptr) {
      e += delta;
    } else {
      const std::int32_t site = loop->sites[static_cast<std::size_t>(i - 1)];
      if (site < 0) inLoop = true;
      if (site > 0) {
        closes = true;
      } else {
        e += delta;
      }
    }
    nTermLadder[static_cast<std::size_t>(i)] = inLoop ? 0 : e;
    if (closes) inLoop = false;
    if (m_nWaterLoss && waterLossFromN == length + 1 && losesWater(r)) waterLossFromN = i;
    if (m_nAmmoniaLoss && ammoniaLossFromN == length + 1 && losesAmmonia(r)) ammoniaLossFromN = i;
  }

  ammoniaLossFromC = waterLossFromC = -1;
  std::uint32_t cm = cTerm + offset;
  inLoop = loop != nullptr && loop->cTermCode >= 1;
  cTermLadder[static_cast<std::size_t>(length)] = inLoop ? 0 : cm;
  for (std::int32_t j = length - 1; j >= 0; --j) {
    const char r = peptide[j];
    if (m_cAmmoniaLoss && ammoniaLossFromC == -1 && losesAmmonia(r)) ammoniaLossFromC = j;
    if (m_cWaterLoss && waterLossFromC == -1 && losesWater(r)) waterLossFromC = j;
    const auto delta = static_cast<std::uint32_t>(modDelta[j]);
    cm += static_cast<std::uint32_t>(masses.residue(r));
    bool opens = false;
    if (loop == nullptr) {
      cm += delta;
    } else {
      const std::int32_t site = loop->sites[static_cast<std::size_t>(j)];
      if (site > 0) inLoop = true;
      if (site < 0) {
        opens = true;
      } else {
        cm += delta;
      }
    }
    cTermLadder[static_cast<std::size_t>(j)] = inLoop ? 0 : cm;
    if (opens) inLoop = false;
  }
}

// The ladders without loop links (nearly every arrangement): the running
// masses and the loss onsets in locals, each onset found by a search of its
// own rather than tested at every residue.
void CIonScoreWorkArea::buildUnlinkedLadders(std::int32_t length, std::uint32_t nStart,
                                             std::uint32_t cStart, const std::int32_t* modDelta,
                                             const char* peptide) {
  const std::int32_t* residueMass = m_component->residueMasses.data();
  std::uint32_t* nLadder = nTermLadder.data();
  std::uint32_t* cLadder = cTermLadder.data();
  std::uint32_t e = nStart;
  nLadder[0] = e;
  for (std::int32_t i = 1; i <= length; ++i) {
    e += static_cast<std::uint32_t>(residueMass[static_cast<unsigned char>(peptide[i - 1])]) +
         static_cast<std::uint32_t>(modDelta[i - 1]);
    nLadder[i] = e;
  }
  std::uint32_t cm = cStart;
  cLadder[length] = cm;
  for (std::int32_t j = length - 1; j >= 0; --j) {
    cm += static_cast<std::uint32_t>(residueMass[static_cast<unsigned char>(peptide[j])]) +
          static_cast<std::uint32_t>(modDelta[j]);
    cLadder[j] = cm;
  }
  // The first residue from the N-terminus (1-based; length + 1 when none)
  // and the last from the C-terminus (0-based; -1 when none) of a kind.
  const auto firstFromN = [&](bool wanted, bool (*of)(char)) {
    if (!wanted) return length + 1;
    for (std::int32_t i = 1; i <= length; ++i) {
      if (of(peptide[i - 1])) return i;
    }
    return length + 1;
  };
  const auto lastFromC = [&](bool wanted, bool (*of)(char)) {
    if (!wanted) return -1;
    for (std::int32_t j = length - 1; j >= 0; --j) {
      if (of(peptide[j])) return j;
    }
    return -1;
  };
  waterLossFromN = firstFromN(m_nWaterLoss, losesWater);
  ammoniaLossFromN = firstFromN(m_nAmmoniaLoss, losesAmmonia);
  ammoniaLossFromC = lastFromC(m_cAmmoniaLoss, losesAmmonia);
  waterLossFromC = lastFromC(m_cWaterLoss, losesWater);
}

void CIonScoreWorkArea::buildCrosslinkLadders(std::int32_t length, std::uint32_t nTerm,
                                              std::uint32_t cTerm, const std::int32_t* modDelta,
                                              const char* peptide, const CrosslinkLadderInfo& link,
                                              LadderLossFlags* lossFlags,
                                              LadderPositionMaps* positionMaps,
                                              const LoopLinkInfo* loop) {
  const auto offset = static_cast<std::uint32_t>(terminalOffset);
  const FragmentMasses& masses = *m_component;
  const auto partnerCarried = static_cast<std::uint32_t>(link.firstSiteCarries);
  const auto firstCarried = static_cast<std::uint32_t>(link.partnerSiteCarries);

  // N side: b-type fragments of the first peptide, then of the partner.
  std::uint32_t e = nTerm + offset;
  if (link.firstLinkPosition == 0) e += partnerCarried;
  bool inLoop = loop != nullptr && loop->nTermCode < 0;
  nTermLadder[0] = 0;
  for (std::int32_t i = 1; i <= length; ++i) {
    if (i == link.junction) {
      if (i > 1) nTermLadder[static_cast<std::size_t>(i - 1)] = kNoFragmentMass;
      e = offset + static_cast<std::uint32_t>(link.nTermGroupMass);
      inLoop = false;
    }
    if (i == link.firstLinkPosition && !link.firstCTermLink) {
      e += partnerCarried;
    } else if (i == link.partnerLinkPosition) {
      e += firstCarried;
    }
    const char r = peptide[i - 1];
    e += static_cast<std::uint32_t>(masses.residue(r));
    bool closes = false;
    const std::int32_t site = loop != nullptr ? loop->sites[static_cast<std::size_t>(i - 1)] : 0;
    if (site < 0) inLoop = true;
    if (site > 0) {
      closes = true;
    } else {
      e += static_cast<std::uint32_t>(modDelta[i - 1]);
    }
    nTermLadder[static_cast<std::size_t>(i)] = inLoop ? 0 : e;
    if (closes) inLoop = false;
  }
  nTermLadder[static_cast<std::size_t>(length)] = kNoFragmentMass;

  // C side: y-type fragments of the partner, then of the first peptide.
  std::uint32_t c = cTerm + offset;
  if (link.partnerLinkPosition == length + 1) c += firstCarried;
  inLoop = loop != nullptr && loop->cTermCode >= 1;
  cTermLadder[static_cast<std::size_t>(length)] = 0;
  const std::int32_t firstLast = link.junction - 2;
  const std::int32_t firstSite = std::min(firstLast, link.firstLinkPosition - 1);
  for (std::int32_t j = length - 1; j >= 0; --j) {
    if (j == firstLast) {
      if (j < length - 1) cTermLadder[static_cast<std::size_t>(j + 1)] = 0;
      c = offset + static_cast<std::uint32_t>(link.cTermGroupMass);
    }
    if (j == firstSite) {
      c += partnerCarried;
    } else if (j == link.partnerLinkPosition - 1 && !link.partnerNTermLink) {
      c += firstCarried;
    }
    const char r = peptide[j];
    c += static_cast<std::uint32_t>(masses.residue(r));
    bool opens = false;
    const std::int32_t site = loop != nullptr ? loop->sites[static_cast<std::size_t>(j)] : 0;
    if (site > 0) inLoop = true;
    if (site < 0) {
      opens = true;
    } else {
      c += static_cast<std::uint32_t>(modDelta[j]);
    }
    cTermLadder[static_cast<std::size_t>(j)] = inLoop ? 0 : c;
    if (opens) inLoop = false;
  }
  cTermLadder[0] = kNoFragmentMass;

  sortLadder(nTermLadder, length, positionMaps != nullptr ? &positionMaps->nSide : nullptr);
  sortLadder(cTermLadder, length, positionMaps != nullptr ? &positionMaps->cSide : nullptr);

  ammoniaLossFromN = waterLossFromN = length + 1;
  ammoniaLossFromC = waterLossFromC = -1;
  if (lossFlags != nullptr) {
    // Every fragment of a crosslinked pair may carry the whole string, so
    // losses follow the string rather than the onsets.
    ammoniaLossFromN = waterLossFromN = 0;
    ammoniaLossFromC = waterLossFromC = length;
    const bool water = std::any_of(peptide, peptide + length, losesWater);
    const bool ammonia = std::any_of(peptide, peptide + length, losesAmmonia);
    for (std::int32_t i = 0; i <= length; ++i) {
      lossFlags->nSide[static_cast<std::size_t>(i)] = {water, ammonia};
      lossFlags->cSide[static_cast<std::size_t>(i)] = {water, ammonia};
    }
  }
}

}  // namespace korvex
