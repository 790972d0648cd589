// CPeptideMatch: one ranked peptide match of one query. It holds the
// modified peptide with its scores and ion statistics, and every protein
// position where that same peptide was found (its occurrences).
//
// The result lists own ten matches per query and recycle them between
// entries and chunks; compareCandidate decides, for a newly scored
// candidate, whether it is the same match (a further occurrence), ranks
// above or below, replaces the stored match or is dropped.
//
// Occurrences live in a pool that grows in groups of 20: each group comes
// with one text block holding 20 accession slices of the pool's width at the
// time. A slice belongs to exactly one occurrence record for the record's
// whole life, even when records are reordered, so an accession written into
// one record can never show up in another.
//
// Not thread-safe: a match belongs to the search thread of its list. Once
// the pool, the peptide buffer and the annotation list are warm, refilling a
// match does not allocate.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nph_korvex/results/match_interfaces.h"

namespace korvex {

// One protein position of a match.
struct Occurrence {
  std::int32_t start = 0;  // first residue in the entry, 0-based
  std::int32_t end = 0;    // last residue + 1
  std::uint8_t atNTerminus = 0;
  std::uint8_t atCTerminus = 0;
  std::int32_t occurrenceTag = -1;  // -1: added by the search
  const char* accession = nullptr;  // the slice, or ownedAccession
  char residueBefore = '-';
  char residueAfter = '-';
  std::unique_ptr<char[]> ownedAccession;
  std::int32_t database = 0;
  std::int32_t entry = 0;
  std::int32_t frame = 0;
  std::int32_t geneticCode = 0;
  std::int32_t extraValue = 0;
  // Filled once the entry's search is over: how many candidates of the
  // entry fell in the query's window (-1: not yet), and the protein's mass
  // (Da).
  std::int32_t candidateCount = -1;
  double proteinMass = 0.0;
  // This record's own slice of the pool and its width (NUL included).
  char* slice = nullptr;
  std::int32_t sliceWidth = 0;

  void setOwnedAccession(std::string_view text);
  void useSlice();  // back to the record's own, empty slice
};

// The partner of a crosslinked match: the candidate's two occurrence lists
// (owned by the iterator array) and a copy of the site list.
struct CrosslinkDescription {
  const CrosslinkOccurrenceList* lists[2] = {nullptr, nullptr};
  std::string_view partnerPeptide;
  std::vector<std::int32_t> sites;
};

// A candidate as compareCandidate sees it.
struct MatchCandidate {
  std::string_view peptide;
  const Substitutions* substitutions = nullptr;  // null: none
  const ModdedPeptidePart* modded = nullptr;
  std::int32_t modGroup = 0;
  double score = 0.0;
  std::uint32_t tieValue = 0;
  const std::string_view* partnerPeptide = nullptr;  // null: not crosslinked
};

// Search-wide switches of the comparison.
struct CompareFlags {
  bool errorTolerantTag = false;
  bool fullModifications = false;
  bool errorTolerantPass = false;
  bool groupIsIdentity = false;
};

// Results of compareCandidate.
enum CandidateOrder : int {
  kDropCandidate = -2,  // the stored match wins outright
  kRanksBelow = -1,
  kSameMatch = 0,
  kRanksAbove = 1,
  kReplaceStored = 2,  // the candidate replaces the stored match
};

class CPeptideMatch {
 public:
  static constexpr int kOccurrenceGroup = 20;
  // Records made room for when a match takes its first occurrence.
  static constexpr int kOccurrencesFirstMade = 4;
  static constexpr int kContainmentBuffer = 254;

  // A match for peptides of at most maxLength residues.
  CPeptideMatch(const MatchPartFactory& factory, int maxLength, const ModStringOptions& options,
                bool scoreOnly);
  CPeptideMatch(const CPeptideMatch&) = delete;
  CPeptideMatch& operator=(const CPeptideMatch&) = delete;
  ~CPeptideMatch();

  int compareCandidate(const MatchCandidate& candidate, const CompareFlags& flags) const;
  // Another stored match taken as the candidate; a null other gives -2.
  int compareToMatch(const CPeptideMatch* other, const CompareFlags& flags) const;
  // Orders two modification states; C greater gives -1.
  static int compareModifications(const ModificationStrings& candidate,
                                  const ModificationStrings& stored, int length, bool full);

