// What the modified-peptide record and the variable-modification placement
// read of their neighbours, as small interfaces: a mass component's lists
// per variable-modification set ("row") and its integer residue masses
// (CModRowSource), the entry a candidate peptide comes from (CModEntryView)
// and the nucleic-acid translator's variant (CDnaVariantSource).
//
// All three are read only, from the search threads, without locks: the
// mass component is complete before the threads start; an entry view and a
// translator belong to one thread.
#pragma once

#include <cstdint>

namespace korvex {

class CModification;

// The lists of one row. Pointers stay valid for the pass.
struct CModRowLists {
  // The placeable variable modifications.
  CModification* const* placeable = nullptr;
  std::int32_t placeableCount = 0;
  // The terminal base modifications, entry 0 carrying the fixed terminal
  // modifications; terminalBaseCount entries.
  CModification* const* terminalBases = nullptr;
  std::int32_t terminalBaseCount = 0;
  // The counted residue modifications; each one's overlapGroup names the
  // entry whose residues it stands for.
  CModification* const* counted = nullptr;
  std::int32_t countedCount = 0;
};

class CModRowSource {
 public:
  virtual ~CModRowSource() = default;
  virtual CModRowLists rowLists(std::int32_t row) const = 0;
  // 256 integer residue masses (1/65536 Da) of the current mass type, by
  // residue character.
  virtual const std::int32_t* integerResidueMasses() const = 0;
};

// The entry a candidate comes from, as the placement reads it.
struct CModEntryView {
  const char* residues = nullptr;
  std::int32_t length = 0;
  // Positions whose residue came from expanding an ambiguity code, with the
  // code each replaced ('X', 'B' or 'Z').
  const std::int32_t* expandedPositions = nullptr;
  const char* expandedFrom = nullptr;
  std::int32_t expandedCount = 0;
  // For the row being placed, optional: per counted residue modification a
  // prefix count over the entry (entry k + 1 = the number of positions 0..k
  // whose residue it modifies). Without it the residues are counted.
  const std::int32_t* const* countedSitePrefix = nullptr;

  // Whether position came from expanding an 'X'.
  bool isExpandedX(std::int32_t position) const {
    for (std::int32_t i = 0; i < expandedCount; ++i) {
      if (expandedPositions[i] == position && expandedFrom[i] == 'X') return true;
    }
    return false;
  }
};

// The variant that the translator of a nucleic-acid entry reports for the
// current frame. Frame positions count residues from the frame's entry
// offset; translations hold one residue per frame position.
class CDnaVariantSource {
 public:
  virtual ~CDnaVariantSource() = default;
  // The variant's frame position, -1 when there is none.
  virtual std::int32_t variantPosition() const = 0;
  // The entry position of frame position 0.
  virtual std::int32_t frameOffset() const = 0;
  // 0 one changed codon, 1 one extra nucleotide, 2 one missing nucleotide.
  virtual std::int32_t variantKind() const = 0;
  virtual const char* variantTranslation() const = 0;
  virtual const char* plainTranslation() const = 0;
  // Residues in each translation.
  virtual std::int32_t translationLength() const = 0;
  // The frame's nucleotide text and its length.
  virtual const char* frameNucleotides() const = 0;
  virtual std::int64_t frameNucleotideCount() const = 0;
  // Copies the nucleotides coding entry residues start..end into out, at
  // most capacity - 1 of them, and NUL-terminates.
  virtual void getNucleotides(char* out, std::int64_t capacity, std::int32_t start,
                              std::int32_t end) const = 0;
};

}  // namespace korvex
