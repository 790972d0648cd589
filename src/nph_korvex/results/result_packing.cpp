/*
 * Turns the result lists of a search into flat byte blocks and rebuilds lists from them. The text
 * width comes first, from sizeForTransfer; the size functions then fix each block's length, the
 * packers write through an unchecked cursor and the unpackers read through a checked one. Sizes,
 * writers and readers repeat the same field order by hand, so a new field must go into all three.
 * unpackOccurrences needs the ranks and counts that unpackFromTransfer left, so it runs second. No
 * flag in a block tells whether modified-peptide or tag parts are present: both sides must hold
 * records of the same shape.
 */
#include "nph_korvex/results/result_packing.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "nph_korvex/results/modded_peptide_part.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {
namespace {

constexpr int kExcessivePeptideLength = 38;
// Rank count (4), candidate count (8) and the best scores as doubles; with 50 scores that is 4 + 8
// + 400 = 412 bytes per query.
constexpr std::int64_t kRankHeaderBytes = 4 + 8 + 8 * CSeqIterateResults::kBestScores;
// Rank record fields around the variable parts: 16 before the peptide, 8
// peak counts after it; 18 substitution bytes, score, counts, mark, masks
// and group after the modified peptide.
constexpr std::int64_t kRankFixedBytes = 16 + 8 + 18 + 8 + 4 + 4 + 1 + 8 + 8 + 4;
// A 2-byte count, four 2-byte positions and two runs of four residue bytes: 2 + 8 + 4 + 4. Both
// substitution layouts below come to this size.
constexpr std::int64_t kSubstitutionBytes = 18;
// Includes 4 padding bytes and an 8-byte intensity that is written as zero; see putIonSummary.
constexpr std::int64_t kIonSummaryBytes = 40;
// In packing order: five 32-bit fields, two doubles, the rank and the score of each iteration,
// best rank and top count, and at the end iterationRefined, which packProteinRecord writes only
// after most of the per-query fields.
constexpr std::int64_t kProteinFixedBytes = 5 * 4 + 2 * 8 + 4 * kMaxIntensityIterations +
                                            8 * kMaxIntensityIterations + 2 * 4 +
                                            4 * kMaxIntensityIterations;
// Per query of a protein record, besides the modified peptide, the text and
// the tag-match record.
constexpr std::int64_t kProteinPerQueryBytes =
    5 * 4 + kIonSummaryBytes + 4 + 2 * 8 + 4 + 2 * 4 + kSubstitutionBytes + 2 * 8 + 2;

// A cursor over a block being written; its size was computed beforehand.
class BlockWriter {
 public:
  // No end is kept, so the block must already have the exact length given by the matching size
  // function; a field missing from that sum would make the writes run past the buffer.
  explicit BlockWriter(std::uint8_t* start) : cursor(start) {}
  template <typename T>
  void put(T value) {
    // The fields follow each other without alignment (a rank record has a 1-byte mark in the
    // middle), so values are copied bytewise instead of being stored through a typed pointer. The
    // number of bytes follows the type of the argument, so changing a field's type changes the
    // layout.
    std::memcpy(cursor, &value, sizeof value);
    cursor += sizeof value;
  }
  void putBytes(const void* data, std::size_t n) {
    std::memcpy(cursor, data, n);
    cursor += n;
  }
  void putText(std::string_view text, std::int32_t width) {
    std::uint8_t* start = cursor;
    // The fixed-width writer holds a reference to this cursor and moves it itself, by the full
    // width.
    CFixedWidthWriter(cursor, width).write(text.data(), static_cast<std::int32_t>(text.size()));
    // An unmoved cursor is the sign that the writer refused the empty text. The field must still
    // take up its width, or everything after it would be read from the wrong place.
    if (cursor == start) {  // nothing written for an empty text
      std::memset(cursor, 0, static_cast<std::size_t>(width));
      cursor += width;
    }
  }
  // Public because the modified-peptide and tag-match packers write at it directly; packRank and
  // packProteinRecord then set it past what was written.
  std::uint8_t* cursor;
};

// A cursor over a block from a peer: nothing is read beyond its end.
class BlockReader {
 public:
  explicit BlockReader(std::span<const std::uint8_t> block)
      : m_at(block.data()), m_end(block.data() + block.size()) {}
  // Compares n with the bytes left instead of forming m_at + n, which could point beyond the block
  // for a large n. A negative n is refused too.
  bool has(std::int64_t n) const { return n >= 0 && n <= m_end - m_at; }
  template <typename T>
  bool get(T& value) {
    // On failure neither the value nor the cursor changes, so a smaller field could still be read
    // afterwards. Callers must therefore stop at the first failure, as the ok && chains do, or
    // check the whole length beforehand.
    if (!has(sizeof value)) return false;
    std::memcpy(&value, m_at, sizeof value);
    m_at += sizeof value;
    return true;
  }
  bool getBytes(void* out, std::size_t n) {
    if (!has(static_cast<std::int64_t>(n))) return false;
    std::memcpy(out, m_at, n);
    m_at += n;
    return true;
  }
  // A text field of width bytes: the string up to its terminator.
  bool getText(std::string& text, std::int32_t width) {
    if (!has(width)) return false;
    const auto* start = reinterpret_cast<const char*>(m_at);
    // The search for the terminator is limited to the field, so a text that fills all of it,
    // without a zero byte, is read whole.
    text.assign(start, ::strnlen(start, static_cast<std::size_t>(width)));
    m_at += width;
    return true;
  }
  const std::uint8_t* at() const { return m_at; }
  // Not checked: the caller first makes sure with has() that the part it skips lies inside the
  // block.
  void skipTo(const std::uint8_t* at) { m_at = at; }
  std::size_t remaining() const { return static_cast<std::size_t>(m_end - m_at); }

