// CSearchParameters: the run-time description of the one search a process
// performs. The form parser fills the typed form values; the preparation
// steps below check them and derive the cleavage rules, the instruments with
// their ion-series records, the databases with their decoy algorithms and
// the taxonomy choice; the query reader and the search passes raise the flag
// block so that later stages know what the search contains.
//
// One process-wide instance (getSearchParameters). It is written on the
// main thread while a search is prepared and between passes and chunks;
// search threads only read it, and start after the per-chunk set-up.
//
// Every check reports a numbered message (search_messages.h) and returns
// false after a message that stops the search. The configuration files it
// reads (enzymes, fragmentation rules, korvex.dat) are set with
// setConfiguration; the neighbouring subsystems it asks are the hooks of
// SearchNeighbours.
#pragma once

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nph_korvex/params/charge_list.h"
#include "nph_korvex/params/cleave_rules.h"
#include "nph_korvex/params/search_neighbours.h"
#include "nph_korvex/params/tolerance_units.h"
#include "tessolin/seqdb/accession_rule.h"
#include "tessolin/seqdb/taxonomy_rules.h"

namespace tessolin {
class kx_databaseentry;
class kx_datfile;
class kx_enzymefile;
class kx_fragrulesfile;
}  // namespace tessolin

namespace korvex {

class CGlobalContext;

// The configuration files the search parameters read; none is owned.
struct SearchConfiguration {
  const tessolin::kx_enzymefile* enzymes = nullptr;
  const tessolin::kx_fragrulesfile* fragmentationRules = nullptr;
  tessolin::kx_datfile* datFile = nullptr;
};

// Search kinds (`searchKind`).
enum SearchKind : int { kSearchPmf = 0, kSearchSq = 1, kSearchMis = 2 };
// Enzyme kinds (`enzymeKind`).
enum EnzymeKind : int { kEnzymeNone = 1, kEnzymeSemiSpecific = 2, kEnzymeSpecific = 3 };
// Database types, as the Databases section of korvex.dat gives them.
enum DatabaseType : int { kAminoAcidDatabase = 0, kNucleicAcidDatabase = 1, kSpectralLibrary = 2 };

// A per-search override of an option, from an OPTION_ field.
struct OptionOverride {
  bool given = false;
  int value = 0;
};

class CSearchParameters {
 public:
  static constexpr int kNoProteinMassLimit = INT_MAX;
  // The mass of an average residue, in Da: a protein mass over it gives the
  // residue count, and a fragment window near it swamps a series.
  static constexpr double kAverageResidueMass = 111.0;
  // The title of the engine's own enzyme that never cleaves.
  static constexpr const char* kNoCleaveTitle = "NoCleave";
  static constexpr const char* kDefaultInstrument = "Default";

  explicit CSearchParameters(CGlobalContext* context = nullptr);
  virtual ~CSearchParameters();
  CSearchParameters(const CSearchParameters&) = delete;
  CSearchParameters& operator=(const CSearchParameters&) = delete;

  void setConfiguration(const SearchConfiguration& configuration) {
    m_configuration = configuration;
  }
  const SearchConfiguration& configuration() const { return m_configuration; }
  void setNeighbours(SearchNeighbours neighbours) { m_neighbours = std::move(neighbours); }
  SearchNeighbours& neighbours() { return m_neighbours; }

  // ---- preparation, in the order the process host calls them ----
  // Warns (391) when the data file's extension suggests another format.
  bool checkPeakListFormat();
  // Builds the cleavage rules of `enzymeName` (or of the engine's
  // never-cleaving enzyme with noCleave) and chooses the decoy algorithm.
  bool prepareEnzyme(bool noCleave);
  // The largest peptide tolerance by search kind and unit (277); for MS/MS
  // searches the largest fragment tolerance in ppm (562).
  bool checkTolerances();
  // Per pass: the fragment window at 1000 Da and message 116 for each
  // instrument whose series the window swamps. False when that message
  // stopped the search (its class is fatal).
  bool checkFragmentTolerance();
  // Resolves the search's and the per-query instruments (413).
  bool prepareInstruments();
  // Resolves the taxonomy choice and the databases with their decoy types.
  bool prepareDatabases();
  // The largest thread count that the Databases lines of the search's
  // databases give (-1: as many as processors; a spectral library counts
  // one), names not found passed over without a message; 0 when none is
  // found.
  int largestDatabaseThreads() const;
  // The thread count the Databases line of the search's database i gives,
  // read as largestDatabaseThreads reads it: 0 when it is not found.
  int databaseThreads(int i) const;
  // Makes database i current: its entry, PARSE rules and taxonomy rules.
  bool setCurrentDatabase(int i);
  // Per pass: modification facts and the order of the ion-series tables.
  void setupIonSeriesForPass();
  // Per chunk: whether PMF intensity iteration and mixture mode stay on.
  // The out-flags say that a protein mass filter switched them off.
  void checkPmfIterationModes(bool quantitationActive, bool iterateOption,
                              bool* iterationOffByMassFilter = nullptr,
                              bool* mixtureOffByMassFilter = nullptr);

