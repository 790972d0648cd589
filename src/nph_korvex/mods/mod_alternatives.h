// CModAlternatives: the neutral-loss choices of one modified peptide.
//
// A modification with several neutral losses may lose any one of them in
// the mass spectrometer. For one variable-modification row the object
// builds, once per database, a list of loss alternatives for every
// modification of the row that has two or more losses (build). Per peptide
// arrangement, start collects the peptide's slots that carry such a list;
// every distinct list in use is an item, and slots of one item always take
// the same alternative. The combinations are then walked like an odometer
// (the last item fastest):
//   - the main enumeration (counter) runs over each list's master
//     alternatives; applyCurrent(true, ...) also writes the loss code of
//     every slot;
//   - the further enumeration (counter2) runs over all alternatives of each
//     list except, at every item, the one its main counter holds.
// applyCurrent turns the current combination into two correction ladders:
// prefix[s] is the extra loss of the slots 0..s, suffix[s] that of the slots
// after s, in integer mass units (1/65536 Da) relative to each list's first
// master loss.
//
// Slots: 0 the N-terminus, 1..L the residues, L + 1 the C-terminus.
//
// Nothing is allocated per peptide once the occurrence arrays have grown to
// the longest peptide seen. Each search thread owns its objects; the
// modifications are only read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "nph_korvex/mods/mod_rows.h"

namespace korvex {

class CModification;

// The most neutral losses m has at any of its sites (residues, N- or
// C-terminus); 0 for null. Two or more make alternatives.
std::size_t mostNeutralLosses(const CModification* m);

// The alternatives of one modification's loss list: the master losses
// first, then the others.
struct CLossAlternatives {
  std::int32_t total = 0;
  std::int32_t masterCount = 0;
  // Per alternative: how much more than the first master loss it removes.
  std::vector<std::int32_t> corrections;
  std::int32_t counter = 0;   // main enumeration: a master alternative
  std::int32_t counter2 = 0;  // further enumeration: any alternative
};

class CModAlternatives {
 public:
  CModAlternatives();
  ~CModAlternatives() = default;
  CModAlternatives(const CModAlternatives&) = delete;
  CModAlternatives& operator=(const CModAlternatives&) = delete;

  // Builds the lists of a row. fixedMods are the mass component's fixed
  // modifications; only those of use CModification::kGroupFixed count.
  // Nothing is built (hasAlternatives false) when no modification of the
  // row has two or more losses.
  void build(const CModRowLists& row, CModification* const* fixedMods, std::int32_t fixedCount);

  // Fills list from losses (integer masses) and their master flags.
  static void buildList(CLossAlternatives& list, std::int32_t mass, std::int32_t massLessLoss,
                        const std::vector<std::int32_t>& losses,
                        const std::vector<std::int16_t>& masterFlags);

  // Collects the peptide's slots with alternatives. codes has one entry per
  // residue: -1 none, -2 the row's variable (positional) modification
  // variableIndex, n >= 0 the n-th counted residue modification.
  // variableAtNTerm/CTerm place the positional modification on a terminus.
  // lossCodes receives '0' for slots 0..L + 1 (and the codes later);
  // variableAlternative the positional modification's alternative number.
  // splitSlot >= 0 restarts both ladders there.
  void start(const char* residues, std::int32_t length, const std::int8_t* codes,
             std::int32_t variableIndex, bool variableAtNTerm, bool variableAtCTerm,
             std::int32_t terminalIndex, char* lossCodes, std::int32_t* variableAlternative,
             std::int32_t splitSlot = -1);

  // Writes the current combination's ladders into prefix and suffix (each
  // at least L + 1 entries; slots past L are never written) and returns the
  // first and last occurrence slots.
  void applyCurrent(bool primary, std::int32_t* prefix, std::int32_t* suffix,
                    std::int32_t& firstSlot, std::int32_t& lastSlot);
  // applyCurrent(true, ...), then prefix zero below the first occurrence and
  // suffix zero from the last one on.
  void applyCurrentTrimmed(std::int32_t* prefix, std::int32_t* suffix);
  void increment(bool primary);
  // Starts the further enumeration of the current main combination.
  void resetCounters();

  // Whether the main (or further) enumeration has a combination left.
  bool mainRemains() const {
    return itemCount > 0 && m_items[0]->counter < m_items[0]->masterCount;
  }
  bool furtherRemains() const { return itemCount > 0 && m_items[0]->counter2 < m_items[0]->total; }

  bool active = false;
  bool hasAlternatives = false;
  std::int32_t length = 0;
  std::int32_t itemCount = 0;
  std::int32_t occurrenceCount = 0;
  std::int32_t variableItem = -1;
  bool split = false;
  std::int32_t splitSlot = 0;

  const CLossAlternatives* item(std::int32_t i) const {
    return m_items[static_cast<std::size_t>(i)];
  }
  std::int32_t occurrenceSlot(std::int32_t i) const {
    return m_occurrenceSlot[static_cast<std::size_t>(i)];
  }
  std::int32_t occurrenceItem(std::int32_t i) const {
    return m_occurrenceItem[static_cast<std::size_t>(i)];
  }

 private:
  using ListPtr = std::unique_ptr<CLossAlternatives>;

  void clearLists();
  CLossAlternatives* own(ListPtr list);
  std::int32_t addItem(CLossAlternatives* list, std::int32_t key);
  void addOccurrence(std::int32_t slot, std::int32_t item);
  CLossAlternatives* variableList(std::int32_t index) const;

  // Every list this object built; the vectors below point into them.
  std::vector<ListPtr> m_owned;
  std::vector<CLossAlternatives*> m_nTermLists;
  std::vector<CLossAlternatives*> m_cTermLists;
  std::vector<CLossAlternatives*> m_countedLists;
  CLossAlternatives* m_fixedNTerm = nullptr;
  CLossAlternatives* m_fixedCTerm = nullptr;
  std::vector<CLossAlternatives*> m_fixedResidueLists;
  std::array<std::int32_t, 256> m_residueList{};
  std::vector<CLossAlternatives*> m_variableLists;
  // Every slot of the peptide may hold a list, and the sentinel follows:
  // sized for L + 3 entries whatever L is.
  std::vector<std::int32_t> m_occurrenceSlot;
  std::vector<std::int32_t> m_occurrenceItem;
  std::vector<CLossAlternatives*> m_items;
  std::vector<std::int32_t> m_itemKeys;
  char* m_lossCodes = nullptr;
  std::int32_t* m_variableAlternative = nullptr;
};

}  // namespace korvex