 private:
  const std::uint8_t* m_at;
  const std::uint8_t* m_end;
};

// Layout of a rank record: the count, all positions, then all replaced and all replacement
// residues. The protein records use putSubstitutionList, which interleaves the same 18 bytes; a
// mix-up of the two would pass the size checks and only garble the values.
void putSubstitutions(BlockWriter& out, const Substitutions& s) {
  out.put(s.count);
  for (int i = 0; i < Substitutions::kMax; ++i) out.put(s.positions[i]);
  out.putBytes(s.entryResidues, Substitutions::kMax);
  out.putBytes(s.replacementResidues, Substitutions::kMax);
}

bool getSubstitutions(BlockReader& in, Substitutions& s) {
  bool ok = in.get(s.count);
  for (int i = 0; i < Substitutions::kMax; ++i) ok = ok && in.get(s.positions[i]);
  ok = ok && in.getBytes(s.entryResidues, Substitutions::kMax) &&
       in.getBytes(s.replacementResidues, Substitutions::kMax);
  // The arrays hold kMax entries, so a count outside 0 to kMax makes the whole record invalid.
  return ok && s.count >= 0 && s.count <= Substitutions::kMax;
}

// The per-query substitution list of a protein record: count, then four
// entries of position, replaced and replacement residue.
void putSubstitutionList(BlockWriter& out, const Substitutions& s) {
  // All kMax entries are written whatever the count, which keeps the field at a fixed size.
  out.put(s.count);
  for (int i = 0; i < Substitutions::kMax; ++i) {
    out.put(s.positions[i]);
    out.put(s.entryResidues[i]);
    out.put(s.replacementResidues[i]);
  }
}

bool getSubstitutionList(BlockReader& in, Substitutions& s) {
  bool ok = in.get(s.count);
  for (int i = 0; i < Substitutions::kMax; ++i) {
    ok = ok && in.get(s.positions[i]) && in.get(s.entryResidues[i]) &&
         in.get(s.replacementResidues[i]);
  }
  // The count is judged only after every entry has been read, so with enough bytes left the cursor
  // is past the list even when the result is false. unpackProteinRecord depends on that.
  return ok && s.count >= 0 && s.count <= Substitutions::kMax;
}

void putIonSummary(BlockWriter& out, const IonSummaryValues& v) {
  out.put(v.ionsMatched);
  for (std::int16_t peaks : v.peaksUsed) out.put(peaks);
  out.put(std::int32_t{0});  // padding
  out.put(v.seriesA);
  out.put(v.seriesB);
  out.put(0.0);  // matched intensity: not kept by this record
}

bool getIonSummary(BlockReader& in, IonSummaryValues& v) {
  std::int32_t padding = 0;
  double intensity = 0.0;
  bool ok = in.get(v.ionsMatched);
  for (std::int16_t& peaks : v.peaksUsed) ok = ok && in.get(peaks);
  // Padding and intensity are read only to move past them; the summary has no place for either.
  return ok && in.get(padding) && in.get(v.seriesA) && in.get(v.seriesB) && in.get(intensity);
}

// Gives the record to pack at a rank: the ranked match if the rank is in use, otherwise the
// scratch match, so that every query has the same number of rank records. With rankCount 3, ranks
// 0 to 2 come from the list and the rest from the scratch match. A missing record throws, since
// leaving it out would shift all that follows.
const CPeptideMatch& rankOrScratch(CSeqIterateResults& list, int q, int rank) {
  const CPeptideMatch* match = rank < list.rankCount(q)
                                   ? list.ranks(q)[static_cast<std::size_t>(rank)]
                                   : list.scratchMatch();
  if (match == nullptr) throw std::logic_error("a rank to pack has no record");
  return *match;
}

// The peptide field is width + 1 bytes, although width already counts one more than the longest
// peptide; packRank and unpackRank use the same width + 1. With width 13, no annotations and no
// tags, a record takes 79 + 14 = 93 bytes plus the modified-peptide part.
std::int64_t rankRecordSize(const CPeptideMatch& match, int width, bool tags,
                            const MatchPartTransfer& parts) {
  return kRankFixedBytes + width + 1 + parts.moddedSize(match.modded(), width) +
         16 * static_cast<std::int64_t>(match.matchedIons().size()) +
         (tags ? MatchPartTransfer::kTagMatchBytes : 0);
}

// Writes exactly rankRecordSize bytes. The annotation count goes out before the annotations, so
// that the reader can check their total length before it makes room for them.
void packRank(BlockWriter& out, const CPeptideMatch& match, int width, bool tags,
              const MatchPartTransfer& parts) {
  out.put(match.missedCleavages);
  out.put(match.peptideMass);
  out.put(match.tieValue);
  out.put(match.ionsMatched);
  out.putText(match.peptide(), width + 1);
  for (std::int16_t peaks : match.peaksUsed) out.put(peaks);
  // packModded returns the position after its part, while packTagMatch below returns nothing and
  // the cursor is moved by hand.
  out.cursor = parts.packModded(match.modded(), out.cursor, width);
  putSubstitutions(out, match.substitutions);
  out.put(match.score);
  out.put(static_cast<std::int32_t>(match.occurrenceCount()));
  out.put(static_cast<std::int32_t>(match.matchedIons().size()));
  out.put(match.mark);
  out.put(match.seriesA);
  out.put(match.seriesB);
  out.put(match.modGroup);
  for (const IonAnnotation& a : match.matchedIons()) {
    out.put(a.kind);
    for (std::int32_t v : a.values) out.put(v);
  }
  if (tags) {
    if (match.tagMatch() == nullptr) throw std::logic_error("a tag-query match has no tag record");
    parts.packTagMatch(*match.tagMatch(), out.cursor);
    out.cursor += MatchPartTransfer::kTagMatchBytes;
  }
}

// Reads one rank record into match, in the order of packRank. The occurrence count is only handed
// back, because the occurrences themselves travel in their own block. On false the match may be
// partly filled.
bool unpackRank(BlockReader& in, CPeptideMatch& match, int width, bool tags,
                std::int32_t& occurrences, const MatchPartTransfer& parts) {
  // Clears what an earlier use left. This matters for the scratch match, which takes the absent
  // ranks one after another.
  match.empty();
  std::string peptide;
  bool ok = in.get(match.missedCleavages) && in.get(match.peptideMass) &&
            in.get(match.tieValue) && in.get(match.ionsMatched) && in.getText(peptide, width + 1);
  for (std::int16_t& peaks : match.peaksUsed) ok = ok && in.get(peaks);
  // unpackModded gets a bare pointer and no end, so its length is checked here. The length is that
  // of the receiving match's own part, which must therefore have the same shape as the sender's.
  if (!ok || !in.has(parts.moddedSize(match.modded(), width))) return false;
  in.skipTo(parts.unpackModded(match.modded(), in.at(), width));
  std::int32_t annotations = 0;
  ok = getSubstitutions(in, match.substitutions) && in.get(match.score) && in.get(occurrences) &&
       in.get(annotations) && in.get(match.mark) && in.get(match.seriesA) &&
       in.get(match.seriesB) && in.get(match.modGroup);
  // Checked before the vector below is sized, so a huge count in a short block fails here and not
  // in a large allocation. The product is formed in 64 bits, where a 32-bit count times 16 cannot
  // overflow.
  if (!ok || occurrences < 0 || annotations < 0 || !in.has(16 * std::int64_t{annotations})) {
    return false;
  }
  match.setPeptide(peptide);
  std::vector<IonAnnotation> ions(static_cast<std::size_t>(annotations));
  for (IonAnnotation& a : ions) {
    // The results of these reads can be ignored, since the check above covers all 16 bytes of each
    // annotation.
    in.get(a.kind);
    for (std::int32_t& v : a.values) in.get(v);
  }
  match.setMatchedIons(ions);
  if (!tags) return true;
  if (!in.has(MatchPartTransfer::kTagMatchBytes) || !match.tagMatch()) return false;
  parts.unpackTagMatch(*match.tagMatch(), in.at());
  in.skipTo(in.at() + MatchPartTransfer::kTagMatchBytes);
  return true;
}

}  // namespace

