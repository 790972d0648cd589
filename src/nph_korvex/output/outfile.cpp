#include "nph_korvex/output/outfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "kxparser/resfile/kx_korvexresfile.h"
#include "nph_korvex/output/percolator_input.h"
#include "nph_korvex/output/printed_line.h"
#include "nph_korvex/output/query_sections_behind.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_parameters.h"
#include "platform/descriptor_io.h"
#include "platform/page_population.h"
#include "platform/regular_file.h"
#include "platform/removal_behind.h"
#include "tessolin/config/shared_configuration.h"
#include "tessolin/io/file_helpers.h"
#include "tessolin/jobs/search_ending_gate.h"
#include "tessolin/jobs/search_shortfall.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/process/worker_threads.h"

namespace korvex {

using tessolin::runBeside;

namespace {

constexpr const char* kSectionNames[kSectionCount] = {
    "parameters",
    "masses",
    "quantitation",
    "crosslinking",
    "unimod",
    "unimod_xl",
    "enzyme",
    "taxonomy",
    "spectral_library",
    "header",
    "summary",
    "mixture",
    "decoy_summary",
    "decoy_mixture",
    "et_summary",
    "et_decoy_summary",
    "library_summary",
    "crosslink_summary",
    "peptides",
    "decoy_peptides",
    "et_peptides",
    "et_decoy_peptides",
    "library_peptides",
    "crosslink_peptides",
    "proteins",
    "query",
    "index",
};

struct TempFileRow {
  const char* suffix;
  int section;  // -1: none
};

constexpr TempFileRow kTempFiles[kTempFileCount] = {
    {"sumque", kSectionSummary},
    {"sumqued", kSectionDecoySummary},
    {"etsumque", kSectionEtSummary},
    {"etsumqued", kSectionEtDecoySummary},
    {"libsumque", kSectionLibrarySummary},
    {"xlsumque", kSectionCrosslinkSummary},
    {"pepres", kSectionPeptides},
    {"pepresd", kSectionDecoyPeptides},
    {"etpepres", kSectionEtPeptides},
    {"etpepresd", kSectionEtDecoyPeptides},
    {"libpepres", kSectionLibraryPeptides},
    {"xlpepres", kSectionCrosslinkPeptides},
    {"queries", kSectionQuery},
    {"pip", -1},
};

// The last temporary file copied in as a plain section (the queries file
// and the Percolator file are handled on their own).
constexpr int kLastSectionTempFile = kTempCrosslinkPeptides;

// One kind of results of a pass with the temporary files it is written to.
struct PassTarget {
  OutfileTarget target;
  int summaryFile;
  int peptideFile;
};

std::vector<PassTarget> targetsOfPass(bool etPass, bool crosslinkPass,
                                      const OutfileSearchKinds& kinds) {
  using T = OutfileTarget;
  if (etPass) {
    std::vector<PassTarget> targets{{T::kErrorTolerant, kTempEtSummary, kTempEtPeptides}};
    if (kinds.decoy) {
      targets.push_back({T::kErrorTolerantDecoy, kTempEtDecoySummary, kTempEtDecoyPeptides});
    }
    return targets;
  }
  if (crosslinkPass) return {{T::kCrosslink, kTempCrosslinkSummary, kTempCrosslinkPeptides}};
  std::vector<PassTarget> targets{{T::kTarget, kTempSummary, kTempPeptides}};
  if (kinds.decoy) targets.push_back({T::kDecoy, kTempDecoySummary, kTempDecoyPeptides});
  if (kinds.library) targets.push_back({T::kLibrary, kTempLibrarySummary, kTempLibraryPeptides});
  return targets;
}

// Kept when no writer of the sibling sections is plugged in.
OutfileSectionWriters& noSectionWriters() {
  static OutfileSectionWriters writers;
  return writers;
}

}  // namespace

OutfileSearchKinds OutfileSearchKinds::from(const CSearchParameters& parameters,
                                            const EngineOptions& options, bool percolator) {
  OutfileSearchKinds kinds;
  kinds.decoy = parameters.decoySearch;
  kinds.errorTolerant = parameters.errorTolerant;
  kinds.library = parameters.librarySearch || parameters.hasSpectralLibrary;
  kinds.crosslink = parameters.crosslinkSearch;
  kinds.percolator = percolator;
  kinds.pmf = parameters.scoresFingerprints();
  kinds.pmfIteration = parameters.pmfIntensityIteration;
  kinds.newFormat = options.newResultsFormat;
  kinds.quantitation = parameters.quantitationChosen();
  kinds.crosslinkMethod = !parameters.crosslinkingMethod.empty();
  kinds.enzymeNone = parameters.enzymeName == "NONE";
  kinds.taxonomyChosen = !parameters.taxonomyName.empty();
  kinds.etOutputProteins = options.etOutputProteins;
  return kinds;
}

COutfile::COutfile(CGlobalContext* context) : m_context(context) {}

void COutfile::useProcessSearch(bool percolator) {
  SearchData& data = getSearchData(m_context);
  const int count = std::min<int>(data.entryCount, static_cast<int>(data.entries.size()));
  m_processExtraFields.assign(data.entries.begin(), data.entries.begin() + std::max(count, 0));
  OutfileSearch search;
  search.parameters = &getSearchParameters(m_context);
  search.options = &getOptions();
  search.form = &data.form;
  search.extraFields = &m_processExtraFields;
  search.kinds = OutfileSearchKinds::from(*search.parameters, *search.options, percolator);
  m_search = search;
}

COutfile::~COutfile() {
  // An unfinished file is closed without its marker (close decides).
  finalise();
}

void COutfile::finalise() {
  if (m_finalised) return;
  close();
  if (m_neighbours.reportResultsFile && !m_fileName.empty()) {
    m_neighbours.reportResultsFile(m_fileName, m_searchCompleted);
  }
  m_finalised = true;
}

const char* COutfile::sectionName(int id) {
  return id >= 0 && id < kSectionCount ? kSectionNames[id] : nullptr;
}

const char* COutfile::tempFileSuffix(int file) {
  return file >= 0 && file < kTempFileCount ? kTempFiles[file].suffix : nullptr;
}

OutfileSectionWriters& COutfile::sections() {
  return m_neighbours.sections != nullptr ? *m_neighbours.sections : noSectionWriters();
}

void COutfile::removeMarker() const {
  std::error_code ignored;
  std::filesystem::remove(markerName(), ignored);
}

bool COutfile::open(const std::string& path) {
  m_noOutput = false;
  if (m_results.isOpen()) m_results.close();
  m_fileName = path;
  m_finished = false;
  m_finalised = false;
  m_writeFailed = false;
  m_writeError = 0;
  // A marker left by an earlier run would declare this new file complete.
  removeMarker();
  m_results.resetCount();
  if (!m_results.open(path, "w", false)) {
    tessolin::errorReporter().report(13, -1, __LINE__, __FILE__, path, "w");
    return false;
  }
  return true;
}

void COutfile::writeSectionOpening(CountedFile& file, const std::string& name) {
  file.print(1, "--%s\n", kBoundary);
  file.print(2, "Content-Type: application/x-Korvex; name=\"%s\"\n\n", name.c_str());
}

void COutfile::createFiles(const SpectralLibrarySource* library, bool skip) {
  if (m_noOutput) return;
  settleQuerySections();
  m_library = library;
  const OutfileSearchKinds& kinds = m_search.kinds;
  const auto making = tessolin::searchEndingGate().enter();
  if (!skip) {
    for (int i = 0; i < kTempFileCount; ++i) {
      m_tempName[i] = m_fileName + "." + kTempFiles[i].suffix;
      m_tempNeeded[i] = true;
      m_temp[i].close();
      m_temp[i].resetCount();
    }
    if (!kinds.decoy) {
      for (int i :
           {kTempDecoySummary, kTempEtDecoySummary, kTempDecoyPeptides, kTempEtDecoyPeptides}) {
        m_tempNeeded[i] = false;
      }
    }
    if (!kinds.percolator) m_tempNeeded[kTempPercolator] = false;
    if (!kinds.errorTolerant) {
      for (int i : {kTempEtSummary, kTempEtDecoySummary, kTempEtPeptides, kTempEtDecoyPeptides}) {
        m_tempNeeded[i] = false;
      }
    }
    if (!kinds.library) {
      m_tempNeeded[kTempLibrarySummary] = false;
      m_tempNeeded[kTempLibraryPeptides] = false;
    }
    if (!kinds.crosslink) {
      m_tempNeeded[kTempCrosslinkSummary] = false;
      m_tempNeeded[kTempCrosslinkPeptides] = false;
    }
    for (int i = 0; i < kTempFileCount; ++i) {
      if (!m_tempNeeded[i]) continue;
      if (!m_temp[i].open(m_tempName[i], "w", true)) {
        tessolin::errorReporter().report(13, -1, __LINE__, __FILE__, m_tempName[i], "w");
      }
    }
    m_results.resetCount();
    m_results.print(1, "MIME-Version: 1.0 (Generated by Korvex version 1.0)\n");
    m_results.print(1, "Content-Type: multipart/mixed; boundary=%s\n", kBoundary);
    m_results.print(1, "\n");
  }
  m_queryLines.clear();
  if (!skip && library != nullptr) m_referenceNumbers = library->referenceDatabaseNumbers();
  if (!skip && kinds.percolator) createPercolatorInput();
}

void COutfile::createPercolatorInput() {
  m_percolator.reset();
  if (m_search.parameters == nullptr) return;
  m_percolator = makePercolatorInputWriter(*m_search.parameters, tessolin::sharedOptionsSection(),
                                           m_context, -1);
  m_temp[kTempPercolator].print(0, "%s", m_percolator->header().c_str());
}

CountedFile* COutfile::percolatorFile() {
  if (m_percolator == nullptr || !m_temp[kTempPercolator].isOpen()) return nullptr;
  return &m_temp[kTempPercolator];
}

int COutfile::beginQuerySection(CountedFile& queries) {
  const int number = ++m_lastQueryNumber;
  m_queryLines.push_back({number, queries.lines() + 1});
  writeSectionOpening(queries, "query" + std::to_string(number));
  return number;
}

void COutfile::writeConfigurationSection(int id,
                                         void (OutfileSectionWriters::*writer)(COutfile&,
                                                                               CountedFile&)) {
  m_sectionLine[id] = m_results.lines() + 1;
  m_sectionPresent[id] = true;
  writeSectionOpening(m_results, kSectionNames[id]);
  (sections().*writer)(*this, m_results);
}

void COutfile::writeFixedSections(const ExtraMassesText& extra) {
  m_sectionLine[kSectionParameters] = m_results.lines() + 1;
  m_sectionPresent[kSectionParameters] = true;
  writeParameters(m_results);
  m_sectionLine[kSectionMasses] = m_results.lines() + 1;
  m_sectionPresent[kSectionMasses] = true;
  writeMasses(m_results, extra);

  const OutfileSearchKinds& kinds = m_search.kinds;
  if (kinds.newFormat) {
    if (kinds.quantitation && sections().quantitationAvailable(*this)) {
      writeConfigurationSection(kSectionQuantitation, &OutfileSectionWriters::writeQuantitation);
    }
    if (kinds.crosslinkMethod) {
      writeConfigurationSection(kSectionCrosslinking, &OutfileSectionWriters::writeCrosslinking);
      writeConfigurationSection(kSectionUnimodXl, &OutfileSectionWriters::writeUnimodXl);
    }
    writeConfigurationSection(kSectionUnimod, &OutfileSectionWriters::writeUnimod);
    if (!kinds.enzymeNone && sections().enzymeAvailable(*this)) {
      writeConfigurationSection(kSectionEnzyme, &OutfileSectionWriters::writeEnzyme);
    }
    if (kinds.taxonomyChosen && sections().taxonomyAvailable(*this)) {
      writeConfigurationSection(kSectionTaxonomy, &OutfileSectionWriters::writeTaxonomy);
    }
  }

  for (int id : {kSectionSummary, kSectionDecoySummary}) m_sectionLine[id] = m_results.lines() + 1;
  for (int id = kSectionEtSummary; id <= kSectionCrosslinkPeptides; ++id) {
    m_sectionLine[id] = m_results.lines() + 1;
  }
  for (int i = 0; i <= kLastSectionTempFile; ++i) {
    if (!m_tempNeeded[i]) continue;
    const int id = kTempFiles[i].section;
    // Peptide sections appear only once a peptide match is written, except
    // the crosslink peptides of a crosslinking search.
    if (id == kSectionPeptides && !kinds.crosslink) continue;
    if (id >= kSectionDecoyPeptides && id <= kSectionEtDecoyPeptides) continue;
    m_sectionPresent[id] = true;
  }
}

QuerySectionsBehind& COutfile::querySectionsBehind() {
  if (m_querySectionsBehind == nullptr) m_querySectionsBehind = std::make_unique<QuerySectionsBehind>();
  return *m_querySectionsBehind;
}

void COutfile::startQuerySections(const CQueryArray& queries) {
  if (m_noOutput) return;
  sections().startQuerySections(*this, queries, m_temp[kTempQueries]);
}

void COutfile::outputIntermediateFile(const OutfileChunk& chunk) {
  m_descriptions = chunk.descriptions;
  // The last chunk's query sections come before anything of this one.
  if (m_querySectionsBehind != nullptr) m_querySectionsBehind->wait();
  if (m_noOutput) return;
  m_etPass = chunk.errorTolerantPass;
  m_crosslinkPass = chunk.crosslinkPass;
  const OutfileSearchKinds& kinds = m_search.kinds;
  OutfileSectionWriters& writers = sections();

  m_pmfHitsToReport = {0, 0};
  const int maxHits = m_search.parameters != nullptr ? m_search.parameters->maxHits : 0;
  if (kinds.pmf && !kinds.crosslink && !m_etPass) {
    if (chunk.target != nullptr) {
      m_pmfHitsToReport[0] = std::min(chunk.target->proteinHitCount, maxHits) +
                             chunk.target->mixtureMemberCount;
    }
    if (kinds.decoy && chunk.decoy != nullptr) {
      m_pmfHitsToReport[1] =
          std::min(chunk.decoy->proteinHitCount, maxHits) + chunk.decoy->mixtureMemberCount;
    }
  }

  const std::vector<PassTarget> targets = targetsOfPass(m_etPass, m_crosslinkPass, kinds);
  for (const PassTarget& t : targets) {
    writers.writeSummaryLines(*this, chunk, t.target, m_temp[t.summaryFile]);
  }

  if (chunk.lastChunk && m_neighbours.openDescriptionIterators &&
      m_neighbours.openDescriptionIterators(m_descriptions, chunk.node)) {
    m_taxonomyFound = true;
  }

  if (chunk.lastChunk) {
    if (m_etPass) {
      m_sectionLine[kSectionEtSummary] = m_results.lines() + 1;
      m_sectionPresent[kSectionEtSummary] = true;
      m_temp[kTempEtSummary].print(1, "num_hits=0\n");
      if (kinds.decoy) {
        m_sectionLine[kSectionEtDecoySummary] = m_results.lines() + 1;
        m_sectionPresent[kSectionEtDecoySummary] = true;
        m_temp[kTempEtDecoySummary].print(1, "num_hits=0\n");
      }
    } else if (!m_crosslinkPass) {
      writeFixedSections(chunk.extraMasses);
      m_sectionLine[kSectionSpectralLibrary] = m_results.lines() + 1;
      if (kinds.library) {
        m_sectionPresent[kSectionSpectralLibrary] = true;
        writeSpectralLibrary(m_results);
      }
      m_sectionLine[kSectionHeader] = m_results.lines() + 1;
      m_sectionPresent[kSectionHeader] = true;
      writeHeaderOfPass(chunk);
      m_sectionLine[kSectionSummary] = m_results.lines() + 1;
      writers.writeSummaryAndMixture(*this, chunk, OutfileTarget::kTarget, m_temp[kTempSummary]);
      if (kinds.decoy) {
        m_sectionLine[kSectionDecoySummary] = m_results.lines() + 1;
        writers.writeSummaryAndMixture(*this, chunk, OutfileTarget::kDecoy,
                                       m_temp[kTempDecoySummary]);
      }
    }
  }

  for (int id = kSectionPeptides; id <= kSectionCrosslinkPeptides; ++id) {
    m_sectionLine[id] = m_results.lines() + 1;
  }

  if (!m_etPass && !m_crosslinkPass) {
    writers.writeQuerySections(*this, chunk, m_temp[kTempQueries]);
  }
  for (const PassTarget& t : targets) {
    writers.writePeptides(*this, chunk, t.target, m_temp[t.peptideFile]);
  }

  if (chunk.lastPass && chunk.lastChunk) finish(chunk);
  if (chunk.lastChunk && m_neighbours.closeDescriptionIterators) {
    m_neighbours.closeDescriptionIterators();
  }
}

void COutfile::writeWarnings() {
  tessolin::CErrorReporter& reporter = tessolin::errorReporter();
  const int count = std::min(reporter.getNumErrorMessages(), kMaxWarnings);
  for (int i = 0; i < count; ++i) {
    const char* text = reporter.getErrorMessage(i);
    m_results.print(1, "Warn%d=%s\n", i, text != nullptr ? text : "");
  }
  // What the search fell short of, for the report and the summary to show.
  int n = 0;
  for (const std::string& sentence : tessolin::searchShortfalls().sentences()) {
    m_results.print(1, "%s=%s\n", tessolin::shortfallKey(++n).c_str(), sentence.c_str());
  }
}

COutfile::CopySource COutfile::openForCopy(int file) {
  // A temporary file that failed to close may have lost lines.
  if (!m_temp[file].close()) {
    tessolin::errorReporter().report(39, -1, __LINE__, __FILE__, m_tempName[file]);
    m_results.markFailed(m_temp[file].error());
    return nullptr;
  }
  CopySource in(tessolin::openFile(m_tempName[file].c_str(), "r", true));
  if (in == nullptr) m_results.markFailed();
  return in;
}

bool COutfile::copyFrom(CopySource source, char* buffer) {
  std::FILE* in = source.get();
  if (in == nullptr) return false;
  bool ok = m_results.isOpen() && !m_results.failed();
  // The buffer's pages this copy fills, backed in one call: faulted in one
  // at a time by the reads they cost ten times as much on a host whose
  // page faults are dear. What is backed is what the first read fills,
  // a few hundred KiB at most, and pages an earlier copy filled stay as
  // they are.
  std::uint64_t size = 0;
  if (platform::descriptorSize(::fileno(in), size)) {
    platform::populatePagesForWriting(buffer, std::min<std::uint64_t>(size, kCopyBlockSize));
  }
  std::size_t got = 0;
  while (ok && (got = std::fread(buffer, 1, kCopyBlockSize, in)) > 0) {
    m_results.write(std::string_view(buffer, got), 0);
    ok = !m_results.failed();
    // The copied blocks go on to the disk as the next ones are copied: the
    // sync that ends the file then waits for its last blocks, not for all.
    m_results.startWritingToStorage();
  }
  if (std::ferror(in) != 0) {
    m_results.markFailed(errno);
    ok = false;
  }
  source.reset();
  if (!ok) m_results.markFailed();
  return ok;
}

bool COutfile::copiedAsSection(int file) const {
  // A peptides file of a pass without matches holds no section.
  const int id = kTempFiles[file].section;
  return !(id >= kSectionPeptides && id <= kSectionEtDecoyPeptides) || m_sectionPresent[id];
}

void COutfile::copySectionFiles(std::array<CopySource, kTempFileCount>& sources, char* buffer) {
  for (int i = 0; i <= kLastSectionTempFile; ++i) {
    if (!m_tempNeeded[i]) continue;
    const int id = kTempFiles[i].section;
    const std::int32_t newLine = m_results.lines() + 1;
    if (i == kTempSummary || i == kTempDecoySummary) {
      // The mixture follows its summary inside the same file: move it along.
      m_sectionLine[id + 1] += newLine - m_sectionLine[id];
    }
    m_sectionLine[id] = newLine;
    if (copiedAsSection(i)) {
      writeSectionOpening(m_results, kSectionNames[id]);
      copyFrom(std::move(sources[i]), buffer);
      m_results.addLines(m_temp[i].lines());
    }
    platform::removeFreeingBehind(m_tempName[i]);
  }
}

void COutfile::writeHeaderOfPass(const OutfileChunk& chunk) {
  const OutfileResults* decoy = m_search.kinds.decoy ? chunk.decoy : nullptr;
  m_searchStart = chunk.searchStart;
  if (!chunk.lastPass && m_deferredHeader.openTemporary()) {
    writeHeader(m_deferredHeader, chunk.searchStart, chunk.target, decoy, chunk.job);
    return;
  }
  writeHeader(m_results, chunk.searchStart, chunk.target, decoy, chunk.job);
}

void COutfile::writeDeferredHeader() {
  if (!m_deferredHeader.isOpen()) return;
  const std::string text = m_deferredHeader.readBack();
  if (m_deferredHeader.failed() || !m_deferredHeader.close()) m_results.markFailed();
  // Nothing went into the results file since the standard pass ended: the
  // header goes where it would have gone then.
  m_sectionLine[kSectionHeader] = m_results.lines() + 1;
  const std::time_t now = std::time(nullptr);
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(line.size());
    if (line.starts_with("exec_time=")) {
      writeHeaderTimes(m_results, m_searchStart, now);
    } else if (!line.starts_with("date=") && !line.starts_with("time=")) {
      m_results.write(line, line.ends_with('\n') ? 1 : 0);
    }
  }
}