  // Per-database sets (results writer, cluster code). A negative i means
  // `currentDatabase`; an index outside the list throws std::out_of_range.
  std::set<int>& getDatabaseSet(int i);
  void initPerDatabaseSets(int count);
  // The decoy algorithm stored for the database named exactly so; 0 when none.
  int getDecoyType(const std::string& databaseName) const;
  // Releases the search's derived data; sets `runDataFreed`.
  void freeRunData();
  // Whether the search's matches are scored as proteins with the peptide
  // mass fingerprint model and reported as protein hits: a fingerprint, and
  // a sequence query whose queries carry no fragment peaks and no tags
  // (their peptides have no ions score: the protein score ranks them).
  // Read once the queries are in.
  // The taxonomy choice that selects the entries of database i (form
  // order), or null: no choice, or the database's line has no taxonomy.
  const TaxonomyChoice* taxonomyChoiceFor(int i) const {
    return i >= 0 && i < static_cast<int>(taxonomyDatabases.size()) &&
                   taxonomyDatabases[static_cast<std::size_t>(i)]
               ? taxonomyChoice.get()
               : nullptr;
  }
  bool scoresFingerprints() const {
    return searchKind == kSearchPmf || (searchKind == kSearchSq && massOnlyQueries);
  }
  // Whether the search asks for quantitation: a method named (a name of
  // "None", in any letter case, names none) or ICAT switched on, which
  // stands for its configured method.
  bool quantitationChosen() const;

