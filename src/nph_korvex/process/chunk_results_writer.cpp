/*
 * Gathers what a search has produced for one chunk of queries and hands it to the results file in
 * that file's own record types. Search state is not copied up front: chunkResultsInputsOf and
 * searchSectionSettingsOf wrap the live objects in callbacks, and writeChunk calls the input
 * callbacks afresh for each chunk. The outfile...From functions turn master results, mass
 * components and parameters into plain records, which writeChunk ties together in an OutfileChunk
 * for COutfile. Query totals, masses and job data live in the writer between calls, and the query
 * totals build up until a last chunk ends the pass.
 */
#include "nph_korvex/process/chunk_results_writer.h"

#include <algorithm>

#include "nph_korvex/input/ion_series_table.h"
#include "nph_korvex/input/query.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_iterations.h"
#include "nph_korvex/output/outfile.h"
#include "nph_korvex/output/protein_hits.h"
#include "nph_korvex/output/search_section_writers.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/mass_component.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/process/database_search.h"
#include "nph_korvex/quantitation/mod_groups.h"
#include "nph_korvex/results/master_results.h"
#include "tessolin/jobs/kx_job.h"

namespace korvex {

namespace {

// Gives null both for an index outside the table list and for an entry of another dynamic type, so
// callers need one test to learn that an instrument has no ion series tables.
const IonSeriesInstrumentTables* instrumentTablesOf(const CSearchParameters& parameters,
                                                    int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= parameters.instrumentTables.size()) {
    return nullptr;
  }
  return dynamic_cast<const IonSeriesInstrumentTables*>(
      parameters.instrumentTables[static_cast<std::size_t>(index)].get());
}

}  // namespace

// Flattens one result list into per-database counts and per-iteration score histograms. The
// per-database vectors stay parallel: position i means the same database in each of them.
OutfileResults outfileResultsFrom(const CMasterResults& list, int iterations) {
  OutfileResults results;
  const auto& sequences = list.sequencesSearched();
  for (std::size_t db = 0; db < sequences.size(); ++db) {
    // The clamp comes before the cast because a negative count would wrap: -1 would be written as
    // 4294967295 instead of 0.
    results.sequences.push_back(static_cast<std::uint32_t>(std::max(sequences[db], 0)));
    results.sequencesAfterTaxonomy.push_back(static_cast<std::uint32_t>(
        std::max<std::int64_t>(list.getSequencesAfterTaxonomy(static_cast<int>(db)), 0)));
  }
  results.residues = list.residuesSearched();
  // Padded with zeros, or cut, to one entry per database so that the residue counts line up with
  // the sequence counts.
  results.residues.resize(sequences.size(), 0);
  results.chosenIteration = list.bestIteration();
  // Covers the chosen iteration even if it lies beyond the count passed in: with iterations 1 and
  // best iteration 2, max(1, 3) gives three histograms. The clamp keeps at least one and at most
  // kMaxIterations.
  const int count =
      std::clamp(std::max(iterations, results.chosenIteration + 1), 1, kMaxIterations);
  for (int i = 0; i < count; ++i) {
    std::array<std::int32_t, OutfileResults::kDistributionBins> bins{};
    const std::span<const std::int32_t> histogram = list.histogram(i);
    // Copies only as many bins as both sides have; a shorter histogram leaves the remaining bins
    // at the zeros set above.
    std::copy_n(histogram.begin(), std::min(histogram.size(), bins.size()), bins.begin());
    results.distributions.push_back(bins);
  }
  // Protein hit counts are added for fingerprint hit lists alone, and the mixture member count
  // only if such a list also has a mixture search.
  if (const CQueryHitList* hits = list.hitList(); hits != nullptr && hits->isPmf()) {
    addProteinHitCounts(results, *hits, count);
    if (const MixtureSearch* mixtures = list.mixtureSearch()) {
      results.mixtureMemberCount = static_cast<int>(mixtures->extraHits().size());
    }
  }
  return results;
}

namespace {

// A negative code marks a modification that no number in a match's modification string can refer
// to, so the lists below leave it out, as they do null entries.
bool numbered(const CModification* m) { return m != nullptr && m->code >= 0; }

}  // namespace