void COutfile::finish(const OutfileChunk& chunk) {
  if (m_querySectionsBehind != nullptr) m_querySectionsBehind->wait();
  writeDeferredHeader();
  writeWarnings();

  // Every section file is closed and opened for its copy first: what that
  // tells comes before anything the proteins' titles tell, as when each
  // was copied before they were read.
  std::array<CopySource, kTempFileCount> sources;
  for (int i = 0; i <= kLastSectionTempFile; ++i) {
    if (!m_tempNeeded[i]) continue;
    if (copiedAsSection(i)) {
      sources[i] = openForCopy(i);
    } else {
      m_temp[i].close();
    }
  }
  // The proteins section depends on the protein collection alone, complete
  // now: its titles are read and its lines made while a lent thread copies
  // the sections. Made here, it takes the heap it always took.
  const bool proteins = m_sectionPresent[kSectionPeptides];
  // One buffer for every copy, from the heap the copies always took. Left
  // uninitialised: only the bytes read are ever written out, and small
  // files then touch only the pages they fill.
  auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBlockSize);
  const auto copySections = [&] { copySectionFiles(sources, buffer.get()); };
  if (proteins) {
    runBeside([&] { sections().makeProteinsAhead(*this); }, copySections);
  } else {
    copySections();
  }

  m_sectionLine[kSectionProteins] = m_results.lines() + 1;
  if (proteins) {
    writeSectionOpening(m_results, kSectionNames[kSectionProteins]);
    sections().writeProteins(*this, m_results);
    m_sectionPresent[kSectionProteins] = true;
  }

  m_queryBaseLine = m_results.lines();
  const std::int32_t queryLines = m_temp[kTempQueries].lines();
  const auto copyQueries = [&] {
    if (!m_tempNeeded[kTempQueries]) return;
    copyFrom(openForCopy(kTempQueries), buffer.get());
    // The largest working file: freed beside the results file's end.
    platform::removeFreeingBehind(m_tempName[kTempQueries]);
  };
  if (m_neighbours.besideTheQueriesCopy) {
    runBeside(copyQueries, m_neighbours.besideTheQueriesCopy);
  } else {
    copyQueries();
  }
  m_results.addLines(queryLines);
  buffer.reset();

  writeIndex();
  m_results.print(1, "--%s--\n", kBoundary);
  if (m_search.kinds.errorTolerant && m_search.kinds.etOutputProteins) {
    for (const std::string& accession : m_etAccessions) {
      m_results.print(1, "\"%s\"\n", accession.c_str());
    }
  }
  m_finished = true;
  closeBeside(m_neighbours.besideTheSync);
  finishPercolatorFile(chunk);
}

