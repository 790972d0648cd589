/*
 * Turns a modification row into lists of loss corrections, and one peptide's use of those lists
 * into prefix and suffix sums that the caller steps through. build comes first and owns the lists;
 * start then maps slots to items and zeroes the main counters, after which applyCurrent and
 * increment alternate while combinations remain. The further enumeration needs resetCounters after
 * each change of the main counters, because the alternatives it skips depend on them. The counters
 * sit in the lists themselves, so one object walks one peptide at a time.
 */
#include "nph_korvex/mods/mod_alternatives.h"

#include <algorithm>

#include "nph_korvex/mods/modification.h"

namespace korvex {

namespace {

// Item keys: a counted modification's index, -2 the positional
// modification, -1 a terminus. A fixed residue list gets a key of its own
// below those, so that fixed list k and counted modification k never share
// an item.
constexpr std::int32_t fixedKey(std::int32_t index) { return -3 - index; }

const std::vector<std::int32_t>& residueLosses(const CModification& m) {
  return m.isMono ? m.residueLossIntMono : m.residueLossIntAvg;
}
const std::vector<std::int32_t>& nTermLosses(const CModification& m) {
  return m.isMono ? m.nTermLossIntMono : m.nTermLossIntAvg;
}
const std::vector<std::int32_t>& cTermLosses(const CModification& m) {
  return m.isMono ? m.cTermLossIntMono : m.cTermLossIntAvg;
}

}  // namespace

// The largest of the three list sizes, not their sum: 3 residue losses and 1 at the N-terminus
// give 3.
std::size_t mostNeutralLosses(const CModification* m) {
  if (m == nullptr) return 0;
  return std::max({residueLosses(*m).size(), nTermLosses(*m).size(), cTermLosses(*m).size()});
}

// A value-initialised entry would be 0, which names the first fixed list, so "no list" has to be
// set as -1.
CModAlternatives::CModAlternatives() { m_residueList.fill(-1); }

// Empties the items together with the owned lists, since their pointers would otherwise dangle.
// hasAlternatives is left to build.
void CModAlternatives::clearLists() {
  m_owned.clear();
  m_nTermLists.clear();
  m_cTermLists.clear();
  m_countedLists.clear();
  m_fixedNTerm = m_fixedCTerm = nullptr;
  m_fixedResidueLists.clear();
  m_residueList.fill(-1);
  m_variableLists.clear();
  m_items.clear();
  m_itemKeys.clear();
  itemCount = occurrenceCount = 0;
  variableItem = -1;
  active = false;
}

// The returned pointer stays valid while m_owned grows, because only the unique_ptr moves, not the
// list it points to.
CLossAlternatives* CModAlternatives::own(ListPtr list) {
  m_owned.push_back(std::move(list));
  return m_owned.back().get();
}

// A correction is loss - (mass - massLessLoss). With mass 100 and massLessLoss 90, losses of 10
// and 15 become 0 and 5. A loss beyond the end of masterFlags counts as not master.
void CModAlternatives::buildList(CLossAlternatives& list, std::int32_t mass,
                                 std::int32_t massLessLoss, const std::vector<std::int32_t>& losses,
                                 const std::vector<std::int16_t>& masterFlags) {
  const std::size_t n = losses.size();
  list.corrections.clear();
  list.corrections.reserve(n);
  const auto isMaster = [&](std::size_t i) {
    return i < masterFlags.size() && masterFlags[i] != 0;
  };
  // The first pass takes the masters and the second the rest, each in their given order, so that
  // alternatives 0..masterCount - 1 are exactly the masters the main counter runs over.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < n; ++i) {
      if (isMaster(i) != (pass == 0)) continue;
      // Unsigned arithmetic lets intermediate sums wrap instead of overflowing a signed integer.
      list.corrections.push_back(static_cast<std::int32_t>(
          static_cast<std::uint32_t>(losses[i]) + static_cast<std::uint32_t>(massLessLoss) -
          static_cast<std::uint32_t>(mass)));
    }
  }
  list.masterCount = 0;
  for (std::size_t i = 0; i < n; ++i) list.masterCount += isMaster(i) ? 1 : 0;
  list.total = static_cast<std::int32_t>(n);
  list.counter = list.counter2 = 0;
}