CFixedWidthWriter& CFixedWidthWriter::write(const void* source, std::int32_t n) {
  if (source == nullptr || n <= 0) return *this;
  // A source of n bytes or more than the width is cut and then has no terminator; readers must
  // stop at the width. With width 8 and n 3, three bytes are copied, five zeros follow and the
  // cursor moves by 8.
  const std::int32_t copied = std::min(n, m_width);
  std::memcpy(m_cursor, source, static_cast<std::size_t>(copied));
  if (copied < m_width) std::memset(m_cursor + copied, 0, static_cast<std::size_t>(m_width - copied));
  m_cursor += m_width;
  return *this;
}

std::int64_t ModdedPeptideTransfer::moddedSize(const ModdedPeptidePart& part, int width) const {
  // The cast to a reference throws std::bad_cast if the part is of another kind. Measuring and
  // packing need only a ModdedPeptideSource; unpacking needs a StoredModdedPeptide, whose record
  // can be written.
  return dynamic_cast<const ModdedPeptideSource&>(part).record().transferSize(width);
}

std::uint8_t* ModdedPeptideTransfer::packModded(const ModdedPeptidePart& part, std::uint8_t* out,
                                                int width) const {
  return dynamic_cast<const ModdedPeptideSource&>(part).record().pack(out, width);
}

