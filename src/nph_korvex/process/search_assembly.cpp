/*
 * Builds the parts one worker process's search runs on and hands the process's calls on to them.
 * beginSearch comes first: it makes the results context, the settings the process uses for its
 * contexts, the section writers and the chunk writer. The first prepareChunk builds the database
 * search over a set of group inputs, and each prepareChunk then refreshes those same inputs in
 * place for the chunk and pass at hand. The calls that select, open and search a database go
 * straight to that search, so they need a prepareChunk that succeeded. finishChunk adds up the
 * precursor entries, from which the next chunk of the same pass numbers on. The process and its
 * context are borrowed, and many callbacks refer back to this object or the process, so both must
 * outlive them.
 */
#include "nph_korvex/process/search_assembly.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "kxparser/configfiles/korvexdat/kx_libraryoptions.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/mass_component.h"
#include "nph_korvex/quantitation/mod_groups.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/upload_form_events.h"
#include "nph_korvex/input/engine_input_context.h"
#include "nph_korvex/process/chunk_results_writer.h"
#include "nph_korvex/output/outfile.h"
#include "nph_korvex/output/percolator_input.h"
#include "nph_korvex/output/search_section_writers.h"
#include "nph_korvex/output/config_sections.h"
#include "nph_korvex/process/context_database_search.h"
#include "nph_korvex/process/description_iterators.h"
#include "nph_korvex/process/error_tolerant_entries.h"
#include "kxparser/configfiles/speclib/kx_spectral_lib_file.h"
#include "nph_korvex/speclib/ms_pep_search.h"
#include "nph_korvex/process/library_search_thread.h"
#include "nph_korvex/process/search_context_settings.h"
#include "nph_korvex/process/search_outfile_neighbours.h"
#include "nph_korvex/process/search_thread_pool.h"
#include "nph_korvex/results/query_array_state.h"
#include "nph_korvex/results/search_results_context.h"
#include "nph_korvex/results/seq_iterate_results.h"
#include "nph_korvex/scoring/group_inputs_from_chunk.h"
#include "nph_korvex/scoring/pmf_mixtures.h"
#include "nph_korvex/scoring/shuffled_peptide_scorer.h"
#include "nph_korvex/util/seq_iterator_array.h"
#include "platform/freed_heap.h"
#include "tessolin/config/shared_configuration.h"
#include "tessolin/io/search_files.h"
#include "tessolin/percolator/feature_table.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/seqdb/genetic_codes.h"