// Measures the longest loss list first and makes lists only if one has two or more entries. Each
// group is judged by the sites it is used at: terminal bases by their terminal losses, counted
// modifications by their residue losses.
void CModAlternatives::build(const CModRowLists& row, CModification* const* fixedMods,
                             std::int32_t fixedCount) {
  hasAlternatives = false;
  std::size_t most = 0;
  for (std::int32_t i = 0; i < row.terminalBaseCount; ++i) {
    const CModification* m = row.terminalBases[i];
    if (m != nullptr) most = std::max({most, nTermLosses(*m).size(), cTermLosses(*m).size()});
  }
  for (std::int32_t i = 0; i < row.countedCount; ++i) {
    if (row.counted[i] != nullptr) most = std::max(most, residueLosses(*row.counted[i]).size());
  }
  for (std::int32_t i = 0; i < fixedCount; ++i) {
    const CModification* m = fixedMods[i];
    if (m != nullptr && m->use == CModification::kGroupFixed) {
      most = std::max(most, mostNeutralLosses(m));
    }
  }
  for (std::int32_t i = 0; i < row.placeableCount; ++i) {
    most = std::max(most, mostNeutralLosses(row.placeable[i]));
  }
  // Done before the early return, so that a row without alternatives does not keep the lists of
  // the row before it.
  clearLists();
  if (most < 2) return;
  hasAlternatives = true;

  const auto make = [&](std::int32_t mass, std::int32_t lessLoss,
                        const std::vector<std::int32_t>& losses,
                        const std::vector<std::int16_t>& masters) -> CLossAlternatives* {
    // A single loss leaves nothing to choose. It yields null, which start treats as a slot without
    // alternatives.
    if (losses.size() < 2) return nullptr;
    auto list = std::make_unique<CLossAlternatives>();
    buildList(*list, mass, lessLoss, losses, masters);
    return own(std::move(list));
  };

  // Null entries are pushed too, because start indexes these vectors with the row's own numbering;
  // the counted and variable lists below follow the same rule.
  for (std::int32_t i = 0; i < row.terminalBaseCount; ++i) {
    const CModification* m = row.terminalBases[i];
    m_nTermLists.push_back(m == nullptr ? nullptr
                                        : make(m->nTermMass, m->nTermMassLessLoss, nTermLosses(*m),
                                               m->nTermLossMaster));
    m_cTermLists.push_back(m == nullptr ? nullptr
                                        : make(m->cTermMass, m->cTermMassLessLoss, cTermLosses(*m),
                                               m->cTermLossMaster));
  }
  for (std::int32_t i = 0; i < row.countedCount; ++i) {
    const CModification* m = row.counted[i];
    m_countedLists.push_back(
        m == nullptr ? nullptr
                     : make(m->delta, m->deltaLessLoss, residueLosses(*m), m->residueLossMaster));
  }
  // Fixed lists are packed instead, and m_residueList leads from a residue character to its list.
  // If two fixed modifications with alternatives cover the same residue or terminus, the later one
  // wins.
  for (std::int32_t i = 0; i < fixedCount; ++i) {
    const CModification* m = fixedMods[i];
    if (m == nullptr || m->use != CModification::kGroupFixed) continue;
    if ((m->kind & CModification::kResidueKind) != 0) {
      if (CLossAlternatives* list =
              make(m->delta, m->deltaLessLoss, residueLosses(*m), m->residueLossMaster)) {
        const auto index = static_cast<std::int32_t>(m_fixedResidueLists.size());
        m_fixedResidueLists.push_back(list);
        for (int c = 0; c < 256; ++c) {
          if (m->modifies(static_cast<char>(c))) m_residueList[static_cast<std::size_t>(c)] = index;
        }
      }
    } else if ((m->kind & 2) != 0) {
      if (CLossAlternatives* list =
              make(m->nTermMass, m->nTermMassLessLoss, nTermLosses(*m), m->nTermLossMaster)) {
        m_fixedNTerm = list;
      }
    } else if ((m->kind & 4) != 0) {
      if (CLossAlternatives* list =
              make(m->cTermMass, m->cTermMassLessLoss, cTermLosses(*m), m->cTermLossMaster)) {
        m_fixedCTerm = list;
      }
    }
  }
  // A placeable modification gets one list, from the first site with two or more losses in the
  // order residue, N-terminus, C-terminus.
  for (std::int32_t i = 0; i < row.placeableCount; ++i) {
    const CModification* m = row.placeable[i];
    CLossAlternatives* list = nullptr;
    if (m != nullptr) {
      list = make(m->delta, m->deltaLessLoss, residueLosses(*m), m->residueLossMaster);
      if (list == nullptr) {
        list = make(m->nTermMass, m->nTermMassLessLoss, nTermLosses(*m), m->nTermLossMaster);
      }
      if (list == nullptr) {
        list = make(m->cTermMass, m->cTermMassLessLoss, cTermLosses(*m), m->cTermLossMaster);
      }
    }
    m_variableLists.push_back(list);
  }
}