const std::uint8_t* ModdedPeptideTransfer::unpackModded(ModdedPeptidePart& part,
                                                        const std::uint8_t* in,
                                                        int width) const {
  return dynamic_cast<StoredModdedPeptide&>(part).record().unpack(in, width);
}

// Takes the longest text over two sources, the ranked matches and the kept protein records. An
// empty list gives 1, the smallest width the unpackers accept.
int sizeForTransfer(const CSeqIterateResults& list) {
  int longest = 0;
  // The cast is there only to call ranks(); nothing in the list is changed here.
  auto& ranked = const_cast<CSeqIterateResults&>(list);
  for (int q = 0; q < list.queryCount(); ++q) {
    for (int r = 0; r < list.rankCount(q); ++r) {
      const CPeptideMatch* match = ranked.ranks(q)[static_cast<std::size_t>(r)];
      if (match == nullptr || match->occurrenceCount() == 0) continue;
      longest = std::max(longest, std::min(static_cast<int>(match->peptide().size()),
                                           kMaxPeptideText));
    }
  }
  if (const CQueryHitList* hits = list.hitList()) {
    for (std::size_t hit = 0; hit < hits->kept().size(); ++hit) {
      const CProteinWorkRecord& record = *hits->kept()[hit];
      for (std::size_t q = 0; q < record.queries.size(); ++q) {
        const QueryMatch& match = record.queries[q];
        if (match.matched == 0) continue;
        // Both ends are inclusive: start 5 and end 16 give 12 residues, hence a width of 13 if
        // nothing is longer.
        int length = match.end - match.start + 1;
        if (length > kMaxPeptideText) {
          tessolin::errorReporter().report(
              kExcessivePeptideLength, -1, __LINE__, __FILE__,
              "Excessive pep len. Hit=" + std::to_string(hit) + ", q=" + std::to_string(q) +
                  ", start=" + std::to_string(match.start) + ", end=" + std::to_string(match.end) +
                  ", len=" + std::to_string(length));
          // The length is capped after the report, so the width stays within kMaxTransferWidth: a
          // length of 300 counts as 254 and gives 255. putText then cuts a text that does not fit.
          length = kMaxPeptideText;
        }
        longest = std::max(longest, length);
      }
    }
  }
  return longest + 1;
}

