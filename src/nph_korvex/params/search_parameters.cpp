/*
 * Turns the search form's values and the configuration files into the settings a search runs with,
 * and refuses combinations it cannot run. The prepare and check methods report a numbered message
 * and return false when the search must stop; after a mere warning they adjust the value or go on.
 * Results build on each other: the enzyme settles the decoy type, which the database preparation
 * then refines for each database, and the instruments' tables are needed by the fragment tolerance
 * check and the ordering for a pass. Once the databases are prepared, one at a time is made
 * current, which loads its parse rules and taxonomy.
 */
#include "nph_korvex/params/search_parameters.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "kxparser/common/kx_parserule.h"
#include "kxparser/configfiles/chemistry/kx_enzyme.h"
#include "kxparser/configfiles/chemistry/kx_enzymefile.h"
#include "kxparser/configfiles/chemistry/kx_fragrulesfile.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "nph_korvex/params/engine_accessors.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_messages.h"
#include "tessolin/io/string_helpers.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {

namespace {

// Every residue letter restricts the engine's no-cleave rule, so it never
// cuts.
constexpr const char* kAllLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The largest peptide tolerance by unit: sequence queries, then PMF and
// MS/MS searches; -1 for no limit.
struct ToleranceLimit {
  int sequenceQuery;
  int otherSearches;
};
// Indexed by the unit's number, so the rows must stay in the order of the unit constants.
constexpr ToleranceLimit kPeptideToleranceLimits[kToleranceUnitCount] = {
    {25, 1},          // %
    {250000, 10000},  // mmu
    {250000, 10000},  // ppm
    {250, 10},        // Da
    {-1, -1},         // kDa
};
constexpr int kMaxFragmentPpm = 1000;
// A fragment window that covers 0.99 of an average residue per series makes
// the series meaningless.
constexpr double kSeriesWindowLimit = 0.99;
constexpr long long kMaxPmfQueriesForIteration = 1000;
constexpr int kTracePrepareDatabases = 0x60009;

// Clears the rule first, so with no configuration file, or a number outside 0 to getMaxRules() -
// 1, the caller is left with an empty rule and not the previous database's.
void compileParseRule(tessolin::kx_datfile* datFile, int number, tessolin::TAX_RULE& rule) {
  rule.clear();
  if (datFile == nullptr) return;
  tessolin::kx_parseoptions* parse = datFile->getParseOptions();
  if (number < 0 || number >= parse->getMaxRules()) return;
  rule.setFromConfig(*parse->getParseRule(number));
}

}  // namespace

CSearchParameters::CSearchParameters(CGlobalContext* context_) : context(context_) {}

// freeRunData may already have been called to release memory early; the flag keeps the work from
// being repeated here.
CSearchParameters::~CSearchParameters() {
  if (!runDataFreed) freeRunData();
}

// A negative i means the current database. While none is current, currentDatabase is itself
// negative and the call throws, as it does for an index past the last set.
std::set<int>& CSearchParameters::getDatabaseSet(int i) {
  const int index = i < 0 ? currentDatabase : i;
  if (index < 0 || index >= static_cast<int>(perDatabaseSets.size())) {
    throw std::out_of_range("database set index out of range");
  }
  return perDatabaseSets[static_cast<std::size_t>(index)];
}

// Sizes the sets only while there are none, so a repeated call keeps their contents. A different
// count takes effect only after freeRunData has emptied the vector.
void CSearchParameters::initPerDatabaseSets(int count) {
  if (perDatabaseSets.empty() && count > 0) perDatabaseSets.resize(static_cast<std::size_t>(count));
}

// A database that was never prepared has decoy type 0.
int CSearchParameters::getDecoyType(const std::string& databaseName) const {
  const auto it = decoyTypes.find(databaseName);
  return it == decoyTypes.end() ? 0 : it->second;
}

void CSearchParameters::freeRunData() {
  cleaveRules.reset();
  instrumentTables.clear();
  accessions.clear();
  perDatabaseSets.clear();
  taxonomyChoice.reset();
  taxonomyDatabases.clear();
  taxonomyTree.reset();
  runDataFreed = true;
}

