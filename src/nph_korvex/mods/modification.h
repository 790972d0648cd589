// CModification: one modification of the running search in the form the
// peptide matcher reads it. It is built once per pass from a Unimod-derived
// definition (kx_modification) by buildModificationTables, may be merged with
// further definitions of the same name (combineWith), split (clearSlot,
// prepareVariableModifications) and numbered by its mass component, and is
// read without locks by the search threads afterwards.
//
// Masses are kept twice: as doubles for both mass types (index 0
// monoisotopic, 1 average) and as integers in 1/65536 Da for the current mass
// type only (setMassType). The integer form of a mass m is always
// integerMass(m): m * 65536 + 0.5 truncated toward zero, so -1.2 Da is
// -78642. The owning mass component gives every record its mass table
// (kx_masses), from which the plain terminal group masses come; the table
// must outlive the record.
//
// Specificity kinds are bit sets, 1 << the definition's modification type:
// 1 residues, 2 peptide N-terminus, 4 peptide C-terminus, 8 protein
// N-terminus, 16 protein C-terminus, 32/64 a listed residue at the peptide
// N-/C-terminus, 128/256 a listed residue at the protein N-/C-terminus.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tessolin {
class kx_masses;
class kx_modification;
}  // namespace tessolin

namespace korvex {

// m * 65536 + 0.5 truncated toward zero.
std::int32_t integerMass(double mass);

// The job under which the modification code reports its numbered messages
// (-1 until the process sets it, before the search threads start).
void setModificationsJob(int job);
int modificationsJob();

class CModification {
 public:
  static constexpr std::uint32_t kResidueKind = 1;
  static constexpr std::uint32_t kNTermKinds = 2 | 8 | 32 | 128;
  static constexpr std::uint32_t kCTermKinds = 4 | 16 | 64 | 256;
  static constexpr std::uint32_t kResidueAtTerminusKinds = 0x1e0;
  static constexpr std::uint32_t kProteinNTermKind = 8;
  static constexpr std::uint32_t kProteinCTermKind = 16;
  static constexpr std::uint32_t kResidueAtPeptideNKind = 32;
  static constexpr std::uint32_t kResidueAtPeptideCKind = 64;
  static constexpr std::uint32_t kResidueAtProteinNKind = 128;
  static constexpr std::uint32_t kResidueAtProteinCKind = 256;
  // Uses (the builder's third argument).
  static constexpr int kVariable = 0;
  static constexpr int kFixed = 1;
  static constexpr int kGroupFixed = 2;
  static constexpr int kErrorTolerant = 3;
  // More master neutral losses than this on one list is an error (433).
  static constexpr int kMaxMasterLosses = 9;

  // A cleared record on masses, the mass component's table (may be null:
  // plain terminal masses are then 0).
  explicit CModification(const tessolin::kx_masses* masses);
  virtual ~CModification() = default;
  CModification(const CModification&) = delete;
  CModification& operator=(const CModification&) = delete;

  void clear();
  void setMassType(int massType);
  void copyFrom(const CModification& other, bool withResidues, bool withTitle);
  void combineWith(const CModification& other, bool mergeResidues);
  void clearSlot(char residue);
  // positionCode 0 residues, 1 peptide N-terminal, 2 peptide C-terminal,
  // 3 protein N-terminal, 4 protein C-terminal (-1 for none of these kinds);
  // for kinds 1 and 32 one one-letter text per flagged residue is appended.
  void getSites(int& positionCode, std::vector<std::string>& residueList) const;

  // Whether the record applies to residue character c.
  bool modifies(char c) const { return residueFlags[static_cast<unsigned char>(c)] != 0; }
  // The plain (unmodified) N- and C-terminal group mass of massType.
  double plainNTermMass(int massType) const;
  double plainCTermMass(int massType) const;

