// QUERY: one precursor mass to search, with everything that constrains it;
// QUERY_SOURCE: the line (spectrum) that one or more queries came from.
//
// A query line gives one source and one query per surviving precursor mass
// (query_parser.h). Masses and bounds are 1/65536 Da integers so that the
// search compares integers. A query refers to its source by index, a source
// to its first queries by plain pointer; the array holds both by shared
// pointer (query_array.h).
//
// QUERY::parseTerm and its per-kind readers apply one term of a single-mass
// line to the query. They report numbered messages and return false when the
// term fails. A query belongs to one thread while it is built; the search
// flags it raises and the instrument list it extends are shared and locked.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nph_korvex/params/search_data.h"
#include "nph_korvex/input/query_context.h"
#include "nph_korvex/input/query_line_writer.h"
#include "nph_korvex/input/query_terms.h"
#include "nph_korvex/mods/seq_tag.h"

namespace korvex {

// Bits of QUERY::flags.
enum QueryFlag : std::int32_t {
  kQueryHasMass = 0x1,
  kQueryHasPatterns = 0x2,
  kQuerySeqKindA = 0x4,
  kQuerySeqKindB = 0x8,
  kQuerySeqKindC = 0x10,
  kQueryHasComp = 0x20,
  kQuerySeqKindD = 0x40,
  kQueryHasPeaks = 0x80,
  kQueryHasTags = 0x100,
  kQueryHasEtags = 0x200,
};
inline constexpr std::uint32_t kSeriesY = 0x40000000u;
inline constexpr std::uint32_t kSeriesB = 0x80000000u;
inline constexpr std::uint32_t kSeriesBoth = 0xC0000000u;

inline constexpr int kMaxSeqPerQuery = 20;
inline constexpr int kMaxCompPerQuery = 20;
inline constexpr int kMaxTagsPerQuery = 100;
// The most residues a searched peptide has: a longer tag fits none.
inline constexpr int kLongestPeptide = 254;

// Selected peaks of a query up to one intensity level (cumulative).
struct PeakLevelCounts {
  std::int16_t bothOrNeither = 0;
  std::int16_t bOnly = 0;
  std::int16_t yOnly = 0;
  std::int16_t all = 0;
};
inline constexpr int kPeakLevels = 10;
inline constexpr int kPmfRows = 250;

struct SeqPatterns;
struct CompositionTable;

// A thread's scratch copy of one peak while its query is prepared.
struct PeakWorkRecord {
  std::int32_t flag = 0;  // eligible while selecting; done while merging
  double mz = 0.0;
  double intensity = 0.0;
  PeakRecord peak;
};

struct SelectedPeak {
  std::int32_t lowerBound = 0;
  std::int32_t upperBound = 0;
  double intensity = 0.0;
  std::int32_t seriesBits = 0;
  std::int16_t level = 10;
  std::int16_t selectionOrder = 0;
};

class QUERY_SOURCE {
 public:
  QUERY_SOURCE(QueryContext* context, bool checkOnly);

  // The results-file text of source parameter `entry`; "" when the entry is
  // out of range or its kind has no results key.
  std::string getParameterText(int entry) const;

  bool checkOnly = false;
  std::vector<double> masses;
  std::vector<QueryPrecursor> precursors;
  std::int32_t sourceIndex = 0;
  std::int32_t firstQueryFlags = 0;
  std::vector<QUERY*> firstQueries;
  QueryParameters parameters;
  QueryContext* context = nullptr;
};

class QUERY {
 public:
  QUERY(QueryContext* context, bool checkOnly);

  // Every counter, bound and flag to zero, the lists emptied.
  void reset(bool checkOnly);
  // Frees the pattern and comp texts, tags, peaks and preparation data.
  void freeWork();

  // Applies one term (its text runs from its keyword to the next term and is
  // changed in place). precursorMz receives a FROM term's m/z; compOrigin 1
  // for a written comp(), 0 for the modification groups'.
  bool parseTerm(int kind, std::string& term, int lineNumber, double& precursorMz, int compOrigin);
  bool addComp(const std::string& term, int lineNumber, int origin);
  bool parseIons(const std::string& term, int lineNumber, double precursorMz);
  bool parseTag(const std::string& term, int lineNumber, bool etag);
  bool parseValueTerm(int kind, const std::string& term, int lineNumber);
  bool parseItMods(const std::string& term, int lineNumber);
  void parseMaxPepModArrangements(const std::string& term);
  bool parsePeptol(const std::string& term, int lineNumber);
  // Gives the query's instrument its index in the search's list (appending
  // the name when new); index 0 without an instrument.
  void resolveInstrument();
  // Raises the search's presence flags for what the query holds.
  void setSearchFlags() const;

