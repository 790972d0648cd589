// Query preparation: what a QUERY gets before its chunk is searched. Its
// precursor window in 1/65536 Da; its fragment peaks decharged, merged,
// screened against exclusion masses, ranked in ten intensity levels per
// 100-Da window and listed as integer windows behind a 2-Da bin index; its
// tags' windows; its peptide length window; the length priors of its seq()
// and comp() constraints and its tag probabilities. Also the pattern tests
// the peptide matcher runs for seq() queries.
//
// prepareQuery runs on several threads, each on its own queries and its own
// work records; it reads the search parameters, options and modification
// groups and raises the search's presence flags (under their lock). The
// other steps run on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nph_korvex/input/query.h"
#include "nph_korvex/input/seq_comp_commands.h"

namespace korvex {

// Residue and terminal masses (1/65536 Da) bounding the peptides of a set of
// mass components. The terminal masses are the sums of both termini.
struct ResidueMassBounds {
  std::int32_t minResidue = 0;
  std::int32_t maxResidue = 0;
  std::int32_t minTerminal = 0;
  std::int32_t maxTerminal = 0;
};

// What query preparation and the query array need of the modification
// groups. Read-only while queries are prepared (several threads).
class QueryModGroupSource {
 public:
  virtual ~QueryModGroupSource() = default;
  virtual int groupCount() const = 0;
  // The main mass component's isotope step for the mass type.
  virtual std::int32_t isotopeStep(int massType) const = 0;
  // Smallest and largest residue and terminal masses over every component.
  virtual ResidueMassBounds residueBounds(int massType) const = 0;
  // Whether fragment peaks near exclusion masses are dropped.
  virtual bool excludesPeaks() const = 0;
  // The sorted exclusion masses (Da) of the main component (group -1) or of
  // group's component, list chosen by the query; null when none.
  virtual const std::vector<double>* exclusionMasses(int group, int list) const = 0;
  // The component rows of group and the bounds of one.
  virtual int componentRowCount(int group) const = 0;
  virtual ResidueMassBounds componentRowBounds(int group, int row) const = 0;
  // The search's mass-step allowance (1/65536 Da) below a query's window.
  virtual std::int32_t massStepAllowance() const = 0;
  // The seam to the modification code's per-query fragment lists
  // (neutral-loss peaks): whether they are wanted, and filling group's
  // lists for the query up to selected peak lastPeak.
  virtual bool needsFragmentEntryLists() const { return false; }
  virtual void fillFragmentEntryLists(QUERY& /*query*/, int /*group*/, double /*precursorMz*/,
                                      int /*massType*/, int /*lastPeak*/) const {}
  // Marks which ion series could explain tag for one charge of query
  // (prepareTagQuery on the main component); true when the tag is valid.
  // Without modification groups nothing is marked.
  virtual bool prepareSeqTag(const QUERY& /*query*/, int /*charge*/, CSeqTag& tag) const {
    return tag.valid != 0;
  }
};

// Unmodified standard residues, no exclusions and no groups: what a search
// without modification groups uses.
class PlainResidueSource : public QueryModGroupSource {
 public:
  int groupCount() const override { return 0; }
  std::int32_t isotopeStep(int massType) const override;
  ResidueMassBounds residueBounds(int massType) const override;
  bool excludesPeaks() const override { return false; }
  const std::vector<double>* exclusionMasses(int, int) const override { return nullptr; }
  int componentRowCount(int) const override { return 0; }
  ResidueMassBounds componentRowBounds(int, int) const override { return residueBounds(0); }
  std::int32_t massStepAllowance() const override { return 0; }
};

// The context's modification groups, or the plain residues.
const QueryModGroupSource& modGroupsOf(const QueryContext* context);

// Prepares one query; work has room for every peak of a query (kPeakCount
// records) and belongs to the calling thread.
void prepareQuery(QUERY& query, std::vector<PeakWorkRecord>& work);
void prepareIons(QUERY& query, std::vector<PeakWorkRecord>& work);
// Merges peaks closer than CentroidWidth around the most intense ones.
void mergePeaks(QUERY& query, std::vector<PeakWorkRecord>& work);
void setLengthLimits(QUERY& query);
// Length factors 0..last for seq() and comp() queries.
void computeLengthPriors(QUERY& query, int last);
void computeTagProbabilities(QUERY& query);

// The chance that a peptide of length holds exactly counts[i] residues of
// each set residues[i] (letters 'A'..'Z').
double compositionProbability(const QUERY& query, const std::vector<std::string>& residues,
                              const std::vector<int>& counts, int length);

// True when every matcher matches peptide; a matcher not compiled or failing
// reports message 6 and gives false.
bool matchSeqPatterns(const char* peptide, const CSequencePattern* matchers, int count);
// True when, for each anywhere pattern of the query, it or its reverse
// matches (a failing matcher reports message 6 and counts as no match).
bool matchSeqPatternPairs(const QUERY& query, const char* peptide);

// Runs a matcher on the text from offset: true with start and end of the
// whole match as offsets into text, false with -1, -1.
struct CRegex {
  static bool findMatch(const platform::ExtendedRegex& matcher, const std::string& text, int offset,
                        int& start, int& end);
};

}  // namespace korvex
