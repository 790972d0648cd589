// The body of a spectral-library search thread: the outside library-search
// program runs once per library block on the chunk's MGF query file, and its
// tab-separated result file is read row by row into the thread's library
// results.
//
// The thread reports itself running (status 0) from its start until it has
// read the last result file, and finished (1) afterwards, so the main
// thread keeps polling the job control (kill, pause, time limit) while the
// program runs instead of blocking in the join.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kxparser/configfiles/speclib/MSPepSearchParser.h"
#include "nph_korvex/speclib/ms_pep_search.h"

namespace tessolin {
class kx_korvexoptions;
class kx_umod_configfile;
}  // namespace tessolin

namespace korvex {

class CResultsBase;

class LibrarySearchHooks {
 public:
  virtual ~LibrarySearchHooks() = default;
  // The program and arguments for library block `block` (1-based).
  virtual std::vector<std::string> commandFor(int block, const std::string& queryFile,
                                              const std::string& resultFile) = 0;
  // 87: the program ended with a non-zero exit code.
  virtual void reportCommandFailed(const std::string& commandLine, int exitCode,
                                   const std::string& errorText) = 0;
  // 582: a row in an unexpected format.
  virtual void reportBadRow(const std::string& resultFile, const std::string& errorText) = 0;
  // A parsed row; true when it was added as a match.
  virtual bool addMatch(const tessolin::MSPepSearchParser::Row& row) = 0;
};

// Splits a result-file line at tabs; a trailing tab adds an empty cell.
std::vector<std::string> splitTabs(const std::string& line);

// Reads one result file into the hooks; false when it cannot be opened.
bool readLibraryResults(const std::string& resultFile, tessolin::MSPepSearchParser& parser,
                        LibrarySearchHooks& hooks, bool& anyMatch);

// Runs the blocks. status (the thread's first context status) is 0 while
// this runs and 1 at its end. Returns 1 when the last block's program
// succeeded, 0 when it failed, -1 with no block. anyMatch tells whether a
// match was added.
int runLibrarySearch(int blockCount, const std::string& queryFile,
                     tessolin::MSPepSearchParser* parser, LibrarySearchHooks& hooks,
                     std::int32_t* status, bool& anyMatch);

// What the library thread of one spectral-library database reads.
struct LibraryThreadInputs {
  // The LibrarySearch command line and its filling.
  const tessolin::kx_korvexoptions* options = nullptr;
  MSPepSearch* driver = nullptr;
  int database = 0;
  // The library's block files 1..blockCount.
  int blockCount = 1;
  MSPepSearch::ToleranceArguments tolerances;
  const tessolin::kx_umod_configfile* unimod = nullptr;
  double hydrogenMass = 1.007825035;
  // The chunk's queries: the driver's query map names them 1..queryCount.
  int queryCount = 0;
  // MinPepLenInSearch, and the longest peptide the result lists hold.
  int minPeptideLength = 1;
  int maxPeptideLength = 0;
  std::function<void(const std::string& commandLine, int exitCode, const std::string& errorText)>
      reportCommandFailed;
  std::function<void(const std::string& resultFile, const std::string& errorText)> reportBadRow;
};

// Adds accepted result rows to a library result list as peptide matches:
// the entry is the peptide between its two flanking residues, named by the
// row's protein text; each modification marks its position with the
// number the driver knows its name by.
class LibraryMatchHooks : public LibrarySearchHooks {
 public:
  LibraryMatchHooks(const LibraryThreadInputs& inputs, CResultsBase* results)
      : m_inputs(inputs), m_results(results) {}

  std::vector<std::string> commandFor(int block, const std::string& queryFile,
                                      const std::string& resultFile) override;
  void reportCommandFailed(const std::string& commandLine, int exitCode,
                           const std::string& errorText) override;
  void reportBadRow(const std::string& resultFile, const std::string& errorText) override;
  bool addMatch(const tessolin::MSPepSearchParser::Row& row) override;

 private:
  const LibraryThreadInputs& m_inputs;
  CResultsBase* m_results;
};

// The library thread's search of one database's library on the chunk's
// query file into results (may be null: the program still runs). Returns
// as runLibrarySearch; -1 also when the driver has no library for the
// database. The caller sets the thread's status around it.
int searchLibraryBlocks(const std::string& queryFile, const LibraryThreadInputs& inputs,
                        CResultsBase* results, bool& anyMatch);

}  // namespace korvex