std::vector<const CModification*> setZeroResidues(const CMassComponent& component) {
  std::vector<const CModification*> mods;
  if (component.residueModifications.empty()) return mods;
  for (const CModification* m : component.residueModifications[0]) {
    if (numbered(m)) mods.push_back(m);
  }
  return mods;
}

// Collects the numbered terminal entries of the first set. Without pairs it stops after the single
// entries, which stand directly behind the fixed base; with pairs it runs to the end of the row.
std::vector<const CModification*> setZeroTerminals(const CMassComponent& component,
                                                   bool withPairs) {
  std::vector<const CModification*> mods;
  if (component.terminalCombinations.empty()) return mods;
  const auto& terminals = component.terminalCombinations[0];
  std::size_t end = terminals.size();
  if (!withPairs && !component.singleTerminalCount.empty()) {
    // The added 1 accounts for entry 0: with a single count of 3, end becomes 4 and the loop
    // visits entries 1 to 3. The min keeps the bound inside the row if the count is larger than
    // it.
    end = std::min(end, static_cast<std::size_t>(component.singleTerminalCount[0]) + 1);
  }
  // Entry 0 is the fixed base, which no number names.
  for (std::size_t i = 1; i < end; ++i) {
    if (numbered(terminals[i])) mods.push_back(terminals[i]);
  }
  return mods;
}

// Residue and element masses are copied for both mass types, whereas the terminal groups and
// ignored masses are taken only for the type the search used.
OutfileMassComponent outfileMassComponentFrom(const CMassComponent& component, int massType) {
  OutfileMassComponent masses;
  for (int t = 0; t < 2; ++t) {
    std::copy_n(component.residueMass[t], 26, masses.residues[t].begin());
    masses.hydrogen[t] = component.elementMass[CMassComponent::kH][t];
    masses.carbon[t] = component.elementMass[CMassComponent::kC][t];
    masses.nitrogen[t] = component.elementMass[CMassComponent::kN][t];
    masses.oxygen[t] = component.elementMass[CMassComponent::kO][t];
    masses.electron[t] = component.elementMass[CMassComponent::kElectron][t];
  }
  // Type 1 selects the average masses and any other value the monoisotopic ones, which keeps t a
  // valid index into the two-element arrays.
  const int t = massType == 1 ? 1 : 0;
  masses.plainNTerm = component.elementMass[CMassComponent::kH][t];
  masses.plainCTerm = component.elementMass[CMassComponent::kOH][t];
  // The terminal groups start as plain H and OH and are replaced below only on the side that a
  // merged fixed modification changes, so the plain values remain available beside them.
  masses.nTerm = masses.plainNTerm;
  masses.cTerm = masses.plainCTerm;
  auto fixed = [&](int slot) -> const CModification* {
    return slot >= 0 && slot < CMassComponent::kMaxFixedMods
               ? component.fixedModifications[static_cast<std::size_t>(slot)]
               : nullptr;
  };
  // The terminal groups the search scored: every fixed terminal
  // modification merged, as the residue masses carry the fixed residue ones.
  if (const CModification* terminal = component.combinedFixed) {
    if (terminal->changesNTerm) masses.nTerm = terminal->nTermMasses[t];
    if (terminal->changesCTerm) masses.cTerm = terminal->cTermMasses[t];
  }
  // A slot past kMaxFixedMods yields null instead of being dropped, so list position i still
  // stands for fixed modification i.
  for (int i = 0; i < component.fixedCount; ++i) masses.fixedMods.push_back(fixed(i));
  // The peptides' modification strings carry the numbers of the first set:
  // its single terminal entries and its residue modifications are what the
  // section lists under those numbers (pairs of terminal entries are only
  // a search device; a string names each terminus by its single entry).
  masses.firstList = setZeroTerminals(component, false);
  masses.secondList = setZeroResidues(component);
  const auto ignored = [&](const CModification* m) {
    if (m != nullptr) masses.ignoreMasses.push_back(t == 1 ? m->ignoreAvg : m->ignoreMono);
  };
  // The order is fixed modifications, then residue, then terminal ones, so the second list goes
  // before the first. Null entries add nothing.
  for (const CModification* m : masses.fixedMods) ignored(m);
  for (const CModification* m : masses.secondList) ignored(m);
  for (const CModification* m : masses.firstList) ignored(m);
  return masses;
}

