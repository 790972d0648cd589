/*
 * Runs an outside search program once per library block and turns the tab-separated rows it leaves
 * into peptide matches. searchLibraryBlocks builds the parser and the hooks; runLibrarySearch then
 * asks the hooks for each block's arguments, waits for the program on a thread of its own and has
 * readLibraryResults pass the parsed rows to addMatch. The hooks hold the inputs by reference, so
 * the inputs must outlive them. All blocks share one result file name, so each file has to be read
 * before the next block runs.
 */
#include "nph_korvex/process/library_search_thread.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>

#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "kxparser/configfiles/speclib/kx_spectral_lib_file.h"
#include "nph_korvex/mods/modded_peptide.h"
#include "nph_korvex/process/after_search.h"
#include "nph_korvex/results/modded_peptide_part.h"
#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/results/results_base.h"
#include "platform/regular_file.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/messages/tessolin_log.h"
#include "tessolin/process/external_command.h"
#include "tessolin/process/kx_thread.h"
#include "tessolin/seqdb/database_files.h"

namespace korvex {
namespace {

constexpr int kTraceLibrarySearch = 0x60036;

void setStatus(std::int32_t* status, std::int32_t value) {
  // The status is a plain integer that another thread may read meanwhile, so the store is made
  // atomic here.
  if (status != nullptr) std::atomic_ref<std::int32_t>(*status).store(value);
}

// The entry of a library match: the peptide between its flanking residues.
class LibraryEntry final : public EntryDescription {
 public:
  LibraryEntry(std::string residues, std::string accession, int entryNumber)
      : m_residues(std::move(residues)),
        m_accession(std::move(accession)),
        m_entryNumber(entryNumber) {}
  std::string_view residues() const override { return m_residues; }
  const char* accession() const override { return m_accession.c_str(); }
  int accessionWidth() const override { return static_cast<int>(m_accession.size()) + 1; }
  int entryNumber() const override { return m_entryNumber; }
  int frame() const override { return 0; }
  int geneticCode() const override { return 0; }
  const Substitutions& substitutions() const override { return m_none; }

 private:
  std::string m_residues;
  std::string m_accession;
  int m_entryNumber;
  // substitutions() returns a reference, so its default value has to be a member that lives as
  // long as the entry.
  Substitutions m_none;
};

// An offer carries a work area, but a library row brings no annotations or tag match, so this one
// answers with empty values.
class LibraryWork final : public WorkArea {
 public:
  int modGroup() const override { return 0; }
  std::span<const IonAnnotation> annotations() const override { return {}; }
  const TagMatchRecord* tagMatch() const override { return nullptr; }
};

// 1/65536 Da, rounded half up.
std::int64_t massUnits(double daltons) {
  // The cast truncates toward zero, so adding 0.5 rounds correctly only from 0 upwards; addMatch
  // takes fabs of the mass error first. 1.5 Da gives 98304.
  return static_cast<std::int64_t>(daltons * 65536.0 + 0.5);
}

// addMatch compares the flanks with '-' again to set the two end flags of the match position.
char flank(char residue) { return residue == '\0' ? '-' : residue; }

}  // namespace

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string::npos) {
      // The rest of the line is added even when empty, so the result has at least one cell and
      // readLibraryResults can call front() on it.
      cells.push_back(line.substr(start));
      return cells;
    }
    cells.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

bool readLibraryResults(const std::string& resultFile, tessolin::MSPepSearchParser& parser,
                        LibrarySearchHooks& hooks, bool& anyMatch) {
  korvex::platform::RegularFileInput input(resultFile);
  if (!input) return false;
  std::string line;
  while (std::getline(input, line)) {
    // getline leaves the carriage return of a CRLF line in place, where it would stick to the last
    // cell.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || parser.isCommentLine(line)) continue;
    const std::vector<std::string> cells = splitTabs(line);
    if (cells.front().starts_with("Num")) {
      parser.parseHeader(cells);
      continue;
    }
    if (!parser.parseRow(cells)) {
      hooks.reportBadRow(resultFile, parser.getErrorText());
      continue;
    }
    // The flag is only raised here, not cleared, so a match from one block survives later blocks
    // without any.
    if (hooks.addMatch(parser.getRow())) anyMatch = true;
  }
  return true;
}

int runLibrarySearch(int blockCount, const std::string& queryFile,
                     tessolin::MSPepSearchParser* parser, LibrarySearchHooks& hooks,
                     std::int32_t* status, bool& anyMatch) {
  setStatus(status, 0);
  anyMatch = false;
  // Each block overwrites this value, so the last one decides: block 1 failing and block 2
  // succeeding returns 1.
  int result = -1;
  const std::string resultFile = queryFile + ".tsv";
  for (int block = 1; block <= blockCount; ++block) {
    tessolin::CExternalCommand command;
    command.arguments = hooks.commandFor(block, queryFile, resultFile);
    command.commandLine = displayCommandLine(command.arguments);
    command.nullStdin = true;
    command.nullStdout = true;
    command.nullStderr = true;
    command.running.store(true);
    {
      // The thread works on command through its address, so it is joined in this inner scope
      // before command is read or destroyed.
      tessolin::kx_thread::CThread thread(&tessolin::runCommandThread, &command, -1, true,
                                          tessolin::kx_thread::CThread::kDefaultStackSize);
      if (!thread.join()) command.errorText = "Cannot start the command's thread";
    }
    if (command.exitCode != 0) {
      hooks.reportCommandFailed(command.commandLine, command.exitCode, command.errorText);
      result = 0;
      // The result file is left unread, as it could still hold an earlier block's rows under the
      // same name, which would then be added twice.
      continue;
    }
    result = 1;
    // With a null parser the programs still run, but their results are not read.
    if (parser != nullptr) readLibraryResults(resultFile, *parser, hooks, anyMatch);
  }
  setStatus(status, 1);
  return result;
}