std::int64_t peptideRanksSize(const CSeqIterateResults& list, int width,
                              const MatchPartTransfer& parts) {
  auto& ranked = const_cast<CSeqIterateResults&>(list);
  // The scratch match decides for the whole list whether tag records are packed. packForTransfer
  // and unpackFromTransfer ask the same question of their own list, so sender and receiver must
  // agree on it.
  const bool tags = ranked.scratchMatch() != nullptr && ranked.scratchMatch()->tagMatch();
  std::int64_t size = 0;
  for (int q = 0; q < list.queryCount(); ++q) {
    size += kRankHeaderBytes;
    // Counts all kRanks records, used or not, just as packForTransfer writes them.
    for (int r = 0; r < CSeqIterateResults::kRanks; ++r) {
      size += rankRecordSize(rankOrScratch(ranked, q, r), width, tags, parts);
    }
  }
  return size;
}

std::int64_t occurrencesSize(std::int64_t occurrenceTotal, int accessionWidth) {
  // The fixed 54 bytes are ten 32-bit values, two residue characters, the candidate count and the
  // protein mass: 40 + 2 + 4 + 8. Three occurrences with an accession width of 20 take 3 * 74 =
  // 222 bytes.
  return occurrenceTotal * (kOccurrenceFixedBytes + accessionWidth);
}

// The size depends on which queries of this very record have a modified-peptide or tag part.
// unpackProteinRecord calls it with the receiving record, which must have the same queries and the
// same parts as the packed one.
std::int64_t proteinRecordSize(const CProteinWorkRecord& record, int width,
                               const MatchPartTransfer& parts) {
  std::int64_t size = kProteinFixedBytes;
  for (const QueryMatch& match : record.queries) {
    size += kProteinPerQueryBytes + width + 1;
    if (match.modded) size += parts.moddedSize(*match.modded, width);
    if (match.tagMatch) size += MatchPartTransfer::kTagMatchBytes;
  }
  return size;
}

std::vector<std::uint8_t> packForTransfer(CSeqIterateResults& list, int width,
                                          std::int64_t& occurrenceTotal,
                                          const MatchPartTransfer& parts) {
  const bool tags = list.scratchMatch() != nullptr && list.scratchMatch()->tagMatch();
  std::vector<std::uint8_t> block(static_cast<std::size_t>(peptideRanksSize(list, width, parts)));
  BlockWriter out(block.data());
  for (int q = 0; q < list.queryCount(); ++q) {
    out.put(static_cast<std::int32_t>(list.rankCount(q)));
    out.put(list.getCount(q));
    for (double score : list.bestScores(q)) out.put(score);
    for (int r = 0; r < CSeqIterateResults::kRanks; ++r) {
      const CPeptideMatch& match = rankOrScratch(list, q, r);
      packRank(out, match, width, tags, parts);
      // Added to the caller's running total, which is not reset here. Absent ranks are left out
      // because packOccurrences writes nothing for them.
      if (r < list.rankCount(q)) occurrenceTotal += match.occurrenceCount();
    }
  }
  return block;
}

// Walks the ranks twice, first to size the block and then to fill it, so occurrenceCount() must
// agree with the length of occurrences(). Each rank in use must have its record.
std::vector<std::uint8_t> packOccurrences(const CSeqIterateResults& list, int accessionWidth) {
  auto& ranked = const_cast<CSeqIterateResults&>(list);
  std::int64_t total = 0;
  for (int q = 0; q < list.queryCount(); ++q) {
    for (int r = 0; r < list.rankCount(q); ++r) {
      total += ranked.ranks(q)[static_cast<std::size_t>(r)]->occurrenceCount();
    }
  }
  std::vector<std::uint8_t> block(static_cast<std::size_t>(occurrencesSize(total, accessionWidth)));
  BlockWriter out(block.data());
  for (int q = 0; q < list.queryCount(); ++q) {
    for (int r = 0; r < list.rankCount(q); ++r) {
      for (const Occurrence& o : ranked.ranks(q)[static_cast<std::size_t>(r)]->occurrences()) {
        // unpackOccurrences picks these ten values by index (v[0] is the database, v[9] the tag),
        // so their order is part of the format. The terminus marks are reduced to 1 or 0.
        for (std::int32_t v : {o.database, o.entry, o.frame, o.geneticCode, o.extraValue, o.start,
                               o.end, std::int32_t{o.atNTerminus == 1},
                               std::int32_t{o.atCTerminus == 1}, o.occurrenceTag}) {
          out.put(v);
        }
        // A null accession becomes an empty text, for which putText writes a field of zeros. One
        // that fills the width has no terminator.
        out.putText(o.accession != nullptr ? o.accession : "", accessionWidth);
        out.put(o.residueBefore);
        out.put(o.residueAfter);
        out.put(o.candidateCount);
        out.put(o.proteinMass);
      }
    }
  }
  return block;
}

