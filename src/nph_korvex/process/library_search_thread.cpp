#include "nph_korvex/process/library_search_thread.h"

#include <fstream>

#include "nph_korvex/process/after_search.h"
#include "tessolin/process/external_command.h"
#include "tessolin/process/kx_thread.h"

namespace korvex {
namespace {

void setStatus(std::int32_t* status, std::int32_t value) {
  if (status != nullptr) std::atomic_ref<std::int32_t>(*status).store(value);
}

}  // namespace

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string::npos) {
      cells.push_back(line.substr(start));
      return cells;
    }
    cells.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

bool readLibraryResults(const std::string& resultFile, tessolin::MSPepSearchParser& parser,
                        LibrarySearchHooks& hooks, bool& anyMatch) {
  std::ifstream input(resultFile);
  if (!input) return false;
  std::string line;
  while (std::getline(input, line)) {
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
    if (hooks.addMatch(parser.getRow())) anyMatch = true;
  }
  return true;
}

int runLibrarySearch(int blockCount, const std::string& queryFile,
                     tessolin::MSPepSearchParser* parser, LibrarySearchHooks& hooks,
                     std::int32_t* status, bool& anyMatch) {
  setStatus(status, 0);
  anyMatch = false;
  int result = -1;
  const std::string resultFile = queryFile + ".tsv";
  for (int block = 1; block <= blockCount; ++block) {
    tessolin::CExternalCommand command;
    command.arguments = hooks.commandFor(block, queryFile, resultFile);
    command.commandLine = displayCommandLine(command.arguments);
    command.nullStdin = true;
    command.running.store(true);
    {
      tessolin::kx_thread::CThread thread(&tessolin::runCommandThread, &command, -1, true,
                                          tessolin::kx_thread::CThread::kDefaultStackSize);
      if (!thread.join()) command.errorText = "Cannot start the command's thread";
    }
    if (command.exitCode != 0) {
      hooks.reportCommandFailed(command.commandLine, command.exitCode, command.errorText);
      result = 0;
      continue;
    }
    result = 1;
    if (parser != nullptr) readLibraryResults(resultFile, *parser, hooks, anyMatch);
  }
  setStatus(status, 1);
  return result;
}

}  // namespace korvex