namespace korvex {
namespace {

// The crosslinkers' terminal sites as the pair's matcher links them: a
// peptide terminus of any peptide, or only the protein's.
void setTerminusLinks(const LinkerSites& sites, CrosslinkPartner& partner) {
  // Both links are cleared first: the partner is kept from chunk to chunk, and a terminus linked
  // earlier would otherwise stay linked.
  partner.nTerminusLink.reset();
  partner.cTerminusLink.reset();
  // The wider kind wins whatever the order of the sites: protein N, peptide N, protein N gives
  // kProtein, then kAny, and the last one leaves kAny in place. A terminus no site names stays
  // empty, which means not linked.
  const auto widen = [](std::optional<TerminalKind>& link, TerminalKind kind) {
    if (!link || kind == TerminalKind::kAny) link = kind;
  };
  for (const std::int32_t kind : sites.kinds) {
    switch (kind) {
      case LinkerSites::kPeptideN: widen(partner.nTerminusLink, TerminalKind::kAny); break;
      case LinkerSites::kProteinN: widen(partner.nTerminusLink, TerminalKind::kProtein); break;
      case LinkerSites::kPeptideC: widen(partner.cTerminusLink, TerminalKind::kAny); break;
      case LinkerSites::kProteinC: widen(partner.cTerminusLink, TerminalKind::kProtein); break;
      // Other kinds of site are no terminus and leave both links as they are.
      default: break;
    }
  }
}

// Compared with the search's list of database types, where a database beyond the end of that list
// counts as type 0 and so not as nucleic acid.
constexpr int kNucleicAcidDatabase = 1;
// The width of the occurrences' accession buffers (NUL included): the
// largest the database compiler recorded for the search's databases
// (longest accession + 1), libraries and databases without one counting
// the default.
int accessionWidthOf(const std::vector<ContextSearchDatabase>& databases) {
  // Starts at 1, room for the NUL alone, which is also the answer for an empty list of databases.
  int width = 1;
  for (const ContextSearchDatabase& database : databases) {
    // A recorded width of 0 or less counts as not recorded. With no default in play, recorded
    // widths of 12 and 30 give 30; one library beside them raises that to the default if the
    // default is larger.
    const int recorded = database.record != nullptr && !database.library
                             ? tessolin::loadShared(database.record->searchSetting)
                             : 0;
    width = std::max(width, recorded > 0 ? recorded : kOccurrenceAccessionWidth);
  }
  return width;
}

// One genetic-code table set for the whole program: the contexts only read
// it. Only the translation of a nucleic-acid database reads it, so a search
// of protein databases gets none (about 400 KB of tables never made).
const tessolin::GeneticCodeTables* geneticCodesFor(const CSearchParameters& parameters, int job) {
  // The null goes both into the context settings and into the group inputs, so whatever reads the
  // tables there must first know that the search has a nucleic-acid database.
  if (parameters.hasNucleicAcidDatabase == 0) return nullptr;
  static tessolin::GeneticCodeTables codes;
  // The tables are filled by the first call that needs them and every later call returns the same
  // address, so the job number matters to that first load only.
  static bool loaded = false;
  if (!loaded) {
    tessolin::loadGeneticCodes(codes, nullptr, job);
    loaded = true;
  }
  return &codes;
}

// Gathers what the search needs to know of one database, named by its place in the parameters'
// list. The index must lie within databaseNames, which is read without a check; databaseTypes may
// be the shorter list.
ContextSearchDatabase databaseOf(const CSearchParameters& parameters,
                                 const tessolin::CJobManager& jobs, int index) {
  const std::string& name = parameters.databaseNames[static_cast<std::size_t>(index)];
  const int type = index < static_cast<int>(parameters.databaseTypes.size())
                       ? parameters.databaseTypes[static_cast<std::size_t>(index)]
                       : 0;
  ContextSearchDatabase database;
  // The record belongs to the job manager and may be null for a database it does not list. The
  // fields taken from it then keep their defaults.
  database.record = jobs.getDatabaseEntry(name);
  const auto decoy = parameters.decoyTypes.find(name);
  // A decoy type given for this database by name goes before the one of the whole search.
  database.decoyType = decoy != parameters.decoyTypes.end() ? decoy->second : parameters.decoyType;
  database.library = type == kSpectralLibrary;
  database.nucleicAcid = type == kNucleicAcidDatabase;
  database.taxonomy = parameters.taxonomyChoiceFor(index) != nullptr;
  if (database.record != nullptr) database.longestEntry = database.record->longestSequence;
  return database;
}

// Copies the choices the master lists need out of the parameters and options, so a later change to
// either is not seen by a search already built. The accession width and the callbacks are filled
// in by makeContextSearch.
MasterSettings masterSettingsOf(const CSearchParameters& parameters, const EngineOptions& options,
                                int groups) {
  MasterSettings settings;
  settings.modGroupCount = groups;
  settings.storeModPermutations = options.storeModPermutations;
  settings.autoSelectCharge = options.autoSelectCharge;
  settings.minPeaksForHomology = options.minPeaksForHomology;
  // The option is text in the configuration file and is parsed once here, when the search is
  // built, rather than for each chunk.
  settings.homologyPermutations = parseHomologyPermutations(
      tessolin::getDatFile()->getKorvexOptions()->getHomologyPermutations());
  settings.automaticErrorTolerant = parameters.automaticErrorTolerant;
  settings.decoySearch = parameters.decoySearch;
  settings.reportsProteinHits = parameters.scoresFingerprints();
  settings.intensityIteration = parameters.pmfIntensityIteration;
  settings.mixtureMode = parameters.pmfMixtureMode;
  return settings;
}

}  // namespace

// Takes no share in the process or its context; nothing is built until beginSearch.
SearchAssembly::SearchAssembly(CWorkerProcess& process)
    : m_process(process), m_context(process.context()) {}

// Defined here, where the types behind the owning pointers are complete.
SearchAssembly::~SearchAssembly() = default;

// Sets up everything that lasts for the whole search. It must run before the first prepareChunk,
// whose search and inputs are built on the results context made here. A task id of 0 means the
// search has no task.
void SearchAssembly::beginSearch(std::uint64_t taskId) {
  const CSearchParameters& parameters = getSearchParameters(m_context);
  // Made before the settings below, which keep a plain pointer to it.
  m_resultsContext = std::make_unique<SearchResultsContext>(m_context);
  m_contextSettings = makeSearchContextSettings(parameters, m_process.jobNumber());
  m_contextSettings.geneticCodes = geneticCodesFor(parameters, m_process.jobNumber());
  m_contextSettings.resultsContext = m_resultsContext.get();
  const bool proteinHits = parameters.scoresFingerprints();
  const bool nucleicAcid = parameters.hasNucleicAcidDatabase != 0;
  // The lists are sized for the chunk's queries, which are prepared by now.
  // Their rank records are left to the iterator array, which makes them for
  // all threads at once, and a list of an earlier chunk keeps its records.
  const auto prepare = [this, proteinHits, nucleicAcid](ResultRole role, CSeqIterateResults& list) {
    // This runs when a list is made or reused, not when beginSearch does, so it takes the pass
    // number of that moment. The context is refreshed before init, which sizes the list from it.
    m_resultsContext->setPassNumber(m_process.passNo());
    m_resultsContext->refresh();
    list.deferRankRecords(true);
    // Library matches are kept as the library program scored them, like
    // the library master list keeps them.
    if (role == ResultRole::kLibrary) {
      list.init(false, false, false, true, false);
    } else {
      list.init(proteinHits, nucleicAcid, false, false, false);
    }
  };
  // The new list refers to the results context and so must not outlive it; the caller owns the
  // list.
  m_contextSettings.makeResults = [this, prepare](ResultRole role) {
    auto list = std::make_unique<CSeqIterateResults>(*m_resultsContext, true);
    prepare(role, *list);
    return std::unique_ptr<CResultsBase>(std::move(list));
  };
  m_contextSettings.reuseResults = [prepare](ResultRole role, CResultsBase& list) {
    // A list of another class cannot be set up again here. False tells the caller so, and the list
    // is left untouched.
    auto* lists = dynamic_cast<CSeqIterateResults*>(&list);
    if (lists == nullptr) return false;
    prepare(role, *lists);
    return true;
  };
  // The process gets the address of a member, not a copy, so this object has to stay where it is
  // for as long as the process makes contexts.
  m_process.setSearchContextSettings(&m_contextSettings);

  // The writer's fixed sections read the checked search, its form and
  // options.
  getOutfile(m_context).useProcessSearch(percolatorSearch(parameters, tessolin::sharedOptionsSection()));
  // Copied and then moved into the section writers below, so each callback must be set before that
  // move.
  SearchSectionSettings sectionSettings = searchSectionSettingsOf(parameters, getOptions());
  CWorkerProcess& process = m_process;
  // Worked out when the section is written, not now: the modification groups are built anew for
  // each pass, and a map made here would not show those of the search.
  sectionSettings.crosslinkers = [&process, context = m_context] {
    return crosslinkerMapOf(getSearchParameters(context), getModGroups(context),
                            process.crosslinkNames());
  };
  // The library driver is asked for at each call, as are the two below, because the process may
  // not have one yet, or at all. Without a driver the answers are null, 0.0 and false.
  sectionSettings.library.entries = [&process]() -> const LibraryEntrySource* {
    return process.spectralLibraryDriver();
  };
  sectionSettings.library.entriesInRange = [&process](double low, double high) {
    const MSPepSearch* driver = process.spectralLibraryDriver();
    return driver != nullptr ? static_cast<double>(driver->entriesInRange(low, high)) : 0.0;
  };
  sectionSettings.library.hasReferences = [&process] {
    const MSPepSearch* driver = process.spectralLibraryDriver();
    return driver != nullptr && driver->hasReferences();
  };
  m_sections = std::make_unique<SearchSectionWriters>(std::move(sectionSettings));
  CSearchParameters& search = getSearchParameters(m_context);
  // The proteins section's titles are read by as many readers as the
  // search has threads, whose iterators are closed by then.
  m_descriptions = std::make_unique<DescriptionIterators>(
      search, m_process.jobManager(), m_process.jobNumber(), getOptions().maxDescriptionLen,
      [&process] { return process.largestThreadCount(); });
  // The section writers keep plain pointers to the description iterators for two uses, the
  // proteins' titles and the hits' entries, while this object owns them.
  m_sections->setProteinDescriptions(m_descriptions.get());
  m_sections->setHitEntries(m_descriptions.get());
  OutfileNeighbours neighbours;
  neighbours.instrument = outfileInstrumentOf(parameters);
  neighbours.unimodDelta = unimodDeltaOf;
  DescriptionIterators& descriptions = *m_descriptions;
  neighbours.openDescriptionIterators = [&descriptions](bool withDescriptions, bool) {
    return descriptions.open(withDescriptions);
  };
  neighbours.closeDescriptionIterators = [&descriptions] { descriptions.close(); };
  // Only a standalone process gets these two steps. Other kinds leave both callbacks empty and
  // keep their lists, contexts and queries until the owners free them.
  if (process.kind() == ProcessKind::kStandalone) {
    // Once the last chunk's results are in the file nothing reads the
    // contexts' lists, the contexts nor the chunk's queries: they go while
    // the file is synced, on the search's threads, rather than one by one
    // on this thread once those have ended.
    neighbours.besideTheSync = [this, &process] {
      // Without an iterator array no search was set up, so there is nothing to release and the
      // pool is not asked to end here.
      CSeqIteratorArray* array = process.iteratorArray();
      if (array == nullptr) return;
      // What is freed from here on goes with the process: its pages are
      // not handed back one heap at a time while the other threads wait
      // on that heap's lock.
      platform::keepFreedPagesToTheEnd();
      // Running out of memory while freeing ends only the freeing: the steps not reached are
      // skipped, and the threads are still asked to end below. The search itself must not fail
      // this late.
      try {
        array->releaseAtTheEnd();
        if (m_search) m_search->releaseAtTheEnd();
        process.freeChunkQueries();
      } catch (const std::bad_alloc&) {
        // What is left goes with its owner.
      }
      // Nothing is lent after this: the threads end while the file is
      // synced rather than when the search joins them.
      if (SearchThreadPool* pool = process.searchThreadPool()) pool->askToEnd();
    };
    // Nobody reads the request's copy any more: it gives back its pages
    // while the search's threads are idle, rather than when it is removed
    // after the marker, where the process's exit would often wait for the
    // thread freeing them.
    neighbours.besideTheQueriesCopy = [&process] {
      // The request's copy is finished with before its file is emptied.
      finishRequestCopy();
      tessolin::emptyRequestCopy(process.getResultsFileName(), resultsFileGiven());
    };
  }
  // An empty optional, not a task numbered 0, tells the writer that there is no task.
  std::optional<std::uint64_t> task;
  if (taskId != 0) task = taskId;
  // The writer takes this object as the source of its results, so the result getters below must
  // answer for as long as it writes.
  ChunkResultsInputs inputs =
      chunkResultsInputsOf(*this, getQueryArray(), parameters, process.jobManager(),
                           [&process] { return static_cast<std::time_t>(process.startTime()); },
                           task);
  // A node of a search split by query writes only its own share of the queries, and the writer is
  // told so.
  inputs.splitByQueryNode = process.kind() == ProcessKind::kNodeSplitByQuery;
  m_writer = std::make_unique<ChunkResultsWriter>(getOutfile(m_context), *m_sections,
                                                  std::move(inputs), std::move(neighbours));
}

// Builds the search once, at the first prepareChunk, from what stays the same in every chunk. What
// changes with the chunk or pass is left to refreshChunkSources. The parts are made in order of
// need: inputs, shuffles, query state, then the search that refers to them.
bool SearchAssembly::makeContextSearch() {
  CSearchParameters& parameters = getSearchParameters(m_context);
  const EngineOptions& options = getOptions();
  CModGroups& groups = getModGroups(m_context);
  CSeqIteratorArray* array = m_process.iteratorArray();
  // The search works on the process's iterators, so without them nothing is built and prepareChunk
  // fails. Since no search is stored, the next prepareChunk tries again.
  if (array == nullptr) return false;

  ChunkGroupSources sources;
  sources.queries = &getQueryArray().array;
  sources.massType = parameters.massType;
  sources.maxSequenceLen = options.maxSequenceLen;
  sources.maxNumPeptides = options.maxNumPeptides;
  sources.limits.minPepLenInSearch = options.minPepLenInSearch;
  sources.limits.maxPepNumVarMods = options.maxPepNumVarMods;
  sources.limits.maxPepNumModifiedSites = options.maxPepNumModifiedSites;
  sources.limits.isotopeErrors = parameters.isotopeErrors;
  sources.modLimits.maxPepModArrangements = options.maxPepModArrangements;
  sources.modLimits.maxPepNumVarMods = options.maxPepNumVarMods;
  sources.modLimits.maxPepNumModifiedSites = options.maxPepNumModifiedSites;
  sources.dispatch.quantitation = parameters.quantitationChosen();
  sources.poller = m_process.asyncRequest();
  sources.controlWord = m_process.jobManager().entryControlWord();
  sources.tolerances = {parameters.peptideTolerance, parameters.peptideToleranceUnit,
                        parameters.fragmentTolerance, parameters.fragmentToleranceUnit};
  sources.minEtagMassDelta = options.minEtagMassDelta;
  sources.maxEtagMassDelta = options.maxEtagMassDelta;
  sources.geneticCodes = geneticCodesFor(parameters, m_process.jobNumber());
  // Later code changes the sources through sources() rather than making new inputs, because the
  // shuffles and the search keep a reference to this object.
  m_inputs = std::make_unique<ChunkGroupInputs>(sources);
  // Shuffled peptides never sharpen thresholds in manual error-tolerant mode.
  if (!parameters.manualErrorTolerant) {
    // Otherwise the pointer stays null and the search is handed a null for its shuffles.
    m_shuffles = std::make_unique<ShuffledPeptideScoring>(*m_inputs, *m_resultsContext);
  }

  // The query state reads the chunk's queries as it is built, so it is up to date for the first
  // chunk.
  m_queryState = std::make_unique<QueryArrayState>(getQueryArray().array);
  // Lets refreshChunkSources skip its first refresh, which would only repeat the work just done.
  m_queryStateCurrent = true;
  ContextSearchSettings settings;
  for (int database = 0; database < static_cast<int>(parameters.databaseNames.size());
       ++database) {
    // Pushed in the order of the parameters, so a database's index is the same here as in the
    // callbacks below.
    settings.databases.push_back(databaseOf(parameters, m_process.jobManager(), database));
  }
  settings.decoySearch = parameters.decoySearch;
  // At least one group is counted even when the search built none, so that the tables sized by
  // group are not empty.
  settings.master = masterSettingsOf(parameters, options, std::max(1, groups.groupCount));
  // Must follow the loop above, since the width is taken from all the databases.
  settings.master.accessionWidth = accessionWidthOf(settings.databases);
  settings.shuffles = m_shuffles.get();
  CWorkerProcess& process = m_process;
  // The first pass chooses the error-tolerant pass's proteins; the query
  // data of a decoy search exist from the standard pass's start to its end.
  prepareErrorTolerantEntries(parameters);
  settings.master.addErrorTolerantProtein = [&parameters](int database, int entry) {
    addErrorTolerantEntry(parameters, database, entry);
  };
  settings.errorTolerantEntry = [&parameters](int database, int entry) {
    return isErrorTolerantEntry(parameters, database, entry);
  };
  // The mixtures of a fingerprint: over the chunk's queries as the first
  // group's protein scoring saw them, with the search's model.
  settings.master.makeMixtureSearch = [this, &parameters]() -> std::unique_ptr<MixtureSearch> {
    // Either part may be missing: the first group may have scored no fingerprint, or the process
    // may have no probability model. A null then means that no mixtures are searched.
    const PmfQueryArray* queries = m_inputs ? m_inputs->pmfQueries(0) : nullptr;
    const CPepProb* model = m_process.pepProb();
    if (queries == nullptr || model == nullptr) return nullptr;
    return std::make_unique<PmfMixtureSearch>(*queries, *model, parameters.maxHits);
  };
  // The process owns both lists. They are asked for at each call since they exist only during part
  // of the search.
  settings.fdrData = [&process](bool decoy) {
    return decoy ? process.decoyFdrData() : process.targetFdrData();
  };
  settings.selectDatabase = [&process](int database) { process._selectDatabase(database); };
  // A diagnostic switch: the slow full pairing, to compare the chosen
  // pairs' matches with.
  settings.crosslinkFullPairing =
      process.getEnvironmentVariable("KORVEX_CROSSLINK_FULL_PAIRING").value_or("") == "1";
  // Turns the search's message numbers into the process's errors. 611 takes its argument as a
  // whole number, and text that is no number becomes 0; every number other than 432 and 611 is
  // reported as 394.
  settings.report = [&process](int number, const std::string& argument) {
    if (number == 432) {
      process.reportError(432, __LINE__, __FILE__);
    } else if (number == 611) {
      process.reportError(611, __LINE__, __FILE__, std::atoi(argument.c_str()));
    } else {
      process.reportError(394, __LINE__, __FILE__);
    }
  };
  settings.searchLibrary = [this](const std::string& queryFile, int database,
                                  CResultsBase* results) {
    // Filled in by searchLibraryBlocks and returned as the answer, so a library that matched
    // nothing gives false.
    bool anyMatch = false;
    searchLibraryBlocks(queryFile, libraryInputs(database), results, anyMatch);
    return anyMatch;
  };
  settings.libraryCounts = [&process](int database) {
    const MSPepSearch* driver = process.spectralLibraryDriver();
    // No driver, no library for this database or a library that is not ok all count as 0 entries
    // and 0 residues, so the totals still add up.
    tessolin::kx_spectral_lib_file* library =
        driver != nullptr ? driver->library(database) : nullptr;
    return library != nullptr && library->isOk()
               ? std::pair<std::int32_t, std::int64_t>(library->getNumberOfEntries(),
                                                       library->getNumberOfResidues())
               : std::pair<std::int32_t, std::int64_t>(0, 0);
  };
  // The array, inputs, results context and query state go in by reference and must outlive the
  // search; the settings are moved in and cannot be changed here afterwards.
  m_search = std::make_unique<ContextDatabaseSearch>(*array, *m_inputs, *m_resultsContext,
                                                     *m_queryState, std::move(settings));
  // The process reads the threads' states from the search itself, through a pointer it does not
  // own.
  m_process.setThreadStatuses(m_search.get());
  return true;
}

// Brings the shared inputs up to date before each chunk. Values that differ between passes, such
// as the cleavage rules, missed cleavages and modification groups, are set again each time, even
// when they have not changed.
void SearchAssembly::refreshChunkSources(const ChunkSearchSetup& chunk) {
  CSearchParameters& parameters = getSearchParameters(m_context);
  const EngineOptions& options = getOptions();
  m_views = ionScoreViewsOf(parameters, getSearchData(m_context));
  // Kept in a member because the sources below hold its address. It is made from the views, so the
  // views have to be renewed first.
  m_ionContext = m_views.context(options.minPeakIteration, m_process.jobNumber());

  ChunkGroupSources& sources = m_inputs->sources();
  sources.queries = &getQueryArray().array;
  // Every pass builds its modification groups afresh: the components of an
  // earlier pass are gone.
  const CModGroups& groups = getModGroups(m_context);
  // The list holds addresses within the groups, not copies, so it lasts only until the groups are
  // built again.
  sources.components.clear();
  for (int group = 0; group < groups.groupCount; ++group) {
    sources.components.push_back(&groups.groups[static_cast<std::size_t>(group)]);
  }
  // Null when the groups have no main component.
  sources.mainComponent = groups.mainComponent.get();
  // A modification with neutral losses: the matches say which loss each
  // modified site took.
  sources.tempsOptions.hasLossStrings = groups.hasNeutralLossMasses;
  m_resultsContext->setModificationStrings(groups.hasNeutralLossMasses, false, false);
  sources.rules = parameters.cleaveRules.get();
  sources.missedCleavages = parameters.missedCleavages;
  sources.dispatch.manualErrorTolerant = parameters.manualErrorTolerant;
  sources.dispatch.semiSpecific = parameters.cleaveRules && parameters.cleaveRules->semiSpecific;
  sources.limits.manualErrorTolerant = parameters.manualErrorTolerant;
  sources.limits.loopLinks = parameters.crosslinkSearch && parameters.loopLink;
  sources.crosslinkPartner.minPrecursorMr = parameters.crosslinkMinPrecursorMr;
  sources.crosslinkPartner.minCharge = parameters.crosslinkMinCharge;
  // Emptied first, since the loop only adds: a pair of sites from an earlier chunk would otherwise
  // remain. A site named twice among the others is kept once.
  sources.pairRules.clear();
  for (const auto& [site, others] : parameters.crosslinkNonPairingSites) {
    sources.pairRules[site].insert(others.begin(), others.end());
  }
  if (const CSeqIteratorArray* array = m_process.iteratorArray()) {
    setTerminusLinks(array->collectionRules().sites, sources.crosslinkPartner);
  }
  sources.limits.errorTolerantPass = chunk.inErrorTolerantPass();
  // A null here says that this search needs no ion scoring.
  sources.ionContext = parameters.ionScoringNeeded ? &m_ionContext : nullptr;
  sources.modLimits.tableDimension = getSearchData(m_context).maxIons;
  // Taken from the first set of columns; with none, one column is kept so that the tables have a
  // width.
  sources.maxSeriesColumns = m_views.columns.empty() ? 1 : m_views.columns.front().primaryCount;
  // Matches keep their matched ions only for Percolator's fragment features.
  const tessolin::kx_korvexoptions& section = tessolin::sharedOptionsSection();
  // Both must hold: a Percolator search whose feature list has no fragment features does not pay
  // for keeping the ions.
  sources.keepFragments =
      percolatorSearch(parameters, section) &&
      tessolin::hasFragmentFeatures(tessolin::makePercolatorFeatureList(section));
  // A pass numbers its queries from its first chunk on.
  const int queriesBefore = m_process.chunkState().queriesBefore;
  // finishChunk adds each chunk's precursor entries. If two chunks hold 500 and 300, the second
  // starts at 500 and a third at 800; the next pass's first chunk has no queries before it and
  // starts at 0 again.
  if (queriesBefore == 0) m_entriesBefore = 0;
  refreshProteinScoring(chunk);
  m_queryState->setEarlierChunks(queriesBefore, m_entriesBefore);
  // The flag is true only straight after makeContextSearch. The exchange clears it, so the first
  // chunk skips the refresh and each later chunk, which has other queries, gets one.
  if (!std::exchange(m_queryStateCurrent, false)) m_queryState->refresh();
  // The pass number and the modification strings are set before the refresh, which takes them in
  // for the chunk.
  m_resultsContext->setPassNumber(chunk.passNo);
  m_resultsContext->refresh();
}

// Sets or clears the fingerprint's protein scoring for the chunk. The model and the settings are
// always given together or not at all.
void SearchAssembly::refreshProteinScoring(const ChunkSearchSetup& chunk) {
  const CSearchParameters& parameters = getSearchParameters(m_context);
  ChunkGroupSources& sources = m_inputs->sources();
  const CPepProb* model = m_process.pepProb();
  if (!parameters.scoresFingerprints() || model == nullptr) {
    // Cleared rather than left alone, as the inputs last from chunk to chunk and would still point
    // to the model of an earlier one.
    sources.pmfModel = nullptr;
    sources.protein = nullptr;
    return;
  }
  // The scale and its table belong to the process and are made for the chunk, so they are taken
  // again each time.
  const auto& tables = m_process.chunkTables();
  ProteinScoringSettings& settings = m_proteinSettings;
  settings.errorTolerantPass = chunk.errorTolerantPass;
  settings.segmentLimit = parameters.maxProteinResidues;
  settings.peptideScoreScale = tables.peptideScoreScale;
  settings.scaleTable = tables.peptideScores;
  settings.currentDatabase = parameters.currentDatabase;
  const CModGroups& groups = getModGroups(m_context);
  // The main component goes first, then the first modification group. With neither, the terminal
  // masses below keep the values they had.
  const CMassComponent* main = groups.mainComponent ? groups.mainComponent.get()
                               : groups.groupCount > 0 ? &groups.groups[0]
                                                       : nullptr;
  if (main != nullptr) {
    // Each element mass has two columns: mass type 1 reads the second and every other type the
    // first.
    const int t = parameters.massType == 1 ? 1 : 0;
    settings.proteinNTermMass = main->elementMass[CMassComponent::kH][t];
    settings.proteinCTermMass = main->elementMass[CMassComponent::kOH][t];
  }
  sources.pmfModel = model;
  // Points to a member that is filled in again for each chunk, so it must not be kept as a record
  // of an earlier one.
  sources.protein = &settings;
}

// Collects what the library program's threads need for one database. It reads the chunk's queries
// and the results context, so it has to be called within a prepared chunk.
LibraryThreadInputs SearchAssembly::libraryInputs(int database) {
  const CSearchParameters& parameters = getSearchParameters(m_context);
  const CModGroups& groups = getModGroups(m_context);
  LibraryThreadInputs in;
  in.options = &tessolin::sharedOptionsSection();
  in.driver = m_process.spectralLibraryDriver();
  in.database = database;
  // Without a driver the tolerances keep their defaults.
  if (in.driver != nullptr) in.tolerances = in.driver->toleranceArgumentsFor(database);
  if (database >= 0 && database < static_cast<int>(parameters.databaseNames.size())) {
    if (const tessolin::CONTROL_FILE_DB* record = m_process.jobManager().getDatabaseEntry(
            parameters.databaseNames[static_cast<std::size_t>(database)])) {
      // A record that gives 0 blocks still means one block to search, as does an index outside the
      // list or a database without a record.
      in.blockCount = std::max(1, static_cast<int>(tessolin::loadShared(record->libraryBlocks)));
    }
  }
  in.unimod = tessolin::getUnimodFile();
  if (groups.groupCount > 0) {
    // Read from the first column whatever the mass type. A mass of 0 or less counts as not set and
    // leaves the default.
    const double hydrogen = groups.groups[0].elementMass[CMassComponent::kH][0];
    if (hydrogen > 0) in.hydrogenMass = hydrogen;
  }
  in.queryCount = static_cast<int>(getQueryArray().array.queries.size());
  in.minPeptideLength = getOptions().minPepLenInSearch;
  // Relies on the context's refresh for this chunk.
  in.maxPeptideLength = m_resultsContext->longestPeptide();
  CWorkerProcess& process = m_process;
  // Both callbacks hold the process by reference and report through it, so the inputs must not
  // outlive the process.
  in.reportCommandFailed = [&process](const std::string& commandLine, int exitCode,
                                      const std::string& errorText) {
    process.reportError(87, __LINE__, __FILE__, commandLine, exitCode, errorText);
  };
  in.reportBadRow = [&process](const std::string& resultFile, const std::string& errorText) {
    process.reportError(582, __LINE__, __FILE__, resultFile, errorText);
  };
  return in;
}

// The start of each chunk: builds the search if there is none yet, refreshes its sources, writes
// the library's query file and lets the search prepare. False means that the chunk cannot be
// searched. The order matters, as the search prepares from the refreshed sources.
bool SearchAssembly::prepareChunk(const ChunkSearchSetup& chunk) {
  if (!m_search && !makeContextSearch()) return false;
  refreshChunkSources(chunk);
  // The library program reads the chunk's queries from a file of its own.
  const CSearchParameters& parameters = getSearchParameters(m_context);
  // The error-tolerant pass does not search the library, so no file is written for it.
  if (parameters.hasSpectralLibrary && !chunk.errorTolerantPass) {
    const std::string chunkFile = m_process.getChunkFileName();
    // The name is given to the process even when there is no driver to write the file.
    m_process.setChunkQueryFile(chunkFile);
    if (MSPepSearch* driver = m_process.spectralLibraryDriver()) {
      driver->outputMGFforLibrarySearch(m_process.jobNumber(), chunkFile, getQueryArray().array);
    }
  }
  return m_search->prepareChunk(chunk);
}

// Does nothing before a search exists, like finishChunk and releaseChunk, so the process may call
// them after a prepareChunk that failed.
void SearchAssembly::completeMasterLists() {
  if (m_search) m_search->completeMasterLists();
}

void SearchAssembly::finishChunk(const ChunkSearchSetup& chunk) {
  if (!m_search) return;
  m_search->finishChunk(chunk);
  // Counted from the query state of this chunk, so it has to come before the next prepareChunk
  // refreshes that state.
  m_entriesBefore += m_queryState->precursorEntryCount();
}

void SearchAssembly::releaseChunk() {
  if (m_search) m_search->releaseChunk();
}

// This getter and the three below give null until the search is built. The lists belong to the
// search and go with it.
CMasterResults* SearchAssembly::targetResults() {
  return m_search ? m_search->targetResults() : nullptr;
}

CMasterResults* SearchAssembly::decoyResults() {
  return m_search ? m_search->decoyResults() : nullptr;
}

CMasterResults* SearchAssembly::libraryResults() {
  return m_search ? m_search->libraryResults() : nullptr;
}

CMasterResults* SearchAssembly::crosslinkResults() {
  return m_search ? m_search->crosslinkResults() : nullptr;
}

int SearchAssembly::databaseCount() const {
  return static_cast<int>(getSearchParameters(m_context).databaseNames.size());
}

// An index past the end of the type list is not a library. The index must not be negative.
bool SearchAssembly::isSpectralLibrary(int database) const {
  const std::vector<int>& types = getSearchParameters(m_context).databaseTypes;
  return database < static_cast<int>(types.size()) &&
         types[static_cast<std::size_t>(database)] == kSpectralLibrary;
}

// The results context is switched first, so that the lists already stand on the new database when
// the search selects it. Like the calls below, it uses the search without a test and needs a
// prepared chunk.
void SearchAssembly::selectDatabase(int database) {
  m_resultsContext->setCurrentDatabase(database);
  m_search->selectDatabase(database);
}

// The counter is handed on by address and is the caller's, so it must stay in place for as long as
// the search's threads use it.
void SearchAssembly::openDatabase(int threads, std::int32_t* counter, std::int32_t lastEntry) {
  m_search->openDatabase(threads, counter, lastEntry);
}

void SearchAssembly::searchThread(int thread) { m_search->searchThread(thread); }

// Searches on the thread that calls, which gets its turn for other work through betweenEntries.
void SearchAssembly::searchOnCallingThread(int thread,
                                           const std::function<void()>& betweenEntries) {
  m_search->searchOnCallingThread(thread, betweenEntries);
}

void SearchAssembly::searchLibrary(const std::string& queryFile) {
  m_search->searchLibrary(queryFile);
}

int SearchAssembly::threadStatus(int thread) const { return m_search->threadStatus(thread); }

void SearchAssembly::setThreadStatus(int thread, int status) {
  m_search->setThreadStatus(thread, status);
}

std::int64_t SearchAssembly::threadProgress(int thread) const {
  return m_search->threadProgress(thread);
}

void SearchAssembly::collectDatabaseCounts(int database, int threads, bool library) {
  m_search->collectDatabaseCounts(database, threads, library);
}

// Needs only beginSearch, not a prepared chunk, since the writer is made there.
void SearchAssembly::startQuerySections() { m_writer->startQuerySections(); }

void SearchAssembly::writeChunk(
    bool errorTolerantPass, bool crosslinkPass, bool lastPass, bool lastChunk,
    const std::vector<std::pair<std::string, std::int32_t>>& crosslinkMasses) {
  // The configuration copies are written with the standard pass's last
  // chunk, when the modification groups of the search are built.
  if (lastChunk && !errorTolerantPass && !crosslinkPass) {
    // Held in a member because the section writers keep only its address, which is set before the
    // chunk is written.
    m_configuration = std::make_unique<ConfigurationWriter>(configurationSourcesOf(
        getSearchParameters(m_context), getModGroups(m_context)));
    m_sections->setConfiguration(m_configuration.get());
  }
  m_writer->writeChunk(errorTolerantPass, crosslinkPass, lastPass, lastChunk, crosslinkMasses);
}

}  // namespace korvex