void COutfile::finishPercolatorFile(const OutfileChunk& chunk) {
  if (!m_tempNeeded[kTempPercolator]) return;
  const bool closed = m_temp[kTempPercolator].close();
  const tessolin::kx_korvexoptions& options = tessolin::sharedOptionsSection();
  std::int64_t sequences = 0;
  if (chunk.target != nullptr) {
    for (std::uint32_t count : chunk.target->sequencesAfterTaxonomy) sequences += count;
  }
  const int queries = m_neighbours.queries != nullptr ? m_neighbours.queries->count : 0;
  bool keep = !closed;
  if (chunk.splitPercolator && m_percolator != nullptr && closed &&
      queries >= options.getPercolatorMinQueries() &&
      sequences >= options.getPercolatorMinSequences()) {
    const std::string inputFile = percolatorInputFor(m_fileName);
    // A failed split keeps the temporary file: its lines are not lost.
    keep = inputFile.empty() || !splitPercolatorFile(m_tempName[kTempPercolator], inputFile);
  }
  // A node keeps its file for the master to merge.
  if (chunk.splitPercolator && !keep) {
    std::error_code ignored;
    std::filesystem::remove(m_tempName[kTempPercolator], ignored);
  }
  m_tempNeeded[kTempPercolator] = false;
}