  // ---- members: form values (parseSearchForm) ----
  bool runMode4 = false;
  std::string title;
  int peakListFormat = 0;
  std::string dataFileName;
  std::string dataUrl;
  int searchKind = kSearchSq;
  std::string formVersion;
  std::string userEmail;
  std::string userName;
  std::string userId = "0";
  bool errorTolerant = false;
  bool manualErrorTolerant = false;
  bool automaticErrorTolerant = false;
  bool librarySearch = false;
  double targetFdrPercent = 0.0;
  double firstPassThreshold = 0.05;
  std::string resultsFile;
  std::string resultsBaseName;
  std::string enzymeName;
  std::unique_ptr<CCleaveRules> cleaveRules;
  int enzymeKind = 0;
  int missedCleavages = 0;
  int cleavageRuleCount = 0;
  std::string instrumentName = kDefaultInstrument;
  int instrumentCount = 0;
  // One per instrument: rule record and ion-series table.
  std::vector<std::unique_ptr<InstrumentTables>> instrumentTables;
  int maxSeriesCount = 0;
  int maxDoubleSeriesCount = 0;
  std::vector<std::string> accessions;
  std::uint16_t frameMask = 63;
  double peptideTolerance = 0.1;
  int peptideToleranceUnit = kUnitPercent;
  bool hasFragmentTolerance = false;
  double fragmentTolerance = 0.1;
  bool hasFragmentToleranceUnit = false;
  int fragmentToleranceUnit = kUnitPercent;
  double fragmentWindowAt1000 = 0.0;
  bool icatRequested = false;
  std::string quantitationMethod;
  std::string fixedMods;
  std::string variableMods;
  int isotopeErrors = 0;
  double precursorMz = 0.0;
  double precursorCutOutLow = -1.0;
  double precursorCutOutHigh = -1.0;
  bool multiSiteMods = false;
  ChargeList charges{0};
  int massType = 0;  // 0 monoisotopic, 1 average
  int subCluster = 0;
  std::vector<std::string> databaseNames;
  int currentDatabase = -1;
  const tessolin::kx_databaseentry* currentDatabaseEntry = nullptr;
  int currentDatabaseType = -1;
  tessolin::TAX_RULE accessionRule;
  tessolin::TAX_RULE thirdParseRule;
  tessolin::TAX_RULE descriptionRule;
  tessolin::TAXONOMY_RULES taxonomyRules;
  int currentTaxonomyIndex = -1;
  std::string taxonomyName;
  std::string taxonomyText;
  std::unique_ptr<TaxonomyChoice> taxonomyChoice;
  // Per database in form order: its Databases line names a Taxonomy_<n>
  // section (n of 1 or more), so a taxonomy choice selects its entries.
  // The choice is ignored for the others (556, 251): all their entries are
  // searched.
  std::vector<bool> taxonomyDatabases;
  std::unique_ptr<TaxonomyTree> taxonomyTree;
  int maxProteinResidues = kNoProteinMassLimit;
  int queryHitListSize = 100;
  int maxHits = 50;
  std::map<std::string, int> decoyTypes;
  std::vector<int> databaseTypes;
  int decoyType = 0;
  int hasNucleicAcidDatabase = 0;
  std::vector<std::set<int>> perDatabaseSets;
  std::string crosslinkingMethod;
  bool crosslinkSearch = false;
  bool interLink = false;
  bool intraLink = false;
  bool loopLink = false;
  // The crosslinking method's MaxProteins, MinPrecursorMr (Da), MinLen
  // (-1: MinPepLenInSearch) and MinCharge.
  int crosslinkMaxProteins = 100;
  int crosslinkMinPrecursorMr = 1300;
  int crosslinkMinLength = -1;
  int crosslinkMinCharge = 2;
  // The crosslinking method's linkers (ModFileName) in file order, and
  // joined by ",".
  std::vector<std::string> crosslinkers;
  std::string crosslinkerNames;
  // A linker site -> the sites its linker does not pair with.
  std::map<std::string, std::set<std::string>> crosslinkNonPairingSites;
  // The method's accessions: (database name, accession).
  std::vector<std::pair<std::string, std::string>> crosslinkAccessions;
  bool storePermutationCycles = false;
  // MaxPepNumVarMods, MaxPepNumModifiedSites, MaxPepModArrangements,
  // DechargeFragmentPeaks, in that order.
  OptionOverride optionOverride[4] = {{}, {}, {}, {false, -1}};
  bool runDataFreed = false;

  // ---- flags of the search ----
  bool centroidPeaks = true;
  bool fragmentTermsPresent = false;
  bool massOnlyQueries = true;
  bool ionScoringNeeded = false;
  bool decoySearch = false;
  bool resultsFlag = false;
  bool modAlternatives = false;
  bool modLinkedDefinition = false;
  bool modQuerySpecific = false;
  bool hasPepNeutralLossMods = false;
  bool hasReqPepNeutralLossMods = false;
  bool sequenceConstraintsPresent = false;
  bool fragmentPeaksPresent = false;
  bool massOnlyQueriesPresent = false;
  bool tagQueriesPresent = false;
  bool etagQueriesPresent = false;
  bool seqPatternsPresent = false;
  bool compPresent = false;
  bool pmfIntensityIteration = true;
  bool pmfIterationCompanion = true;
  bool pmfMixtureMode = true;
  bool pmfParserFlag = false;
  bool chunkFlag = false;
  bool retentionTimesPresent = false;
  bool hasAminoAcidDatabase = false;
  bool hasNucleicAcidDatabaseFlag = false;
  bool hasSpectralLibrary = false;

  CGlobalContext* context = nullptr;

 private:
  // The active Databases entry named so, or null after message 27.
  const tessolin::kx_databaseentry* findDatabaseEntry(const std::string& name) const;
  void chooseDecoyType();
  bool chooseTaxonomy();

  SearchConfiguration m_configuration;
  SearchNeighbours m_neighbours;
};

// The process's search parameters, built with context on the first call.
CSearchParameters& getSearchParameters(CGlobalContext* context = nullptr);

}  // namespace korvex