// Compares the data file's extension with the chosen format and warns of a mismatch, but never
// stops the search. With runMode4 set, the format is forced to 0 and the name is not looked at.
bool CSearchParameters::checkPeakListFormat() {
  if (runMode4) {
    peakListFormat = 0;
    return true;
  }
  // Four characters or fewer cannot be a name plus a four-character extension; this also keeps the
  // subtraction below from wrapping around.
  if (dataFileName.size() <= 4) return true;
  const std::string extension = dataFileName.substr(dataFileName.size() - 4);
  if (tessolin::kx_stricmp(extension.c_str(), ".pkl") == 0 && peakListFormat != 3) {
    reportSearchMessage(391, __LINE__, __FILE__, extension, "Micromass (.PKL)");
  } else if (tessolin::kx_stricmp(extension.c_str(), ".dta") == 0 && peakListFormat != 1) {
    reportSearchMessage(391, __LINE__, __FILE__, extension, "Sequest (.DTA)");
  }
  return true;
}

// Builds the cleavage rules for the chosen enzyme, then picks the decoy type. An empty or unknown
// enzyme name is reported as message 23 and fails.
bool CSearchParameters::prepareEnzyme(bool noCleave) {
  if (enzymeName.empty()) {
    reportSearchMessage(23, __LINE__, __FILE__, "");
    return false;
  }
  cleavageRuleCount = 0;
  const tessolin::kx_enzymefile* enzymes = m_configuration.enzymes;
  // The comparison is case-sensitive, and the name is special only if the enzyme file defines it.
  // Otherwise NONE is looked up like any other enzyme.
  if (enzymeName == "NONE" && enzymes != nullptr && enzymes->isNoneEnzymeDefined()) {
    cleaveRules.reset();
    enzymeKind = kEnzymeNone;
  } else {
    // Declared outside the branch because enzyme may point to it until the rules are built.
    tessolin::kx_enzyme noCleaveEnzyme;
    const tessolin::kx_enzyme* enzyme = nullptr;
    if (noCleave) {
      noCleaveEnzyme.setTitle(kNoCleaveTitle);
      noCleaveEnzyme.addCleavage(tessolin::kx_enzyme::kCTerm, "J", kAllLetters);
      enzyme = &noCleaveEnzyme;
    } else if (enzymes != nullptr) {
      enzyme = enzymes->getEnzymeByName(enzymeName);
    }
    if (enzyme == nullptr) {
      reportSearchMessage(23, __LINE__, __FILE__, enzymeName);
      return false;
    }
    cleaveRules = std::make_unique<CCleaveRules>(context);
    cleaveRules->build(*enzyme);
    cleavageRuleCount = cleaveRules->nTermCount + cleaveRules->cTermCount;
    enzymeKind = enzyme->isSemiSpecific() ? kEnzymeSemiSpecific : kEnzymeSpecific;
  }
  // Must come last: the choice reads enzymeKind and cleavageRuleCount, both set above.
  chooseDecoyType();
  return true;
}