  CModification* baseModification = nullptr;
  // The mod_file name, kept whole: names are compared, so no name is cut.
  std::string title;
  std::int32_t code = -1;
  std::int32_t nTermCode = -1;
  std::int32_t cTermCode = -1;
  bool combined = false;
  bool changesResidues = false;
  std::uint32_t kind = 0;
  bool hidden = false;
  std::int32_t use = kVariable;
  bool splitIntoSingles = false;
  bool hasNeutralLosses = false;
  bool singleSite = false;
  std::int32_t groupNumber = 0;
  // An amino-acid substitution (error-tolerant candidates).
  bool isSubstitution = false;

  bool changesNTerm = false;
  // mono, average, first master loss mono, average.
  std::array<double, 4> nTermMasses{};
  std::int32_t nTermMass = 0;
  std::int32_t nTermMassLessLoss = 0;
  bool nTermDiffers = false;
  bool changesCTerm = false;
  std::array<double, 4> cTermMasses{};
  std::int32_t cTermMass = 0;
  std::int32_t cTermMassLessLoss = 0;
  bool cTermDiffers = false;

  // Per letter A..Z (index letter - 'A').
  std::array<double, 26> residueMassMono{};
  std::array<double, 26> residueMassAvg{};
  std::array<double, 26> residueLossMono{};
  std::array<double, 26> residueLossAvg{};
  // The residue delta of each modified letter (0 elsewhere), so that a
  // merged record of several fixed modifications knows each letter's shift.
  std::array<double, 26> residueDeltaMono{};
  std::array<double, 26> residueDeltaAvg{};
  // Indexed by residue character: 1 where the modification applies.
  std::array<std::uint8_t, 256> residueFlags{};
  std::string residues;
  std::int32_t residueCount = 0;
  bool overlapsOther = false;
  bool splitOff = false;
  std::int32_t overlapGroup = 0;

  // residue delta mono, average, first master loss mono, average.
  std::array<double, 4> deltaMasses{};
  std::int32_t delta = 0;
  std::int32_t deltaLessLoss = 0;

  bool isMonolink = false;
  bool isCrosslinker = false;
  bool looplinkAllowed = false;
  bool monolinkNTerm = false;
  bool monolinkCTerm = false;
  std::int32_t linkerIndex = -1;

  const tessolin::kx_masses* masses = nullptr;
  bool isMono = true;

  std::vector<double> ignoreAvg;
  std::vector<double> ignoreMono;
  std::vector<double> reqPepLossMono;
  std::vector<double> reqPepLossAvg;
  std::vector<double> pepLossMono;
  std::vector<double> pepLossAvg;

  // Neutral losses of the residues, the N- and the C-terminus: the master
  // losses first in ascending mono mass, then the others; the Master vectors
  // hold 1 for a master loss, 0 for another.
  std::vector<std::int32_t> residueLossIntMono;
  std::vector<std::int32_t> residueLossIntAvg;
  std::vector<std::int16_t> residueLossMaster;
  std::vector<double> residueLossMonoD;
  std::vector<double> residueLossAvgD;
  std::vector<std::int32_t> nTermLossIntMono;
  std::vector<std::int32_t> nTermLossIntAvg;
  std::vector<std::int16_t> nTermLossMaster;
  std::vector<double> nTermLossMonoD;
  std::vector<double> nTermLossAvgD;
  std::vector<std::int32_t> cTermLossIntMono;
  std::vector<std::int32_t> cTermLossIntAvg;
  std::vector<std::int16_t> cTermLossMaster;
  std::vector<double> cTermLossMonoD;
  std::vector<double> cTermLossAvgD;
};

// Fills m from def for use (CModification::kVariable .. kErrorTolerant).
// Reports 435 (and builds nothing) for a definition naming B, X or Z, 433
// for more than 9 master losses on a list and 434 for losses without a
// master; all three are fatal. False when one of them was reported.
bool buildModificationTables(CModification& m, const tessolin::kx_modification& def, int use);

// Relates each variable modification to the fixed ones for massType (see
// the .cpp for the walk). variableMods owns its entries: a variable
// modification that the fixed ones make pointless is deleted and removed, a
// split-off copy is appended (and then owned by the list's owner).
void prepareVariableModifications(int massType, std::vector<CModification*>& variableMods,
                                  int fixedCount, CModification* const* fixedMods);

}  // namespace korvex
