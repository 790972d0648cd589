/*
 * Supplies the shared feature computation with the data of one match at a time. The constructor
 * fills the modifiable-site tables from the variable modifications, and reset clears the values
 * that belong to a match. Once matchedIons and massDecimals are set, prepareFragments sorts the
 * records by rule and fragment charge into two sets of lists. getFragments then answers from those
 * lists, so it reflects the last prepareFragments call.
 */
#include "nph_korvex/output/feature_finder.h"

#include <cmath>

#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/chemistry/kx_fragmentvector.h"
#include "nph_korvex/mods/modification.h"
#include "tessolin/numeric/numeric_routines.h"

namespace korvex {

namespace {

// Ion kind -> (rule number, fragment charge); rule 0: no fragment series.
struct IonKindRow {
  int rule;
  int charge;
};

constexpr int kIonKinds = 52;

// Each row is {kind, rule, charge}: kind 2 gives rule 5 at charge 2. Kinds without a row, such as
// 24 to 26, keep the zeroes of the initialised table and so rule 0, which prepareFragments skips.
constexpr std::array<IonKindRow, kIonKinds> makeIonKindTable() {
  std::array<IonKindRow, kIonKinds> table{};
  const int rows[][3] = {{0, 5, 1},   {1, 6, 1},   {2, 5, 2},   {3, 8, 1},   {4, 9, 1},
                         {5, 8, 2},   {6, 13, 1},  {7, 14, 1},  {8, 13, 2},  {9, 11, 1},
                         {10, 11, 2}, {11, 12, 1}, {12, 12, 2}, {13, 16, 1}, {14, 16, 2},
                         {15, 7, 1},  {16, 7, 2},  {17, 10, 1}, {18, 10, 2}, {19, 15, 1},
                         {20, 15, 2}, {21, 6, 2},  {22, 9, 2},  {23, 14, 2}, {27, 21, 1},
                         {28, 21, 2}, {48, 25, 1}, {49, 25, 2}};
  for (const auto& row : rows) table[static_cast<std::size_t>(row[0])] = {row[1], row[2]};
  return table;
}

constexpr std::array<IonKindRow, kIonKinds> kIonKindTable = makeIonKindTable();

// Specificity kind bits of a modification.
constexpr std::uint32_t kPeptideNTerm = 2, kPeptideCTerm = 4, kProteinNTerm = 8,
                        kProteinCTerm = 16, kResidueAtPeptideNTerm = 32,
                        kResidueAtPeptideCTerm = 64, kResidueAtProteinNTerm = 128,
                        kResidueAtProteinCTerm = 256;

}  // namespace

CFeatureFinder::CFeatureFinder(const tessolin::PercolatorFeatureList& list,
                               const tessolin::kx_fragmentationrules& rules,
                               double fragmentToleranceValue,
                               const std::string& fragmentToleranceUnitName,
                               std::span<const CModification* const> variableMods, int job)
    : CFeatureFinderBase(list, rules) {
  fragmentTolerance = fragmentToleranceValue;
  fragmentToleranceUnit = fragmentToleranceUnitName;
  jobNumber = job;
  for (const CModification* mod : variableMods) {
    if (mod != nullptr) addModifiableSites(*mod);
  }
  CFeatureFinder::reset();
}

void CFeatureFinder::addModifiableSites(const CModification& mod) {
  // Adds to the counts already there, so modifications sharing a letter accumulate. Without flags
  // each letter gains one, since the terminus takes the modification whatever its residue.
  const auto addToEveryLetter = [](std::vector<std::int32_t>& sites,
                                   const std::array<std::uint8_t, 256>* flags) {
    for (unsigned char letter = 'A'; letter <= 'Z'; ++letter) {
      sites[letter] += flags != nullptr ? (*flags)[letter] : 1;
    }
  };
  // The first branch that applies decides, so a modification enters one table at most. Peptide and
  // protein termini share a table.
  if (mod.changesResidues) {
    addToEveryLetter(residueSites, &mod.residueFlags);
  } else if ((mod.kind & (kPeptideNTerm | kProteinNTerm)) != 0) {
    addToEveryLetter(nTermSites, nullptr);
  } else if ((mod.kind & (kPeptideCTerm | kProteinCTerm)) != 0) {
    addToEveryLetter(cTermSites, nullptr);
  } else if ((mod.kind & (kResidueAtPeptideNTerm | kResidueAtProteinNTerm)) != 0) {
    addToEveryLetter(nTermSites, &mod.residueFlags);
  } else if ((mod.kind & (kResidueAtPeptideCTerm | kResidueAtProteinCTerm)) != 0) {
    addToEveryLetter(cTermSites, &mod.residueFlags);
  }
}

void CFeatureFinder::reset() {
  CFeatureFinderBase::reset();
  proteins.clear();
  lgDScore = 0.0;
  matchedIons = nullptr;
}

double CFeatureFinder::getIsoSysDM() const { return isoDeltaMass(); }

// In ppm of mrCalc: a corrected delta of 0.002 at mrCalc 1000 gives 2. An mrCalc of 0 gives 0
// instead of a division by zero.
double CFeatureFinder::getIsoSysDMppm() const {
  return mrCalc != 0.0 ? isoDeltaMass() / mrCalc * 1e6 : 0.0;
}

// Dividing by the absolute charge keeps the delta's sign for negative ions; charge 0 returns the
// delta undivided.
double CFeatureFinder::getIsoSysDMz() const {
  return charge != 0 ? isoDeltaMass() / std::abs(charge) : isoDeltaMass();
}

// An exact comparison: the smallest difference from |dM| counts as a correction.
bool CFeatureFinder::is12C() const { return isoDeltaMass() == std::fabs(dM); }

std::string CFeatureFinder::getProteins() const {
  std::string text;
  for (std::size_t i = 0; i < proteins.size(); ++i) {
    if (i > 0) text += '\t';
    text += proteins[i];
  }
  return text;
}

bool CFeatureFinder::getFragments(int rule, int charge, tessolin::kx_fragmentvector& fragments,
                                  tessolin::kx_errs& errors) {
  fragments.clearFragments();
  errors.clear();
  // rule indexes the arrays directly, so it must be checked first. The output is already empty
  // here, so a refused rule leaves no earlier series behind.
  if (rule < 0 || rule >= kSeriesRecords) return false;
  for (const tessolin::kx_fragment& fragment :
       (charge == 1 ? m_fragmentsCharge1 : m_fragmentsCharge2)[static_cast<std::size_t>(rule)]) {
    fragments.appendFragment(&fragment);
  }
  return fragments.getNumberOfFragments() > 0;
}

// The lists are emptied before the check for records, so a match without any cannot inherit the
// previous match's fragments. True means records were present, even if all of them were skipped.
bool CFeatureFinder::prepareFragments() {
  for (auto& list : m_fragmentsCharge1) list.clear();
  for (auto& list : m_fragmentsCharge2) list.clear();
  if (matchedIons == nullptr || matchedIons->empty()) return false;
  for (const MatchedIonRecord& record : *matchedIons) {
    if (record.kind >= kIonKinds) continue;
    const IonKindRow row = kIonKindTable[record.kind];
    if (row.rule == 0) continue;
    // Record masses are fixed-point with 16 fractional bits: 32800768 / 65536 is 500.5, which is
    // then rounded to massDecimals.
    tessolin::kx_fragment fragment(
        row.rule, tessolin::roundToDecimals(record.mz / 65536.0, massDecimals),
        tessolin::roundToDecimals(record.second / 65536.0, massDecimals), record.column,
        row.charge, 0.0, 0.0);
    (row.charge == 1 ? m_fragmentsCharge1 : m_fragmentsCharge2)[static_cast<std::size_t>(row.rule)]
        .push_back(fragment);
  }
  return true;
}

}  // namespace korvex