// Starts from the configured type, or from 3 without an enzyme and 1 with one when there is no
// configuration, and replaces types the search cannot use. PMF searches always take 3.
void CSearchParameters::chooseDecoyType() {
  if (searchKind == kSearchPmf) {
    decoyType = 3;
    return;
  }
  const tessolin::kx_korvexoptions* options =
      m_configuration.datFile != nullptr ? m_configuration.datFile->getKorvexOptions() : nullptr;
  const bool noEnzyme = enzymeKind == kEnzymeNone;
  if (noEnzyme) {
    decoyType = options != nullptr ? options->getDecoyTypeNoEnzyme() : 3;
    // Without an enzyme an even type is replaced by 3. The message goes out first, so it names the
    // rejected type.
    if (decoyType % 2 == 0) {
      reportSearchMessage(543, __LINE__, __FILE__, decoyType);
      decoyType = 3;
    }
  } else {
    decoyType = options != nullptr ? options->getDecoyTypeSpecific() : 1;
    // With more than one cleavage rule an even type drops to the odd one below it: 2 becomes 1 and
    // 4 becomes 3. Here the message follows the change and names the new type.
    if (decoyType % 2 == 0 && cleavageRuleCount > 1) {
      decoyType -= 1;
      reportSearchMessage(544, __LINE__, __FILE__, decoyType);
    }
    if (decoyType == 4) reportSearchMessage(628, __LINE__, __FILE__);
  }
  // Runs after the parity steps, so it also catches their result: a configured 6 with two cleavage
  // rules first becomes 5, then 1, with a message for each step.
  if (decoyType == 5 || decoyType == 6) {
    reportSearchMessage(545, __LINE__, __FILE__);
    decoyType = noEnzyme ? 3 : 1;
  }
}

// Limits are inclusive: in Da, a peptide tolerance of 10 passes and 11 stops the search, unless it
// is a sequence query, which may go up to 250. The fragment limit applies only to kSearchMis with
// ppm.
bool CSearchParameters::checkTolerances() {
  if (searchKind == kSearchMis && fragmentToleranceUnit == kUnitPpm &&
      fragmentTolerance > kMaxFragmentPpm) {
    reportSearchMessage(562, __LINE__, __FILE__, kMaxFragmentPpm, "ppm");
    return false;
  }
  // A unit outside the table has no limit to compare with and passes; the test also guards the
  // index below.
  if (peptideToleranceUnit < 0 || peptideToleranceUnit >= kToleranceUnitCount) return true;
  const ToleranceLimit& limits =
      kPeptideToleranceLimits[static_cast<std::size_t>(peptideToleranceUnit)];
  const int limit = searchKind == kSearchSq ? limits.sequenceQuery : limits.otherSearches;
  if (limit >= 0 && peptideTolerance > limit) {
    reportSearchMessage(277, __LINE__, __FILE__, limit, toleranceUnitName(peptideToleranceUnit));
    return false;
  }
  return true;
}

// Measures the full fragment window at mass 1000 and asks how much of an average residue all
// series together would cover. With 4 series, a window of up to 0.99 / 4 = 0.2475 of a residue
// passes.
bool CSearchParameters::checkFragmentTolerance() {
  const double upper = 1000.0 + toleranceInDa(1000.0, fragmentTolerance, fragmentToleranceUnit);
  fragmentWindowAt1000 =
      upper - getMassLowerLimit(1000.0, fragmentTolerance, fragmentToleranceUnit);
  // The window is stored before this exit, so fragmentWindowAt1000 is set even when the check
  // itself is skipped.
  if (fragmentToleranceUnit == kUnitPpm || !fragmentTermsPresent) return true;
  for (const auto& tables : instrumentTables) {
    const int series = tables->countIonSeries();
    if (series * fragmentWindowAt1000 / kAverageResidueMass <= kSeriesWindowLimit) continue;
    char tolerance[64];
    std::snprintf(tolerance, sizeof tolerance, "%.2f ", fragmentTolerance);
    reportSearchMessage(116, __LINE__, __FILE__, tolerance,
                        toleranceUnitName(fragmentToleranceUnit), std::to_string(series));
    // The message's class decides: if it is not fatal, the remaining instruments are still checked
    // and the search goes on.
    if (isStoppingMessage(116)) return false;
  }
  return true;
}

