// Packing of the result lists for the cluster exchange: a node packs what it
// found for its share, the master unpacks it into master lists made for the
// same queries. Three blocks (layouts in docs/formats/cluster-exchange.md):
//   peptide ranks  per query: ranks in use, candidate count, 50 best
//                  scores, ten rank records (absent ranks from the scratch
//                  match)
//   occurrences    per query, rank in use and occurrence: 54 + A bytes
//   protein records one CProteinWorkRecord after another
// All little-endian, no padding but the ion summary's. W, the text width,
// is 1 + the longest peptide that matters (sizeForTransfer, at most 255); A
// is the accession width. The sizes the cluster protocol announces come from
// the size functions here, which use the same layout as the packers.
//
// A block from a peer is read with its length: every field is checked
// against what remains and every count against its capacity, and a short or
// inconsistent block fails (false) without reading beyond it. The master's
// lists may then hold part of the block; the caller abandons the session.
//
// The modified-peptide part and the 604-byte tag-match record belong to
// their own modules and are packed through MatchPartTransfer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "nph_korvex/results/match_interfaces.h"
#include "nph_korvex/results/seq_iterate_results.h"

namespace korvex {

// Packs and unpacks the parts of a match the result lists do not own.
class MatchPartTransfer {
 public:
  static constexpr int kTagMatchBytes = 604;
  virtual ~MatchPartTransfer() = default;
  // The bytes of part packed with text width width; the same for every
  // record of a search.
  virtual std::int64_t moddedSize(const ModdedPeptidePart& part, int width) const = 0;
  virtual std::uint8_t* packModded(const ModdedPeptidePart& part, std::uint8_t* out,
                                   int width) const = 0;
  // Reads exactly moddedSize(part, width) bytes.
  virtual const std::uint8_t* unpackModded(ModdedPeptidePart& part, const std::uint8_t* in,
                                           int width) const = 0;
  // kTagMatchBytes bytes each way.
  virtual void packTagMatch(const TagMatchRecord& record, std::uint8_t* out) const = 0;
  virtual void unpackTagMatch(TagMatchRecord& record, const std::uint8_t* in) const = 0;
};

// The tag-match record's side of MatchPartTransfer.
class TagMatchTransfer {
 public:
  virtual ~TagMatchTransfer() = default;
  virtual void pack(const TagMatchRecord& record, std::uint8_t* out) const = 0;
  virtual void unpack(TagMatchRecord& record, const std::uint8_t* in) const = 0;
};

// The engine's MatchPartTransfer: the modified-peptide records of the
// modification module (CModdedPeptide's transfer form), and the tag-match
// records through tags.
class ModdedPeptideTransfer : public MatchPartTransfer {
 public:
  explicit ModdedPeptideTransfer(const TagMatchTransfer& tags) : m_tags(tags) {}
  std::int64_t moddedSize(const ModdedPeptidePart& part, int width) const override;
  std::uint8_t* packModded(const ModdedPeptidePart& part, std::uint8_t* out,
                           int width) const override;
  const std::uint8_t* unpackModded(ModdedPeptidePart& part, const std::uint8_t* in,
                                   int width) const override;
  void packTagMatch(const TagMatchRecord& record, std::uint8_t* out) const override {
    m_tags.pack(record, out);
  }
  void unpackTagMatch(TagMatchRecord& record, const std::uint8_t* in) const override {
    m_tags.unpack(record, in);
  }

 private:
  const TagMatchTransfer& m_tags;
};

// Writes fixed-width text fields at a cursor it shares with its packer.
class CFixedWidthWriter {
 public:
  CFixedWidthWriter(std::uint8_t*& cursor, std::int32_t width) : m_cursor(cursor), m_width(width) {}
  // Copies n bytes of source, padded with zero bytes or cut to the width;
  // nothing (and no move) for a null source or n below 1.
  CFixedWidthWriter& write(const void* source, std::int32_t n);

 private:
  std::uint8_t*& m_cursor;
  std::int32_t m_width;
};

inline constexpr int kMaxTransferWidth = 255;
inline constexpr int kOccurrenceFixedBytes = 54;

// W of a list: 1 + the longest peptide of a rank in use with an occurrence
// and of a matched query of a kept protein record (each counted up to 254).
int sizeForTransfer(const CSeqIterateResults& list);

// Block sizes.
std::int64_t peptideRanksSize(const CSeqIterateResults& list, int width,
                              const MatchPartTransfer& parts);
std::int64_t occurrencesSize(std::int64_t occurrenceTotal, int accessionWidth);
std::int64_t proteinRecordSize(const CProteinWorkRecord& record, int width,
                               const MatchPartTransfer& parts);

// The peptide-ranks block; adds the occurrences of the ranks in use to
// occurrenceTotal.
std::vector<std::uint8_t> packForTransfer(CSeqIterateResults& list, int width,
                                          std::int64_t& occurrenceTotal,
                                          const MatchPartTransfer& parts);
// The occurrence block of the same list.
std::vector<std::uint8_t> packOccurrences(const CSeqIterateResults& list, int accessionWidth);
void packProteinRecord(const CProteinWorkRecord& record, int width, const MatchPartTransfer& parts,
                       std::vector<std::uint8_t>& out);

// Reads a block into the master list; the occurrence count of every rank in
// use is kept in occurrenceCounts (in order) for unpackOccurrences. A block
// that is refused leaves the list with no rank in use.
bool unpackFromTransfer(CSeqIterateResults& list, std::span<const std::uint8_t> block, int width,
                        std::int64_t& occurrenceTotal, std::vector<std::int32_t>& occurrenceCounts,
                        const MatchPartTransfer& parts);
bool unpackOccurrences(CSeqIterateResults& list, std::span<const std::uint8_t> block,
                       int accessionWidth, std::span<const std::int32_t> occurrenceCounts);
// Reads one record from the front of block and moves block past it.
bool unpackProteinRecord(CProteinWorkRecord& record, std::span<const std::uint8_t>& block,
                         int width, const MatchPartTransfer& parts);

}  // namespace korvex
