/*
 * Keeps each database's library file and block count, a presence flag and a command line in three
 * vectors that setDatabaseCount sizes together; an index outside them is refused or ignored.
 * registerLibraries follows the order this needs: size the slots, add each library, then finish.
 * Apart from that state, two static helpers choose the tolerance switches for the outside program
 * and write a chunk's queries as MGF text.
 */
#include "nph_korvex/process/library_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "nph_korvex/params/tolerance_units.h"
#include "nph_korvex/input/query.h"
#include "nph_korvex/input/query_array.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/messages/tessolin_log.h"

namespace korvex {
namespace {

constexpr int kTraceOutputMgf = 0x60028;
constexpr double kProton = 1.007276466;

bool inRange(int index, std::size_t size) {
  return index >= 0 && static_cast<std::size_t>(index) < size;
}

// The precursor m/z of a query; a query given only as a mass counts as
// singly charged.
double precursorMzOf(const QUERY& query, int& charge) {
  // A charge of 0 counts as 1 and a negative one loses its sign, so the division below never has a
  // zero divisor. Without an m/z, mr 1000 at charge 2 gives (1000 + 2 * 1.007276466) / 2, about
  // 501.007276.
  charge = query.charge != 0 ? std::abs(query.charge) : 1;
  if (query.precursorMz > 0) return query.precursorMz;
  return (query.mr + charge * kProton) / charge;
}

}  // namespace

void MSPepSearch::setDatabaseCount(int count) {
  const auto size = static_cast<std::size_t>(std::max(0, count));
  // assign replaces the old contents, so a second call drops the libraries and command lines
  // stored before it.
  m_libraries.assign(size, {});
  m_present.assign(size, false);
  m_commandLines.assign(size, {});
}

bool MSPepSearch::addNistMspFile(int index, const std::string& fileName, int blocks) {
  m_lastError.clear();
  if (!inRange(index, m_libraries.size())) {
    m_lastError = "no such database";
    return false;
  }
  // Opening the file is the whole test; nothing is read from it.
  if (!std::ifstream(fileName)) {
    m_lastError = "cannot open " + fileName;
    return false;
  }
  // A block count below 1 becomes 1, and adding again at the same index replaces the earlier
  // library.
  m_libraries[static_cast<std::size_t>(index)] = {fileName, std::max(1, blocks), 0, 0};
  m_present[static_cast<std::size_t>(index)] = true;
  return true;
}

const MSPepSearch::Library* MSPepSearch::library(int index) const {
  if (!inRange(index, m_libraries.size()) || !m_present[static_cast<std::size_t>(index)]) {
    return nullptr;
  }
  // The pointer leads into m_libraries, so the next setDatabaseCount makes it invalid.
  return &m_libraries[static_cast<std::size_t>(index)];
}

MSPepSearch::ToleranceArguments MSPepSearch::getToleranceArguments(
    double peptideTolerance, int peptideUnit, double fragmentTolerance, int fragmentUnit,
    double libraryDa, double libraryPpm) {
  ToleranceArguments arguments;
  if (peptideUnit == kUnitPpm) {
    arguments.peptideSwitch = "/ZPPM";
    // A library tolerance of 0 or less gives way to the search's own: libraryPpm 0 with
    // peptideTolerance 10 yields 10, libraryPpm 5 yields 5.
    arguments.peptideTolerance = libraryPpm > 0 ? libraryPpm : peptideTolerance;
  } else {
    arguments.peptideSwitch = "/Z";
    arguments.peptideTolerance = libraryDa > 0 ? libraryDa : peptideTolerance;
  }
  // Only a fragment tolerance in daltons is handed on as it stands.
  if (fragmentUnit == kUnitDa) {
    arguments.ionSwitch = "/M";
    arguments.ionTolerance = fragmentTolerance;
  }
  return arguments;
}

bool MSPepSearch::outputMGFforLibrarySearch(int /*job*/, const std::string& chunkFileName,
                                            const CQueryArray& queries) {
  const std::string name = chunkFileName + ".mgf";
  tessolin::errorReporter().logger().logFormatted(kTraceOutputMgf, __FILE__, __LINE__,
                                                  name.c_str());
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  char number[64];
  for (std::size_t i = 0; i < queries.queries.size(); ++i) {
    const QUERY& query = *queries.queries[i];
    int charge = 1;
    const double mz = precursorMzOf(query, charge);
    out << "BEGIN IONS\nTITLE=query " << (i + 1) << '\n';
    std::snprintf(number, sizeof number, "%.6f", mz);
    out << "PEPMASS=" << number << "\nCHARGE=" << charge << "+\n";
    for (const PeakRecord& peak : query.peaks) {
      std::snprintf(number, sizeof number, "%.6f %.4f", peak.mz, peak.intensity);
      out << number << '\n';
    }
    out << "END IONS\n\n";
  }
  // Flushing first pushes out the buffered text, so a write that fails only at this point still
  // returns false.
  return static_cast<bool>(out.flush());
}

void MSPepSearch::setCommandLine(int index, std::string commandLine) {
  if (inRange(index, m_commandLines.size())) {
    m_commandLines[static_cast<std::size_t>(index)] = std::move(commandLine);
  }
}

std::string MSPepSearch::commandLine(int index) const {
  return inRange(index, m_commandLines.size()) ? m_commandLines[static_cast<std::size_t>(index)]
                                               : std::string();
}

std::vector<LibraryRefusal> registerLibraries(MSPepSearch& driver, int databaseCount,
                                              const std::vector<LibraryRegistration>& libraries) {
  std::vector<LibraryRefusal> refusals;
  driver.setDatabaseCount(databaseCount);
  for (const LibraryRegistration& library : libraries) {
    if (!driver.addNistMspFile(library.database, library.file, library.blocks)) {
      // The text is copied at once, because the next addNistMspFile clears it.
      refusals.push_back({library.file, driver.lastError()});
    }
  }
  std::string error;
  driver.finishInitialise(error);
  if (!error.empty()) refusals.push_back({"", error});
  return refusals;
}

}  // namespace korvex