// Collects the search's own instrument and those named in the search data, each once, and builds
// one table per instrument in that order. With own instrument A and the names B, A, B, the result
// is A, B and a count of 2. An unknown name fails before the name list or the tables are replaced.
bool CSearchParameters::prepareInstruments() {
  if (instrumentName.empty()) instrumentName = kDefaultInstrument;
  const tessolin::kx_fragrulesfile* rules = m_configuration.fragmentationRules;
  auto lookUp = [rules](const std::string& name) {
    const tessolin::kx_fragmentationrules* instrument =
        rules != nullptr ? rules->getInstrumentByName(name) : nullptr;
    if (instrument == nullptr) reportSearchMessage(413, __LINE__, __FILE__, name);
    return instrument;
  };

  std::vector<std::string> names{instrumentName};
  std::vector<const tessolin::kx_fragmentationrules*> instruments;
  const tessolin::kx_fragmentationrules* own = lookUp(instrumentName);
  if (own == nullptr) return false;
  instruments.push_back(own);
  SearchData& data = getSearchData(context);
  for (const std::string& name : data.instrumentNames) {
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    const tessolin::kx_fragmentationrules* instrument = lookUp(name);
    if (instrument == nullptr) return false;
    names.push_back(name);
    instruments.push_back(instrument);
  }
  // Written back only now, since the loop above walks this very vector. Names and instrumentTables
  // then match index by index.
  data.instrumentNames = names;

  instrumentCount = static_cast<int>(instruments.size());
  instrumentTables.clear();
  for (const tessolin::kx_fragmentationrules* instrument : instruments) {
    // Without a hook, records that know only their rule flags are used.
    std::unique_ptr<InstrumentTables> tables = m_neighbours.makeInstrumentTables
                                                   ? m_neighbours.makeInstrumentTables()
                                                   : std::make_unique<RuleFlagInstrumentTables>();
    tables->fill(*instrument);
    instrumentTables.push_back(std::move(tables));
  }
  return true;
}

// A missing configuration leaves the index at -1 and is reported just like an unknown name, so
// databases is not null when the entry is fetched.
const tessolin::kx_databaseentry* CSearchParameters::findDatabaseEntry(
    const std::string& name) const {
  tessolin::kx_datfile* datFile = m_configuration.datFile;
  const tessolin::kx_databases* databases = datFile != nullptr ? datFile->getDatabases() : nullptr;
  const int index = databases != nullptr ? databases->findDatabase(name.c_str(), false) : -1;
  if (index < 0) {
    reportSearchMessage(27, __LINE__, __FILE__, name);
    return nullptr;
  }
  return databases->getDatabase(index);
}

// A value of -1 from one database overrides the others at once: 4, -1, 8 gives -1, while 4, 2, 8
// gives 8. Databases that cannot be found count as 0.
int CSearchParameters::largestDatabaseThreads() const {
  int largest = 0;
  for (std::size_t i = 0; i < databaseNames.size(); ++i) {
    const int threads = databaseThreads(static_cast<int>(i));
    if (threads == -1) return -1;
    largest = std::max(largest, threads);
  }
  return largest;
}

// Looks the entry up itself rather than through findDatabaseEntry, so that asking for a thread
// count reports no message; whatever cannot be found yields 0.
int CSearchParameters::databaseThreads(int i) const {
  tessolin::kx_datfile* datFile = m_configuration.datFile;
  const tessolin::kx_databases* databases = datFile != nullptr ? datFile->getDatabases() : nullptr;
  if (databases == nullptr || i < 0 || i >= static_cast<int>(databaseNames.size())) return 0;
  const int index =
      databases->findDatabase(databaseNames[static_cast<std::size_t>(i)].c_str(), false);
  if (index < 0) return 0;
  const tessolin::kx_databaseentry* entry = databases->getDatabase(index);
  // A spectral library is searched by one thread whatever its line says.
  return entry->getType() == kSpectralLibrary ? 1 : entry->getThreads();
}

bool CSearchParameters::quantitationChosen() const {
  return icatRequested ||
         (!quantitationMethod.empty() && tessolin::kx_stricmp(quantitationMethod.c_str(), "none") != 0);
}