  bool checkOnly = false;
  std::int32_t lowerMass = 0;
  std::int32_t upperMass = 0;
  std::int32_t mass = 0;
  double mr = 0.0;
  std::int32_t sourceIndex = 0;
  std::int32_t position1 = 0;
  std::int32_t position2 = 0;
  std::int32_t charge = 0;
  double precursorMz = 0.0;
  double intensity = 0.0;
  double ionMobility = 0.0;
  bool hasIonMobility = false;
  std::int32_t precursorIndex = 0;

  std::vector<std::string> seqTexts;
  std::int32_t seqCount = 0;
  std::int32_t patternPairCount = 0;

  std::vector<std::string> compTexts;
  std::vector<int> compOrigins;
  std::int32_t compCount = 0;

  std::int32_t tagCount = 0;
  std::vector<CSeqTag> tags;

  std::int32_t flags = 0;
  std::int32_t minLength = 0;
  std::int32_t maxLength = 0;
  std::vector<PeakRecord> peaks;
  std::int32_t peakCount = 0;
  std::vector<SelectedPeak> selectedPeaks;
  std::vector<std::int16_t> binIndex;
  std::int32_t binCount = 0;
  std::vector<double> lengthPriors;
  // Preparation's per-level statistics and its count of selected peaks
  // (selectedPeaks less its end record).
  std::array<PeakLevelCounts, kPeakLevels> levelCounts{};
  std::array<double, kPeakLevels> levelIntensity{};
  std::int32_t selectedPeakCount = 0;
  // Per modification group, the query's precursor neutral-loss peak records
  // (CPepNeutralLossPeaks, each packed as its required rank, its window
  // count and the window indices) for four lists of the query's set: the
  // residue (variable) modifications, the terminal combinations, the fixed
  // modifications by index, and in an error-tolerant search the
  // error-tolerant candidates. Filled only when a modification of the
  // search has peptide neutral losses.
  std::array<std::vector<std::vector<std::int32_t>>, 4> fragmentEntryLists;

  // The compiled seq() patterns and comp() rows; shared by copies of the
  // query and only read once it is parsed.
  std::shared_ptr<SeqPatterns> seqPatterns;
  std::shared_ptr<CompositionTable> composition;

  std::int32_t hasPeptideTolerance = 0;
  double peptideTolerance = 0.0;
  std::int32_t peptideToleranceUnit = 0;
  double toleranceWidth = 0.0;
  std::int32_t residueEstimate = 0;
  double toleranceRatio = 0.0;
  // The fingerprint model's inputs: the residue count its mass implies,
  // its window share, its intensity iteration and rank, and per
  // modification group its w and v per probability row. The first pass's
  // rows already hold the search's window width, so its share is the
  // query's own window relative to it; the refined pass's cleavage terms
  // hold none, so its share is the window width itself.
  std::int32_t lengthEstimate() const { return residueEstimate; }
  double windowFactor() const { return toleranceRatio; }
  double refinedWindowFactor() const { return toleranceWidth; }
  std::int32_t iteration = 0;
  std::int32_t intensityRank = 0;
  std::vector<std::array<double, kPmfRows>> pmfW;
  std::vector<std::array<double, kPmfRows>> pmfV;

  std::vector<std::string> itMods;
  std::int32_t modGroupIndex = 0;
  std::vector<std::int32_t> perGroup;
  std::string instrument;
  std::int32_t instrumentIndex = 0;
  bool hasRetentionTime = false;
  std::int32_t maxPepModArrangements = 0;

  QueryContext* context = nullptr;

 private:
  explicit QUERY(QueryContext* context);
};

// The search's presence flags are raised by parsing threads at once; every
// write to them from query code takes this lock.
std::mutex& searchFlagMutex();
void setSearchFlag(bool& flag, bool value);

// The query's mass in 1/65536 Da: mr * 65536 + 0.5 truncated toward zero.
// Only a mass for which massFitsInt holds may be passed.
std::int32_t massToInt(double mr);
// Whether massToInt can represent mr: |mr| below 32768 Da, never inf or nan.
bool massFitsInt(double mr);
// Whether the whole fragment-tolerance window of mz under the search can go
// through massToInt; a peak or tag mass outside it can match no fragment.
bool fragmentWindowFits(double mz, const CSearchParameters& search);

// The pattern of a tag's sequence: letters copied, "[AG]" one position,
// "[AG|GA]" an alternation counted by its shortest choice. 0 on success,
// 415 (badResidue set) or 407.
int tagSequenceToPattern(const std::string& sequence, std::string& pattern, int& positions,
                         int& residues, char& badResidue);

}  // namespace korvex
