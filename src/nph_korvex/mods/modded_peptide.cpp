/*
 * Manages the buffers behind a peptide's per-slot strings and carries their content between
 * candidates, kept matches and byte streams. init comes first: it frees old buffers, makes those
 * the options ask for and fills them, and later code passes over optional buffers that are null.
 * setFromCandidate resets the record and then lets markVariant lay a translation variant over it,
 * while setModifications fills only slots that are still zero and so builds on what is already
 * there. pack, unpack and transferSize walk the same fields in the same order with the same
 * widths, so a change to one needs the same change in the other two.
 */
#include "nph_korvex/mods/modded_peptide.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "nph_korvex/mods/mod_rows.h"
#include "nph_korvex/mods/modification.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {

namespace {

// Reported with a peptide length and the capacity it exceeds; the code after each report limits
// its writes to what fits.
constexpr int kInconsistentLength = 587;
// Reported with the length, the capacity, the residues and the query number counted from 1;
// setModifications returns right after it.
constexpr int kModificationsOverflow = 140;

// Leaves the elements uninitialised, so each buffer must be filled before it is read. A failed
// allocation gives a null pointer and false instead of an exception.
template <typename T>
bool allocate(T*& buffer, std::int64_t count) {
  buffer = new (std::nothrow) T[static_cast<std::size_t>(count)];
  return buffer != nullptr;
}

// Nulling the pointer makes a second release harmless, which init and the destructor rely on.
template <typename T>
void release(T*& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

std::int64_t clampTo(std::int64_t value, std::int64_t low, std::int64_t high) {
  return std::min(std::max(value, low), high);
}

// Writes width bytes: the first ones of text (capacity bytes long), then
// zeros.
std::uint8_t* putText(std::uint8_t* out, const char* text, std::int64_t capacity,
                      std::int64_t width) {
  // With capacity for 5 residues (8 slots) and a peptide of 10 (width 13), 8 bytes are copied and
  // 5 zeros follow. A null text must come with capacity 0, which skips the copy.
  const std::int64_t taken = clampTo(capacity, 0, width);
  if (taken > 0) std::memcpy(out, text, static_cast<std::size_t>(taken));
  if (width > taken) std::memset(out + taken, 0, static_cast<std::size_t>(width - taken));
  return out + width;
}

// Reads back what putText wrote. It moves on by the full width even when fewer bytes fit into
// text, so the next field is still found; characters of text past the width stay as they were.
const std::uint8_t* getText(const std::uint8_t* in, char* text, std::int64_t capacity,
                            std::int64_t width) {
  const std::int64_t taken = clampTo(capacity, 0, width);
  if (taken > 0) std::memcpy(text, in, static_cast<std::size_t>(taken));
  return in + width;
}

// Shifting the unsigned bits gives the same byte order on every host: -2 is 0xFFFFFFFE and goes
// out as FE FF FF FF.
std::uint8_t* putInt32(std::uint8_t* out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return out + 4;
}

const std::uint8_t* getInt32(const std::uint8_t* in, std::int32_t& value) {
  std::uint32_t bits = 0;
  // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not run
  // into the sign bit of an int.
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  value = static_cast<std::int32_t>(bits);
  return in + 4;
}

// Passing over a null on either side lets copy treat a part that a record lacks, or that could not
// be allocated, as simply left out.
void copyChars(char* target, const char* source, std::int64_t count) {
  if (target != nullptr && source != nullptr && count > 0) {
    std::memcpy(target, source, static_cast<std::size_t>(count));
  }
}

void fillChars(char* target, char value, std::int64_t count) {
  if (target != nullptr && count > 0) std::memset(target, value, static_cast<std::size_t>(count));
}

}  // namespace

// The members' default initialisers have already nulled the pointers here, so the free inside the
// assignment has nothing to release.
CModdedPeptide::CModdedPeptide(CModdedPeptide&& other) noexcept { *this = std::move(other); }

CModdedPeptide& CModdedPeptide::operator=(CModdedPeptide&& other) noexcept {
  if (this == &other) return *this;
  // The old buffers must go before the pointers are overwritten, or they would leak; the
  // self-assignment test above keeps this from freeing the buffers about to be taken.
  free();
  modIndex = other.modIndex;
  massCorrection = other.massCorrection;
  frameKind = other.frameKind;
  nucleotides = other.nucleotides;
  codedNucleotides = other.codedNucleotides;
  positions = other.positions;
  hasSecondSet = other.hasSecondSet;
  positions2 = other.positions2;
  hasBaseSet = other.hasBaseSet;
  basePositions = other.basePositions;
  hasLossStrings = other.hasLossStrings;
  lossCodes = other.lossCodes;
  lossCodes2 = other.lossCodes2;
  lossCodes3 = other.lossCodes3;
  lossFlags = other.lossFlags;
  hasSiteMasses = other.hasSiteMasses;
  siteMasses = other.siteMasses;
  hasPeptideLosses = other.hasPeptideLosses;
  std::memcpy(pepLossCode, other.pepLossCode, 2);
  std::memcpy(pepLossCode2, other.pepLossCode2, 2);
  std::memcpy(pepLossCode3, other.pepLossCode3, 2);
  std::memcpy(reqPepLossCode, other.reqPepLossCode, 2);
  std::memcpy(reqPepLossCode2, other.reqPepLossCode2, 2);
  std::memcpy(reqPepLossCode3, other.reqPepLossCode3, 2);
  std::memcpy(summaryCodes, other.summaryCodes, 4);
  maxLength = other.maxLength;
  length = other.length;
  m_withNucleotides = other.m_withNucleotides;
  m_nucleicAcid = other.m_nucleicAcid;
  // Both records point at the same buffers until this line; without it both destructors would
  // delete them. The source keeps its flags and maxLength but has no buffers, so it needs init
  // before it is used again.
  other.forgetBuffers();
  return *this;
}

// Drops the pointers without deleting them, for buffers that another record now owns or pointers
// that were never set.
void CModdedPeptide::forgetBuffers() {
  nucleotides = codedNucleotides = positions = positions2 = basePositions = nullptr;
  lossCodes = lossCodes2 = lossCodes3 = nullptr;
  siteMasses = nullptr;
}

// Releases the buffers only; flags, maxLength and length keep their values, so slotCapacity still
// reports the old size afterwards.
void CModdedPeptide::free() {
  release(nucleotides);
  release(codedNucleotides);
  release(positions);
  release(positions2);
  release(basePositions);
  release(lossCodes);
  release(lossCodes2);
  release(lossCodes3);
  release(siteMasses);
}

// Rebuilds the options from the flags the record holds, so that unpack can call init again at a
// larger size with the same parts.
CModdedPeptideOptions CModdedPeptide::options() const {
  CModdedPeptideOptions o;
  o.withNucleotides = m_withNucleotides;
  o.nucleicAcid = m_nucleicAcid;
  o.hasLossStrings = hasLossStrings;
  o.hasBaseSet = hasBaseSet;
  o.hasSecondSet = hasSecondSet;
  o.hasSiteMasses = hasSiteMasses;
  o.hasPeptideLosses = hasPeptideLosses;
  return o;
}

// Once one allocation fails, the && skips the rest. The pointers not reached are still null from
// the free in init, so init can release the partly built set with another free.
bool CModdedPeptide::allocateBuffers(const CModdedPeptideOptions& o) {
  const std::int64_t slots = slotCapacity();
  bool ok = allocate(positions, slots);
  if (o.hasLossStrings) ok = ok && allocate(lossCodes, slots);
  if (o.hasSecondSet) {
    ok = ok && allocate(positions2, slots);
    if (o.hasLossStrings) ok = ok && allocate(lossCodes2, slots);
  }
  if (o.hasBaseSet) {
    ok = ok && allocate(basePositions, slots);
    if (o.hasLossStrings) ok = ok && allocate(lossCodes3, slots);
  }
  if (o.hasSiteMasses) ok = ok && allocate(siteMasses, slots);
  // Both strings are made under one condition, because pack, unpack and markVariant use them only
  // as a pair.
  if (o.withNucleotides && o.nucleicAcid) {
    ok = ok && allocate(nucleotides, nucleotideCapacity());
    ok = ok && allocate(codedNucleotides, nucleotideCapacity());
  }
  return ok;
}

void CModdedPeptide::fillFresh() {
  const std::int64_t slots = slotCapacity();
  fillChars(positions, 0, slots);
  fillChars(positions2, 0, slots);
  fillChars(basePositions, 0, slots);
  // Loss strings are filled with the character '0', unlike the position strings, whose free slots
  // hold the byte 0.
  fillChars(lossCodes, '0', slots);
  fillChars(lossCodes2, '0', slots);
  fillChars(lossCodes3, '0', slots);
  if (siteMasses != nullptr) std::fill(siteMasses, siteMasses + slots, std::int16_t{0});
  fillChars(nucleotides, 0, nucleotideCapacity());
  fillChars(codedNucleotides, 0, nucleotideCapacity());
  std::memset(pepLossCode, 0, 2);
  std::memset(pepLossCode2, 0, 2);
  std::memset(pepLossCode3, 0, 2);
  std::memset(reqPepLossCode, 0, 2);
  std::memset(reqPepLossCode2, 0, 2);
  std::memset(reqPepLossCode3, 0, 2);
  std::memset(summaryCodes, 0, 4);
}

bool CModdedPeptide::init(std::int32_t capacity, const CModdedPeptideOptions& o) {
  // Frees the buffers of an earlier init, so a record can be set up again at another size. The
  // pointers must therefore be null or owned; initStored covers storage where they are neither.
  free();
  // A negative capacity is taken as 0, which still gives 3 slots and 2 nucleotide characters.
  maxLength = std::max(capacity, 0);
  length = 0;
  lossFlags = 0;
  modIndex = -2;
  massCorrection = 0;
  frameKind = 3;
  m_withNucleotides = o.withNucleotides;
  m_nucleicAcid = o.nucleicAcid;
  hasLossStrings = o.hasLossStrings;
  hasBaseSet = o.hasBaseSet;
  hasSecondSet = o.hasSecondSet;
  hasSiteMasses = o.hasSiteMasses;
  hasPeptideLosses = o.hasPeptideLosses;
  if (!allocateBuffers(o)) {
    free();
    return false;
  }
  fillFresh();
  return true;
}

bool CModdedPeptide::initStored(std::int32_t capacity, const CModdedPeptideOptions& o) {
  forgetBuffers();
  return init(capacity, o);
}

// Clears the codes of the parts the record has and does nothing when it has no peptide losses; the
// required codes are cleared only where loss strings exist.
void CModdedPeptide::clearPeptideLossCodes() {
  if (!hasPeptideLosses) return;
  std::memset(summaryCodes, 0, 4);
  std::memset(pepLossCode, 0, 2);
  if (hasLossStrings) std::memset(reqPepLossCode, 0, 2);
  if (hasSecondSet) {
    std::memset(pepLossCode2, 0, 2);
    if (hasLossStrings) std::memset(reqPepLossCode2, 0, 2);
  }
  if (hasBaseSet) {
    std::memset(pepLossCode3, 0, 2);
    if (hasLossStrings) std::memset(reqPepLossCode3, 0, 2);
  }
}

// target.length is read for the checks but not set here, so the caller has to store the peptide's
// length in it for them to mean anything.
void CModdedPeptide::copy(CModdedPeptide& target, const CModdedPeptide& source) {
  // Taking the smaller capacity bounds every per-slot and nucleotide copy below: a target for 8
  // residues and a source for 20 give n = 8, so 11 slots are copied.
  const std::int64_t n = std::max(std::min(target.maxLength, source.maxLength), 0);
  if (target.length > source.maxLength) {
    tessolin::errorReporter().report(kInconsistentLength, modificationsJob(), __LINE__, __FILE__,
                                     target.length, source.maxLength);
  }
  if (target.length > target.maxLength) {
    tessolin::errorReporter().report(kInconsistentLength, modificationsJob(), __LINE__, __FILE__,
                                     target.length, target.maxLength);
  }
  const std::int64_t slots = target.slotCapacity();
  // Missing buffers are made at the target's own capacity; an allocation
  // that fails leaves that part out of the copy.
  const auto ensure = [](auto*& buffer, const auto* model, std::int64_t count, auto fill) {
    // A buffer the target already has is kept, and one the source lacks is not made. The fill
    // matters when the target is the larger record, as its slots past the copied width would
    // otherwise be uninitialised.
    if (buffer != nullptr || model == nullptr) return;
    if (allocate(buffer, count)) std::fill(buffer, buffer + count, fill);
  };
  ensure(target.positions, source.positions, slots, char{0});
  ensure(target.lossCodes, source.lossCodes, slots, '0');
  ensure(target.positions2, source.positions2, slots, char{0});
  ensure(target.lossCodes2, source.lossCodes2, slots, '0');
  ensure(target.basePositions, source.basePositions, slots, char{0});
  ensure(target.lossCodes3, source.lossCodes3, slots, '0');
  ensure(target.siteMasses, source.siteMasses, slots, std::int16_t{0});
  ensure(target.nucleotides, source.nucleotides, target.nucleotideCapacity(), char{0});
  ensure(target.codedNucleotides, source.codedNucleotides, target.nucleotideCapacity(), char{0});

  // The flags follow the source, so that a later options, pack or transferSize on the target
  // describes the parts it was given.
  target.hasLossStrings = source.hasLossStrings;
  target.hasBaseSet = source.hasBaseSet;
  target.hasSecondSet = source.hasSecondSet;
  target.hasSiteMasses = source.hasSiteMasses;
  target.hasPeptideLosses = source.hasPeptideLosses;
  target.m_withNucleotides = source.m_withNucleotides;
  target.m_nucleicAcid = source.m_nucleicAcid;
  target.modIndex = source.modIndex;
  target.massCorrection = source.massCorrection;
  target.frameKind = source.frameKind;
  target.lossFlags = source.lossFlags;

  // n residues, both termini and one spare slot. When the target is larger, its slots beyond this
  // width keep what they held.
  const std::int64_t width = n + 3;
  copyChars(target.positions, source.positions, width);
  if (source.hasLossStrings) copyChars(target.lossCodes, source.lossCodes, width);
  if (source.hasSecondSet) {
    copyChars(target.positions2, source.positions2, width);
    if (source.hasLossStrings) copyChars(target.lossCodes2, source.lossCodes2, width);
  }
  if (source.hasBaseSet) {
    copyChars(target.basePositions, source.basePositions, width);
    if (source.hasLossStrings) copyChars(target.lossCodes3, source.lossCodes3, width);
  }
  if (source.nucleotides != nullptr && source.codedNucleotides != nullptr) {
    // 3 * n + 2 characters hold three per residue, one extra nucleotide and the closing NUL.
    copyChars(target.nucleotides, source.nucleotides, 3 * n + 2);
    copyChars(target.codedNucleotides, source.codedNucleotides, 3 * n + 2);
  }
  if (source.siteMasses != nullptr && target.siteMasses != nullptr) {
    std::copy(source.siteMasses, source.siteMasses + width, target.siteMasses);
  }
  // A crosslinked match's terminal links live here too, with or without
  // peptide neutral losses.
  std::memcpy(target.summaryCodes, source.summaryCodes, 4);
  if (source.hasPeptideLosses) {
    std::memcpy(target.pepLossCode, source.pepLossCode, 2);
    std::memcpy(target.reqPepLossCode, source.reqPepLossCode, 2);
    if (source.hasSecondSet) {
      std::memcpy(target.pepLossCode2, source.pepLossCode2, 2);
      std::memcpy(target.reqPepLossCode2, source.reqPepLossCode2, 2);
    }
    if (source.hasBaseSet) {
      std::memcpy(target.pepLossCode3, source.pepLossCode3, 2);
      std::memcpy(target.reqPepLossCode3, source.reqPepLossCode3, 2);
    }
  }
}

void CModdedPeptide::setFromCandidate(const CModRowSource& rows,
                                      const CDnaVariantSource* translator, std::int32_t start,
                                      std::int32_t end, std::int32_t row) {
  // Both ends are inclusive: 12..20 is 9 residues. length keeps the true value even when it
  // exceeds maxLength, so code that indexes the buffers has to limit it itself, as shown does
  // below.
  length = std::max(end - start + 1, 0);
  if (length > maxLength) {
    tessolin::errorReporter().report(kInconsistentLength, modificationsJob(), __LINE__, __FILE__,
                                     length, maxLength);
  }
  // Everything below stays inside the record, however long the candidate.
  const std::int32_t shown = std::min(length, maxLength);
  const std::int64_t slots = std::int64_t{shown} + 3;
  const CModRowLists lists = rows.rowLists(row);
  const CModification* base = lists.terminalBaseCount > 0 ? lists.terminalBases[0] : nullptr;

  // positions is cleared over its whole capacity, while the other strings are reset only for the
  // candidate's shown + 3 slots; beyond those they may keep characters of a longer, earlier
  // candidate.
  fillChars(positions, 0, slotCapacity());
  if (positions != nullptr && base != nullptr) {
    positions[0] = static_cast<char>(base->nTermCode);
    // The C-terminus sits right after the last residue shown, so its slot moves with each
    // candidate: slot 10 for 9 residues.
    positions[shown + 1] = static_cast<char>(base->cTermCode);
  }
  lossFlags = 0;
  fillChars(lossCodes, '0', slots);
  fillChars(lossCodes2, '0', slots);
  fillChars(lossCodes3, '0', slots);
  fillChars(positions2, 0, slots);
  fillChars(basePositions, 0, slots);
  if (basePositions != nullptr && base != nullptr && base->baseModification != nullptr) {
    basePositions[0] = static_cast<char>(base->baseModification->nTermCode);
    basePositions[shown + 1] = static_cast<char>(base->baseModification->cTermCode);
  }
  if (siteMasses != nullptr) std::fill(siteMasses, siteMasses + slots, std::int16_t{0});
  std::memset(pepLossCode, 0, 2);
  std::memset(pepLossCode2, 0, 2);
  std::memset(pepLossCode3, 0, 2);
  std::memset(reqPepLossCode, 0, 2);
  std::memset(reqPepLossCode2, 0, 2);
  std::memset(reqPepLossCode3, 0, 2);
  std::memset(summaryCodes, 0, 4);

  modIndex = -2;
  massCorrection = 0;
  frameKind = 3;
  // Only the first character is cleared, which makes the text empty; the characters after it keep
  // their old values.
  if (nucleotides != nullptr) nucleotides[0] = 0;
  if (codedNucleotides != nullptr) codedNucleotides[0] = 0;
  // This has to come last, because markVariant replaces the plain values just set for modIndex,
  // massCorrection and frameKind. It also writes to positions without testing it, hence the test
  // here.
  if (translator != nullptr && positions != nullptr) markVariant(rows, *translator, start, end);
}

// A variant of a translated entry: its slot is marked, and the mass change
// and the coding nucleotides are recorded. A variant past the peptide's end
// does not touch this peptide: the record stays as for a plain one.
void CModdedPeptide::markVariant(const CModRowSource& rows, const CDnaVariantSource& translator,
                                 std::int32_t start, std::int32_t end) {
  const std::int32_t p = translator.variantPosition();
  if (p < 0) return;
  const std::int32_t offset = translator.frameOffset();
  // Turns the frame position into an index from the peptide's first residue. With offset 100,
  // position 12 and start 110, s is 2 and slot 3 is marked. A variant ahead of the start gives s =
  // 0, so slot 1.
  const std::int64_t s = std::max<std::int64_t>(0, std::int64_t{offset} + p - start);
  // Nothing has been written yet at this point, which is what leaves the record as for a plain
  // peptide.
  if (s + 1 > std::min(length, maxLength)) return;
  positions[s + 1] = kPlaced;
  modIndex = -1;

  const std::int32_t kind = translator.variantKind();
  const std::int32_t* masses = rows.integerResidueMasses();
  const char* variant = translator.variantTranslation();
  const char* plain = translator.plainTranslation();
  const std::int32_t translated = translator.translationLength();
  // A changed codon affects the one residue at p, whereas an extra or missing nucleotide shifts
  // the reading of everything after it. With offset 100, p = 12 and end 120, such a shift sums
  // positions 12 to 20.
  const std::int64_t last = kind == 0 ? p : std::int64_t{end} - offset;
  std::int64_t correction = 0;
  for (std::int64_t q = p; q <= last && q < translated; ++q) {
    if (masses == nullptr || variant == nullptr || plain == nullptr) break;
    // Variant mass less plain mass, so a heavier variant gives a positive correction. The unsigned
    // char cast keeps a character above 127 from becoming a negative index into the 256 masses.
    correction += masses[static_cast<unsigned char>(variant[q])] -
                  masses[static_cast<unsigned char>(plain[q])];
  }
  massCorrection = static_cast<std::int32_t>(correction);
  frameKind = kind;

  if (nucleotides == nullptr || codedNucleotides == nullptr) return;
  const char* text = translator.frameNucleotides();
  // Index of the peptide's first nucleotide in the frame text: start 110 with offset 100 gives 30.
  // It is negative when the peptide starts before the frame, and then no text is copied.
  const std::int64_t from = 3 * (std::int64_t{start} - offset);
  const std::int64_t extra = kind == 1 ? 4 : (kind == 2 ? 2 : 3);
  // The last residue brings 3 nucleotides, 4 with an extra one and 2 with a missing one. For 10
  // residues that is 27 + 3, 27 + 4 or 27 + 2.
  std::int64_t count = 3 * (std::int64_t{end} - start) + extra;
  count = std::min(count, translator.frameNucleotideCount() - from);
  // Keeps room for the NUL. At full length, 10 residues with an extra nucleotide take 31
  // characters, which with the NUL exactly fill the capacity of 32.
  count = std::min(count, nucleotideCapacity() - 1);
  if (text == nullptr || from < 0) count = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    const char c = text[from + i];
    // A zero byte inside the text would end the string early, so it is stored as 'N'.
    nucleotides[i] = c == 0 ? 'N' : c;
  }
  // count is negative when the peptide starts past the end of the frame text; the text is then
  // left empty.
  nucleotides[std::max<std::int64_t>(count, 0)] = 0;
  translator.getNucleotides(codedNucleotides, nucleotideCapacity(), start, end);
}

