/*
 * Prepares a search against spectral libraries and reads back what the results need. A pass sets
 * the number of database slots, opens a library in each slot that has one, then calls
 * finishInitialise, which extends the name list with reference databases and attaches the indexes
 * that tie library peptides to proteins. Later calls build on that state: tolerances come from the
 * stored setup, protein lookups go through the index map, and modification names have their
 * numbers only once initialisation has succeeded. Database positions are the common key
 * throughout, and most lookups answer a position without a library with an empty or zero value.
 */
#include "nph_korvex/speclib/ms_pep_search.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/configfiles/korvexdat/kx_libraryoptions.h"
#include "kxparser/configfiles/speclib/kx_spectral_lib_file.h"
#include "nph_korvex/input/query.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/params/tolerance_units.h"
#include "nph_korvex/speclib/library_fasta_index.h"
#include "platform/regular_file.h"
#include "tessolin/jobs/kx_job.h"
#include "tessolin/jobs/search_ending_gate.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/messages/tessolin_log.h"

namespace korvex {
namespace {

constexpr int kTraceAddLibrary = 0x60038;
constexpr int kTraceFinishInitialise = 0x60039;
constexpr int kTraceOutputMgf = 0x60028;
// The largest size_t, which no name position reaches. referenceDatabaseNumbers turns it into -1
// for its callers.
constexpr std::size_t kNoReference = static_cast<std::size_t>(-1);

bool inRange(int index, std::size_t size) {
  return index >= 0 && static_cast<std::size_t>(index) < size;
}

// By tolerance unit: the precursor switch, the factor to Da or ppm, and the
// fragment switch with its unit.
struct UnitRow {
  const char* precursorSwitch;
  double factor;
  const char* fragmentSwitch;
  const char* unitName;
  bool ppm;
};
// unitRow uses the unit code as the subscript, so the rows must stay in the order of the codes.
// The factor brings a tolerance to the row's unit: 0.002 % times 10000 is 20 ppm, and 300 mmu
// times 0.001 is 0.3 Da.
constexpr UnitRow kUnitRows[] = {
    /* % */ {"/ZPPM", 10000.0, "/MPPM", "ppm", true},
    /* mmu */ {"/Z", 0.001, "/M", "Da", false},
    /* ppm */ {"/ZPPM", 1.0, "/MPPM", "ppm", true},
    /* Da */ {"/Z", 1.0, "/M", "Da", false},
    /* kDa */ {"/Z", 1000.0, "/M", "Da", false},
};

// A code outside the table is read as Da, so the subscript stays within bounds.
const UnitRow& unitRow(int unit) {
  return kUnitRows[unit >= kUnitPercent && unit <= kUnitKDa ? unit : kUnitDa];
}

void trace(int number, const std::string& text) {
  tessolin::errorReporter().logger().logFormatted(number, __FILE__, __LINE__, text.c_str());
}

}  // namespace

MSPepSearch::MSPepSearch() = default;

MSPepSearch::~MSPepSearch() { dropIndexes(); }

// The map holds bare pointers to the objects m_indexes owns, so it is emptied first. The indexes
// were built on the library files, which is why callers drop them before replacing or destroying a
// library.
void MSPepSearch::dropIndexes() {
  m_indexMap.clear();
  m_indexes.clear();
}

void MSPepSearch::setDatabaseCount(int count) {
  dropIndexes();
  // A negative count gives no slots. After the resize each slot is null until addNistMspFile fills
  // it.
  const auto size = static_cast<std::size_t>(std::max(0, count));
  m_libraries.clear();
  m_libraries.resize(size);
  m_commandLines.assign(size, {});
}

bool MSPepSearch::addNistMspFile(int i, const std::string& path, const std::string& accessionRule) {
  trace(kTraceAddLibrary, path);
  if (!inRange(i, m_libraries.size())) return false;
  auto& slot = m_libraries[static_cast<std::size_t>(i)];
  // The indexes of this slot's previous library would point at freed memory.
  for (auto it = m_indexMap.lower_bound(i); it != m_indexMap.upper_bound(i);) {
    // erase hands back the next entry, which keeps the loop valid while it removes what it stands
    // on.
    it = m_indexMap.erase(it);
  }
  slot = std::make_unique<tessolin::kx_spectral_lib_file>(path, accessionRule, path + ".cdb");
  // A library that failed to open stays in its slot, so that lastLibraryError can still fetch its
  // text. Lookups such as available and entriesInRange therefore test isOk as well as null.
  if (!slot->isOk()) return false;
  // Zero holds the place until finishInitialise numbers the names. A name that an earlier library
  // brought is left as it is, so libraries share one entry per name.
  for (const std::string& name : slot->getModificationNames()) m_modNames.emplace(name, 0);
  return true;
}

std::string MSPepSearch::lastLibraryError(int i) const {
  const tessolin::kx_spectral_lib_file* found = library(i);
  return found != nullptr ? found->lastText() : std::string("no such database");
}

tessolin::kx_spectral_lib_file* MSPepSearch::library(int i) const {
  return inRange(i, m_libraries.size()) ? m_libraries[static_cast<std::size_t>(i)].get() : nullptr;
}

// Takes each spectral library of the search in turn: finds its reference database, attaches an
// index for each sequence database searched, then one for a reference that is not searched. The
// libraries must be open by now, because createFastaIndex refuses a missing or failed one. The
// first error ends the work and is returned.
std::string MSPepSearch::finishInitialise(const Setup& setup) {
  trace(kTraceFinishInitialise, "");
  m_setup = setup;
  m_extendedNames = setup.databaseNames;
  // Fixed before the list grows: positions below n are databases of the search, those from n on
  // are references added here.
  const std::size_t n = m_extendedNames.size();
  m_referenceMap.assign(n, kNoReference);
  const tessolin::kx_libraryoptions* options =
      setup.configuration != nullptr ? setup.configuration->getLibraryOptions() : nullptr;
  const auto entryOf = [&setup](const std::string& name) -> tessolin::CONTROL_FILE_DB* {
    return setup.jobManager != nullptr ? setup.jobManager->getDatabaseEntry(name) : nullptr;
  };
  for (std::size_t j = 0; j < n; ++j) {
    const tessolin::CONTROL_FILE_DB* libraryEntry = entryOf(m_extendedNames[j]);
    if (libraryEntry == nullptr || libraryEntry->databaseType != tessolin::kDatabaseSpectralLibrary) {
      continue;
    }
    m_longestEntry = std::max(m_longestEntry, static_cast<int>(libraryEntry->longestSequence));
    // A copy, not a reference: the push_back below may move the strings of m_extendedNames while
    // this name is still needed.
    const std::string libraryName = m_extendedNames[j];
    const std::string reference =
        options != nullptr ? options->getReferenceFasta(libraryName.c_str()) : std::string();
    const std::string taxonomy =
        options != nullptr ? options->getReferenceFastaTaxonomyTitle(libraryName.c_str())
                           : std::string();
    if (!reference.empty()) {
      const auto last = std::find(m_extendedNames.rbegin(), m_extendedNames.rend(), reference);
      if (last != m_extendedNames.rend()) {
        // Turns the reverse iterator into a forward position. With four names and a match at
        // position 2, rend() - last is 3, and less one gives 2. A reference added for an earlier
        // library is found here too, so it is not added again.
        m_referenceMap[j] = static_cast<std::size_t>(m_extendedNames.rend() - last) - 1;
      } else {
        m_extendedNames.push_back(reference);
        m_referenceMap[j] = m_extendedNames.size() - 1;
      }
    }
    // Searched sequence databases are attached whether or not they are the library's reference.
    for (std::size_t k = 0; k < n; ++k) {
      const tessolin::CONTROL_FILE_DB* sequence = entryOf(m_extendedNames[k]);
      if (sequence == nullptr || sequence->databaseType == tessolin::kDatabaseSpectralLibrary) {
        continue;
      }
      std::string error = createFastaIndex(static_cast<int>(j), k, taxonomy, false);
      if (!error.empty()) return error;
    }
    for (std::size_t k = n; k < m_extendedNames.size(); ++k) {
      // Only this library's own reference passes. One that is also searched has a position below n
      // and was left to the loop above.
      if (k != m_referenceMap[j] || setup.jobManager == nullptr) continue;
      const tessolin::CONTROL_FILE_DB* chosen = setup.jobManager->selectReferenceFasta(
          m_extendedNames[k], libraryName, setup.session, true);
      // When no database is selected for the reference, the library simply gets no index for it.
      // That is not an error, and the reference map keeps its position.
      if (chosen == nullptr) continue;
      std::string error = createFastaIndex(static_cast<int>(j), k, taxonomy, true);
      if (!error.empty()) return error;
      m_longestAccession = std::max(m_longestAccession, static_cast<int>(chosen->searchSetting));
    }
  }
  int number = 0;
  // The map runs in name order, so the numbers depend on the set of names and not on the order of
  // the libraries: Acetyl, Oxidation and Phospho become 1, 2 and 3. Counting from 1 leaves 0 free
  // for unknown names.
  for (auto& [name, value] : m_modNames) value = ++number;
  return {};
}

// Builds one index between a library and the database at position fasta of the extended names, and
// keeps it only if it is ready. Otherwise the index is discarded on return and its error text goes
// to the caller.
std::string MSPepSearch::createFastaIndex(int library, std::size_t fasta,
                                          const std::string& taxonomy, bool reference) {
  tessolin::kx_spectral_lib_file* file = this->library(library);
  if (file == nullptr || !file->isOk()) return "unknowError";
  LibraryFastaIndexSettings settings;
  settings.fastaName = m_extendedNames[fasta];
  settings.libraryName = m_extendedNames[static_cast<std::size_t>(library)];
  settings.taxonomyTitle = taxonomy;
  settings.configuration = m_setup.configuration;
  settings.subCluster = m_setup.subCluster;
  settings.reference = reference;
  settings.position = fasta;
  auto index = std::make_unique<CLibraryFastaIndex>(*file, std::move(settings));
  index->prepareToCreate(m_setup.jobManager);
  if (!index->isReady()) return index->errorText();
  // The pointer is taken before ownership moves to m_indexes; moving the unique_ptr leaves the
  // object where it is. A multimap keeps equal keys in insertion order, which gives each library
  // its indexes in the order of creation.
  m_indexMap.emplace(library, index.get());
  m_indexes.push_back(std::move(index));
  return {};
}

bool MSPepSearch::outputMGFforLibrarySearch(int job, const std::string& chunkFileName,
                                            const CQueryArray& queries) {
  trace(kTraceOutputMgf, chunkFileName);
  // Cleared before the file is opened, so a failure leaves no numbers of an earlier chunk behind.
  m_queryMap.clear();
  const std::string name = chunkFileName + ".mgf";
  std::FILE* out = tessolin::openSearchFile(name, "w");
  if (out == nullptr) {
    tessolin::errorReporter().report(12, job, __LINE__, __FILE__, name, "writing",
                                     korvex::platform::openFailureReason(errno));
    return false;
  }
  int spectrum = 0;
  for (std::size_t i = 0; i < queries.queries.size(); ++i) {
    const QUERY* query = queries.queries[i].get();
    if (query == nullptr) continue;
    // Spectra are numbered without gaps while query numbers count the null places too. For a
    // query, a null and another query, the map holds 0 to 1 and 1 to 3.
    m_queryMap[spectrum++] = static_cast<int>(i) + 1;
    std::fprintf(out, "BEGIN IONS\nPEPMASS=%.6f %g\n", query->precursorMz, query->intensity);
    if (query->hasIonMobility) std::fprintf(out, "ION_MOBILITY=%.6f\n", query->ionMobility);
    std::fprintf(out, "CHARGE= %d\n", std::abs(static_cast<int>(query->charge)));
    // The stream's notation: fixed after an ION_MOBILITY line, else general.
    const char* peakFormat = query->hasIonMobility ? "%.6f %.6f\n" : "%g %g\n";
    // Bounded by both the stored peaks and the declared count; a negative count writes no peaks.
    const std::size_t peaks =
        std::min(query->peaks.size(), static_cast<std::size_t>(std::max(0, query->peakCount)));
    for (std::size_t p = 0; p < peaks; ++p) {
      std::fprintf(out, peakFormat, query->peaks[p].mz, query->peaks[p].intensity);
    }
    std::fputs("END IONS\n\n", out);
  }
  // Closing flushes what is still buffered, so a write that fails at this point makes the result
  // false.
  return std::fclose(out) == 0;
}

MSPepSearch::ToleranceArguments MSPepSearch::getToleranceArguments(
    double peptideTolerance, int peptideUnit, double fragmentTolerance, int fragmentUnit,
    double libraryPpm, double libraryDa) {
  ToleranceArguments arguments;
  const UnitRow& precursor = unitRow(peptideUnit);
  arguments.peptideSwitch = precursor.precursorSwitch;
  arguments.peptideTolerance = peptideTolerance * precursor.factor;
  const UnitRow& fragment = unitRow(fragmentUnit);
  arguments.ionUnitName = fragment.unitName;
  const double search = fragmentTolerance * fragment.factor;
  // Picked in the unit the search tolerance was just converted to, since squares of ppm and Da
  // cannot be added.
  const double library = fragment.ppm ? libraryPpm : libraryDa;
  // Unless both are positive, the fragment switch stays empty and the tolerance 0, though the unit
  // name is set.
  if (search > 0 && library > 0) {
    arguments.ionSwitch = fragment.fragmentSwitch;
    arguments.ionTolerance = std::sqrt(library * library + search * search);
  }
  return arguments;
}

// Uses the setup stored by finishInitialise. Without parameters the result is empty; without a
// configuration, or for a position outside the search, the library tolerances are 0 and so no
// fragment switch is given.
MSPepSearch::ToleranceArguments MSPepSearch::toleranceArgumentsFor(int i) const {
  const CSearchParameters* parameters = m_setup.parameters;
  if (parameters == nullptr) return {};
  double ppm = 0;
  double da = 0;
  if (m_setup.configuration != nullptr && inRange(i, m_setup.databaseNames.size())) {
    const char* name = m_setup.databaseNames[static_cast<std::size_t>(i)].c_str();
    ppm = m_setup.configuration->getLibraryOptions()->getTolInPPM(name);
    da = m_setup.configuration->getLibraryOptions()->getTolInDa(name);
  }
  return getToleranceArguments(parameters->peptideTolerance, parameters->peptideToleranceUnit,
                               parameters->fragmentTolerance, parameters->fragmentToleranceUnit,
                               ppm, da);
}

void MSPepSearch::setCommandLine(int i, std::string commandLine) {
  if (inRange(i, m_commandLines.size())) {
    m_commandLines[static_cast<std::size_t>(i)] = std::move(commandLine);
  }
}

std::string MSPepSearch::commandText(int position) const {
  return inRange(position, m_commandLines.size())
             ? m_commandLines[static_cast<std::size_t>(position)]
             : std::string();
}

// Results are joined index by index, without removing repeats. The output is cleared first, so a
// database without a library yields an empty list rather than the caller's old contents.
void MSPepSearch::getProteinsForLibraryEntry(int i, int entry,
                                             std::vector<LibraryProtein>& out) const {
  out.clear();
  if (library(i) == nullptr) return;
  const auto [first, last] = m_indexMap.equal_range(i);
  for (auto it = first; it != last; ++it) {
    std::vector<LibraryProtein> found = it->second->getProteinsForEntry(entry);
    out.insert(out.end(), found.begin(), found.end());
  }
}

// One number per database of the search, each a position in extendedNames, or -1 for a database
// without a reference.
std::vector<int> MSPepSearch::referenceDatabaseNumbers() const {
  std::vector<int> numbers;
  numbers.reserve(m_referenceMap.size());
  for (const std::size_t r : m_referenceMap) {
    numbers.push_back(r == kNoReference ? -1 : static_cast<int>(r));
  }
  return numbers;
}

bool MSPepSearch::hasReferences() const {
  return std::any_of(m_referenceMap.begin(), m_referenceMap.end(),
                     [](std::size_t r) { return r != kNoReference; });
}

int MSPepSearch::entriesInRange(double low, double high) const {
  int count = 0;
  for (const auto& library : m_libraries) {
    if (library != nullptr && library->isOk()) count += library->findEntriesInMassRange(low, high);
  }
  return count;
}

std::optional<int> MSPepSearch::libraryEntries(int position) const {
  tessolin::kx_spectral_lib_file* found = library(position);
  if (found == nullptr || !found->isOk()) return std::nullopt;
  return found->getNumberOfEntries();
}

std::optional<std::pair<double, std::string>> MSPepSearch::fragmentTolerance(int position) const {
  if (m_setup.configuration == nullptr || m_setup.parameters == nullptr) return std::nullopt;
  // A position outside the search still gets a pair here, with tolerance 0 and the unit name; only
  // a missing configuration or missing parameters give no value.
  const ToleranceArguments arguments = toleranceArgumentsFor(position);
  return std::make_pair(arguments.ionTolerance, arguments.ionUnitName);
}

bool MSPepSearch::available(int database) const {
  const tessolin::kx_spectral_lib_file* found = library(database);
  return found != nullptr && found->isOk();
}

std::string MSPepSearch::accession(int database, int entry) const {
  tessolin::kx_spectral_lib_file* found = library(database);
  return found != nullptr ? found->getAccession(entry) : std::string();
}

int MSPepSearch::precursorCharge(int database, int entry) const {
  tessolin::kx_spectral_lib_file* found = library(database);
  return found != nullptr ? found->getPrecursorCharge(entry) : 0;
}

double MSPepSearch::precursorMz(int database, int entry) const {
  tessolin::kx_spectral_lib_file* found = library(database);
  return found != nullptr ? found->getPrecursorMZ(entry) : 0.0;
}

std::vector<OutfileOccurrence> MSPepSearch::referenceProteins(int database, int entry) const {
  std::vector<LibraryProtein> proteins;
  getProteinsForLibraryEntry(database, entry, proteins);
  std::vector<OutfileOccurrence> occurrences;
  occurrences.reserve(proteins.size());
  for (const LibraryProtein& protein : proteins) {
    OutfileOccurrence o;
    o.start = static_cast<std::int32_t>(protein.start);
    // The index counts the last residue in, while the results take the position after it: residues
    // 4 to 12 become start 4 and end 13.
    o.end = static_cast<std::int32_t>(protein.end) + 1;
    o.accession = protein.accession;
    o.residueBefore = protein.residueBefore;
    o.residueAfter = protein.residueAfter;
    o.database = static_cast<std::int32_t>(protein.position);
    o.entry = protein.databaseEntry;
    // The target is unsigned, so a negative frame is raised to 0 instead of wrapping to a huge
    // number.
    o.frame = static_cast<std::uint32_t>(std::max(0, protein.frame));
    occurrences.push_back(std::move(o));
  }
  return occurrences;
}

// Zero is returned for an unknown name, and also for a known one before finishInitialise has
// numbered it.
int MSPepSearch::modificationNumber(const std::string& name) const {
  const auto found = m_modNames.find(name);
  return found != m_modNames.end() ? found->second : 0;
}

}  // namespace korvex