namespace {

// The component's variable modifications under the codes the matches carry:
// those of its first set's rows (residue modifications, then the terminal
// combinations after the fixed one).
std::vector<const CModification*> numberedVariableMods(const CMassComponent& component) {
  std::vector<const CModification*> mods = setZeroResidues(component);
  for (const CModification* m : setZeroTerminals(component, true)) mods.push_back(m);
  return mods;
}

}  // namespace

// Returns an empty map unless the search is a crosslink search and a main component exists.
// Otherwise the fixed modifications and the numbered variable ones, terminal pairs included, are
// handed to buildCrosslinkerMap.
CrosslinkerMap crosslinkerMapOf(const CSearchParameters& parameters, const CModGroups& groups,
                                const std::map<std::string, int>& names) {
  const CMassComponent* main = groups.mainComponent.get();
  if (!parameters.crosslinkSearch || main == nullptr) return {};
  std::vector<const CModification*> fixed;
  for (int i = 0; i < main->fixedCount && i < CMassComponent::kMaxFixedMods; ++i) {
    fixed.push_back(main->fixedModifications[static_cast<std::size_t>(i)]);
  }
  return buildCrosslinkerMap(fixed, numberedVariableMods(*main), names, parameters.loopLink);
}

// massType is used directly as an array index here, so the caller must pass 0 or 1;
// searchSectionSettingsOf reduces it to that before capturing it.
CrosslinkPeptideMasses crosslinkPeptideMassesOf(const CMassComponent& component, int massType) {
  const auto t = static_cast<std::size_t>(massType);
  CrosslinkPeptideMasses masses;
  const double plainN = component.elementMass[CMassComponent::kH][t];
  const double plainC = component.elementMass[CMassComponent::kOH][t];
  masses.terminalGroupMass = plainN + plainC;
  for (int i = 0; i < component.fixedCount; ++i) {
    const CModification* m = component.fixedModifications[static_cast<std::size_t>(i)];
    if (m == nullptr) continue;
    double change = 0.0;
    // The terminal mass of a modification is that of the whole group, and terminalGroupMass
    // already holds the plain one, so only the difference counts: an N-terminal group of 43.0 over
    // a hydrogen of 1.0 adds 42.0. A code of -1 leaves that terminus out.
    if (m->nTermCode != -1) change += m->nTermMasses[t] - plainN;
    if (m->cTermCode != -1) change += m->cTermMasses[t] - plainC;
    masses.deltas.emplace(std::to_string(m->code), change);
  }
  for (const CModification* m : numberedVariableMods(component)) {
    masses.deltas.emplace(std::to_string(m->code), m->deltaMasses[t]);
  }
  return masses;
}

// Builds one record per database name. A null job manager, or a name it has no entry for, leaves
// the FASTA file and release at their defaults.
OutfileJob outfileJobFrom(const CSearchParameters& parameters, const tessolin::CJobManager* jobs,
                          std::optional<std::uint64_t> taskId) {
  OutfileJob job;
  job.taskId = taskId;
  job.listedEntriesErrorTolerant = parameters.manualErrorTolerant;
  for (std::size_t i = 0; i < parameters.databaseNames.size(); ++i) {
    OutfileDatabase database;
    database.name = parameters.databaseNames[i];
    // The type and set lists may be shorter than the name list; a database without a type gets 0,
    // and one without a set keeps the default sequence count.
    database.type = i < parameters.databaseTypes.size() ? parameters.databaseTypes[i] : 0;
    if (i < parameters.perDatabaseSets.size()) {
      database.etSequences = static_cast<std::int64_t>(parameters.perDatabaseSets[i].size());
    }
    if (jobs != nullptr) {
      if (const tessolin::CONTROL_FILE_DB* entry = jobs->getDatabaseEntry(database.name)) {
        database.fastaFile = entry->fastaPath;
        database.release = entry->releaseName;
      }
    }
    job.databases.push_back(std::move(database));
  }
  return job;
}