void CModdedPeptide::setModifications(const std::int32_t* values, const char* peptideResidues,
                                      std::int32_t peptideLength, const CModRowSource& rows,
                                      std::int32_t row, std::int32_t* counts,
                                      std::int32_t queryIndex) {
  if (peptideLength > maxLength) {
    const std::string text(
        peptideResidues != nullptr ? peptideResidues : "",
        peptideResidues != nullptr ? static_cast<std::size_t>(peptideLength) : 0);
    tessolin::errorReporter().report(kModificationsOverflow, modificationsJob(), __LINE__, __FILE__,
                                     peptideLength, maxLength, text, queryIndex + 1);
    return;
  }
  const CModRowLists lists = rows.rowLists(row);
  const std::int32_t n = lists.countedCount;
  // These early returns leave counts untouched, so a caller that reads it afterwards must have set
  // it beforehand.
  if (n <= 0 || positions == nullptr || values == nullptr || peptideResidues == nullptr) return;
  // Only the first n are used, and the fill below sets them.
  std::array<std::int32_t, 128> local;
  std::vector<std::int32_t> large;
  // The tally goes straight into the caller's array when there is one. Otherwise it uses the stack
  // for up to 128 modifications and the heap only beyond that.
  std::int32_t* placed = counts;
  if (placed == nullptr) {
    if (n <= static_cast<std::int32_t>(local.size())) {
      placed = local.data();
    } else {
      large.assign(static_cast<std::size_t>(n), 0);
      placed = large.data();
    }
  }
  std::fill(placed, placed + n, 0);
  // Lets the slot loop stop as soon as every modification has its copies; a value of 0 or less
  // counts as met from the start.
  const auto copiesLeft = [&] {
    for (std::int32_t j = 0; j < n; ++j) {
      if (placed[j] < values[j]) return true;
    }
    return false;
  };
  // Greedy from the N-terminal side: each free slot goes to the first modification in list order
  // that still has copies left and fits the residue. With two modifications of S and values 1 and
  // 1, the peptide SAS gets the first on slot 1 and the second on slot 3. The terminal slots are
  // not visited.
  for (std::int32_t slot = 1; slot <= peptideLength && copiesLeft(); ++slot) {
    if (positions[slot] != 0) continue;
    const char residue = peptideResidues[slot - 1];
    for (std::int32_t j = 0; j < n; ++j) {
      if (placed[j] >= values[j]) continue;
      const std::int32_t group = lists.counted[j]->overlapGroup;
      // The residue test uses the group's entry, or the modification itself when the group index
      // is out of range, but the code and the count recorded below are those of modification j.
      const CModification* owner =
          group >= 0 && group < n ? lists.counted[group] : lists.counted[j];
      if (!owner->modifies(residue)) continue;
      positions[slot] = static_cast<char>(lists.counted[j]->code);
      ++placed[j];
      break;
    }
  }
}