CLossAlternatives* CModAlternatives::variableList(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= m_variableLists.size()) return nullptr;
  return m_variableLists[static_cast<std::size_t>(index)];
}

// Slots of m_items left over from earlier peptides are overwritten, and the vectors grow only when
// itemCount reaches their size.
std::int32_t CModAlternatives::addItem(CLossAlternatives* list, std::int32_t key) {
  if (static_cast<std::size_t>(itemCount) == m_items.size()) {
    m_items.push_back(nullptr);
    m_itemKeys.push_back(0);
  }
  m_items[static_cast<std::size_t>(itemCount)] = list;
  m_itemKeys[static_cast<std::size_t>(itemCount)] = key;
  return itemCount++;
}

void CModAlternatives::addOccurrence(std::int32_t slot, std::int32_t itemIndex) {
  m_occurrenceSlot[static_cast<std::size_t>(occurrenceCount)] = slot;
  m_occurrenceItem[static_cast<std::size_t>(occurrenceCount)] = itemIndex;
  ++occurrenceCount;
}

// Visits the slots in ascending order, N-terminus, residues, C-terminus, which the ladder loops of
// applyCurrent rely on. lossCodes and variableAlternative may be null; otherwise they are kept and
// must stay valid for later primary applyCurrent calls.
void CModAlternatives::start(const char* residues, std::int32_t peptideLength,
                             const std::int8_t* codes, std::int32_t variableIndex,
                             bool variableAtNTerm, bool variableAtCTerm, std::int32_t terminalIndex,
                             char* lossCodes, std::int32_t* variableAlternative,
                             std::int32_t splitAt) {
  split = splitAt >= 0;
  splitSlot = split ? splitAt : 0;
  m_lossCodes = lossCodes;
  m_variableAlternative = variableAlternative;
  length = std::max(peptideLength, 0);
  active = false;
  itemCount = occurrenceCount = 0;
  variableItem = -1;
  // Every slot 0..L + 1 may be an occurrence, and the sentinel follows.
  const auto needed = static_cast<std::size_t>(length) + 3;
  if (m_occurrenceSlot.size() < needed) {
    m_occurrenceSlot.resize(needed);
    m_occurrenceItem.resize(needed);
  }
  if (!hasAlternatives) {
    m_occurrenceSlot[0] = length + 2;
  } else {
    const auto terminal = [&](bool variableHere, const std::vector<CLossAlternatives*>& lists,
                              CLossAlternatives* fixed, std::int32_t slot) {
      // A positional modification on the terminus displaces the base and fixed lists there, even
      // when it has no alternatives itself.
      if (variableHere) {
        CLossAlternatives* list = variableList(variableIndex);
        if (list == nullptr) return;
        variableItem = addItem(list, -1);
        addOccurrence(slot, variableItem);
        return;
      }
      CLossAlternatives* list = nullptr;
      // Entry 0 is not looked up, so index 0 goes straight to the fixed modification's list, as
      // does a base without alternatives.
      if (terminalIndex > 0 && static_cast<std::size_t>(terminalIndex) < lists.size()) {
        list = lists[static_cast<std::size_t>(terminalIndex)];
      }
      if (list == nullptr) list = fixed;
      if (list == nullptr) return;
      addOccurrence(slot, addItem(list, -1));
    };

    terminal(variableAtNTerm, m_nTermLists, m_fixedNTerm, 0);
    for (std::int32_t i = 0; i < length; ++i) {
      const std::int32_t c = codes[i];
      const std::int32_t fixedIndex = m_residueList[static_cast<unsigned char>(residues[i])];
      CLossAlternatives* list = nullptr;
      std::int32_t key = c;
      // A fixed list takes precedence over the residue's code. Such a slot then shares the fixed
      // list's item and does not set variableItem.
      if (fixedIndex >= 0) {
        list = m_fixedResidueLists[static_cast<std::size_t>(fixedIndex)];
        key = fixedKey(fixedIndex);
      } else if (c == -2) {
        list = variableList(variableIndex);
      } else if (c >= 0 && static_cast<std::size_t>(c) < m_countedLists.size()) {
        list = m_countedLists[static_cast<std::size_t>(c)];
      }
      if (list == nullptr) continue;
      std::int32_t itemIndex = -1;
      // Slots with an equal key share one item and so change together: three residues with code 0
      // give three occurrences but one counter.
      for (std::int32_t k = 0; k < itemCount; ++k) {
        if (m_itemKeys[static_cast<std::size_t>(k)] == key) {
          itemIndex = k;
          break;
        }
      }
      if (itemIndex < 0) itemIndex = addItem(list, key);
      if (c == -2 && fixedIndex < 0) variableItem = itemIndex;
      addOccurrence(i + 1, itemIndex);
    }
    terminal(variableAtCTerm, m_cTermLists, m_fixedCTerm, length + 1);
    // The sentinel lets applyCurrent read the slot after the last occurrence. It must be rewritten
    // for each peptide, as the arrays may hold longer peptides' entries.
    m_occurrenceSlot[static_cast<std::size_t>(occurrenceCount)] = length + 2;
  }

  // Only the main counters start here; counter2 keeps its old value until resetCounters.
  for (std::int32_t k = 0; k < itemCount; ++k) m_items[static_cast<std::size_t>(k)]->counter = 0;
  if (m_variableAlternative != nullptr) *m_variableAlternative = 0;
  if (m_lossCodes != nullptr) std::fill(m_lossCodes, m_lossCodes + length + 2, '0');
  active = occurrenceCount > 0;
}