// Options and simple parameters are copied now, but the callbacks hold the context pointer and the
// address of parameters, so both must outlive the settings. Modification groups are looked up on
// each call and therefore reflect the state at writing time.
SearchSectionSettings searchSectionSettingsOf(const CSearchParameters& parameters,
                                              const EngineOptions& options) {
  SearchSectionSettings settings;
  settings.intensitySigFigs = options.intensitySigFigs;
  settings.searchThreads = options.searchThreads;
  settings.maxDescriptionLen = options.maxDescriptionLen;
  settings.databaseTypes = parameters.databaseTypes;
  // Keeps one type per database and at least one in all, so a search without database names still
  // has an entry of type 0.
  settings.databaseTypes.resize(std::max<std::size_t>(parameters.databaseNames.size(), 1), 0);
  settings.pmf = parameters.scoresFingerprints();
  settings.mixtures = settings.pmf && parameters.pmfMixtureMode;
  settings.policy.proteinsInResultsFile = options.proteinsInResultsFile;
  settings.policy.minPeptideLength = options.minPepLenInPepSummary;
  // Off for an automatic error tolerant search, even though errorTolerant is set there too.
  settings.et.enabled = parameters.errorTolerant && !parameters.automaticErrorTolerant;
  settings.et.massType = parameters.massType;
  settings.permutationCycle = parameters.storePermutationCycles;
  settings.peptideTolerance = parameters.peptideTolerance;
  settings.peptideToleranceUnit = parameters.peptideToleranceUnit;
  CGlobalContext* context = parameters.context;
  settings.etList = [context](int listIndex) -> std::span<const CModification* const> {
    const CModGroups& groups = getModGroups(context);
    // The lists come from the first group when groups exist, otherwise from the main component.
    // The returned span points into that component's own vector, so it holds only while that
    // vector is left unchanged.
    const CMassComponent* first =
        groups.groupCount > 0 ? &groups.groups[0] : groups.mainComponent.get();
    if (first == nullptr || listIndex < 0 ||
        static_cast<std::size_t>(listIndex) >= first->errorTolerantSetMods.size()) {
      return {};
    }
    const auto& list = first->errorTolerantSetMods[static_cast<std::size_t>(listIndex)];
    return {list.data(), list.size()};
  };
  settings.componentName = [context](int modGroup) {
    const CModGroups& groups = getModGroups(context);
    return modGroup >= 0 && modGroup < groups.groupCount ? groups.groups[modGroup].name
                                                         : std::string();
  };
  settings.fileCodes = [context](int modGroup, const QUERY& query, std::string& codes) {
    // Groups kept apart number a query's own modifications their own way.
    const CModGroups& groups = getModGroups(context);
    // The codes stay as they are unless there are at least two groups, a main component to number
    // against, a valid group index and data for that group in the query.
    if (groups.groupCount < 2 || !groups.mainComponent || modGroup < 0 ||
        modGroup >= groups.groupCount ||
        static_cast<std::size_t>(modGroup) >= query.perGroup.size())
      return;
    groups.groups[modGroup].renumberOwnCodes(*groups.mainComponent,
                                             query.perGroup[static_cast<std::size_t>(modGroup)],
                                             query.sourceIndex, codes);
  };
  const int massType = parameters.massType == 1 ? 1 : 0;
  settings.crosslinkMasses = [context, massType] {
    const CModGroups& groups = getModGroups(context);
    return groups.mainComponent ? crosslinkPeptideMassesOf(*groups.mainComponent, massType)
                                : CrosslinkPeptideMasses{};
  };
  // Only a search with more than one modification group names the group
  // of each match.
  settings.modGroupsInUse = [context] { return getModGroups(context).groupCount > 1; };
  const CSearchParameters* search = &parameters;
  settings.seriesCodes = [search](int instrument) {
    std::vector<int> codes;
    if (const IonSeriesInstrumentTables* tables = instrumentTablesOf(*search, instrument)) {
      codes.assign(tables->table.codeAtPosition.begin(),
                   tables->table.codeAtPosition.begin() + kMainPositionCount);
    }
    return codes;
  };
  settings.seriesTable = [search](int instrument) {
    std::vector<int> rules;
    if (const IonSeriesInstrumentTables* tables = instrumentTablesOf(*search, instrument)) {
      // One rule per series code in ascending order, so the position in the result is the code
      // itself; an instrument without tables gives an empty list.
      for (int code = 0; code < kSeriesCodeCount; ++code) {
        rules.push_back(ruleOfSeries(code, tables->rules));
      }
    }
    return rules;
  };
  settings.instrument = [search](const QUERY& query) -> std::optional<QuerySectionInstrument> {
    // Three outcomes are kept apart: no instrument named gives no value, a name without tables
    // gives a record holding just the name, and a name with tables also fills the rules and mass
    // limits.
    if (query.instrument.empty()) return std::nullopt;
    QuerySectionInstrument instrument;
    instrument.name = query.instrument;
    if (const IonSeriesInstrumentTables* tables =
            instrumentTablesOf(*search, query.instrumentIndex)) {
      instrument.known = true;
      for (int rule = 1; rule < 26; ++rule) instrument.rules[rule] = tables->rules.on(rule);
      // The limits are stored as fixed-point integers with 16 fractional bits: 45875200 / 65536.0
      // gives 700.0.
      instrument.minInternalMass = tables->rules.minInternalMass / 65536.0;
      instrument.maxInternalMass = tables->rules.maxInternalMass / 65536.0;
    }
    return instrument;
  };
  return settings;
}

