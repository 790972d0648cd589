// What the result lists need of their neighbours, and nothing more.
//
// The result lists sit under the scoring code and beside the modification,
// query and search-parameter code. They reach all of those through the small
// interfaces below, so that the lists can be built and tested on their own;
// each neighbour supplies an adapter over its real type. The value types here
// (substitutions, ion annotations, the peptide's position, the crosslink
// occurrence items) are the layouts the match records store.
//
// Thread-safety: every object handed to a result list is read by the one
// search thread that owns the list; the context is read-only while search
// threads run.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace korvex {

// Residues of an entry replaced for one candidate peptide. The stored
// peptide keeps the entry's residues; a reader applies the replacements.
struct Substitutions {
  static constexpr int kMax = 4;
  std::int16_t count = 0;
  std::int16_t positions[kMax] = {};  // positions in the peptide, 0-based
  char entryResidues[kMax] = {};
  char replacementResidues[kMax] = {};
};

// One matched-ion annotation of a match: 16 bytes.
struct IonAnnotation {
  std::uint32_t kind = 0;
  std::int32_t values[3] = {};
};
static_assert(sizeof(IonAnnotation) == 16);

// Where a candidate peptide sits in its entry: start and end are 0-based and
// inclusive.
struct MatchPosition {
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::uint8_t atNTerminus = 0;
  std::uint8_t atCTerminus = 0;
};

// The ion statistics a match keeps: ions matched, the peaks used from the
// query's first three ion lists plus a fourth count, and two ion-series
// masks.
struct IonSummaryValues {
  std::int32_t ionsMatched = 0;
  std::int16_t peaksUsed[4] = {};
  std::uint64_t seriesA = 0;
  std::uint64_t seriesB = 0;
};

// Which optional strings the modified-peptide records of a list keep.
struct ModStringOptions {
  bool withNucleotides = false;  // codon strings, with nucleicAcid
  bool nucleicAcid = false;      // the search has a nucleic-acid database
  bool neutralLossStrings = false;
  bool alternativeStrings = false;
  bool localStrings = false;
  bool terminalPairs = false;
};

// The modification strings that decide whether two matches of the same
// residues are the same match. Each string has length + 2 positions (both
// termini); a pair has two characters. A null pointer means the record does
// not keep that string or pair.
struct ModificationStrings {
  std::int32_t marker = -2;  // -2: a plain peptide
  const char* summed = nullptr;
  const char* alternative = nullptr;
  const char* local = nullptr;
  const char* summedPair = nullptr;
  const char* alternativePair = nullptr;
  const char* localPair = nullptr;
};

// The modified-peptide part of a match (the modification module's record).
class ModdedPeptidePart {
 public:
  virtual ~ModdedPeptidePart() = default;
  virtual ModificationStrings strings() const = 0;
  // Copies the source's state into this record. Must not allocate when this
  // record was made with the same length and options as the source.
  virtual void copyFrom(const ModdedPeptidePart& source) = 0;
};

// The sequence-tag match record of a match or of a query.
class TagMatchRecord {
 public:
  virtual ~TagMatchRecord() = default;
  virtual void copyFrom(const TagMatchRecord& source) = 0;
  // Back to "no tag position set".
  virtual void reset() = 0;
};

// Makes the records above; called when lists are built, never per candidate.
class MatchPartFactory {
 public:
  virtual ~MatchPartFactory() = default;
  virtual std::unique_ptr<ModdedPeptidePart> makeModdedPeptide(
      int maxLength, const ModStringOptions& options) const = 0;
  // A record with no tag position set.
  virtual std::unique_ptr<TagMatchRecord> makeTagMatch() const = 0;
};

// The ion-series table of one instrument, as far as annotations are
// filtered by it.
class InstrumentSeries {
 public:
  static constexpr int kTriggerPairs = 8;
  struct TriggerPair {
    std::uint64_t trigger = 0;
    std::uint64_t series = 0;
  };
  virtual ~InstrumentSeries() = default;
  virtual int seriesForKind(std::uint32_t annotationKind) const = 0;
  virtual std::uint64_t conditionalSeries() const = 0;
  virtual std::span<const TriggerPair, kTriggerPairs> triggerPairs() const = 0;
};