void COutfile::writeIndex() {
  m_sectionLine[kSectionIndex] = m_results.lines() + 1;
  m_sectionPresent[kSectionIndex] = true;
  writeSectionOpening(m_results, kSectionNames[kSectionIndex]);
  writeIndexEntries();
}

void COutfile::writeIndexEntries() {
  for (int id = 0; id <= kSectionProteins; ++id) {
    if (m_sectionPresent[id]) {
      m_results.print(1, "%s=%d\n", kSectionNames[id], static_cast<int>(m_sectionLine[id]));
    }
  }
  // A line per query, thousands of them: made as "query%d=%d\n" prints
  // them and written at once.
  PrintedLine lines(m_queryLines.size() * 24);
  for (const query_line_pair& pair : m_queryLines) {
    lines.text("query").number(pair.queryNumber).text("=");
    lines.number(static_cast<int>(m_queryBaseLine + pair.line)).text("\n");
  }
  if (!lines.str().empty()) m_results.write(lines.str(), static_cast<int>(m_queryLines.size()));
}

void COutfile::settleQuerySections() {
  if (m_querySectionsBehind == nullptr) return;
  try {
    m_querySectionsBehind->wait();
  } catch (...) {
    // What stopped the writer leaves the file unfinished, which close
    // does not mark.
  }
}