// Only searchStart and the task id are held by value; search, queries, parameters and jobs are
// captured by reference and must live as long as the inputs are used. Since each callback asks
// again, result lists replaced between chunks are picked up.
ChunkResultsInputs chunkResultsInputsOf(DatabaseSearch& search, QueryArrayHolder& queries,
                                        const CSearchParameters& parameters,
                                        const tessolin::CJobManager& jobs,
                                        std::function<std::time_t()> searchStart,
                                        std::optional<std::uint64_t> taskId) {
  ChunkResultsInputs inputs;
  inputs.targetResults = [&search] { return search.targetResults(); };
  inputs.decoyResults = [&search] { return search.decoyResults(); };
  inputs.crosslinkResults = [&search] { return search.crosslinkResults(); };
  inputs.libraryResults = [&search] { return search.libraryResults(); };
  inputs.chunkQueries = [&queries] { return &queries.array; };
  inputs.searchStart = std::move(searchStart);
  inputs.job = [&parameters, &jobs, taskId] { return outfileJobFrom(parameters, &jobs, taskId); };
  inputs.masses = [&parameters] {
    CModGroups& groups = getModGroups(parameters.context);
    // The main component is preferred and the first group is the fallback, the reverse of the
    // choice made for the error tolerant lists.
    const CMassComponent* main = groups.mainComponent != nullptr ? groups.mainComponent.get()
                                 : groups.groupCount > 0         ? &groups.groups[0]
                                                                 : nullptr;
    return main != nullptr ? outfileMassComponentFrom(*main, parameters.massType)
                           : OutfileMassComponent{};
  };
  return inputs;
}

// The outfile is given pointers to this object's own masses and query totals, so updating those
// members in writeChunk is enough to show it new values. The writer must stay at the same address
// while the outfile uses them.
ChunkResultsWriter::ChunkResultsWriter(COutfile& outfile, SearchSectionWriters& sections,
                                       ChunkResultsInputs inputs, OutfileNeighbours neighbours)
    : m_outfile(outfile),
      m_sections(sections),
      m_inputs(std::move(inputs)),
      m_neighbours(std::move(neighbours)) {
  m_neighbours.sections = &m_sections;
  m_neighbours.masses = &m_masses;
  m_neighbours.queries = &m_queries;
  m_outfile.setNeighbours(m_neighbours);
}

