/*
 * Translates one of six reading frames of a nucleotide sequence into residues, a codon at a time,
 * by table lookup. selectForTaxonomy picks the genetic code and useCode points the lookup tables
 * at it; begin then sets the strand, start and codon count that translateNext uses up. lookAhead
 * and nextResidue keep one residue read in advance, and translateFrame drives them to fill a
 * buffer. The sequence is not copied, so it must stay valid until the frame has been read.
 */
#include "tessolin/seqdb/codon_translator.h"

#include <array>

#include "tessolin/messages/error_reporter.h"
#include "tessolin/seqdb/taxonomy_tree.h"

namespace tessolin {

namespace {

// 4-bit nucleotide code of every byte of an unpacked entry: letters of
// either case, and the codes 1 to 5 themselves.
constexpr std::array<unsigned char, 256> makeLetterCodes() {
  std::array<unsigned char, 256> codes{};
  // Every byte not set below, ambiguity letters included, counts as 5.
  for (auto& code : codes) code = 5;
  for (unsigned char c = 1; c <= 5; ++c) codes[c] = c;
  codes['T'] = codes['t'] = codes['U'] = codes['u'] = 1;
  codes['C'] = codes['c'] = 2;
  codes['A'] = codes['a'] = 3;
  codes['G'] = codes['g'] = 4;
  return codes;
}
constexpr std::array<unsigned char, 256> kLetterCodes = makeLetterCodes();

}  // namespace

int CCodonTranslator::frameLength(int nucleotides, int frame) {
  if (frame < 1 || frame > 6) return 0;
  const int offset = (frame - 1) % 3;
  // With 10 nucleotides, frames 1 and 2 hold 3 codons and frame 3 holds 2; leftover nucleotides
  // are dropped.
  return nucleotides > offset ? (nucleotides - offset) / 3 : 0;
}

bool CCodonTranslator::selectForTaxonomy(int taxonomyId, const TaxonomyTreeHandle* tree, int job) {
  const int t = taxonomyId < 1 ? 1 : taxonomyId;
  if (m_tables == nullptr || isChosenFor(t)) return false;
  int requested = 1;
  if (tree != nullptr) {
    int parent = 0;
    int code = 1;
    // A failed lookup leaves code 1 requested.
    if (getGeneticCodeForTaxonomy(*tree, t, parent, code, true)) requested = code;
  }
  int code = requested;
  if (!m_tables->isDefined(code)) {
    errorReporter().report(400, job, __LINE__, __FILE__, requested);
    code = 1;
  }
  useCode(t, requested, code);
  return true;
}

void CCodonTranslator::useCode(int taxonomyId, int requestedCode, int code) {
  m_taxonomyId = taxonomyId;
  m_requestedCode = requestedCode;
  m_codeInUse = code;
  const GeneticCodeTables::Code& tables = m_tables->code(code);
  // These point into the tables object, which must outlive their use.
  m_forward = tables.forward.data();
  m_reverse = tables.reverse.data();
  m_codonIndex = tables.codonIndex.data();
}

int CCodonTranslator::codeAt(int position) const {
  if (m_packed) {
    const auto byte = static_cast<unsigned char>(m_sequence[position >> 1]);
    // Two nucleotides share a byte, the even position in the low half: 0x31 holds 1, then 3.
    return (position & 1) != 0 ? byte >> 4 : byte & 15;
  }
  return kLetterCodes[static_cast<unsigned char>(m_sequence[position])];
}

void CCodonTranslator::begin(const char* sequence, int nucleotides, int frame, bool packed) {
  m_sequence = sequence;
  m_packed = packed;
  m_forwardStrand = frame <= 3;
  const int offset = (frame - 1) % 3;
  // Frames 4 to 6 read backwards from the end: frame 5 of 10 nucleotides starts at position 8 and
  // takes 8, 7, 6 first.
  m_position = m_forwardStrand ? offset : nucleotides - 1 - offset;
  m_remaining = frameLength(nucleotides, frame);
  m_primed = false;
  m_lookAhead = '\0';
}

char CCodonTranslator::translateNext() {
  if (m_remaining <= 0) return '\0';
  --m_remaining;
  const int p = m_position;
  if (m_forwardStrand) {
    m_position += 3;
    // The codon's first nucleotide fills the lowest four bits: T, C, A is 1 + 2 * 16 + 3 * 256 =
    // 801.
    return m_forward[codeAt(p) | codeAt(p + 1) << 4 | codeAt(p + 2) << 8];
  }
  m_position -= 3;
  // Codes are not complemented here; the reverse table is indexed with them as stored.
  return m_reverse[codeAt(p) | codeAt(p - 1) << 4 | codeAt(p - 2) << 8];
}

char CCodonTranslator::lookAhead() {
  if (!m_primed) {
    // Read once and then repeated until nextResidue moves on; NUL marks the frame's end.
    m_lookAhead = translateNext();
    m_primed = true;
  }
  return m_lookAhead;
}

char CCodonTranslator::nextResidue() {
  const char residue = lookAhead();
  m_lookAhead = translateNext();
  return residue;
}

int CCodonTranslator::translateFrame(const char* sequence, int nucleotides, int frame, bool packed,
                                     char* out, int capacity) {
  begin(sequence, nucleotides, frame, packed);
  int length = frameLength(nucleotides, frame);
  if (capacity <= 0) return 0;
  if (length > capacity - 1) length = capacity - 1;
  for (int i = 0; i + 1 < length; ++i) out[i] = nextResidue();
  // The last residue is only looked at, so no codon beyond it is read and a following nextResidue
  // returns it again.
  if (length > 0) out[length - 1] = lookAhead();
  out[length] = '\0';
  return length;
}

}  // namespace tessolin