// Finds the choice whose title equals the form's taxonomy name, ignoring case. An unreadable
// choices file matters only if a name was given. On success a null taxonomyChoice means no
// filtering.
bool CSearchParameters::chooseTaxonomy() {
  taxonomyChoice.reset();
  std::vector<TaxonomyChoice> choices;
  std::string unreadable;
  if (m_neighbours.readTaxonomyChoices) unreadable = m_neighbours.readTaxonomyChoices(choices);
  // A choice is never looked for in a file that cannot be read: the search
  // says which file and why, not that the choice does not exist.
  if (!taxonomyName.empty() && !unreadable.empty()) {
    reportSearchMessage(403, __LINE__, __FILE__, unreadable);
    return false;
  }
  for (const TaxonomyChoice& choice : choices) {
    if (tessolin::kx_stricmp(choice.title.c_str(), taxonomyName.c_str()) == 0) {
      // Copied because the list is local to this call. The first matching title wins and later
      // duplicates are ignored.
      taxonomyChoice = std::make_unique<TaxonomyChoice>(choice);
      break;
    }
  }
  if (!taxonomyName.empty() && taxonomyChoice == nullptr) {
    reportSearchMessage(249, __LINE__, __FILE__, taxonomyName);
    return false;
  }
  // Including the root of the tree and excluding nothing filters nothing.
  if (taxonomyChoice != nullptr && taxonomyChoice->includeIds.size() == 1 &&
      taxonomyChoice->includeIds[0] == 1 && taxonomyChoice->excludeIds.empty()) {
    taxonomyChoice.reset();
  }
  return true;
}

// Looks up each chosen database, records its type, decoy type and taxonomy use, and refuses
// combinations that cannot be searched. It reads decoyType, so prepareEnzyme has to run first.
bool CSearchParameters::prepareDatabases() {
  tessolin::errorReporter().logger().logFormatted(kTracePrepareDatabases, __FILE__, __LINE__);
  if (!chooseTaxonomy()) return false;

  databaseTypes.clear();
  decoyTypes.clear();
  taxonomyDatabases.clear();
  bool librarySeen = false;
  // False from the start for an empty list, which would otherwise count as holding nothing but
  // libraries.
  bool onlyLibraries = !databaseNames.empty();
  bool anyTaxonomyIndex = false;
  tessolin::kx_datfile* datFile = m_configuration.datFile;
  for (const std::string& name : databaseNames) {
    const tessolin::kx_databaseentry* entry = findDatabaseEntry(name);
    if (entry == nullptr) return false;
    const int type = entry->getType();
    databaseTypes.push_back(type);
    if (type == kAminoAcidDatabase) hasAminoAcidDatabase = true;
    if (type == kNucleicAcidDatabase) hasNucleicAcidDatabaseFlag = true;
    if (type == kSpectralLibrary) {
      hasSpectralLibrary = true;
      librarySeen = true;
    } else {
      onlyLibraries = false;
    }
    const bool taxonomy = type != kSpectralLibrary && entry->getTaxonomyIndex() >= 1;
    // Pushed for every database, libraries included, so that the vector stays parallel to
    // databaseNames for the loop at the end.
    taxonomyDatabases.push_back(taxonomy);
    if (taxonomy) anyTaxonomyIndex = true;

    if (librarySeen && !librarySearch) {
      reportSearchMessage(570, __LINE__, __FILE__, name);
      return false;
    }
    if (type == kSpectralLibrary && decoySearch) {
      decoyTypes[name] = 0;
      reportSearchMessage(574, __LINE__, __FILE__);
      return false;
    }
    // In a decoy search a nucleic-acid database takes type 1 whatever was chosen: with decoyType 3
    // it is stored as 1 after message 546, while an amino-acid database in the same search keeps
    // 3.
    if (type == kNucleicAcidDatabase && decoySearch && decoyType != 1) {
      reportSearchMessage(546, __LINE__, __FILE__);
      decoyTypes[name] = 1;
    } else {
      decoyTypes[name] = decoyType;
    }

    // Built once and dropped, so that a bad rule is reported before the
    // search starts.
    tessolin::TAX_RULE rule;
    // One object serves all three rules, since each compilation clears it first.
    compileParseRule(datFile, entry->getAccessionRule(), rule);
    compileParseRule(datFile, entry->getAccessionRefRule(), rule);
    compileParseRule(datFile, entry->getDescriptionRule(), rule);
    if (datFile != nullptr && entry->getTaxonomyIndex() >= 0) {
      tessolin::TAXONOMY_RULES check;
      check.fillFromConfig(datFile->getTaxonomyRules(entry->getTaxonomyIndex()));
    }
    // A taxonomy whose tree cannot be read would select nothing and call
    // that a search: the choice is refused before any work.
    if (taxonomy && taxonomyChoice != nullptr && datFile != nullptr &&
        m_neighbours.unreadableTaxonomyNodeFile) {
      const std::string unreadable = m_neighbours.unreadableTaxonomyNodeFile(
          datFile->getTaxonomyRules(entry->getTaxonomyIndex()));
      if (!unreadable.empty()) {
        reportSearchMessage(403, __LINE__, __FILE__, unreadable);
        return false;
      }
    }
  }

  // Waits until all databases have been seen, because whether only libraries are searched is not
  // known earlier. Modifications given for libraries alone bring just a message; mass type 1 and a
  // PMF search stop the search.
  if (librarySeen) {
    if (massType == 1) {
      reportSearchMessage(575, __LINE__, __FILE__);
      return false;
    }
    if (onlyLibraries && (!fixedMods.empty() || !variableMods.empty())) {
      reportSearchMessage(576, __LINE__, __FILE__);
    }
    if (searchKind == kSearchPmf) {
      reportSearchMessage(577, __LINE__, __FILE__);
      return false;
    }
  }

  hasNucleicAcidDatabase = hasNucleicAcidDatabaseFlag ? 1 : 0;
  initPerDatabaseSets(static_cast<int>(databaseNames.size()));
  // No database is current until setCurrentDatabase is called.
  currentDatabase = -1;

  // If no database has a taxonomy, one message covers them all; otherwise each one lacking it is
  // named, except spectral libraries. Neither case stops the search.
  if (taxonomyChoice != nullptr && !anyTaxonomyIndex) {
    reportSearchMessage(556, __LINE__, __FILE__, taxonomyChoice->title);
  } else if (taxonomyChoice != nullptr) {
    for (std::size_t i = 0; i < databaseNames.size(); ++i) {
      if (taxonomyDatabases[i] || databaseTypes[i] == kSpectralLibrary) continue;
      reportSearchMessage(251, __LINE__, __FILE__, databaseNames[i], taxonomyChoice->title,
                          databaseNames[i]);
    }
  }
  return true;
}