// Adds to the running totals without resetting them, so each chunk's queries must be passed
// exactly once per pass. Every query is counted, but only those with peaks or tags can raise the
// largest peak count.
void ChunkResultsWriter::addChunkQueries(const CQueryArray* queries) {
  if (queries == nullptr) return;
  for (const auto& query : queries->queries) {
    ++m_queries.count;
    m_queries.iterationLevels.push_back(query->iteration);
    if ((query->flags & (kQueryHasPeaks | kQueryHasTags)) != 0) {
      // A tag counts as two peaks here: a query with 30 peaks and 20 tags gives max(30, 40), so
      // 40.
      m_queries.largestPeakCount =
          std::max({m_queries.largestPeakCount, query->peakCount, 2 * query->tagCount});
    }
  }
}

void ChunkResultsWriter::startQuerySections() {
  const CQueryArray* queries = m_inputs.chunkQueries ? m_inputs.chunkQueries() : nullptr;
  if (queries != nullptr) m_outfile.startQuerySections(*queries);
}

// The order of steps matters: totals and masses are refreshed before the sections begin the chunk,
// since these receive a pointer to the masses, and the file is written last, once every record it
// points to is complete.
void ChunkResultsWriter::writeChunk(
    bool errorTolerantPass, bool crosslinkPass, bool lastPass, bool lastChunk,
    const std::vector<std::pair<std::string, std::int32_t>>& crosslinkMasses) {
  CMasterResults* target = m_inputs.targetResults ? m_inputs.targetResults() : nullptr;
  CMasterResults* decoy = m_inputs.decoyResults ? m_inputs.decoyResults() : nullptr;
  CMasterResults* crosslink = m_inputs.crosslinkResults ? m_inputs.crosslinkResults() : nullptr;
  CMasterResults* library = m_inputs.libraryResults ? m_inputs.libraryResults() : nullptr;
  const CQueryArray* queries = m_inputs.chunkQueries ? m_inputs.chunkQueries() : nullptr;

  // Cleared only at the first chunk of a pass, so later chunks extend the totals and a new pass
  // does not count the same queries twice.
  if (m_firstOfPass) m_queries = OutfileQueries{};
  addChunkQueries(queries);
  if (m_inputs.masses) m_masses = m_inputs.masses();
  m_sections.beginChunk({target, decoy, queries, &m_masses, crosslink, library}, m_firstOfPass);
  // The job record is built only for a last chunk; other chunks pass on whatever m_job already
  // holds.
  if (lastChunk && m_inputs.job) m_job = m_inputs.job();

  const int iterations = queries != nullptr ? queries->iterationCount : 1;
  const OutfileResults targetResults =
      target != nullptr ? outfileResultsFrom(*target, iterations) : OutfileResults{};
  const OutfileResults decoyResults =
      decoy != nullptr ? outfileResultsFrom(*decoy, iterations) : OutfileResults{};
  // For listed error tolerant entries, the counts the search reached after taxonomy replace those
  // taken from the parameter sets. Databases beyond the shorter of the two lists keep their
  // earlier value.
  if (lastChunk && m_job.listedEntriesErrorTolerant) {
    const auto& searched = targetResults.sequencesAfterTaxonomy;
    for (std::size_t i = 0; i < m_job.databases.size() && i < searched.size(); ++i) {
      m_job.databases[i].etSequences = searched[i];
    }
  }

  OutfileChunk chunk;
  chunk.errorTolerantPass = errorTolerantPass;
  chunk.crosslinkPass = crosslinkPass;
  chunk.lastPass = lastPass;
  chunk.lastChunk = lastChunk;
  chunk.searchStart = m_inputs.searchStart ? m_inputs.searchStart() : std::time(nullptr);
  // The result records are locals whose addresses go into the chunk, so they must last until the
  // output call returns. A missing target is passed as an empty record, a missing decoy as null.
  chunk.target = &targetResults;
  chunk.decoy = decoy != nullptr ? &decoyResults : nullptr;
  chunk.job = &m_job;
  chunk.descriptions = !m_inputs.splitByQueryNode;
  chunk.node = m_inputs.splitByQueryNode;
  for (const auto& [text, lines] : crosslinkMasses) chunk.extraMasses.emplace_back(text, lines);
  m_outfile.outputIntermediateFile(chunk);
  // The next chunk after a pass's last one begins the next pass.
  m_firstOfPass = lastChunk;
}

}  // namespace korvex
