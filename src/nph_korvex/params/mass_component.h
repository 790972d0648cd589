// CMassComponent: everything the search of one modification group knows
// about masses. It holds the residue masses with the group's fixed
// modifications applied, the element and small-molecule masses, all also as
// integers in 1/65536 Da (integerMass), the group's fixed, variable and
// error-tolerant modifications, and the modification sets built from the
// variable ones: set 0 for the search-wide modifications and one more set
// per distinct IT_MODS list of a query. Each set divides its modifications
// into terminal combinations (merged with the fixed ones and paired) and
// residue modifications (split per site, clashes shadowed, sorted), and has
// per-chunk mass bounds and its own numbering into the main component's.
//
// The component owns every CModification it creates and gives each one its
// mass table (masses), so a component never moves once modifications exist.
//
// Set numbers: a set's modifications are numbered from 1 and every number
// must stay below kMaxSetNumber, the largest code a results file prints.
// The per-set output tables are indexed by any byte code (kCodeSlots), and
// a set whose numbers would reach kMaxSetNumber stops the search (138).
//
// Threads: built and changed on the main thread between chunks, except
// addQuerySet, which the modification groups call under their process-wide
// mutex. The search threads read the tables and the flat per-set arrays
// without locks; mapModString only reads the component.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_masses.h"
#include "nph_korvex/mods/modification.h"

namespace tessolin {
class kx_modification;
class kx_quant_component;
class kx_umod_configfile;
}  // namespace tessolin

namespace korvex {

class CGlobalContext;
class CModdedPeptide;

// A list of definitions with its parallel bits: true for a definition that
// the quantitation method supplies itself and that is used unchanged.
struct ModDefinitionList {
  std::vector<const tessolin::kx_modification*> definitions;
  std::vector<bool> local;

  void add(const tessolin::kx_modification* definition, bool isLocal) {
    definitions.push_back(definition);
    local.push_back(isLocal);
  }
  void append(const ModDefinitionList& other) {
    definitions.insert(definitions.end(), other.definitions.begin(), other.definitions.end());
    local.insert(local.end(), other.local.begin(), other.local.end());
  }
  std::size_t size() const { return definitions.size(); }
  bool empty() const { return definitions.empty(); }
};

// One isotope substitution of a quantitation component: the element
// replaced and the one that takes its place (titles in the Unimod file).
using IsotopeSubstitution = std::pair<std::string, std::string>;

// The part of a peptide's modification record that mapModString rewrites:
// a code byte per position 0 (N-terminus) .. length + 1 (C-terminus), and
// the optional arrays beside it (null when the record has none).
struct ModStringRecord {
  std::uint8_t* codes = nullptr;
  std::uint8_t* fixedCodes = nullptr;
  std::uint8_t* queryCodes = nullptr;
  char* searchChars = nullptr;
  char* queryChars = nullptr;
};

class CMassComponent {
 public:
  static constexpr int kMaxFixedMods = 1024;
  // Every byte code a set-relative number can take.
  static constexpr int kCodeSlots = 128;
  // Set numbers stay below this.
  static constexpr int kMaxSetNumber = 100;
  static constexpr int kIonOffsetCount = 31;
  static constexpr int kPositionTables = 5;
  static constexpr int kPositionValues = 4;
  // Element pairs, in table order.
  enum Element : int { kH, kO, kN, kC, kOH, kCO, kNH3, kH2O, kElectron, kC13Spacing, kElements };
  // The 13C - 12C spacing when Unimod has no carbon-13 element.
  static constexpr double kC13SpacingMono = 1.0033548;
  static constexpr double kC13SpacingAvg = 0.9926548;

  explicit CMassComponent(CGlobalContext* context = nullptr);
  virtual ~CMassComponent();
  CMassComponent(const CMassComponent&) = delete;
  CMassComponent& operator=(const CMassComponent&) = delete;

  void setContext(CGlobalContext* ownerContext) { context = ownerContext; }