std::vector<std::string> LibraryMatchHooks::commandFor(int block, const std::string& queryFile,
                                                       const std::string& resultFile) {
  const tessolin::kx_spectral_lib_file* library =
      m_inputs.driver != nullptr ? m_inputs.driver->library(m_inputs.database) : nullptr;
  if (m_inputs.options == nullptr || library == nullptr) return {};
  const MSPepSearch::ToleranceArguments& t = m_inputs.tolerances;
  const std::string blockFile = tessolin::makeLibraryFileName(library->path(), block);
  // The program runs from these words, each one argument, so a path with a
  // blank stays whole; the command list keeps the configured text.
  std::vector<std::string> words = m_inputs.options->getLibrarySearchArguments(
      t.peptideSwitch, t.peptideTolerance, t.ionSwitch, t.ionTolerance, blockFile, queryFile,
      resultFile);
  m_inputs.driver->setCommandLine(
      m_inputs.database,
      m_inputs.options->getLibrarySearchCommand(t.peptideSwitch, t.peptideTolerance, t.ionSwitch,
                                                t.ionTolerance, blockFile, queryFile, resultFile));
  return words;
}

void LibraryMatchHooks::reportCommandFailed(const std::string& commandLine, int exitCode,
                                            const std::string& errorText) {
  // The callback is optional, and calling an empty std::function would throw.
  if (m_inputs.reportCommandFailed) m_inputs.reportCommandFailed(commandLine, exitCode, errorText);
}

void LibraryMatchHooks::reportBadRow(const std::string& resultFile, const std::string& errorText) {
  if (m_inputs.reportBadRow) m_inputs.reportBadRow(resultFile, errorText);
}

bool LibraryMatchHooks::addMatch(const tessolin::MSPepSearchParser::Row& row) {
  // Rows number the queries from 1, the result lists from 0; a row index of 0 becomes -1 and is
  // turned away below.
  const int query = row.queryIndex - 1;
  const int length = static_cast<int>(row.peptide.size());
  // A peptide longer than the lists' records cannot be kept whole.
  if (m_results == nullptr || query < 0 || query >= m_inputs.queryCount ||
      length < std::max(1, m_inputs.minPeptideLength) ||
      length > std::min(m_inputs.maxPeptideLength, kMaxPeptideText) ||
      !m_results->scoreReachesTop(query, row.score)) {
    // The tests run in order, so the null and range checks protect the scoreReachesTop call, and a
    // score too low for the query's list is dropped before any record is built.
    return false;
  }
  const char before = flank(row.residueBefore);
  const char after = flank(row.residueAfter);
  // atoi gives entry number 0 for an id that does not start with a number.
  const LibraryEntry entry(before + row.peptide + after, row.protein,
                           std::atoi(row.libraryId.c_str()));
  const LibraryWork work;
  CModdedPeptide modded;
  if (!modded.init(length, {})) return false;
  modded.length = length;
  for (const tessolin::MSPepSearchParser::ModificationRecord& mod : row.modifications) {
    // Positions 0 and length + 1 are accepted besides the residues 1 to length, so 0 to 8 for
    // seven residues. Any other modification is skipped while the match itself is kept.
    if (mod.position < 0 || mod.position > length + 1) continue;
    modded.positions[mod.position] =
        static_cast<char>(m_inputs.driver != nullptr ? m_inputs.driver->modificationNumber(mod.name)
                                                     : 0);
  }
  const ModdedPeptideView view(modded);

  PeptideMatchOffer offer;
  // The offer only points at entry, work and view, which are locals, so its pointers are valid no
  // longer than this call.
  offer.entry = &entry;
  offer.work = &work;
  // The leading flank takes offset 0, so the peptide starts at 1: PEPTIDE after K with no residue
  // following is KPEPTIDE-, position 1, length 7, flags 0 and 1.
  offer.position = {1, length, static_cast<std::uint8_t>(before == '-'),
                    static_cast<std::uint8_t>(after == '-')};
  offer.modded = &view;
  offer.query = query;
  offer.score = row.score;
  // In these units an int32 holds masses to just under 32768 Da.
  offer.peptideMass = static_cast<std::int32_t>(massUnits(row.peptideMass));
  // Charge times the m/z error is the mass error, kept without its sign: charge 2 and -0.01 give
  // 0.02 Da, stored as 1311.
  offer.tieValue = static_cast<std::uint32_t>(massUnits(std::fabs(row.charge * row.deltaMz)));
  m_results->addPeptideMatch(offer);
  return true;
}

int searchLibraryBlocks(const std::string& queryFile, const LibraryThreadInputs& inputs,
                        CResultsBase* results, bool& anyMatch) {
  tessolin::errorReporter().logger().logFormatted(kTraceLibrarySearch, __FILE__, __LINE__, "start");
  // Cleared here too, because runLibrarySearch, which also clears it, is not reached when there is
  // no library.
  anyMatch = false;
  // This is also the answer without a unimod file, since the parser cannot be built without one.
  int result = -1;
  if (inputs.driver != nullptr && inputs.driver->library(inputs.database) != nullptr &&
      inputs.unimod != nullptr) {
    // The map the MGF writer made: the program's spectra back to queries.
    tessolin::MSPepSearchParser parser(*inputs.unimod, inputs.driver->queryMap(),
                                       inputs.hydrogenMass);
    LibraryMatchHooks hooks(inputs, results);
    result = runLibrarySearch(inputs.blockCount, queryFile, &parser, hooks, nullptr, anyMatch);
  }
  tessolin::errorReporter().logger().logFormatted(kTraceLibrarySearch, __FILE__, __LINE__, "end");
  return result;
}

}  // namespace korvex