// Makes database i current by loading its entry, its three parse rules and its taxonomy. A
// database without usable configuration for a rule gets that rule empty.
bool CSearchParameters::setCurrentDatabase(int i) {
  currentDatabase = i;
  if (i < 0 || i >= static_cast<int>(databaseNames.size())) {
    reportSearchMessage(27, __LINE__, __FILE__, "");
    return false;
  }
  const tessolin::kx_databaseentry* entry =
      findDatabaseEntry(databaseNames[static_cast<std::size_t>(i)]);
  if (entry == nullptr) return false;
  currentDatabaseEntry = entry;
  currentDatabaseType = entry->getType();
  tessolin::kx_datfile* datFile = m_configuration.datFile;
  compileParseRule(datFile, entry->getAccessionRule(), accessionRule);
  compileParseRule(datFile, entry->getAccessionRefRule(), thirdParseRule);
  compileParseRule(datFile, entry->getDescriptionRule(), descriptionRule);

  const int index = entry->getTaxonomyIndex();
  if (index != currentTaxonomyIndex || currentTaxonomyIndex == -1) {
    currentTaxonomyIndex = index;
    // The rules are filled before the tree is opened, because the hook reads them.
    taxonomyRules.fillFromConfig(datFile != nullptr ? datFile->getTaxonomyRules(index) : nullptr);
    taxonomyTree.reset();
    if (currentDatabaseType == kNucleicAcidDatabase && index >= 0 &&
        m_neighbours.openTaxonomyTree) {
      taxonomyTree = m_neighbours.openTaxonomyTree(taxonomyRules, entry->getName());
    }
  }
  return true;
}