  // ---- masses and modifications (built once per pass) ----
  // Fills the residue and element tables. With isotope substitutions the
  // scratch configuration becomes a substituted copy of unimod and
  // substituted tells the caller to resolve names against it. 498 for an
  // element unimod lacks.
  void fillMasses(const tessolin::kx_umod_configfile& unimod, tessolin::kx_umod_configfile& scratch,
                  bool& substituted, const std::string& methodName,
                  const std::vector<IsotopeSubstitution>& isotopes);
  void fillMasses(const tessolin::kx_umod_configfile& unimod, tessolin::kx_umod_configfile& scratch,
                  bool& substituted, const std::string& methodName,
                  const tessolin::kx_quant_component* component);
  // False after 136 (more than kMaxFixedMods), which is fatal.
  bool addFixedMods(const tessolin::kx_umod_configfile& unimod, const ModDefinitionList& list);
  bool addExclusiveMods(const tessolin::kx_umod_configfile& unimod, const ModDefinitionList& list);
  // False after 138 (a modification over the limit), which is fatal.
  bool addVariableMods(const tessolin::kx_umod_configfile& unimod, const ModDefinitionList& list,
                       bool unlimited, bool allowLinkers);
  void addQueryMods(const tessolin::kx_umod_configfile& unimod, const ModDefinitionList& list);
  void buildErrorTolerantMods(const tessolin::kx_umod_configfile& unimod);
  void applyFixedMods();
  CModification* getFirstMonolink() const;
  // The lowest number among set 0's terminal combinations and residue
  // modifications that belong to a crosslinker or a monolink; 0 when there
  // is none. The crosslinkers' results-file numbers count on from it.
  int lowestLinkModNumber() const;
  std::int32_t getMonolinkDelta() const;

  // ---- sets (per chunk) ----
  // False when a set would break the numbering limit (138) or 365 ended an
  // error-tolerant search.
  bool setupModifications(bool errorTolerant);
  // Takes ownership of mods; the new set's index, -1 after a fatal message.
  int buildSet(bool errorTolerant, std::vector<CModification*> mods);
  // The set of a query's own modifications (definitions with their titles);
  // -1 after a fatal message.
  int addQuerySet(const tessolin::kx_umod_configfile& unimod, int query,
                  const std::vector<const tessolin::kx_modification*>& definitions,
                  bool errorTolerant);
  void collectVariableMods();
  void flattenSets();
  void clearTables();
  void mapFixedToMain(const CMassComponent& main);
  void mapSetsToMain(const CMassComponent& main);
  void prepareChunkBounds(bool errorTolerant);
  void allocatePositionArrays();
  void appendToGroup(int& listIndex, int value);
  // Rewrites the set-relative codes of a peptide of length into output
  // numbers (sequence may be null: it only selects the residue's fixed code).
  void mapModString(const char* sequence, int set, int query, ModStringRecord& record,
                    int length) const;

  // Rewrites, in the code string of a match of this group's set, the codes
  // of the query's own modifications into the numbers a results file reads
  // them by: after main's search-wide ones that the query's list does not
  // name, in the query's list order. The group numbers them after its own
  // variable modifications, which with labels kept apart differ from main's.
  void renumberOwnCodes(const CMassComponent& main, int set, int query, std::string& codes) const;

  // The set index a query uses: 0 with a single set, else the one recorded
  // for the query (0 when none).
  int setIndexForQuery(int query) const;
  // The modification limit of this search (MaxVarMods or MaxEtVarMods).
  static int variableModLimit();
  // Message 138 with this search's kind and limit; always false.
  static bool reportTooManyVariableMods(int limit);

  // ---- members, read directly by the search ----
  std::string name;
  int ntermFixed = -1;
  int ctermFixed = -1;
  bool fixedMapped = false;
  std::array<int, 256> residueFixed{};
  int ntermFixedOwn = -1;
  int ctermFixedOwn = -1;
  bool hasResidueFixed = false;
  std::array<int, 256> residueFixedOwn{};

  // Per set (outputNumbers .. queryModFlags indexed by any byte code).
  std::vector<std::array<int, kCodeSlots>> outputNumbers;
  std::vector<std::array<int, kCodeSlots>> queryModPositions;
  std::vector<std::bitset<kCodeSlots>> queryModFlags;
  std::vector<int> setMinResidueMass;
  std::vector<int> setMaxResidueMass;
  std::vector<std::array<int, 256>> setResidueMin;
  std::vector<std::array<int, 256>> setResidueMax;
  // The same from the set's own residue modifications alone (no
  // unsuspected ones): error-tolerant work places one unsuspected
  // modification per candidate, so only one residue can go beyond these.
  std::vector<std::array<int, 256>> setOwnResidueMin;
  std::vector<std::array<int, 256>> setOwnResidueMax;
  std::vector<int> setMinTerminalMass;
  std::vector<int> setMaxTerminalMass;
  std::vector<int> setMinSubstitutionDelta;
  std::vector<int> setMaxSubstitutionDelta;
  std::map<std::set<std::string>, int> setIndexByTitles;
  std::map<int, int> setIndexByQuery;
  std::vector<std::vector<std::string>> setTitles;
  std::map<int, std::vector<int>> queryPositionMap;
  bool hasSetModifications = false;
  bool hasTerminalCombinations = false;
  bool hasResidueModifications = false;
  int setCount = 0;