// Without a split, prefix is written only from the first occurrence on and suffix only before the
// last one; the returned slots tell the caller where. For L = 5, slots 2 and 4 and corrections 10
// and 3, prefix[2..3] is 10 and prefix[4..5] 13, while suffix[0..1] is 13 and suffix[2..3] 3.
void CModAlternatives::applyCurrent(bool primary, std::int32_t* prefix, std::int32_t* suffix,
                                    std::int32_t& firstSlot, std::int32_t& lastSlot) {
  // Returns an empty range, first above last, and leaves both ladders untouched.
  if (occurrenceCount == 0) {
    firstSlot = length + 2;
    lastSlot = -1;
    return;
  }
  const std::int32_t n = occurrenceCount;
  firstSlot = m_occurrenceSlot[0];
  lastSlot = m_occurrenceSlot[static_cast<std::size_t>(n - 1)];
  const auto chosen = [&](std::int32_t k) {
    const CLossAlternatives& list = *m_items[static_cast<std::size_t>(m_occurrenceItem[k])];
    const std::int32_t alternative = primary ? list.counter : list.counter2;
    return static_cast<std::uint32_t>(list.corrections[static_cast<std::size_t>(alternative)]);
  };
  // Alternative numbers and loss codes count from 1, with 0 or '0' for none. The further
  // enumeration leaves both as the main one wrote them.
  if (primary) {
    if (m_variableAlternative != nullptr) {
      *m_variableAlternative =
          variableItem >= 0 ? m_items[static_cast<std::size_t>(variableItem)]->counter + 1 : 0;
    }
    if (m_lossCodes != nullptr) {
      std::fill(m_lossCodes + firstSlot, m_lossCodes + lastSlot + 1, '0');
    }
  }
  // The restarted sums leave gaps between the filled ranges, which would otherwise show the
  // previous combination.
  if (split) {
    std::fill(prefix, prefix + length + 1, 0);
    std::fill(suffix, suffix + length + 1, 0);
  }
  // The ladders read slots 0..L only; slot L + 1 is never written.
  const auto fill = [&](std::int32_t* ladder, std::int32_t from, std::int32_t to,
                        std::uint32_t value) {
    from = std::max(from, 0);
    to = std::min(to, length);
    for (std::int32_t s = from; s <= to; ++s) ladder[s] = static_cast<std::int32_t>(value);
  };

  std::uint32_t sum = 0;
  bool restarted = false;
  for (std::int32_t k = 0; k < n; ++k) {
    const std::int32_t slot = m_occurrenceSlot[static_cast<std::size_t>(k)];
    const std::int32_t next = m_occurrenceSlot[static_cast<std::size_t>(k + 1)];
    if (split && !restarted && slot >= splitSlot) {
      sum = 0;
      restarted = true;
    }
    sum += chosen(k);
    if (primary && m_lossCodes != nullptr && m_occurrenceItem[k] != variableItem) {
      const CLossAlternatives& list = *m_items[static_cast<std::size_t>(m_occurrenceItem[k])];
      m_lossCodes[slot] = static_cast<char>('1' + list.counter);
    }
    std::int32_t to = next - 1;
    // With the split at 4 and occurrences at 2 and 5 of 10 and 3, prefix[2] is 10, prefix[3..4]
    // stays 0 and prefix[5] restarts at 3.
    if (split && slot < splitSlot && next >= splitSlot) to = splitSlot - 2;
    fill(prefix, slot, to, sum);
  }

  sum = 0;
  restarted = false;
  for (std::int32_t k = n - 1; k >= 0; --k) {
    const std::int32_t slot = m_occurrenceSlot[static_cast<std::size_t>(k)];
    const std::int32_t previous = k > 0 ? m_occurrenceSlot[static_cast<std::size_t>(k - 1)] : 0;
    if (split && !restarted && slot <= splitSlot - 1) {
      sum = 0;
      restarted = true;
    }
    sum += chosen(k);
    std::int32_t from = previous;
    if (split && slot >= splitSlot && previous < splitSlot - 2) from = splitSlot - 1;
    fill(suffix, from, slot - 1, sum);
  }
}