// Appends one record to out, so records can be packed one after another into the same block.
void packProteinRecord(const CProteinWorkRecord& record, int width, const MatchPartTransfer& parts,
                       std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(proteinRecordSize(record, width, parts)));
  // The pointer is taken after the resize, which may move the buffer; out must not grow again
  // while w is in use.
  BlockWriter w(out.data() + start);
  for (std::int32_t v : {record.database, record.entry, std::int32_t{record.hasMatches},
                         record.frame, record.geneticCode}) {
    w.put(v);
  }
  w.put(record.proteinMass);
  w.put(record.histogramBase);
  for (std::int32_t v : record.iterationRank) w.put(v);
  for (double v : record.iterationScore) w.put(v);
  w.put(record.bestRank);
  w.put(record.topCount);
  const auto& qs = record.queries;
  // The query fields go out column by column: the mass errors of all queries, then all match
  // codes, and so on. With three queries, a column of 4-byte values takes 12 bytes before the next
  // one starts.
  for (const QueryMatch& m : qs) w.put(m.massError);
  for (const QueryMatch& m : qs) w.put(m.matchCode);
  for (const QueryMatch& m : qs) w.put(m.matched);
  for (const QueryMatch& m : qs) w.put(m.usable);
  for (const QueryMatch& m : qs) w.put(m.modificationCount);
  for (const QueryMatch& m : qs) putIonSummary(w, m.ionSummary);
  for (const QueryMatch& m : qs) w.put(m.matchFlags);
  for (const QueryMatch& m : qs) w.put(m.matchScore);
  for (const QueryMatch& m : qs) w.put(m.baseline);
  for (const QueryMatch& m : qs) w.put(m.countAsUnmatched);
  for (const QueryMatch& m : qs) {
    // Queries without the part write nothing and leave no mark of it, so the column can be shorter
    // than the number of queries.
    if (m.modded) w.cursor = parts.packModded(*m.modded, w.cursor, width);
  }
  for (const QueryMatch& m : qs) w.put(m.start);
  for (const QueryMatch& m : qs) w.put(m.end);
  for (const QueryMatch& m : qs) putSubstitutionList(w, m.substitutions);
  for (const QueryMatch& m : qs) w.put(m.perQueryExpectation);
  for (const QueryMatch& m : qs) w.put(m.refinedPerQueryExpectation);
  for (std::int32_t v : record.iterationRefined) w.put(v);
  for (const QueryMatch& m : qs) {
    // The length is found within the fixed array, so a peptide that fills it without a terminator
    // is not read beyond its end.
    w.putText(std::string_view(m.peptide.data(), ::strnlen(m.peptide.data(), m.peptide.size())),
              width + 1);
  }
  for (const QueryMatch& m : qs) w.put(m.bytes[0]);
  for (const QueryMatch& m : qs) w.put(m.bytes[1]);
  for (const QueryMatch& m : qs) {
    if (!m.tagMatch) continue;
    parts.packTagMatch(*m.tagMatch, w.cursor);
    w.cursor += MatchPartTransfer::kTagMatchBytes;
  }
}

