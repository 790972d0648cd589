/*
 * Enumerates the residue changes that one wrong, lost or added nucleotide would cause in a stretch
 * of a translated entry. The codon tables are built once and shared; the translator decodes a
 * window's nucleotides, looks codons up in them and writes the results over the entry's residues,
 * refreshing the masses through updateRange. Calls go setSequence, startWindow, then nextVariant
 * until it returns false, which also puts the saved residues back.
 */
#include "nph_korvex/scoring/nucleotide_variants.h"

#include <algorithm>

#include "tessolin/seqdb/genetic_codes.h"

namespace korvex {

namespace {

constexpr std::uint8_t kUnknown = 4;
constexpr char kBaseLetters[] = "TCAG";

// The first nucleotide varies fastest: ATG, with codes 2, 0 and 3, gives 2 + 0 + 48 = 50.
constexpr std::uint8_t codonIndex(int first, int second, int third) {
  return static_cast<std::uint8_t>(first + 4 * second + 16 * third);
}

NucleotideVariantTables buildTables() {
  NucleotideVariantTables t;
  for (int codon = 0; codon < 64; ++codon) {
    const int n[3] = {codon & 3, (codon >> 2) & 3, (codon >> 4) & 3};
    int entry = 0;
    for (int position = 0; position < 3; ++position) {
      for (int replacement = 0; replacement < 4; ++replacement) {
        // Leaving out the nucleotide already there gives three codons per position, so the nine
        // places are filled exactly: TTT, index 0, gets 1, 2, 3, 4, 8, 12, 16, 32, 48.
        if (replacement == n[position]) continue;
        int changed[3] = {n[0], n[1], n[2]};
        changed[position] = replacement;
        t.substitution[static_cast<std::size_t>(codon)][static_cast<std::size_t>(entry++)] =
            codonIndex(changed[0], changed[1], changed[2]);
      }
    }
  }
  for (int w = 0; w < 256; ++w) {
    const int n[4] = {w & 3, (w >> 2) & 3, (w >> 4) & 3, (w >> 6) & 3};
    t.deletion[static_cast<std::size_t>(w)] = {
        codonIndex(n[1], n[2], n[3]), codonIndex(n[0], n[2], n[3]), codonIndex(n[0], n[1], n[3])};
  }
  for (int xy = 0; xy < 16; ++xy) {
    const int x = xy & 3;
    const int y = xy >> 2;
    auto& row = t.insertion[static_cast<std::size_t>(xy)];
    std::uint8_t& count = t.insertionCount[static_cast<std::size_t>(xy)];
    for (int place = 0; place < 3; ++place) {
      for (int n = 0; n < 4; ++n) {
        const std::uint8_t codon = place == 0   ? codonIndex(n, x, y)
                                   : place == 1 ? codonIndex(x, n, y)
                                                : codonIndex(x, y, n);
        // Inserting x beside x, or y beside y, gives the same codon from two places. Of the twelve
        // insertions ten are distinct for any xy, just what a row holds, so this check also keeps
        // count within the row.
        if (std::find(row.begin(), row.begin() + count, codon) == row.begin() + count) {
          row[count++] = codon;
        }
      }
    }
  }
  return t;
}

// Two-bit code of a 4-bit nucleotide code (T/U 1, C 2, A 3, G 4).
std::uint8_t twoBit(unsigned code) {
  return code >= 1 && code <= 4 ? static_cast<std::uint8_t>(code - 1) : kUnknown;
}

// Takes letters of either case or bytes that already are codes 1 to 5; everything else becomes 5,
// which twoBit maps to kUnknown.
unsigned letterCode(unsigned char c) {
  switch (c) {
    case 'T':
    case 't':
    case 'U':
    case 'u':
      return 1;
    case 'C':
    case 'c':
      return 2;
    case 'A':
    case 'a':
      return 3;
    case 'G':
    case 'g':
      return 4;
    default:
      return c >= 1 && c <= 5 ? c : 5;
  }
}

}  // namespace

const NucleotideVariantTables& nucleotideVariantTables() {
  static const NucleotideVariantTables tables = buildTables();
  return tables;
}

CDnaTranslator::CDnaTranslator(const char* code, std::int32_t maxWindow)
    : m_code(code), m_maxWindow(std::max(1, maxWindow)) {
  // One nucleotide beyond the last codon is kept, because a deletion in that codon draws the next
  // one in. A maxWindow of 10 gives 31 nucleotides, and 32 letters with the closing zero.
  const auto nucleotides = static_cast<std::size_t>(3 * m_maxWindow + 1);
  m_nucleotides.assign(nucleotides, kUnknown);
  m_letters.assign(nucleotides + 1, 0);
  m_unchanged.assign(static_cast<std::size_t>(m_maxWindow) + 1, 0);
}

void CDnaTranslator::setSequence(CSequenceInfo& entry) {
  m_entry = &entry;
  m_residues = entry.useOwnCopy();
  m_substitutionsOnly = false;
  m_deletionEnd = m_insertionEnd = -1;
  m_state = kDone;
  m_changed = false;
}

void CDnaTranslator::readFrameNucleotides(const FrameSource& source, std::int32_t start) {
  const std::int64_t wanted = 3 * std::int64_t{m_length} + 1;
  const bool reverse = source.frame >= 4;
  // Zero-based place of the window's first nucleotide. Frame 2 with start 5 begins at 16; in a
  // source of 100, frame 5 with start 2 begins at 99 - 1 - 6 = 92 and reads downwards, with 93
  // available.
  const std::int64_t first = reverse
                                 ? source.length - 1 - (source.frame - 4) - 3 * std::int64_t{start}
                                 : 3 * std::int64_t{start} + source.frame - 1;
  const std::int64_t available = reverse ? first + 1 : source.length - first;
  m_read = std::max<std::int64_t>(0, std::min(wanted, available));
  for (std::int64_t i = 0; i < m_read; ++i) {
    const std::int64_t at = reverse ? first - i : first + i;
    const auto byte = static_cast<unsigned char>(source.nucleotides[source.packed ? at / 2 : at]);
    unsigned code = source.packed ? (byte >> (4 * (at & 1))) & 0xFu : letterCode(byte);
    // The reverse strand reads the complement: T(1)<->A(3), C(2)<->G(4).
    static constexpr unsigned kComplement[5] = {0, 3, 4, 1, 2};
    if (reverse && code >= 1 && code <= 4) code = kComplement[code];
    const std::uint8_t bits = twoBit(code);
    m_nucleotides[static_cast<std::size_t>(i)] = bits;
    m_letters[static_cast<std::size_t>(i)] = bits == kUnknown ? 'N' : kBaseLetters[bits];
  }
  m_letters[static_cast<std::size_t>(m_read)] = 0;
}

void CDnaTranslator::startWindow(const FrameSource& source, std::int32_t start, std::int32_t length,
                                 bool substitutionsOnly) {
  if (m_entry == nullptr) return;
  const std::int32_t rest = std::max(0, m_entry->length - start);
  m_start = start;
  m_length = std::min({length > 0 ? length : rest, rest, m_maxWindow});
  // These are the residues restoreWindow writes back, so an earlier window must be run to its end
  // before a new one opens.
  for (std::int32_t k = 0; k < m_length; ++k) {
    m_unchanged[static_cast<std::size_t>(k)] = m_residues[m_start + k];
  }
  m_unchanged[static_cast<std::size_t>(m_length)] = 0;
  readFrameNucleotides(source, start);
  m_substitutionsOnly = substitutionsOnly;
  m_deletionEnd = m_insertionEnd = m_length;
  m_position = -1;
  m_entryIndex = 0;
  m_state = m_length > 0 ? kSubstitution : kDone;
  m_changed = false;
  m_changedCodon = -1;
}

std::int32_t CDnaTranslator::codonAt(std::int64_t n) const {
  if (n < 0 || n + 2 >= m_read) return -1;
  const auto a = m_nucleotides[static_cast<std::size_t>(n)];
  const auto b = m_nucleotides[static_cast<std::size_t>(n) + 1];
  const auto c = m_nucleotides[static_cast<std::size_t>(n) + 2];
  if (a == kUnknown || b == kUnknown || c == kUnknown) return -1;
  return codonIndex(a, b, c);
}

char CDnaTranslator::residueAt(std::int32_t position) const {
  return m_residues[m_start + position];
}

void CDnaTranslator::setResidue(std::int32_t position, char residue) {
  if (m_residues[m_start + position] == residue) return;
  m_residues[m_start + position] = residue;
  // Masses are cumulative, so a change here affects the sums up to the window's end, not only this
  // position's.
  m_entry->updateRange(m_start + position, m_start + m_length - 1);
}

void CDnaTranslator::restoreWindow() {
  for (std::int32_t k = 0; k < m_length; ++k) {
    m_residues[m_start + k] = m_unchanged[static_cast<std::size_t>(k)];
  }
  if (m_length > 0) m_entry->updateRange(m_start, m_start + m_length - 1);
  m_changed = false;
}

// Resumes at m_entryIndex, so successive calls work through one codon list. Stops, the window's
// own residue and the residue just shown are skipped, but an earlier one may come again: under the
// standard code TTT (F) yields L, I, V, S, Y, C, L, passing over TTC (F) and TTG (L again).
bool CDnaTranslator::tryCandidates(const std::uint8_t* codons, std::int32_t count) {
  const std::int32_t p = m_position;
  while (m_entryIndex < count) {
    const std::uint8_t codon = codons[m_entryIndex++];
    const char residue = m_code[codon];
    if (residue == tessolin::GeneticCodeTables::kStop || residue == residueAt(p) ||
        residue == m_unchanged[static_cast<std::size_t>(p)]) {
      continue;
    }
    setResidue(p, residue);
    m_changed = true;
    m_changedCodon = codon;
    return true;
  }
  return false;
}

bool CDnaTranslator::stepSubstitution() {
  if (m_position < 0) m_position = 0;
  const NucleotideVariantTables& tables = nucleotideVariantTables();
  while (m_position < m_length) {
    const std::int32_t codon = codonAt(3 * std::int64_t{m_position});
    if (codon >= 0 &&
        tryCandidates(tables.substitution[static_cast<std::size_t>(codon)].data(), 9)) {
      return true;
    }
    setResidue(m_position, m_unchanged[static_cast<std::size_t>(m_position)]);
    ++m_position;
    m_entryIndex = 0;
  }
  m_changed = false;
  return false;
}

// Starts at 1 because position 0 is the first codon to take the error itself. Returns the position
// of the first stop or unreadable codon, from which the residues stay unshifted; the masses are
// left for the caller to update.
std::int32_t CDnaTranslator::writeShifted(std::int32_t nucleotideOffset) {
  for (std::int32_t k = 1; k < m_length; ++k) {
    const std::int32_t codon = codonAt(3 * std::int64_t{k} + nucleotideOffset);
    if (codon < 0 || m_code[codon] == tessolin::GeneticCodeTables::kStop) return k;
    m_residues[m_start + k] = m_code[codon];
  }
  return m_length;
}

void CDnaTranslator::beginShifted(State state) {
  // An abandoned state can leave shifted residues behind, so the new shift is written over a
  // restored window.
  restoreWindow();
  m_state = state;
  // After a deleted nucleotide codon k starts at 3k + 1; after an inserted
  // one at 3k - 1 (the frame shifted by two, one codon later).
  const std::int32_t end = writeShifted(state == kDeletion ? 1 : -1);
  if (m_length > 1) m_entry->updateRange(m_start + 1, m_start + m_length - 1);
  (state == kDeletion ? m_deletionEnd : m_insertionEnd) = end;
  m_position = 0;
  m_entryIndex = 0;
}

bool CDnaTranslator::stepShifted() {
  const NucleotideVariantTables& tables = nucleotideVariantTables();
  const std::int32_t end = m_state == kDeletion ? m_deletionEnd : m_insertionEnd;
  while (m_position < end) {
    const std::int64_t n = 3 * std::int64_t{m_position};
    if (m_state == kDeletion) {
      const std::int32_t first = codonAt(n);
      const std::int32_t last = codonAt(n + 1);
      if (first >= 0 && last >= 0) {
        // last holds nucleotides 2 to 4, so its top two bits are the fourth. For ATGC first is 50
        // and last 28, giving w = 50 + (1 << 6) = 114, whose entries are TGC, AGC and ATC.
        const auto w = static_cast<std::size_t>(first | (last >> 4) << 6);
        if (tryCandidates(tables.deletion[w].data(), 3)) return true;
      }
    } else if (n + 1 < m_read && m_nucleotides[static_cast<std::size_t>(n)] != kUnknown &&
               m_nucleotides[static_cast<std::size_t>(n) + 1] != kUnknown) {
      // With one nucleotide inserted, only two of the frame's fall in this codon; the third opens
      // the next codon.
      const auto xy = static_cast<std::size_t>(m_nucleotides[static_cast<std::size_t>(n)] |
                                               m_nucleotides[static_cast<std::size_t>(n) + 1] << 2);
      if (tryCandidates(tables.insertion[xy].data(), tables.insertionCount[xy])) return true;
    }
    // Moving on makes this codon plain again, so residues before m_position are unshifted and
    // those after it shifted: in a window of 4 with the error at 2 and no stop, only position 3
    // reads the moved frame.
    setResidue(m_position, m_unchanged[static_cast<std::size_t>(m_position)]);
    ++m_position;
    m_entryIndex = 0;
  }
  m_changed = false;
  return false;
}

bool CDnaTranslator::nextVariant() {
  switch (m_state) {
    case kSubstitution:
      if (stepSubstitution()) return true;
      if (m_substitutionsOnly) break;
      beginShifted(kDeletion);
      [[fallthrough]];
    case kDeletion:
      if (stepShifted()) return true;
      beginShifted(kInsertion);
      [[fallthrough]];
    case kInsertion:
      if (stepShifted()) return true;
      break;
    case kDone:
      return false;
  }
  restoreWindow();
  m_state = kDone;
  return false;
}

void CDnaTranslator::nextState() {
  if (m_state == kDone) return;
  if (m_position >= 0 && m_position < m_length) {
    setResidue(m_position, m_unchanged[static_cast<std::size_t>(m_position)]);
  }
  // Past every state's end, so the step loop stops at once and the next nextVariant call goes on
  // to the following state.
  m_position = m_length;
  m_changed = false;
}

std::int32_t CDnaTranslator::stretchEnd() const {
  if (m_state == kDeletion) return m_start + m_deletionEnd;
  if (m_state == kInsertion) return m_start + m_insertionEnd;
  return m_start + m_length;
}

std::int32_t CDnaTranslator::variantKind() const {
  if (m_state == kInsertion) return 1;
  if (m_state == kDeletion) return 2;
  return 0;
}

// Points into the live residues: the text changes with the next variant and is not ended at
// translationLength().
const char* CDnaTranslator::variantTranslation() const {
  return m_residues != nullptr ? m_residues + m_start : "";
}

void CDnaTranslator::getNucleotides(char* out, std::int64_t capacity, std::int32_t start,
                                    std::int32_t end) const {
  if (out == nullptr || capacity <= 0) return;
  std::int64_t written = 0;
  const std::int32_t changed = changedPosition();
  const std::int32_t shift = m_state == kDeletion ? 1 : m_state == kInsertion ? -1 : 0;
  auto put = [&](char letter) {
    if (written + 1 < capacity) out[written++] = letter;
  };
  for (std::int32_t k = start - m_start; k <= end - m_start; ++k) {
    if (changed >= 0 && k == changed) {
      for (int i = 0; i < 3; ++i) put(kBaseLetters[(m_changedCodon >> (2 * i)) & 3]);
      continue;
    }
    // Codons after the changed one read from the moved frame: for a deletion at window position 2,
    // position 3 starts at nucleotide 10 instead of 9.
    const std::int64_t base = 3 * std::int64_t{k} + (changed >= 0 && k > changed ? shift : 0);
    for (std::int64_t n = base; n < base + 3; ++n) {
      put(n >= 0 && n < m_read ? m_letters[static_cast<std::size_t>(n)] : 'N');
    }
  }
  out[written] = 0;
}

}  // namespace korvex