// Call at the start of a pass, after prepareInstruments has built the tables. The modification
// facts are stored first because the tables are ordered by modAlternatives; without a hook all
// three are false.
void CSearchParameters::setupIonSeriesForPass() {
  const ModificationFacts facts =
      m_neighbours.modificationFacts ? m_neighbours.modificationFacts() : ModificationFacts{};
  modAlternatives = facts.anyMassAlternatives;
  modLinkedDefinition = facts.anyLinkedDefinition;
  modQuerySpecific = facts.anyQuerySpecific;
  if (instrumentTables.empty() || getSearchData(context).instrumentNames.empty()) return;
  for (const auto& tables : instrumentTables) tables->order(modAlternatives);
}

// Switches PMF modes off where they do not apply and never switches one on. The two output flags
// tell the caller which modes were lost to the protein mass limit alone.
void CSearchParameters::checkPmfIterationModes(bool quantitationActive, bool iterateOption,
                                               bool* iterationOffByMassFilter,
                                               bool* mixtureOffByMassFilter) {
  bool iterationOff = false;
  bool mixtureOff = false;
  if (quantitationActive) {
    pmfIntensityIteration = false;
    pmfIterationCompanion = false;
    pmfMixtureMode = false;
  }
  const QueryHolderFacts queries =
      m_neighbours.queryHolderFacts ? m_neighbours.queryHolderFacts() : QueryHolderFacts{};
  // Intensity iteration needs all three: precursor intensities given, not all equal, and the
  // option set.
  if (!(queries.precursorIntensitiesSeen && queries.precursorIntensitiesDiffer && iterateOption)) {
    pmfIntensityIteration = false;
  }
  // Exactly 1000 queries still qualify; 1001 do not.
  const bool notPlainPmf = queries.queryCount > kMaxPmfQueriesForIteration ||
                           (pmfParserFlag && !massOnlyQueries) || manualErrorTolerant ||
                           automaticErrorTolerant || fragmentPeaksPresent || seqPatternsPresent ||
                           compPresent || tagQueriesPresent;
  if (notPlainPmf) {
    pmfIntensityIteration = false;
    pmfMixtureMode = false;
  }
  if (queries.chunkCount > 1) {
    pmfIntensityIteration = false;
    pmfIterationCompanion = false;
    pmfMixtureMode = false;
  }
  // Tested last, so a flag is set only for a mode that survived everything above. With 1500
  // queries both modes are already off, and both flags stay false even under a mass limit.
  if (maxProteinResidues != kNoProteinMassLimit) {
    if (pmfIntensityIteration) {
      pmfIntensityIteration = false;
      iterationOff = true;
    }
    if (pmfMixtureMode) {
      pmfMixtureMode = false;
      mixtureOff = true;
    }
  }
  // Without mixture mode both hit limits are set to 50, replacing earlier values.
  if (!pmfMixtureMode) {
    queryHitListSize = 50;
    maxHits = 50;
  }
  // Either pointer may be null if the caller does not need the answer.
  if (iterationOffByMassFilter != nullptr) *iterationOffByMassFilter = iterationOff;
  if (mixtureOffByMassFilter != nullptr) *mixtureOffByMassFilter = mixtureOff;
}

namespace {
// The process's parameters read the process's configuration files.
struct ProcessSearchParameters {
  explicit ProcessSearchParameters(CGlobalContext* context) : parameters(context) {
    parameters.setConfiguration({getEnzymeFile(), getFragRulesFile(), tessolin::getDatFile()});
  }
  CSearchParameters parameters;
};
}  // namespace

// Built on the first call, with that call's context and the configuration files of that moment;
// later calls return the same object whatever context they pass.
CSearchParameters& getSearchParameters(CGlobalContext* context) {
  static ProcessSearchParameters process(context);
  return process.parameters;
}

}  // namespace korvex