  // Masses: [mass type][letter - 'A'] and [mass type][character code].
  double residueMass[2][26] = {};
  std::int32_t residueMassFixed[2][256] = {};
  double unmodifiedResidueMass[2][26] = {};
  std::int32_t unmodifiedResidueMassFixed[256] = {};
  // [element][mass type].
  double elementMass[kElements][2] = {};
  std::int32_t elementMassFixed[kElements][2] = {};
  std::int32_t ionOffsetMass[kIonOffsetCount] = {};
  int fixedCount = 0;

  std::vector<CModification*> variableModifications;               // owned
  std::vector<CModification*> queryModifications;                  // owned until set 0 takes them
  std::array<CModification*, kMaxFixedMods> fixedModifications{};  // owned
  CModification* combinedFixed = nullptr;                          // owned
  std::vector<CModification*> errorTolerantModifications;          // owned
  // The variable modifications flagged monolink, in their order. In a
  // crosslinking search that flag marks each crosslinker's own modification
  // (the mass joining two peptides); the monolink and loop-link
  // modifications derived from its losses carry the crosslinker flag.
  std::vector<CModification*> monolinks;  // borrowed

  // Per set, each owning its entries.
  std::vector<std::vector<CModification*>> setModifications;
  std::vector<int> setModificationCount;
  std::vector<std::vector<CModification*>> terminalCombinations;
  std::vector<int> lastTerminalCombination;
  std::vector<int> singleTerminalCount;
  std::vector<std::vector<CModification*>> residueModifications;
  std::vector<int> residueModificationCount;
  std::vector<int> distinctResidueModCount;
  std::vector<std::vector<CModification*>> errorTolerantSetMods;
  std::vector<int> errorTolerantSetModCount;
  // Plain arrays by set (flattenSets): the per-set pointer arrays are shared.
  std::vector<CModification**> flatSetModifications;
  std::vector<CModification**> flatTerminalCombinations;
  std::vector<CModification**> flatResidueModifications;
  std::vector<CModification**> flatErrorTolerantSetMods;
  const int* flatSetModificationCount = nullptr;
  const int* flatLastTerminalCombination = nullptr;
  const int* flatSingleTerminalCount = nullptr;
  const int* flatResidueModificationCount = nullptr;
  const int* flatDistinctResidueModCount = nullptr;
  const int* flatErrorTolerantSetModCount = nullptr;

  std::vector<CModification*> allVariableModifications;  // owned copies
  int allVariableModCount = 0;

  std::int32_t xAboveMax = 0;
  std::int32_t xBelowMin = 0;
  std::int32_t bAbove3 = 0;
  std::int32_t bBelow3 = 0;

  bool positionTablesBuilt = false;
  std::array<std::vector<std::array<int, 256>>, kPositionTables> positionTables;
  std::array<std::vector<int>, kPositionValues> positionValues;

  int listCount = 0;
  std::vector<int> listLengths;
  std::vector<std::vector<int>> lists;

  std::vector<std::vector<double>> neutralLossMasses;

  bool hasNeutralLossMasses = false;
  bool hasPepNeutralLosses = false;
  bool hasReqPepNeutralLosses = false;

  CGlobalContext* context = nullptr;
  int massType = 0;
  // The table every CModification of this component points at.
  tessolin::kx_masses masses;

 private:
  // ---- set building (internal steps) ----
  void combineSetModifications(std::vector<CModification*>& mods,
                               std::vector<CModification*>& terminals, int& singleTerminals,
                               std::vector<CModification*>& residues, int& distinct, int& next);
  void splitBySite(CModification& modification, std::vector<CModification*>& residues);
  std::vector<CModification*> buildErrorTolerantList(bool errorTolerant,
                                                     const std::vector<CModification*>& mods,
                                                     bool& ok);
  bool hasFixedTitle(const std::string& title) const;
  // Fixed (kFixed) or exclusive (kGroupFixed) modifications into the fixed
  // slots; false after 136.
  bool addToFixedSlots(const tessolin::kx_umod_configfile& unimod, const ModDefinitionList& list,
                       int use);
  void indexExclusive(const tessolin::kx_modification& given, int slot);
  void addFixedSlot(int slot, const tessolin::kx_modification& definition, int use);
  void notePeptideLosses(const CModification& modification);
  void resetElementMasses();
  void deriveElementMasses();
  void freeSets();
};

}  // namespace korvex