// The search-wide state the result lists read: the query array and query
// state, the search parameters, the engine options, the driver and the
// modification groups.
class ResultsContext : public MatchPartFactory {
 public:
  // Query array.
  virtual int queryCount() const = 0;
  virtual bool hasTagQueries() const = 0;  // tag() or etag() queries present
  virtual int queryLongestPeptide(int query) const = 0;
  // Query state.
  virtual int querySlotCount() const = 0;
  virtual int longestPeptide() const = 0;  // at most 254
  virtual bool queriesChanged() const = 0;
  virtual int intensityIterations() const = 0;  // 1..10
  // Search parameters.
  virtual int proteinHitsToReport() const = 0;
  virtual bool reportsProteinHits() const = 0;
  virtual bool keepsNeutralLossStrings() const = 0;
  virtual bool keepsAlternativeStrings() const = 0;
  virtual bool keepsLocalStrings() const = 0;
  virtual bool nucleicAcidSearch() const = 0;
  virtual int currentDatabase() const = 0;
  virtual const InstrumentSeries& instrument(int index) const = 0;
  virtual int passNumber() const = 0;  // 0 standard, 1 crosslink, 2 error tolerant
  // Engine options and driver.
  virtual bool fullModificationComparison() const = 0;
  virtual int clusterMode() const = 0;  // 1: split by sequence
  // Modification groups.
  virtual bool groupIsMatchIdentity() const = 0;
};

// The entry being searched.
class EntryDescription {
 public:
  virtual ~EntryDescription() = default;
  virtual std::string_view residues() const = 0;
  virtual const char* accession() const = 0;
  virtual int accessionWidth() const = 0;  // width of the accession buffer, NUL included
  virtual int entryNumber() const = 0;
  virtual int frame() const = 0;        // 0 for protein entries
  virtual int geneticCode() const = 0;  // 0 for protein entries
  virtual const Substitutions& substitutions() const = 0;
};

// The search thread's work area.
class WorkArea {
 public:
  virtual ~WorkArea() = default;
  virtual int modGroup() const = 0;
  virtual std::span<const IonAnnotation> annotations() const = 0;
  virtual const TagMatchRecord* tagMatch() const = 0;  // null without tag queries
};

// The ion summary of a scored match.
class IonSummary {
 public:
  virtual ~IonSummary() = default;
  virtual IonSummaryValues values() const = 0;
};

// One protein occurrence of a crosslink candidate.
struct CrosslinkItem {
  std::int32_t database = 0;
  std::int32_t entry = 0;
  std::int32_t frame = 0;
  std::int32_t geneticCode = 0;
  const char* accession = nullptr;
  // Where the peptide lies in the protein (0-based, end exclusive) and its
  // flanking residues ('-' at the protein's ends).
  std::int32_t start = 0;
  std::int32_t endPlusOne = 0;
  char residueBefore = '-';
  char residueAfter = '-';
};

// An occurrence list of a crosslink candidate; owned by the iterator array
// for the whole crosslink pass.
class CrosslinkOccurrenceList {
 public:
  virtual ~CrosslinkOccurrenceList() = default;
  virtual std::span<const CrosslinkItem> items() const = 0;
  // The candidate peptide's residue mass (1/65536 Da) and missed cleavages.
  virtual std::uint32_t residueMass() const = 0;
  virtual std::int32_t missedCleavages() const = 0;
};

// A crosslinked pair being scored.
class CrosslinkCandidate {
 public:
  virtual ~CrosslinkCandidate() = default;
  virtual const CrosslinkOccurrenceList* list(int which) const = 0;  // 0 or 1
  virtual std::string_view partnerPeptide() const = 0;
};

}  // namespace korvex
