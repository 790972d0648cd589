/*
 * Decides which ion series, mass gap or whole-peptide reading can explain a sequence tag, by
 * comparing calculated masses of its possible residue strings with windows around the measured
 * ones. prepare builds the windows and expands the pattern depth first; each residue string then
 * passes through terminal bases, counted and placeable modifications and loss alternatives until
 * checkFit compares the sums and marks the tag. The steps of this walk return true to go on and
 * false to stop it, so a false must be passed up at once. Windows, pointers and the combination
 * counter belong to the object, which therefore serves one prepare call at a time.
 */
#include "nph_korvex/mods/tag_preparation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "nph_korvex/mods/modification.h"

namespace korvex {

namespace {

using namespace tag_series;

constexpr double kUnitsPerDa = 65536.0;
// Bits for the direction in which the residues are read: forward puts the first letter on the
// N-terminal side, reverse puts the last one there. N-terminal series need the forward bit,
// C-terminal series the reverse bit.
constexpr unsigned kForward = 1;
constexpr unsigned kReverse = 2;

// Adding half a unit before the cast rounds non-negative values to the nearest unit: 1.00001 Da is
// about 65536.66 units and gives 65537.
std::int64_t toUnits(double da) { return static_cast<std::int64_t>(da * kUnitsPerDa + 0.5); }

// A series that a block window may be built for: the rule that enables it,
// its singly and doubly charged ids, and its centre from X and the masses.
struct SeriesWindow {
  int rule;
  int single;
  int twice;
  // For a tag that starts at zero mass, X is the neutral fragment mass, and the centre takes away
  // what the series adds to residues plus terminal group, the sum checkFit compares. An a ion
  // lacks CO against b, so its centre adds carbonMonoxide back.
  std::int64_t (*centre)(std::int64_t x, const TagPreparationInputs& m);
  // Built only when this holds (c and x need room for their offsets).
  bool (*usable)(std::int64_t x, const TagPreparationInputs& m);
};

bool always(std::int64_t, const TagPreparationInputs&) { return true; }

// The offsets serve both charge states, because the doubly charged id is given an X that is
// already doubled.
constexpr SeriesWindow kNTerminalSeries[] = {
    {5, kA, kA2, [](std::int64_t x, const TagPreparationInputs& m) {
       return x + m.hydrogen + m.carbonMonoxide;
     }, always},
    {6, kANh3, kANh32, [](std::int64_t x, const TagPreparationInputs& m) {
       return x + m.hydrogen + m.carbonMonoxide + m.ammonia;
     }, always},
    {7, kAH2o, kAH2o2, [](std::int64_t x, const TagPreparationInputs& m) {
       return x + m.hydrogen + m.carbonMonoxide + m.water;
     }, always},
    {8, kB, kB2, [](std::int64_t x, const TagPreparationInputs& m) { return x + m.hydrogen; },
     always},
    {9, kBNh3, kBNh32, [](std::int64_t x, const TagPreparationInputs& m) {
       return x + m.hydrogen + m.ammonia;
     }, always},
    {10, kBH2o, kBH2o2, [](std::int64_t x, const TagPreparationInputs& m) {
       return x + m.hydrogen + m.water;
     }, always},
    {11, kC, kC2, [](std::int64_t x, const TagPreparationInputs& m) {
       return x - m.nitrogen - 2 * std::int64_t{m.hydrogen};
     }, [](std::int64_t x, const TagPreparationInputs& m) {
       // The centre subtracts this same amount, so the test keeps it above zero.
       return m.nitrogen + 2 * std::int64_t{m.hydrogen} < x;
     }},
};

constexpr SeriesWindow kCTerminalSeries[] = {
    {13, kY, kY2, [](std::int64_t x, const TagPreparationInputs& m) { return x - m.hydrogen; },
     always},
    {14, kYNh3, kYNh32, [](std::int64_t x, const TagPreparationInputs& m) {
       return x + m.ammonia - m.hydrogen;
     }, always},
    {15, kYH2o, kYH2o2, [](std::int64_t x, const TagPreparationInputs& m) {
       return x + m.water - m.hydrogen;
     }, always},
    {12, kX, kX2, [](std::int64_t x, const TagPreparationInputs& m) {
       return x + m.hydrogen - m.carbonMonoxide;
     }, [](std::int64_t x, const TagPreparationInputs& m) {
       return std::int64_t{m.carbonMonoxide} - m.hydrogen < x;
     }},
    {16, kZ, kZ2, [](std::int64_t x, const TagPreparationInputs& m) {
       return x + m.ammonia - m.hydrogen;
     }, always},
    {21, kZ1, kZ12, [](std::int64_t x, const TagPreparationInputs& m) {
       return x + m.ammonia - 2 * std::int64_t{m.hydrogen};
     }, always},
    {25, kZ2p, kZ2p2, [](std::int64_t x, const TagPreparationInputs& m) {
       return x + m.ammonia - 3 * std::int64_t{m.hydrogen};
     }, always},
};

bool ruleOn(const TagPreparationInputs& in, int rule) {
  // Without a rule table no series window is built; the gap and whole-peptide checks do not depend
  // on rules and still run.
  if (in.rules == nullptr) return false;
  // y is enabled by any of three rules.
  if (rule == 13) return in.rules[13] != 0 || in.rules[19] != 0 || in.rules[20] != 0;
  return in.rules[rule] != 0;
}

bool isNTerminalBlock(int block) {
  return block == CTagPreparation::kFromTerminusN || block == CTagPreparation::kToPrecursorN;
}

TagSeriesBlock& tagBlock(CSeqTag& tag, int block) {
  switch (block) {
    case CTagPreparation::kFromTerminusN:
      return tag.fromTerminusN;
    case CTagPreparation::kToPrecursorC:
      return tag.toPrecursorC;
    case CTagPreparation::kToPrecursorN:
      return tag.toPrecursorN;
    default:
      return tag.fromTerminusC;
  }
}

// A modification of the row with fragment neutral losses: every series
// could then explain a tag that reaches the precursor.
bool rowHasNeutralLosses(const CModRowLists& row) {
  const auto any = [](CModification* const* list, std::int32_t from, std::int32_t count) {
    for (std::int32_t i = from; i < count; ++i) {
      if (list[i] != nullptr && list[i]->hasNeutralLosses) return true;
    }
    return false;
  };
  return (row.counted != nullptr && any(row.counted, 0, row.countedCount)) ||
         (row.terminalBases != nullptr && any(row.terminalBases, 1, row.terminalBaseCount)) ||
         (row.placeable != nullptr && any(row.placeable, 0, row.placeableCount));
}

void markAllToPrecursor(CSeqTag& tag, bool doubles) {
  for (const SeriesWindow& s : kNTerminalSeries) {
    tag.toPrecursorN.mark(s.single);
    if (doubles) tag.toPrecursorN.mark(s.twice);
  }
  for (const SeriesWindow& s : kCTerminalSeries) {
    tag.toPrecursorC.mark(s.single);
    if (doubles) tag.toPrecursorC.mark(s.twice);
  }
  tag.valid = 1;
}

// The readings in which a modification tied to a terminal residue can sit
// on residues: kind 32/128 at the N-terminus, 64/256 at the C-terminus.
unsigned readingsOfTerminalResidue(const CModification& m, const std::string& residues,
                                   bool nTerminal) {
  // front and back need a non-empty string, which tryCombinations ensures. In the reverse reading
  // the ends swap: for AK and an N-terminal modification of K alone, only the last letter fits, so
  // the result is kReverse.
  const char first = residues.front();
  const char last = residues.back();
  unsigned readings = 0;
  if (m.modifies(nTerminal ? first : last)) readings |= kForward;
  if (m.modifies(nTerminal ? last : first)) readings |= kReverse;
  return readings;
}

}  // namespace

CTagPreparation::Window CTagPreparation::widened(std::int64_t centre,
                                                 bool withPeptideTolerance) const {
  // The tolerance is taken at the centre, after the series offsets. To-precursor windows get the
  // peptide tolerance on top of the fragment one, as their difference joins a precursor mass and a
  // fragment mass. The low edge is clipped at zero.
  const TagPreparationInputs& in = *m_in;
  double low = in.lowerLimit(static_cast<double>(centre) / kUnitsPerDa, in.fragmentTolerance,
                             in.fragmentUnit);
  double high = in.upperLimit(static_cast<double>(centre) / kUnitsPerDa, in.fragmentTolerance,
                              in.fragmentUnit);
  if (withPeptideTolerance) {
    low = in.lowerLimit(low, in.peptideTolerance, in.peptideUnit);
    high = in.upperLimit(high, in.peptideTolerance, in.peptideUnit);
  }
  return {std::max<std::int64_t>(0, toUnits(low)), toUnits(high)};
}

void CTagPreparation::buildBlock(Block block, std::int64_t x1, std::int64_t x2, bool doubles,
                                 bool withTol) {
  WorkBlock& work = blocks[block];
  work.active = true;
  const auto& table = isNTerminalBlock(block) ? kNTerminalSeries : kCTerminalSeries;
  for (const SeriesWindow& s : table) {
    if (!ruleOn(*m_in, s.rule)) continue;
    if (s.usable(x1, *m_in)) {
      work.enabled[static_cast<std::size_t>(s.single)] = 1;
      work.windows[static_cast<std::size_t>(s.single)] = widened(s.centre(x1, *m_in), withTol);
    }
    if (doubles && s.usable(x2, *m_in)) {
      work.enabled[static_cast<std::size_t>(s.twice)] = 1;
      work.windows[static_cast<std::size_t>(s.twice)] = widened(s.centre(x2, *m_in), withTol);
    }
  }
}

bool CTagPreparation::prepare(double precursorMass, std::int32_t charge, CSeqTag& tag,
                              const TagPreparationInputs& in) {
  // Kept for the whole walk, since the later steps read through these pointers. The tag's own
  // marks are not cleared here, and a mark already set is not tested again, so the clearing in
  // parse has to come first.
  m_tag = &tag;
  m_in = &in;
  gapCheck = doubleGapCheck = wholeCheck = false;
  // Only the flags are cleared. Windows of an earlier tag stay in place and are not read while
  // their flag is 0.
  for (WorkBlock& block : blocks) {
    block.active = false;
    block.enabled.fill(0);
  }
  combinationsTried = 0;
  m_alternatives.build(in.row, in.fixedMods, in.fixedCount);

  precursorWindow = {
      std::max<std::int64_t>(0, toUnits(in.lowerLimit(precursorMass, in.peptideTolerance,
                                                      in.peptideUnit))),
      toUnits(in.upperLimit(precursorMass, in.peptideTolerance, in.peptideUnit))};
  const std::int64_t lo = toUnits(tag.lowMass);
  const std::int64_t hi = toUnits(tag.highMass);
  const std::int64_t p = std::int64_t{in.hydrogen} - in.electron;
  // Shift from m/z to neutral mass for a single charge: a proton comes off for charge 0 and above
  // and goes on for negative charge.
  const std::int64_t s = charge >= 0 ? -p : p;

  const double proton = static_cast<double>(p) / kUnitsPerDa;
  // The high mass may be the precursor's neutral mass or its m/z. This is the second reading: with
  // charge 2, 500.0 becomes about (500.0 - 1.0073) * 2 = 997.985; charge 0 leaves the value as it
  // is.
  const double hiAsMr = charge == 0 ? tag.highMass
                                    : (tag.highMass - (charge > 0 ? proton : -proton)) *
                                          std::abs(charge);
  const bool hiIsMr = precursorWindow.holds(hi);
  const bool hiIsMz = precursorWindow.holds(toUnits(hiAsMr));
  const bool twoPlus = charge == 2 || charge == -2;
  const int size = std::abs(charge);
  const bool doubles = (ruleOn(in, 2) && size >= 2) || (ruleOn(in, 3) && size >= 3);

  // A low mass other than zero means the tag starts inside the peptide: the residues between both
  // masses are checked, and the link to the precursor only when the high mass is the precursor. A
  // low mass of zero means it starts at a terminus, so the series windows come from the high mass
  // alone.
  if (lo != 0) {
    if (hiIsMr || hiIsMz) {
      if (rowHasNeutralLosses(in.row)) {
        markAllToPrecursor(tag, hiIsMz && twoPlus);
      } else {
        const std::int64_t x = hi - lo;
        buildBlock(kToPrecursorN, x, 2 * x, hiIsMz && twoPlus, true);
        buildBlock(kToPrecursorC, x, 2 * x, hiIsMz && twoPlus, true);
      }
    }
    gapCheck = true;
    gapWindow = widened(hi - lo, false);
    // If both fragments carry two charges, their m/z distance is half the residue mass, so the gap
    // is doubled: 64.5 apart stands for 129 Da of residues.
    if (size > 1) {
      doubleGapCheck = true;
      doubleGapWindow = widened(2 * (hi - lo), false);
    }
  } else {
    // A tag from zero up to the precursor spans the whole peptide, so the full peptide mass can be
    // compared too.
    wholeCheck = hiIsMr || hiIsMz;
    const std::int64_t x = hi + s;
    buildBlock(kFromTerminusN, x, 2 * x, doubles, false);
    buildBlock(kFromTerminusC, x, 2 * x, doubles, false);
  }
  return expandPattern(tagPatternElements(tag.forwardPattern));
}

bool CTagPreparation::expandPattern(const std::vector<std::string>& elements) {
  std::string current;
  current.reserve(elements.size() * 4);
  return expandFrom(elements, 0, current);
}

bool CTagPreparation::expandFrom(const std::vector<std::string>& elements, std::size_t index,
                                 std::string& current) {
  if (index == elements.size()) return tryCombinations(current);
  const std::string& element = elements[index];
  // One buffer is shared by all recursion levels. Each level cuts it back to its own mark before
  // the next piece and again on leaving, so the caller's prefix stays intact.
  const std::size_t mark = current.size();
  const auto attempt = [&](const std::string& piece) {
    current.resize(mark);
    current += piece;
    return expandFrom(elements, index + 1, current);
  };
  bool result = true;
  if (element.size() > 1 && element.front() == '[') {
    for (std::size_t i = 1; result && i + 1 < element.size(); ++i) {
      result = attempt(std::string(1, element[i]));
    }
  } else if (element.size() > 1 && element.front() == '(') {
    std::size_t begin = 1;
    while (result && begin < element.size()) {
      std::size_t bar = element.find('|', begin);
      // The last piece has no bar and ends before the closing bracket. For (AB|CDE) the pieces are
      // positions 1 to 2 and 4 to 6; then begin becomes 8 and the loop ends.
      if (bar == std::string::npos) bar = element.size() - 1;
      result = attempt(element.substr(begin, bar - begin));
      begin = bar + 1;
    }
  } else {
    result = attempt(element);
  }
  current.resize(mark);
  return result;
}

bool CTagPreparation::tryCombinations(const std::string& residues) {
  if (residues.empty()) return true;
  const CModRowLists& row = m_in->row;
  if (row.terminalBases == nullptr || row.terminalBaseCount < 1) {
    return tryWithBase(residues, -1, kForward | kReverse);
  }
  for (std::int32_t b = 0; b < row.terminalBaseCount; ++b) {
    const CModification* base = row.terminalBases[b];
    unsigned readings = kForward | kReverse;
    if (base != nullptr && (base->kind & CModification::kResidueAtPeptideNKind) != 0) {
      readings = readingsOfTerminalResidue(*base, residues, true);
    } else if (base != nullptr && (base->kind & CModification::kResidueAtPeptideCKind) != 0) {
      readings = readingsOfTerminalResidue(*base, residues, false);
    }
    if (readings == 0) continue;
    if (!tryWithBase(residues, b, readings)) return false;
  }
  return true;
}

bool CTagPreparation::tryWithBase(const std::string& residues, std::int32_t baseIndex,
                                  unsigned readings) {
  const TagPreparationInputs& in = *m_in;
  const CModRowLists& row = in.row;
  const CModification* base = baseIndex >= 0 ? row.terminalBases[baseIndex] : nullptr;
  const auto n = static_cast<std::int32_t>(residues.size());
  // Two sums run side by side: the peptide mass, with terminal groups and full deltas, serves the
  // whole-peptide check; the fragment sum holds residues alone with the LessLoss deltas, and
  // checkFit adds one terminal group to it.
  std::int64_t plainMass = 0;
  std::int64_t plainFragment = 0;
  for (const char c : residues) {
    plainMass += in.residueMasses[static_cast<unsigned char>(c)];
    plainFragment += in.fragmentResidueMasses[static_cast<unsigned char>(c)];
  }
  // Without a terminal base the peptide keeps its plain terminal groups.
  const std::int64_t baseN = base != nullptr ? base->nTermMass : in.plainNTerm;
  const std::int64_t baseC = base != nullptr ? base->cTermMass : in.plainCTerm;
  const std::int64_t baseNf = base != nullptr ? base->nTermMassLessLoss : in.plainNTerm;
  const std::int64_t baseCf = base != nullptr ? base->cTermMassLessLoss : in.plainCTerm;

  // The counted residue modifications: an odometer over the positions, each
  // digit none (-1) or one of the counted modifications of its residue.
  m_countedChoice.assign(static_cast<std::size_t>(n), -1);
  m_codes.assign(static_cast<std::size_t>(n), -1);
  const auto nextChoice = [&](std::int32_t position, std::int32_t from) {
    for (std::int32_t k = from; k < row.countedCount; ++k) {
      const CModification* m = row.counted[k];
      if (m != nullptr && m->modifies(residues[static_cast<std::size_t>(position)])) return k;
    }
    return std::int32_t{-1};
  };

  for (;;) {
    std::int64_t mass = plainMass + baseN + baseC;
    std::int64_t fragment = plainFragment;
    for (std::int32_t i = 0; i < n; ++i) {
      const std::int32_t k = m_countedChoice[static_cast<std::size_t>(i)];
      if (k < 0) continue;
      mass += row.counted[k]->delta;
      fragment += row.counted[k]->deltaLessLoss;
    }
    for (std::int32_t i = 0; i < n; ++i) {
      // m_codes tells the loss alternatives what sits on each residue: the index of a counted
      // modification, -1 for none, -2 for the placeable one. Codes are signed bytes, so counted
      // indexes must stay below 128.
      m_codes[static_cast<std::size_t>(i)] =
          static_cast<std::int8_t>(m_countedChoice[static_cast<std::size_t>(i)]);
    }
    if (!checkAlternatives(residues, -1, false, false, baseIndex, fragment, mass, baseNf, baseCf,
                           readings)) {
      return false;
    }

    // Placeable modifications are tried one kind at a time, never two kinds together, on top of
    // the current counted choice, which has just been checked without them.
    for (std::int32_t v = 0; v < row.placeableCount && row.placeable != nullptr; ++v) {
      const CModification* m = row.placeable[v];
      if (m == nullptr) continue;
      if ((m->kind & CModification::kResidueKind) != 0) {
        std::int32_t free = 0;
        for (std::int32_t i = 0; i < n; ++i) {
          if (m_countedChoice[static_cast<std::size_t>(i)] < 0 &&
              m->modifies(residues[static_cast<std::size_t>(i)])) {
            ++free;
          }
        }
        if (m->singleSite) free = std::min(free, 1);
        // The copies take the first free sites: where they sit changes no
        // mass the checks compare.
        std::int32_t placed = 0;
        for (std::int32_t i = 0; i < n && placed < free; ++i) {
          if (m_codes[static_cast<std::size_t>(i)] != -1 ||
              !m->modifies(residues[static_cast<std::size_t>(i)])) {
            continue;
          }
          m_codes[static_cast<std::size_t>(i)] = -2;
          ++placed;
          // Each number of copies is checked as it is reached: three free sites give the sums plus
          // one, two and three deltas. The code is set before the call because the alternatives
          // are worked out from m_codes.
          if (!checkAlternatives(residues, v, false, false, baseIndex,
                                 fragment + std::int64_t{placed} * m->deltaLessLoss,
                                 mass + std::int64_t{placed} * m->delta, baseNf, baseCf,
                                 readings)) {
            return false;
          }
        }
        // The -2 codes go back to -1 so that the next placeable modification finds its sites free.
        for (std::int8_t& code : m_codes) {
          if (code == -2) code = -1;
        }
        continue;
      }
      const bool nTerminal = (m->kind & CModification::kNTermKinds) != 0;
      if (nTerminal ? (base != nullptr && base->changesNTerm)
                    : (base != nullptr && base->changesCTerm)) {
        continue;
      }
      unsigned usable = readings;
      if ((m->kind & CModification::kResidueAtTerminusKinds) != 0) {
        usable &= readingsOfTerminalResidue(*m, residues, nTerminal);
      }
      if (usable == 0) continue;
      // The terminal group of the base is swapped out of the peptide mass, not added to. The
      // fragment sum holds no terminal group, so the new LessLoss value is passed beside it.
      const bool fits =
          nTerminal ? checkAlternatives(residues, v, true, false, baseIndex, fragment,
                                        mass - baseN + m->nTermMass, m->nTermMassLessLoss,
                                        baseCf, usable)
                    : checkAlternatives(residues, v, false, true, baseIndex, fragment,
                                        mass - baseC + m->cTermMass, baseNf,
                                        m->cTermMassLessLoss, usable);
      if (!fits) return false;
    }

    // Advance the odometer.
    std::int32_t i = 0;
    // Position 0 turns fastest. A digit that runs out falls back to -1 and carries to the next
    // position; when the last one carries, all are at -1 again and the walk is complete. Two
    // residues with one fitting modification each give four rounds: none, first, second, both.
    for (; i < n; ++i) {
      auto& digit = m_countedChoice[static_cast<std::size_t>(i)];
      digit = nextChoice(i, digit + 1);
      if (digit >= 0) break;
    }
    if (i == n) return true;
  }
}

bool CTagPreparation::checkAlternatives(const std::string& residues, std::int32_t variableIndex,
                                        bool variableAtNTerm, bool variableAtCTerm,
                                        std::int32_t baseIndex, std::int64_t fragmentMass,
                                        std::int64_t peptideMass, std::int64_t nTermFragment,
                                        std::int64_t cTermFragment, unsigned readings) {
  if (!m_alternatives.hasAlternatives) {
    return checkFit(fragmentMass, peptideMass, nTermFragment, cTermFragment, readings);
  }
  const auto n = static_cast<std::int32_t>(residues.size());
  m_alternatives.start(residues.data(), n, m_codes.data(), variableIndex, variableAtNTerm,
                       variableAtCTerm, std::max(baseIndex, 0), nullptr, nullptr);
  const std::int32_t items = m_alternatives.itemCount;
  if (!m_alternatives.active || items == 0) {
    return checkFit(fragmentMass, peptideMass, nTermFragment, cTermFragment, readings);
  }
  // Every alternative of every item, the last item fastest.
  m_alternativeChoice.assign(static_cast<std::size_t>(items), 0);
  for (;;) {
    std::int64_t total = 0;
    std::int64_t atN = 0;
    std::int64_t atC = 0;
    // Occurrences of one item share its choice and so take the same correction. Items with two and
    // three alternatives give six rounds.
    for (std::int32_t k = 0; k < m_alternatives.occurrenceCount; ++k) {
      const std::int32_t item = m_alternatives.occurrenceItem(k);
      const CLossAlternatives& list = *m_alternatives.item(item);
      const std::int32_t correction = list.corrections[static_cast<std::size_t>(
          m_alternativeChoice[static_cast<std::size_t>(item)])];
      total += correction;
      const std::int32_t slot = m_alternatives.occurrenceSlot(k);
      if (slot == 0) atN += correction;
      if (slot == n + 1) atC += correction;
    }
    // The terminal groups' own corrections are part of theirs, not of T.
    const std::int64_t residuesOnly = total - atN - atC;
    // With corrections of 100 in total, 30 of them at the N-terminus and none at the C-terminus,
    // the residue sum drops by 70 and the N-terminal group by 30. The peptide mass is passed on
    // unchanged.
    if (!checkFit(fragmentMass - residuesOnly, peptideMass, nTermFragment - atN,
                  cTermFragment - atC, readings)) {
      return false;
    }
    std::int32_t i = items - 1;
    for (; i >= 0; --i) {
      std::int32_t& choice = m_alternativeChoice[static_cast<std::size_t>(i)];
      if (++choice < m_alternatives.item(i)->total) break;
      choice = 0;
    }
    if (i < 0) return true;
  }
}

// Compares one combination with the checks still open. A fit is final and not tested again, so
// marks gather over the combinations. True asks for more combinations; false means that nothing is
// left open or that kMaxTagCombinations was reached, and the tag's valid flag tells whether
// anything fitted.
bool CTagPreparation::checkFit(std::int64_t fragmentMass, std::int64_t peptideMass,
                               std::int64_t nTermFragment, std::int64_t cTermFragment,
                               unsigned readings) {
  CSeqTag& tag = *m_tag;
  bool unresolved = false;
  const auto check = [&](bool wanted, std::uint8_t& fits, const Window& window,
                         std::int64_t value) {
    if (!wanted || fits != 0) return;
    if (window.holds(value)) {
      fits = 1;
      tag.valid = 1;
    } else {
      unresolved = true;
    }
  };
  check(gapCheck, tag.gapFits, gapWindow, fragmentMass);
  check(doubleGapCheck, tag.doubleGapFits, doubleGapWindow, fragmentMass);
  check(wholeCheck, tag.wholeFits, precursorWindow, peptideMass);

  for (int b = 0; b < kBlocks; ++b) {
    const WorkBlock& work = blocks[static_cast<std::size_t>(b)];
    if (!work.active) continue;
    if ((readings & (isNTerminalBlock(b) ? kForward : kReverse)) == 0) {
      // A block skipped for this reading counts as open; otherwise the walk could end before a
      // combination with the right reading comes.
      unresolved = true;
      continue;
    }
    // The terminal group added is the one on the side the tag reaches: an N-terminal ion from the
    // terminus, or a C-terminal series running up to the precursor, takes in the N-terminus; the
    // other two blocks take in the C-terminus.
    const bool withN = b == kFromTerminusN || b == kToPrecursorC;
    const std::int64_t value = fragmentMass + (withN ? nTermFragment : cTermFragment);
    TagSeriesBlock& marks = tagBlock(tag, b);
    for (int id = 0; id < kCount; ++id) {
      const auto at = static_cast<std::size_t>(id);
      if (work.enabled[at] == 0 || marks.seriesFits[at] != 0) continue;
      if (work.windows[at].holds(value)) {
        marks.mark(id);
        tag.valid = 1;
      } else {
        unresolved = true;
      }
    }
  }
  // The walk is bounded: what is found by then stands.
  return unresolved && ++combinationsTried < kMaxTagCombinations;
}

bool prepareTagQuery(CTagPreparation& work, double precursorMass, std::int32_t charge,
                     CSeqTag& tag, const TagPreparationInputs& inputs) {
  return work.prepare(precursorMass, charge, tag, inputs);
}

}  // namespace korvex