// Clears the stretches applyCurrent leaves unwritten, so the ladders can be read in full. With no
// occurrence it returns without writing either ladder.
void CModAlternatives::applyCurrentTrimmed(std::int32_t* prefix, std::int32_t* suffix) {
  std::int32_t first = 0;
  std::int32_t last = 0;
  applyCurrent(true, prefix, suffix, first, last);
  if (occurrenceCount == 0) return;
  std::fill(prefix, prefix + std::min(first, length + 1), 0);
  for (std::int32_t s = last; s <= length; ++s) suffix[s] = 0;
}

// Item 0 is not wrapped: its counter stays at the limit, which ends the enumeration. With 2 and 3
// masters, (1,2) is followed by (2,0), and mainRemains turns false after six combinations. Check
// that before applying again.
void CModAlternatives::increment(bool primary) {
  for (std::int32_t i = itemCount - 1; i >= 0; --i) {
    CLossAlternatives& list = *m_items[static_cast<std::size_t>(i)];
    if (primary) {
      if (++list.counter < list.masterCount || i == 0) return;
      list.counter = 0;
    } else {
      // Steps over the main alternative. With total 3 and counter 1, counter2 runs 0, 2 and then
      // 3, which is past the end.
      if (++list.counter2 == list.counter) ++list.counter2;
      if (list.counter2 < list.total || i == 0) return;
      list.counter2 = list.counter == 0 ? 1 : 0;
    }
  }
}

// Starts each item at its lowest alternative other than the main one. Alternative 1 exists because
// build makes no list with fewer than two losses.
void CModAlternatives::resetCounters() {
  for (std::int32_t i = 0; i < itemCount; ++i) {
    CLossAlternatives& list = *m_items[static_cast<std::size_t>(i)];
    list.counter2 = list.counter == 0 ? 1 : 0;
  }
}

}  // namespace korvex