namespace {

// Reads the whole block query by query and stops at the first field that fails, leaving the list
// partly filled; unpackFromTransfer then resets the rank counts.
bool unpackRanks(CSeqIterateResults& list, BlockReader& in, int width, bool tags,
                 std::int64_t& occurrenceTotal, std::vector<std::int32_t>& occurrenceCounts,
                 const MatchPartTransfer& parts) {
  for (int q = 0; q < list.queryCount(); ++q) {
    std::int32_t ranks = 0;
    std::int64_t candidates = 0;
    // The rank count is checked before it reaches the list, so it cannot exceed the kRanks records
    // that follow in the block.
    if (!in.get(ranks) || ranks < 0 || ranks > CSeqIterateResults::kRanks || !in.get(candidates)) {
      return false;
    }
    for (double& score : list.bestScoresForWriting(q)) {
      if (!in.get(score)) return false;
    }
    list.setRankCount(q, ranks);
    list.setCount(q, candidates);
    for (int r = 0; r < CSeqIterateResults::kRanks; ++r) {
      // Records of absent ranks still have to be read to reach the next query; they go into the
      // scratch match, each overwriting the one before.
      CPeptideMatch* match = r < ranks ? list.rankRecord(q, r) : list.scratchMatch();
      std::int32_t occurrences = 0;
      if (match == nullptr || !unpackRank(in, *match, width, tags, occurrences, parts)) {
        return false;
      }
      if (r < ranks) {
        // One entry per rank in use, zeros included, so that unpackOccurrences can match counts to
        // ranks by position alone.
        occurrenceCounts.push_back(occurrences);
        occurrenceTotal += occurrences;
      }
    }
  }
  // Bytes left over mean that the two sides disagree about the layout, so a block that is too long
  // is refused as well.
  return in.remaining() == 0;
}

}  // namespace

bool unpackFromTransfer(CSeqIterateResults& list, std::span<const std::uint8_t> block, int width,
                        std::int64_t& occurrenceTotal, std::vector<std::int32_t>& occurrenceCounts,
                        const MatchPartTransfer& parts) {
  // Refused before any size is computed from the width, as a zero or negative width would give
  // wrong field lengths.
  if (width < 1 || width > kMaxTransferWidth) return false;
  const bool tags = list.scratchMatch() != nullptr && list.scratchMatch()->tagMatch();
  BlockReader in(block);
  occurrenceCounts.clear();
  if (unpackRanks(list, in, width, tags, occurrenceTotal, occurrenceCounts, parts)) return true;
  // A block that breaks off leaves no rank in use without its record: the
  // list stays one that can be measured, cleared and reused.
  for (int q = 0; q < list.queryCount(); ++q) list.setRankCount(q, 0);
  occurrenceCounts.clear();
  return false;
}

bool unpackOccurrences(CSeqIterateResults& list, std::span<const std::uint8_t> block,
                       int accessionWidth, std::span<const std::int32_t> occurrenceCounts) {
  if (accessionWidth < 1) return false;
  // Summed in 64 bits, since several 32-bit counts together may exceed the 32-bit range.
  std::int64_t total = 0;
  for (std::int32_t count : occurrenceCounts) total += count;
  // The length must match exactly, not just suffice. With that settled, the reads in the loop stay
  // inside the block and their results are not checked.
  if (static_cast<std::int64_t>(block.size()) != occurrencesSize(total, accessionWidth)) {
    return false;
  }
  BlockReader in(block);
  std::size_t next = 0;
  for (int q = 0; q < list.queryCount(); ++q) {
    for (int r = 0; r < list.rankCount(q); ++r) {
      // Fails if the list has more ranks in use than there are counts; the comparison after the
      // loops catches the opposite case.
      if (next >= occurrenceCounts.size()) return false;
      CPeptideMatch& match = *list.ranks(q)[static_cast<std::size_t>(r)];
      const std::int32_t count = occurrenceCounts[next++];
      if (count > 0) match.reserveOccurrences(count - 1, accessionWidth + 1);
      for (std::int32_t i = 0; i < count; ++i) {
        // Zeroed: a short record leaves the rest 0, and g++ 12 at -O3 sees
        // no read of the loop below.
        std::int32_t v[10] = {};
        std::string accession;
        char before = 0;
        char after = 0;
        std::int32_t candidates = -1;
        double proteinMass = 0.0;
        for (std::int32_t& value : v) in.get(value);
        in.getText(accession, accessionWidth);
        in.get(before);
        in.get(after);
        in.get(candidates);
        in.get(proteinMass);
        MatchPosition position;
        position.start = v[5];
        // addOccurrence is given the packed end less one: a packed 17 goes in as 16.
        position.end = v[6] - 1;
        position.atNTerminus = v[7] == 1 ? 1 : 0;
        position.atCTerminus = v[8] == 1 ? 1 : 0;
        // The text size has one byte more than the packed field, because an accession that fills
        // the field arrives without its terminator.
        match.addOccurrence(v[0], v[1], v[2], v[3], position, v[9], accession.c_str(),
                            accessionWidth + 1, before, after, nullptr);
        // These three values are not arguments of addOccurrence, so they are set on the entry it
        // has just put at the back.
        Occurrence& added = match.occurrences().back();
        added.extraValue = v[4];
        added.candidateCount = candidates;
        added.proteinMass = proteinMass;
      }
    }
  }
  return next == occurrenceCounts.size();
}