bool COutfile::close() { return closeBeside({}); }

bool COutfile::closeResultsBeside(const std::function<void()>& work) {
  if (!work) return m_results.close(true);
  // Without a thread for the work, it waits for the sync.
  bool ok = false;
  runBeside([&] { ok = m_results.close(true); },
            [&] {
              work();
              // Nothing is handed to the writer behind any more: its thread
              // ends here rather than at the program's exit, which would
              // wait for it.
              if (m_querySectionsBehind != nullptr) m_querySectionsBehind->end();
            });
  return ok;
}

bool COutfile::closeBeside(const std::function<void()>& besideTheSync) {
  // No thread may write a temporary file being closed.
  settleQuerySections();
  if (!m_results.isOpen()) return true;
  // On the storage device before its marker says it is complete.
  bool ok = closeResultsBeside(besideTheSync);
  if (!ok) tessolin::errorReporter().report(39, -1, __LINE__, __FILE__, m_fileName);
  for (int i = 0; i <= kLastSectionTempFile; ++i) {
    if (!m_temp[i].isOpen()) continue;
    // Close every handle even after a failure, but report only the first.
    if (!m_temp[i].close() && m_tempNeeded[i] && ok) {
      tessolin::errorReporter().report(39, -1, __LINE__, __FILE__, m_tempName[i]);
      if (m_writeError == 0) m_writeError = m_temp[i].error();
      ok = false;
    }
  }
  if (!ok) m_writeFailed = true;
  // Only a file that finish completed and every write reached is marked.
  if (ok && m_finished && !createMarker()) {
    // Without its marker the file is incomplete to every reader: the search
    // must not say otherwise.
    m_writeError = errno;
    m_writeFailed = true;
    tessolin::errorReporter().report(39, -1, __LINE__, __FILE__, markerName());
    return false;
  }
  return ok;
}

bool COutfile::createMarker() {
  // A search ended from outside has removed, or is removing, the file the
  // marker would declare complete.
  std::FILE* marker = tessolin::openSearchFile(markerName(), "w");
  if (marker == nullptr || std::fclose(marker) != 0) return false;
  // Finished results are the lab's to read, as the installation says.
  tessolin::shareWithInstallationGroup(m_fileName.c_str(), false);
  tessolin::shareWithInstallationGroup(markerName().c_str(), false);
  return true;
}

COutfile& getOutfile(CGlobalContext* context) {
  static COutfile outfile(context);
  return outfile;
}

}  // namespace korvex
