// The formulas of every fragment ion that a peptide's two mass ladders
// (CIonScoreWorkArea::buildLadders) give: the one place they are written.
// The matchers look each mass up among a query's peaks; the list of a
// peptide's ions for a person to read (peptide_fragment_ions.h) computes
// the same masses through the same functions.
//
// Masses are 1/65536 Da, unsigned, and wrap as the ladders do
// (fragment_series.h).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "nph_korvex/scoring/fragment_series.h"

namespace korvex {

// The side-chain compositions, as 32-bit sums of the group's integer masses.
struct SideChainOffsets {
  std::uint32_t c3h5no, c4h7no, c5h9no, c3h5no2, c2hno, c3h2o, c4h4o, c5h6o, c3h2o2;

  explicit SideChainOffsets(const FragmentMasses& m) {
    const auto u = [](std::int64_t v) { return static_cast<std::uint32_t>(v); };
    const std::int64_t h = m.hydrogen, c = m.carbon, n = m.nitrogen, o = m.oxygen;
    const std::int64_t base = 3 * c + 5 * h + n + o;
    c3h5no = u(base);
    c4h7no = u(base + c + 2 * h);
    c5h9no = u(base + 2 * c + 4 * h);
    c3h5no2 = u(base + o);
    c2hno = u(std::int64_t{m.carbonMonoxide} - 2 * h + c + m.ammonia);
    c3h2o = u(std::int64_t{m.water} + 3 * c);
    c4h4o = u(o + 4 * h + 4 * c);
    c5h6o = u(c + o + 4 * c + 6 * h);
    c3h2o2 = u(3 * c + 2 * o + 2 * h);
  }
};

// Residues by the side-chain ions they give (a letter outside a class gives
// none of that kind): one branch at the beta carbon gives d and w; two
// (I, T, V) give d and w of the longer branch, and I and T a primed ion of
// the other one too.
// Asked per residue of every scored peptide: a table by byte rather than a
// search of the letters.
using ResidueClass = std::array<bool, 256>;
constexpr ResidueClass residueClass(std::string_view letters) {
  ResidueClass table{};
  for (const char r : letters) table[static_cast<unsigned char>(r)] = true;
  return table;
}
inline constexpr ResidueClass kOneBranchSideChain = residueClass("CDEKLMNPQRS");
inline constexpr ResidueClass kBetaBranchedSideChain = residueClass("ITV");
inline constexpr ResidueClass kGivesVIon = residueClass("ACDEFHIKLMNPQRSTVWY");
inline bool oneBranchSideChain(char r) { return kOneBranchSideChain[static_cast<unsigned char>(r)]; }
inline bool betaBranchedSideChain(char r) {
  return kBetaBranchedSideChain[static_cast<unsigned char>(r)];
}
inline bool givesVIon(char r) { return kGivesVIon[static_cast<unsigned char>(r)]; }

// A main or companion series' ion at one ladder entry: the entry plus the
// series' offset less its loss; a doubly charged ion's offset holds the
// second proton, and its sum is halved.
inline std::uint32_t ladderIonMass(std::uint32_t entry, std::uint32_t offset, std::uint32_t loss,
                                   bool singly, std::int32_t terminalOffset) {
  if (singly) return entry + offset - loss;
  return (entry + static_cast<std::uint32_t>(terminalOffset) + offset - loss) >> 1;
}

// The water- and ammonia-loss companions of the a, b and y series, in the
// order the matchers offer them.
struct CompanionSeries {
  int id;
  int rule;
  bool water;  // loses water (else ammonia)
  bool nSide;
};
inline constexpr CompanionSeries kSinglyChargedCompanions[] = {
    {series::kA0, 7, true, true},   {series::kAStar, 6, false, true},
    {series::kB0, 10, true, true},  {series::kBStar, 9, false, true},
    {series::kY0, 15, true, false}, {series::kYStar, 14, false, false},
};
inline constexpr CompanionSeries kDoublyChargedCompanions[] = {
    {series::kA02, 7, true, true},       {series::kAStar2, 6, false, true},
    {series::kB02, 10, true, true},      {series::kBStar2, 9, false, true},
    {series::kYStar2, 14, false, false}, {series::kY02, 15, true, false},
};

// The offset of a water- or ammonia-loss companion series (a0, a*, b0, b*,
// y0, y* and their doubly charged forms) on its main series' ladder.
inline std::uint32_t companionOffset(int seriesId, const IonOffsets& o) {
  switch (seriesId) {
    case series::kA0:
      return 0u - o.h2oPlusCo;
    case series::kAStar:
      return 0u - o.nh3PlusCo;
    case series::kB0:
      return 0u - o.h2o;
    case series::kBStar:
      return 0u - o.nh3;
    case series::kY0:
      return o.twoHMinusH2o;
    case series::kYStar:
      return o.twoHMinusNh3;
    case series::kA02:
      return o.hMinusH2oMinusCo;
    case series::kAStar2:
      return o.hMinusNh3MinusCo;
    case series::kB02:
      return o.hMinusH2o;
    case series::kBStar2:
      return o.hMinusNh3;
    case series::kY02:
      return o.threeHMinusH2o;
    case series::kYStar2:
      return o.threeHMinusNh3;
    default:
      return 0;
  }
}

// The immonium ion of a residue of letter mass residueMass (a variable
// modification's delta is not part of it).
inline std::uint32_t immoniumIonMass(std::int32_t residueMass, const IonOffsets& o,
                                     std::uint32_t loss) {
  return static_cast<std::uint32_t>(residueMass) + o.hMinusCo - loss;
}

// The internal fragment of residues i..j (1-based) from the N-terminal
// ladder; offset H for yb, H - CO for ya.
inline std::uint32_t internalIonMass(const std::uint32_t* nTermLadder, std::int32_t i,
                                     std::int32_t j, std::uint32_t offset, std::uint32_t loss) {
  return nTermLadder[j] - nTermLadder[i - 1] + offset - loss;
}

// What a d ion at residue i stands on: the N-terminal fragment of the i - 1
// residues before it, less CO; a w ion's (and a v ion's) at residue j + 1:
// the C-terminal fragment after it, plus 2H.
inline std::uint32_t dIonBase(std::uint32_t entryBefore, const IonOffsets& o, std::uint32_t loss) {
  return entryBefore - o.co - loss;
}
inline std::uint32_t wIonBase(std::uint32_t entryAfter, const IonOffsets& o, std::uint32_t loss) {
  return entryAfter + o.twoH - loss;
}
inline std::uint32_t vIonMass(std::uint32_t entryAfter, const IonOffsets& o,
                              const SideChainOffsets& side, std::uint32_t loss) {
  return wIonBase(entryAfter, o, loss) + side.c2hno;
}

// The side-chain ions of residue r on its base: the d (or w) ion, then for
// I and T the primed one. Returns how many of out were written (0 to 2).
struct SideChainIon {
  int seriesId;
  std::uint32_t mass;
};
inline int sideChainIons(bool nSide, char r, std::uint32_t base, const SideChainOffsets& s,
                         SideChainIon (&out)[2]) {
  if (!oneBranchSideChain(r) && !betaBranchedSideChain(r)) return 0;
  const bool one = oneBranchSideChain(r);
  out[0] = nSide ? SideChainIon{series::kD, base + (one ? s.c3h5no : s.c4h7no)}
                 : SideChainIon{series::kW, base + (one ? s.c3h2o : s.c4h4o)};
  if (r != 'I' && r != 'T') return 1;
  const std::uint32_t primed =
      nSide ? (r == 'I' ? s.c5h9no : s.c3h5no2) : (r == 'I' ? s.c5h6o : s.c3h2o2);
  out[1] = {nSide ? series::kDPrime : series::kWPrime, base + primed};
  return 2;
}

}  // namespace korvex
