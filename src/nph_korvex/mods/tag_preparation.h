// prepareTagQuery: decides, once per tag and precursor charge before any
// database is searched, which ion series could explain each end of a
// sequence tag, and marks the tag valid when something fits.
//
// A tag with a low mass of 0 is read from a peptide terminus (the high mass
// is then a fragment of the N- or C-terminal series, or the whole peptide
// when it equals the precursor); any other tag is compared as a gap between
// its two masses and, when its high mass is the precursor, as a stretch
// that reaches the precursor. Every concrete residue string of the pattern
// is tried with the row's terminal, counted residue and variable
// modifications until every check is satisfied.
//
// Masses are integers in 1/65536 Da. The tolerances are applied through
// the search's own mass-limit functions, handed in. The walk is bounded
// (kMaxTagCombinations): a pattern of many wide classes keeps the marks
// found within the bound instead of hanging the query reader.
//
// One CTagPreparation per reading thread; the tag is written, everything
// else only read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nph_korvex/mods/mod_alternatives.h"
#include "nph_korvex/mods/mod_rows.h"
#include "nph_korvex/mods/seq_tag.h"

namespace korvex {

// The search's chemistry and tolerances as the preparation reads them.
struct TagPreparationInputs {
  std::int32_t hydrogen = 0;
  std::int32_t electron = 0;
  std::int32_t nitrogen = 0;
  std::int32_t carbonMonoxide = 0;
  std::int32_t ammonia = 0;
  std::int32_t water = 0;
  // The terminal groups of a peptide without terminal modifications (H and
  // OH), for a row that has no terminal base.
  std::int32_t plainNTerm = 0;
  std::int32_t plainCTerm = 0;
  // 256 entries by residue character: peptide and fragment masses.
  const std::int32_t* residueMasses = nullptr;
  const std::int32_t* fragmentResidueMasses = nullptr;
  // Fragment (ITOL) and peptide (TOL) tolerances with their unit codes,
  // and the search's functions that apply one to a mass in Da.
  double fragmentTolerance = 0.0;
  int fragmentUnit = 0;
  double peptideTolerance = 0.0;
  int peptideUnit = 0;
  double (*lowerLimit)(double mass, double tolerance, int unit) = nullptr;
  double (*upperLimit)(double mass, double tolerance, int unit) = nullptr;
  // The instrument's rule flags, by rule number 1..25.
  const std::uint8_t* rules = nullptr;
  // The query's row of the modification tables, and the mass component's
  // fixed modifications (their neutral losses are mass alternatives too).
  CModRowLists row;
  CModification* const* fixedMods = nullptr;
  std::int32_t fixedCount = 0;
};

// The most modification combinations one tag is checked with.
inline constexpr std::int64_t kMaxTagCombinations = std::int64_t{1} << 20;

class CTagPreparation {
 public:
  struct Window {
    std::int64_t low = 0;
    std::int64_t high = -1;
    bool holds(std::int64_t value) const { return value >= low && value <= high; }
  };
  // The working form of one series block of the tag.
  struct WorkBlock {
    bool active = false;
    std::array<std::uint8_t, tag_series::kCount> enabled{};
    std::array<Window, tag_series::kCount> windows{};
  };
  enum Block { kFromTerminusN, kToPrecursorC, kToPrecursorN, kFromTerminusC, kBlocks };

  // Marks tag for a precursor of relative mass precursorMass (Da) at
  // charge; false when it stopped early because every check was met (or
  // the walk reached its bound).
  bool prepare(double precursorMass, std::int32_t charge, CSeqTag& tag,
               const TagPreparationInputs& inputs);

  // Set by prepare, for tests and for the order-free walk below.
  bool gapCheck = false;
  bool doubleGapCheck = false;
  bool wholeCheck = false;
  Window gapWindow;
  Window doubleGapWindow;
  Window precursorWindow;
  std::array<WorkBlock, kBlocks> blocks{};
  // How many combinations were checked for the last tag.
  std::int64_t combinationsTried = 0;

  // Every concrete string of the pattern, handed to tryCombinations; false
  // as soon as that is. Exposed so that tests can check that the marks do
  // not depend on the order of the strings.
  bool expandPattern(const std::vector<std::string>& elements);
  bool tryCombinations(const std::string& residues);
  // One combination: fragment mass T, peptide mass, terminal group
  // fragment masses, and the readings it may be compared in (bit 0 the
  // N-terminal blocks, bit 1 the C-terminal ones). True while something is
  // unresolved.
  bool checkFit(std::int64_t fragmentMass, std::int64_t peptideMass, std::int64_t nTermFragment,
                std::int64_t cTermFragment, unsigned readings);

 private:
  bool expandFrom(const std::vector<std::string>& elements, std::size_t index,
                  std::string& current);
  bool tryWithBase(const std::string& residues, std::int32_t baseIndex, unsigned readings);
  // One modification state of the string (codes per residue as
  // CModAlternatives::start takes them) with every combination of its mass
  // alternatives: the fragment masses lose each alternative's further
  // losses, the peptide mass stays.
  bool checkAlternatives(const std::string& residues, std::int32_t variableIndex,
                         bool variableAtNTerm, bool variableAtCTerm, std::int32_t baseIndex,
                         std::int64_t fragmentMass, std::int64_t peptideMass,
                         std::int64_t nTermFragment, std::int64_t cTermFragment,
                         unsigned readings);
  Window widened(std::int64_t centre, bool withPeptideTolerance) const;
  void buildBlock(Block block, std::int64_t x1, std::int64_t x2, bool doubles, bool withTol);

  CSeqTag* m_tag = nullptr;
  const TagPreparationInputs* m_in = nullptr;
  std::vector<std::int32_t> m_countedChoice;
  CModAlternatives m_alternatives;
  std::vector<std::int8_t> m_codes;
  std::vector<std::int32_t> m_alternativeChoice;
};

// The function form the query reader calls.
bool prepareTagQuery(CTagPreparation& work, double precursorMass, std::int32_t charge,
                     CSeqTag& tag, const TagPreparationInputs& inputs);

}  // namespace korvex
