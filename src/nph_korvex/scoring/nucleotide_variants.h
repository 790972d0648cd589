// CDnaTranslator: the peptides a single sequencing error in a translated
// frame would give. Over a window of the frame it enumerates, one variant
// at a time, every codon changed by one substituted nucleotide, then (unless
// only substitutions are asked for) one deleted and one inserted
// nucleotide, which shift the frame after them. Each variant is written
// into the entry description's residues and cumulative masses in place;
// when the enumeration ends the window is restored exactly.
//
// Nucleotides are two-bit codes (T 0, C 1, A 2, G 3); a codon index is
// c1 + 4 c2 + 16 c3 with c1 the first nucleotide, the index of the genetic
// code's 64-letter table ('@' a stop).
//
// Owned by one search context; the genetic-code table is shared read-only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "nph_korvex/mods/mod_rows.h"
#include "nph_korvex/scoring/entry_description.h"

namespace korvex {

// The variant tables, each entry a codon index.
struct NucleotideVariantTables {
  // Per codon, for codon positions 1, 2, 3 in turn, the codon with that
  // nucleotide replaced by each other one in the order T, C, A, G.
  std::array<std::array<std::uint8_t, 9>, 64> substitution{};
  // Per four nucleotides w1..w4 (w1 lowest, two bits each): w2w3w4,
  // w1w3w4, w1w2w4.
  std::array<std::array<std::uint8_t, 3>, 256> deletion{};
  // Per two nucleotides xy (x lowest): each nucleotide inserted before x,
  // between x and y, after y, each codon kept the first time only.
  std::array<std::array<std::uint8_t, 10>, 16> insertion{};
  std::array<std::uint8_t, 16> insertionCount{};
};

const NucleotideVariantTables& nucleotideVariantTables();

// One reading frame's source nucleotides as the database holds them.
struct FrameSource {
  const char* nucleotides = nullptr;  // letters or 4-bit codes, or packed
  std::int64_t length = 0;            // nucleotides
  std::int32_t frame = 1;             // 1 to 3 forward, 4 to 6 reverse
  bool packed = false;                // two 4-bit codes a byte, first low
};

class CDnaTranslator : public CDnaVariantSource {
 public:
  enum State : std::int32_t { kSubstitution = 0, kDeletion = 1, kInsertion = 2, kDone = 3 };

  // code: the genetic code's 64 letters by codon index; maxWindow: the
  // largest window in residues (the longest peptide searched).
  CDnaTranslator(const char* code, std::int32_t maxWindow);

  // The genetic code of the entries that follow (the same letters as the
  // constructor's code).
  void setCode(const char* code) { m_code = code; }
  const char* code() const { return m_code; }
  // Once per entry: the description's residues become its own copy.
  void setSequence(CSequenceInfo& entry);
  void startWindow(const FrameSource& source, std::int32_t start, std::int32_t length,
                   bool substitutionsOnly);
  // The next variant; false (window restored) when none is left.
  bool nextVariant();
  // Abandons the rest of the current state.
  void nextState();

  State state() const { return m_state; }
  // Window position of the changed codon, -1 for the unchanged window.
  std::int32_t changedPosition() const { return m_position < 0 || !m_changed ? -1 : m_position; }
  // Entry position one past the shifted stretch of a frame-shift state.
  std::int32_t stretchEnd() const;
  std::int32_t windowStart() const { return m_start; }
  std::int32_t windowLength() const { return m_length; }

  // CDnaVariantSource
  std::int32_t variantPosition() const override { return changedPosition(); }
  std::int32_t frameOffset() const override { return m_start; }
  std::int32_t variantKind() const override;
  const char* variantTranslation() const override;
  const char* plainTranslation() const override { return m_unchanged.data(); }
  std::int32_t translationLength() const override { return m_length; }
  const char* frameNucleotides() const override { return m_letters.data(); }
  std::int64_t frameNucleotideCount() const override { return m_read; }
  void getNucleotides(char* out, std::int64_t capacity, std::int32_t start,
                      std::int32_t end) const override;

 private:
  void readFrameNucleotides(const FrameSource& source, std::int32_t start);
  // Codon index of the nucleotides at n, n+1, n+2; -1 when one is missing
  // or unknown.
  std::int32_t codonAt(std::int64_t n) const;
  char residueAt(std::int32_t position) const;
  void setResidue(std::int32_t position, char residue);
  // Writes the frame shifted by shift nucleotides from window position 1
  // on, up to the first stop; returns the window position after it.
  std::int32_t writeShifted(std::int32_t nucleotideOffset);
  void restoreWindow();
  bool tryCandidates(const std::uint8_t* codons, std::int32_t count);
  bool stepSubstitution();
  bool stepShifted();
  void beginShifted(State state);

  const char* m_code;
  std::int32_t m_maxWindow;
  CSequenceInfo* m_entry = nullptr;
  char* m_residues = nullptr;               // the entry's own copy
  std::vector<std::uint8_t> m_nucleotides;  // two-bit codes, 4 unknown
  std::vector<char> m_letters;
  std::vector<char> m_unchanged;
  std::int64_t m_read = 0;
  std::int32_t m_start = 0;
  std::int32_t m_length = 0;
  bool m_substitutionsOnly = false;
  std::int32_t m_deletionEnd = -1;
  std::int32_t m_insertionEnd = -1;
  std::int32_t m_position = -1;
  State m_state = kDone;
  bool m_changed = false;
  std::int32_t m_entryIndex = 0;
  std::int32_t m_changedCodon = -1;
};

}  // namespace korvex