std::int64_t CModdedPeptide::transferSize(std::int32_t peptideLength) const {
  const std::int64_t l = std::max(peptideLength, 0);
  const std::int64_t w = l + 3;
  // The 16 bytes are the four integers. For 10 residues W is 13, so a record without optional
  // parts takes 29 bytes, and 42 with loss strings.
  std::int64_t size = w + 16;
  if (hasLossStrings) size += w;
  // The nucleotide part depends on the buffers existing and the other parts on the flags, just as
  // in pack; a flagged string whose buffer is null still counts, since pack writes zeros for it.
  if (nucleotides != nullptr && codedNucleotides != nullptr) size += 2 * (3 * l + 2);
  if (hasSecondSet) size += hasLossStrings ? 2 * w : w;
  if (hasBaseSet) size += hasLossStrings ? 2 * w : w;
  if (hasSiteMasses) size += 2 * w;
  return size;
}

// out needs room for transferSize(peptideLength) bytes, as nothing is checked here. The widths
// follow the argument and not the length member, so the receiver must pass unpack the same number.
std::uint8_t* CModdedPeptide::pack(std::uint8_t* out, std::int32_t peptideLength) const {
  const std::int64_t l = std::max(peptideLength, 0);
  const std::int64_t w = l + 3;
  const std::int64_t slots = slotCapacity();
  out = putText(out, positions, positions != nullptr ? slots : 0, w);
  if (hasLossStrings) out = putText(out, lossCodes, lossCodes != nullptr ? slots : 0, w);
  out = putInt32(out, modIndex);
  out = putInt32(out, lossFlags);
  out = putInt32(out, massCorrection);
  out = putInt32(out, frameKind);
  if (nucleotides != nullptr && codedNucleotides != nullptr) {
    out = putText(out, nucleotides, nucleotideCapacity(), 3 * l + 2);
    out = putText(out, codedNucleotides, nucleotideCapacity(), 3 * l + 2);
  }
  if (hasSecondSet) {
    out = putText(out, positions2, positions2 != nullptr ? slots : 0, w);
    if (hasLossStrings) out = putText(out, lossCodes2, lossCodes2 != nullptr ? slots : 0, w);
  }
  if (hasBaseSet) {
    out = putText(out, basePositions, basePositions != nullptr ? slots : 0, w);
    if (hasLossStrings) out = putText(out, lossCodes3, lossCodes3 != nullptr ? slots : 0, w);
  }
  if (hasSiteMasses) {
    for (std::int64_t i = 0; i < w; ++i) {
      // Site masses beyond the record's slots, or without a buffer, go out as 0, so the part keeps
      // its width of 2 * W bytes.
      const std::int16_t value = siteMasses != nullptr && i < slots ? siteMasses[i] : 0;
      const auto bits = static_cast<std::uint16_t>(value);
      *out++ = static_cast<std::uint8_t>(bits);
      *out++ = static_cast<std::uint8_t>(bits >> 8);
    }
  }
  return out;
}