bool unpackProteinRecord(CProteinWorkRecord& record, std::span<const std::uint8_t>& block,
                         int width, const MatchPartTransfer& parts) {
  if (width < 1 || width > kMaxTransferWidth) return false;
  BlockReader in(block);
  // One check for the whole record, which is why the reads below ignore their results. If it
  // fails, neither the record nor block has changed.
  if (!in.has(proteinRecordSize(record, width, parts))) return false;
  // From here every field is known to be inside the block.
  std::int32_t hasMatches = 0;
  in.get(record.database);
  in.get(record.entry);
  in.get(hasMatches);
  record.hasMatches = hasMatches != 0;
  in.get(record.frame);
  in.get(record.geneticCode);
  in.get(record.proteinMass);
  in.get(record.histogramBase);
  for (std::int32_t& v : record.iterationRank) in.get(v);
  for (double& v : record.iterationScore) in.get(v);
  in.get(record.bestRank);
  in.get(record.topCount);
  record.touchAllQueries();
  auto& qs = record.queries;
  bool ok = true;
  for (QueryMatch& m : qs) in.get(m.massError);
  for (QueryMatch& m : qs) in.get(m.matchCode);
  for (QueryMatch& m : qs) in.get(m.matched);
  for (QueryMatch& m : qs) in.get(m.usable);
  for (QueryMatch& m : qs) in.get(m.modificationCount);
  for (QueryMatch& m : qs) getIonSummary(in, m.ionSummary);
  for (QueryMatch& m : qs) in.get(m.matchFlags);
  for (QueryMatch& m : qs) in.get(m.matchScore);
  for (QueryMatch& m : qs) in.get(m.baseline);
  for (QueryMatch& m : qs) in.get(m.countAsUnmatched);
  for (QueryMatch& m : qs) {
    // The cursor goes where unpackModded says it stopped; the length check above holds only if
    // that is exactly moddedSize bytes on.
    if (m.modded) in.skipTo(parts.unpackModded(*m.modded, in.at(), width));
  }
  for (QueryMatch& m : qs) in.get(m.start);
  for (QueryMatch& m : qs) in.get(m.end);
  // The list is read before ok is tested. With the operands swapped, one bad count would skip the
  // remaining lists and put every later field out of step.
  for (QueryMatch& m : qs) ok = getSubstitutionList(in, m.substitutions) && ok;
  for (QueryMatch& m : qs) in.get(m.perQueryExpectation);
  for (QueryMatch& m : qs) in.get(m.refinedPerQueryExpectation);
  for (std::int32_t& v : record.iterationRefined) in.get(v);
  for (QueryMatch& m : qs) {
    std::string text;
    in.getText(text, width + 1);
    // Cleared first so that nothing of a longer earlier peptide remains; the copy stops one short
    // of the array, which keeps a terminator at the end.
    m.peptide.fill('\0');
    std::memcpy(m.peptide.data(), text.data(), std::min(text.size(), m.peptide.size() - 1));
  }
  for (QueryMatch& m : qs) in.get(m.bytes[0]);
  for (QueryMatch& m : qs) in.get(m.bytes[1]);
  for (QueryMatch& m : qs) {
    if (!m.tagMatch) continue;
    parts.unpackTagMatch(*m.tagMatch, in.at());
    in.skipTo(in.at() + MatchPartTransfer::kTagMatchBytes);
  }
  // Drops what was read from the front: with 1000 bytes given and 300 left, block now starts at
  // byte 700. This happens even if a substitution count was bad and the result is false.
  block = block.subspan(block.size() - in.remaining());
  return ok;
}

}  // namespace korvex
