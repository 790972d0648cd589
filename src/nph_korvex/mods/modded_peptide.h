// CModdedPeptide: one peptide's modification state as strings of one
// character per slot. For a peptide of length L slot 0 is the N-terminus,
// slots 1..L the residues and slot L + 1 the C-terminus; in positions 0 is a
// free slot, 127 a placed variable modification (or a marked translation
// variant) and anything else a modification's code.
//
// Every search thread keeps one work record per variable-modification row,
// refilled per candidate (setFromCandidate) and changed by placement; the
// matches it keeps get a stored copy (copy). A record of capacity maxLength
// never writes past maxLength + 3 slots or 3 * maxLength + 2 nucleotides,
// whatever length it is handed.
//
// The record owns its buffers and is moved, never copied implicitly. It is
// not thread-safe; each belongs to one thread or one result list.
//
// Transfer form (pack, unpack, transferSize), for the cluster exchange: the
// fields below one after another, integers 32-bit little-endian, every text
// exactly its width (W = L + 3 for a peptide of length L), cut or padded
// with zero bytes:
//   positions W; lossCodes W (with loss strings); modIndex, lossFlags,
//   massCorrection, frameKind 4 each; nucleotides and codedNucleotides
//   3L + 2 each (when both buffers exist); positions2 W and lossCodes2 W
//   (second set; lossCodes2 with loss strings); basePositions W and
//   lossCodes3 W (base set; lossCodes3 with loss strings); siteMasses W
//   int16 (with site masses). Sender and receiver have the same flags.
#pragma once

#include <cstdint>

namespace korvex {

class CModRowSource;
class CDnaVariantSource;

// Which optional parts a record has: the same for every work and stored
// record of a search.
struct CModdedPeptideOptions {
  bool withNucleotides = false;
  bool nucleicAcid = false;
  bool hasLossStrings = false;
  bool hasBaseSet = false;
  bool hasSecondSet = false;
  bool hasSiteMasses = false;
  bool hasPeptideLosses = false;
};

class CModdedPeptide {
 public:
  static constexpr char kPlaced = 127;

  CModdedPeptide() = default;
  ~CModdedPeptide() { free(); }
  CModdedPeptide(const CModdedPeptide&) = delete;
  CModdedPeptide& operator=(const CModdedPeptide&) = delete;
  CModdedPeptide(CModdedPeptide&& other) noexcept;
  CModdedPeptide& operator=(CModdedPeptide&& other) noexcept;

  // Sets up the record for peptides of at most maxLength residues with the
  // buffers options asks for ('0' loss strings, zero site masses). False
  // when an allocation failed; the record then holds no buffers.
  bool init(std::int32_t maxLength, const CModdedPeptideOptions& options);
  // init on storage whose pointers hold garbage: they are forgotten, not
  // freed.
  bool initStored(std::int32_t maxLength, const CModdedPeptideOptions& options);
  void free();

  void clearPeptideLossCodes();
  // Copies source into target within the smaller capacity; reports 587
  // when target's length exceeds either capacity.
  static void copy(CModdedPeptide& target, const CModdedPeptide& source);

  // Prepares the work record of row for the candidate start..end (entry
  // positions). translator is null for a protein entry.
  void setFromCandidate(const CModRowSource& rows, const CDnaVariantSource* translator,
                        std::int32_t start, std::int32_t end, std::int32_t row);
  // Gives free residue slots to the row's counted residue modifications:
  // modification j gets at most values[j] of them. counts (one per counted
  // modification, may be null) receives what each got. Reports 140 and
  // writes nothing for a peptide longer than the record.
  void setModifications(const std::int32_t* values, const char* peptideResidues,
                        std::int32_t length, const CModRowSource& rows, std::int32_t row,
                        std::int32_t* counts, std::int32_t queryIndex);

  std::int64_t transferSize(std::int32_t length) const;
  // Returns the byte after the last one written.
  std::uint8_t* pack(std::uint8_t* out, std::int32_t length) const;
  // Grows the record to length first when it is smaller; returns the byte
  // after the last one read.
  const std::uint8_t* unpack(const std::uint8_t* in, std::int32_t length);

  CModdedPeptideOptions options() const;
  // Slots in each per-slot string: maxLength + 3 (0 before init).
  std::int64_t slotCapacity() const { return maxLength >= 0 ? std::int64_t{maxLength} + 3 : 0; }
  // Characters in each nucleotide string: 3 * maxLength + 2.
  std::int64_t nucleotideCapacity() const {
    return maxLength >= 0 ? 3 * std::int64_t{maxLength} + 2 : 0;
  }

  std::int32_t modIndex = -2;
  std::int32_t massCorrection = 0;
  std::int32_t frameKind = 3;
  char* nucleotides = nullptr;
  char* codedNucleotides = nullptr;
  char* positions = nullptr;
  bool hasSecondSet = false;
  char* positions2 = nullptr;
  bool hasBaseSet = false;
  char* basePositions = nullptr;
  bool hasLossStrings = false;
  char* lossCodes = nullptr;
  char* lossCodes2 = nullptr;
  char* lossCodes3 = nullptr;
  std::int32_t lossFlags = 0;
  bool hasSiteMasses = false;
  std::int16_t* siteMasses = nullptr;
  bool hasPeptideLosses = false;
  char pepLossCode[2] = {};
  char pepLossCode2[2] = {};
  char pepLossCode3[2] = {};
  char reqPepLossCode[2] = {};
  char reqPepLossCode2[2] = {};
  char reqPepLossCode3[2] = {};
  char summaryCodes[4] = {};
  std::int32_t maxLength = 0;
  std::int32_t length = 0;

 private:
  void forgetBuffers();
  bool allocateBuffers(const CModdedPeptideOptions& options);
  void fillFresh();
  void markVariant(const CModRowSource& rows, const CDnaVariantSource& translator,
                   std::int32_t start, std::int32_t end);

  // Whether nucleotides were asked for; the two nucleotide buffers exist
  // exactly when this and nucleicAcid were both set.
  bool m_withNucleotides = false;
  bool m_nucleicAcid = false;
};

}  // namespace korvex