// The stream carries neither lengths nor flags, so both must already match the sender's. The
// length member is not restored from it: it keeps its value, or becomes 0 when the record has to
// grow.
const std::uint8_t* CModdedPeptide::unpack(const std::uint8_t* in, std::int32_t peptideLength) {
  const std::int32_t l = std::max(peptideLength, 0);
  // Growing goes through init, which discards the old content; a record that is already large
  // enough keeps its buffers.
  if (maxLength < l) init(l, options());
  const std::int64_t w = std::int64_t{l} + 3;
  const std::int64_t slots = slotCapacity();
  in = getText(in, positions, positions != nullptr ? slots : 0, w);
  if (hasLossStrings) in = getText(in, lossCodes, lossCodes != nullptr ? slots : 0, w);
  in = getInt32(in, modIndex);
  in = getInt32(in, lossFlags);
  in = getInt32(in, massCorrection);
  in = getInt32(in, frameKind);
  if (nucleotides != nullptr && codedNucleotides != nullptr) {
    in = getText(in, nucleotides, nucleotideCapacity(), 3 * std::int64_t{l} + 2);
    in = getText(in, codedNucleotides, nucleotideCapacity(), 3 * std::int64_t{l} + 2);
  }
  if (hasSecondSet) {
    in = getText(in, positions2, positions2 != nullptr ? slots : 0, w);
    if (hasLossStrings) in = getText(in, lossCodes2, lossCodes2 != nullptr ? slots : 0, w);
  }
  if (hasBaseSet) {
    in = getText(in, basePositions, basePositions != nullptr ? slots : 0, w);
    if (hasLossStrings) in = getText(in, lossCodes3, lossCodes3 != nullptr ? slots : 0, w);
  }
  if (hasSiteMasses) {
    for (std::int64_t i = 0; i < w; ++i) {
      // Low byte first, as in pack. Going through 16 unsigned bits brings the sign back: FF FF is
      // read as -1.
      const auto bits = static_cast<std::uint16_t>(in[0] | (in[1] << 8));
      // A value without a slot is dropped, but its two bytes are still passed over, so the
      // returned pointer stays right.
      if (siteMasses != nullptr && i < slots) siteMasses[i] = static_cast<std::int16_t>(bits);
      in += 2;
    }
  }
  return in;
}

}  // namespace korvex