  // Adds the position as one occurrence, or with crosslink lists one
  // occurrence per item of both lists. At most width - 1 characters of the
  // accession are kept.
  void addOccurrence(int database, int entry, int frame, int geneticCode,
                     const MatchPosition& position, int occurrenceTag, const char* accession,
                     int width, char residueBefore, char residueAfter,
                     const CrosslinkDescription* crosslinkLists);
  // Room for record `count` (0-based) with accession slices at least `width`
  // wide in new blocks.
  void reserveOccurrences(int count, int width);
  // By database, entry and start; later duplicates are removed.
  void sortOccurrences();
  void filterMatchedIons(std::span<const IonAnnotation> annotations,
                         const InstrumentSeries& instrument);

  // Score 0, no occurrences, no annotations: ready to be filled again.
  void empty();
  // As empty(), and every occurrence record back on its own empty slice.
  void resetForReuse();

  // Fields filled by the result lists and read by the writer.
  ModdedPeptidePart& modded() { return *m_modded; }
  const ModdedPeptidePart& modded() const { return *m_modded; }
  std::string_view peptide() const { return m_peptide; }
  void setPeptide(std::string_view residues);
  int peptideCapacity() const { return m_peptideCapacity; }
  bool scoreOnly() const { return m_scoreOnly; }
  // The codon flag the record was built with.
  bool codonMode() const { return m_codonMode; }

  std::int32_t missedCleavages = 0;
  std::int32_t peptideMass = 0;  // 1/65536 Da
  std::uint32_t tieValue = 0;    // lower ranks higher
  std::int32_t ionsMatched = 0;
  std::int16_t peaksUsed[4] = {};
  Substitutions substitutions;
  double score = 0.0;
  std::uint64_t seriesA = 0;
  std::uint64_t seriesB = 0;
  std::int32_t modGroup = 0;
  std::int32_t permutationCycle = 0;
  std::uint8_t mark = 0;

  std::unique_ptr<TagMatchRecord>& tagMatch() { return m_tagMatch; }
  const TagMatchRecord* tagMatch() const { return m_tagMatch.get(); }
  std::unique_ptr<CrosslinkDescription>& crosslink() { return m_crosslink; }
  const CrosslinkDescription* crosslink() const { return m_crosslink.get(); }

  int occurrenceCount() const { return m_occurrenceCount; }
  int occurrenceCapacity() const { return m_occurrenceCapacity; }
  std::span<const Occurrence> occurrences() const {
    return {m_occurrences.data(), static_cast<std::size_t>(m_occurrenceCount)};
  }
  std::span<Occurrence> occurrences() {
    return {m_occurrences.data(), static_cast<std::size_t>(m_occurrenceCount)};
  }
  int textWidth() const { return m_textWidth; }
  std::span<const std::int32_t> blockSizes() const { return m_blockSizes; }
  std::span<const IonAnnotation> matchedIons() const { return m_matchedIons; }
  // The annotations as they are, for a match unpacked from a node.
  void setMatchedIons(std::span<const IonAnnotation> annotations) {
    m_matchedIons.assign(annotations.begin(), annotations.end());
  }

 private:
  Occurrence& nextOccurrence(int width);

  std::unique_ptr<ModdedPeptidePart> m_modded;
  std::unique_ptr<TagMatchRecord> m_tagMatch;
  std::unique_ptr<CrosslinkDescription> m_crosslink;
  // Made on first use: count <= size <= m_occurrenceCapacity.
  std::vector<Occurrence> m_occurrences;
  std::int32_t m_occurrenceCount = 0;
  std::int32_t m_occurrenceCapacity = 0;
  std::vector<IonAnnotation> m_matchedIons;
  std::int32_t m_peptideCapacity = 0;
  std::int32_t m_textWidth = 1;
  std::vector<std::unique_ptr<char[]>> m_blocks;
  std::vector<std::int32_t> m_blockSizes;
  std::string m_peptide;
  bool m_scoreOnly = false;
  bool m_codonMode = false;
};

}  // namespace korvex
