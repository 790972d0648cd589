// CCodonTranslator turns one reading frame of a nucleic-acid entry into
// residues with one genetic code. Frames 1 to 3 read the strand forward from
// nucleotide 0, 1 and 2; frames 4 to 6 read the reverse complement from
// nucleotide n - 1, n - 2 and n - 3. Entries come packed (two 4-bit
// nucleotide codes a byte, the first in the low half, as s00 holds them) or
// unpacked (one letter, or one 4-bit code, per byte).
//
// Each search context owns one and reuses it for every entry: choosing a
// code and translating allocate nothing; the output goes into the caller's
// buffer, which frameBufferSize sizes once from the longest entry.
#pragma once

#include <cstdint>

#include "tessolin/seqdb/genetic_codes.h"

namespace tessolin {

class CCodonTranslator {
 public:
  explicit CCodonTranslator(const GeneticCodeTables* tables = nullptr) : m_tables(tables) {}

  void setTables(const GeneticCodeTables* tables) {
    m_tables = tables;
    m_forward = m_reverse = m_codonIndex = nullptr;
    m_taxonomyId = 0;
  }

  // Number of residues of frame (1 to 6) of n nucleotides.
  static int frameLength(int nucleotides, int frame);
  // Bytes a buffer needs for any frame of an entry of up to longest
  // nucleotides, with its terminating NUL.
  static int frameBufferSize(int longestNucleotides) {
    return (longestNucleotides > 0 ? longestNucleotides / 3 : 0) + 1;
  }

  // Chooses the code of taxonomyId (1 for ids below 1): through tree when
  // there is one, else code 1; a code the tables lack is message 400 with
  // job, and code 1 is used. Nothing changes when the tables are chosen for
  // that id already. Returns whether anything changed.
  bool selectForTaxonomy(int taxonomyId, const TaxonomyTreeHandle* tree, int job);
  // Uses code (which must be defined in the tables) for the taxonomy id.
  void useCode(int taxonomyId, int requestedCode, int code);
  // Whether the tables are chosen for taxonomyId already.
  bool isChosenFor(int taxonomyId) const {
    return taxonomyId == m_taxonomyId && m_forward != nullptr && m_reverse != nullptr;
  }
  int taxonomyId() const { return m_taxonomyId; }
  int requestedCode() const { return m_requestedCode; }
  int codeInUse() const { return m_codeInUse; }
  const char* codonIndexTable() const { return m_codonIndex; }

  // Starts frame of the n nucleotides at sequence.
  void begin(const char* sequence, int nucleotides, int frame, bool packed);
  // Residue k of the frame at the k-th call; the first call translates two
  // (one of look-ahead). Never reads past the frame.
  char nextResidue();
  // The residue held as look-ahead (translating the first one when no call
  // came before, as for a frame of one residue).
  char lookAhead();
  // Writes the whole frame and a NUL into out (capacity bytes), cut to fit;
  // returns the number of residues written.
  int translateFrame(const char* sequence, int nucleotides, int frame, bool packed, char* out,
                     int capacity);

 private:
  int codeAt(int position) const;
  char translateNext();

  const GeneticCodeTables* m_tables;
  int m_requestedCode = 1;
  int m_codeInUse = 1;
  int m_taxonomyId = 0;
  const char* m_forward = nullptr;
  const char* m_reverse = nullptr;
  const char* m_codonIndex = nullptr;

  // The frame being translated.
  const char* m_sequence = nullptr;
  bool m_packed = false;
  bool m_forwardStrand = true;
  int m_position = 0;   // first nucleotide of the next codon
  int m_remaining = 0;  // codons not yet translated
  bool m_primed = false;
  char m_lookAhead = '\0';
};

}  // namespace tessolin
